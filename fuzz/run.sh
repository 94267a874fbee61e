#!/usr/bin/env bash
# Fuzzes each target for a given time, all targets at once (one libFuzzer
# process per target), and prints executions and coverage of each.
#
#   fuzz/run.sh [seconds] [target...]
#
# seconds: per target, default 60. Targets: settings import send store
# rules date html parse (default: all). Build first:
#
#   cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DBRANTOK_FUZZ=ON && cmake --build build-fuzz -j8
#
# Environment:
#   BRANTOK_FUZZ_BUILD  the build directory (default build-fuzz)
#   BRANTOK_FUZZ_WORK   where corpora, logs and crashes go (default
#                       <build>/fuzz-work/<target>/); the corpus grows there
#                       from run to run, the seeds in fuzz/corpus stay as
#                       they are
#   BRANTOK_FUZZ_JOBS   most targets fuzzed at once (default 6)
#   BRANTOK_FUZZ_FORK   processes per target (default 1); more run
#                       libFuzzer's -fork mode, in which a crash or a failed
#                       check is kept and the run goes on
#   BRANTOK_FUZZ_ALLOW  checks to pass over (known, reported faults),
#                       comma-separated names as a failed check prints them
#   BRANTOK_FUZZ_OPTIONS option lines that follow every input's own, in the
#                       import and rules targets (decode=1: the MIME import)
#
# Every run adds a line to <work>/<target>/runs (its time, seconds,
# processes, options and executions); the summary's "all runs" column adds
# up the executions of the runs kept there under the same options, so a
# campaign of several runs shows its total. Print those totals alone:
#
#   fuzz/run.sh --totals [target...]
# A crash, a sanitizer report or a failed check ends that target's run; the
# input is left as <work>/<target>/crash-* and the summary names it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BRANTOK_FUZZ_BUILD:-$top/build-fuzz}
build=$(cd "$build" && pwd)
work=${BRANTOK_FUZZ_WORK:-$build/fuzz-work}
jobs=${BRANTOK_FUZZ_JOBS:-6}
fork=${BRANTOK_FUZZ_FORK:-1}
# the options as one word: lines joined by ",", "-" for none
options=$(printf '%s' "${BRANTOK_FUZZ_OPTIONS:-}" | tr ' \r\n' '_,,')
options=${options:--}
totals_only=0
if [ "${1:-}" = "--totals" ]; then
    totals_only=1
    shift
    seconds=0
else
    seconds=${1:-60}
    [ $# -gt 0 ] && shift
fi
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(settings import send store rules date html parse)

# the executions of the runs of target $1 under the options $2, added up
total_of() {
    local file="$work/$1/runs"
    [ -f "$file" ] || { echo 0; return; }
    awk -v opts="options=$2" '$4 == opts { sub("executions=", "", $5); n += $5 } END { print n + 0 }' "$file"
}

if [ "$totals_only" -eq 1 ]; then
    printf '%-9s %-16s %6s %14s\n' target options runs executions
    for t in "${targets[@]}"; do
        [ -f "$work/$t/runs" ] || continue
        for o in $(awk '{ sub("options=", "", $4); print $4 }' "$work/$t/runs" | sort -u); do
            runs=$(awk -v opts="options=$o" '$4 == opts' "$work/$t/runs" | wc -l)
            printf '%-9s %-16s %6s %14s\n' "$t" "$o" "$runs" "$(total_of "$t" "$o")"
        done
    done
    exit 0
fi

for t in "${targets[@]}"; do
    if [ ! -x "$build/fuzz/fuzz_$t" ]; then
        echo "no fuzz target $build/fuzz/fuzz_$t (build with -DBRANTOK_FUZZ=ON)" >&2
        exit 2
    fi
done

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

fuzz_one() {
    local t=$1 dir="$work/$1"
    mkdir -p "$dir/corpus" "$dir/earlier"
    rm -f "$dir/log"
    # what an earlier run found is kept apart, so the summary shows this run's
    find "$dir" -maxdepth 1 -type f -regex '.*/\(crash\|leak\|timeout\|oom\|slow-unit\)-.*' \
        -exec mv {} "$dir/earlier/" \;
    local dict=() forked=()
    [ "$fork" -gt 1 ] && forked=(-fork="$fork" -ignore_crashes=1)
    [ -f "$top/fuzz/dict/$t.dict" ] && dict=(-dict="$top/fuzz/dict/$t.dict")
    # new inputs go to the first corpus directory; absolute paths, as the
    # targets change the current directory while they run
    "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -print_final_stats=1 -timeout=20 \
        -rss_limit_mb=2048 -artifact_prefix="$dir/" "${dict[@]}" "${forked[@]}" \
        "$dir/corpus" "$top/fuzz/corpus/$t" "$top/fuzz/regressions/$t" >"$dir/log" 2>&1 || true
}

running=0
for t in "${targets[@]}"; do
    fuzz_one "$t" &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
        wait -n || true
        running=$((running - 1))
    fi
done
wait

printf '%-9s %12s %14s %8s %8s %8s  %s\n' target executions "all runs" cov ft corpus result
status=0
for t in "${targets[@]}"; do
    log="$work/$t/log"
    execs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | tail -1 | awk '{print $2}' || true)
    line=$(grep -E '^#[0-9]+.*cov: ' "$log" | tail -1 || true)
    # the fork mode's own final stats count nothing: its last status line
    # counts the executions of all its processes
    [ "$fork" -gt 1 ] && execs=$(echo "$line" | grep -oE '^#[0-9]+' | tr -d '#')
    cov=$(echo "$line" | grep -o 'cov: [0-9]*' | awk '{print $2}')
    ft=$(echo "$line" | grep -o 'ft: [0-9]*' | awk '{print $2}')
    corp=$(echo "$line" | grep -o 'corp: [0-9]*' | awk '{print $2}')
    crashes=$(ls "$work/$t" | grep -E '^(crash|leak|timeout|oom|slow-unit)-' || true)
    if [ -n "$crashes" ]; then
        result="FOUND: $(echo "$crashes" | sed "s|^|$work/$t/|" | tr '\n' ' ')"
        status=1
    else
        result="nothing found"
    fi
    found=$([ -n "$crashes" ] && echo found || echo none)
    echo "$(date -u +%Y-%m-%dT%H:%M:%SZ) seconds=$seconds processes=$fork options=$options" \
        "executions=${execs:-0} findings=$found" >>"$work/$t/runs"
    printf '%-9s %12s %14s %8s %8s %8s  %s\n' "$t" "${execs:-?}" "$(total_of "$t" "$options")" "${cov:-?}" \
        "${ft:-?}" "${corp:-?}" "$result"
done
[ "$options" != - ] && echo "options: $options"
echo "logs: $work/<target>/log"
exit $status
