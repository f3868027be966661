#!/usr/bin/env python3
"""Reads tr142sim's captures with tshark and the Wireshark dissector, and
checks every field the dissector shows against the runner's own decoding.

    dissector_matches_decoder.py SIM[|EMULATOR...] LUA WORKDIR SCENARIO...

For each scenario: tr142sim --json --pcap gives the decoded JSON events and
a capture; tshark reads the capture with the dissector; each packet must be
the matching netlink event (destination port, command, and every field of
the record by its header name). Exits 77 (skipped) only when tshark is not
installed.
"""
import json
import os
import re
import shutil
import subprocess
import sys

SKIP = 77


def flatten(value, path, out):
    if isinstance(value, dict):
        for k, v in value.items():
            flatten(v, path + "." + k, out)
    elif isinstance(value, list):
        if value and isinstance(value[0], dict):
            raise ValueError("array of records at " + path)
        out[path] = value
    else:
        out[path] = [value]


def main():
    tshark = shutil.which("tshark")
    if not tshark:
        print("tshark is not installed (Debian package tshark): the dissector test is skipped")
        return SKIP
    sim = sys.argv[1].split("|")
    lua, work, scenarios = sys.argv[2], sys.argv[3], sys.argv[4:]
    os.makedirs(work, exist_ok=True)
    enums = {}
    for line in subprocess.run(sim + ["help", "enum"], check=True, capture_output=True, text=True).stdout.splitlines():
        m = re.match(r"\s+(\w+) = (-?\d+)$", line)
        if m:
            enums[m.group(1)] = int(m.group(2))
    total = 0
    for scn in scenarios:
        name = os.path.splitext(os.path.basename(scn))[0]
        pcap = os.path.join(work, name + ".pcap")
        run = subprocess.run(sim + ["--json", "--pcap", pcap, scn], capture_output=True, text=True)
        events = [json.loads(l) for l in run.stdout.splitlines() if l.strip()]
        netlink = [e for e in events if e["event"] == "netlink"]
        expected = []
        for e in netlink:
            # The scenario line is the capture time, in seconds.
            fields = {"tr142.port": [e["port"]], "frame.time_epoch": [e["line"]]}
            msg = e["decoded"]["msg"]
            cmd = msg["vlm_tr142_nlmsg_cmd"]
            fields["tr142.cmd"] = [enums.get(cmd, cmd)]
            for member, rec in msg.items():
                if member != "vlm_tr142_nlmsg_cmd":
                    flatten(rec, "tr142." + member, fields)
            expected.append({k: [enums.get(v, v) for v in vs] for k, vs in fields.items()})
        names = sorted({k for f in expected for k in f})
        if not names:
            continue
        cmd = [tshark, "-r", pcap, "-X", "lua_script:" + lua, "-T", "fields", "-E", "separator=\t",
               "-E", "occurrence=a", "-E", "aggregator=,"]
        for n in names:
            cmd += ["-e", n]
        shown = subprocess.run(cmd, capture_output=True, text=True)
        if shown.returncode != 0:
            print("tshark failed on %s:\n%s" % (pcap, shown.stderr), file=sys.stderr)
            return 1
        rows = shown.stdout.splitlines()
        if len(rows) != len(expected):
            print("%s: %d packets in the capture, %d netlink events" % (name, len(rows), len(expected)),
                  file=sys.stderr)
            return 1
        for i, (row, want) in enumerate(zip(rows, expected)):
            cells = row.split("\t")
            cells += [""] * (len(names) - len(cells))
            got = dict(zip(names, cells))
            if not got["tr142.cmd"]:
                print("%s packet %d: the dissector did not run (Lua disabled for root? see tshark -o options)" %
                      (name, i + 1), file=sys.stderr)
                return 1
            for field, values in want.items():
                if field == "frame.time_epoch":
                    shown_values = [int(float(got[field]))]
                else:
                    shown_values = [int(v, 0) for v in got[field].split(",")] if got[field] else []
                if shown_values != values:
                    print("%s packet %d: %s is %s in tshark, %s in the decoder" %
                          (name, i + 1, field, shown_values, values), file=sys.stderr)
                    return 1
            # Fields of other messages are absent.
            for field in names:
                if field not in want and field.startswith("tr142.") and got[field]:
                    print("%s packet %d: tshark shows %s of another message" % (name, i + 1, field),
                          file=sys.stderr)
                    return 1
        total += len(rows)
    print("%d packets agree with the decoder" % total)
    return 0


if __name__ == "__main__":
    sys.exit(main())
