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
sim=$(cd "$build" && pwd)/tools/tr142sim

if (($#)); then
    scenarios=()
    for n in "$@"; do scenarios+=("tests/scenarios/$n.scn"); done
else
    scenarios=(tests/scenarios/*.scn)
fi

for scn in "${scenarios[@]}"; do
    out=${scn%.scn}.out
    # A scenario's own "# run: tr142sim OPTIONS" line; one with
    # "# exit status: N" (N > 0) also keeps what it says on standard error.
    # It runs in its folder, as under CTest, so messages name the file alone.
    read -r -a options <<<"$(sed -n 's/^# run: tr142sim //p' "$scn" | head -1)"
    code=$(sed -n 's/^# exit status: \([0-9]*\).*/\1/p' "$scn" | head -1)
    rc=0
    (cd "$(dirname "$scn")" && "$sim" "${options[@]}" "$(basename "$scn")") >"$out" 2>"${scn%.scn}.err.new" || rc=$?
    if [[ ${code:-0} != 0 ]]; then
        mv "${scn%.scn}.err.new" "${scn%.scn}.err"
    else
        rm -f "${scn%.scn}.err.new"
    fi
    if [[ $rc != "${code:-0}" ]]; then
        echo "regen-golden: $scn exited with $rc, not ${code:-0}" >&2
        exit 1
    fi
    echo "regenerated $out"
done
echo "review the changes: git diff tests/scenarios"
