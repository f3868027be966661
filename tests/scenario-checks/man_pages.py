#!/usr/bin/env python3
"""The manual pages: they render without a warning and say what the programs do.

  man_pages.py TR142SIM TR142SIM_PAGE TR142AGENT TR142AGENT_PAGE

Each page must pass `groff -ww -man -z` and `man --warnings -l` with
nothing on standard error, and lexgrog must read its NAME line. The
tr142sim page must name every option and command that `tr142sim --help`
lists and every form that `tr142sim help expect` lists; the tr142agent page
every option of `tr142agent --help`. Both programs' --help must go to
standard output with exit status 0.
"""
import re
import subprocess
import sys

problems = []


def check(ok, what):
    if not ok:
        problems.append(what)


def run(cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


def rendered(page):
    """The page as plain text, one very long line per paragraph, unhyphenated."""
    r = run(["groff", "-man", "-Tascii", "-rLL=4000n", "-rHY=0", "-P-cbou", page])
    return re.sub(r"[ \t]+", " ", r.stdout.decode(errors="replace"))


def clean(page):
    r = run(["groff", "-ww", "-man", "-z", page])
    check(r.returncode == 0 and not r.stderr, "%s: groff -ww: %s" % (page, r.stderr.decode(errors="replace")))
    r = run(["man", "--warnings", "-l", page], env={"MANWIDTH": "80", "PATH": "/usr/bin:/bin", "LC_ALL": "C.UTF-8"})
    check(r.returncode == 0 and not r.stderr, "%s: man --warnings: %s" % (page, r.stderr.decode(errors="replace")))
    r = run(["lexgrog", page])
    check(r.returncode == 0, "%s: lexgrog: %s" % (page, r.stdout.decode(errors="replace")))


def help_text(program, *args):
    r = run([program] + list(args))
    check(r.returncode == 0 and r.stdout and not r.stderr,
          "%s %s: exit %d, %d bytes on standard error" % (program, " ".join(args), r.returncode, len(r.stderr)))
    return r.stdout.decode(errors="replace")


def options_of(text):
    return [m.group(1) for m in re.finditer(r"^ {2}(-[-a-zA-Z]+)", text, re.M)]


def main():
    sim, sim_page, agent, agent_page = sys.argv[1:5]
    for p in (sim_page, agent_page):
        clean(p)

    page = rendered(sim_page)
    usage = help_text(sim, "--help")
    for o in options_of(usage):
        check(o in page, "tr142sim(1) does not name the option %s" % o)
    # The command lines: from the Commands heading to the first blank line.
    commands = usage.split("\nCommands", 1)[1].split("\n\n", 1)[0].splitlines()[1:]
    for line in commands:
        words = []
        for w in line.split():
            if not re.fullmatch(r"[a-z][a-z0-9-]*", w):
                break
            words.append(w)
        check(" ".join(words) in page, "tr142sim(1) does not name the command '%s'" % " ".join(words))
    forms = [l.strip() for l in help_text(sim, "help", "expect").splitlines() if l.startswith("  expect ")]
    check(len(forms) > 5, "tr142sim help expect lists %d forms" % len(forms))
    for f in forms:
        check(f in page, "tr142sim(1) does not give the form '%s'" % f)
    for section in ("EXPECTATIONS", "JSON EVENTS", "EXIT STATUS", "ENVIRONMENT", "EXAMPLES"):
        check("\n" + section + "\n" in page, "tr142sim(1) has no %s section" % section)

    page = rendered(agent_page)
    for o in options_of(help_text(agent, "--help")):
        check(o in page, "tr142agent(1) does not name the option %s" % o)
    r = run([agent, "--no-such-option"])
    check(r.returncode == 2 and r.stderr and not r.stdout, "tr142agent: a usage error is not exit 2 on stderr")

    for p in problems:
        print("FAIL: " + p)
    print("manual pages: %d problem(s)" % len(problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
