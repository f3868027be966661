#!/usr/bin/env python3
"""Refuses a C++ object that a kernel module cannot carry.

The kernels we load into run no module constructors (no CONFIG_CONSTRUCTORS):
a global constructor is skipped without a word, so an object that has one
does not do what its source says. Nor is there a C++ runtime: no exception
support, no RTTI, no operator new/delete, no __cxa_* helpers, no unwind
tables, no GNU_UNIQUE symbols. 32-bit kernels export no helpers for 64-bit
division, 64-bit atomics, popcount or soft float. arm64 kernels export no
outline-atomics helpers (__aarch64_ldadd4_relax ...: g++ calls them unless
given -mno-outline-atomics), and the arm64 module loader refuses GOT
relocations (which a weak reference becomes there) at load time.

One exception, with --allow-kasan-globals: under KASAN every instrumented
object gets a constructor/destructor pair that only registers and
unregisters its globals with KASAN (the kernel then has CONFIG_CONSTRUCTORS
and runs them). Exactly that pair is accepted; any other constructor, or a
pair that calls anything else, is still refused.

Likewise, with --allow-kcsan-init: under KCSAN (gcc) every instrumented
object gets one constructor, _sub_I_00099_0 in .init_array.00099, that only
calls __tsan_init, which the kernel defines empty (and a KCSAN kernel runs
no module constructors either). Exactly that one is accepted.

Usage: check_object.py [--nm NM] [--readelf READELF] [--objdump OBJDUMP]
                       [--allow-kasan-globals | --allow-kcsan-init] OBJECT...
Exit status 0 when every object is acceptable, 1 otherwise (with reasons).
"""
import argparse
import re
import subprocess
import sys

# Sections that only exist for constructors, exceptions or unwinding.
CTOR_SECTIONS = re.compile(r"^\.(init_array|fini_array|preinit_array|ctors|dtors)(\.\d+)?$")
FORBIDDEN_SECTIONS = re.compile(r"^\.(eh_frame|eh_frame_hdr|gcc_except_table)$")

# Symbols (defined or referenced) of the C++ runtime and of compiler helpers
# that no kernel provides.
FORBIDDEN_SYMBOLS = [
    (re.compile(r"^__cxa_"), "C++ runtime helper"),
    (re.compile(r"^_Z(nw|na|dl|da)"), "operator new/delete"),
    (re.compile(r"^_ZT[IS]"), "RTTI"),
    (re.compile(r"^__gxx_personality"), "exception personality"),
    (re.compile(r"^_Unwind_"), "unwinder"),
    (re.compile(r"^__dso_handle$"), "static destructor registration"),
    (re.compile(r"^(_GLOBAL_)?_sub_[ID]_"), "global constructor or destructor"),
    (re.compile(r"^__(u?divdi3|u?moddi3|udivmoddi4|divmoddi4)$"), "64-bit division helper"),
    (re.compile(r"^__atomic_\w+_8$|^__sync_\w+_8$"), "64-bit atomic helper"),
    (re.compile(r"^__popcount[sd]i2$"), "popcount helper"),
    (re.compile(r"^__aarch64_"), "arm64 outline-atomics helper"),
    (re.compile(r"^__(add|sub|mul|div|neg|cmp|eq|ne|lt|le|gt|ge|unord)[sdtx]f[23]$"), "soft-float helper"),
    (re.compile(r"^__(fix|fixuns|float|floatun)[sdtx]f[sdt]i$|^__(extend|trunc)[sdtx]f[sdtx]f2$"),
     "soft-float conversion helper"),
]

# GCC names the constructors it collects _sub_I_PRIORITY_N (_GLOBAL__sub_I_...
# for those of a C++ object's own globals).
CTOR_NAME = re.compile(r"^(?:_GLOBAL_)?_sub_([ID])_")
# What the KASAN pair may reference besides its own descriptors: the one
# registration call each, and what the kernel's code generation adds to
# every function (function tracing entry, return thunk).
KASAN_PAIR_CALLS = {"I": "__asan_register_globals", "D": "__asan_unregister_globals"}
KASAN_PAIR_EXTRA = {"__fentry__", "__x86_return_thunk", "__sanitizer_cov_trace_pc"}
# Relocations a module loader refuses: arm64's (6.1) has no GOT.
FORBIDDEN_RELOCS = re.compile(r"^R_AARCH64_\w*GOT\w*$")
# KCSAN's one constructor: its name, its table, its one call.
KCSAN_INIT_NAME = "_sub_I_00099_0"
KCSAN_INIT_SECTION = ".init_array.00099"
KCSAN_INIT_CALLS = {"I": "__tsan_init"}


def run(tool, *args):
    return subprocess.run([tool, *args], check=True, capture_output=True, text=True).stdout


class Elf:
    def __init__(self, path, readelf):
        self.path = path
        self.sections = {}  # index -> name
        for line in run(readelf, "-SW", path).splitlines():
            m = re.match(r"^\s*\[\s*(\d+)\]\s+(\S+)", line)
            if m and m.group(2) != "NULL":
                self.sections[int(m.group(1))] = m.group(2)
        self.symbols = []  # (name, type, bind, section name or None, value, size)
        for line in run(readelf, "-sW", path).splitlines():
            f = line.split()
            if len(f) < 8 or not f[0].rstrip(":").isdigit():
                continue
            ndx = f[6]
            sec = self.sections.get(int(ndx)) if ndx.isdigit() else None
            size = int(f[2], 0) if f[2].isdigit() else int(f[2], 16)
            self.symbols.append((f[7], f[3], f[4], sec, int(f[1], 16), size))
        self.relocs = {}  # section name -> [(offset, symbol, addend)]
        self.reloc_types = []  # (type, symbol)
        current = None
        for line in run(readelf, "-rW", path).splitlines():
            m = re.match(r"^Relocation section '\.rela?(\S+)'", line)
            if m:
                current = self.relocs.setdefault(m.group(1), [])
                continue
            f = line.split()
            if current is None or len(f) < 5 or not re.match(r"^[0-9a-f]+$", f[0]):
                continue
            self.reloc_types.append((f[2], f[4]))
            rest = " ".join(f[4:])
            m = re.match(r"^(\S+)\s*([+-])\s*([0-9a-f]+)$", rest)
            if m:
                addend = int(m.group(3), 16) * (1 if m.group(2) == "+" else -1)
                current.append((int(f[0], 16), m.group(1), addend))
            else:
                current.append((int(f[0], 16), f[4], 0))

    def function_at(self, section, offset):
        for name, typ, _bind, sec, value, _size in self.symbols:
            if typ == "FUNC" and sec == section and value == offset:
                return name
        return None

    def function(self, name):
        for sym in self.symbols:
            if sym[0] == name and sym[1] == "FUNC" and sym[3] is not None:
                return sym
        return None


def sanitizer_ctor_problems(elf, ctor_sections, calls, what, name=None, section=None):
    """Reasons why the object's constructors are not exactly the sanitizer's:
    one function of each kind in `calls` (I constructor, D destructor), run
    from a constructor table and calling only its registration function."""
    problems = []
    kinds = {}
    for sec in ctor_sections:
        if section is not None and sec != section:
            problems.append(f"{sec} is not the {what} constructor table {section}")
            continue
        entries = elf.relocs.get(sec)
        if not entries:
            problems.append(f"{sec} without relocations (cannot tell what it runs)")
            continue
        for _offset, target, addend in entries:
            func = target if elf.function(target) else elf.function_at(target, addend)
            if func is None:
                problems.append(f"{sec} entry {target}+{addend:#x} is not a function of this object")
                continue
            m = CTOR_NAME.match(func)
            if not m or m.group(1) not in calls or (name is not None and func != name):
                problems.append(f"{sec} runs {func}")
                continue
            if m.group(1) in kinds:
                problems.append(f"more than one {what} {'constructor' if m.group(1) == 'I' else 'destructor'}")
            kinds[m.group(1)] = func
    for sym, typ, _bind, sec, _value, _size in elf.symbols:
        m = CTOR_NAME.match(sym)
        if m and typ == "FUNC" and sec is not None and kinds.get(m.group(1)) != sym:
            problems.append(f"{sym} is not run from a constructor table as {what}'s")
    for kind, func in kinds.items():
        _name, _typ, _bind, sec, value, size = elf.function(func)
        called = set()
        for offset, target, _addend in elf.relocs.get(sec, []):
            if value <= offset < value + size and elf.function(target) is None and target not in elf.sections.values():
                called.add(target)
        wanted = calls[kind]
        if wanted not in called:
            problems.append(f"{func} does not call {wanted}")
        extra = called - {wanted} - KASAN_PAIR_EXTRA
        if extra:
            problems.append(f"{func} also calls {', '.join(sorted(extra))}")
    return problems


def kasan_pair_problems(elf, ctor_sections):
    """Reasons why the object's constructors are not exactly KASAN's pair."""
    return sanitizer_ctor_problems(elf, ctor_sections, KASAN_PAIR_CALLS, "KASAN")


def kcsan_init_problems(elf, ctor_sections):
    """Reasons why the object's constructors are not exactly KCSAN's one."""
    return sanitizer_ctor_problems(elf, ctor_sections, KCSAN_INIT_CALLS, "KCSAN", KCSAN_INIT_NAME, KCSAN_INIT_SECTION)


def check(path, args):
    elf = Elf(path, args.readelf)
    problems = []
    ctor_sections = [s for s in elf.sections.values() if CTOR_SECTIONS.match(s)]
    for sec in sorted(set(elf.sections.values())):
        if FORBIDDEN_SECTIONS.match(sec):
            problems.append(f"section {sec} (exception or unwind tables)")
    kasan_ok = False
    if ctor_sections:
        if args.allow_kasan_globals or args.allow_kcsan_init:
            which = kasan_pair_problems if args.allow_kasan_globals else kcsan_init_problems
            pair = which(elf, ctor_sections)
            problems += [f"constructor: {p}" for p in pair]
            kasan_ok = not pair
        else:
            problems.append(f"constructor table {', '.join(sorted(ctor_sections))} (the kernel skips constructors)")
    for name, typ, bind, _sec, _value, _size in elf.symbols:
        if bind == "UNIQUE":
            problems.append(f"GNU_UNIQUE symbol {name}")
        for pattern, what in FORBIDDEN_SYMBOLS:
            if pattern.search(name):
                if kasan_ok and CTOR_NAME.match(name):
                    continue
                problems.append(f"{what}: {name}")
    for typ, sym in elf.reloc_types:
        if FORBIDDEN_RELOCS.match(typ):
            problems.append(f"GOT relocation {typ} against {sym} (the module loader refuses it)")
    # nm agrees with readelf on what is referenced; it also sees 'u' symbols.
    for line in run(args.nm, path).splitlines():
        f = line.split()
        if len(f) >= 2 and f[-2] == "u":
            problems.append(f"GNU_UNIQUE symbol {f[-1]}")
    return sorted(set(problems))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--nm", default="nm")
    parser.add_argument("--readelf", default="readelf")
    parser.add_argument("--objdump", default="objdump")
    sanitizer = parser.add_mutually_exclusive_group()
    sanitizer.add_argument("--allow-kasan-globals", action="store_true")
    sanitizer.add_argument("--allow-kcsan-init", action="store_true")
    parser.add_argument("objects", nargs="+")
    args = parser.parse_args()
    failed = False
    for path in args.objects:
        problems = check(path, args)
        for p in problems:
            print(f"{path}: refused: {p}", file=sys.stderr)
        failed = failed or bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
