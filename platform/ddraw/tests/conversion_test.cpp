// The blitter's conversions and stretches against ffmpeg's scaler, as an independent reader: every small width,
// top-down surfaces through Blt and bottom-up rows through the blitter's converter, fields into every other row,
// odd places and clipping in packed YUV, and copies within one surface.
#include "ddraw/ddraw.h"

#include "stretch.h"

#include "sim/display/Machine.h"
#include "testing/Prefix.h"
#include "win32/clock.h"

#include <gtest/gtest.h>
#include <libyuv.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace ddraw = telvio::ddraw;
using ddraw::Format;

namespace {

// ffmpeg's output of a raw picture, read from its standard output.
std::vector<std::uint8_t> Ffmpeg(const std::string& arguments) {
    std::vector<std::uint8_t> out;
    FILE* pipe = popen(("ffmpeg -v error -nostdin " + arguments + " -f rawvideo -").c_str(), "r");
    if (!pipe)
        return out;
    std::uint8_t buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.insert(out.end(), buffer, buffer + n);
    pclose(pipe);
    return out;
}

struct Layout {
    Format format;
    DWORD fourCc; // 0: RGB
    int bits;
    const char* ffmpegName;
};
const Layout kYuy2{Format::Yuy2, MAKEFOURCC('Y', 'U', 'Y', '2'), 16, "yuyv422"};
const Layout kRgb32{Format::Rgb32, 0, 32, "bgra"};
const Layout kRgb565{Format::Rgb16, 0, 16, "rgb565le"};

std::size_t RowBytes(const Layout& l, int w) {
    return l.fourCc ? 4 * static_cast<std::size_t>((w + 1) / 2) : static_cast<std::size_t>(w) * (l.bits / 8);
}

DDPIXELFORMAT PixelFormat(const Layout& l) {
    DDPIXELFORMAT pf{};
    pf.dwSize = sizeof pf;
    if (l.fourCc) {
        pf.dwFlags = DDPF_FOURCC;
        pf.dwFourCC = l.fourCc;
        pf.dwYUVBitCount = 16;
    } else {
        pf.dwFlags = DDPF_RGB;
        pf.dwRGBBitCount = static_cast<DWORD>(l.bits);
        pf.dwRBitMask = l.bits == 16 ? 0xF800 : 0xFF0000;
        pf.dwGBitMask = l.bits == 16 ? 0x07E0 : 0x00FF00;
        pf.dwBBitMask = l.bits == 16 ? 0x001F : 0x0000FF;
    }
    return pf;
}

// The largest difference between two pictures of the layout, in the layout's own levels; pair padding and the X
// byte are left out.
int LargestDifference(const Layout& l, int w, int h, const std::uint8_t* a, const std::uint8_t* b) {
    int worst = 0;
    const std::size_t row = RowBytes(l, w);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* p = a + y * row;
            const std::uint8_t* q = b + y * row;
            std::vector<int> diffs;
            if (l.format == Format::Yuy2) {
                diffs = {p[2 * x] - q[2 * x], p[4 * (x / 2) + 1] - q[4 * (x / 2) + 1],
                         p[4 * (x / 2) + 3] - q[4 * (x / 2) + 3]};
            } else if (l.format == Format::Rgb16) {
                const int u = p[2 * x] | p[2 * x + 1] << 8, v = q[2 * x] | q[2 * x + 1] << 8;
                diffs = {(u >> 11) - (v >> 11), ((u >> 5) & 63) - ((v >> 5) & 63), (u & 31) - (v & 31)};
            } else {
                diffs = {p[4 * x] - q[4 * x], p[4 * x + 1] - q[4 * x + 1], p[4 * x + 2] - q[4 * x + 2]};
            }
            for (int d : diffs)
                worst = std::max(worst, std::abs(d));
        }
    return worst;
}

std::string Hex(const std::uint8_t* p, std::size_t n) {
    std::string s;
    char b[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

std::vector<std::uint8_t> Noise(std::size_t bytes, std::uint32_t seed) {
    std::vector<std::uint8_t> v(bytes);
    for (auto& b : v) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(seed >> 24);
    }
    return v;
}

// Noise for a picture of the layout; packed YUV within studio levels (luma 16-235, chroma 16-240), where
// every YUV value has an RGB colour.
std::vector<std::uint8_t> Picture(const Layout& l, std::size_t bytes, std::uint32_t seed) {
    std::vector<std::uint8_t> v = Noise(bytes, seed);
    if (l.fourCc)
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] = static_cast<std::uint8_t>(16 + v[i] * (i % 2 ? 225 : 220) / 256);
    return v;
}

class ConversionTest : public telvio::testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        telvio::win32::clock::EnableVirtualTimeForTesting();
        telvio::sim::Machine::PowerOn();
        ASSERT_EQ(DirectDrawCreate(nullptr, &dd_, nullptr), DD_OK);
        ASSERT_EQ(dd_->SetCooperativeLevel(nullptr, DDSCL_NORMAL), DD_OK);
    }
    void TearDown() override {
        if (dd_)
            dd_->Release();
        PrefixTest::TearDown();
    }

    LPDIRECTDRAWSURFACE Make(const Layout& l, int w, int h) {
        DDSURFACEDESC d{};
        d.dwSize = sizeof d;
        d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
        d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
        d.dwWidth = static_cast<DWORD>(l.fourCc ? (w + 1) & ~1 : w); // packed YUV surfaces are whole pairs
        d.dwHeight = static_cast<DWORD>(h);
        d.ddpfPixelFormat = PixelFormat(l);
        LPDIRECTDRAWSURFACE s = nullptr;
        EXPECT_EQ(dd_->CreateSurface(&d, &s, nullptr), DD_OK);
        return s;
    }
    // Rows of tightly packed bytes into a surface, and out.
    static void Put(LPDIRECTDRAWSURFACE s, const std::uint8_t* bytes, std::size_t row, int h) {
        DDSURFACEDESC d{};
        d.dwSize = sizeof d;
        ASSERT_EQ(s->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DD_OK);
        for (int y = 0; y < h; ++y)
            std::memcpy(static_cast<std::uint8_t*>(d.lpSurface) + y * d.lPitch, bytes + y * row, row);
        ASSERT_EQ(s->Unlock(nullptr), DD_OK);
    }
    static std::vector<std::uint8_t> Get(LPDIRECTDRAWSURFACE s, std::size_t row, int h) {
        std::vector<std::uint8_t> out(row * h);
        DDSURFACEDESC d{};
        d.dwSize = sizeof d;
        EXPECT_EQ(s->Lock(nullptr, &d, DDLOCK_WAIT | DDLOCK_READONLY, nullptr), DD_OK);
        for (int y = 0; y < h; ++y)
            std::memcpy(out.data() + y * row, static_cast<std::uint8_t*>(d.lpSurface) + y * d.lPitch, row);
        s->Unlock(nullptr);
        return out;
    }
    std::string Write(const std::vector<std::uint8_t>& bytes) {
        const std::string path = HostPath("in.raw");
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    LPDIRECTDRAW dd_ = nullptr;
};

struct Case {
    Layout from, to;
    int sw, sh, dw, dh;
    int tolerance;
};

// ffmpeg's picture for a blit: its nearest-pixel stretch in the source's format first, then the conversion with
// exact rounding. Packed YUV lies in whole pairs, so an odd width is converted as the even width it sits in (a
// last RGB pixel standing in for its pair) and cut back.
std::vector<std::uint8_t> Reference(const std::string& input, const Layout& from, const Layout& to, int sw, int sh,
                                    int dw, int dh) {
    const auto size = [](int w, int h) { return " -s " + std::to_string(w) + "x" + std::to_string(h); };
    std::vector<std::uint8_t> picture;
    {
        std::ifstream in(input, std::ios::binary);
        picture.assign(std::istreambuf_iterator<char>(in), {});
    }
    if (sw != dw || sh != dh)
        picture = Ffmpeg("-f rawvideo -pix_fmt " + std::string(from.ffmpegName) + size(sw, sh) + " -i '" + input +
                         "' -vf scale=" + std::to_string(dw) + ":" + std::to_string(dh) + ":flags=neighbor -pix_fmt " +
                         from.ffmpegName);
    if (from.format == to.format)
        return picture;
    const int even = (dw + 1) & ~1;
    if (!from.fourCc && even != dw) { // the last pixel twice
        const std::size_t row = RowBytes(from, dw), bpp = static_cast<std::size_t>(from.bits / 8);
        std::vector<std::uint8_t> padded;
        for (int y = 0; y < dh; ++y) {
            const auto first = picture.begin() + static_cast<std::ptrdiff_t>(y * row);
            padded.insert(padded.end(), first, first + static_cast<std::ptrdiff_t>(row));
            padded.insert(padded.end(), first + static_cast<std::ptrdiff_t>(row - bpp),
                          first + static_cast<std::ptrdiff_t>(row));
        }
        picture = padded;
    }
    const std::string staged = input + ".staged";
    std::ofstream(staged, std::ios::binary)
        .write(reinterpret_cast<const char*>(picture.data()), static_cast<std::streamsize>(picture.size()));
    std::string filters = "scale=flags=neighbor+accurate_rnd+full_chroma_int";
    if (to.fourCc == 0)
        filters += ",crop=" + std::to_string(dw) + ":" + std::to_string(dh) + ":0:0";
    return Ffmpeg("-f rawvideo -pix_fmt " + std::string(from.ffmpegName) + size(even, dh) + " -i '" + staged +
                  "' -vf " + filters + " -pix_fmt " + to.ffmpegName);
}

TEST_F(ConversionTest, EveryWidthBothWaysUpMatchesFfmpeg) {
    std::vector<Case> cases;
    // Stretch sizes whose pixel centres never fall on a boundary between two source pixels (there either
    // neighbour is as near, and scalers differ in which they take).
    const int wider[10] = {0, 3, 6, 7, 8, 7, 10, 15, 16, 13};
    const int narrower[10] = {0, 0, 1, 2, 2, 3, 4, 4, 4, 5};
    for (int w = 1; w <= 9; ++w) {
        cases.push_back({kYuy2, kRgb32, w, 3, w, 3, 2});
        cases.push_back({kYuy2, kRgb565, w, 3, w, 3, 1});
        cases.push_back({kRgb32, kYuy2, w, 3, w, 3, 1});
        cases.push_back({kYuy2, kYuy2, w, 3, wider[w], 7, 0});
        cases.push_back({kYuy2, kRgb32, w, 3, wider[w], 7, 2});
        if (narrower[w])
            cases.push_back({kYuy2, kYuy2, w, 5, narrower[w], 3, 0});
        cases.push_back({kRgb32, kRgb32, w, 3, wider[w], 7, 0});
    }
    std::uint32_t seed = 7;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from.ffmpegName) + " " + std::to_string(c.sw) + "x" + std::to_string(c.sh) + " -> " +
                     c.to.ffmpegName + " " + std::to_string(c.dw) + "x" + std::to_string(c.dh));
        const std::size_t inRow = RowBytes(c.from, c.sw), outRow = RowBytes(c.to, c.dw);
        const std::vector<std::uint8_t> in = Picture(c.from, inRow * c.sh, seed++);
        const std::vector<std::uint8_t> want = Reference(Write(in), c.from, c.to, c.sw, c.sh, c.dw, c.dh);
        ASSERT_EQ(want.size(), outRow * c.dh);

        // Top-down surfaces, through Blt.
        LPDIRECTDRAWSURFACE source = Make(c.from, c.sw, c.sh), target = Make(c.to, c.dw, c.dh);
        ASSERT_TRUE(source && target);
        Put(source, in.data(), inRow, c.sh);
        RECT sourceRect{0, 0, c.sw, c.sh}, targetRect{0, 0, c.dw, c.dh};
        ASSERT_EQ(target->Blt(&targetRect, source, &sourceRect, DDBLT_WAIT, nullptr), DD_OK);
        const std::vector<std::uint8_t> blitted = Get(target, outRow, c.dh);
        EXPECT_LE(LargestDifference(c.to, c.dw, c.dh, blitted.data(), want.data()), c.tolerance)
            << "Blt " << Hex(blitted.data(), blitted.size()) << " against " << Hex(want.data(), want.size());
        source->Release();
        target->Release();

        // Bottom-up rows (negative pitches) on both sides, through the blitter's converter.
        std::vector<std::uint8_t> from(in), to(outRow * c.dh, 0);
        const auto last = [](std::vector<std::uint8_t>& v, std::size_t row, int h) { return v.data() + (h - 1) * row; };
        // Row y of the picture is row h-1-y in memory.
        for (int y = 0; y < c.sh; ++y)
            std::memcpy(from.data() + (c.sh - 1 - y) * inRow, in.data() + y * inRow, inRow);
        const ddraw::Plane s{c.from.format, last(from, inRow, c.sh), -static_cast<std::ptrdiff_t>(inRow), c.sw, c.sh};
        const ddraw::Plane d{c.to.format, last(to, outRow, c.dh), -static_cast<std::ptrdiff_t>(outRow), c.dw, c.dh};
        const RECT whole{0, 0, c.dw, c.dh};
        ddraw::StretchRect(d, whole, whole, -1, s, RECT{0, 0, c.sw, c.sh}, {});
        std::vector<std::uint8_t> upright(to.size());
        for (int y = 0; y < c.dh; ++y)
            std::memcpy(upright.data() + y * outRow, to.data() + (c.dh - 1 - y) * outRow, outRow);
        EXPECT_LE(LargestDifference(c.to, c.dw, c.dh, upright.data(), want.data()), c.tolerance) << "bottom-up";
    }
}

// A field converted into every other row of a frame, either parity, either orientation: the field's rows are
// ffmpeg's conversion of the field, the other rows stay as they were.
TEST_F(ConversionTest, AFieldGoesIntoEveryOtherRow) {
    for (int w : {1, 4, 7}) {
        const int h = 3;
        const std::vector<std::uint8_t> field = Picture(kYuy2, RowBytes(kYuy2, w) * h, static_cast<std::uint32_t>(w));
        const std::vector<std::uint8_t> want = Reference(Write(field), kYuy2, kRgb32, w, h, w, h);
        ASSERT_EQ(want.size(), 4u * w * h);
        for (int phase : {0, 1})
            for (int sign : {1, -1}) {
                SCOPED_TRACE("width " + std::to_string(w) + " phase " + std::to_string(phase) + " sign " +
                             std::to_string(sign));
                const std::size_t row = 4 * static_cast<std::size_t>(w);
                std::vector<std::uint8_t> frame(row * 2 * h, 0x5A);
                const std::ptrdiff_t pitch = sign * static_cast<std::ptrdiff_t>(row);
                std::uint8_t* first = sign > 0 ? frame.data() : frame.data() + (2 * h - 1) * row;
                std::vector<std::uint8_t> in(field);
                const ddraw::Plane s{Format::Yuy2, in.data(), static_cast<std::ptrdiff_t>(RowBytes(kYuy2, w)), w, h};
                const ddraw::Plane d{Format::Rgb32, first, pitch, w, 2 * h};
                const RECT whole{0, 0, w, 2 * h};
                ddraw::StretchRect(d, whole, whole, phase, s, RECT{0, 0, w, h}, {});
                for (int y = 0; y < 2 * h; ++y) {
                    const std::uint8_t* got = d.Row(y);
                    if ((y & 1) == phase)
                        EXPECT_LE(LargestDifference(kRgb32, w, 1, got, want.data() + (y / 2) * row), 2)
                            << y << ": " << Hex(got, row) << " against " << Hex(want.data() + (y / 2) * row, row);
                    else
                        EXPECT_EQ(std::vector<std::uint8_t>(got, got + row), std::vector<std::uint8_t>(row, 0x5A)) << y;
                }
            }
    }
}

// A stretch of packed YUV whose rows repeat (a picture's bars) makes every destination row as a stretch of its
// source row alone does: rows that differ from the one above in one byte only, at either end, are not taken for
// repeats, and a repeated row is made in every destination format and filter.
TEST_F(ConversionTest, PackedYuvWithRepeatedRowsStretchesEachRowAsAlone) {
    const int sw = 10, sh = 8, pair = 4, rowBytes = pair * sw / 2;
    const int looks[sh] = {0, 0, 0, 1, 2, 2, 0, 3}; // 1: 0 with its last byte changed; 2: 1 with its first
    std::vector<std::vector<std::uint8_t>> rows(4, Picture(kYuy2, rowBytes, 3));
    rows[1].back() = static_cast<std::uint8_t>(rows[1].back() ^ 0x30);
    rows[2] = rows[1];
    rows[2].front() = static_cast<std::uint8_t>(rows[2].front() ^ 0x30);
    rows[3] = Picture(kYuy2, rowBytes, 4);
    std::vector<std::uint8_t> in;
    for (int look : looks)
        in.insert(in.end(), rows[look].begin(), rows[look].end());
    for (const Layout* to : {&kRgb32, &kYuy2, &kRgb565})
        for (const ddraw::StretchFilter filter : {ddraw::StretchFilter::Nearest, ddraw::StretchFilter::Display})
            for (const auto& [dw, dh] : {std::pair{18, 13}, std::pair{6, 5}}) {
                SCOPED_TRACE(std::string(to->ffmpegName) + " " + std::to_string(dw) + "x" + std::to_string(dh) +
                             (filter == ddraw::StretchFilter::Display ? " filtered" : ""));
                const std::size_t outRow = RowBytes(*to, dw);
                std::vector<std::uint8_t> source(in), out(outRow * dh, 0);
                const ddraw::Plane s{Format::Yuy2, source.data(), rowBytes, sw, sh};
                const ddraw::Plane d{to->format, out.data(), static_cast<std::ptrdiff_t>(outRow), dw, dh};
                const RECT whole{0, 0, dw, dh};
                ddraw::StretchRect(d, whole, whole, -1, s, RECT{0, 0, sw, sh}, {}, filter);
                for (int y = 0; y < dh; ++y) {
                    std::vector<std::uint8_t> one(rows[looks[ddraw::NearestSource(y, sh, dh)]]), alone(outRow, 0);
                    const ddraw::Plane s1{Format::Yuy2, one.data(), rowBytes, sw, 1};
                    const ddraw::Plane d1{to->format, alone.data(), static_cast<std::ptrdiff_t>(outRow), dw, 1};
                    const RECT line{0, 0, dw, 1};
                    ddraw::StretchRect(d1, line, line, -1, s1, RECT{0, 0, sw, 1}, {}, filter);
                    EXPECT_EQ(Hex(out.data() + y * outRow, outRow), Hex(alone.data(), outRow)) << "row " << y;
                }
            }
}

// The display filter stretches any run of columns as it stretches the whole picture, so a repaint of changed
// columns alone leaves what a whole repaint leaves; and the whole picture is libyuv's filtered scale of its planes,
// at every width (its two-times widths among them), into 32- and 16-bit screens.
TEST_F(ConversionTest, AFilteredStretchOfSomeColumnsIsTheWholeStretchThere) {
    const int sh = 3, dh = 7;
    const std::pair<int, int> widths[] = {{688, 1024}, {704, 512}, {9, 17}, {8, 15}, {6, 12},
                                          {7, 3},      {5, 6},     {3, 2},  {10, 10}};
    std::uint32_t seed = 11;
    for (const auto& [sw, dw] : widths) {
        const std::size_t inRow = RowBytes(kYuy2, sw);
        std::vector<std::uint8_t> in = Picture(kYuy2, inRow * sh, seed++);
        const ddraw::Plane s{Format::Yuy2, in.data(), static_cast<std::ptrdiff_t>(inRow), sw, sh};
        const RECT src{0, 0, sw, sh}, whole{0, 0, dw, dh};
        // libyuv's own: the planes scaled whole, filtered along the rows, then to 32-bit RGB.
        const int cw = (sw + 1) / 2, dcw = (dw + 1) / 2;
        std::vector<std::uint8_t> y(sw * sh), u(cw * sh), v(cw * sh), y2(dw * sh), u2(dcw * sh), v2(dcw * sh);
        libyuv::YUY2ToI422(in.data(), static_cast<int>(inRow), y.data(), sw, u.data(), cw, v.data(), cw, sw, sh);
        libyuv::ScalePlane(y.data(), sw, sw, sh, y2.data(), dw, dw, sh, libyuv::kFilterBilinear);
        libyuv::ScalePlane(u.data(), cw, cw, sh, u2.data(), dcw, dcw, sh, libyuv::kFilterBilinear);
        libyuv::ScalePlane(v.data(), cw, cw, sh, v2.data(), dcw, dcw, sh, libyuv::kFilterBilinear);
        std::vector<std::uint8_t> rows(4 * static_cast<std::size_t>(dw) * sh);
        libyuv::I422ToARGB(y2.data(), dw, u2.data(), dcw, v2.data(), dcw, rows.data(), 4 * dw, dw, sh);
        for (const Layout* to : {&kRgb32, &kRgb565}) {
            SCOPED_TRACE(std::to_string(sw) + " -> " + std::to_string(dw) + " " + to->ffmpegName);
            const std::size_t outRow = RowBytes(*to, dw);
            const int pixel = to->bits / 8;
            std::vector<std::uint8_t> all(outRow * dh, 0);
            const ddraw::Plane d{to->format, all.data(), static_cast<std::ptrdiff_t>(outRow), dw, dh};
            ddraw::StretchRect(d, whole, whole, -1, s, src, {}, ddraw::StretchFilter::Display);
            if (to == &kRgb32)
                for (int row = 0; row < dh; ++row) {
                    const std::uint8_t* want = rows.data() + 4 * dw * ddraw::NearestSource(row, sh, dh);
                    EXPECT_EQ(Hex(all.data() + row * outRow, outRow), Hex(want, outRow)) << "row " << row;
                }
            for (const RECT& area : {RECT{1, 2, dw - 1, 6}, RECT{dw / 3, 0, std::min(dw, dw / 3 + 3), dh},
                                     RECT{dw - 1, 1, dw, 2}, RECT{0, 3, 1, 5}}) {
                SCOPED_TRACE("columns " + std::to_string(area.left) + "-" + std::to_string(area.right));
                std::vector<std::uint8_t> part(outRow * dh, 0x5A);
                const ddraw::Plane p{to->format, part.data(), static_cast<std::ptrdiff_t>(outRow), dw, dh};
                // Another picture stretched first: what a part reads it converts itself, not what is left over.
                std::vector<std::uint8_t> before = Picture(kYuy2, inRow * sh, seed + 100), scrap(all);
                ddraw::StretchRect(
                    ddraw::Plane{to->format, scrap.data(), static_cast<std::ptrdiff_t>(outRow), dw, dh}, whole, whole,
                    -1, ddraw::Plane{Format::Yuy2, before.data(), static_cast<std::ptrdiff_t>(inRow), sw, sh}, src, {},
                    ddraw::StretchFilter::Display);
                ddraw::StretchRect(p, whole, area, -1, s, src, {}, ddraw::StretchFilter::Display);
                for (int row = 0; row < dh; ++row) {
                    std::vector<std::uint8_t> want(all.begin() + row * outRow, all.begin() + (row + 1) * outRow);
                    if (row < area.top || row >= area.bottom)
                        std::fill(want.begin(), want.end(), 0x5A);
                    std::fill(want.begin(), want.begin() + pixel * area.left, 0x5A);
                    std::fill(want.begin() + pixel * area.right, want.end(), 0x5A);
                    EXPECT_EQ(Hex(part.data() + row * outRow, outRow), Hex(want.data(), outRow)) << "row " << row;
                }
            }
        }
    }
}

// Into packed YUV at an odd place, or clipped to one, a blit keeps the luma of the pixels outside it that share
// a pair with its own, and gives its pixels the luma a blit of the whole picture gives them.
TEST_F(ConversionTest, PackedYuvAtOddPlacesKeepsItsNeighbours) {
    struct Shape {
        const Layout& from;
        int sw, dw; // source and destination widths: a conversion, or a stretch
    };
    for (const Shape& shape : {Shape{kRgb32, 5, 5}, Shape{kYuy2, 5, 9}, Shape{kYuy2, 4, 4}, Shape{kRgb32, 3, 6}})
        for (int left : {1, 2, 3}) {
            SCOPED_TRACE(std::string(shape.from.ffmpegName) + " " + std::to_string(shape.sw) + " -> " +
                         std::to_string(shape.dw) + " at " + std::to_string(left));
            const int h = 2, W = 16;
            LPDIRECTDRAWSURFACE source = Make(shape.from, shape.sw, h), whole = Make(kYuy2, shape.dw, h),
                                target = Make(kYuy2, W, h);
            ASSERT_TRUE(source && whole && target);
            const std::vector<std::uint8_t> in = Picture(shape.from, RowBytes(shape.from, shape.sw) * h, 99);
            Put(source, in.data(), RowBytes(shape.from, shape.sw), h);
            RECT sourceRect{0, 0, shape.sw, h}, wholeRect{0, 0, shape.dw, h};
            ASSERT_EQ(whole->Blt(&wholeRect, source, &sourceRect, DDBLT_WAIT, nullptr), DD_OK);
            const std::vector<std::uint8_t> alone = Get(whole, RowBytes(kYuy2, shape.dw), h);
            const std::vector<std::uint8_t> marks = Noise(RowBytes(kYuy2, W) * h, 5);
            Put(target, marks.data(), RowBytes(kYuy2, W), h);
            RECT at{left, 0, left + shape.dw, h};
            ASSERT_EQ(target->Blt(&at, source, &sourceRect, DDBLT_WAIT, nullptr), DD_OK);
            const std::vector<std::uint8_t> got = Get(target, RowBytes(kYuy2, W), h);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < W; ++x) {
                    const std::uint8_t luma = got[y * RowBytes(kYuy2, W) + 2 * x];
                    if (x < at.left || x >= at.right)
                        EXPECT_EQ(luma, marks[y * RowBytes(kYuy2, W) + 2 * x]) << x << "," << y << " outside";
                    else
                        EXPECT_EQ(luma, alone[y * RowBytes(kYuy2, shape.dw) + 2 * (x - left)]) << x << "," << y;
                }
            source->Release();
            whole->Release();
            target->Release();
        }
}

// A blit within one surface onto an overlapping place reads the source as it was: each moved row is its source
// row, not a row the blit already wrote.
TEST_F(ConversionTest, ACopyWithinOneSurfaceReadsItsSourceAsItWas) {
    struct Move {
        const Layout& layout;
        RECT from, to;
    };
    const Move moves[] = {
        {kRgb32, RECT{0, 0, 8, 6}, RECT{0, 2, 8, 8}},    // down, a plain copy
        {kRgb32, RECT{0, 0, 8, 6}, RECT{1, 1, 9, 7}},    // down and right
        {kYuy2, RECT{0, 0, 8, 6}, RECT{0, 1, 8, 7}},     // packed YUV down
        {kYuy2, RECT{2, 2, 8, 8}, RECT{0, 0, 12, 9}},    // packed YUV stretched over its own source
        {kRgb565, RECT{0, 0, 4, 4}, RECT{2, 2, 10, 10}}, // through RGB, stretched
    };
    for (const Move& m : moves) {
        SCOPED_TRACE(std::string(m.layout.ffmpegName) + " to " + std::to_string(m.to.left) + "," +
                     std::to_string(m.to.top));
        const int W = 12, H = 10;
        LPDIRECTDRAWSURFACE surface = Make(m.layout, W, H), copy = Make(m.layout, W, H);
        ASSERT_TRUE(surface && copy);
        const std::vector<std::uint8_t> bytes = Noise(RowBytes(m.layout, W) * H, 3);
        Put(surface, bytes.data(), RowBytes(m.layout, W), H);
        Put(copy, bytes.data(), RowBytes(m.layout, W), H);
        // The same blit from an untouched copy of the surface is what the move must give.
        RECT from = m.from, to = m.to;
        ASSERT_EQ(copy->Blt(&to, surface, &from, DDBLT_WAIT, nullptr), DD_OK);
        ASSERT_EQ(surface->Blt(&to, surface, &from, DDBLT_WAIT, nullptr), DD_OK);
        EXPECT_EQ(Get(surface, RowBytes(m.layout, W), H), Get(copy, RowBytes(m.layout, W), H));
        surface->Release();
        copy->Release();
    }
}

} // namespace
