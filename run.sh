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
# The build's lines go to a log; a failing build shows its end.
mkdir -p "build/$preset"
buildlog="build/$preset/run-build.log"
echo "Building ($preset, log in $buildlog)"
if ! cmake --build --preset "$preset" >"$buildlog" 2>&1; then
    grep -E 'error|FAILED' "$buildlog" | head -n 30 >&2 || true
    echo "The build failed; the whole output is in $buildlog" >&2
    exit 1
fi
bin="build/$preset/bin"
export TELVIO_PREFIX="${TELVIO_PREFIX:-${XDG_DATA_HOME:-$HOME/.local/share}/telvio}"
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
# A recording's pictures as ffprobe counts them and its sound as ffmpeg measures it: the mean level and the
# tone's frequency (half the zero crossings a second). Silent, or no tone in it: the recording failed.
recording() {
    local file="$1" frames stats mean crossings rate hertz
    frames="$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 \
        "$file" 2>/dev/null | head -n 1)"
    frames="${frames%%,*}"
    [[ -n "$frames" ]] || return 1
    rate="$(ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate -of csv=p=0 "$file" 2>/dev/null |
        head -n 1)"
    if [[ -z "$rate" ]]; then
        echo "  $file: $frames frames, no sound track" >&2
        return 2
    fi
    stats="$(ffmpeg -hide_banner -nostats -i "$file" -map 0:a:0 -ac 1 -af volumedetect,astats \
        -f null - 2>&1)"
    mean="$(sed -n 's/.*mean_volume: \(-\?[0-9.inf]*\) dB.*/\1/p' <<<"$stats" | tail -n 1)"
    crossings="$(sed -n 's/.*Zero crossings rate: \([0-9.]*\).*/\1/p' <<<"$stats" | tail -n 1)"
    hertz="$(awk -v z="${crossings:-0}" -v r="$rate" 'BEGIN { printf "%d", z * r / 2 + 0.5 }')"
    local line="  $file ($(du -h "$file" | cut -f1)): $frames frames, sound ${mean:-?} dB mean, tone $hertz Hz"
    if awk -v m="${mean:--inf}" -v f="$hertz" 'BEGIN { exit !(m > -40 && f >= 50 && f <= 5000) }'; then
        echo "$line (ffprobe, ffmpeg)"
        return 0
    fi
    echo "$line: silent or no tone" >&2
    return 2
}
echo "Files written by the session:"
for file in "${files[@]}"; do
    if [[ ! -f "$file" ]]; then
        echo "  missing: $file" >&2
        status=1
        continue
    fi
    case "${file,,}" in
        *.avi | *.mpg)
            recording "$file" && continue
            [[ $? == 2 ]] && { status=1; continue; }
            check=(ffprobe) ;;
        *.jpg) check=(djpeg -outfile /dev/null "$file") ;;
        *) check=(identify "$file") ;;
    esac
    if [[ "${check[0]}" != ffprobe ]] && "${check[@]}" >/dev/null 2>&1; then
        echo "  $file ($(du -h "$file" | cut -f1), read by ${check[0]})"
    else
        echo "  unreadable: $file (${check[0]})" >&2
        status=1
    fi
done
exit $status
