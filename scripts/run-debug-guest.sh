#!/usr/bin/env bash
# Boots a debug kernel under qemu with a root of the caller's making and judges
# the run:
#   scripts/run-debug-guest.sh ARCH KDIR ROOT LOG [--allow REGEX]...
# ARCH is x86_64, mips or arm64, KDIR a tree from scripts/build-debug-kernel.sh, ROOT a
# directory whose files become the guest's root (it must hold etc/guest-plan,
# see tests/kernel/init/guest-init.c, which becomes /init; the plan's end, how
# this machine ends, is added here). The serial log is
# written to LOG. The run passes when the guest's verdict line says PASS with
# this run's token and the kernel reported nothing (tests/kernel/log-check/check-guest-log.py;
# --allow names a warning a test provokes on purpose).
#
# Environment: GUEST_TIMEOUT (seconds, default 600), GUEST_APPEND (extra
# kernel parameters), GUEST_CPUS (x86_64: CPUs of the guest, default 4; the
# run fails unless the kernel brings up exactly that many).
set -euo pipefail

arch=${1:?usage: $0 ARCH KDIR ROOT LOG [--allow REGEX]...}
kdir=${2:?}; rootdir=${3:?}; log=${4:?}
shift 4
root=$(cd "$(dirname "$0")/.." && pwd)
limit=${GUEST_TIMEOUT:-600}
work=$(mktemp -d "${TMPDIR:-/tmp}/debug-guest.XXXXXX")
trap 'rm -rf "$work"' EXIT

case "$arch" in
  x86_64)
    cc=gcc
    cpus=${GUEST_CPUS:-4}
    # Without ACPI the kernel finds the CPUs in SeaBIOS's MP table, which
    # lists one per socket: one socket per CPU. Under TCG an SMP guest takes
    # the TSC for unstable and falls back to a tick clock that runs slow on a
    # loaded host; the TSC is good enough to keep guest seconds near wall
    # seconds.
    qemu=(qemu-system-x86_64 -accel tcg -cpu max -m 512 -smp "$cpus,sockets=$cpus,cores=1,threads=1")
    arch_append="tsc=reliable"
    # No debug-exit port: the restart, which qemu -no-reboot turns into its exit.
    end=restart
    ;;
  mips)
    cc=mips-linux-gnu-gcc
    # One CPU: an SMP malta guest spends about 25 s more per boot.
    cpus=1
    qemu=(qemu-system-mips -M malta -cpu 24Kf -m 256)
    arch_append=""
    # malta has no power-off that ends qemu: a restart does.
    end=restart
    ;;
  arm64)
    cc=aarch64-linux-gnu-gcc
    # qemu's virt board; cortex-a57 (-cpu max spends seconds on pointer
    # authentication under TCG). Power-off, restart and panic all end qemu
    # with status 0 there: the verdict line alone decides.
    cpus=1
    qemu=(qemu-system-aarch64 -M virt -cpu cortex-a57 -m 512 -smp 1)
    console=ttyAMA0
    arch_append=""
    end=poweroff
    ;;
  *) echo "unknown architecture: $arch" >&2; exit 2 ;;
esac
[ -f "$rootdir/etc/guest-plan" ] || { echo "$rootdir has no etc/guest-plan" >&2; exit 2; }

"$cc" -static -z noexecstack -O2 -Wall -Wextra -Werror -o "$work/init" "$root/tests/kernel/init/guest-init.c"
{ cat "$rootdir/etc/guest-plan"; echo "end $end"; } >"$work/guest-plan"

# The initramfs is written by the kernel's own gen_init_cpio: no root
# privileges are needed for the console's device node.
{
  echo "dir /dev 0755 0 0"
  echo "nod /dev/console 0600 0 0 c 5 1"
  echo "dir /proc 0755 0 0"
  echo "dir /sys 0755 0 0"
  echo "file /init $work/init 0755 0 0"
  (cd "$rootdir" && find . -mindepth 1 -type d | sort) | while read -r d; do
    echo "dir ${d#.} 0755 0 0"
  done
  echo "file /etc/guest-plan $work/guest-plan 0644 0 0"
  (cd "$rootdir" && find . -type f ! -path ./etc/guest-plan | sort) | while read -r f; do
    mode=$(stat -c %a "$rootdir/$f")
    echo "file ${f#.} $(cd "$rootdir" && realpath "$f") $mode 0 0"
  done
} > "$work/initramfs.list"
gen=$kdir/usr/gen_init_cpio
[ -x "$gen" ] || gcc -O2 -o "$work/gen_init_cpio" "$(readlink -f "$kdir/source" 2>/dev/null || echo "$kdir")/usr/gen_init_cpio.c"
[ -x "$gen" ] || gen=$work/gen_init_cpio
"$gen" "$work/initramfs.list" | gzip -1 > "$work/initramfs.gz"

token=$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')
append="console=${console:-ttyS0} panic=-1 oops=panic slub_debug=FZPU $arch_append guest.token=$token ${GUEST_APPEND:-}"
t0=$(date +%s.%N)
set +e
timeout -k 5 "$limit" "${qemu[@]}" -nographic -no-reboot -monitor none \
  -kernel "$kdir/kernel-image" -initrd "$work/initramfs.gz" -append "$append" \
  < /dev/null > "$log" 2>&1
qemu_rc=$?
set -e
echo "guest: $arch run took $(echo "$(date +%s.%N) - $t0" | bc | xargs printf '%.1f') s wall (qemu exit $qemu_rc)" >&2
[ "$qemu_rc" -ne 124 ] && [ "$qemu_rc" -ne 137 ] || echo "guest: killed after $limit s" >&2
# A guest that came up with fewer CPUs than asked for tested less than it says.
if [ "$cpus" -gt 1 ] && ! grep -qE "smp: Brought up [0-9]+ nodes?, $cpus CPUs" "$log"; then
  echo "guest: FAIL: the kernel did not bring up $cpus CPUs ($(grep -oE 'smp: Brought up .*' "$log" | head -n 1 || echo 'no smp line'))" >&2
  exit 1
fi
python3 "$root/tests/kernel/log-check/check-guest-log.py" "$log" "$token" "$@"
