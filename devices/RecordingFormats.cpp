/*
 * Builds the list of offered capture sizes from the video standard, processor clock and Windows
 * family, and works out how many megabytes per second a chosen format writes. The functions keep
 * no state, so they can be called in any order.
 */
#include "RecordingFormats.h"

namespace {

constexpr DWORD kDmb1 = 0x31626D64; // "dmb1"

VIDEO_STREAM_CONFIG_CAPS Caps(int standard, LONG width, LONG height) {
    VIDEO_STREAM_CONFIG_CAPS c{};
    c.guid = MEDIATYPE_Video;
    c.VideoStandard = static_cast<ULONG>(standard);
    c.InputSize = SIZE{704, 480};
    c.MinCroppingSize = SIZE{100, 80};
    c.MaxCroppingSize = SIZE{704, 480};
    c.CropGranularityX = c.CropGranularityY = 1;
    c.CropAlignX = c.CropAlignY = 1;
    c.MinOutputSize = c.MaxOutputSize = SIZE{width, height};
    c.StretchTapsX = c.StretchTapsY = 3;
    c.ShrinkTapsX = c.ShrinkTapsY = 3;
    // Intervals are in units of 100 ns: the longest here is one hour, the shortest 333333 (about
    // 30 frames a second) or 400000 (25).
    c.MinFrameInterval = 36000000000LL;
    c.MaxFrameInterval = standard == 1 ? 333333 : 400000;
    return c;
}

// Kilobytes of an MJPEG frame at factor 1 are scaled by the frame size.
double SizeFactor(LONG pixels) {
    struct Row {
        LONG pixels;
        double factor;
    } static const kRows[] = {{21120, 0.4},  {25344, 0.48},  {84480, 0.8},  {101376, 1.28},
                              {168960, 1.6}, {202752, 1.92}, {337920, 2.0}, {405504, 2.4}};
    for (const Row& r : kRows)
        if (r.pixels == pixels)
            return r.factor;
    // A size the formats never offer: in proportion to the largest NTSC frame.
    return 2.0 * static_cast<double>(pixels) / 337920.0;
}

} // namespace

void CRecordingFormats::GetVideoCaptureFormats(CCaptureFormatMap& formats, int standard, unsigned int cpuMhz,
                                               int osFamily) {
    formats.clear();
    const bool ntsc = standard == 1;
    const LONG h1 = ntsc ? 120 : 144, h2 = ntsc ? 240 : 288, h4 = ntsc ? 480 : 576;
    auto add = [&](int type, LONG w, LONG h) { formats.emplace(type, Caps(standard, w, h)); };
    add(0, 176, h1);
    if (osFamily != 2)
        add(1, 176, h1);
    add(0, 352, h2);
    add(2, 352, h2);
    add(1, 352, h2);
    add(0, 352, h4);
    add(2, 352, h4);
    add(0, 704, h4);
    // Full-size type 2 needs a clock above 920 MHz; exactly 920 does not get it.
    if (cpuMhz > 920)
        add(2, 704, h4);
}

float CRecordingFormats::GetDataRate(const VIDEOINFOHEADER* pVideo, const WAVEFORMATEX* pAudio, float quality) {
    double rate = 0;
    // Without a frame time there is no frame rate to speak of: the video adds nothing rather than dividing by 0.
    if (pVideo && pVideo->AvgTimePerFrame > 0) {
        const double fps = 10000000.0 / static_cast<double>(pVideo->AvgTimePerFrame);
        const LONG width = pVideo->bmiHeader.biWidth;
        // A negative height marks a top-down bitmap, so its magnitude is used.
        const LONG height = pVideo->bmiHeader.biHeight < 0 ? -pVideo->bmiHeader.biHeight : pVideo->bmiHeader.biHeight;
        if (pVideo->bmiHeader.biCompression == kDmb1) {
            // Quality 0.5 gives k = 35. At 25 frames a second and 352 x 288 (101376 pixels, factor
            // 1.28) the rate is 25 * 35 * 1.28 / 1024, about 1.09.
            const int k = static_cast<int>(quality * 30.0f + 20.0f);
            rate = fps * k * SizeFactor(width * height) / 1024.0;
        } else {
            // Dividing by 8388608 turns bits into megabytes: 704 x 576 at 25 frames a second gives
            // about 29.
            rate = static_cast<double>(width) * height * fps * 24.0 / 8388608.0;
        }
    }
    if (pAudio)
        rate += static_cast<double>(pAudio->nAvgBytesPerSec) / 1048576.0;
    return static_cast<float>(rate);
}
