#!/bin/sh
# Measures picture and sound sync over a number of recordings of each type (an MJPEG AVI and an MPEG file),
# made through the whole stack by the sync-mark recording test (the station flashes white and clicks at the
# same moment every second) and read back with ffmpeg. For each recording: the sound minus the picture at the
# first mark, and the difference of the tracks' ends. Fails when a start is a frame time (33.4 ms) or more
# apart or an end an audio buffer (100 ms) or more.
#
#   tools/sync-measure/sync-measure.sh [COUNT] [PRESET]     (COUNT 10, PRESET default; build first)
#
# The marks of any other recording (a vfwcap capture of such a station): build/default/bin/sync-marks FILE, which
# pairs each click with the nearest white frame as the test does.
set -eu
count=${1:-10}
preset=${2:-default}
root=$(cd "$(dirname "$0")/../.." && pwd)
bin="$root/build/$preset/bin/devices_amcapture_record_tests"
[ -x "$bin" ] || { echo "sync-measure: $bin is not built (cmake --build --preset $preset)" >&2; exit 2; }
log=$(mktemp)
trap 'rm -f "$log"' EXIT
cd "$root/build/$preset/devices/tests"
# One process a recording pair: the test's machine is made once a process.
i=0
while [ "$i" -lt "$count" ]; do
    "$bin" --gtest_filter='SyncedRecording.*' >>"$log" 2>&1 || true
    i=$((i + 1))
done
awk -v count="$count" '
/sound minus picture/ {
    type = $1; sub(":", "", type)
    offset = $5; sub("\\+", "", offset); offset += 0
    split($0, e, "ends "); split(e[2], v, " ")
    ends = (v[3] - v[1]) * 1000
    n[type]++
    printf "%-9s %2d  start %+6.1f ms  end %+6.1f ms\n", type, n[type], offset, ends
    if (!(type in lo) || offset < lo[type]) lo[type] = offset
    if (!(type in hi) || offset > hi[type]) hi[type] = offset
    a = ends < 0 ? -ends : ends
    if (!(type in far) || a > far[type]) far[type] = a
    o = offset < 0 ? -offset : offset
    if (o >= 1001000 / 30000 || a >= 100) bad++
}
END {
    for (t in n)
        printf "%s: %d recordings, sound minus picture %+.1f .. %+.1f ms, ends at most %.1f ms apart\n",
               t, n[t], lo[t], hi[t], far[t]
    if (length(n) < 2 || n["sync.avi"] < count || n["sync.mpg"] < count) { print "sync-measure: recordings missing"; exit 1 }
    if (bad) { printf "sync-measure: %d recording(s) out of step\n", bad; exit 1 }
}' "$log" || { grep -E "Failure|FAILED" "$log" | head -20; exit 1; }
