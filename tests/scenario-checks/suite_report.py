#!/usr/bin/env python3
"""A folder of scenarios as a suite, checked the way a CI server reads it.

  suite_report.py SUITES_DIR WORK_DIR RUNNER [ARG...]

RUNNER is tr142sim (hosted) or scripts/kernel-sim.sh (one guest boot for
the three-case folder). Checks, on SUITES_DIR/three (two cases pass, one
fails an expectation on purpose) and SUITES_DIR/syntax (syntax errors in
two files):
- `2 passed, 1 failed` alone on a line, the failed expectation as
  FILE:LINE, exit 1, each case's output after a line naming it, in order;
- the JUnit file is valid against junit.xsd (xmllint) and holds one
  failure whose message names the expectation;
- the TAP is version 13, and perl's TAP::Parser reads 2 ok and 1 not ok;
- syntax errors: every one of every file listed with file and line, nothing
  runs, exit 2, and the JUnit file has an error per bad file;
- hosted only: -j 3 prints exactly what one case after the other prints.
"""
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
XSD = os.path.join(HERE, "junit.xsd")
FAILED_LINE = "b_upstream_filter.scn:8: expected netlink FLOW_ID add connectionId=1 ifIndex=5 " \
              "usFilterRule.innerTagVid=101; happened: "

problems = []


def check(ok, what):
    if not ok:
        problems.append(what)


def run(cmd):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    return r.returncode, r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace")


def valid_junit(path):
    r = subprocess.run(["xmllint", "--noout", "--schema", XSD, path], stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT)
    check(r.returncode == 0, "%s is not valid JUnit: %s" % (path, r.stdout.decode(errors="replace")))
    return open(path, encoding="utf-8").read() if os.path.exists(path) else ""


def tap_counts(text):
    """(version, passed, failed, planned) as perl's TAP::Parser reads the text."""
    script = ("use TAP::Parser; local $/; my $t = <STDIN>; my $p = TAP::Parser->new({tap => $t});"
              "while (defined(my $r = $p->next)) {}"
              "printf \"%d %d %d %d %d\\n\", $p->version, scalar($p->passed), scalar($p->failed),"
              " $p->tests_planned // -1, scalar($p->parse_errors);")
    r = subprocess.run(["perl", "-e", script], input=text.encode(), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    check(r.returncode == 0, "perl could not read the TAP: " + r.stderr.decode(errors="replace"))
    return [int(x) for x in r.stdout.split()] if r.returncode == 0 else [0, 0, 0, 0, 1]


def main():
    suites, work, runner = sys.argv[1], sys.argv[2], sys.argv[3:]
    kernel = any("kernel-sim" in a for a in runner)
    os.makedirs(work, exist_ok=True)
    three = os.path.join(suites, "three")
    syntax = os.path.join(suites, "syntax")
    names = sorted(os.path.join(three, f) for f in os.listdir(three) if f.endswith(".scn"))

    # One run (one guest boot on the kernel): TAP on standard output, JUnit into a file.
    junit = os.path.join(work, "three.xml")
    if os.path.exists(junit):
        os.remove(junit)
    status, tap, err = run(runner + ["--tap", "--junit", junit, three])
    check(status == 1, "three: exit %d, expected 1\n%s" % (status, err))
    check(tap.startswith("TAP version 13\n1..3\n"), "three --tap: does not start with the version and plan")
    version, passed, failed, planned, errors = tap_counts(tap)
    check((version, passed, failed, planned, errors) == (13, 2, 1, 3, 0),
          "three --tap: TAP::Parser read version %d, %d ok, %d not ok, plan %d, %d parse errors" %
          (version, passed, failed, planned, errors))
    tap_file = os.path.join(work, "three.tap")
    with open(tap_file, "w") as f:
        f.write(tap)
    prove = subprocess.run(["prove", "--exec", "cat", tap_file], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    said = prove.stdout.decode(errors="replace")
    check(prove.returncode != 0 and "Failed 1/3 subtests" in said and "Parse errors" not in said,
          "prove on the TAP:\n" + said)
    lines = tap.splitlines()
    check("# 2 passed, 1 failed" in lines, "three --tap: no comment '2 passed, 1 failed'")
    check(any(l.startswith("# " + os.path.join(three, FAILED_LINE)) for l in lines),
          "three --tap: no line naming the failed expectation")
    heads = [l[6:] for l in lines if l.startswith("# === ")]
    check(heads == names, "three --tap: case headers %s, expected %s" % (heads, names))
    x = valid_junit(junit)
    check(len(re.findall(r"<testcase ", x)) == 3, "three: JUnit without 3 test cases")
    failures = re.findall(r'<failure message="([^"]*)"', x)
    check(len(failures) == 1 and failures[0].startswith(os.path.join(three, FAILED_LINE)),
          "three: JUnit failures %s" % failures)
    check(re.search(r'<testcase name="[^"]*c_binding.scn"[^>]*time="[0-9.]+"', x) is not None,
          "three: JUnit test case without its time")

    if not kernel:
        status, out, err = run(runner + [three])
        check(status == 1, "three: exit %d, expected 1\n%s" % (status, err))
        lines = out.splitlines()
        check("2 passed, 1 failed" in lines, "three: no line '2 passed, 1 failed'")
        check(any(l.startswith(os.path.join(three, FAILED_LINE)) for l in lines),
              "three: no closing line naming the failed expectation:\n" + "\n".join(lines[-3:]))
        heads = [l[4:] for l in lines if l.startswith("=== ")]
        check(heads == names, "three: case headers %s, expected %s" % (heads, names))
        check(out.count("= FAILED") == 1, "three: %d failed expectations, expected 1" % out.count("= FAILED"))
        status_j, out_j, _ = run(runner + ["-j", "3", three])
        check(status_j == 1 and out_j == out, "three -j 3: output differs from one case after the other")

    junit = os.path.join(work, "syntax.xml")
    status, out, err = run(runner + ["--junit", junit, syntax])
    check(status == 2, "syntax: exit %d, expected 2" % status)
    for where in ("b_typos.scn:2: unknown field 'connectionID'",
                  "b_typos.scn:3: ambiguous field 'innerTagVid': vlan_rule.usFilterRule.innerTagVid, "
                  "vlan_rule.dsFilterRule.innerTagVid",
                  "c_unknown_command.scn:2: unknown command 'frobnicate'"):
        check(os.path.join(syntax, where) in err, "syntax: '%s' not listed:\n%s" % (where, err))
    check("=== " not in out and "\n> " not in "\n" + out, "syntax: something ran:\n" + out)
    x = valid_junit(junit)
    check(len(re.findall(r"<error ", x)) == 2, "syntax: JUnit without an error per bad file")

    for p in problems:
        print("FAIL: " + p)
    print("suite report: %d problem(s)" % len(problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
