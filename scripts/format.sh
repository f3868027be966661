#!/usr/bin/env bash
# Formats the C++ sources of module/, host/, platform/, tools/, tests/ and
# bench/ with .clang-format (kernel/ and the C of the kernel tests, the test
# module and the sweep's system-call shim, keep the kernel's own style):
#   scripts/format.sh           rewrite the files in place
#   scripts/format.sh --check   change nothing; list what differs and fail
set -euo pipefail
cd "$(dirname "$0")/.."

formatter=${CLANG_FORMAT:-}
if [[ -z $formatter ]]; then
    for candidate in clang-format-14 clang-format; do
        if command -v "$candidate" >/dev/null; then
            formatter=$candidate
            break
        fi
    done
fi
if [[ -z $formatter ]]; then
    echo "format: no clang-format (install clang-format-14: scripts/install-deps.sh)" >&2
    exit 1
fi

mapfile -t files < <(git ls-files -- 'module/*.cpp' 'module/*.h' 'host/*.cpp' 'host/*.h' 'platform/*.h' \
                                     'tools/*.cpp' 'tools/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h' \
                                     ':!tests/kernel/testmod/*' ':!tests/kernel/fault-sweep/*.h')

case "${1:-}" in
    --check)
        "$formatter" --style=file --dry-run -Werror "${files[@]}"
        echo "format: ${#files[@]} files match .clang-format"
        ;;
    "")
        "$formatter" --style=file -i "${files[@]}"
        echo "format: ${#files[@]} files formatted"
        ;;
    *)
        echo "usage: $0 [--check]" >&2
        exit 2
        ;;
esac
