// Live video through the card API: the simulated camera on the composite socket, a device context whose
// display runs the video port, a window on the headless desktop, and fields moved on one at a time in virtual
// time until the display's field thread has presented each.
#pragma once

#include "CardApiFixture.h"
#include "PictureLines.h"
#include "TimePump.h"

#include "desktop/desktop.h"
#include "gdi/wingdi.h"
#include "ntkernel/kernel.h"
#include "sim/clock/Scheduler.h"
#include "sim/signal/TestPicture.h"
#include "testing/Screen.h"
#include "testing/Threads.h"
#include "user/winuser.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace cardapi_test {

inline constexpr std::int64_t kFieldNs = 1'000'000'000LL * 1001 / 60000 + 1;
inline constexpr DWORD kKeyRgb = 0xFF00FF;
inline constexpr LONG kCompositeInput = 0;

inline LRESULT CALLBACK GreyWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT client;
        GetClientRect(hwnd, &client);
        HBRUSH brush = CreateSolidBrush(RGB(128, 128, 128));
        FillRect(dc, &client, brush);
        DeleteObject(brush);
        EndPaint(hwnd, &ps);
        return 0;
    }
    if (msg == WM_ERASEBKGND)
        return 1;
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

using picturelines::FrameLineOn;
using picturelines::FrameNumber;
using picturelines::NameLineOn;

class LiveVideo : public CardApi {
protected:
    virtual LONG VideoBoard() const { return 0; } // the board whose context shows the video
    virtual void BeforeLoad() {}                  // the prefix is in place, the library not loaded yet
    void SetUp() override {
        CardApi::SetUp();
        if (HasFatalFailure())
            return;
        telvio::desktop::Start();
        BeforeLoad();
        Load();
        ASSERT_EQ(api_.Open(VideoBoard(), VT_CONTEXT_VIDEO_INPUT, &h_), VTAPI_OK);
        // The camera on the composite socket shows its moving test picture. The video port runs once a board
        // configuration is selected (SelectConfiguration).
        ASSERT_EQ(api_.SetAttribute(h_, VTATTR_INPUT_CHANNEL, kCompositeInput), VTAPI_OK);
        even_ = OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, "VTAPI_EVEN_FIELD_EVENT");
        odd_ = OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, "VTAPI_ODD_FIELD_EVENT");
        ASSERT_NE(even_, nullptr);
        ASSERT_NE(odd_, nullptr);
    }
    void TearDown() override {
        if (h_) {
            TimePump pump;
            api_.Release(h_);
        }
        if (window_)
            DestroyWindow(window_);
        telvio::testing::PumpMessages();
        for (HANDLE e : {even_, odd_})
            if (e)
                CloseHandle(e);
        CardApi::TearDown();
    }
    template <class F> F Fn(const char* name) const {
        F f = api_.Get<F>(name);
        EXPECT_NE(f, nullptr) << name;
        return f;
    }

    HWND GreyWindow(RECT r) {
        WNDCLASSA wc{};
        wc.lpfnWndProc = &GreyWindowProc;
        wc.lpszClassName = "TelvioWatchedWindow";
        RegisterClassA(&wc);
        window_ = CreateWindowExA(0, "TelvioWatchedWindow", "video", WS_POPUP, r.left, r.top, r.right - r.left,
                                  r.bottom - r.top, nullptr, nullptr, nullptr, nullptr);
        ShowWindow(window_, SW_SHOW);
        UpdateWindow(window_);
        telvio::testing::PumpMessages();
        return window_;
    }

    // Moves the board on by n fields; after each, waits (in real time, bounded) until the field thread has
    // taken both field events and every thread the step woke is done (the display's watch thread, whose look at
    // the surfaces comes on its own time-out, would otherwise still be at work fields later on a busy machine).
    void Fields(int n) {
        for (int i = 0; i < n; ++i) {
            telvio::sim::AdvanceSimulatedTimeForTesting(kFieldNs);
            telvio::ntkernel::WaitForIdleForTesting();
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while ((WaitForSingleObject(even_, 0) == WAIT_OBJECT_0 || WaitForSingleObject(odd_, 0) == WAIT_OBJECT_0) &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            telvio::testing::WaitForOtherThreadsBlockedForTesting();
        }
    }

    void SelectConfiguration() {
        TimePump pump;
        // Configuration 1 keeps the input as it is (4 and others route another socket); the display then
        // starts its port when it is resumed.
        ASSERT_EQ(api_.SetBoardConfig(h_, 1), VTAPI_OK);
        ASSERT_EQ(api_.Get<LONG(WINAPI*)(VTHANDLE, LONG)>("VTPauseDisplay")(h_, 0), VTAPI_OK);
    }

    VTHANDLE h_ = 0;
    HWND window_ = nullptr;
    HANDLE even_ = nullptr, odd_ = nullptr;
};

} // namespace cardapi_test
