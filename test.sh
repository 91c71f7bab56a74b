#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test with ctest.
# Extra arguments go to ctest, for example: ./test.sh -L win32
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
preset="${TELVIO_PRESET:-default}"
tools/install-packages.sh

# Each step's wall time goes on a line of its own, so a slow step shows in every log.
step() {
    local name="$1" start=$SECONDS status=0
    shift
    "$@" || status=$?
    echo "test.sh: $name took $((SECONDS - start)) s" >&2
    return "$status"
}

step configure cmake --preset "$preset" >/dev/null
step build cmake --build --preset "$preset"
# The ten slowest tests of the run, with their times, follow the summary, so a slow test shows in every log.
# awk reads the whole sorted list: a reader that stopped after ten lines would kill sort with SIGPIPE,
# and under pipefail that would fail the run after every test had passed.
log="build/$preset/Testing/test-sh.log"
mkdir -p "$(dirname "$log")"
status=0
step tests ctest --preset "$preset" -j "$(nproc)" --no-tests=error "$@" 2>&1 | tee "$log" || status=$?
echo "test.sh: the ten slowest tests:"
sed -nE 's/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: ([^ ]+) .* \**([A-Za-z]+) +([0-9.]+) sec$/\3 s  \1  (\2)/p' "$log" |
    sort -rn | awk 'NR <= 10 { print "    " $0 }'
# A failed test's own output comes last too, so the end of a log says why it failed.
if [ "$status" -ne 0 ]; then
    python3 tools/failed-output.py "build/$preset/Testing/Temporary" || true
fi
exit "$status"
