#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test with ctest.
# Extra arguments go to ctest, for example: ./test.sh -L win32
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
preset="${TELVIO_PRESET:-default}"
tools/install-packages.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
jobs="$(nproc)"
ctest --preset "$preset" -j "$jobs" "$@"
