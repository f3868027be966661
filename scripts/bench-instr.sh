#!/usr/bin/env bash
# Instruction counts of the connection engine's events under callgrind, and
# the bound each must keep:
#
#   module-own instructions <= 4 x 165 x messages + 40 x pairs visited + 2000
#
# and, beside it, the half of that bound the engine is working towards,
#
#   module-own instructions <= 2 x 165 x messages + 20 x pairs visited + 1000
#
# shown for every event and counted, but not yet a failure.
#
# For every event and table size, bench_instr runs CYCLES events with
# collection switched on around the events only (setup, draining and teardown
# are not counted). Only the self cost of functions defined in the module
# library (module/) is summed: the hosted platform, the harness and the C
# library are left out. Then the live-allocation check runs natively.
#
#   scripts/bench-instr.sh [BUILD_DIR]     default build/native
#   CYCLES=8 GROWTH_CYCLES=100000          defaults
set -euo pipefail

cd "$(dirname "$0")/.."
build=${1:-build/native}
cycles=${CYCLES:-8}
growth_cycles=${GROWTH_CYCLES:-100000}
out=$build/bench-instr
bench=$build/bench/bench_instr

for tool in valgrind callgrind_annotate nm; do
    command -v "$tool" >/dev/null || { echo "bench-instr: $tool is missing (Debian package valgrind / binutils)" >&2; exit 2; }
done
[ -x "$bench" ] || { echo "bench-instr: $bench not built" >&2; exit 2; }
mkdir -p "$out"

# Names of every function the module library defines.
nm -C --defined-only "$build/libvlm_tr142_module.a" | awk '$2 ~ /^[TtWw]$/ { $1 = ""; $2 = ""; sub(/^  /, ""); print }' |
    sort -u >"$out/module-functions.txt"

# Self instructions of the module's functions in one callgrind profile.
module_ir() {
    callgrind_annotate --inclusive=no --threshold=100 "$1" 2>/dev/null |
        awk -v names="$out/module-functions.txt" '
            BEGIN { while ((getline n < names) > 0) own[n] = 1 }
            /^ *[0-9,]+ / {
                ir = $1; gsub(/,/, "", ir)
                line = $0
                sub(/^ *[0-9,]+ +(\([^)]*\) +)?/, "", line)   # the count and its percentage
                sub(/ \[[^]]*\]$/, "", line)                    # the object
                fn = line
                if (match(line, /^[^:(]*:/)) fn = substr(line, RLENGTH + 1)   # file:function
                if (fn in own) sum += ir
            }
            END { printf "%d\n", sum }'
}

events=(veip wan wanupd l2 qos)
declare -A title=(
    [veip]="VEIP set + delete"
    [wan]="WAN add + delete (proc line)"
    [wanupd]="WAN update, nothing changes"
    [l2]="L2 set + delete (rule_type_for_pptp 3)"
    [qos]="QoS 1 -> 4 -> 1 queues"
)
sizes=("32 8" "256 32" "1024 128" "4096 512")

fails=0
half_misses=0
events_run=0
printf '| %-40s | %-8s | %14s | %8s | %6s | %10s | %-4s | %10s | %-4s |\n' event size "instr/event" messages pairs \
    bound ok "half bound" half
printf '|%s|%s|%s|%s|%s|%s|%s|%s|%s|\n' "$(printf -- '-%.0s' {1..42})" "----------" "---------------:" "---------:" \
    "-------:" "-----------:" "------" "-----------:" "------"
for ev in "${events[@]}"; do
    for size in "${sizes[@]}"; do
        read -r flows wans <<<"$size"
        prof="$out/$ev-$flows-$wans.callgrind"
        line=$(valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$prof" \
            "$bench" "$ev" "$flows" "$wans" "$cycles" 2>"$out/$ev-$flows-$wans.log")
        messages_total=$(sed -n 's/.*messages=\([0-9]*\).*/\1/p' <<<"$line")
        ir_total=$(module_ir "$prof")
        instr=$((ir_total / cycles))
        messages=$((messages_total / cycles))
        case $ev in
        veip) pairs=$((2 * wans)) ;;
        wan) pairs=$((2 * flows)) ;;
        wanupd) pairs=$flows ;;
        l2 | qos) pairs=$((2 * flows)) ;;
        esac
        bound=$((4 * 165 * messages + 40 * pairs + 2000))
        half_bound=$((2 * 165 * messages + 20 * pairs + 1000))
        events_run=$((events_run + 1))
        ok=pass
        if [ "$instr" -gt "$bound" ]; then
            ok=FAIL
            fails=$((fails + 1))
        fi
        half=pass
        if [ "$instr" -gt "$half_bound" ]; then
            half=miss
            half_misses=$((half_misses + 1))
        fi
        printf '| %-40s | %-8s | %14d | %8d | %6d | %10d | %-4s | %10d | %-4s |\n' "${title[$ev]}" "$flows/$wans" \
            "$instr" "$messages" "$pairs" "$bound" "$ok" "$half_bound" "$half"
    done
done

echo
echo "half bound: $((events_run - half_misses)) of $events_run events within it"
"$bench" growth 1024 128 "$growth_cycles" || fails=$((fails + 1))

if [ "$fails" -ne 0 ]; then
    echo "bench-instr: $fails check(s) failed" >&2
    exit 1
fi
