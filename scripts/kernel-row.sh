#!/usr/bin/env bash
# One row of the kernels table that closes `make test` (scripts/run-suites.sh):
#   scripts/kernel-row.sh RELEASE ARCH VARIANT WHAT PASSED FAILED SECONDS VERDICT
# VARIANT is stock, RT or debug; WHAT says what ran in that boot (guest tests,
# goldens, fault sweep). Appended to $KERNEL_ROWS when it is set; always
# echoed to standard output.
#   scripts/kernel-row.sh --variant KDIR
# prints the variant of the kernel tree KDIR (from its .config).
set -euo pipefail
if [ "${1:-}" = --variant ]; then
  config=${2:?usage: $0 --variant KDIR}/.config
  if grep -qE '^CONFIG_(KASAN|PROVE_LOCKING|KCSAN)=y' "$config" 2>/dev/null; then echo debug
  elif grep -q '^CONFIG_PREEMPT_RT=y' "$config" 2>/dev/null; then echo RT
  else echo stock; fi
  exit 0
fi
[ $# -eq 8 ] || { echo "usage: $0 RELEASE ARCH VARIANT WHAT PASSED FAILED SECONDS VERDICT" >&2; exit 2; }
row=$(printf '%s\t' "$@")
row=${row%$'\t'}
echo "kernel-row: ${row//$'\t'/ | }"
if [ -n "${KERNEL_ROWS:-}" ]; then
  mkdir -p "$(dirname "$KERNEL_ROWS")"
  echo "$row" >>"$KERNEL_ROWS"
fi
