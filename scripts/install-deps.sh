#!/usr/bin/env bash
# Installs what the build and the tests need, on a Debian 12 machine:
#   scripts/install-deps.sh            everything every make target needs
#   scripts/install-deps.sh --native   only what the native (g++) build needs
# The lists: scripts/native-packages.txt (the native build) and
# scripts/extra-packages.txt (clang, the sanitizer runtimes, the formatter,
# the MIPS cross compiler and qemu-user, and what other suites add).
# Nothing happens when every package is there.
set -euo pipefail
here=$(dirname "$0")

lists=("$here/native-packages.txt")
case "${1:-}" in
    --native) ;;
    "") lists+=("$here/extra-packages.txt") ;;
    *) echo "usage: $0 [--native]" >&2; exit 2 ;;
esac

packages=()
for list in "${lists[@]}"; do
    while read -r p; do [ -n "$p" ] && packages+=("$p"); done < "$list"
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y --no-install-recommends "${missing[@]}"
fi
