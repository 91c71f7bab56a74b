#!/bin/bash
# Makes the seeds of the fuzz targets that read pictures, sound and video files, with outside tools (ffmpeg,
# ImageMagick, cjpeg), so that the fuzzer starts from files as other programs write them. Each seed is a few KB;
# long streams are cut, as the targets cut them anyway.
#   tools/fuzz/make_seeds.sh        (writes tools/fuzz/seeds/<target>/)
set -euo pipefail
for tool in ffmpeg convert cjpeg; do
    command -v "$tool" >/dev/null || { echo "make_seeds.sh needs $tool" >&2; exit 1; }
done
seeds="$(cd "$(dirname "$0")" && pwd)/seeds"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
ff() { ffmpeg -v error -y "$@"; }
# put <target> <name> <file> [bytes]: the file, cut to at most `bytes` (default 8192).
put() {
    mkdir -p "$seeds/$1"
    head -c "${4:-8192}" "$3" >"$seeds/$1/$2"
}
# Two bytes of width and two of height before a frame, as the codec targets take them.
sized() { printf "\\x$(printf %02x "$1")\\x00\\x$(printf %02x "$2")\\x00"; }

# AVI: motion JPEG with PCM sound, uncompressed pictures with a palette and without, and OpenDML parts.
ff -f lavfi -i testsrc=size=16x16:rate=10:duration=0.3 -f lavfi -i sine=sample_rate=8000:duration=0.3 \
    -c:v mjpeg -q:v 20 -c:a pcm_s16le "$work/mjpeg.avi"
ff -f lavfi -i testsrc=size=16x8:rate=5:duration=0.6 -c:v rawvideo -pix_fmt bgr24 "$work/rgb.avi"
ff -f lavfi -i testsrc=size=16x8:rate=5:duration=0.6 -c:v rawvideo -pix_fmt pal8 "$work/pal8.avi"
ff -f lavfi -i testsrc=size=16x8:rate=5:duration=0.6 -c:v mjpeg -q:v 25 -write_index 1 -f avi \
    -flags +global_header "$work/odml.avi"
# Whole files: the header list alone takes some 9 KB, with room for the super index.
for t in avi segment animate; do
    for f in mjpeg rgb pal8 odml; do
        put "$t" "$f.avi" "$work/$f.avi" 32768
    done
done

# BMP: every depth ImageMagick writes, a top-down one and bit-field masks.
convert -size 8x4 gradient:red-blue -monochrome -type Bilevel "BMP3:$work/bits1.bmp"
convert -size 8x4 gradient:red-blue -colors 16 -type Palette -compress none "BMP3:$work/bits4.bmp"
convert -size 8x4 gradient:red-blue -colors 200 -type Palette -compress none "BMP3:$work/bits8.bmp"
convert -size 8x4 gradient:red-blue -colors 16 -type Palette -compress RLE "BMP3:$work/rle4.bmp"
convert -size 8x4 gradient:red-blue -type TrueColor "BMP3:$work/bits24.bmp"
convert -size 8x4 gradient:red-blue -alpha set -type TrueColorAlpha "BMP:$work/bits32v5.bmp"
convert -size 8x4 gradient:red-blue -type TrueColor -define bmp:subtype=RGB565 "BMP:$work/rgb565.bmp"
convert -size 8x4 gradient:red-blue -type TrueColor -define bmp:format=bmp2 "BMP2:$work/core.bmp"
for t in bmp stillo_load; do
    for f in bits1 bits4 bits8 rle4 bits24 bits32v5 rgb565 core; do
        put "$t" "$f.bmp" "$work/$f.bmp"
    done
done

# JPEG: baseline, progressive, grey and restart markers; the codec targets take a size before the frame.
convert -size 32x16 gradient:yellow-green "PPM:$work/picture.ppm"
cjpeg -quality 50 "$work/picture.ppm" >"$work/baseline.jpg"
cjpeg -quality 50 -progressive "$work/picture.ppm" >"$work/progressive.jpg"
cjpeg -quality 50 -grayscale "$work/picture.ppm" >"$work/grey.jpg"
cjpeg -quality 50 -restart 1 "$work/picture.ppm" >"$work/restart.jpg"
ff -f lavfi -i testsrc=size=32x16:rate=1:duration=1 -frames:v 1 -c:v mjpeg -f mjpeg "$work/mjpeg.jpg"
for f in baseline progressive grey restart mjpeg; do
    put jpgx "$f.jpg" "$work/$f.jpg"
    put mjpeg_field "$f.jpg" "$work/$f.jpg"
    { sized 1 1; cat "$work/$f.jpg"; } >"$work/$f.sw"   # 32 x 16 for the software codec
    put swcodec "$f" "$work/$f.sw"
    { sized 31 15; cat "$work/$f.jpg"; } >"$work/$f.icm" # 32 x 16 for the installable decompressor
    put icm_mjpeg "$f" "$work/$f.icm"
done

# Icons: several sizes and depths in one file, and a compressed (PNG) image.
convert -size 16x16 gradient:red-blue -colors 16 "$work/i16.bmp"
convert -size 32x32 gradient:red-blue "$work/i32.png"
convert "$work/i16.bmp" "$work/i32.png" "ICO:$work/two.ico"
convert -size 16x16 gradient:red-blue -colors 2 "ICO:$work/mono.ico"
put icon two.ico "$work/two.ico"
put icon mono.ico "$work/mono.ico"

# MPEG: program streams of the DVD and MPEG muxers (MPEG-2 with B pictures and without, MPEG-1), and sound
# alone of each layer II rate kind.
ff -f lavfi -i testsrc=size=64x48:rate=25:duration=0.5 -f lavfi -i sine=sample_rate=48000:duration=0.5 \
    -c:v mpeg2video -g 6 -bf 2 -b:v 200k -c:a mp2 -b:a 64k -f vob "$work/vob.mpg"
ff -f lavfi -i testsrc=size=64x48:rate=30000/1001:duration=0.5 -f lavfi -i sine=sample_rate=44100:duration=0.5 \
    -c:v mpeg2video -g 6 -bf 0 -b:v 200k -c:a mp2 -b:a 64k -f mpeg "$work/ps.mpg"
ff -f lavfi -i testsrc=size=64x48:rate=25:duration=0.5 -c:v mpeg1video -g 6 -b:v 200k -f mpeg "$work/mpeg1.mpg"
for t in mpegps tsscan; do
    put "$t" vob.mpg "$work/vob.mpg" 16384
    put "$t" ps.mpg "$work/ps.mpg" 16384
    put "$t" mpeg1.mpg "$work/mpeg1.mpg" 16384
done
ff -f lavfi -i sine=sample_rate=44100:duration=0.2 -ac 2 -c:a mp2 -b:a 192k -f mp2 "$work/stereo.mp2"
ff -f lavfi -i sine=sample_rate=48000:duration=0.2 -ac 1 -c:a mp2 -b:a 64k -f mp2 "$work/mono.mp2"
ff -f lavfi -i sine=sample_rate=22050:duration=0.2 -ac 1 -c:a mp2 -b:a 32k -f mp2 "$work/half.mp2"
for f in stereo mono half; do
    put mpegaudio "$f.mp2" "$work/$f.mp2" 4096
done
du -sh "$seeds"/*
