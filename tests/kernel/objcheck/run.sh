#!/usr/bin/env bash
# Checks the object check: it accepts clean objects, KASAN's globals
# constructor pair (only when told the kernel has KASAN) and KCSAN's one
# constructor (only when told the kernel has KCSAN), and refuses every other
# kind of object a kernel module cannot carry.
#   run.sh [CXX]   (default g++)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
check="$here/../../../kernel/check_object.py"
cxx=${1:-g++}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
module_flags="-O2 -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit -fno-gnu-unique -fno-asynchronous-unwind-tables -fno-unwind-tables"
kasan_flags="-fsanitize=kernel-address --param asan-globals=1"
# As kbuild gives them to a KCSAN kernel's objects (gcc).
kcsan_flags="-fsanitize=thread --param tsan-distinguish-volatile=1 --param tsan-instrument-func-entry-exit=0"
failed=0

# name  extra-flags  expected: plain kernel, KASAN kernel, KCSAN kernel
cases=(
  "clean||accept|accept|accept"
  "global_ctor||refuse|refuse|refuse"
  "operator_new||refuse|refuse|refuse"
  "rtti|-frtti|refuse|refuse|refuse"
  "exceptions|-fexceptions -fasynchronous-unwind-tables|refuse|refuse|refuse"
  "unique|-fgnu-unique|refuse|refuse|refuse"
  "kasan_globals|$kasan_flags|refuse|accept|refuse"
  "kasan_ctor|$kasan_flags|refuse|refuse|refuse"
  "kcsan_init|$kcsan_flags|refuse|refuse|accept"
  "kcsan_ctor|$kcsan_flags|refuse|refuse|refuse"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name extra plain kasan kcsan <<<"$c"
  # shellcheck disable=SC2086
  "$cxx" -std=gnu++20 $module_flags $extra -c "$here/$name.cpp" -o "$work/$name.o"
  for mode in plain kasan kcsan; do
    want=${!mode}
    args=()
    [ "$mode" = kasan ] && args=(--allow-kasan-globals)
    [ "$mode" = kcsan ] && args=(--allow-kcsan-init)
    cp "$work/$name.o" "$work/$name.$mode.o"
    if python3 "$check" "${args[@]}" "$work/$name.$mode.o" 2>"$work/out"; then got=accept; else got=refuse; fi
    if [ "$got" != "$want" ]; then
      echo "objcheck test: $name ($mode): ${got}ed, expected $want" >&2
      cat "$work/out" >&2
      failed=1
    fi
  done
done
[ "$failed" -eq 0 ] && echo "objcheck test: ${#cases[@]} objects checked as expected"
exit "$failed"
