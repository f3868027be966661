#!/usr/bin/env bash
# Checks the object check: it accepts clean objects, KASAN's globals
# constructor pair (only when told the kernel has KASAN) and KCSAN's one
# constructor (only when told the kernel has KCSAN), and refuses every other
# kind of object a kernel module cannot carry.
# An arm64 compiler also gets the arm64 cases: outline atomics and a weak
# reference (a GOT relocation there) are refused, the same atomic built
# with -mno-outline-atomics is accepted.
#   run.sh [CXX...]   (default g++, and aarch64-linux-gnu-g++ when installed)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ $# -eq 0 ]; then
  set -- g++
  if command -v aarch64-linux-gnu-g++ >/dev/null; then set -- g++ aarch64-linux-gnu-g++; fi
fi
if [ $# -gt 1 ]; then
  status=0
  for c in "$@"; do bash "$0" "$c" || status=1; done
  exit "$status"
fi
check="$here/../../../kernel/check_object.py"
cxx=$1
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
case "$("$cxx" -dumpmachine)" in
  aarch64*)
    cases+=(
      "atomics|-moutline-atomics|refuse|refuse|refuse"
      "atomics|-mno-outline-atomics|accept|accept|accept"
      "weak_ref||refuse|refuse|refuse"
    ) ;;
esac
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
      echo "objcheck test: $cxx: $name $extra ($mode): ${got}ed, expected $want" >&2
      cat "$work/out" >&2
      failed=1
    fi
  done
done
[ "$failed" -eq 0 ] && echo "objcheck test: $cxx: ${#cases[@]} objects checked as expected"
exit "$failed"
