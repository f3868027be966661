#!/usr/bin/env python3
"""The product vlm_tr142.ko as a device gets it, checked:
  - no weak symbol and nothing of the test variant (fault points, stamps,
    the table reader);
  - modinfo: version (the source tree's VERSION), tr142_provider and the
    parameters log_level and log_module;
  - the integration document: every symbol the module needs that the kernel
    does not export has a "symbol:" line there, and every such line names a
    symbol the module needs.

  check_product.py --ko vlm_tr142.ko --symvers KDIR/Module.symvers \
      --contract docs/integration.md --version-file VERSION [--nm nm] [--objcopy objcopy]
  check_product.py --contract-only --undefined FILE --symvers FILE --contract FILE
      (the document check alone, on a list of undefined symbols: for the tests)
Prints one line per finding; exit status 1 when there is one.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

# Names of the test variant's hooks and the table reader.
TEST_ONLY = re.compile(r"^(tr142_tm_\w+|tr142k_fault\w*|tr142_tables_read_hook|tr142k_tables\w*)$")
SYMBOL_LINE = re.compile(r"^\s*-\s*symbol:\s*`([A-Za-z_]\w*)`")


def kernel_exports(symvers):
    names = set()
    with open(symvers) as f:
        for line in f:
            fields = line.split("\t")
            if len(fields) >= 2:
                names.add(fields[1])
    return names


def contract_symbols(doc):
    with open(doc) as f:
        return {m.group(1) for m in map(SYMBOL_LINE.match, f) if m}


def check_contract(undefined, exports, listed):
    findings = []
    needed = {s for s in undefined if s not in exports}
    for s in sorted(needed - listed):
        findings.append("contract: the module needs %s, which the kernel does not export and the document does not list" % s)
    for s in sorted(listed - needed):
        findings.append("contract: the document lists %s, which the module does not need" % s)
    return findings


def nm_symbols(nm, ko):
    out = subprocess.run([nm, ko], check=True, stdout=subprocess.PIPE, universal_newlines=True).stdout
    rows = []
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 2:
            rows.append((parts[-2], parts[-1]))
    return rows


def modinfo(objcopy, ko):
    with tempfile.TemporaryDirectory() as tmp:
        raw = os.path.join(tmp, "modinfo")
        subprocess.run([objcopy, "-O", "binary", "--only-section=.modinfo", ko, raw], check=True)
        with open(raw, "rb") as f:
            data = f.read()
    fields = {}
    for entry in data.split(b"\0"):
        if b"=" in entry:
            key, value = entry.decode(errors="replace").split("=", 1)
            fields.setdefault(key, []).append(value)
    return fields


def check_ko(args):
    findings = []
    rows = nm_symbols(args.nm, args.ko)
    for kind, name in rows:
        if kind in ("w", "W", "v", "V"):
            findings.append("product: weak symbol %s" % name)
        if TEST_ONLY.match(name):
            findings.append("product: test-variant symbol %s" % name)
    info = modinfo(args.objcopy, args.ko)
    with open(args.version_file) as f:
        version = f.read().strip()
    if info.get("version") != [version]:
        findings.append("product: modinfo version %s, the source tree's is %s" % (info.get("version"), version))
    if not info.get("tr142_provider"):
        findings.append("product: modinfo has no tr142_provider")
    parms = {p.split(":", 1)[0] for p in info.get("parm", []) + info.get("parmtype", [])}
    for p in ("log_level", "log_module"):
        if p not in parms:
            findings.append("product: modinfo has no parameter %s" % p)
    undefined = [name for kind, name in rows if kind == "U"]
    findings += check_contract(undefined, kernel_exports(args.symvers), contract_symbols(args.contract))
    return findings


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ko")
    ap.add_argument("--symvers", required=True)
    ap.add_argument("--contract", required=True)
    ap.add_argument("--version-file")
    ap.add_argument("--nm", default="nm")
    ap.add_argument("--objcopy", default="objcopy")
    ap.add_argument("--contract-only", action="store_true")
    ap.add_argument("--undefined")
    args = ap.parse_args()
    if args.contract_only:
        with open(args.undefined) as f:
            undefined = f.read().split()
        findings = check_contract(undefined, kernel_exports(args.symvers), contract_symbols(args.contract))
    else:
        findings = check_ko(args)
    for line in findings:
        print(line)
    if findings:
        return 1
    print("check_product: %s agrees" % (args.ko or args.contract))
    return 0


if __name__ == "__main__":
    sys.exit(main())
