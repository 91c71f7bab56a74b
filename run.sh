#!/usr/bin/env bash
# Installs what is missing, builds, sets up the prefix and runs what exists of Telvio on the simulated card.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
preset="${TELVIO_PRESET:-default}"
tools/install-packages.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
bin="build/$preset/bin"
export TELVIO_PREFIX="${TELVIO_PREFIX:-${XDG_DATA_HOME:-$HOME/.local/share}/telvio}"
echo "Prefix: $TELVIO_PREFIX"
if [[ -x "$bin/telvio-setup" ]]; then
    "$bin/telvio-setup"
fi
if [[ -x "$bin/Telvio" ]]; then
    exec "$bin/Telvio" "$@"
fi
echo "The main program Telvio is not built yet; running what exists."
if [[ -x "$bin/trace-demo" ]]; then
    "$bin/trace-demo"
fi
if [[ -x "$bin/regtool" ]]; then
    "$bin/regtool" dump -r 'HKLM\SOFTWARE\Vorkel'
fi
