#!/usr/bin/env bash
# Redraws the pictures of the example scenario:
#   examples/residential_onu_bindings.svg  its bindings once the services are set up (Graphviz)
#   examples/residential_onu_chart.svg     the whole run as a sequence chart (mscgen)
#   scripts/draw-pictures.sh [BUILD_DIR]
# BUILD_DIR defaults to build/native (configured from the native preset when
# it does not exist yet). Needs the Debian packages graphviz and mscgen.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/native}
if [[ ! -d $build ]]; then
    cmake --preset native >/dev/null
fi
cmake --build "$build" --target tr142sim >/dev/null
sim=$build/tools/tr142sim
for p in dot mscgen; do
    command -v "$p" >/dev/null || { echo "draw-pictures: '$p' is not installed (Debian: graphviz, mscgen)" >&2; exit 1; }
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The example up to its changes section, then its bindings drawn.
sed '/^# ---- Changes/,$d' examples/residential_onu.scn >"$tmp/set_up.scn"
echo "show bindings --svg examples/residential_onu_bindings.svg" >>"$tmp/set_up.scn"
"$sim" "$tmp/set_up.scn" | grep -q "bindings drawn into examples/residential_onu_bindings.svg"

"$sim" --msc "$tmp/residential_onu.msc" examples/residential_onu.scn >/dev/null
cp "$tmp/residential_onu.svg" examples/residential_onu_chart.svg
echo "drew examples/residential_onu_bindings.svg and examples/residential_onu_chart.svg"
