/*
 * Makes test media whose pictures carry their own identity, and reads that identity back. A letter
 * and a frame number are packed into one 24-bit word, which is painted as a row of light and dark
 * cells; the same layout is decoded from 32-bit pixels. The clip writer paints each frame and
 * passes it on, compressed or converted to YUY2, to the AVI writer. The DIB and YUY2 readers only
 * convert their input to 32-bit grey or colour pixels and leave the decoding to one shared reader,
 * so painter and reader must agree on cell order and levels.
 */
#include "ClipFixtures.h"

#include "avi/io.h"
#include "avi/riff.h"
#include "avi/writer.h"
#include "win32/file.h"
#include "win32/handles.h"

#include <vfw/vfw.h>
#include <windows.h>

#include <cstring>

namespace cliptest {

namespace {

// The letter fills bits 23 to 16 and the frame number bits 15 to 0: 'A' (0x41) with frame 5 gives
// 0x410005. The cast to unsigned char keeps a negative char from spreading its sign into higher
// bits. Frame numbers wrap at 65536.
unsigned Bits(char letter, int frame) {
    return (static_cast<unsigned>(static_cast<unsigned char>(letter)) << 16) | (static_cast<unsigned>(frame) & 0xFFFF);
}

// Cell 0, the leftmost, holds bit 23, and cell 23 holds bit 0.
bool CellOn(unsigned bits, int cell) {
    return (bits >> (kCells - 1 - cell)) & 1;
}

// The band of cells: the middle third of the picture, the full width.
bool InCellBand(int y, int height) {
    // At height 480 these are rows 160 to 319. The band is symmetric, so it covers the same rows
    // whether the picture is stored top-down or bottom-up.
    return y >= height / 3 && y < height - height / 3;
}

} // namespace

std::vector<std::uint8_t> CellPicture(int width, int height, char letter, int frame) {
    // The surround is grey 96, which lies between the reader's two thresholds, so a sample taken
    // outside the band fails instead of passing for a bit. Rows carry no padding, which matches
    // DIB rows when the width is a multiple of 4.
    std::vector<std::uint8_t> rgb(static_cast<size_t>(width) * height * 3, 96);
    const unsigned bits = Bits(letter, frame);
    for (int y = 0; y < height; ++y) {
        if (!InCellBand(y, height))
            continue;
        for (int x = 0; x < width; ++x) {
            // At width 720 each cell is 30 pixels wide: x = 29 is still cell 0, x = 30 starts cell
            // 1.
            const int cell = x * kCells / width;
            const std::uint8_t v = CellOn(bits, cell) ? 240 : 16;
            std::uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
            p[0] = p[1] = p[2] = v;
        }
    }
    return rgb;
}

bool ReadCells(const std::uint32_t* pixels, int stride, int x0, int y0, int w, int h, char* letter, int* frame) {
    unsigned bits = 0;
    const int y = y0 + h / 2;
    for (int cell = 0; cell < kCells; ++cell) {
        // Samples the centre of each cell, furthest from edges that scaling or compression may
        // blur: with w = 720, cell 0 is read at x = 15 and cell 23 at x = 705.
        const int x = x0 + (2 * cell + 1) * w / (2 * kCells);
        const std::uint32_t px = pixels[static_cast<size_t>(y) * stride + x];
        const int luma =
            (static_cast<int>(px & 0xFF) + static_cast<int>((px >> 8) & 0xFF) + static_cast<int>((px >> 16) & 0xFF)) /
            3;
        // The painted levels 240 and 16 may drift by some 40 before a cell stops reading. Anything
        // from 60 to 200 rejects the whole picture, leaving the outputs untouched.
        if (luma > 200)
            bits = (bits << 1) | 1;
        else if (luma < 60)
            bits <<= 1;
        else
            return false;
    }
    *letter = static_cast<char>(bits >> 16);
    *frame = static_cast<int>(bits & 0xFFFF);
    return true;
}

bool ReadCellsOfDib(const void* dib, std::size_t bytes, char* letter, int* frame) {
    BITMAPINFOHEADER header{};
    if (dib == nullptr || bytes < sizeof header)
        return false;
    // Copied out, so the caller's block needs no particular alignment.
    std::memcpy(&header, dib, sizeof header);
    // The height is widened before it is negated, since the lowest 32-bit value has no positive
    // counterpart.
    const long long w = header.biWidth,
                    h = header.biHeight < 0 ? -static_cast<long long>(header.biHeight) : header.biHeight;
    // Rounds the row up to 4 bytes: a width of 5 takes 15 bytes of pixels and a stride of 16.
    const long long stride = (w * 3 + 3) & ~3LL;
    // The size limits are tested before the product stride * h is formed, which keeps it small,
    // and the last test ensures that every row lies within the given bytes.
    if (header.biBitCount != 24 || header.biSize < sizeof header || w <= 0 || h <= 0 || w > 8192 || h > 8192 ||
        header.biSize + static_cast<unsigned long long>(stride * h) > bytes)
        return false;
    const auto* bits = static_cast<const std::uint8_t*>(dib) + header.biSize;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(w * h));
    for (long long y = 0; y < h; ++y) {
        // A positive biHeight means the bottom row is stored first, so the rows are flipped to the
        // top-down order ReadCells takes.
        const std::uint8_t* row = bits + (header.biHeight > 0 ? h - 1 - y : y) * stride;
        for (long long x = 0; x < w; ++x)
            pixels[static_cast<std::size_t>(y * w + x)] =
                static_cast<std::uint32_t>(row[3 * x + 2] << 16 | row[3 * x + 1] << 8 | row[3 * x]);
    }
    return ReadCells(pixels.data(), static_cast<int>(w), 0, 0, static_cast<int>(w), static_cast<int>(h), letter, frame);
}

bool WriteClipAvi(const std::string& path, char letter, int frames, bool dmb1, int width, int height, int rate,
                  int scale) {
    using namespace telvio::avi;
    FileSink sink;
    if (!sink.Create(path))
        return false;
    BITMAPINFOHEADER in{};
    in.biSize = sizeof in;
    in.biWidth = width;
    in.biHeight = height;
    in.biPlanes = 1;
    in.biBitCount = 24;
    in.biCompression = BI_RGB;
    in.biSizeImage = static_cast<DWORD>(width * height * 3);
    BITMAPINFOHEADER out{};
    HIC hic = nullptr;
    if (dmb1) {
        hic = ICOpen(ICTYPE_VIDEO, mmioFOURCC('d', 'm', 'b', '1'), ICMODE_COMPRESS);
        if (!hic || ICCompressGetFormat(hic, &in, &out) != ICERR_OK || ICCompressBegin(hic, &in, &out) != ICERR_OK)
            return false;
    } else {
        out = in;
        out.biBitCount = 16;
        out.biCompression = mmioFOURCC('Y', 'U', 'Y', '2');
        out.biSizeImage = static_cast<DWORD>(width * height * 2);
    }
    StreamFormat format;
    format.fccType = kStreamVideo;
    format.fccHandler = out.biCompression;
    format.scale = static_cast<std::uint32_t>(scale);
    format.rate = static_cast<std::uint32_t>(rate);
    format.frameRight = static_cast<std::int16_t>(width);
    format.frameBottom = static_cast<std::int16_t>(height);
    format.format.resize(sizeof out);
    std::memcpy(format.format.data(), &out, sizeof out);
    WriterOptions options;
    Writer writer(sink, options);
    const int stream = writer.AddStream(format);
    if (!writer.Begin())
        return false;
    std::vector<std::uint8_t> buffer(static_cast<size_t>(width) * height * 3);
    bool ok = true;
    for (int f = 0; f < frames && ok; ++f) {
        std::vector<std::uint8_t> rgb = CellPicture(width, height, letter, f);
        size_t size = 0;
        if (dmb1) {
            // A fresh copy for each frame, because the compressor reports the frame's compressed
            // size in biSizeImage and out must keep the stream's format.
            BITMAPINFOHEADER frameOut = out;
            DWORD ckid = 0, flags = 0;
            ok = ICCompress(hic, ICCOMPRESS_KEYFRAME, &frameOut, buffer.data(), &in, rgb.data(), &ckid, &flags, f, 0,
                            8000, nullptr, nullptr) == ICERR_OK;
            size = frameOut.biSizeImage;
        } else {
            // YUY2: the grey levels as luma, no colour.
            size = static_cast<size_t>(width) * height * 2;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    // The DIB is bottom-up, YUY2 top-down.
                    const std::uint8_t v = rgb[(static_cast<size_t>(height - 1 - y) * width + x) * 3];
                    buffer[(static_cast<size_t>(y) * width + x) * 2] = v;
                    // Every second byte is chroma, and 128 is its neutral value.
                    buffer[(static_cast<size_t>(y) * width + x) * 2 + 1] = 128;
                }
        }
        ok = ok && writer.WriteChunk(stream, buffer.data(), size, true);
    }
    if (hic) {
        ICCompressEnd(hic);
        ICClose(hic);
    }
    ok = ok && writer.Finish();
    // Close comes first in the expression so that it runs even after a failed frame.
    return sink.Close(writer.size()) && ok;
}

bool WriteWave(const std::string& path, int samplesPerSecond, int samples) {
    const DWORD dataSize = static_cast<DWORD>(samples) * 4;
    std::vector<std::uint8_t> file(44 + dataSize);
    auto put32 = [&](size_t at, DWORD v) { std::memcpy(&file[at], &v, 4); };
    auto put16 = [&](size_t at, WORD v) { std::memcpy(&file[at], &v, 2); };
    std::memcpy(&file[0], "RIFF", 4);
    // The RIFF size leaves out its own 8-byte preamble: 44 + dataSize - 8.
    put32(4, 36 + dataSize);
    std::memcpy(&file[8], "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);
    put16(22, 2);
    put32(24, static_cast<DWORD>(samplesPerSecond));
    put32(28, static_cast<DWORD>(samplesPerSecond) * 4);
    put16(32, 4);
    put16(34, 16);
    std::memcpy(&file[36], "data", 4);
    put32(40, dataSize);
    for (int i = 0; i < samples; ++i) {
        // The left channel holds the low 16 bits of the sample index and the right channel the
        // high 16, so each sample frame tells its position: index 65537 is stored as left 1, right
        // 1.
        put16(44 + static_cast<size_t>(i) * 4, static_cast<WORD>(i));
        put16(46 + static_cast<size_t>(i) * 4, static_cast<WORD>(i >> 16));
    }
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    // A short write counts as a failure too.
    const bool ok =
        WriteFile(h, file.data(), static_cast<DWORD>(file.size()), &written, nullptr) && written == file.size();
    CloseHandle(h);
    return ok;
}

std::pair<char, int> CellsOfYuy2(const std::vector<std::uint8_t>& frame) {
    // A longer frame is accepted. The -1 marks failure clearly, as a decoded frame number is
    // always 0 to 65535.
    if (frame.size() < static_cast<std::size_t>(kWidth) * kHeight * 2)
        return {0, -1};
    std::vector<std::uint32_t> line(kWidth);
    const std::size_t y = kHeight / 2;
    for (int x = 0; x < kWidth; ++x) {
        const std::uint32_t v = frame[(y * kWidth + x) * 2];
        // Luma is repeated in all three channels, so the average in ReadCells gives it back
        // unchanged. The single line is then read as a picture of height 1.
        line[x] = v | (v << 8) | (v << 16);
    }
    char letter = 0;
    int number = -1;
    if (!ReadCells(line.data(), kWidth, 0, 0, kWidth, 1, &letter, &number))
        return {0, -1};
    return {letter, number};
}

} // namespace cliptest
