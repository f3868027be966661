#!/bin/bash
# The public headers as an integrator's C and C++ see them: each header alone
# as C99, C11 (also with -fshort-enums, which must not narrow a record's enum)
# and C++ (14 and later), then the C programs that use every record, for one target:
#   public_headers.sh SOURCE_DIR x86_64|mips
# Every layout is asserted inside the headers, so a compile on the target is
# the check of its sizes. Exits 77 (skipped) when the target's compilers are
# not installed.
set -u
src=$1
target=$2
case $target in
x86_64) cc=gcc cxx=g++ ;;
mips) cc=mips-linux-gnu-gcc cxx=mips-linux-gnu-g++ ;;
*) echo "unknown target $target" >&2; exit 2 ;;
esac
for tool in "$cc" "$cxx"; do
  command -v "$tool" >/dev/null || { echo "public headers: $tool not installed, $target skipped"; exit 77; }
done
inc=(-I"$src/platform" -I"$src/module/include")
warn=(-Wall -Wextra -Werror -pedantic)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0
compile() { # NAME COMMAND...
  local name=$1
  shift
  if "$@" >"$tmp/log" 2>&1; then
    echo "ok - $target $name"
  else
    echo "not ok - $target $name"
    head -n 20 "$tmp/log" | sed "s/^/    /"
    failed=1
  fi
}
for h in tr142_abi.h omci_dm_sd.h omci_dm_cb.h vx_switch.h vlm_tr142.h; do
  printf '#include "%s"\n' "$h" >"$tmp/alone.c"
  cp "$tmp/alone.c" "$tmp/alone.cpp"
  for std in c99 c11; do
    compile "$h alone, -std=$std" "$cc" -std=$std "${warn[@]}" "${inc[@]}" -c "$tmp/alone.c" -o "$tmp/alone.o"
  done
  compile "$h alone, -std=c99 -fshort-enums" "$cc" -std=c99 -fshort-enums "${warn[@]}" "${inc[@]}" \
    -c "$tmp/alone.c" -o "$tmp/alone.o"
  for std in c++14 c++20; do
    compile "$h alone, -std=$std" "$cxx" -std=$std "${warn[@]}" "${inc[@]}" -c "$tmp/alone.cpp" -o "$tmp/alone.o"
  done
done
for prog in "$src"/tests/compile/c/*.c; do
  name=$(basename "$prog")
  compile "$name -std=c99" "$cc" -std=c99 "${warn[@]}" "${inc[@]}" -c "$prog" -o "$tmp/prog.o"
  cp "$prog" "$tmp/prog.cpp"
  compile "$name as C++" "$cxx" -std=c++14 "${warn[@]}" "${inc[@]}" -c "$tmp/prog.cpp" -o "$tmp/prog.o"
done
exit $failed
