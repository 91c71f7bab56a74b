#!/bin/bash
# Runs one fuzz target from its seeds (a copy, so the committed seeds stay as made) with its format's dictionary.
#   tools/fuzz/run.sh <name> [seconds] [corpus folder]     (built by the fuzz preset as build/fuzz/bin/fuzz_<name>)
set -euo pipefail
name="$1"
seconds="${2:-60}"
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
corpus="${3:-$root/build/fuzz/corpus/$name}"
binary="$root/build/fuzz/bin/fuzz_$name"
[ -x "$binary" ] || { echo "no $binary: cmake --build --preset fuzz --target fuzz_$name" >&2; exit 1; }
mkdir -p "$corpus"
[ -d "$here/seeds/$name" ] && cp -n "$here/seeds/$name"/* "$corpus"/
case "$name" in
avi | segment | animate) dict=avi ;;
bmp | stillo_load) dict=bmp ;;
jpgx | mjpeg_field | swcodec | icm_mjpeg) dict=jpeg ;;
mpegps | tsscan) dict=mpeg ;;
mpegaudio) dict=mpegaudio ;;
icon) dict=icon ;;
rtf | rc | command_line) dict=$name ;;
profile | shelllink) dict=ini ;;
*) dict= ;;
esac
args=(-max_total_time="$seconds" -artifact_prefix="$corpus/../$name-")
[ -n "$dict" ] && args+=(-dict="$here/dicts/$dict.dict")
exec "$binary" "${args[@]}" "$corpus"
