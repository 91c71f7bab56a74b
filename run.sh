#!/usr/bin/env bash
# Installs what is missing, builds, sets up the prefix and starts Telvio on the simulated card. With a display
# (DISPLAY or WAYLAND_DISPLAY set, TELVIO_DISPLAY not "none") Telvio opens its window and runs until it is
# closed; headless it runs a scripted session (tune, record, snapshot, pause and resume, play back, close), and
# every file it wrote is listed and opened by an independent reader.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
preset="${TELVIO_PRESET:-default}"
tools/install-packages.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
bin="build/$preset/bin"
export TELVIO_PREFIX="${TELVIO_PREFIX:-${XDG_DATA_HOME:-$HOME/.local/share}/telvio}"
echo "Prefix: $TELVIO_PREFIX"
"$bin/telvio-setup"
program="$TELVIO_PREFIX/drive_c/Program Files/Vorkel/Telvio/Telvio.exe"
if [[ ! -x "$program" ]]; then
    echo "The main program Telvio is not built." >&2
    exit 1
fi
# Started from the prefix, so it finds its folder, its libraries and its resources there.
if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" && "${TELVIO_DISPLAY:-}" != "none" ]]; then
    exec "$program" "$@"
fi
# Without a display there is no one to go through the setup wizard: the machine counts as set up, and a
# session that has no channel of its own yet watches channel 3.
regtool="$bin/regtool"
if ! "$regtool" get 'HKLM\Software\Vorkel\Telvio\Tuneway' AlreadyRun >/dev/null 2>&1; then
    echo "Headless: the setup wizard is skipped (it needs a user); the machine is marked as set up."
    "$regtool" set 'HKLM\Software\Vorkel\Telvio\Tuneway' AlreadyRun binary 01
fi
if ! "$regtool" get 'HKCU\Software\Vorkel\Telvio\TV\Channels' 'Last channel' >/dev/null 2>&1; then
    "$regtool" set 'HKCU\Software\Vorkel\Telvio\TV\Channels' 'Last channel' binary 03000000
fi
shot="$TELVIO_PREFIX/telvio-screen.png"
rm -f "$shot"
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
TELVIO_DISPLAY=none TELVIO_AUDIO=none TELVIO_SESSION="session:$shot" "$program" "$@" | tee "$log"
# The program names its files the Windows way; drive C: is the prefix's drive_c.
status=0
files=("$shot")
while IFS= read -r name; do
    relative="${name#[Cc]:\\}"
    files+=("$TELVIO_PREFIX/drive_c/${relative//\\//}")
done < <(sed -n 's/^File: //p' "$log")
echo "Files written by the session:"
for file in "${files[@]}"; do
    if [[ ! -f "$file" ]]; then
        echo "  missing: $file" >&2
        status=1
        continue
    fi
    case "${file,,}" in
        *.avi | *.mpg) check=(ffprobe -v error -show_entries stream=codec_type -of csv=p=0 "$file") ;;
        *.jpg) check=(djpeg -outfile /dev/null "$file") ;;
        *) check=(identify "$file") ;;
    esac
    if "${check[@]}" >/dev/null 2>&1; then
        echo "  $file ($(du -h "$file" | cut -f1), read by ${check[0]})"
    else
        echo "  unreadable: $file (${check[0]})" >&2
        status=1
    fi
done
exit $status
