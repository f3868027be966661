#!/usr/bin/env python3
"""Differential testing of tr142sim's backends with generated scenarios.

  differential.py kernel [--seed S] [--count K] [--random K] [--shrink-rounds R]
      K scenarios (tests/differential/generator.py) hosted and against the
      real module in one qemu guest (each with a fresh module); their JSON
      events must agree one by one up to the named rules of
      tools/tr142sim/kernel_sim_rules.py, and so must the exit status; the
      guest must hold no slab object of the module after each unload.
  differential.py mips [--seed S] [--count K] [--random K]
      the same K scenarios hosted on x86-64 and hosted big-endian MIPS under
      the emulator (build/native and build/mips): their traces must agree,
      where only the byte order inside a record and the target's error
      numbers may differ.

A difference is shrunk to a minimal scenario that still differs, which is
printed whole. The differences of known_open.txt are not generated. The run
ends with a count line and exits 1 on any difference. --random adds a batch
whose seed is taken from the clock and printed, so a failure can be replayed.
"""
import argparse
import concurrent.futures
import errno
import json
import os
import re
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "tools", "tr142sim"))
import generator  # noqa: E402
import kernel_sim_rules  # noqa: E402

KNOWN_NAMES = {"agent-full-socket", "show-agent-drains", "agent-full-before-load", "agent-rcvbuf-bytes",
               "agent-full-port-zero", "autobind", "state-view-fault"}
WORKERS = max(1, os.cpu_count() or 1)


def known_open(path):
    """The names listed in the known-open file, each with its mend."""
    found = {}
    with open(path) as f:
        for line in f:
            words = line.split("#", 1)[0].split()
            if not words:
                continue
            if len(words) != 2 or words[0] not in KNOWN_NAMES:
                raise SystemExit("differential: known_open.txt: cannot use %r (NAME MEND; names: %s)" %
                                 (line.strip(), ", ".join(sorted(KNOWN_NAMES))))
            found[words[0]] = words[1]
    return found


def scenarios(seed, count, avoid, target_vfs):
    return [("case%04d" % i, generator.generate("%d-%d" % (seed, i), avoid, target_vfs)) for i in range(count)]


def write(work, name, lines):
    path = os.path.join(work, name + ".scn")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return path


def run(cmd, path):
    r = subprocess.run(cmd + [os.path.basename(path)], cwd=os.path.dirname(path), stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=120)
    return r.returncode, r.stdout.decode(errors="replace")


def first_difference(want, got):
    """The first differing line (an event) of two lists, as text, or None."""
    for i in range(max(len(want), len(got))):
        a = want[i] if i < len(want) else "(nothing)"
        b = got[i] if i < len(got) else "(nothing)"
        if a != b:
            return "event %d:\n  one:   %s\n  other: %s" % (i + 1, a[:600], b[:600])
    return None


def shrink(lines, still_differs, rounds):
    """A smaller scenario that still differs (delta debugging over lines);
    still_differs takes a list of candidates and answers for each, so a
    whole round runs in one guest."""
    n = 2
    while len(lines) > 1 and rounds > 0:
        size = -(-len(lines) // n)
        cands = [lines[:i] + lines[i + size:] for i in range(0, len(lines), size)]
        rounds -= 1
        hit = next((c for c, d in zip(cands, still_differs(cands)) if d), None)
        if hit is not None:
            lines = hit
            n = max(n - 1, 2)
        elif n >= len(lines):
            break
        else:
            n = min(2 * n, len(lines))
    return lines


# ---------------------------------------------------------------- kernel ----
class KernelSide:
    def __init__(self, work):
        import kernel_sim
        self.ks = kernel_sim
        kernel_sim.build()
        self.hosted = os.path.join(kernel_sim.SIM_BUILD, "tools", "tr142sim")
        self.work = work
        self.boots = 0

    def hosted_runs(self, paths):
        with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
            return list(pool.map(lambda p: run([self.hosted, "--json"], p), paths))

    def guest_runs(self, named_paths):
        self.boots += 1
        jobs = [(name, ["--json"], [(os.path.basename(p), p)]) for name, p in named_paths]
        return self.ks.guest_run(jobs)

    def differences(self, named_paths):
        """{name: why} for the scenarios whose runs differ."""
        hosted = dict(zip([n for n, _ in named_paths], self.hosted_runs([p for _, p in named_paths])))
        guest = self.guest_runs(named_paths)
        out = {}
        for name, _ in named_paths:
            h_status, h_out = hosted[name]
            g_status, live, g_out, _err = guest[name]
            if h_status == 2:
                out[name] = "the generator wrote a scenario that does not parse:\n" + h_out
                continue
            why = first_difference(kernel_sim_rules.normalise(h_out), kernel_sim_rules.normalise(
                g_out.decode(errors="replace")))
            if why is None and g_status != h_status:
                why = "exit status %d hosted, %d in the guest" % (h_status, g_status)
            if why is None and live != 0:
                why = "%d slab object(s) of the module live in the guest after unload" % live
            if why:
                out[name] = why.replace("one:  ", "hosted:").replace("other:", "kernel:")
        return out

    def still_differ(self, cands):
        named = [("shrink%03d" % i, write(self.work, "shrink%03d" % i, c)) for i, c in enumerate(cands)]
        found = self.differences(named)
        return [name in found for name, _ in named]


# ------------------------------------------------------------------ mips ----
# The target's error numbers where they differ from x86-64's (the generic
# ones, 1 to 34, are the same everywhere).
MIPS_ERRNO = {
    35: "ENOMSG", 36: "EIDRM", 37: "ECHRNG", 38: "EL2NSYNC", 39: "EL3HLT", 40: "EL3RST", 41: "ELNRNG",
    42: "EUNATCH", 43: "ENOCSI", 44: "EL2HLT", 45: "EDEADLK", 46: "ENOLCK", 50: "EBADE", 51: "EBADR",
    52: "EXFULL", 53: "ENOANO", 54: "EBADRQC", 55: "EBADSLT", 59: "EBFONT", 60: "ENOSTR", 61: "ENODATA",
    62: "ETIME", 63: "ENOSR", 64: "ENONET", 65: "ENOPKG", 66: "EREMOTE", 67: "ENOLINK", 68: "EADV",
    69: "ESRMNT", 70: "ECOMM", 71: "EPROTO", 73: "EDOTDOT", 74: "EMULTIHOP", 77: "EBADMSG", 78: "ENAMETOOLONG",
    79: "EOVERFLOW", 80: "ENOTUNIQ", 81: "EBADFD", 82: "EREMCHG", 83: "ELIBACC", 84: "ELIBBAD", 85: "ELIBSCN",
    86: "ELIBMAX", 87: "ELIBEXEC", 88: "EILSEQ", 89: "ENOSYS", 90: "ELOOP", 91: "ERESTART", 92: "ESTRPIPE",
    93: "ENOTEMPTY", 94: "EUSERS", 95: "ENOTSOCK", 96: "EDESTADDRREQ", 97: "EMSGSIZE", 98: "EPROTOTYPE",
    99: "ENOPROTOOPT", 120: "EPROTONOSUPPORT", 121: "ESOCKTNOSUPPORT", 122: "EOPNOTSUPP", 123: "EPFNOSUPPORT",
    124: "EAFNOSUPPORT", 125: "EADDRINUSE", 126: "EADDRNOTAVAIL", 127: "ENETDOWN", 128: "ENETUNREACH",
    129: "ENETRESET", 130: "ECONNABORTED", 131: "ECONNRESET", 132: "ENOBUFS", 133: "EISCONN", 134: "ENOTCONN",
    135: "EUCLEAN", 137: "ENOTNAM", 138: "ENAVAIL", 139: "EISNAM", 140: "EREMOTEIO", 143: "ESHUTDOWN",
    144: "ETOOMANYREFS", 145: "ETIMEDOUT", 146: "ECONNREFUSED", 147: "EHOSTDOWN", 148: "EHOSTUNREACH",
    149: "EALREADY", 150: "EINPROGRESS", 151: "ESTALE", 158: "ECANCELED", 159: "ENOMEDIUM", 160: "EMEDIUMTYPE",
    161: "ENOKEY", 162: "EKEYEXPIRED", 163: "EKEYREVOKED", 164: "EKEYREJECTED", 165: "EOWNERDEAD",
    166: "ENOTRECOVERABLE", 167: "ERFKILL", 168: "EHWPOISON", 1133: "EDQUOT",
}
# A negative result where the trace shows one: "= -N", "= -N:", "res=-N".
NEGATIVE = re.compile(r"(= |res=)-([0-9]+)\b")
CHANGED = re.compile(r"argument changed: ([0-9a-f]+)")


# Python names some numbers by an alias; the names the kernel headers use first.
X86_ERRNO = dict(errno.errorcode)
X86_ERRNO.update({11: "EAGAIN", 35: "EDEADLK", 95: "EOPNOTSUPP"})


def errno_name(n, target):
    if n <= 34:
        return X86_ERRNO.get(n, str(n))
    return (MIPS_ERRNO if target == "mips" else X86_ERRNO).get(n, str(n))


# What may differ between the two hosted builds, each a named rule with its
# reason, as kernel_sim_rules has them for the kernel.
MIPS_RULES = [
    ("error-numbers",
     "the target numbers its error codes its own way (ECONNREFUSED is 146, EOPNOTSUPP 122): each negative "
     "result is compared by its name on its own target",
     lambda line, target: NEGATIVE.sub(lambda m: m.group(1) + "-" + errno_name(int(m.group(2)), target), line)),
    ("argument-byte-order",
     "an ioctl argument changed by the module holds numbers in the target's byte order: its bytes are "
     "compared as a set, not in order",
     lambda line, target: CHANGED.sub(lambda m: "argument changed: " + "".join(
         sorted(m.group(1)[i:i + 2] for i in range(0, len(m.group(1)), 2))), line)),
]


def dscp_combined(lines, target):
    """The result of each `omci dscp2pbit` that failed, as "negative"."""
    out, dscp = [], False
    for line in lines:
        if line.startswith("> "):
            dscp = " omci dscp2pbit " in line
        elif dscp and line.startswith("= -"):
            line = "= (negative)"
        out.append(line)
    return out


# Rules over the whole trace, where a line alone does not tell.
MIPS_TRACE_RULES = [
    ("dscp-combined-result",
     "the DSCP table's result is the agent's send result OR-ed with the switch's; once the send is refused "
     "it mixes the target's error number with another value, so only that it is negative is compared",
     dscp_combined),
]


def mips_normalise(text, target):
    lines = text.split("\n")
    for _name, _why, rule in MIPS_RULES:
        lines = [rule(line, target) for line in lines]
    for _name, _why, rule in MIPS_TRACE_RULES:
        lines = rule(lines, target)
    return lines


class MipsSide:
    def __init__(self, work):
        self.native = os.path.join(ROOT, "build", "native", "tools", "tr142sim")
        self.target = os.path.join(ROOT, "build", "mips", "tools", "tr142sim")
        for p in (self.native, self.target):
            if not os.access(p, os.X_OK):
                raise SystemExit("differential: %s is not built (make native mips)" % p)
        with open(os.path.join(ROOT, "build", "mips", "tests", "scenarios", "target.txt")) as f:
            self.emulator = [w for w in f.read().split("\n")[1].split("|") if w]
        self.work = work

    def one(self, path):
        n_status, n_out = run([self.native], path)
        t_status, t_out = run(self.emulator + [self.target], path)
        if n_status == 2:
            return "the generator wrote a scenario that does not parse:\n" + n_out
        why = first_difference(mips_normalise(n_out, "x86-64"), mips_normalise(t_out, "mips"))
        if why is None and n_status != t_status:
            why = "exit status %d on x86-64, %d on MIPS" % (n_status, t_status)
        return why and why.replace("one:  ", "x86-64:").replace("other:", "MIPS:  ")

    def differences(self, named_paths):
        with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
            found = list(pool.map(lambda np: self.one(np[1]), named_paths))
        return {name: why for (name, _), why in zip(named_paths, found) if why}

    def still_differ(self, cands):
        named = [("shrink%03d" % i, write(self.work, "shrink%03d" % i, c)) for i, c in enumerate(cands)]
        found = self.differences(named)
        return [name in found for name, _ in named]


def batch(a, side, seed, count, avoid):
    """Runs one batch; the number of scenarios that differ."""
    print("differential %s: seed %d, %d scenarios (replay: %s %s --seed %d --count %d)" %
          (a.side, seed, count, os.path.relpath(__file__, ROOT), a.side, seed, count))
    sys.stdout.flush()
    start = time.time()
    cases = scenarios(seed, count, frozenset(avoid), a.side == "mips")
    named = [(name, write(side.work, name, lines)) for name, lines in cases]
    found = side.differences(named)
    lines_of = dict(cases)
    for name in sorted(found):
        print("not ok - %s (seed %d) differs: %s" % (name, seed, found[name].replace("\n", "\n    ")))
        if "does not parse" in found[name]:
            continue
        small = shrink(lines_of[name], side.still_differ, a.shrink_rounds)
        why = side.differences([("minimal", write(side.work, "minimal", small))]).get("minimal", "(no longer differs)")
        print("    minimal reproducer (%d of %d lines):" % (len(small), len(lines_of[name])))
        for line in small:
            print("      " + line)
        print("    " + why.replace("\n", "\n    "))
    print("differential %s: seed %d: %d of %d scenarios agree (%.1f s)" % (a.side, seed, count - len(found), count,
                                                                         time.time() - start))
    sys.stdout.flush()
    return len(found)


def main():
    ap = argparse.ArgumentParser(description="differential testing of tr142sim's backends")
    ap.add_argument("side", choices=["kernel", "mips"])
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--count", type=int, default=200)
    ap.add_argument("--random", type=int, default=0, metavar="K",
                    help="then K more scenarios with a seed from the clock (printed)")
    ap.add_argument("--shrink-rounds", type=int, default=25, help="at most this many shrinking rounds")
    ap.add_argument("--known-open", default=os.path.join(HERE, "known_open.txt"), metavar="FILE",
                    help="the known-open differences (default: known_open.txt beside this program)")
    a = ap.parse_args()
    avoid = known_open(a.known_open)
    if avoid:
        print("known open, not generated: " + ", ".join("%s (%s)" % kv for kv in sorted(avoid.items())))
    work = os.path.join(ROOT, "build", "differential", "%s-%d" % (a.side, os.getpid()))
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    os.environ.setdefault("TIMEOUT", "900")
    side = KernelSide(work) if a.side == "kernel" else MipsSide(work)
    batches = [(a.seed, a.count)]
    if a.random:
        batches.append((int(time.time()), a.random))
    failed = sum(batch(a, side, seed, count, avoid) for seed, count in batches)
    total = sum(count for _, count in batches)
    if not failed:
        shutil.rmtree(work, ignore_errors=True)  # a failure's scenarios stay there for a look
    print("%d%% tests passed, %d tests failed out of %d" % (100 * (total - failed) // max(total, 1), failed, total))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
