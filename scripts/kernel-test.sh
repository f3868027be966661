#!/usr/bin/env bash
# Boots a real kernel under qemu with vlm_tr142.ko, the test module that plays
# the OMCI manager and the switch driver, the real agent and the guest tests,
# and brings back the verdict and the serial log.
#
# The guest's /init (tests/kernel/init) follows the plan written here: it
# mounts what the tests need, runs them (tests/kernel/guest), prints its
# verdict line with this run's token and ends qemu through the debug-exit
# port. The run passes only when all of these hold: qemu ends within TIMEOUT
# seconds, its exit status is the init's pass code (isa-debug-exit), the
# serial log has the tests' PASS line and the init's PASS verdict with this
# run's token, and the log holds no BUG, Oops,
# panic, unexpected WARNING, sleeping-in-atomic or list corruption report. A
# hang, a panic, a guest that dies or says nothing fails.
#
# Parameters (environment), so that other kernels and architectures can use
# the same harness:
#   KDIR          kernel build tree (default: the newest installed Debian headers)
#   KERNEL_IMAGE  kernel to boot (default: /boot/vmlinuz-RELEASE of KDIR)
#   GUEST_ARCH    x86_64 (default); decides the qemu defaults below
#   QEMU          qemu binary (default qemu-system-$GUEST_ARCH)
#   QEMU_MACHINE  machine arguments (default for x86_64: TCG, -cpu max, 512 MB, 2 CPUs, debug-exit)
#   CONSOLE       kernel console device (default ttyS0)
#   KMAKE_ARGS    extra arguments of the module build (ARCH=, CROSS_COMPILE=)
#   GUEST_CMAKE_ARGS  extra CMake arguments of the guest programs (a toolchain file)
#   PASS_STATUS   qemu's exit status for a pass (default 33: the init's debug-exit byte 0x10)
#   TIMEOUT       seconds for the whole boot (default 150)
#   JOBS          parallel build jobs (default 2)
#   OUT           work directory (default build/kernel-test); the serial log is OUT/serial.log
#   GUEST_BUILD   build directory of the guest programs (default OUT/guest; they do not depend on the kernel)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

# The default headers: those Debian's linux-headers-amd64 stands for (the
# kernel matrix installs other lines beside them).
default_kdir() {
  local h
  h=$(dpkg-query -W -f='${Depends}' linux-headers-amd64 2>/dev/null | sed -n 's/^\(linux-headers-[^ ,]*\).*/\1/p')
  if [ -n "$h" ] && [ -d "/usr/src/$h" ]; then echo "/usr/src/$h"; else ls -d /usr/src/linux-headers-*-amd64 2>/dev/null | sort -V | tail -n1; fi
}
KDIR=${KDIR:-$(default_kdir)}
[ -n "$KDIR" ] && [ -d "$KDIR" ] || { echo "kernel-test: no kernel headers (install linux-headers-amd64 or set KDIR)" >&2; exit 1; }
release=$(sed -n 's/^#define UTS_RELEASE "\(.*\)"$/\1/p' "$KDIR/include/generated/utsrelease.h")
GUEST_ARCH=${GUEST_ARCH:-x86_64}
KERNEL_IMAGE=${KERNEL_IMAGE:-/boot/vmlinuz-$release}
QEMU=${QEMU:-qemu-system-$GUEST_ARCH}
CONSOLE=${CONSOLE:-ttyS0}
PASS_STATUS=${PASS_STATUS:-33}
TIMEOUT=${TIMEOUT:-150}
JOBS=${JOBS:-2}
OUT=${OUT:-$root/build/kernel-test}
KMAKE_ARGS=${KMAKE_ARGS:-}
GUEST_CMAKE_ARGS=${GUEST_CMAKE_ARGS:-}
if [ -z "${QEMU_MACHINE:-}" ]; then
  case "$GUEST_ARCH" in
    x86_64) QEMU_MACHINE="-accel tcg -cpu max -m 512 -smp 2 -device isa-debug-exit,iobase=0xf4,iosize=0x04" ;;
    *) echo "kernel-test: set QEMU_MACHINE for $GUEST_ARCH" >&2; exit 1 ;;
  esac
fi
[ -r "$KERNEL_IMAGE" ] || { echo "kernel-test: cannot read $KERNEL_IMAGE (install linux-image-amd64 or set KERNEL_IMAGE)" >&2; exit 1; }

start=$(date +%s)
mkdir -p "$OUT"
# The row of this boot in make test's kernels table, whatever the outcome.
report_row() {
  local rc=$? checks failed verdict=ok
  checks=$(sed -n 's/^TR142-GUEST: PASS \([0-9]*\) checks.*/\1/p' "$OUT/serial.log" 2>/dev/null | tr -d '\r')
  failed=$(grep -ac '^not ok' "$OUT/serial.log" 2>/dev/null || true)
  if [ "$rc" -ne 0 ]; then verdict=FAILED; [ "${failed:-0}" -gt 0 ] || failed=1; fi
  scripts/kernel-row.sh "$release" "$GUEST_ARCH" "$(scripts/kernel-row.sh --variant "$KDIR")" "guest tests" \
    "${checks:-0}" "${failed:-0}" "$(($(date +%s) - start))" "$verdict" >/dev/null
}
trap report_row EXIT
rm -f "$OUT/serial.log"
modules="$OUT/modules"

echo "kernel-test: the object check refuses what a module cannot carry"
bash tests/kernel/objcheck/run.sh >"$OUT/objcheck.log" 2>&1 ||
  { cat "$OUT/objcheck.log"; echo "kernel-test: FAIL: object check" >&2; exit 1; }

echo "kernel-test: modules against $KDIR ($release)"
# shellcheck disable=SC2086
# The guest tests read the module through the test module's hooks (stamps,
# fault points, live allocations): the test variant.
make --no-print-directory -C kernel KDIR="$KDIR" TR142_BUILD="$modules" TR142_TEST_BUILD=1 JOBS="$JOBS" $KMAKE_ARGS >"$OUT/build-modules.log" 2>&1 ||
  { cat "$OUT/build-modules.log"; echo "kernel-test: FAIL: module build" >&2; exit 1; }
if grep -Ei '(^|[^-])warning:' "$OUT/build-modules.log"; then
  echo "kernel-test: FAIL: the module build warns" >&2; exit 1
fi

echo "kernel-test: product module (no test hooks) and its checks"
# shellcheck disable=SC2086
make --no-print-directory -C kernel KDIR="$KDIR" TR142_BUILD="$modules" JOBS="$JOBS" $KMAKE_ARGS >"$OUT/build-product.log" 2>&1 ||
  { cat "$OUT/build-product.log"; echo "kernel-test: FAIL: product module build" >&2; exit 1; }
grep -q "^vlm_tr142: NOTE: linked against the test module's OMCI manager and switch driver" "$OUT/build-product.log" ||
  { echo "kernel-test: FAIL: the build against the test module does not say so" >&2; exit 1; }
python3 kernel/check_product.py --ko "$modules/vlm_tr142/vlm_tr142.ko" --symvers "$KDIR/Module.symvers" \
  --contract docs/integration.md --version-file VERSION ||
  { echo "kernel-test: FAIL: product module check" >&2; exit 1; }

echo "kernel-test: guest programs (static)"
guest_build=${GUEST_BUILD:-$OUT/guest}
# Static programs: the guest has no shared libraries, and no terminal for
# tr142sim's line editing.
# shellcheck disable=SC2086
cmake -S . -B "$guest_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTR142_BUILD_TESTS=OFF \
  -DTR142SIM_READLINE=OFF -DCMAKE_EXE_LINKER_FLAGS=-static $GUEST_CMAKE_ARGS >"$OUT/build-guest.log" 2>&1 &&
  cmake --build "$guest_build" -j "$JOBS" --target tr142init tr142guest tr142agent >>"$OUT/build-guest.log" 2>&1 ||
  { cat "$OUT/build-guest.log"; echo "kernel-test: FAIL: guest program build" >&2; exit 1; }

echo "kernel-test: initramfs"
rootfs="$OUT/rootfs"
rm -rf "$rootfs"
mkdir -p "$rootfs"/{bin,lib/tr142,etc/tr142,dev,proc,sys,tmp}
cp "$guest_build/tests/kernel/init/tr142init" "$rootfs/init"
cp "$guest_build/tests/kernel/guest/tr142guest" "$rootfs/bin/tr142guest"
cp "$guest_build/tools/tr142agent/tr142agent" "$rootfs/bin/tr142agent"
cp "$modules/testmod/tr142_testmod.ko" "$modules/vlm_tr142-test/vlm_tr142.ko" "$rootfs/lib/tr142/"
mkdir -p "$rootfs/lib/tr142/product"
cp "$modules/vlm_tr142/vlm_tr142.ko" "$rootfs/lib/tr142/product/"
cp VERSION "$rootfs/etc/tr142/version"
# The tests load and unload the modules themselves. Their time limit is the
# whole boot's: qemu's own limit below ends a guest that never gets there.
cat >"$rootfs/etc/guest-plan" <<PLAN
mount proc /proc
mount sysfs /sys
mount devtmpfs /dev
mount tmpfs /tmp
mount debugfs /sys/kernel/debug
run $TIMEOUT /bin/tr142guest
end debug-exit
PLAN
(cd "$rootfs" && find . | LC_ALL=C sort | cpio -o -H newc --quiet) >"$OUT/initramfs.cpio"

echo "kernel-test: booting $KERNEL_IMAGE under $QEMU (limit ${TIMEOUT}s)"
log="$OUT/serial.log"
status=0
token=$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')
boot_start=$(date +%s)
# shellcheck disable=SC2086
timeout --kill-after=5 "$TIMEOUT" "$QEMU" $QEMU_MACHINE -nographic -no-reboot -monitor none \
  -kernel "$KERNEL_IMAGE" -initrd "$OUT/initramfs.cpio" \
  -append "console=$CONSOLE panic=-1 oops=panic slub_debug=FZPU loglevel=7 guest.token=$token" \
  </dev/null >"$log" 2>&1 || status=$?
end=$(date +%s)

fail() {
  echo "kernel-test: FAIL: $*" >&2
  echo "---- last lines of $log ----" >&2
  tail -n 60 "$log" >&2
  exit 1
}

[ "$status" -ne 124 ] && [ "$status" -ne 137 ] || fail "no end within ${TIMEOUT}s (hang)"
grep -a '^not ok' "$log" >&2 || true
grep -aq '^TR142-GUEST: PASS' "$log" || fail "no PASS line from the guest"
grep -aq "^guest-verdict: PASS token=$token " "$log" || fail "no PASS verdict with this run's token from the guest's /init"
[ "$status" -eq "$PASS_STATUS" ] || fail "qemu exit status $status, expected $PASS_STATUS"
bad=$(grep -anE 'BUG:|Oops|Kernel panic|sleeping function called from invalid context|list_(add|del) corruption|general protection fault|kernel BUG' "$log" || true)
[ -z "$bad" ] || fail "kernel reports: $bad"
# The one warning a test provokes: the copy-size check on a 65-byte wan_info write.
# The guest's own lines may fall between the kernel's two lines of it on the
# serial console, so each is looked for on its own.
warnings=$(grep -ac 'WARNING:' "$log" || true)
[ "$warnings" -eq 1 ] && grep -aq 'Buffer overflow detected (64 < 65)!' "$log" &&
  grep -a 'WARNING:' "$log" | grep -aq ' __copy_overflow+' ||
  fail "unexpected kernel warnings ($warnings)"

checks=$(sed -n 's/^TR142-GUEST: PASS \([0-9]*\) checks.*/\1/p' "$log" | tr -d '\r')
echo "kernel-test: PASS ($checks checks; boot and tests $((end - boot_start))s, whole job $((end - start))s; log $log)"
