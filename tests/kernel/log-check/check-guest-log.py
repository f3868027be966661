#!/usr/bin/env python3
"""Judges the serial log of a debug guest run.

  check-guest-log.py LOG TOKEN [--allow REGEX]...

Passes only when the guest's own verdict line says PASS with this run's token
(so a hang, a panic or a log of another run cannot pass) and the kernel
reported nothing: no KASAN report, no lockdep splat, no "sleeping function
called from invalid context", no list corruption, no kmemleak report, no
Oops or BUG, and no WARNING other than those an --allow pattern names (a
pattern matches the WARNING line or the line just before or after it, where
the kernel's own message is; the warning's backtrace is then skipped).
An --allow pattern also lets a matching report line of another kind pass
(for one the guest judged itself).
"""
import re
import sys

# Report headers; lockdep is matched by its headers, not by the word, which
# also shows up in ordinary backtrace frames.
BAD = [
    r'BUG: ',                      # KASAN, sleeping in atomic, bad page, NULL deref, ...
    r'kernel BUG at',
    r'Oops',
    r'Kernel panic',
    r'general protection fault',
    r'Unable to handle kernel',
    r'UBSAN: ',
    r'possible circular locking dependency detected',
    r'possible recursive locking detected',
    r'inconsistent lock state',
    r'possible irq lock inversion dependency detected',
    r'bad unlock balance detected',
    r'suspicious RCU usage',
    r'held lock freed',
    r'lock held when returning to user space',
    r'Lock ordering violation',
    r'DEBUG_LOCKS_WARN_ON',
    r'INFO: trying to register non-static key',
    r'list_add corruption',
    r'list_del corruption',
    r'new suspected memory leaks',
    r'kmemleak: .*(?:disabled|error)',
    r'stack-protector: Kernel stack is corrupted',
    r'Call Trace:',
    r'Stack :',                    # MIPS's backtrace header
    r'Call trace:',                # arm64's backtrace header
    r'Internal error: ',           # arm64's oops ("Internal error: BRK handler: ...")
]
BAD_RE = re.compile('|'.join('(?:%s)' % p for p in BAD))
WARNING_RE = re.compile(r'WARNING: ')
END_TRACE_RE = re.compile(r'---\[ end trace')
# printk time stamps and the console's carriage returns are not part of a line.
PREFIX_RE = re.compile(r'^\s*(?:\[\s*\d+\.\d+\]\s*)?')


def main(argv):
    args = argv[1:]
    allow = []
    while '--allow' in args:
        i = args.index('--allow')
        allow.append(re.compile(args[i + 1]))
        del args[i:i + 2]
    if len(args) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    path, token = args
    with open(path, 'rb') as f:
        lines = [PREFIX_RE.sub('', l.decode('utf-8', 'replace').rstrip('\r\n').replace('\r', ''))
                 for l in f]

    problems = []
    verdict = None
    allowed_warnings = 0
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith('guest-verdict: '):
            verdict = line
        if WARNING_RE.search(line):
            # The kernel's own message is on the line before (x86, arm64) or
            # after (MIPS) the WARNING line.
            prev = lines[i - 1] if i > 0 else ''
            nxt = lines[i + 1] if i + 1 < len(lines) else ''
            if any(a.search(line) or a.search(prev) or a.search(nxt) for a in allow):
                allowed_warnings += 1
                j = i + 1
                while j < len(lines) and not END_TRACE_RE.search(lines[j]) and j - i < 200:
                    j += 1
                i = j + 1
                continue
            problems.append((i + 1, line))
        elif BAD_RE.search(line) and not any(a.search(line) for a in allow):
            problems.append((i + 1, line))
        i += 1

    expected = 'guest-verdict: PASS token=%s ' % token
    ok = True
    if verdict is None:
        print('log: no verdict line: the guest hung, panicked or never reached /init')
        ok = False
    elif not (verdict + ' ').startswith(expected):
        print('log: verdict: %s' % verdict)
        ok = False
    for n, line in problems[:40]:
        print('log:%d: %s' % (n, line))
    if problems:
        print('log: %d kernel report line(s)' % len(problems))
        ok = False
    if allowed_warnings:
        print('log: %d expected warning(s)' % allowed_warnings)
    print('log: %s' % ('clean, guest passed' if ok else 'FAILED'))
    return 0 if ok else 1


if __name__ == '__main__':
    sys.exit(main(sys.argv))
