#!/usr/bin/env python3
"""Turns tr142sim's JSON trace into the form the guest writes for the same
scenario: per command its kernel log lines (as /dev/kmsg shows them: one
trailing line end dropped, control bytes and backslashes as \\xNN), its OMCI
manager and switch calls, the datagrams its agents received, and its result.

Usage: tr142sim --json SCENARIO | normalize_trace.py > EXPECTED
"""
import json
import sys


def kmsg_text(text):
    data = text.encode("latin-1")
    if data.endswith(b"\n"):
        data = data[:-1]
    out = []
    for b in data:
        if b < 0x20 or b >= 0x7F or b == 0x5C:
            out.append("\\x%02x" % b)
        else:
            out.append(chr(b))
    return "".join(out)


def main():
    out = []
    logs, calls, netlinks, results = [], [], [], []

    def flush():
        out.extend(logs + calls + netlinks + results)
        logs.clear()
        calls.clear()
        netlinks.clear()
        results.clear()

    for raw in sys.stdin:
        e = json.loads(raw)
        kind = e["event"]
        if kind == "command":
            flush()
            out.append("> %d" % e["line"])
        elif kind == "log":
            logs.append("log " + kmsg_text(e["text"]))
        elif kind in ("switch", "omci"):
            line = "call %s = %d" % (e["op"], e["result"])
            # Scalar arguments in order, then each record's bytes.
            for key, value in e.get("args", {}).items():
                line += " %s=%s" % (key, value)
            for key, value in e.get("records", {}).items():
                line += " %s=%s" % (key, value["bytes"])
            calls.append(line)
        elif kind == "netlink":
            if e["result"] >= 0:
                netlinks.append("netlink %d %s" % (e["port"], e["bytes"]))
            else:
                netlinks.append("netlink %d failed %d" % (e["port"], e["result"]))
        elif kind == "result":
            if e.get("value") is not None:
                results.append("= %d" % e["value"])
            if "error" in e:
                results.append("error " + e["error"])
    flush()
    sys.stdout.write("".join(line + "\n" for line in out))


if __name__ == "__main__":
    main()
