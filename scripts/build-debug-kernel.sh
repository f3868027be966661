#!/usr/bin/env bash
# Builds a debug kernel for the guest tests from Debian's linux-source-6.1:
#   scripts/build-debug-kernel.sh x86_64|x86_64-kcsan|mips|arm64
# The result (kernel image, and the tree out-of-tree module builds need) is
# cached outside the clone, so that a new clone on the same machine finds it:
# CACHE/ARCH-KEY, KEY being a hash of the configuration fragment, the base
# configuration, the source package version, the compiler and this script;
# a second run with the same key does nothing. CACHE/ARCH points at the
# current one. The compiler runs through ccache (its store in CACHE/ccache),
# so a new key rebuilds only what changed. The last line printed is the build
# directory.
#
# Environment: KERNEL_CACHE (the cache, default
# ${XDG_CACHE_HOME:-$HOME/.cache}/vlm_tr142), JOBS (default: cores, at most 6),
# KDEBUG_CONFIG_ONLY=1 stops after the configuration is checked,
# KDEBUG_CACHED_ONLY=1 prints the build directory when it is cached and
# exits 3 without building when it is not.
set -euo pipefail

arch=${1:?usage: $0 x86_64|x86_64-kcsan|mips|arm64}
root=$(cd "$(dirname "$0")/.." && pwd)
top=${KERNEL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vlm_tr142}
tarball=/usr/src/linux-source-6.1.tar.xz
jobs=${JOBS:-$(( $(nproc) < 6 ? $(nproc) : 6 ))}

case "$arch" in
  x86_64|x86_64-kcsan)
    fragment=$root/tests/kernel/debug-kernels/$arch.config
    [ "$arch" = x86_64 ] && fragment=$root/tests/kernel/debug-kernels/x86_64-debug.config
    base=tinyconfig
    kmake=(ARCH=x86_64)
    cc=gcc
    image_targets=(bzImage)
    image=arch/x86/boot/bzImage
    ;;
  mips)
    fragment=$root/tests/kernel/debug-kernels/mips-malta-be-debug.config
    base=allnoconfig
    kmake=(ARCH=mips CROSS_COMPILE=mips-linux-gnu-)
    cc=mips-linux-gnu-gcc
    image_targets=(vmlinux)
    image=vmlinux
    ;;
  arm64)
    fragment=$root/tests/kernel/debug-kernels/arm64-virt-debug.config
    base=allnoconfig
    kmake=(ARCH=arm64 CROSS_COMPILE=aarch64-linux-gnu-)
    cc=aarch64-linux-gnu-gcc
    image_targets=(Image)
    image=arch/arm64/boot/Image
    ;;
  *) echo "unknown architecture: $arch" >&2; exit 2 ;;
esac

[ -f "$tarball" ] || { echo "missing $tarball (package linux-source-6.1)" >&2; exit 1; }
srcver=$(dpkg-query -W -f='${Version}' linux-source-6.1)
ccver=$("$cc" --version | head -n 1)
key=$( { echo "$base"; echo "$srcver"; echo "$ccver"; cat "$fragment" "$0"; } | sha256sum | cut -c1-12)
out=$top/$arch-$key
src=$top/src-$srcver/linux-source-6.1

# Clones on one machine share the cache: one build at a time.
mkdir -p "$top"
exec 9>"$top/.lock"
flock 9

if [ -f "$out/.kdebug-done" ]; then
  ln -sfn "$arch-$key" "$top/$arch"
  echo "$arch debug kernel: cached ($key)" >&2
  echo "$out"
  exit 0
fi
# KDEBUG_CACHED_ONLY=1: only say whether it is there (status 3: it is not).
[ -z "${KDEBUG_CACHED_ONLY:-}" ] || exit 3

now() { date +%s.%N; }
step() {  # step NAME COMMAND...: runs it, records how long it took
  local name=$1; shift
  local t0; t0=$(now)
  "$@"
  printf '%-14s %6.1f s\n' "$name" "$(echo "$(now) - $t0" | bc)" | tee -a "$out/build-times.txt" >&2
}

mkdir -p "$top"
if [ ! -f "$src/.kdebug-extracted" ]; then
  rm -rf "$top/src-$srcver"
  mkdir -p "$top/src-$srcver"
  t0=$(now)
  tar -xJf "$tarball" -C "$top/src-$srcver"
  touch "$src/.kdebug-extracted"
  printf 'extract        %6.1f s\n' "$(echo "$(now) - $t0" | bc)" >&2
fi

rm -rf "$out"
mkdir -p "$out"
echo "jobs $jobs, cpus $(nproc)" > "$out/build-times.txt"
# ccache when there is one; out-of-tree module builds later use the plain
# compiler, which prints the same version the configuration recorded.
ccache_cc=()
if command -v ccache >/dev/null; then
  export CCACHE_DIR=${CCACHE_DIR:-$top/ccache} CCACHE_BASEDIR=$top
  ccache_cc=(CC="ccache $cc")
fi
km() { make -s -C "$src" O="$out" "${kmake[@]}" "${ccache_cc[@]}" "$@"; }

configure() {
  km "$base" >/dev/null
  "$src/scripts/kconfig/merge_config.sh" -m -O "$out" "$out/.config" "$fragment" >/dev/null
  km olddefconfig >/dev/null
}
step configure configure

# Every option of the fragment must come out as written: Kconfig drops an
# option silently when a dependency is missing.
bad=0
while IFS= read -r line; do
  if [[ $line =~ ^(CONFIG_[A-Za-z0-9_]+)=(.*)$ ]]; then
    grep -qxF "$line" "$out/.config" || {
      echo "config: asked for $line, got: $(grep -E "^(# )?${BASH_REMATCH[1]}[= ]" "$out/.config" || echo unset)" >&2
      bad=1; }
  elif [[ $line =~ ^#\ (CONFIG_[A-Za-z0-9_]+)\ is\ not\ set$ ]]; then
    if grep -qE "^${BASH_REMATCH[1]}=" "$out/.config"; then
      echo "config: asked for ${BASH_REMATCH[1]} off, got: $(grep -E "^${BASH_REMATCH[1]}=" "$out/.config")" >&2
      bad=1
    fi
  fi
done < "$fragment"
[ "$bad" -eq 0 ] || { echo "config: $fragment did not apply" >&2; exit 1; }
[ -z "${KDEBUG_CONFIG_ONLY:-}" ] || { echo "$out"; exit 0; }

step image km -j"$jobs" "${image_targets[@]}"
step modules_prepare km -j"$jobs" modules_prepare
# modules_prepare alone leaves no Module.symvers, and modpost then warns for
# every symbol an out-of-tree module uses.
step modules km -j"$jobs" modules
[ -f "$out/Module.symvers" ] || { echo "no Module.symvers in $out" >&2; exit 1; }

ln -sfn "$image" "$out/kernel-image"
{
  echo "image $(stat -c %s "$out/$image") bytes ($image)"
  echo "tree $(du -sm "$out" | cut -f1) MB"
} >> "$out/build-times.txt"
touch "$out/.kdebug-done"
ln -sfn "$arch-$key" "$top/$arch"
cat "$out/build-times.txt" >&2
echo "$out"
