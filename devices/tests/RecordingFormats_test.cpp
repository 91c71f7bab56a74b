// The recording formats offered per standard, processor and Windows family, and the data-rate table.
#include "RecordingFormats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Flattens the map into strings such as "0:176x120" (key, then minimum output width and height),
// so a single comparison checks keys, sizes, count and order. A key can occur several times, so
// the order of entries sharing a key counts too.
std::vector<std::string> Entries(const CCaptureFormatMap& formats) {
    std::vector<std::string> out;
    for (const auto& [type, caps] : formats)
        out.push_back(std::to_string(type) + ":" + std::to_string(caps.MinOutputSize.cx) + "x" +
                      std::to_string(caps.MinOutputSize.cy));
    return out;
}

// The clock limit shows in the type 2 entries: at 1,000 MHz they reach 704x576, while at exactly
// 920 MHz they stop at 352x480.
TEST(RecordingFormats, TheListsByStandardProcessorAndFamily) {
    struct Case {
        int standard;
        unsigned mhz;
        int family;
        std::vector<std::string> expected;
    } cases[] = {
        // NTSC M at 800 MHz on the NT family: 7 entries.
        {1, 800, 2, {"0:176x120", "0:352x240", "0:352x480", "0:704x480", "1:352x240", "2:352x240", "2:352x480"}},
        // PAL at 1,000 MHz on family 1: 9 entries.
        {16,
         1000,
         1,
         {"0:176x144", "0:352x288", "0:352x576", "0:704x576", "1:176x144", "1:352x288", "2:352x288", "2:352x576",
          "2:704x576"}},
        // Exactly 920 MHz is not above it.
        {1,
         920,
         1,
         {"0:176x120", "0:352x240", "0:352x480", "0:704x480", "1:176x120", "1:352x240", "2:352x240", "2:352x480"}},
    };
    for (const Case& c : cases) {
        CCaptureFormatMap formats;
        // Key 7 is in no expected list, so an entry left over from before the call fails the
        // comparison.
        formats.emplace(7, VIDEO_STREAM_CONFIG_CAPS{}); // emptied first
        CRecordingFormats::GetVideoCaptureFormats(formats, c.standard, c.mhz, c.family);
        EXPECT_EQ(Entries(formats), c.expected) << "standard " << c.standard << " at " << c.mhz;
        // These checks would pass on an empty map; the list comparison above is what rules that
        // out.
        for (const auto& [type, caps] : formats) {
            EXPECT_EQ(caps.VideoStandard, static_cast<ULONG>(c.standard));
            EXPECT_EQ(caps.InputSize.cx, 704);
            EXPECT_EQ(caps.InputSize.cy, 480);
            EXPECT_EQ(caps.MinCroppingSize.cx, 100);
            // Intervals are in 100 ns units: 333333 is 1/30 s for standard 1, 400000 is 1/25 s for
            // PAL, and 36,000,000,000 below is one hour.
            EXPECT_EQ(caps.MaxFrameInterval, c.standard == 1 ? 333333 : 400000);
            EXPECT_EQ(caps.MinFrameInterval, 36000000000LL);
            EXPECT_EQ(caps.StretchTapsX, 3);
        }
    }
}

// The other fields stay zero, biBitCount included, so an expected rate can rest only on the size,
// the compression code and the frame time.
VIDEOINFOHEADER Video(DWORD fourcc, LONG w, LONG h, REFERENCE_TIME frame) {
    VIDEOINFOHEADER v{};
    v.AvgTimePerFrame = frame;
    v.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    v.bmiHeader.biWidth = w;
    v.bmiHeader.biHeight = h;
    v.bmiHeader.biCompression = fourcc;
    return v;
}

TEST(RecordingFormats, DataRates) {
    // The codes hold their characters low byte first: 0x64, 0x6D, 0x62, 0x31 spell "dmb1".
    constexpr DWORD dmb1 = 0x31626D64, yuy2 = 0x32595559;
    const WAVEFORMATEX pcm{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    struct Case {
        const char* what;
        VIDEOINFOHEADER video;
        bool withVideo, withAudio;
        float quality;
        // In units of 1,048,576 bytes a second. YUY2 counts three bytes a pixel: 352 x 288 x 3 x
        // 25 = 7,603,200 bytes, or 7.2509765625.
        double expected;
    } cases[] = {
        {"MJPEG 352 x 240 at 30, quality 0.5 (K 35, F 0.8)", Video(dmb1, 352, 240, 333333), true, false, 0.5f,
         30.0003 * 35 * 0.8 / 1024},
        {"the same at quality 0.99 (K 49)", Video(dmb1, 352, 240, 333333), true, false, 0.99f,
         30.0003 * 49 * 0.8 / 1024},
        {"MJPEG 704 x 576 at 25, quality 1 (K 50, F 2.4)", Video(dmb1, 704, 576, 400000), true, false, 1.0f,
         25.0 * 50 * 2.4 / 1024},
        {"YUY2 352 x 288 at 25 as RGB", Video(yuy2, 352, 288, 400000), true, false, 0.5f, 7.2509765625},
        {"with sound", Video(yuy2, 352, 288, 400000), true, true, 0.5f, 7.2509765625 + 176400.0 / 1048576},
        {"nothing", Video(yuy2, 0, 0, 0), false, false, 0.5f, 0.0},
        {"no frame time", Video(dmb1, 352, 240, 0), true, false, 0.5f, 0.0},
    };
    // A false flag passes a null pointer, so a missing stream must add nothing; a zero frame time
    // must give 0 rather than a division by zero.
    for (const Case& c : cases)
        EXPECT_NEAR(
            CRecordingFormats::GetDataRate(c.withVideo ? &c.video : nullptr, c.withAudio ? &pcm : nullptr, c.quality),
            c.expected, 1e-4)
            << c.what;
    // A plain number as a check apart from the table's formulas: 30 x 35 x 0.8 / 1024 is about
    // 0.8203.
    EXPECT_NEAR(CRecordingFormats::GetDataRate(&cases[0].video, nullptr, 0.5f), 0.82, 0.005);
}

} // namespace
