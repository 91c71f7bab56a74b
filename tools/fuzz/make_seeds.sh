#!/bin/bash
# Makes the seeds of the fuzz targets. Pictures, sound and video files are made with outside tools (ffmpeg,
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
# The text and own formats no outside tool writes: written from the formats as the program's own writers write
# them (the playlist's and keyword list's lines, the drive table's tab-separated fields, the shell link's keys,
# resource scripts, caption byte pairs with odd parity), and the resource modules the build's compiler made.
python3 - "$seeds" <<'EOF'
import os, sys
seeds = sys.argv[1]
def put(target, name, data):
    os.makedirs(os.path.join(seeds, target), exist_ok=True)
    with open(os.path.join(seeds, target, name), "wb") as f:
        f.write(data.encode("latin-1") if isinstance(data, str) else data)
put("rtf", "plain.rtf", r"{\rtf1\ansi\deff0{\fonttbl{\f0 Arial;}}{\colortbl;\red255\green0\blue0;}"
    r"\f0\fs20 Channel \b one\b0 , \i italic\i0 \par\cf1 red \ul line\ulnone\tab tab\line next\par}")
put("rtf", "fields.rtf", r"{\rtf1\ansi\uc1{\info{\title t}}{\stylesheet{\s0 Normal;}}{\header head}"
    r"\ldblquote q\rdblquote \lquote x\rquote \emdash \endash \bullet \u8364?"
    r"{\field{\*\fldinst HYPERLINK x}{\fldrslt link}}{\pict\pngblip 89504e47}\page\sect\par}")
put("rtf", "text.txt", "not rtf at all\r\nsecond line\n")
put("profile", "sections.ini", "[Main]\r\nName=Telvio\r\nVolume=50\r\n; comment\r\n[Empty]\r\n"
    "[Spaces]\r\n  key with blanks  =  value  \r\nnoequals\r\n=novalue\r\n")
put("profile", "unix.ini", "[a]\nx=1\n[b]\ny=\"quoted\"\nx=2\n[a]\nz=3\n")
put("playlist", "list.vpf", "C:\\v\\a.avi\nC:\\v\\B.MPG\nC:\\v\\c.jpg\nC:\\v\\d.bmp\nC:\\v\\e e.avi\n")
put("playlist", "mixed.vpf", "C:\\v\\a.avi\r\nC:\\v\\missing.avi\r\n\r\nc:\\V\\b.mpg\r\nC:\\v\\a.avi\r\n")
put("keywordlist", "words.dat", "news\r\nweather\r\nsport\r\nMovie Night\r\n")
put("keywordlist", "odd.dat", "one\ntwo\r\n\r\n  three  \r\nfour")
put("rc", "dialog.rc", '#include "ids.h"\r\nLANGUAGE 9, 1\r\n'
    'IDD_MAIN DIALOGEX 0, 0, 120, 60\r\nSTYLE DS_SETFONT | WS_POPUP | WS_CAPTION\r\nCAPTION "Main"\r\n'
    'FONT 8, "MS Sans Serif", 0, 0, 0\r\nBEGIN\r\n    LTEXT "&Name:", 1001, 7, 9, 40, 8\r\n'
    '    EDITTEXT 1002, 50, 7, 60, 14, ES_AUTOHSCROLL\r\n    DEFPUSHBUTTON "OK", 1, 30, 40, 50, 14\r\n'
    '    CONTROL "", 1003, "{0C9E7A51-2B64-4F1D-9E0A-7F3B5C2D1E48}", WS_TABSTOP, 10, 10, 60, 20\r\nEND\r\n')
put("rc", "tables.rc", '#include "ids.h"\r\n#define IDM_MENU 200\r\n'
    'STRINGTABLE\r\nBEGIN\r\n    IDS_ONE "One\\tTab\\n"\r\n    2 "Two ""quoted"""\r\nEND\r\n'
    'IDM_MENU MENU\r\nBEGIN\r\n    POPUP "&File"\r\n    BEGIN\r\n        MENUITEM "&Open", 101\r\n'
    '        MENUITEM SEPARATOR\r\n        MENUITEM "E&xit", 102, GRAYED\r\n    END\r\nEND\r\n'
    '1 ICON "icon.ico"\r\n300 RCDATA "data.bin"\r\n301 RCDATA\r\nBEGIN\r\n    1, 2L, "text\\0"\r\nEND\r\n'
    '1 VERSIONINFO\r\nFILEVERSION 1,2,3,4\r\nBEGIN\r\n    BLOCK "StringFileInfo"\r\n    BEGIN\r\n'
    '        BLOCK "040904b0"\r\n        BEGIN\r\n            VALUE "CompanyName", "Vorkel"\r\n        END\r\n'
    '    END\r\n    BLOCK "VarFileInfo"\r\n    BEGIN\r\n        VALUE "Translation", 0x409, 1200\r\n    END\r\nEND\r\n')
put("drivetable", "drives.txt", "C\t/tmp/prefix/drive_c\tfixed\tSystem\trw\n"
    "D\t/tmp/prefix/cd\tcdrom\tDisc\tro\nE\t/tmp/usb\tremovable\t\trw\nF\t/net\tremote\tShare\trw\n"
    "R\t/dev/shm\tramdisk\tRAM\trw\n")
put("drivetable", "odd.txt", "c\t/a\tfixed\tx\trw\nC\t/b\tfixed\ty\tro\n# comment\nZ\t/z\n\n")
put("command_line", "record.txt", "/r:60 /c:5 /i:tuner /s:cable")
put("command_line", "program.txt", "-p:3 -t:123456 C:\\Videos\\file.avi")
put("command_line", "inputs.txt", "/i:composite /i:svhs /i:antena /c:-2147483649 /r:99999999999 open.mpg")
put("libraryformat", "numbers.txt", "Delete channel %d (%i) of %u? 0x%08x")
put("libraryformat", "reals.txt", "Range %.2f to %-8.3f MHz, step %g; 100%% %s %c %123d %")
put("shelllink", "link.lnk", "[ShellLink]\r\nTarget=C:\\Program Files\\Vorkel\\Telvio\\Telvio.exe\r\n"
    "Arguments=/r:60 /c:5\r\nWorkingDirectory=C:\\Program Files\\Vorkel\\Telvio\r\nDescription=Record\r\n")
put("shelllink", "short.lnk", "[ShellLink]\nTarget=C:\\a.exe\n")

def parity(b):
    return b | (0x80 if bin(b).count("1") % 2 == 0 else 0)
def pairs(codes):
    return bytes(parity(c) for pair in codes for c in pair)
# Pop-on: load, preamble row 15, text, end of caption; roll-up 2 with a carriage return; paint-on with a
# mid-row colour and a backspace; text mode.
popon = [(0x14, 0x20), (0x14, 0x20), (0x14, 0x70), (ord("H"), ord("I")), (0x11, 0x2E),
         (ord(" "), ord("!")), (0x14, 0x2F), (0x14, 0x2F)]
rollup = [(0x14, 0x25), (0x14, 0x25), (0x13, 0x50), (ord("a"), ord("b")), (0x14, 0x2D), (ord("c"), 0),
          (0x11, 0x31), (0x14, 0x2C)]
painton = [(0x14, 0x29), (0x11, 0x4E), (ord("x"), ord("y")), (0x11, 0x20), (0x14, 0x21), (0x17, 0x21),
           (0x14, 0x2A), (ord("t"), ord("t")), (0x1C, 0x20), (0x1C, 0x2F)]
for name, codes in (("popon", popon), ("rollup", rollup), ("painton", painton)):
    put("line21", name + ".cc", bytes([0]) + pairs(codes))
    put("line21", name + "2.cc", bytes([1]) + pairs([(a | 0x08 if a < 0x20 and a >= 0x10 else a, b)
                                                    for a, b in codes]))
    # The parser's deliveries: a service byte, then lengths before each delivery of two to eight bytes.
    body = pairs(codes)
    out = bytearray([0])
    for at in range(0, len(body), 4):
        chunk = body[at:at + 4]
        out += bytes([len(chunk)]) + chunk
    put("cc608", name + ".cc", bytes(out))
EOF
# The resource modules the build's own resource compiler wrote, where a build is at hand.
for res in "$seeds"/../../../build/default/lib/{Brisko,Sarvil}.so.res; do
    [ -f "$res" ] && put bundle "$(basename "$res")" "$res" 4096
done
du -sh "$seeds"/*
