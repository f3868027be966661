#!/usr/bin/env bash
# The module's kernel tests on the debug kernels:
#   scripts/kernel-debug-test.sh [x86_64] [mips]      (both by default)
# For each architecture: the debug kernel (scripts/build-debug-kernel.sh,
# cached), vlm_tr142.ko and the test module built against it, the guest
# programs built statically for it, then one boot (scripts/run-debug-guest.sh)
# that loads and unloads the modules, runs the fault sweep over every entry
# point, and scans for leaks. KASAN, lockdep, atomic-sleep, list-corruption
# and kmemleak reports, any BUG or WARNING, a hang or a panic fail the run.
# Logs: build/kdebug-test/ARCH/serial.log.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
arches=("$@")
[ ${#arches[@]} -gt 0 ] || arches=(x86_64 mips)
jobs=${JOBS:-$(( $(nproc) < 6 ? $(nproc) : 6 ))}

now() { date +%s.%N; }
took() { printf '%.1f' "$(echo "$(now) - $1" | bc)"; }

for arch in "${arches[@]}"; do
  t0=$(now)
  kdir=$(JOBS=$jobs scripts/build-debug-kernel.sh "$arch" | tail -n 1)
  echo "kernel-debug-test: $arch kernel ready in $(took "$t0") s ($kdir)"

  out=$root/build/kdebug-test/$arch
  rm -rf "$out/root"
  mkdir -p "$out/root/lib" "$out/root/bin" "$out/root/etc"
  case "$arch" in
    x86_64) kmake=(); cc=gcc; cxx=g++ ;;
    mips) kmake=(ARCH=mips CROSS_COMPILE=mips-linux-gnu-); cc=mips-linux-gnu-gcc; cxx=mips-linux-gnu-g++ ;;
  esac

  t0=$(now)
  make --no-print-directory -C kernel KDIR="$kdir" O="$out/modules" JOBS="$jobs" "${kmake[@]}" >"$out/modules.log" 2>&1 \
    || { tail -n 40 "$out/modules.log"; echo "kernel-debug-test: $arch: module build failed"; exit 1; }
  cp "$out/modules/testmod/tr142_testmod.ko" "$out/modules/vlm_tr142/vlm_tr142.ko" "$out/root/lib/"
  echo "kernel-debug-test: $arch modules built in $(took "$t0") s (vlm_tr142.ko $(stat -c %s "$out/root/lib/vlm_tr142.ko") bytes)"

  t0=$(now)
  warn=(-O2 -Wall -Wextra -Werror)
  "$cc" "${warn[@]}" -Ikernel/testmod -c kernel/debug/sweep/guest_sys.c -o "$out/guest_sys.o"
  "$cxx" -std=gnu++20 "${warn[@]}" -Ikernel/debug/sweep -Itests/support -Iplatform -Imodule/include \
    -c kernel/debug/sweep/fault_sweep.cpp -o "$out/fault_sweep.o"
  "$cxx" -static -z noexecstack -o "$out/root/bin/tr142_fault_sweep" "$out/fault_sweep.o" "$out/guest_sys.o"
  echo "kernel-debug-test: $arch guest programs built in $(took "$t0") s"

  cat > "$out/root/etc/guest-plan" <<'PLAN'
# Load and unload once, leak-checked on their own.
load /lib/tr142_testmod.ko
load /lib/vlm_tr142.ko
unload vlm_tr142
kmemleak
# Every fault site of every entry point.
run 1800 /bin/tr142_fault_sweep /lib
unload tr142_testmod
kmemleak
PLAN
  t0=$(now)
  # kmemleak's console line is judged in the guest: the plan's kmemleak steps
  # fail on any leak, the sweep on any but the kernel's own (see the sweep).
  GUEST_TIMEOUT=${GUEST_TIMEOUT:-2400} scripts/run-debug-guest.sh "$arch" "$kdir" "$out/root" "$out/serial.log" \
    --allow 'kmemleak: [0-9]+ new suspected memory leaks' \
    || { grep -E '^(guest|sweep)' "$out/serial.log" | tail -n 60; echo "kernel-debug-test: $arch FAILED (log: $out/serial.log)"; exit 1; }
  grep -E '^sweep: ' "$out/serial.log" | sed "s/^/kernel-debug-test: $arch /"
  echo "kernel-debug-test: $arch passed; guest run $(took "$t0") s"
done
