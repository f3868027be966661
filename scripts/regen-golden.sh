#!/usr/bin/env bash
# Regenerates the expected traces of the golden scenarios:
#   scripts/regen-golden.sh [BUILD_DIR] [NAME...]
# BUILD_DIR defaults to build/native (configured from the native preset when
# it does not exist yet). With NAMEs only tests/scenarios/NAME.scn are redone.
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

if (($#)); then
    scenarios=()
    for n in "$@"; do scenarios+=("tests/scenarios/$n.scn"); done
else
    scenarios=(tests/scenarios/*.scn)
fi

for scn in "${scenarios[@]}"; do
    out=${scn%.scn}.out
    "$sim" "$scn" >"$out"
    echo "regenerated $out"
done
echo "review the changes: git diff tests/scenarios"
