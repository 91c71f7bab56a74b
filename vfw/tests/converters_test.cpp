// The converters from the desktop's pixel format to the client's, each pair of the table on known pixels, the
// bottom-up walk, and the inverse colour table of a palette.
#include "vcap.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Pixel {
    std::vector<BYTE> desktop; // one desktop pixel's bytes
    int desktopDepth;
    WORD clientBits;
    std::vector<BYTE> client; // the client pixel's bytes
};

// A 16-bit inverse table that maps a 5:5:5 value to its low byte, so that an 8-bit client shows which
// 15-bit value was looked up.
std::vector<BYTE> LowByteTable() {
    std::vector<BYTE> table(32768);
    for (int i = 0; i < 32768; ++i)
        table[i] = static_cast<BYTE>(i & 0xFF);
    return table;
}

std::vector<BYTE> Convert(const Pixel& p, LONG width, LONG height, const BYTE* table, std::vector<BYTE>* source) {
    const int desktopBytes = static_cast<int>(p.desktop.size());
    const int clientBytes = p.clientBits / 8;
    const LONG pitch = width * desktopBytes + 8;
    source->assign(static_cast<std::size_t>(pitch) * height, 0);
    for (LONG y = 0; y < height; ++y)
        for (LONG x = 0; x < width; ++x)
            std::copy(p.desktop.begin(), p.desktop.end(), source->begin() + y * pitch + x * desktopBytes);
    std::vector<BYTE> out(static_cast<std::size_t>(width) * height * clientBytes, 0xEE);
    const int d = VcapDesktopClass(static_cast<DWORD>(p.desktopDepth));
    const int c = VcapClientClass(p.clientBits);
    VCAP_CONVERT conv{};
    conv.source = source->data();
    conv.sourcePitch = pitch;
    conv.width = width;
    conv.height = height;
    conv.inverse = table;
    if (!g_Converters[d][c] || !g_ConverterSetups[d][c])
        return {};
    g_ConverterSetups[d][c](&conv);
    g_Converters[d][c](&conv, out.data());
    return out;
}

TEST(Converters, EachPairConvertsTheKnownPixels) {
    const std::vector<BYTE> table = LowByteTable();
    const Pixel cases[] = {
        // 16-bit desktop (5:6:5).
        {{0xFF, 0xFF}, 16, 16, {0xFF, 0x7F}},
        {{0xE0, 0x07}, 16, 16, {0xE0, 0x03}},
        {{0xE0, 0x07}, 16, 24, {0, 252, 0}},
        {{0xFF, 0xFF}, 16, 24, {248, 252, 248}},
        {{0xFF, 0xFF}, 16, 8, {0xFF}}, // table[0x7FFF]
        {{0x1F, 0x00}, 16, 8, {0x1F}},
        // 24-bit desktop (blue, green, red).
        {{0x12, 0x34, 0x56}, 24, 16, {0xC2, 0x28}},
        {{0x12, 0x34, 0x56}, 24, 24, {0x12, 0x34, 0x56}},
        {{0x12, 0x34, 0x56}, 24, 8, {0xC2}},
        // 32-bit desktop: the fourth byte is dropped.
        {{0x12, 0x34, 0x56, 0x99}, 32, 16, {0xC2, 0x28}},
        {{0x12, 0x34, 0x56, 0x99}, 32, 24, {0x12, 0x34, 0x56}},
        {{0x12, 0x34, 0x56, 0x99}, 32, 8, {0xC2}},
        // 8-bit desktop (2:3:3).
        {{0xFF}, 8, 16, {0x9C, 0x63}},
        {{0xFF}, 8, 24, {0xE0, 0xE0, 0xC0}},
        {{0x5A}, 8, 8, {0x5A}},
    };
    for (const auto& p : cases) {
        SCOPED_TRACE(std::to_string(p.desktopDepth) + " -> " + std::to_string(p.clientBits));
        std::vector<BYTE> source;
        const auto out = Convert(p, 8, 2, table.data(), &source);
        ASSERT_EQ(out.size(), 16u * p.client.size());
        for (std::size_t i = 0; i < out.size(); i += p.client.size())
            ASSERT_TRUE(std::equal(p.client.begin(), p.client.end(), out.begin() + i)) << "at byte " << i;
    }
}

TEST(Converters, FifteenBitDesktopsAndThirtyTwoBitClientsHaveNone) {
    for (int client : {0, 1, 2, 3, 4})
        EXPECT_EQ(g_Converters[VcapDesktopClass(15)][client], nullptr);
    for (int desktop : {0, 1, 2, 3, 4})
        EXPECT_EQ(g_Converters[desktop][VcapClientClass(32)], nullptr);
    EXPECT_EQ(VcapDesktopClass(12), 2) << "other depths are the 16-bit class";
    EXPECT_EQ(VcapClientClass(15), 1);
}

TEST(Converters, LinesGoBottomUpAndAWidthOutsideFourPixelStepsKeepsItsTail) {
    // Two lines of a 24-bit desktop: the first line red, the second blue; width 6 converts 4 pixels a line.
    const LONG width = 6, height = 2, pitch = 32;
    std::vector<BYTE> source(pitch * height, 0);
    for (LONG x = 0; x < width; ++x) {
        source[x * 3 + 2] = 0xFF;         // red in line 0
        source[pitch + x * 3 + 0] = 0xFF; // blue in line 1
    }
    std::vector<BYTE> out(width * height * 3, 0xEE);
    VCAP_CONVERT conv{source.data(), pitch, width, height, 0, 0, nullptr};
    g_ConverterSetups[3][3](&conv);
    EXPECT_EQ(conv.lineSize, width * 3);
    EXPECT_EQ(conv.startOffset, (height - 1) * width * 3);
    g_Converters[3][3](&conv, out.data());
    // The client's first line is the block's second (blue), its second line the block's first (red).
    EXPECT_EQ(out[0], 0xFF);
    EXPECT_EQ(out[2], 0x00);
    EXPECT_EQ(out[width * 3 + 2], 0xFF);
    EXPECT_EQ(out[width * 3 + 0], 0x00);
    for (int x = 4; x < width; ++x)
        for (int line = 0; line < 2; ++line)
            EXPECT_EQ(out[line * width * 3 + x * 3], 0xEE) << "tail pixel " << x;

    // Below four pixels, or no lines, nothing is converted.
    std::vector<BYTE> untouched(3 * 3 * 2, 0xEE);
    VCAP_CONVERT narrow{source.data(), pitch, 3, 2, 0, 0, nullptr};
    g_ConverterSetups[3][3](&narrow);
    g_Converters[3][3](&narrow, untouched.data());
    EXPECT_EQ(std::count(untouched.begin(), untouched.end(), 0xEE), static_cast<long>(untouched.size()));
    VCAP_CONVERT empty{source.data(), pitch, 8, 0, 0, 0, nullptr};
    g_ConverterSetups[3][3](&empty);
    g_Converters[3][3](&empty, untouched.data());
    EXPECT_EQ(std::count(untouched.begin(), untouched.end(), 0xEE), static_cast<long>(untouched.size()));
}

TEST(Palettes, NearestPaletteIndexMatchesTheGreyRamp) {
    // The driver's default palette: 32 greys 8 x i; GDI's nearest entry of pure white is the brightest.
    std::vector<BYTE> storage(sizeof(LOGPALETTE) + 32 * sizeof(PALETTEENTRY));
    auto* palette = reinterpret_cast<LOGPALETTE*>(storage.data());
    palette->palVersion = 0x300;
    palette->palNumEntries = 32;
    for (int i = 0; i < 32; ++i)
        palette->palPalEntry[i] =
            PALETTEENTRY{static_cast<BYTE>(8 * i), static_cast<BYTE>(8 * i), static_cast<BYTE>(8 * i), 0};
    HPALETTE gdi = CreatePalette(palette);
    ASSERT_NE(gdi, nullptr);
    EXPECT_EQ(GetNearestPaletteIndex(gdi, RGB(255, 255, 255)), 31u);
    EXPECT_EQ(GetNearestPaletteIndex(gdi, RGB(0, 0, 0)), 0u);
    EXPECT_EQ(GetNearestPaletteIndex(gdi, RGB(100, 100, 100)), 12u); // 96 is nearer than 104
    DeleteObject(gdi);
    EXPECT_EQ(GetNearestPaletteIndex(gdi, RGB(1, 2, 3)), CLR_INVALID);
}

} // namespace
