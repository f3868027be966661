#!/usr/bin/env bash
# Runs the given configurations (make targets: native, clang, asan, ...) one
# after the other, each with its output in build/logs/NAME.log, and ends with
# one table: configuration, tests, passed, failed, time; then one more with a
# row per kernel booted (release, architecture, variant, what ran, passed,
# failed, time), which the boot scripts add through scripts/kernel-row.sh.
# A configuration that fails does not stop the others; the exit status is 1
# when any failed.
#   scripts/run-suites.sh NAME...
# VERBOSE=1 also streams every configuration's output as it runs; otherwise
# only a failed configuration's log is printed.
set -uo pipefail
cd "$(dirname "$0")/.."

make_cmd=${MAKE:-make}
logs=build/logs
mkdir -p "$logs"
# Every kernel a configuration boots adds a row here (scripts/kernel-row.sh);
# the second table lists them.
export KERNEL_ROWS=$PWD/$logs/kernel-rows.tsv
: >"$KERNEL_ROWS"

names=() tests=() passed=() failed=() times=() verdicts=()
status=0

# Counts of one log: ctest's closing line, or the fuzz runs' own lines.
count_log() {
    local log=$1 line
    line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
    if [[ -n $line ]]; then
        local f t
        f=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
        t=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$line")
        echo "$t $((t - f)) $f"
        return
    fi
    local runs ok bad
    runs=$(grep -cE '^fuzz: [a-z_]+ for [0-9]+ s$' "$log")
    ok=$(grep -cE '^fuzz: [a-z_]+ passed' "$log")
    bad=$(grep -cE '^fuzz: [a-z_]+ found a problem' "$log")
    if ((runs > 0)); then
        echo "$runs $ok $bad"
    else
        echo "- - -"
    fi
}

for name in "$@"; do
    log=$logs/$name.log
    echo "== $name (log: $log)"
    start=$(date +%s.%N)
    if [[ ${VERBOSE:-0} == 1 ]]; then
        "$make_cmd" --no-print-directory "$name" 2>&1 | tee "$log"
        rc=${PIPESTATUS[0]}
    else
        "$make_cmd" --no-print-directory "$name" >"$log" 2>&1
        rc=$?
    fi
    end=$(date +%s.%N)
    read -r t p f < <(count_log "$log")
    names+=("$name") tests+=("$t") passed+=("$p") failed+=("$f")
    times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f s", b - a }')")
    if ((rc == 0)); then
        verdicts+=(ok)
    else
        status=1
        # Failed with no test failing: the configure or build step broke.
        if [[ $f == - || $f == 0 ]]; then verdicts+=("FAILED (exit $rc, see log)"); else verdicts+=(FAILED); fi
        if [[ ${VERBOSE:-0} != 1 ]]; then
            echo "---- $log"
            cat "$log"
            echo "---- end of $log"
        fi
    fi
    echo "   ${verdicts[-1]}: ${tests[-1]} tests, ${failed[-1]} failed, ${times[-1]}"
done

echo
# The first column as wide as the longest configuration name, so the table
# stays aligned whatever the names.
configuration_heading=configuration
width=${#configuration_heading}
for n in "${names[@]}"; do
    if (( ${#n} > width )); then width=${#n}; fi
done
printf '%-*s %7s %7s %7s %10s  %s\n' "$width" "$configuration_heading" tests passed failed time result
for i in "${!names[@]}"; do
    printf '%-*s %7s %7s %7s %10s  %s\n' "$width" "${names[$i]}" "${tests[$i]}" "${passed[$i]}" "${failed[$i]}" \
        "${times[$i]}" "${verdicts[$i]}"
done
if [[ -s $KERNEL_ROWS ]]; then
    echo
    printf '%-26s %-7s %-8s %-33s %7s %7s %8s  %s\n' kernel arch variant ran passed failed time result
    while IFS=$'\t' read -r release arch variant ran p f secs verdict; do
        printf '%-26s %-7s %-8s %-33s %7s %7s %8s  %s\n' "$release" "$arch" "$variant" "$ran" "$p" "$f" "$secs s" "$verdict"
    done <"$KERNEL_ROWS"
fi
# The SMP stress runs inside kernel-debug-test: one row each, with its count
# of operations (the stress's own result lines, as the configuration's log
# holds them).
stress_rows=$(grep -hE '^kernel-debug-test: [a-z0-9_-]+ stress: result: ' "$logs"/*.log 2>/dev/null)
if [[ -n $stress_rows ]]; then
    echo
    printf '%-26s %12s %8s  %s\n' "SMP stress (kernel, mode)" operations time result
    while read -r _ kernel _ _ mode _ seed ops _ _ secs _ verdict; do
        printf '%-26s %12s %8s  %s\n' "$kernel $mode" "$ops" "$secs s" "${verdict} (seed ${seed%:})"
    done <<<"$stress_rows"
fi
exit $status
