#!/usr/bin/env bash
# Regenerates the expected traces of the golden scenarios:
#   scripts/regen-golden.sh [BUILD_DIR] [NAME...]
# BUILD_DIR defaults to build/native (configured from the native preset when
# it does not exist yet). With NAMEs only tests/scenarios/NAME.scn are redone.
# With a cross build (build/mips) the runner goes through its emulator and the
# trace is written to NAME.PROCESSOR.out, but only where it differs from
# NAME.out (the target's kernel answers with its own error numbers); where it
# does not, NAME.PROCESSOR.out is removed. Regenerate NAME.out first.
#
# A golden file is a claim that the trace is right: review every change with
#   git diff tests/scenarios
# against the behaviour the module must have before committing it.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/native}
shift || true
if [[ ! -d $build ]]; then
    if [[ $build == build/native ]]; then
        cmake --preset native >/dev/null
    else
        echo "regen-golden: no build directory $build" >&2
        exit 1
    fi
fi
cmake --build "$build" --target tr142sim >/dev/null
sim=$build/tools/tr142sim
# The target's processor and emulator (empty on a native build), as CMake
# wrote them when it configured the build.
target=$build/tests/scenarios/target.txt
[[ -f $target ]] || { echo "regen-golden: $target missing: reconfigure $build" >&2; exit 1; }
processor=$(sed -n 1p "$target")
emulator=$(sed -n 2p "$target")

if (($#)); then
    scenarios=()
    for n in "$@"; do scenarios+=("tests/scenarios/$n.scn"); done
else
    scenarios=(tests/scenarios/*.scn)
fi

for scn in "${scenarios[@]}"; do
    out=${scn%.scn}.out
    if [[ -n $emulator ]]; then
        target_out=${scn%.scn}.$processor.out
        # The emulator may be a list (program and options).
        IFS='|' read -r -a emu <<<"$emulator"
        "${emu[@]}" "$sim" "$scn" >"$target_out"
        if cmp -s "$out" "$target_out"; then
            rm "$target_out"
        else
            echo "regenerated $target_out"
        fi
    else
        "$sim" "$scn" >"$out"
        echo "regenerated $out"
    fi
done
echo "review the changes: git diff tests/scenarios"
