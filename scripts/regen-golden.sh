#!/usr/bin/env bash
# Regenerates the expected traces of the golden scenarios:
#   scripts/regen-golden.sh [BUILD_DIR] [NAME...]
# BUILD_DIR defaults to build/native. The first argument is a BUILD_DIR when
# it is a directory, holds a '/' or starts with "build"; else it is a NAME. A build
# directory that does not exist yet is configured first: build/PRESET from
# that preset, any other directory from the native preset. With NAMEs only
# tests/scenarios/NAME.scn are redone. With a cross build (build/mips) the
# runner goes through its emulator and the trace is written to
# NAME.PROCESSOR.out, but only where it differs from NAME.out (the target's
# kernel answers with its own error numbers); where it does not,
# NAME.PROCESSOR.out is removed. Regenerate NAME.out first.
#
# A golden file is a claim that the trace is right: review every change with
#   git diff tests/scenarios
# against the behaviour the module must have before committing it.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/native
if (($#)) && [[ -d $1 || $1 == */* || $1 == build* ]]; then
    build=${1%/}
    shift
fi

if [[ ! -d $build ]]; then
    preset=native
    if [[ $build == build/* ]] && grep -q "\"name\": \"${build#build/}\"" CMakePresets.json; then
        preset=${build#build/}
    fi
    echo "regen-golden: configuring $build from the $preset preset"
    cmake --preset "$preset" -B "$build" >/dev/null
fi
cmake --build "$build" --target tr142sim >/dev/null
sim=$(cd "$build" && pwd)/tools/tr142sim
# The target's processor and emulator (empty on a native build), as CMake
# wrote them when it configured the build.
target=$build/tests/scenarios/target.txt
[[ -f $target ]] || { echo "regen-golden: $target missing: reconfigure $build" >&2; exit 1; }
processor=$(sed -n 1p "$target")
emulator=$(sed -n 2p "$target")
run=("$sim")
if [[ -n $emulator ]]; then
    # The emulator may be a list (program and options).
    IFS='|' read -r -a emu <<<"$emulator"
    run=("${emu[@]}" "$sim")
fi

scenarios=()
for n in "$@"; do
    if [[ ! -f tests/scenarios/$n.scn ]]; then
        echo "regen-golden: no scenario tests/scenarios/$n.scn" >&2
        exit 1
    fi
    scenarios+=("tests/scenarios/$n.scn")
done
((${#scenarios[@]})) || scenarios=(tests/scenarios/*.scn)

for scn in "${scenarios[@]}"; do
    out=${scn%.scn}.out
    [[ -n $emulator ]] && out=${scn%.scn}.$processor.out
    # A scenario's own "# run: tr142sim OPTIONS" line; one with
    # "# exit status: N" (N > 0) also keeps what it says on standard error.
    # It runs in its folder, as under CTest, so messages name the file alone.
    read -r -a options <<<"$(sed -n 's/^# run: tr142sim //p' "$scn" | head -1)"
    code=$(sed -n 's/^# exit status: \([0-9]*\).*/\1/p' "$scn" | head -1)
    rc=0
    (cd "$(dirname "$scn")" && "${run[@]}" "${options[@]}" "$(basename "$scn")") >"$out" 2>"${scn%.scn}.err.new" || rc=$?
    if [[ ${code:-0} != 0 ]]; then
        mv "${scn%.scn}.err.new" "${scn%.scn}.err"
    else
        rm -f "${scn%.scn}.err.new"
    fi
    if [[ $rc != "${code:-0}" ]]; then
        echo "regen-golden: $scn exited with $rc, not ${code:-0}" >&2
        exit 1
    fi
    if [[ -n $emulator ]] && cmp -s "${scn%.scn}.out" "$out"; then
        rm "$out"
        continue
    fi
    echo "regenerated $out"
done
echo "review the changes: git diff tests/scenarios"
