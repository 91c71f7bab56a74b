// Caption and teletext data through the raw VBI line and back, with slicers of the test's own that take
// their bit clock from the run-in.
#include "sim/signal/VbiLine.h"

#include "sim/signal/CaptionScript.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <vector>

namespace telvio::sim {
namespace {

using Line = std::array<std::uint8_t, kVbiSamplesPerLine>;

// A place where the line passes the threshold, as a fractional sample index, so that an edge lying
// between two samples can still time the bit clock.
struct Crossing {
    double at;
    bool rising;
};

// Each position comes from a straight line between the samples on both sides: with threshold 40,
// samples 10 and 50 at indexes 4 and 5 give 4 + 30/40 = 4.75, rising. A sample equal to the
// threshold counts as above it. The two samples lie on different sides, so b - a is never zero.
// Crossings come out in ascending order, rising and falling in turn.
std::vector<Crossing> Crossings(const Line& l, double threshold) {
    std::vector<Crossing> out;
    for (int n = 1; n < kVbiSamplesPerLine; ++n) {
        double a = l[n - 1], b = l[n];
        if ((a < threshold) != (b < threshold))
            out.push_back({n - 1 + (threshold - a) / (b - a), b >= threshold});
    }
    return out;
}

// Interpolates linearly, so 40 and 80 at indexes 10 and 11 read 50 at 10.25. A position without a
// sample on both sides gives -1, which no byte sample can produce; both slicers use it to notice
// the end of the line.
int SampleAt(const Line& l, double at) {
    int n = static_cast<int>(std::floor(at));
    double f = at - n;
    if (n < 0 || n + 1 >= kVbiSamplesPerLine)
        return -1;
    return static_cast<int>(std::lround(l[n] + (l[n + 1] - l[n]) * f));
}

// Seven run-in cycles give the bit period; the start bit's rise after them gives the phase.
std::optional<CaptionPair> SliceCaption(const Line& l) {
    // The levels are taken ahead of the data bits, so the threshold does not depend on the bytes
    // sent.
    auto [lo, hi] = std::minmax_element(l.begin(), l.begin() + 450);
    double threshold = (*lo + *hi) / 2.0;
    std::vector<double> rises;
    for (const auto& c : Crossings(l, threshold))
        if (c.rising)
            rises.push_back(c.at);
    if (rises.size() < 8)
        return std::nullopt;
    // Seven rises span six periods: rises at 30 and 354 give 324 / 6 = 54 samples.
    double period = (rises[6] - rises[0]) / 6;
    // A run-in that simply went on would rise again one period later, so a limit of 1.5 periods
    // tells it from the pause before the start bit.
    if (rises[7] - rises[6] < 1.5 * period)
        return std::nullopt; // no zero start bits after the run-in
    std::uint16_t bits = 0;
    for (int j = 0; j < 16; ++j) {
        // The start bit fills the first period after its rise, so data bit 0 is centred 1.5
        // periods after that rise: 81 samples at a period of 54, and bit 15 at 891.
        int v = SampleAt(l, rises[7] + 1.5 * period + j * period);
        if (v < 0)
            return std::nullopt;
        if (v >= threshold)
            bits |= static_cast<std::uint16_t>(1 << j);
    }
    // Bits arrive lowest first and the first character precedes the second, so it is the low byte.
    // Parity bits stay in place for the caller to check or mask.
    return CaptionPair{static_cast<std::uint8_t>(bits & 0xFF), static_cast<std::uint8_t>(bits >> 8)};
}

// The run-in's edges give a first period; a fit over every edge of the line refines it.
std::optional<TeletextPacket> SliceTeletext(const Line& l) {
    auto [lo, hi] = std::minmax_element(l.begin(), l.end());
    double threshold = (*lo + *hi) / 2.0;
    auto edges = Crossings(l, threshold);
    // The two run-in bytes alternate 1 and 0, so each of their 16 bits begins with an edge and the
    // first edge rises. Edges 0 and 15 are therefore 15 bit periods apart.
    if (edges.size() < 16 || !edges[0].rising)
        return std::nullopt;
    // Refit the clock over ever longer stretches, so that no edge is given the wrong bit number.
    double start = edges[0].at, period = (edges[15].at - start) / 15;
    // An error in the period grows with the bit number: 0.5% is 0.3 of a bit at bit 60 but 1.8
    // bits at bit 360, enough to round to the wrong number. Each pass numbers its edges with the
    // clock of the pass before, and the last one takes in the whole line.
    for (double reach : {60.0, 120.0, 240.0, 1e9}) {
        double sn = 0, sb = 0, sc = 0, sbb = 0, sbc = 0;
        for (const auto& e : edges) {
            double b = std::round((e.at - start) / period);
            if (b > reach)
                break;
            sn += 1, sb += b, sc += e.at, sbb += b * b, sbc += b * e.at;
        }
        // Least squares over (bit number, position): the slope is the period and the intercept is
        // the start of bit 0. Edges 0, 1 and 2 at 10, 15 and 20 give (3 * 55 - 3 * 45) / (3 * 5 -
        // 3 * 3) = 5 and a start of (45 - 5 * 3) / 3 = 10.
        period = (sn * sbc - sb * sc) / (sn * sbb - sb * sb);
        start = (sc - period * sb) / sn;
    }
    std::vector<int> bits;
    // Reads bit centres until the line runs out, so whatever follows the packet adds surplus bits,
    // which the size checks below allow.
    for (int b = 0;; ++b) {
        int v = SampleAt(l, start + (b + 0.5) * period);
        if (v < 0)
            break;
        bits.push_back(v >= threshold ? 1 : 0);
    }
    // Lowest bit first, so 1 0 1 0 1 0 1 0 gives 0x55. The index is not checked here: eight bits
    // must exist from `first` on, which is why the size tests come before the calls.
    auto byteAt = [&](std::size_t first) {
        int v = 0;
        for (int i = 0; i < 8; ++i)
            v |= bits[first + i] << i;
        return static_cast<std::uint8_t>(v);
    };
    if (bits.size() < 24 || byteAt(0) != 0x55 || byteAt(8) != 0x55 || byteAt(16) != kTeletextFramingCode)
        return std::nullopt;
    // 24 bits of run-in and framing code plus 42 bytes make 360 bits; a shorter line is refused,
    // not returned in part.
    if (bits.size() < 24 + 42 * 8)
        return std::nullopt;
    TeletextPacket packet;
    for (std::size_t i = 0; i < packet.size(); ++i)
        packet[i] = byteAt(24 + 8 * i);
    return packet;
}

// Some pairs hold even-parity bytes such as 0xFF and 0x00, because SliceCaption returns raw bits
// without judging parity. 0xFF beside 0x01 also makes long runs without an edge, which a clock
// taken from the run-in alone has to bridge.
TEST(CaptionLine, BytesComeBackFromTheSampledLine) {
    const CaptionPair pairs[] = {{WithOddParity('H'), WithOddParity('I')},
                                 kNullCaptionPair,
                                 {0x94, 0x2C},
                                 {0xFF, 0x01},
                                 {0x01, 0xFF},
                                 {0x00, 0x00}};
    for (const CaptionPair& pair : pairs) {
        SCOPED_TRACE(pair.first * 256 + pair.second);
        Line line;
        MakeCaptionLine(pair, line.data());
        auto sliced = SliceCaption(line);
        ASSERT_TRUE(sliced);
        EXPECT_EQ(*sliced, pair);

        // The fixed sampling points of a hardware-style slicer: the run-in crest in the first 80 samples,
        // crests every 54 samples, data bit j at crest + 520 + 54 j.
        auto crest = std::max_element(line.begin(), line.begin() + 80);
        int k = static_cast<int>(crest - line.begin());
        EXPECT_GE(*crest, 120);
        for (int j = 1; j <= 6; ++j)
            EXPECT_LE(std::abs(line[k + 54 * j] - *crest), *crest / 5);
        // Half a period after the crest lies the trough, so this is the midpoint of the run-in's
        // swing.
        int threshold = (*crest + line[k + 27]) / 2;
        // The first byte forms the low half of the word: {0x94, 0x2C} becomes 0x2C94, so bit 0 is
        // 0 at k + 520 and bit 2 is 1 at k + 628.
        for (int j = 0; j < 16; ++j)
            EXPECT_EQ(line[k + 520 + 54 * j] >= threshold, (((pair.first | pair.second << 8) >> j) & 1) == 1) << j;
    }
}

// Parity is checked on the raw bytes first; then the parity bit is masked off and null bytes are
// dropped. That also removes the padding needed when a line has an odd number of characters, as
// both of these have.
TEST(CaptionLine, TheStreamRollsUpEachLineWithDoubledControlsAndOddParity) {
    const std::vector<std::string> lines = {"HELLO WORLD", "ODD"};
    std::vector<std::uint8_t> bytes;
    for (std::uint64_t frame = 0; frame < 2 * kCaptionFramesPerLine; ++frame) {
        CaptionPair p = CaptionPairForFrame(lines, frame);
        ASSERT_TRUE(HasOddParity(p.first) && HasOddParity(p.second)) << frame;
        for (std::uint8_t b : {p.first, p.second})
            if ((b & 0x7F) != 0)
                bytes.push_back(b & 0x7F);
    }
    // Three two-byte commands, each sent twice, fill six frames at two bytes a frame, so the text
    // begins on the seventh frame of a line.
    const std::vector<std::uint8_t> control = {0x14, 0x25, 0x14, 0x25, 0x14, 0x2D, 0x14, 0x2D, 0x14, 0x60, 0x14, 0x60};
    std::vector<std::uint8_t> expected = control;
    for (char c : std::string("HELLO WORLD"))
        expected.push_back(static_cast<std::uint8_t>(c));
    expected.insert(expected.end(), control.begin(), control.end());
    for (char c : std::string("ODD"))
        expected.push_back(static_cast<std::uint8_t>(c));
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(CaptionPairForFrame({}, 5), kNullCaptionPair);
    // With two lines the choice wraps round, so the third period shows the first line again.
    EXPECT_EQ(*CaptionLineForFrame(lines, 2 * kCaptionFramesPerLine), "HELLO WORLD");
}

// Valid codes differ in at least four bits, so one wrong bit still leaves a single nearest code,
// while two wrong bits can only be detected and give -1. The inner loop starts at i + 1 to try
// each of the 28 bit pairs once.
TEST(Teletext, HammingCodeRoundTripsCorrectsOneBitAndRejectsTwo) {
    EXPECT_EQ(Hamming84Encode(0), 0x15);
    EXPECT_EQ(Hamming84Encode(15), 0xEA);
    for (int n = 0; n < 16; ++n) {
        std::uint8_t code = Hamming84Encode(n);
        EXPECT_EQ(Hamming84Decode(code), n);
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(Hamming84Decode(static_cast<std::uint8_t>(code ^ (1 << i))), n) << n << " bit " << i;
            for (int j = i + 1; j < 8; ++j)
                EXPECT_EQ(Hamming84Decode(static_cast<std::uint8_t>(code ^ (1 << i) ^ (1 << j))), -1);
        }
    }
}

TEST(Teletext, PacketsComeBackFromTheSampledLine) {
    const TeletextPacket packets[] = {
        MakeTeletextHeader(100, 0, true, "100 LINDEN 21           12:34:56"),
        MakeTeletextRow(899, 23, "ROW TWENTY-THREE OF PAGE 899"),
        MakeTeletextRow(101, 1, ""),
    };
    for (const auto& packet : packets) {
        Line line;
        MakeTeletextLine(packet, line.data());
        auto sliced = SliceTeletext(line);
        ASSERT_TRUE(sliced);
        EXPECT_EQ(*sliced, packet);
        // Both levels appear early in the line, and the last bit ends inside it.
        auto [lo, hi] = std::minmax_element(line.begin() + 200, line.begin() + 400);
        EXPECT_EQ(*lo, VbiLevels{}.teletextLow);
        EXPECT_EQ(*hi, VbiLevels{}.teletextHigh);
        // The 45 bytes hold 360 bits, so the last bit's centre is 359.5 periods after the first
        // bit starts. SampleAt also needs a sample to its right, hence the margin at the end of
        // the line.
        double lastBitCentre = kTeletextFirstBitStart + (45 * 8 - 0.5) * kTeletextSamplesPerBitQ12 / 4096.0;
        EXPECT_LT(lastBitCentre, kVbiSamplesPerLine - 2);
    }
    auto header = packets[0];
    EXPECT_EQ(DecodeTeletextHeaderPage(header), 100);
    EXPECT_EQ(TeletextText(header), "100 LINDEN 21           12:34:56");
    auto row = DecodeTeletextAddress(packets[1]);
    ASSERT_TRUE(row);
    // The hundreds digit of page 899 is the magazine; the page itself travels only in the header,
    // so a row packet yields no page number.
    EXPECT_EQ(row->magazine, 8);
    EXPECT_EQ(row->row, 23);
    EXPECT_FALSE(DecodeTeletextHeaderPage(packets[1]));
    header[0] ^= 0x03; // two bits wrong in the address
    // A single wrong bit would have been corrected, so it takes two in the same byte to make the
    // address unreadable.
    EXPECT_FALSE(DecodeTeletextAddress(header));
}

TEST(VbiLine, StationsCarryTheirServicesOnTheRightLines) {
    const World& world = World::Default();
    const Station& captioned = *world.Find("METRO 3");
    const Station& teletext = *world.Find("LINDEN 21");
    const Station& plain = *world.Find("VALLEY 5");
    Line line;
    // Line 21 of the first field carries the caption pair of the frame; the second field null pairs outside
    // the extended data.
    FieldTime first{2 * (kCaptionFramesPerLine + 6), 3600}; // frame 66: roll-up, the first two characters
    EXPECT_EQ(RenderVbiLine(captioned, first, 21, line.data()), VbiContent::Caption);
    EXPECT_EQ(SliceCaption(line), CaptionPairForField(captioned, first));
    // The clock at 3600 seconds reads 01:00:00, so the text opens with "01".
    EXPECT_EQ(SliceCaption(line)->first & 0x7F, '0');
    EXPECT_EQ(SliceCaption(line)->second & 0x7F, '1');
    EXPECT_EQ(RenderVbiLine(captioned, {first.field + 1, 3600}, 21, line.data()), VbiContent::Caption);
    EXPECT_EQ(SliceCaption(line), kNullCaptionPair);
    EXPECT_EQ(RenderVbiLine(captioned, first, 20, line.data()), VbiContent::Blank);
    // A blank line is still written in full, which clears the caption left in the shared buffer.
    EXPECT_EQ(std::count(line.begin(), line.end(), VbiLevels{}.blank), kVbiSamplesPerLine);
    EXPECT_EQ(RenderVbiLine(plain, first, 21, line.data()), VbiContent::Blank);

    // Teletext: a header and 23 rows per page, pages in turn, on lines 7-22 of every field.
    std::vector<int> pages;
    int rows = 0;
    for (std::uint64_t field = 0; field < 6; ++field)
        for (int n = 6; n <= 23; ++n) {
            VbiContent content = RenderVbiLine(teletext, {field, 3600}, n, line.data());
            EXPECT_EQ(content, n >= 7 && n <= 22 ? VbiContent::Teletext : VbiContent::Blank) << n;
            if (content != VbiContent::Teletext)
                continue;
            auto packet = SliceTeletext(line);
            ASSERT_TRUE(packet);
            if (auto page = DecodeTeletextHeaderPage(*packet)) {
                pages.push_back(*page);
                EXPECT_EQ(TeletextText(*packet).substr(0, 13), std::to_string(*page) + " LINDEN 21");
                EXPECT_EQ(TeletextText(*packet).substr(24), "01:00:00");
            } else {
                ++rows;
            }
        }
    EXPECT_EQ(pages, (std::vector<int>{100, 101, 102, 100}));
    EXPECT_EQ(rows, 6 * 16 - 4);
}

// The script of a captioned station, sliced from its lines field by field: the three styles in turn, each
// line with the clock time at its start, control pairs twice, and extended data on the second fields.
TEST(CaptionScript, SegmentsComeBackFromTheLinesInTheirStylesWithTheClockTime) {
    const Station& station = *World::Default().Find("METRO 3");
    const std::int64_t start = 12 * 3600 + 34 * 60; // 12:34:00 at field 0
    struct Seen {
        std::vector<std::uint8_t> caption, extended;
    };
    std::vector<Seen> segments(3);
    Line line;
    for (std::uint64_t frame = 0; frame < 3 * kCaptionFramesPerLine; ++frame)
        for (int parity = 0; parity < 2; ++parity) {
            // The three segments last about six seconds from 12:34:00, so the minute in the
            // expected texts cannot change on the way.
            ASSERT_EQ(RenderVbiLine(station, {2 * frame + parity, start}, 21, line.data()), VbiContent::Caption);
            auto pair = SliceCaption(line);
            ASSERT_TRUE(pair) << frame;
            ASSERT_TRUE(HasOddParity(pair->first) && HasOddParity(pair->second)) << frame;
            auto& into = parity == 0 ? segments[frame / kCaptionFramesPerLine].caption
                                     : segments[frame / kCaptionFramesPerLine].extended;
            for (std::uint8_t b : {pair->first, pair->second})
                if ((b & 0x7F) != 0)
                    into.push_back(b & 0x7F);
        }
    auto bytes = [](std::initializer_list<std::uint8_t> controls, const std::string& text,
                    std::initializer_list<std::uint8_t> after) {
        std::vector<std::uint8_t> v(controls);
        v.insert(v.end(), text.begin(), text.end());
        v.insert(v.end(), after);
        return v;
    };
    // The modulo lets a station with only two captions repeat its first one in the third segment;
    // fewer than two would index past the end.
    const std::string texts[3] = {"12:34 " + station.captions[0], "12:34 " + station.captions[1],
                                  "12:34 " + station.captions[2 % station.captions.size()]};
    // The caption is loaded unseen and shown by the command after the text, so only this style has
    // trailing controls. The text is cut at 32 characters, the width of a caption row.
    EXPECT_EQ(segments[0].caption, bytes({0x14, 0x20, 0x14, 0x20, 0x14, 0x60, 0x14, 0x60}, texts[0].substr(0, 32),
                                         {0x14, 0x2F, 0x14, 0x2F}));
    EXPECT_EQ(segments[1].caption, bytes({0x14, 0x25, 0x14, 0x25, 0x14, 0x2D, 0x14, 0x2D, 0x14, 0x60, 0x14, 0x60},
                                         texts[1].substr(0, 32), {}));
    EXPECT_EQ(segments[2].caption, bytes({0x14, 0x29, 0x14, 0x29, 0x14, 0x60, 0x14, 0x60}, texts[2].substr(0, 32), {}));
    // Extended data: programme name and network name packets, each summing to 0 modulo 128.
    for (const Seen& seen : segments) {
        const auto& x = seen.extended;
        ASSERT_GE(x.size(), 6u);
        EXPECT_EQ(x[0], 0x01);
        EXPECT_EQ(x[1], 0x03);
        // The first packet is two header bytes, the text, 0x0F and a checksum. With a four-letter
        // text, `end` is 6, the checksum is at 7, the second packet starts at 8 and its text at
        // 10; its own 0x0F and checksum are the two bytes cut from the end.
        std::size_t end = 2;
        while (end < x.size() && x[end] != 0x0F)
            ++end;
        ASSERT_LT(end + 1, x.size());
        int sum = 0;
        for (std::size_t i = 0; i <= end + 1; ++i)
            sum += x[i];
        EXPECT_EQ(sum % 128, 0);
        std::string network(x.begin() + static_cast<std::ptrdiff_t>(end) + 4, x.end() - 2);
        EXPECT_EQ(x[end + 2], 0x05);
        EXPECT_EQ(network, station.name);
    }
    // A station without extended data keeps its second fields empty.
    Station plain = station;
    // Changes a copy, so the shared default world keeps its extended data.
    plain.extendedData = false;
    for (std::uint64_t frame = 0; frame < kCaptionFramesPerLine; ++frame)
        EXPECT_EQ(CaptionPairForField(plain, {2 * frame + 1, start}), kNullCaptionPair);
}

} // namespace
} // namespace telvio::sim
