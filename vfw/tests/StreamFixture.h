// Streams from the capture input with the card's fields moved on in virtual time: buffers in low memory
// (the card and the MJPEG driver take 32-bit addresses), a function callback that collects the delivered
// headers, and the fields stepped until the wanted number of frames came back.
#pragma once

#include "VcapFixture.h"

#include "ntkernel/kernel.h"
#include "sim/clock/Scheduler.h"
#include "sim/signal/TestPicture.h"

#include <condition_variable>
#include <deque>

namespace vcaptest {

inline constexpr std::int64_t kFieldNs = 1'000'000'000LL * 1001 / 60000 + 1;

struct Delivered {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<LPVIDEOHDR> headers;
    std::vector<UINT> messages;
};

inline void CALLBACK CollectCallback(HDRVR, UINT msg, DWORD_PTR user, DWORD_PTR p1, DWORD_PTR) {
    auto* d = reinterpret_cast<Delivered*>(user);
    std::lock_guard<std::mutex> guard(d->mutex);
    d->messages.push_back(msg);
    if (msg == MM_DRVM_DATA)
        d->headers.push_back(reinterpret_cast<LPVIDEOHDR>(p1));
    d->changed.notify_all();
}

class StreamTest : public VcapTest {
protected:
    void Configure() override { SetSetting("InputChannel", "ChanComposite"); }
    void SetUp() override {
        VcapTest::SetUp();
        if (HasFatalFailure())
            return;
        even_ = OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, "VTAPI_EVEN_FIELD_EVENT");
        odd_ = OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, "VTAPI_ODD_FIELD_EVENT");
    }
    void TearDown() override {
        if (capture_) {
            Send(capture_, DVM_STREAM_STOP);
            Send(capture_, DVM_STREAM_RESET);
            Send(capture_, DVM_STREAM_FINI);
        }
        VcapTest::TearDown();
        for (auto& b : buffers_)
            VirtualFree(b.lpData, 0, MEM_RELEASE);
        for (HANDLE e : {even_, odd_})
            if (e)
                CloseHandle(e);
    }

    // Opens the capture input (and the card's field events, which exist once the card is open).
    HDRVR OpenCapture() {
        capture_ = OpenChannel(VIDEO_IN);
        if (!even_)
            even_ = OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, "VTAPI_EVEN_FIELD_EVENT");
        if (!odd_)
            odd_ = OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, "VTAPI_ODD_FIELD_EVENT");
        return capture_;
    }

    // The board moves on by n fields; after each the card's field thread has taken both field events.
    void Fields(int n) {
        for (int i = 0; i < n; ++i) {
            telvio::sim::AdvanceSimulatedTimeForTesting(kFieldNs);
            telvio::ntkernel::WaitForIdleForTesting();
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (((even_ && WaitForSingleObject(even_, 0) == WAIT_OBJECT_0) ||
                    (odd_ && WaitForSingleObject(odd_, 0) == WAIT_OBJECT_0)) &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }

    LRESULT Init(DWORD microseconds) {
        VIDEO_STREAM_INIT_PARMS parms{};
        parms.dwMicroSecPerFrame = microseconds;
        parms.dwCallback = reinterpret_cast<DWORD_PTR>(&CollectCallback);
        parms.dwCallbackInst = reinterpret_cast<DWORD_PTR>(&delivered_);
        parms.dwFlags = CALLBACK_FUNCTION;
        parms.hVideo = reinterpret_cast<DWORD_PTR>(capture_);
        return Send(capture_, DVM_STREAM_INIT, reinterpret_cast<LPARAM>(&parms), sizeof parms);
    }

    void AddBuffers(int count, DWORD size) {
        for (int i = 0; i < count; ++i) {
            VIDEOHDR h{};
            h.lpData = static_cast<LPBYTE>(VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
            h.dwBufferLength = size;
            h.dwFlags = VHDR_PREPARED;
            buffers_.push_back(h);
        }
        for (auto& b : buffers_)
            ASSERT_EQ(Send(capture_, DVM_STREAM_ADDBUFFER, reinterpret_cast<LPARAM>(&b), sizeof b), 0);
    }

    // The next delivered header, waiting (in real time, bounded) for the delivery worker after the fields
    // moved on; null when none came.
    LPVIDEOHDR Next(int fieldsPerTry = 2, int tries = 1000) {
        for (int t = 0; t < tries; ++t) {
            {
                std::unique_lock<std::mutex> lock(delivered_.mutex);
                delivered_.changed.wait_for(lock, std::chrono::milliseconds(t == 0 ? 0 : 5),
                                            [&] { return !delivered_.headers.empty(); });
                if (!delivered_.headers.empty()) {
                    LPVIDEOHDR h = delivered_.headers.front();
                    delivered_.headers.pop_front();
                    return h;
                }
            }
            Fields(fieldsPerTry);
        }
        return nullptr;
    }

    std::vector<UINT> Messages() {
        std::lock_guard<std::mutex> guard(delivered_.mutex);
        return delivered_.messages;
    }

    HDRVR capture_ = nullptr;
    HANDLE even_ = nullptr;
    HANDLE odd_ = nullptr;
    Delivered delivered_;
    std::deque<VIDEOHDR> buffers_;
};

// A bottom-up picture as a BMP file (24-bit rows padded to 4 bytes).
inline bool WriteBmp(const std::string& hostPath, const BYTE* bits, int width, int height, int bitCount) {
    const int stride = ((width * bitCount / 8) + 3) & ~3;
    const int rowBytes = width * bitCount / 8;
    BITMAPFILEHEADER file{};
    BITMAPINFOHEADER info{};
    info.biSize = sizeof info;
    info.biWidth = width;
    info.biHeight = height;
    info.biPlanes = 1;
    info.biBitCount = static_cast<WORD>(bitCount);
    info.biSizeImage = static_cast<DWORD>(stride * height);
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof file + sizeof info;
    file.bfSize = file.bfOffBits + info.biSizeImage;
    FILE* f = std::fopen(hostPath.c_str(), "wb");
    if (!f)
        return false;
    std::fwrite(&file, sizeof file, 1, f);
    std::fwrite(&info, sizeof info, 1, f);
    std::vector<BYTE> row(stride, 0);
    for (int y = 0; y < height; ++y) {
        std::memcpy(row.data(), bits + static_cast<std::size_t>(y) * rowBytes, rowBytes);
        std::fwrite(row.data(), stride, 1, f);
    }
    return std::fclose(f) == 0;
}

// Whether a bottom-up BGR picture shows the camera's test picture: its seven 75 % colour bars across the top.
inline bool ShowsColourBars(const BYTE* bottomUp24, int width, int height) {
    static const int kBars[7][3] = {{191, 191, 191}, {0, 191, 191}, {191, 191, 0}, {0, 191, 0},
                                    {191, 0, 191},   {0, 0, 191},   {191, 0, 0}}; // B, G, R
    const BYTE* row = bottomUp24 + static_cast<std::size_t>(height - 1 - height / 10) * width * 3;
    for (int bar = 0; bar < 7; ++bar) {
        const BYTE* p = row + static_cast<std::size_t>((2 * bar + 1) * width / 14) * 3;
        for (int c = 0; c < 3; ++c)
            if (std::abs(p[c] - kBars[bar][c]) > 24)
                return false;
    }
    return true;
}

} // namespace vcaptest
