#!/usr/bin/env bash
# Builds every fuzz target with the fuzz preset (clang) and runs each from a fresh copy of its committed seeds
# for the given seconds (10 by default), four at a time. Fails when a target does not build or finds a crash;
# the log of a failed run is printed.
#   tools/fuzz/ci.sh [seconds]
set -euo pipefail
seconds="${1:-10}"
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
cd "$root"
start=$SECONDS
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzzers >build/fuzz-build.log 2>&1 || {
    grep -E 'error|FAILED' build/fuzz-build.log | head -40
    echo "fuzz: the targets do not build (build/fuzz-build.log)" >&2
    exit 1
}
echo "fuzz: the targets built in $((SECONDS - start)) s"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
names=()
for list in "$here"/*.cmake; do
    names+=("$(basename "$list" .cmake)")
done
run_one() {
    local name="$1" seconds="$2" work="$3" here="$4"
    if "$here/run.sh" "$name" "$seconds" "$work/$name" >"$work/$name.log" 2>&1; then
        echo "fuzz: $name ok ($(grep -oE 'Done [0-9]+ runs' "$work/$name.log" | tail -1))"
    else
        tail -40 "$work/$name.log"
        echo "fuzz: $name FAILED" >&2
        return 1
    fi
}
export -f run_one
start=$SECONDS
printf '%s\n' "${names[@]}" | xargs -P 4 -I{} bash -c 'run_one "$@"' _ {} "$seconds" "$work" "$here"
echo "fuzz: ${#names[@]} targets ran ${seconds} s each in $((SECONDS - start)) s"
