#!/usr/bin/env python3
"""The kernel backend under load, in a qemu guest.

1. The large golden scenario (tests/scenarios/large_onu.scn: 300 WANs, 300
   VEIP flows, a QoS change over all of them, the full dump) five times in
   one guest boot: every trace must equal the golden trace and each other.
2. The same scenario in a guest left with the kernel's own log buffer (128
   KiB): the dump overflows it (and so does the QoS change), and the run
   must fail (exit 1) with one error line for each such command, naming it
   and what was lost, in the text trace and as JSON error events.
Prints one ok/not ok line per check and a closing count.
"""
import json
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools", "tr142sim"))
import kernel_sim  # noqa: E402
import kernel_sim_rules  # noqa: E402

SCN = os.path.join(ROOT, "tests", "scenarios", "large_onu.scn")
GOLDEN = SCN[:-4] + ".out"
RUNS = 5
DUMP_COMMAND = "proc read wan_info"
LOST = re.compile(r"^records lost during line ([0-9]+) \((.*)\): (.+)$")


def error_problems(what, messages):
    """What is wrong with the error messages of one run."""
    problems = []
    lines = []
    for m in messages:
        found = LOST.match(m)
        if not found:
            problems.append("%s: an error that names no command: %r" % (what, m))
            continue
        lines.append(found.group(1))
        if "overwritten unread" not in found.group(3):
            problems.append("%s: the error does not say what was lost: %r" % (what, m[:300]))
    if len(set(lines)) != len(lines):
        problems.append("%s: more than one error line for one command" % what)
    if not any(LOST.match(m) and LOST.match(m).group(2) == DUMP_COMMAND for m in messages):
        problems.append("%s: no error names '%s' (errors: %r)" % (what, DUMP_COMMAND, [m[:120] for m in messages]))
    return problems


def five_runs():
    jobs = [("large_%d" % i, [], [(os.path.basename(SCN), SCN)]) for i in range(RUNS)]
    results = kernel_sim.guest_run(jobs, verbose=True)
    golden = open(GOLDEN, encoding="utf-8").read()
    problems = []
    first = None
    for name, _, _ in jobs:
        status, live, out, _err = results[name]
        text = out.decode(errors="replace")
        if status != 0 or live != 0:
            problems.append("%s: exit status %d, %d live allocation(s)" % (name, status, live))
        for d in kernel_sim_rules.compare(golden, text):
            problems.append("%s differs from the golden trace:\n%s" % (name, d[:4000]))
        if first is None:
            first = text
        elif text != first:
            problems.append("%s differs from the first run" % name)
    return problems


def small_log_buffer():
    os.environ["LOG_BUF_LEN"] = "0"
    jobs = [("small", [], [(os.path.basename(SCN), SCN)]),
            ("small_json", ["--json"], [(os.path.basename(SCN), SCN)])]
    results = kernel_sim.guest_run(jobs, verbose=True)
    problems = []
    status, _live, out, _err = results["small"]
    errors = [l[len("! error: "):] for l in out.decode(errors="replace").split("\n") if l.startswith("! error: ")]
    if status != 1:
        problems.append("text run: exit status %d, expected 1" % status)
    problems += error_problems("text run", errors)
    status, _live, out, _err = results["small_json"]
    events = [json.loads(l) for l in out.decode(errors="replace").split("\n") if l.strip()]
    errors = [e.get("message", "") for e in events if e.get("event") == "error"]
    if status != 1:
        problems.append("JSON run: exit status %d, expected 1" % status)
    problems += error_problems("JSON run", errors)
    return problems


def main():
    # Five large runs in one guest take minutes under emulation.
    os.environ.setdefault("TIMEOUT", "1200")
    kernel_sim.build()
    checks = [("the large scenario %d times in one boot, identical traces" % RUNS, five_runs),
              ("a log buffer too small for the dump fails the run, naming the command", small_log_buffer)]
    failed = 0
    for what, check in checks:
        problems = check()
        print("%s - %s" % ("not ok" if problems else "ok", what))
        for p in problems:
            print("    " + p.replace("\n", "\n    "))
        failed += bool(problems)
    print("%d%% tests passed, %d tests failed out of %d" % (100 * (len(checks) - failed) // len(checks), failed,
                                                          len(checks)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
