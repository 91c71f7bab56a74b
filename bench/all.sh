#!/usr/bin/env bash
# Runs every benchmark of a build and prints their figure lines, then how many figures were missed.
#
#   bench/all.sh [BUILD_DIR]   (build/default by default; run from the project root)
#
# Each benchmark's whole output goes to $BENCH_LOG_DIR/<name>.log (a temporary folder by default). A benchmark
# that prints no figure line counts as one missed figure, under its own name.
set -uo pipefail
build=${1:-build/default}
logs=${BENCH_LOG_DIR:-$(mktemp -d /tmp/bench-all.XXXXXX)}
mkdir -p "$logs"
missed=0
total=0
for bench in "$build"/bin/bench_*; do
    [[ -x "$bench" ]] || continue
    name=$(basename "$bench")
    log="$logs/$name.log"
    "$bench" >"$log" 2>&1 </dev/null || true
    lines=$(grep -o 'figure .*' "$log" || true)
    if [[ -z "$lines" ]]; then
        echo "figure ${name#bench_}_printed_no_figure - - - - missed"
        missed=$((missed + 1))
        total=$((total + 1))
        continue
    fi
    while IFS= read -r line; do
        echo "$line"
        total=$((total + 1))
        [[ "$line" == *" missed" ]] && missed=$((missed + 1))
    done <<<"$lines"
done
echo "missed $missed of $total figures (logs in $logs)"
[[ $missed -eq 0 ]]
