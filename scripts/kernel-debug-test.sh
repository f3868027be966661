#!/usr/bin/env bash
# The module's kernel tests on the debug kernels:
#   scripts/kernel-debug-test.sh [x86_64] [x86_64-kcsan] [mips] [arm64]   (all by default)
# For each architecture: the debug kernel (scripts/build-debug-kernel.sh,
# cached), vlm_tr142.ko and the test module built against it, the guest
# programs built statically for it, then one boot (scripts/run-debug-guest.sh)
# that runs the kernel tests' guest program (tests/kernel/guest), scans for leaks,
# runs the fault sweep over every entry point, and scans again. KASAN, lockdep, atomic-sleep, list-corruption
# and kmemleak reports, any BUG or WARNING (but the one the oversized
# wan_info write provokes on purpose), a hang or a panic fail the run.
# Logs: build/kdebug-test/ARCH/serial.log.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
arches=("$@")
[ ${#arches[@]} -gt 0 ] || arches=(x86_64 x86_64-kcsan mips arm64)
seed=${STRESS_SEED:-$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')}
jobs=${JOBS:-$(( $(nproc) < 6 ? $(nproc) : 6 ))}

now() { date +%s.%N; }
took() { printf '%.1f' "$(echo "$(now) - $1" | bc)"; }

python3 tests/kernel/log-check/check_guest_log_test.py

for arch in "${arches[@]}"; do
  t0=$(now)
  kdir=$(JOBS=$jobs scripts/build-debug-kernel.sh "$arch" | tail -n 1)
  echo "kernel-debug-test: $arch kernel ready in $(took "$t0") s ($kdir)"

  out=$root/build/kdebug-test/$arch
  rm -rf "$out/root"
  mkdir -p "$out/root/lib" "$out/root/bin" "$out/root/etc"
  guest_arch=${arch%-kcsan}
  variant=debug
  [ "$arch" = "$guest_arch" ] || variant=kcsan
  case "$arch" in
    x86_64|x86_64-kcsan) kmake=(); cc=gcc; cxx=g++; toolchain=() ;;
    mips)
      kmake=(ARCH=mips CROSS_COMPILE=mips-linux-gnu-); cc=mips-linux-gnu-gcc; cxx=mips-linux-gnu-g++
      toolchain=(--toolchain build-aux/cmake/toolchain-mips-linux-gnu.cmake) ;;
    arm64)
      kmake=(ARCH=arm64 CROSS_COMPILE=aarch64-linux-gnu-); cc=aarch64-linux-gnu-gcc; cxx=aarch64-linux-gnu-g++
      toolchain=(--toolchain build-aux/cmake/toolchain-aarch64-linux-gnu.cmake) ;;
  esac

  t0=$(now)
  # The fault sweep needs the fault points: the test variant.
  make --no-print-directory -C kernel KDIR="$kdir" TR142_BUILD="$out/modules" TR142_TEST_BUILD=1 JOBS="$jobs" "${kmake[@]}" >"$out/modules.log" 2>&1 \
    || { tail -n 40 "$out/modules.log"; echo "kernel-debug-test: $arch: module build failed"; exit 1; }
  cp "$out/modules/testmod/tr142_testmod.ko" "$out/modules/vlm_tr142-test/vlm_tr142.ko" "$out/root/lib/"
  # The product module too, for the guest's checks of the load parameters.
  make --no-print-directory -C kernel KDIR="$kdir" TR142_BUILD="$out/modules" JOBS="$jobs" "${kmake[@]}" >"$out/product.log" 2>&1 \
    || { tail -n 40 "$out/product.log"; echo "kernel-debug-test: $arch: product module build failed"; exit 1; }
  echo "kernel-debug-test: $arch modules built in $(took "$t0") s (vlm_tr142.ko $(stat -c %s "$out/root/lib/vlm_tr142.ko") bytes)"

  t0=$(now)
  # The kernel tests' own guest program and agent, static, for this target.
  cmake -S . -B "$out/guest" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTR142_BUILD_TESTS=OFF \
    -DCMAKE_EXE_LINKER_FLAGS=-static "${toolchain[@]}" >"$out/guest.log" 2>&1 &&
    cmake --build "$out/guest" -j "$jobs" --target tr142guest tr142agent >>"$out/guest.log" 2>&1 ||
    { tail -n 40 "$out/guest.log"; echo "kernel-debug-test: $arch: guest program build failed"; exit 1; }
  mkdir -p "$out/root/lib/tr142" "$out/root/etc/tr142"
  mv "$out/root/lib/"*.ko "$out/root/lib/tr142/"
  mkdir -p "$out/root/lib/tr142/product"
  cp "$out/modules/vlm_tr142/vlm_tr142.ko" "$out/root/lib/tr142/product/"
  cp VERSION "$out/root/etc/tr142/version"
  cp "$out/guest/tests/kernel/guest/tr142guest" "$out/root/bin/"
  cp "$out/guest/tools/tr142agent/tr142agent" "$out/root/bin/"
  warn=(-O2 -Wall -Wextra -Werror)
  "$cc" "${warn[@]}" -Itests/kernel/testmod -Ikernel/glue -Iplatform -c tests/kernel/fault-sweep/guest_sys.c -o "$out/guest_sys.o"
  # The fault sweep and the stress check the table rules the hosted tests
  # check, on the tables as the module's debugfs files tell them.
  for src in tests/kernel/fault-sweep/fault_sweep.cpp tests/kernel/stress/stress.cpp tests/support/table_rules.cpp \
    tools/tr142sim/tables_text.cpp; do
    "$cxx" -std=gnu++20 "${warn[@]}" -Itests/kernel/fault-sweep -Itests/support -Itools/tr142sim -Iplatform \
      -Imodule/include -c "$src" -o "$out/$(basename "$src" .cpp).o"
  done
  rules=("$out/table_rules.o" "$out/tables_text.o")
  "$cxx" -static -z noexecstack -o "$out/root/bin/tr142_fault_sweep" "$out/fault_sweep.o" "${rules[@]}" "$out/guest_sys.o"
  "$cc" "${warn[@]}" -Itests/kernel/testmod -Ikernel/glue -Iplatform -c tests/kernel/stress/stress_sys.c -o "$out/stress_sys.o"
  "$cxx" -static -z noexecstack -pthread -o "$out/root/bin/tr142_stress" "$out/stress.o" "${rules[@]}" \
    "$out/stress_sys.o" "$out/guest_sys.o"
  echo "kernel-debug-test: $arch guest programs built in $(took "$t0") s"

  # The plan of the guest's /init (tests/kernel/init); scripts/run-debug-guest.sh
  # adds how the machine ends.
  cat > "$out/root/etc/guest-plan" <<'PLAN'
mount proc /proc
mount sysfs /sys
mount devtmpfs /dev
mount debugfs /sys/kernel/debug
# The kernel tests: load, every interface, the agent, unload and load again;
# they unload both modules at the end.
run 900 /bin/tr142guest
kmemleak
# Every fault site of every entry point.
load /lib/tr142/tr142_testmod.ko
run 1800 /bin/tr142_fault_sweep /lib/tr142
unload tr142_testmod
kmemleak
PLAN
  # The SMP stress, after the tests above: a KASAN report turns lockdep off.
  case "$arch" in
    # Two seeds of each: the races they are there to catch show in most
    # 30-second runs of one seed, not in every one.
    x86_64) stress=("focused $seed 30" "focused $((seed + 1)) 30" "reload $seed 30" "reload $((seed + 1)) 30") ;;
    x86_64-kcsan) stress=("mix $seed 60") ;;
    *) stress=() ;;
  esac
  for s in "${stress[@]}"; do
    printf 'load /lib/tr142/tr142_testmod.ko\nrun 300 /bin/tr142_stress %s /lib/tr142\nunload tr142_testmod\nkmemleak\n' "$s" \
      >>"$out/root/etc/guest-plan"
  done
  t0=$(now)
  # This boot's row in make test's kernels table: the guest program's checks
  # and the entry points swept pass; a failed run counts at least one failure.
  row() {
    local checks sweeps failed
    checks=$(sed -n 's/^TR142-GUEST: PASS \([0-9]*\) checks.*/\1/p' "$out/serial.log" | tr -d '\r')
    sweeps=$(grep -ac '^sweep: .*sites' "$out/serial.log" || true)
    failed=$(grep -ac '^not ok' "$out/serial.log" || true)
    [ "$1" = ok ] || [ "$failed" -gt 0 ] || failed=1
    scripts/kernel-row.sh "$(sed -n 's/^#define UTS_RELEASE "\(.*\)"$/\1/p' "$kdir/include/generated/utsrelease.h")" \
      "$guest_arch" "$variant" "guest tests, fault sweep${stress:+, stress}" "$((${checks:-0} + sweeps))" "$failed" \
      "$(took "$t0" | cut -d. -f1)" "$1" \
      >/dev/null
  }
  # kmemleak's console line is judged in the guest: the plan's kmemleak steps
  # fail on any leak, the sweep on any but the kernel's own (see the sweep).
  GUEST_TIMEOUT=${GUEST_TIMEOUT:-2400} scripts/run-debug-guest.sh "$guest_arch" "$kdir" "$out/root" "$out/serial.log" \
    --allow 'kmemleak: [0-9]+ new suspected memory leaks' \
    --allow '^Buffer overflow detected \(64 < 65\)!$' \
    || { grep -E '^(guest|sweep|stress)' "$out/serial.log" | tail -n 60
         { grep -E '^stress: result: ' "$out/serial.log" || true; } | sed "s/^/kernel-debug-test: $arch /"
         row FAILED
         echo "kernel-debug-test: $arch FAILED (log: $out/serial.log)"; exit 1; }
  row ok
  grep -E '^sweep: ' "$out/serial.log" | sed "s/^/kernel-debug-test: $arch /"
  { grep -E '^stress: ' "$out/serial.log" || true; } | sed "s/^/kernel-debug-test: $arch /"
  echo "kernel-debug-test: $arch passed; guest run $(took "$t0") s"

  # The walk through every interface, through the kernel backend in one
  # more boot of this kernel, against its hosted trace, text and JSON. The
  # MIPS and AArch64 guests take it with every other golden (kernel-debug.mk).
  case "$arch" in
    x86_64 | x86_64-kcsan)
      t0=$(now)
      KERNEL_ARCH=$guest_arch KSIM_OUT=$out KDIR=$kdir KERNEL_IMAGE=$kdir/kernel-image JOBS=$jobs \
        python3 tools/tr142sim/kernel_sim.py compare every_interface >"$out/compare.log" 2>&1 ||
        { cat "$out/compare.log"; echo "kernel-debug-test: $arch: the kernel backend's trace differs from the hosted one"; exit 1; }
      echo "kernel-debug-test: $arch every_interface agrees with the hosted trace ($(took "$t0") s)" ;;
  esac
done
