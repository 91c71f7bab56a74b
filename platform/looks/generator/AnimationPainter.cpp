// telvio-animgen: draws the company animation the About box plays ("Vorkel.AVI"): a turning emblem with a
// ring of lights running round it, as uncompressed 24-bit frames in an AVI file. The background is the
// colour the animation control leaves transparent (the first pixel's): a dark slate near the dialog skin, so
// that the soft edges blend into the skin and not into a colour of their own.
#include "Canvas.h"

#include "avi/io.h"
#include "avi/writer.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int kSize = 88;
constexpr int kFrames = 24;
constexpr double kPi = 3.14159265358979323846;

looks::Canvas PaintFrame(int frame) {
    using looks::Rgb;
    looks::Canvas c(kSize, kSize, Rgb{48, 56, 74});
    const double cx = kSize / 2.0, cy = kSize / 2.0;
    const double turn = 2 * kPi * frame / kFrames;
    // The emblem: a shaded disc whose highlight moves with the turn, and the letter.
    c.Disc(cx + 1, cy + 2, 30, Rgb{20, 30, 60}, 0.6);
    c.Disc(cx, cy, 30, Rgb{24, 58, 130});
    c.Disc(cx, cy, 27, Rgb{46, 104, 196});
    c.Disc(cx - 9 + 4 * std::cos(turn), cy - 10 + 2 * std::sin(turn), 13, Rgb{255, 255, 255}, 0.22);
    c.Ring(cx, cy, 27, 1.5, Rgb{150, 200, 255}, 0.8);
    c.Text("T", cx, cy + 1, 28, Rgb{255, 255, 255});
    // Twelve lights round it, the brightest running ahead and the others fading behind.
    for (int i = 0; i < 12; ++i) {
        const double a = turn + 2 * kPi * i / 12;
        const double fade = (i + 1) / 12.0;
        const double x = cx + 38 * std::cos(a), y = cy + 38 * std::sin(a);
        c.Disc(x, y, 2 + 2.5 * fade, looks::Mix(Rgb{40, 80, 150}, Rgb{255, 220, 90}, fade));
    }
    return c;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: telvio-animgen <output file>\n");
        return 2;
    }
    struct Header {
        std::uint32_t size;
        std::int32_t width, height;
        std::uint16_t planes, bitCount;
        std::uint32_t compression, sizeImage;
        std::int32_t xPels, yPels;
        std::uint32_t used, important;
    } h{40, kSize, kSize, 1, 24, 0, kSize * 3 * kSize, 0, 0, 0, 0};
    static_assert(sizeof(Header) == 40);
    telvio::avi::MemorySink sink;
    telvio::avi::Writer writer(sink, telvio::avi::WriterOptions{false, true});
    telvio::avi::StreamFormat format;
    format.scale = 1;
    format.rate = 12;
    format.frameRight = kSize;
    format.frameBottom = kSize;
    format.format.assign(reinterpret_cast<const std::uint8_t*>(&h), reinterpret_cast<const std::uint8_t*>(&h + 1));
    writer.AddStream(format);
    if (!writer.Begin()) {
        std::fprintf(stderr, "telvio-animgen: %s\n", writer.error().c_str());
        return 1;
    }
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(kSize) * 3 * kSize);
    for (int f = 0; f < kFrames; ++f) {
        const looks::Canvas c = PaintFrame(f);
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                const looks::Rgb p = c.Get(x, kSize - 1 - y); // bottom-up rows
                std::uint8_t* q = &rows[(static_cast<std::size_t>(y) * kSize + x) * 3];
                q[0] = static_cast<std::uint8_t>(p.b);
                q[1] = static_cast<std::uint8_t>(p.g);
                q[2] = static_cast<std::uint8_t>(p.r);
            }
        if (!writer.WriteChunk(0, rows.data(), rows.size(), true)) {
            std::fprintf(stderr, "telvio-animgen: %s\n", writer.error().c_str());
            return 1;
        }
    }
    if (!writer.Finish()) {
        std::fprintf(stderr, "telvio-animgen: %s\n", writer.error().c_str());
        return 1;
    }
    FILE* out = std::fopen(argv[1], "wb");
    if (!out)
        return 1;
    const auto& bytes = sink.bytes();
    const std::size_t size = static_cast<std::size_t>(writer.size());
    const bool ok = std::fwrite(bytes.data(), 1, size, out) == size;
    return std::fclose(out) == 0 && ok ? 0 : 1;
}
