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
step tests ctest --preset "$preset" -j "$(nproc)" --no-tests=error "$@"
