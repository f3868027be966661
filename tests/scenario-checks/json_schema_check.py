#!/usr/bin/env python3
"""Validates tr142sim's JSON lines against tools/tr142sim/events.schema.json.

    json_schema_check.py SIM[|EMULATOR...] SCHEMA SCENARIO...

Each scenario runs with --json, and again with --json --strict; every line
of both runs (parse errors and warnings included) must be valid. Exits 77
(skipped) only when the jsonschema module (Debian: python3-jsonschema) is
missing.
"""
import json
import subprocess
import sys

try:
    import jsonschema
except ImportError:
    print("python3-jsonschema is not installed: the JSON Schema check is skipped")
    sys.exit(77)


def main():
    sim = sys.argv[1].split("|")
    schema = json.load(open(sys.argv[2], encoding="ascii"))
    validator = jsonschema.Draft202012Validator(schema)
    validator.check_schema(schema)
    lines = kinds = 0
    seen = set()
    for scn in sys.argv[3:]:
        for extra in ([], ["--strict"]):
            run = subprocess.run(sim + ["--json"] + extra + [scn], capture_output=True, text=True)
            if run.returncode not in (0, 1, 2):
                print("%s: tr142sim exited with %d\n%s" % (scn, run.returncode, run.stderr), file=sys.stderr)
                return 1
            for n, line in enumerate(run.stdout.splitlines(), 1):
                event = json.loads(line)
                errors = sorted(validator.iter_errors(event), key=lambda e: list(e.path))
                if errors:
                    e = errors[0]
                    print("%s %s line %d: %s at %s\n%s" % (scn, " ".join(extra), n, e.message,
                                                           "/".join(str(p) for p in e.absolute_path), line[:300]),
                          file=sys.stderr)
                    return 1
                seen.add(event["event"] + ("/" + event["what"] if event["event"] == "show" else ""))
                lines += 1
    print("%d lines valid; kinds seen: %s" % (lines, " ".join(sorted(seen))))
    return 0


if __name__ == "__main__":
    sys.exit(main())
