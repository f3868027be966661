#!/usr/bin/env bash
# Regenerates the expected traces of the golden scenarios:
#   scripts/regen-golden.sh [BUILD_DIR] [NAME...]
# BUILD_DIR defaults to build/native. The first argument is a BUILD_DIR when
# it is a directory, holds a '/' or starts with "build"; else it is a NAME. A build
# directory that does not exist yet is configured first: build/PRESET from
# that preset, any other directory from the native preset. With NAMEs only
# tests/scenarios/NAME.scn are redone.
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
sim=$build/tools/tr142sim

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
    "$sim" "$scn" >"$out"
    echo "regenerated $out"
done
echo "review the changes: git diff tests/scenarios"
