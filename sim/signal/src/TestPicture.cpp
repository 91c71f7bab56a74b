#include "sim/signal/TestPicture.h"

#include "Noise.h"
#include "sim/signal/Font.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

namespace telvio::sim {

namespace {

// Layout: horizontally in 1/120 of the width, vertically in 1/50 of the height.
constexpr int kColumns = 120;
constexpr int kRows = 50;
constexpr int kBarsEnd = 15;
constexpr int kBandEnd = 19;
constexpr int kTextTop = 21;
constexpr int kTextLineStep = 9;
constexpr int kTextLeft = 12;
constexpr int kCharAdvance = kGlyphWidth + 1;
constexpr int kBlockWidth = 8;
constexpr int kBlockCycle = kColumns;
constexpr int kMaxDimension = 8192;

struct Yuv {
    std::uint8_t y, u, v;
};

constexpr Yuv kBlack{16, 128, 128};
constexpr Yuv kWhite{235, 128, 128};
constexpr Yuv kBars[7] = {{180, 128, 128}, {162, 44, 142}, {131, 156, 44}, {112, 72, 58},
                          {84, 184, 198},  {65, 100, 212}, {35, 212, 114}};
constexpr Yuv kBackgrounds[8] = {{40, 170, 110}, {60, 100, 90}, {45, 110, 170}, {50, 128, 128},
                                 {45, 160, 160}, {70, 140, 80}, {60, 100, 150}, {80, 80, 130}};
constexpr int kTextThreshold = 160;

bool Usable(const PictureBuffer& b) {
    if (!b.data || b.width < 2 || b.height < 1 || b.width > kMaxDimension || b.height > kMaxDimension)
        return false;
    if (b.format == PixelFormat::Yuy2)
        return b.width % 2 == 0 && b.pitch >= static_cast<std::ptrdiff_t>(b.width) * 2;
    return b.pitch >= static_cast<std::ptrdiff_t>(b.width) * 4;
}

// Vertical position of an output row in 1/50 of the picture, and the field it shows.
struct RowPlace {
    int unit;
    std::uint64_t field;
};

RowPlace PlaceRow(int row, int height, PictureForm form, std::uint64_t field) {
    if (form == PictureForm::Frame) {
        std::uint64_t first = field & ~std::uint64_t{1};
        return {static_cast<int>((2LL * row + 1) * kRows / (2LL * height)),
                first + static_cast<std::uint64_t>(row & 1)};
    }
    long long parity = static_cast<long long>(field & 1);
    return {static_cast<int>((4LL * row + 2 * parity + 1) * kRows / (4LL * height)), field};
}

std::uint8_t Clamp(int v, int lo, int hi) {
    return static_cast<std::uint8_t>(std::clamp(v, lo, hi));
}

void Store(const PictureBuffer& out, int row, const std::vector<Yuv>& line) {
    std::uint8_t* p = out.data + static_cast<std::ptrdiff_t>(row) * out.pitch;
    if (out.format == PixelFormat::Yuy2) {
        for (int x = 0; x + 1 < out.width; x += 2) {
            p[2 * x] = line[x].y;
            p[2 * x + 1] = line[x].u;
            p[2 * x + 2] = line[x + 1].y;
            p[2 * x + 3] = line[x].v;
        }
        return;
    }
    for (int x = 0; x < out.width; ++x) {
        int c = line[x].y - 16, d = line[x].u - 128, e = line[x].v - 128;
        p[4 * x] = Clamp((298 * c + 516 * d + 128) >> 8, 0, 255);
        p[4 * x + 1] = Clamp((298 * c - 100 * d - 208 * e + 128) >> 8, 0, 255);
        p[4 * x + 2] = Clamp((298 * c + 409 * e + 128) >> 8, 0, 255);
        p[4 * x + 3] = 0;
    }
}

int LumaAt(const PictureBuffer& b, int x, int row) {
    const std::uint8_t* p = b.data + static_cast<std::ptrdiff_t>(row) * b.pitch;
    if (b.format == PixelFormat::Yuy2)
        return p[2 * x];
    return ((66 * p[4 * x + 2] + 129 * p[4 * x + 1] + 25 * p[4 * x] + 128) >> 8) + 16;
}

std::uint64_t PixelSeed(std::uint64_t field, int row, int x) {
    return (field << 26) ^ (static_cast<std::uint64_t>(row) << 13) ^ static_cast<std::uint64_t>(x);
}

std::string Upper(const std::string& s) {
    std::string out;
    for (char c : s)
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

} // namespace

std::array<std::string, TestPicture::kTextLines> TestPicture::TextLines(const Station& station, const FieldTime& time) {
    // Both fields of a frame show the frame's time, so that the text of a frame is whole.
    std::int64_t h = HundredthsOfDay({time.field & ~std::uint64_t{1}, time.startSecondsOfDay}, station.standard);
    char clock[32], frame[32];
    std::snprintf(clock, sizeof clock, "%02d:%02d:%02d.%02d", static_cast<int>(h / 360000),
                  static_cast<int>(h / 6000 % 60), static_cast<int>(h / 100 % 60), static_cast<int>(h % 100));
    std::snprintf(frame, sizeof frame, "FRAME %07llu", static_cast<unsigned long long>(FrameOf(time) % 10000000));
    return {Upper(station.name).substr(0, kMaxTextLength), clock, frame};
}

namespace {

// A stretch of one colour in a row, up to (not including) pixel end.
struct Run {
    int end;
    Yuv colour;
};

// A row as runs, or as pixels where noise makes each one differ.
struct Row {
    const std::vector<Run>* runs = nullptr;
    const std::vector<Yuv>* pixels = nullptr;
};

void Expand(const std::vector<Run>& runs, std::vector<Yuv>* line) {
    int x = 0;
    for (const Run& run : runs) {
        std::fill(line->begin() + x, line->begin() + run.end, run.colour);
        x = run.end;
    }
}

// The rows of the station's picture in turn: emit(row, line) with the row's runs or pixels, or with an empty row
// when the row shows what the row above it shows.
template <typename Emit>
void MakeRows(const Station& station, const FieldTime& time, PictureForm form, int width, int height, int noise,
              Emit&& emit) {
    std::vector<Run> runs;
    if (InSyncMark(station.sound, time.startNanoseconds)) {
        // The sync mark: the whole field white.
        runs.push_back({width, kWhite});
        emit(0, Row{&runs, nullptr});
        for (int row = 1; row < height; ++row)
            emit(row, Row{});
        return;
    }
    const std::array<std::string, TestPicture::kTextLines> text = TestPicture::TextLines(station, time);
    std::array<std::vector<const GlyphRows*>, TestPicture::kTextLines> glyphs;
    for (int i = 0; i < TestPicture::kTextLines; ++i)
        for (char c : text[i])
            glyphs[i].push_back(FontHas(c) ? FindGlyph(c) : FindGlyph('?'));
    const Yuv background = kBackgrounds[static_cast<unsigned>(station.look) % 8];
    const int barShift = static_cast<int>(static_cast<unsigned>(station.look) % 7);

    // Horizontal places, once per call: where each layout column ends (a narrow picture has empty columns) and
    // the bars as runs.
    std::array<int, kColumns> columnEnd{};
    std::vector<Run> bars;
    bars.reserve(7);
    runs.reserve(kColumns);
    // Pixel x lies in layout column floor((2x + 1) * kColumns / 2w) and bar floor((2x + 1) * 7 / 2w); both are
    // stepped along without a division per pixel.
    const long long twiceWidth = 2LL * width;
    int column = 0, barIndex = 0;
    for (int x = 0; x < width; ++x) {
        const long long centre = 2LL * x + 1;
        while ((column + 1) * twiceWidth <= centre * kColumns)
            ++column;
        while ((barIndex + 1) * twiceWidth <= centre * 7)
            ++barIndex;
        columnEnd[static_cast<std::size_t>(column)] = x + 1;
        const Yuv colour = kBars[(barIndex + barShift) % 7];
        if (bars.empty() || bars.back().colour.y != colour.y || bars.back().colour.u != colour.u ||
            bars.back().colour.v != colour.v)
            bars.push_back({x + 1, colour});
        else
            bars.back().end = x + 1;
    }
    for (int k = 1; k < kColumns; ++k)
        columnEnd[k] = std::max(columnEnd[k], columnEnd[k - 1]);
    // Runs of a row whose colour is set per layout column; neighbours of one colour join.
    const auto byColumn = [&](auto&& isOn, Yuv on, Yuv off) {
        runs.clear();
        bool was = false;
        for (int k = 0; k < kColumns; ++k) {
            const bool is = isOn(k);
            if (k > 0 && is == was)
                runs.back().end = columnEnd[k];
            else
                runs.push_back({columnEnd[k], is ? on : off});
            was = is;
        }
    };
    std::vector<Yuv> line(static_cast<std::size_t>(noise > 0 ? width : 0));
    // Without noise a row is made of what it shows (the bars, the band at its block, a row of the text area):
    // a row showing the same as the one above is a copy of it.
    long long previousShows = -2;
    const detail::NoiseSource noiseSource(noise);
    for (int row = 0; row < height; ++row) {
        RowPlace place = PlaceRow(row, height, form, time.field);
        if (noise == 0) {
            long long shows;
            if (place.unit < kBarsEnd) {
                shows = -1;
            } else if (place.unit < kBandEnd) {
                shows = -3 - static_cast<long long>(place.field % kBlockCycle);
            } else {
                const int offset = place.unit - kTextTop;
                const bool inText = offset >= 0 && offset / kTextLineStep < TestPicture::kTextLines &&
                                    offset % kTextLineStep < kGlyphHeight;
                shows = inText ? offset : kRows + 1;
            }
            if (row > 0 && shows == previousShows) {
                emit(row, Row{});
                continue;
            }
            previousShows = shows;
        }
        const std::vector<Run>* made = &runs;
        if (place.unit < kBarsEnd) {
            made = &bars;
        } else if (place.unit < kBandEnd) {
            const int block = static_cast<int>(place.field % kBlockCycle);
            byColumn([&](int k) { return ((k - block + kBlockCycle) % kBlockCycle) < kBlockWidth; }, kWhite, kBlack);
        } else {
            const int offset = place.unit - kTextTop;
            const int textLine = offset / kTextLineStep, glyphRow = offset % kTextLineStep;
            if (offset >= 0 && textLine < TestPicture::kTextLines && glyphRow < kGlyphHeight) {
                const auto& lineGlyphs = glyphs[textLine];
                const int characters = static_cast<int>(lineGlyphs.size());
                byColumn(
                    [&](int k) {
                        const int c = k - kTextLeft, character = c / kCharAdvance, gx = c % kCharAdvance;
                        return c >= 0 && character < characters && gx < kGlyphWidth &&
                               ((*lineGlyphs[character])[glyphRow] & (0x10 >> gx)) != 0;
                    },
                    kWhite, background);
            } else {
                runs.assign(1, Run{width, background});
            }
        }
        if (noise > 0) {
            Expand(*made, &line);
            for (int x = 0; x < width; ++x)
                line[x].y = Clamp(line[x].y + noiseSource.At(PixelSeed(place.field, row, x)), 16, 235);
            emit(row, Row{nullptr, &line});
        } else {
            emit(row, Row{made, nullptr});
        }
    }
}

// Snow: each row is a stretch of one noise texture made once, at a place drawn per field and row, so no two rows
// and no two fields show the same while a row costs a copy. The texture is kept as luma, as YUY2 and as 32-bit
// RGB, each converted once.
constexpr std::size_t kSnowTexture = 65536 + kMaxDimension;

std::uint8_t SnowLumaAt(std::size_t i) {
    return static_cast<std::uint8_t>(16 + detail::Mix64(0x5EED0000000000ULL + i) % 220);
}

const std::vector<std::uint8_t>& SnowTexture(PixelFormat format, bool planar) {
    static const std::vector<std::uint8_t> luma = [] {
        std::vector<std::uint8_t> t(kSnowTexture);
        for (std::size_t i = 0; i < t.size(); ++i)
            t[i] = SnowLumaAt(i);
        return t;
    }();
    if (planar)
        return luma;
    static const std::vector<std::uint8_t> yuy2 = [] {
        std::vector<std::uint8_t> t(2 * kSnowTexture);
        for (std::size_t i = 0; i < kSnowTexture; ++i) {
            t[2 * i] = luma[i];
            t[2 * i + 1] = 128;
        }
        return t;
    }();
    static const std::vector<std::uint8_t> rgb = [] {
        std::vector<std::uint8_t> t(4 * kSnowTexture);
        for (std::size_t i = 0; i < kSnowTexture; ++i) {
            const std::uint8_t grey = Clamp((298 * (luma[i] - 16) + 128) >> 8, 0, 255);
            t[4 * i] = t[4 * i + 1] = t[4 * i + 2] = grey;
            t[4 * i + 3] = 0;
        }
        return t;
    }();
    return format == PixelFormat::Yuy2 ? yuy2 : rgb;
}

// Where a row of snow starts in the texture.
std::size_t SnowPlace(std::uint64_t field, int row, int width) {
    return static_cast<std::size_t>(detail::Mix64(PixelSeed(field, row, 0)) %
                                    (kSnowTexture - static_cast<std::size_t>(width) + 1));
}

// Stores rows into a buffer; a repeated row is a copy of the one above.
auto BufferRows(const PictureBuffer& out) {
    const std::size_t rowBytes = static_cast<std::size_t>(out.width) * (out.format == PixelFormat::Yuy2 ? 2 : 4);
    return [&out, rowBytes, line = std::vector<Yuv>(static_cast<std::size_t>(out.width))](int row,
                                                                                          const Row& made) mutable {
        if (made.pixels != nullptr) {
            Store(out, row, *made.pixels);
            return;
        }
        if (made.runs != nullptr) {
            Expand(*made.runs, &line);
            Store(out, row, line);
            return;
        }
        std::uint8_t* p = out.data + static_cast<std::ptrdiff_t>(row) * out.pitch;
        std::memcpy(p, p - out.pitch, rowBytes);
    };
}

bool StartPlanes(int width, int height, PlanarPicture* out) {
    if (out == nullptr || width < 2 || width % 2 != 0 || height < 1 || width > kMaxDimension || height > kMaxDimension)
        return false;
    out->width = width;
    out->height = height;
    const std::size_t lines = static_cast<std::size_t>(height);
    const std::size_t widths[3] = {static_cast<std::size_t>(width), static_cast<std::size_t>(width / 2),
                                   static_cast<std::size_t>(width / 2)};
    for (int p = 0; p < 3; ++p) {
        // Room for every row, so no row moves while the picture is made.
        if (out->storage[p].size() < widths[p] * lines)
            out->storage[p].resize(widths[p] * lines);
        out->rows[p].assign(lines, nullptr);
    }
    return true;
}

// Stores rows into planes; a repeated row shares the bytes of the one above. A pixel pair's chroma is its first
// pixel's, so a run [a, b) gives the chroma of the pairs from (a + 1) / 2 up to (b + 1) / 2.
auto PlaneRows(PlanarPicture* out) {
    return [out, used = std::size_t{0}](int row, const Row& made) mutable {
        const auto r = static_cast<std::size_t>(row);
        if (made.runs == nullptr && made.pixels == nullptr) {
            for (int p = 0; p < 3; ++p)
                out->rows[p][r] = out->rows[p][r - 1];
            return;
        }
        const int pairs = out->width / 2;
        std::uint8_t* y = out->storage[0].data() + used * static_cast<std::size_t>(out->width);
        std::uint8_t* u = out->storage[1].data() + used * static_cast<std::size_t>(pairs);
        std::uint8_t* v = out->storage[2].data() + used * static_cast<std::size_t>(pairs);
        ++used;
        if (made.runs != nullptr) {
            int x = 0;
            for (const Run& run : *made.runs) {
                if (run.end <= x)
                    continue;
                std::memset(y + x, run.colour.y, static_cast<std::size_t>(run.end - x));
                const int first = (x + 1) / 2, last = (run.end + 1) / 2;
                std::memset(u + first, run.colour.u, static_cast<std::size_t>(last - first));
                std::memset(v + first, run.colour.v, static_cast<std::size_t>(last - first));
                x = run.end;
            }
        } else {
            const std::vector<Yuv>& line = *made.pixels;
            for (int x = 0; x < pairs; ++x) {
                y[2 * x] = line[2 * x].y;
                y[2 * x + 1] = line[2 * x + 1].y;
                u[x] = line[2 * x].u;
                v[x] = line[2 * x].v;
            }
        }
        out->rows[0][r] = y;
        out->rows[1][r] = u;
        out->rows[2][r] = v;
    };
}

} // namespace

bool TestPicture::Render(const Station& station, const FieldTime& time, PictureForm form, const PictureBuffer& out,
                         int noise) {
    if (station.noiseOnly || noise >= 255)
        return RenderSnow(time.field, form, out);
    if (!Usable(out))
        return false;
    MakeRows(station, time, form, out.width, out.height, std::max(0, noise), BufferRows(out));
    return true;
}

bool TestPicture::RenderSnow(std::uint64_t field, PictureForm form, const PictureBuffer& out) {
    if (!Usable(out))
        return false;
    const std::size_t bytes = out.format == PixelFormat::Yuy2 ? 2 : 4;
    const std::uint8_t* texture = SnowTexture(out.format, false).data();
    for (int row = 0; row < out.height; ++row) {
        const RowPlace place = PlaceRow(row, out.height, form, field);
        std::memcpy(out.data + static_cast<std::ptrdiff_t>(row) * out.pitch,
                    texture + bytes * SnowPlace(place.field, row, out.width),
                    bytes * static_cast<std::size_t>(out.width));
    }
    return true;
}

bool TestPicture::RenderPlanes(const Station& station, const FieldTime& time, PictureForm form, int width, int height,
                               PlanarPicture* out, int noise) {
    if (station.noiseOnly || noise >= 255)
        return RenderSnowPlanes(time.field, form, width, height, out);
    if (!StartPlanes(width, height, out))
        return false;
    MakeRows(station, time, form, width, height, std::max(0, noise), PlaneRows(out));
    return true;
}

bool TestPicture::RenderSnowPlanes(std::uint64_t field, PictureForm form, int width, int height, PlanarPicture* out) {
    if (!StartPlanes(width, height, out))
        return false;
    // Luma rows lie in the texture itself; every chroma row is one row of 128.
    const std::uint8_t* texture = SnowTexture(PixelFormat::Yuy2, true).data();
    std::uint8_t* grey = out->storage[1].data();
    std::memset(grey, 128, static_cast<std::size_t>(width / 2));
    for (int row = 0; row < height; ++row) {
        const auto r = static_cast<std::size_t>(row);
        out->rows[0][r] = texture + SnowPlace(PlaceRow(row, height, form, field).field, row, width);
        out->rows[1][r] = grey;
        out->rows[2][r] = grey;
    }
    return true;
}

std::string TestPicture::ReadText(const PictureBuffer& picture, PictureForm form, int parity, int line) {
    if (!Usable(picture) || line < 0 || line >= kTextLines)
        return {};
    const long long h = picture.height, w = picture.width;
    auto rowOf = [&](int unit) -> int {
        // The output row whose centre lies nearest the middle of the layout unit.
        long long r;
        if (form == PictureForm::Frame)
            r = (2LL * unit + 1) * h / (2LL * kRows);
        else
            r = ((2LL * unit + 1) * 4 * h / (2LL * kRows) - 1 - 2LL * (parity & 1) + 2) / 4;
        return static_cast<int>(std::clamp(r, 0LL, h - 1));
    };
    std::string text;
    for (std::size_t index = 0; index < kMaxTextLength; ++index) {
        GlyphRows rows{};
        for (int gy = 0; gy < kGlyphHeight; ++gy) {
            int row = rowOf(kTextTop + line * kTextLineStep + gy);
            for (int gx = 0; gx < kGlyphWidth; ++gx) {
                int unit = kTextLeft + static_cast<int>(index) * kCharAdvance + gx;
                int x = static_cast<int>(std::clamp((2LL * unit + 1) * w / (2LL * kColumns), 0LL, w - 1));
                if (LumaAt(picture, x, row) >= kTextThreshold)
                    rows[gy] |= static_cast<std::uint8_t>(0x10 >> gx);
            }
        }
        char c = CharacterOfGlyph(rows);
        text += c ? c : '?';
    }
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

} // namespace telvio::sim
