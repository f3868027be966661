#!/usr/bin/env bash
# The module on the other Debian x86-64 kernels integrators run, as packaged
# (installed by scripts/install-deps.sh from scripts/extra-packages.txt, never
# built here):
#   scripts/kernel-matrix.sh [6.1 | 6.1-rt | 6.12 | 6.12-rt]...
# (default: 6.1-rt 6.12 6.12-rt; the stock 6.1 is `make kernel-test`'s own
# kernel and is not booted twice). For each kernel: both modules built against
# its headers, one boot with the guest tests (scripts/kernel-test.sh), one
# boot with every golden scenario compared with its trace, text and JSON
# (tools/tr142sim/kernel_sim.py compare). Work folders: build/kmatrix/NAME.
# Each boot adds its row to the kernels table that closes `make test`
# (scripts/kernel-row.sh, scripts/run-suites.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

names=("$@")
[ ${#names[@]} -gt 0 ] || names=(6.1-rt 6.12 6.12-rt)
guest_build=$root/build/kernel-test/guest

# The headers of one line and variant: the newest installed of that ABI.
headers_of() {
  case "$2" in
    stock) ls -d "/usr/src/linux-headers-$1".*-amd64 2>/dev/null | grep -vE -- '-(rt|cloud)-amd64$' ;;
    rt) ls -d "/usr/src/linux-headers-$1".*-rt-amd64 2>/dev/null ;;
  esac | sort -V | tail -n1
}

status=0
for name in "${names[@]}"; do
  case "$name" in
    6.1 | 6.12) line=$name variant=stock ;;
    6.1-rt | 6.12-rt) line=${name%-rt} variant=rt ;;
    *) echo "kernel-matrix: unknown kernel '$name' (6.1, 6.1-rt, 6.12, 6.12-rt)" >&2; exit 2 ;;
  esac
  kdir=$(headers_of "$line" "$variant" || true)
  [ -n "$kdir" ] && [ -d "$kdir" ] ||
    { echo "kernel-matrix: no headers for $name (scripts/install-deps.sh installs them)" >&2; exit 1; }
  release=$(sed -n 's/^#define UTS_RELEASE "\(.*\)"$/\1/p' "$kdir/include/generated/utsrelease.h")
  image=/boot/vmlinuz-$release
  if [ "$variant" = rt ]; then
    grep -q '^CONFIG_PREEMPT_RT=y' "/boot/config-$release" ||
      { echo "kernel-matrix: $release is not a PREEMPT_RT kernel" >&2; exit 1; }
  fi
  out=$root/build/kmatrix/$name
  mkdir -p "$out"
  echo "kernel-matrix: $name: $release"

  if OUT=$out GUEST_BUILD=$guest_build KDIR=$kdir KERNEL_IMAGE=$image scripts/kernel-test.sh >"$out/kernel-test.log" 2>&1; then
    :
  else
    status=1
    tail -n 40 "$out/kernel-test.log"
  fi
  grep -E '^kernel-test: (PASS|FAIL)' "$out/kernel-test.log" | sed "s/^/kernel-matrix: $name: /"

  if KSIM_OUT=$out GUEST_BUILD=$guest_build KDIR=$kdir KERNEL_IMAGE=$image \
    python3 tools/tr142sim/kernel_sim.py compare >"$out/compare.log" 2>&1; then
    :
  else
    status=1
    grep -v '^ok - ' "$out/compare.log" | tail -n 60
  fi
  tail -n 1 "$out/compare.log" | sed "s/^/kernel-matrix: $name: /"
done
exit $status
