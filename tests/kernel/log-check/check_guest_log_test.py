#!/usr/bin/env python3
"""What tests/kernel/log-check/check-guest-log.py must pass and refuse, on small logs made to
look like the guests' serial output."""
import os
import subprocess
import sys
import tempfile

CHECKER = os.path.join(os.path.dirname(__file__), 'check-guest-log.py')
TOKEN = 'a1b2c3'
VERDICT = 'guest-verdict: PASS token=%s failures=0' % TOKEN
BOOT = ['[    0.000000] Linux version 6.1.195', '[    1.434138] Run /init as init process']
COPY_WARNING_X86 = ['[    3.1] Buffer overflow detected (64 < 65)!',
                    '[    3.1] WARNING: CPU: 0 PID: 23 at mm/maccess.c:228 __copy_overflow+0x2c/0x40',
                    '[    3.1] Call Trace:', '[    3.1]  dump_stack_lvl+0x4c/0x5f', '[    3.1] ---[ end trace 0000000000000000 ]---']
COPY_WARNING_MIPS = ['[    3.1] WARNING: CPU: 0 PID: 23 at mm/maccess.c:228 __copy_overflow+0x2c/0x40',
                     '[    3.1] Buffer overflow detected (64 < 65)!', '[    3.1] Stack : 00000000 00000017',
                     '[    3.1] Call Trace:', '[    3.1] ---[ end trace 0000000000000000 ]---']
COPY_WARNING_ARM64 = ['[    3.1] Buffer overflow detected (64 < 65)!',
                      '[    3.1] WARNING: CPU: 0 PID: 23 at mm/maccess.c:228 __copy_overflow+0x2c/0x40',
                      '[    3.1] pstate: 60000005 (nZCv daif -PAN -UAO -TCO -DIT -SSBS BTYPE=--)',
                      '[    3.1] Call trace:', '[    3.1]  __copy_overflow+0x2c/0x40',
                      '[    3.1] ---[ end trace 0000000000000000 ]---']
ALLOW_COPY = ['--allow', r'^Buffer overflow detected \(64 < 65\)!$']

CASES = [
    # name, log lines, extra arguments, passes
    ('clean run', BOOT + [VERDICT], [], True),
    ('no verdict: hang or panic', BOOT, [], False),
    ('verdict of another run', BOOT + ['guest-verdict: PASS token=ffffff failures=0'], [], False),
    ('guest says FAIL', BOOT + ['guest-verdict: FAIL token=%s failures=1' % TOKEN], [], False),
    ('KASAN report', BOOT + ['[ 2.0] BUG: KASAN: slab-out-of-bounds in x+0x1/0x2 [vlm_tr142]', VERDICT], [], False),
    ('sleeping in atomic context',
     BOOT + ['[ 2.0] BUG: sleeping function called from invalid context at kernel/locking/mutex.c:580', VERDICT],
     [], False),
    ('lockdep splat', BOOT + ['[ 2.0] WARNING: possible circular locking dependency detected', VERDICT], [], False),
    ('lockdep inconsistent state', BOOT + ['[ 2.0] inconsistent lock state', VERDICT], [], False),
    ('list corruption', BOOT + ['[ 2.0] list_add corruption. prev->next should be next', VERDICT], [], False),
    ('kmemleak report', BOOT + ['[ 9.0] kmemleak: 1 new suspected memory leaks (see /sys/kernel/debug/kmemleak)',
                                VERDICT], [], False),
    ('kmemleak line judged by the guest',
     BOOT + ['[ 9.0] kmemleak: 2 new suspected memory leaks (see /sys/kernel/debug/kmemleak)', VERDICT],
     ['--allow', r'kmemleak: [0-9]+ new suspected memory leaks'], True),
    ('unexpected warning', BOOT + ['[ 2.0] WARNING: CPU: 0 PID: 1 at kernel/foo.c:1 bar+0x0/0x1', VERDICT], [], False),
    ('named warning, message before it (x86)', BOOT + COPY_WARNING_X86 + [VERDICT], ALLOW_COPY, True),
    ('named warning, message after it (MIPS)', BOOT + COPY_WARNING_MIPS + [VERDICT], ALLOW_COPY, True),
    ('named warning not named', BOOT + COPY_WARNING_X86 + [VERDICT], [], False),
    ('a report after a named warning', BOOT + COPY_WARNING_MIPS + ['[ 4.0] BUG: KASAN: use-after-free in y', VERDICT],
     ALLOW_COPY, False),
    ('backtrace without a header', BOOT + ['[ 2.0] Call Trace:', VERDICT], [], False),
    ('named warning, message before it (arm64)', BOOT + COPY_WARNING_ARM64 + [VERDICT], ALLOW_COPY, True),
    ('arm64 backtrace without a header', BOOT + ['[ 2.0] Call trace:', '[ 2.0]  dump_backtrace+0x0/0x1e0',
                                                 VERDICT], [], False),
    ('arm64 oops', BOOT + ['[ 2.0] Internal error: BRK handler: 00000000f2000800 [#1] PREEMPT SMP', VERDICT], [],
     False),
]


def main():
    failed = 0
    with tempfile.TemporaryDirectory() as tmp:
        for name, lines, extra, passes in CASES:
            path = os.path.join(tmp, 'serial.log')
            with open(path, 'w') as f:
                f.write('\r\n'.join(lines) + '\r\n')
            r = subprocess.run([sys.executable, CHECKER, path, TOKEN] + extra, capture_output=True, text=True)
            if (r.returncode == 0) != passes:
                failed += 1
                print('FAIL: %s: expected %s, got exit %d\n%s' % (name, 'pass' if passes else 'refusal',
                                                                  r.returncode, r.stdout))
    print('check-guest-log: %s' % ('FAILED' if failed else 'every case as expected'))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
