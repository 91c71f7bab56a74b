// Streaming from the capture input: RGB frames converted by the engine, YUY2 frames filled by the card, the
// stream's errors, the rate checks of the video standard, and single frames.
#include "StreamFixture.h"

#include "testing/Probe.h"
#include "testing/Threads.h"

#include <cmath>

namespace {

using namespace vcaptest;

// Writes the frames to an AVI through AVIFile; the number of frames written.
int WriteAvi(const char* path, const BITMAPINFOHEADER& format, DWORD rate,
             const std::vector<std::vector<BYTE>>& frames) {
    AVIFileInit();
    PAVIFILE file = nullptr;
    if (AVIFileOpenA(&file, path, OF_CREATE | OF_WRITE, nullptr) != AVIERR_OK)
        return -1;
    AVISTREAMINFOA info{};
    info.fccType = streamtypeVIDEO;
    info.fccHandler = format.biCompression;
    info.dwScale = 1;
    info.dwRate = rate;
    info.dwSuggestedBufferSize = format.biSizeImage;
    info.rcFrame = RECT{0, 0, format.biWidth, format.biHeight};
    PAVISTREAM stream = nullptr;
    int written = -1;
    if (AVIFileCreateStreamA(file, &stream, &info) == AVIERR_OK &&
        AVIStreamSetFormat(stream, 0, const_cast<BITMAPINFOHEADER*>(&format), sizeof format) == AVIERR_OK) {
        written = 0;
        for (const auto& f : frames)
            if (AVIStreamWrite(stream, written, 1, const_cast<BYTE*>(f.data()), static_cast<LONG>(f.size()),
                               AVIIF_KEYFRAME, nullptr, nullptr) == AVIERR_OK)
                ++written;
        AVIStreamRelease(stream);
    }
    AVIFileRelease(file);
    AVIFileExit();
    return written;
}

class Streaming : public StreamTest {
protected:
    // Streams `count` frames of the format at the rate, re-adding each delivered buffer; their copies.
    std::vector<std::vector<BYTE>> Capture(const BITMAPINFOHEADER& wanted, DWORD microseconds, int count,
                                           std::vector<DWORD>* times = nullptr) {
        std::vector<std::vector<BYTE>> frames;
        if (!OpenCapture())
            return frames;
        EXPECT_EQ(SetFormat(capture_, &wanted, sizeof wanted), 0);
        BITMAPINFOHEADER format{};
        EXPECT_EQ(GetFormat(capture_, &format), 0);
        EXPECT_EQ(Init(microseconds), 0);
        AddBuffers(6, format.biSizeImage);
        EXPECT_EQ(Send(capture_, DVM_STREAM_START), 0);
        while (static_cast<int>(frames.size()) < count) {
            LPVIDEOHDR h = Next();
            if (!h)
                break;
            EXPECT_TRUE(h->dwFlags & VHDR_DONE);
            EXPECT_EQ(h->dwBytesUsed, format.biSizeImage);
            frames.emplace_back(h->lpData, h->lpData + h->dwBytesUsed);
            if (times)
                times->push_back(h->dwTimeCaptured);
            EXPECT_EQ(Send(capture_, DVM_STREAM_ADDBUFFER, reinterpret_cast<LPARAM>(h), sizeof *h), 0);
        }
        EXPECT_EQ(Send(capture_, DVM_STREAM_STOP), 0);
        EXPECT_EQ(Send(capture_, DVM_STREAM_RESET), 0);
        EXPECT_EQ(Send(capture_, DVM_STREAM_FINI), 0);
        return frames;
    }
};

TEST_F(Streaming, HundredRgb24FramesAtFifteenPerSecondMakeAnAviOfTheTestPicture) {
    const BITMAPINFOHEADER wanted = Header(320, 240, 24);
    std::vector<DWORD> times;
    const auto frames = Capture(wanted, 66667, 100, &times);
    ASSERT_EQ(frames.size(), 100u);
    // The first frame of a run is at 0, the others at whole frame periods of 66.667 ms (skipped ones counted).
    EXPECT_EQ(times.front(), 0u);
    for (std::size_t i = 1; i < times.size(); ++i) {
        const unsigned long long n = (times[i] * 1000ULL + 33333) / 66667;
        EXPECT_EQ(times[i], n * 66667 / 1000) << "frame " << i;
        EXPECT_GT(times[i], times[i - 1]);
    }
    // Every frame shows the test picture, and it moves.
    for (std::size_t i = 0; i < frames.size(); ++i)
        ASSERT_TRUE(ShowsColourBars(frames[i].data(), 320, 240)) << "frame " << i;
    EXPECT_NE(frames[0], frames[50]);
    BITMAPINFOHEADER format = wanted;
    format.biSizeImage = 320 * 240 * 3;
    ASSERT_EQ(WriteAvi("C:\\rgb24.avi", format, 15, frames), 100);
    auto probe = telvio::testing::ProbeStream(HostPath("drive_c/rgb24.avi"), 0, true);
    EXPECT_EQ(probe["nb_read_frames"], "100") << probe["error"];
    EXPECT_EQ(probe["width"], "320");
    EXPECT_EQ(probe["height"], "240");
    const auto messages = Messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front(), static_cast<UINT>(MM_DRVM_OPEN));
    EXPECT_EQ(messages.back(), static_cast<UINT>(MM_DRVM_CLOSE));
}

TEST_F(Streaming, HundredYuy2FramesFilledByTheCardMakeAnAviOfTheTestPicture) {
    ASSERT_NE(OpenCapture(), nullptr);
    const BITMAPINFOHEADER wanted = Header(320, 240, 16, mmioFOURCC('Y', 'U', 'Y', '2'));
    ASSERT_EQ(SetFormat(capture_, &wanted, sizeof wanted), 0);
    BITMAPINFOHEADER format{};
    ASSERT_EQ(GetFormat(capture_, &format), 0);
    ASSERT_EQ(format.biSizeImage, 320u * 240 * 2);
    ASSERT_EQ(Init(66667), 0);
    // The card's own buffers: a request of the image size gets one line more than the picture.
    std::vector<VIDEOHDR> headers(6);
    for (auto& h : headers) {
        LPVOID address = nullptr;
        ASSERT_EQ(Send(capture_, DVM_STREAM_ALLOCBUFFER, reinterpret_cast<LPARAM>(&address), format.biSizeImage), 0);
        ASSERT_NE(address, nullptr);
        h.lpData = static_cast<LPBYTE>(address);
        h.dwBufferLength = format.biSizeImage;
        h.dwFlags = VHDR_PREPARED;
        ASSERT_EQ(Send(capture_, DVM_STREAM_ADDBUFFER, reinterpret_cast<LPARAM>(&h), sizeof h), 0);
    }
    ASSERT_EQ(Send(capture_, DVM_STREAM_START), 0);
    std::vector<std::vector<BYTE>> frames;
    std::size_t next = 0;
    for (int tries = 0; frames.size() < 100 && tries < 2000; ++tries) {
        VIDEOHDR& h = headers[next];
        if (!(__atomic_load_n(&h.dwFlags, __ATOMIC_ACQUIRE) & VHDR_DONE)) {
            Fields(1);
            continue;
        }
        EXPECT_EQ(h.dwBytesUsed, format.biSizeImage);
        frames.emplace_back(h.lpData, h.lpData + format.biSizeImage);
        ASSERT_EQ(Send(capture_, DVM_STREAM_ADDBUFFER, reinterpret_cast<LPARAM>(&h), sizeof h), 0);
        next = (next + 1) % headers.size();
    }
    ASSERT_EQ(frames.size(), 100u);
    ASSERT_EQ(Send(capture_, DVM_STREAM_STOP), 0);
    ASSERT_EQ(Send(capture_, DVM_STREAM_RESET), 0);
    for (auto& h : headers)
        EXPECT_EQ(Send(capture_, DVM_STREAM_FREEBUFFER, reinterpret_cast<LPARAM>(h.lpData)), 0);
    // The top left shows the grey bar (75 %: luma about 180), the top right the blue one (about 35).
    const BYTE* first = frames.front().data() + static_cast<std::size_t>(240 / 10) * 640;
    EXPECT_NEAR(first[2 * (320 / 14)], 180, 20);
    EXPECT_NEAR(first[2 * (13 * 320 / 14)], 35, 20);
    EXPECT_NE(frames[0], frames[50]);
    ASSERT_EQ(WriteAvi("C:\\yuy2.avi", format, 15, frames), 100);
    auto probe = telvio::testing::ProbeStream(HostPath("drive_c/yuy2.avi"), 0, true);
    EXPECT_EQ(probe["nb_read_frames"], "100") << probe["error"];
    EXPECT_EQ(probe["pix_fmt"], "yuyv422");
}

TEST_F(Streaming, StarvedBuffersShowAsErrorAndCountOnce) {
    ASSERT_NE(OpenCapture(), nullptr);
    const BITMAPINFOHEADER wanted = Header(160, 120, 24);
    ASSERT_EQ(SetFormat(capture_, &wanted, sizeof wanted), 0);
    ASSERT_EQ(Init(33367), 0);
    AddBuffers(1, 160 * 120 * 3);
    ASSERT_EQ(Send(capture_, DVM_STREAM_START), 0);
    ASSERT_NE(Next(), nullptr);
    Fields(20); // frames due with no buffer waiting
    // The frame worker counts a frame it found no buffer for when it looks at the field: a stop before it looked
    // at the last ones loses them, so the stop waits until every thread the fields woke is done.
    ASSERT_TRUE(telvio::testing::WaitForOtherThreadsBlockedForTesting(std::chrono::seconds(60)));
    ASSERT_EQ(Send(capture_, DVM_STREAM_STOP), 0);
    DWORD error = 0, count = 0;
    ASSERT_EQ(Send(capture_, DVM_STREAM_GETERROR, reinterpret_cast<LPARAM>(&error), reinterpret_cast<LPARAM>(&count)),
              0);
    EXPECT_EQ(error, static_cast<DWORD>(DV_ERR_NO_BUFFERS));
    EXPECT_GE(count, 5u);
    ASSERT_EQ(Send(capture_, DVM_STREAM_GETERROR, reinterpret_cast<LPARAM>(&error), reinterpret_cast<LPARAM>(&count)),
              0);
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(count, 0u);
}

TEST_F(Streaming, TheRateMustFitTheStandardAndTheMessageObeysQuietMode) {
    SetSetting("VideoStandard", "NTSC");
    ASSERT_NE(OpenCapture(), nullptr);
    {
        MessageBoxUser user;
        EXPECT_EQ(Init(25000), DV_ERR_NOTSUPPORTED);
        const auto texts = user.TitledTexts();
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0], "Captura: La velocidad de fotogramas para el est\xE1ndar NTSC de TV es de 1 a 30.");
    }
    EXPECT_EQ(Init(33333), 0) << "30 frames a second";
    EXPECT_EQ(Init(33333), 1) << "already initialised";
    EXPECT_EQ(Send(capture_, DVM_STREAM_FINI), 0);
    EXPECT_EQ(Init(33332), 0) << "still 30 to the nearest";
    EXPECT_EQ(Send(capture_, DVM_STREAM_FINI), 0);
    EXPECT_EQ(Send(capture_, DVM_STREAM_FINI), 1) << "not initialised";
}

TEST_F(Streaming, QuietModeFailsTheRateWithoutAMessage) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Vorkel\\Veltrane\\0\\VTVidcap", &key), ERROR_SUCCESS);
    RegSetValueA(key, "VcapOpenType", REG_SZ, "DEZUdaz", 7);
    RegCloseKey(key);
    ASSERT_NE(OpenCapture(), nullptr);
    MessageBoxUser user;
    EXPECT_EQ(Init(25000), DV_ERR_NOTSUPPORTED);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(user.TitledTexts().empty());
}

TEST_F(Streaming, MalformedRequestsAnswerTheirErrors) {
    ASSERT_NE(OpenCapture(), nullptr);
    const BITMAPINFOHEADER wanted = Header(160, 120, 24);
    ASSERT_EQ(SetFormat(capture_, &wanted, sizeof wanted), 0);
    VIDEOHDR small{};
    std::vector<BYTE> data(160 * 120 * 3);
    small.lpData = data.data();
    small.dwBufferLength = static_cast<DWORD>(data.size());
    EXPECT_EQ(Send(capture_, DVM_STREAM_ADDBUFFER, reinterpret_cast<LPARAM>(&small)), 1) << "not initialised";
    ASSERT_EQ(Init(66667), 0);
    EXPECT_EQ(Send(capture_, DVM_STREAM_ADDBUFFER, 0), 1);
    small.dwBufferLength -= 1;
    EXPECT_EQ(Send(capture_, DVM_STREAM_ADDBUFFER, reinterpret_cast<LPARAM>(&small)), 1);
    small.dwBufferLength += 1;
    small.dwFlags = VHDR_INQUEUE;
    EXPECT_EQ(Send(capture_, DVM_STREAM_ADDBUFFER, reinterpret_cast<LPARAM>(&small)), 1);
    small.lpData = nullptr;
    small.dwFlags = 0;
    EXPECT_EQ(Send(capture_, DVM_STREAM_ADDBUFFER, reinterpret_cast<LPARAM>(&small)), 1);
    EXPECT_EQ(Send(capture_, DVM_STREAM_PREPAREHEADER), DV_ERR_NOTSUPPORTED);
    EXPECT_EQ(Send(capture_, DVM_STREAM_ALLOCBUFFER), DV_ERR_NOTSUPPORTED) << "RGB";
    MMTIME time{};
    EXPECT_EQ(Send(capture_, DVM_STREAM_GETPOSITION, reinterpret_cast<LPARAM>(&time), 8), DV_ERR_NOTSUPPORTED);
    EXPECT_EQ(Send(capture_, DVM_STREAM_GETPOSITION, reinterpret_cast<LPARAM>(&time), sizeof time), 0);
    EXPECT_EQ(time.wType, static_cast<UINT>(TIME_MS));
    EXPECT_EQ(Send(capture_, DVM_STREAM_INIT, 0), DV_ERR_PARAM1);

    // Format records: short, wrong planes, unknown layouts; a refused one leaves the format in force.
    BITMAPINFOHEADER bad = Header(160, 120, 24);
    EXPECT_EQ(SetFormat(capture_, &bad, 39), DV_ERR_SIZEFIELD);
    bad.biPlanes = 2;
    EXPECT_EQ(SetFormat(capture_, &bad, sizeof bad), DV_ERR_BADFORMAT);
    bad = Header(160, 120, 32);
    EXPECT_EQ(SetFormat(capture_, &bad, sizeof bad), DV_ERR_BADFORMAT);
    bad = Header(-5, 120, 24);
    EXPECT_EQ(SetFormat(capture_, &bad, sizeof bad), DV_ERR_BADFORMAT);
    BITMAPINFOHEADER current{};
    EXPECT_EQ(GetFormat(capture_, &current, 39), DV_ERR_SIZEFIELD);
    ASSERT_EQ(GetFormat(capture_, &current), 0);
    EXPECT_EQ(current.biBitCount, 24);
    EXPECT_EQ(current.biSizeImage, 160u * 120 * 3);
    VIDEOCONFIGPARMS none{};
    EXPECT_EQ(Send(capture_, DVM_FORMAT, VIDEO_CONFIGURE_SET, 0), DV_ERR_PARAM2);
    EXPECT_EQ(Send(capture_, DVM_FORMAT, 0x4444, reinterpret_cast<LPARAM>(&none)), DV_ERR_NOTSUPPORTED);
    DWORD size = 0;
    none.lpdwReturn = &size;
    EXPECT_EQ(Send(capture_, DVM_FORMAT, VIDEO_CONFIGURE_QUERYSIZE, reinterpret_cast<LPARAM>(&none)), 0);
    EXPECT_EQ(size, 40u);

    // A single frame into a buffer one byte short.
    VIDEOHDR frame{};
    frame.lpData = data.data();
    frame.dwBufferLength = static_cast<DWORD>(data.size()) - 1;
    EXPECT_EQ(Send(capture_, DVM_FRAME, reinterpret_cast<LPARAM>(&frame)), DV_ERR_SIZEFIELD);
}

// Which field a frame of the camera's picture shows: the moving white block steps one of 120 columns a field.
// The card shows the picture a little cropped and widened, so the columns are placed by the bars' first and last
// edges (at 1/7 and 6/7 of the width), and the block is read at its middle.
int FieldShown(const BYTE* bottomUp24, int width, int height) {
    auto pixel = [&](int x, int y) { return bottomUp24 + (static_cast<std::size_t>(height - 1 - y) * width + x) * 3; };
    auto differs = [](const BYTE* a, const BYTE* b) {
        return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) > 48;
    };
    const int bars = height / 10;
    int first = 1, last = width - 2;
    while (first < width && !differs(pixel(first, bars), pixel(0, bars)))
        ++first;
    while (last > 0 && !differs(pixel(last, bars), pixel(width - 1, bars)))
        --last;
    if (last - first < width / 2)
        return -1;
    const double left = first - 0.5, right = last + 0.5;
    auto column = [&](double x) { return 120.0 / 7 * (1 + 5 * (x - left) / (right - left)); };
    // A block cut by a side of the picture is read at its other edge.
    const int band = height / 3;
    auto white = [&](int x) { return pixel(x, band)[1] > 128; };
    for (int x = 0; x < width; ++x) {
        if (!white(x))
            continue;
        int end = x;
        while (end + 1 < width && white(end + 1))
            ++end;
        double at = (x + end + 1) / 2.0, offset = -4;
        if (x == 0)
            at = end + 1.0, offset = -8;
        else if (end == width - 1)
            at = x, offset = 0;
        return static_cast<int>(std::lround(column(at) + offset + 120)) % 120;
    }
    return -1;
}

// A picture signalled before the start but taken after it is as old as the block, whatever the field counter
// says by then. On whichever field the start comes (just after a picture, or between two), the frames' stamps
// follow what the pictures show: a frame time for two fields.
TEST_F(Streaming, APictureTakenLateAtTheStartKeepsTheStampsWithThePictures) {
    ASSERT_NE(OpenCapture(), nullptr);
    auto wakeAtStart = reinterpret_cast<void (*)(BOOL)>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("VTVCAP32.dll"), "VcapWakeAtStartForTesting")));
    ASSERT_NE(wakeAtStart, nullptr);
    const BITMAPINFOHEADER wanted = Header(640, 480, 24);
    ASSERT_EQ(SetFormat(capture_, &wanted, sizeof wanted), 0);
    BITMAPINFOHEADER format{};
    ASSERT_EQ(GetFormat(capture_, &format), 0);
    // One field at a time, each served to the end by every thread it woke.
    auto step = [] {
        telvio::sim::AdvanceSimulatedTimeForTesting(kFieldNs);
        ASSERT_TRUE(telvio::ntkernel::WaitForIdleForTesting());
        ASSERT_TRUE(telvio::testing::WaitForOtherThreadsBlockedForTesting());
    };
    // The word after the field counter is the chip's field status; bit 0 is the last field's parity.
    const auto* words =
        reinterpret_cast<const DWORD*>(static_cast<ULONG_PTR>(Api<DWORD(WINAPI*)(LONG)>("VTGetVsyncCtr")(0)));
    ASSERT_NE(words, nullptr);
    for (DWORD parity : {0u, 1u}) {
        SCOPED_TRACE("started after a field of parity " + std::to_string(parity));
        ASSERT_EQ(Init(33367), 0);
        if (buffers_.empty())
            AddBuffers(8, format.biSizeImage);
        else
            for (auto& b : buffers_)
                ASSERT_EQ(Send(capture_, DVM_STREAM_ADDBUFFER, reinterpret_cast<LPARAM>(&b), sizeof b), 0);
        for (int i = 0; i < 4 || (__atomic_load_n(&words[1], __ATOMIC_RELAXED) & 1) != parity; ++i)
            step();
        wakeAtStart(TRUE);
        const LRESULT started = SendDriverMessage(capture_, DVM_STREAM_START, 0, 0);
        wakeAtStart(FALSE);
        ASSERT_EQ(started, 0);
        // The woken worker takes the old picture before the next field comes; on a busy machine it could
        // otherwise wake only after that field and take a fresh picture, and the start would not be late.
        ASSERT_TRUE(telvio::ntkernel::WaitForIdleForTesting());
        ASSERT_TRUE(telvio::testing::WaitForOtherThreadsBlockedForTesting());
        std::vector<std::pair<DWORD, int>> frames; // stamp, field shown
        for (int i = 0; i < 40 && !HasFatalFailure(); ++i) {
            step();
            std::lock_guard<std::mutex> guard(delivered_.mutex);
            for (LPVIDEOHDR h : delivered_.headers) {
                frames.emplace_back(h->dwTimeCaptured, FieldShown(h->lpData, 640, 480));
                ASSERT_EQ(SendDriverMessage(capture_, DVM_STREAM_ADDBUFFER, reinterpret_cast<LPARAM>(h), sizeof *h), 0);
            }
            delivered_.headers.clear();
        }
        ASSERT_EQ(Send(capture_, DVM_STREAM_STOP), 0);
        ASSERT_EQ(Send(capture_, DVM_STREAM_RESET), 0);
        ASSERT_EQ(Send(capture_, DVM_STREAM_FINI), 0);
        {
            std::lock_guard<std::mutex> guard(delivered_.mutex);
            delivered_.headers.clear();
        }
        ASSERT_GE(frames.size(), 16u);
        std::string seen;
        for (const auto& f : frames)
            seen += " " + std::to_string(f.first) + " ms:" + std::to_string(f.second);
        SCOPED_TRACE("stamp:field shown" + seen);
        // Each frame is stamped within half a field of when its picture was taken, counted from the first.
        int shown = 0;
        for (std::size_t k = 1; k < frames.size(); ++k) {
            ASSERT_GE(frames[k].second, 0) << "frame " << k << " shows no block";
            shown += (frames[k].second - frames[k - 1].second + 120) % 120;
            const double stamped = (frames[k].first - frames[0].first) / (1001.0 / 60);
            EXPECT_LT(std::abs(shown - stamped), 0.5) << "frame " << k;
        }
    }
}

TEST_F(Streaming, ASingleFrameCarriesTheLivePicture) {
    ASSERT_NE(OpenCapture(), nullptr);
    const BITMAPINFOHEADER wanted = Header(320, 240, 24);
    ASSERT_EQ(SetFormat(capture_, &wanted, sizeof wanted), 0);
    Fields(6);
    std::vector<BYTE> data(320 * 240 * 3 + 16);
    VIDEOHDR frame{};
    frame.lpData = data.data();
    frame.dwBufferLength = static_cast<DWORD>(data.size());
    ASSERT_EQ(Send(capture_, DVM_FRAME, reinterpret_cast<LPARAM>(&frame)), 0);
    EXPECT_EQ(frame.dwBytesUsed, 320u * 240 * 3);
    EXPECT_EQ(frame.dwBufferLength, 320u * 240 * 3);
    EXPECT_TRUE(frame.dwFlags & VHDR_KEYFRAME);
    EXPECT_TRUE(ShowsColourBars(data.data(), 320, 240));
    const std::string bmp = HostPath("frame.bmp");
    ASSERT_TRUE(WriteBmp(bmp, data.data(), 320, 240, 24));
    EXPECT_EQ(telvio::testing::RunCommand("identify -format '%wx%h' '" + bmp + "' 2>&1"), "320x240");
}

TEST_F(Streaming, EightBitFramesIndexTheDefaultGreyPalette) {
    ASSERT_NE(OpenCapture(), nullptr);
    const BITMAPINFOHEADER wanted = Header(320, 240, 8);
    ASSERT_EQ(SetFormat(capture_, &wanted, sizeof wanted), 0);
    DWORD size = 0;
    VIDEOCONFIGPARMS query{&size, nullptr, 0, nullptr, 0};
    ASSERT_EQ(Send(capture_, DVM_PALETTE, VIDEO_CONFIGURE_QUERYSIZE, reinterpret_cast<LPARAM>(&query)), 0);
    EXPECT_EQ(size, 4u + 4 * 32);
    std::vector<BYTE> palette(size);
    VIDEOCONFIGPARMS get{nullptr, palette.data(), size - 1, nullptr, 0};
    EXPECT_EQ(Send(capture_, DVM_PALETTE, VIDEO_CONFIGURE_GET, reinterpret_cast<LPARAM>(&get)), DV_ERR_SIZEFIELD);
    get.dwSize1 = size;
    ASSERT_EQ(Send(capture_, DVM_PALETTE, VIDEO_CONFIGURE_GET, reinterpret_cast<LPARAM>(&get)), 0);
    EXPECT_EQ(palette[4 + 4 * 31], 248) << "entry 31 is the grey 8 x 31";
    Fields(6);
    std::vector<BYTE> data(320 * 240);
    VIDEOHDR frame{};
    frame.lpData = data.data();
    frame.dwBufferLength = static_cast<DWORD>(data.size());
    ASSERT_EQ(Send(capture_, DVM_FRAME, reinterpret_cast<LPARAM>(&frame)), 0);
    // The 75 % blue bar (0, 0, 191) is grey level (2 x 23) / 8 = 5; the moving white block is 31.
    const BYTE* barRow = data.data() + static_cast<std::size_t>(240 - 1 - 24) * 320;
    EXPECT_EQ(barRow[13 * 320 / 14], 5);
    EXPECT_GT(std::count(data.begin(), data.end(), 31), 50);
    // A 32 KB table of the caller's replaces the inverse table: an exact size only.
    std::vector<BYTE> table(32768, 9);
    VIDEOCONFIGPARMS rgb555{nullptr, palette.data(), size, table.data(), 32767};
    EXPECT_EQ(Send(capture_, DVM_PALETTERGB555, VIDEO_CONFIGURE_SET, reinterpret_cast<LPARAM>(&rgb555)), DV_ERR_PARAM2);
    rgb555.dwSize2 = 32768;
    ASSERT_EQ(Send(capture_, DVM_PALETTERGB555, VIDEO_CONFIGURE_SET, reinterpret_cast<LPARAM>(&rgb555)), 0);
    rgb555.lpData1 = nullptr;
    EXPECT_EQ(Send(capture_, DVM_PALETTERGB555, VIDEO_CONFIGURE_SET, reinterpret_cast<LPARAM>(&rgb555)), DV_ERR_PARAM1);
    Fields(2);
    ASSERT_EQ(Send(capture_, DVM_FRAME, reinterpret_cast<LPARAM>(&frame)), 0);
    EXPECT_EQ(std::count(data.begin(), data.end(), 9), static_cast<long>(data.size()));
}

} // namespace
