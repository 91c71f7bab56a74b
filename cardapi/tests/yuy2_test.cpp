// YUY2 capture buffers filled by the field thread: frame-rate conversion by dropping whole frames, the field
// counts handed back, and a buffer that holds the picture (read back as text and converted to PNG by ffmpeg).
#include "LiveVideoFixture.h"

#include "ddraw/ddraw.h"
#include "sim/display/Machine.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>
#include <vector>

namespace {

using namespace cardapi_test;

using Alloc = LONG(WINAPI*)(VTHANDLE, DWORD, DWORD, LONG, DWORD*, LONG*);
using SetupBlit = LONG(WINAPI*)(VTHANDLE, LONG, DWORD, const RECT*, LONG, LONG);
using Queue = LONG(WINAPI*)(VTHANDLE, DWORD, ULONG_PTR, DWORD);
using Count = LONG(WINAPI*)(VTHANDLE, DWORD*);
using Free = LONG(WINAPI*)(VTHANDLE, DWORD);

constexpr int kWidth = 704, kHeight = 480, kBuffers = 4;

struct Buffer {
    DWORD address = 0;
    LONG pitch = 0;
    HANDLE done = nullptr;
};

// What the completion callback saw; it queues each buffer again at once, from the field thread.
struct Completions {
    std::mutex lock;
    std::vector<DWORD> counts;
    Queue queue = nullptr;
    VTHANDLE h = 0;
} g_completions;

LONG WINAPI Completed(DWORD address, DWORD fieldCount) {
    {
        std::lock_guard<std::mutex> guard(g_completions.lock);
        g_completions.counts.push_back(fieldCount);
    }
    g_completions.queue(g_completions.h, address, 0, 0);
    return 0;
}

class Yuy2Capture : public LiveVideo {
protected:
    void Allocate() {
        SelectConfiguration();
        for (Buffer& b : buffers_) {
            ASSERT_EQ(Fn<Alloc>("VTAllocYUY2Surface")(h_, kWidth, kHeight, 0, &b.address, &b.pitch), VTAPI_OK);
            ASSERT_NE(b.address, 0u);
            ASSERT_GE(b.pitch, kWidth * 2);
            b.done = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        }
    }
    void TearDown() override {
        for (Buffer& b : buffers_) {
            if (b.address && h_)
                Fn<Free>("VTFreeYUY2Surface")(h_, b.address);
            if (b.done)
                CloseHandle(b.done);
        }
        LiveVideo::TearDown();
    }
    Buffer buffers_[kBuffers];
};

TEST_F(Yuy2Capture, ThirtyFramesIntoTwentyFiveDropOneInSixAndHoldThePicture) {
    Allocate();
    const RECT whole{0, 0, kWidth, kHeight};
    // No rate follows from a frame time of 0.
    EXPECT_EQ(Fn<SetupBlit>("VTSetupYUY2Blit")(h_, 1, 0, &whole, 0, 0), VTAPI_OUT_OF_RANGE);
    ASSERT_EQ(Fn<SetupBlit>("VTSetupYUY2Blit")(h_, 1, 40000, &whole, 0, 0), VTAPI_OK);
    for (const Buffer& b : buffers_)
        ASSERT_EQ(Fn<Queue>("VTQueueYUY2Surface")(h_, b.address, reinterpret_cast<ULONG_PTR>(b.done), 0), VTAPI_OK);

    std::vector<DWORD> counts;
    const Buffer* last = nullptr;
    for (int field = 0; field < 122; ++field) {
        Fields(1);
        for (const Buffer& b : buffers_) {
            if (WaitForSingleObject(b.done, 0) != WAIT_OBJECT_0)
                continue;
            DWORD count = 0;
            ASSERT_EQ(Fn<Count>("VTGetBufferCount")(h_, &count), VTAPI_OK);
            counts.push_back(count);
            last = &b;
            if (field < 110) { // the last ones stay out, holding their frame
                ASSERT_EQ(Fn<Queue>("VTQueueYUY2Surface")(h_, b.address, reinterpret_cast<ULONG_PTR>(b.done), 7),
                          VTAPI_OK);
            }
        }
    }
    DWORD none = 1;
    EXPECT_EQ(Fn<Count>("VTGetBufferCount")(h_, &none), VTAPI_OK);
    EXPECT_EQ(none, 0u);

    std::string log;
    for (DWORD c : counts)
        log += std::to_string(c) + " ";
    std::cout << "field counts of the completed buffers: " << log << "\n";
    ASSERT_GE(counts.size(), 40u) << log;
    // Every display frame but each sixth one (field counts 12, 24, ...) fills a buffer, in order.
    std::set<DWORD> dropped;
    for (std::size_t i = 1; i < counts.size(); ++i) {
        ASSERT_TRUE(counts[i] - counts[i - 1] == 2 || counts[i] - counts[i - 1] == 4) << log;
        if (counts[i] - counts[i - 1] == 4)
            dropped.insert(counts[i] - 2);
    }
    for (DWORD c : dropped)
        EXPECT_EQ(c % 12, 0u) << log;
    EXPECT_EQ(dropped.size(), (counts.back() - counts.front()) / 12) << log;

    // The last buffer holds both fields of a frame of the camera's picture.
    ASSERT_NE(last, nullptr);
    auto* base = reinterpret_cast<std::uint8_t*>(static_cast<ULONG_PTR>(last->address & ~0x3Fu));
    telvio::sim::PictureBuffer picture{base, kWidth, kHeight, last->pitch, telvio::sim::PixelFormat::Yuy2};
    // The station's name line (the frame line of the two fields may differ in its last digit).
    EXPECT_EQ(telvio::sim::TestPicture::ReadText(picture, telvio::sim::PictureForm::Frame, 0, 0), "CAMERA 1");
    const std::string raw = HostPath("buffer.yuv"), png = HostPath("buffer.png");
    {
        std::ofstream out(raw, std::ios::binary);
        for (int y = 0; y < kHeight; ++y)
            out.write(reinterpret_cast<const char*>(base + y * last->pitch), kWidth * 2);
    }
    const std::string convert = "ffmpeg -loglevel error -y -f rawvideo -pixel_format yuyv422 -video_size 704x480 -i '" +
                                raw + "' '" + png + "'";
    ASSERT_EQ(std::system(convert.c_str()), 0);
    std::string size;
    if (FILE* p = popen(("identify -format '%wx%h' '" + png + "'").c_str(), "r")) {
        char text[64] = {};
        if (fgets(text, sizeof text, p))
            size = text;
        pclose(p);
    }
    EXPECT_EQ(size, "704x480");
    auto shot = telvio::testing::LoadPng(png);
    ASSERT_NE(shot, nullptr);
    const std::ptrdiff_t rgbPitch =
        reinterpret_cast<const std::uint8_t*>(shot->Row(1)) - reinterpret_cast<const std::uint8_t*>(shot->Row(0));
    telvio::sim::PictureBuffer rgb{reinterpret_cast<std::uint8_t*>(const_cast<std::uint32_t*>(shot->Row(0))), kWidth,
                                   kHeight, rgbPitch, telvio::sim::PixelFormat::Rgb32};
    EXPECT_EQ(telvio::sim::TestPicture::ReadText(rgb, telvio::sim::PictureForm::Frame, 0, 0), "CAMERA 1");
}

// A buffer is complete once the blitter has written it: a field copy still drawing holds the buffer back, and
// it completes when the blitter is through.
TEST_F(Yuy2Capture, ABufferIsCompleteOnlyOnceItsBlitIsDone) {
    Allocate();
    const RECT whole{0, 0, kWidth, kHeight};
    ASSERT_EQ(Fn<SetupBlit>("VTSetupYUY2Blit")(h_, 1, 40000, &whole, 1, 0), VTAPI_OK);
    const Buffer& b = buffers_[0];
    ASSERT_EQ(Fn<Queue>("VTQueueYUY2Surface")(h_, b.address, reinterpret_cast<ULONG_PTR>(b.done), 0), VTAPI_OK);
    telvio::ddraw::HoldBlitterForTesting(true);
    Fields(2);
    {
        TimePump pump; // the field thread's wait for the blitter goes on in virtual time meanwhile
        EXPECT_EQ(WaitForSingleObject(b.done, 200), static_cast<DWORD>(WAIT_TIMEOUT)) << "the copy is still drawing";
    }
    telvio::ddraw::HoldBlitterForTesting(false);
    {
        TimePump pump;
        EXPECT_EQ(WaitForSingleObject(b.done, 200), WAIT_OBJECT_0) << "complete once the blitter is done";
    }
    DWORD count = 0;
    EXPECT_EQ(Fn<Count>("VTGetBufferCount")(h_, &count), VTAPI_OK);
    EXPECT_GT(count, 0u) << "its field count";
}

TEST_F(Yuy2Capture, TheCallbackGetsFieldCountsWithoutTheDroppedFramesAndMayQueueAgain) {
    Allocate();
    g_completions.queue = Fn<Queue>("VTQueueYUY2Surface");
    g_completions.h = h_;
    ASSERT_EQ(Fn<LONG(WINAPI*)(VTHANDLE, VTYUY2Callback)>("VTRegisterYUY2Callback")(h_, &Completed), VTAPI_OK);
    struct Case {
        LONG mode;      // 0 two fields per buffer, 1 a buffer per field, 2 a buffer per frame from its first field
        DWORD step;     // between the counts of consecutive buffers
        size_t atLeast; // buffers in 36 display frames with every sixth dropped
    };
    const Case cases[] = {{0, 2, 28}, {1, 1, 56}, {2, 2, 28}};
    const RECT whole{0, 0, kWidth, kHeight};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        {
            std::lock_guard<std::mutex> guard(g_completions.lock);
            g_completions.counts.clear();
        }
        ASSERT_EQ(Fn<SetupBlit>("VTSetupYUY2Blit")(h_, 1, 40000, &whole, c.mode, 0), VTAPI_OK);
        for (int i = 0; i < 2; ++i)
            ASSERT_EQ(g_completions.queue(h_, buffers_[i].address, 0, 0), VTAPI_OK);
        Fields(74);
        ASSERT_EQ(Fn<SetupBlit>("VTSetupYUY2Blit")(h_, 0, 40000, &whole, c.mode, 0), VTAPI_OK);
        // An address that names no buffer empties the queue (and frees nothing).
        ASSERT_EQ(Fn<Free>("VTFreeYUY2Surface")(h_, 0x1000), VTAPI_FAILED);
        std::lock_guard<std::mutex> guard(g_completions.lock);
        const std::vector<DWORD>& counts = g_completions.counts;
        EXPECT_GE(counts.size(), c.atLeast);
        for (std::size_t i = 1; i < counts.size(); ++i)
            EXPECT_EQ(counts[i], counts[i - 1] + c.step) << i;
    }
    DWORD none = 1;
    EXPECT_EQ(Fn<Count>("VTGetBufferCount")(h_, &none), VTAPI_OK);
    EXPECT_EQ(none, 0u) << "completions by callback are not listed";
}

TEST_F(Yuy2Capture, ADisplayModeChangeLosesTheBuffersUntilTheNextAllocation) {
    Allocate();
    const RECT whole{0, 0, kWidth, kHeight};
    ASSERT_EQ(Fn<SetupBlit>("VTSetupYUY2Blit")(h_, 1, 33367, &whole, 2, 0), VTAPI_OK);
    for (const Buffer& b : buffers_)
        ASSERT_EQ(Fn<Queue>("VTQueueYUY2Surface")(h_, b.address, reinterpret_cast<ULONG_PTR>(b.done), 0), VTAPI_OK);
    // The desktop goes to 16 bits: the watch thread's next look restores the display and drops the buffers.
    telvio::sim::Machine::PowerOn().Display().SetModeForTesting(1024, 768, 16);
    Fields(64);
    EXPECT_EQ(Fn<Queue>("VTQueueYUY2Surface")(h_, buffers_[0].address, 0, 0), VTAPI_FAILED) << "queue lost";
    for (Buffer& b : buffers_) {
        EXPECT_EQ(Fn<Free>("VTFreeYUY2Surface")(h_, b.address), VTAPI_OK) << "forgotten";
        b.address = 0;
    }
    // A new buffer works again, at the new depth.
    Buffer& again = buffers_[0];
    ASSERT_EQ(Fn<Alloc>("VTAllocYUY2Surface")(h_, kWidth, kHeight, 0, &again.address, &again.pitch), VTAPI_OK);
    ASSERT_EQ(Fn<SetupBlit>("VTSetupYUY2Blit")(h_, 1, 33367, &whole, 2, 0), VTAPI_OK);
    ASSERT_EQ(Fn<Queue>("VTQueueYUY2Surface")(h_, again.address, reinterpret_cast<ULONG_PTR>(again.done), 0), VTAPI_OK);
    Fields(8);
    EXPECT_EQ(WaitForSingleObject(again.done, 0), WAIT_OBJECT_0);
    telvio::sim::Machine::PowerOn().Display().SetModeForTesting(1024, 768, 32);
}

TEST_F(Yuy2Capture, QueueingNamesABufferByItsAddressAndFreeingForgetsIt) {
    Allocate();
    const Buffer& b = buffers_[0];
    // An address within the buffer's first 64 bytes names it; the caller's value lands at its start.
    EXPECT_EQ(Fn<Queue>("VTQueueYUY2Surface")(h_, b.address + 0x24, 0, 0x1234567), VTAPI_OK);
    EXPECT_EQ(*reinterpret_cast<volatile DWORD*>(static_cast<ULONG_PTR>(b.address & ~0x3Fu)), 0x1234567u);
    EXPECT_EQ(Fn<Queue>("VTQueueYUY2Surface")(h_, 0x1000, 0, 0), VTAPI_FAILED);
    EXPECT_EQ(Fn<Free>("VTFreeYUY2Surface")(h_, 0x1000), VTAPI_FAILED);
    for (Buffer& x : buffers_) {
        EXPECT_EQ(Fn<Free>("VTFreeYUY2Surface")(h_, x.address), VTAPI_OK);
        EXPECT_EQ(Fn<Queue>("VTQueueYUY2Surface")(h_, x.address, 0, 0), VTAPI_FAILED);
        x.address = 0;
    }
}

} // namespace
