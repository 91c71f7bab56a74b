// The overlay window over a plain video window: the prefix installed, the string library loaded, in virtual
// time. The window stands in for the renderer's: its own procedure paints it in one colour, so a test sees
// whether the overlay or the window painted it.
#pragma once

#include "FakedOverlayWnd.h"

#include "core/Exceptions.h"
#include "resources/ResourceManager.h"

#include "com/objbase.h"
#include "testing/Install.h"
#include "testing/Prefix.h"
#include "testing/Screen.h"
#include "testing/VirtualTimeDriver.h"
#include "win32/clock.h"
#include "win32/debug.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace overlaytest {

namespace screen = telvio::testing;

constexpr COLORREF kWindowColour = RGB(10, 20, 30);
constexpr const char* kStringLibrary = "C:\\Program Files\\Vorkel\\Telvio\\KestoStr.dll";

inline LRESULT CALLBACK VideoWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT client;
        GetClientRect(hwnd, &client);
        HBRUSH brush = CreateSolidBrush(kWindowColour);
        FillRect(dc, &client, brush);
        DeleteObject(brush);
        EndPaint(hwnd, &ps);
        return 0;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

class OverlayTest : public telvio::testing::PrefixTest {
protected:
    virtual SIZE WindowSize() { return SIZE{320, 240}; }
    virtual bool WindowShown() { return true; }

    void SetUp() override {
        PrefixTest::SetUp();
        telvio::win32::clock::EnableVirtualTimeForTesting();
        std::string error;
        ASSERT_TRUE(telvio::testing::InstallPrefix(&error)) << error;
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        CResourceManager table;
        table.LoadDLL(1, kStringLibrary);
        time_.Start();
        WNDCLASSA wc{};
        wc.lpfnWndProc = VideoWindowProc;
        wc.lpszClassName = "OverlayTestVideo";
        RegisterClassA(&wc);
        const SIZE size = WindowSize();
        video_ = CreateWindowExA(0, "OverlayTestVideo", "video", WS_POPUP | (WindowShown() ? WS_VISIBLE : 0), 50, 50,
                                 size.cx, size.cy, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(video_, nullptr);
        Pump(20);
    }
    void TearDown() override {
        if (overlay_) {
            overlay_->Disable();
            overlay_.reset();
        }
        if (video_)
            DestroyWindow(video_);
        screen::PumpMessages();
        CWnd::DeleteTempMap();
        time_.Stop();
        CResourceManager table;
        table.UnloadAllDLLs();
        CoUninitialize();
        PrefixTest::TearDown();
    }

    // An overlay window attached to the video window, as the playback device makes it.
    void Attach(IUnknown* line21 = nullptr) {
        overlay_ = std::make_unique<CFakedOverlayWnd>(nullptr);
        overlay_->SetColorKey(RGB(16, 0, 16), false);
        overlay_->Enable(video_, line21);
    }

    // Virtual time passes with the window's messages handled.
    static void Pump(DWORD milliseconds) {
        for (DWORD t = 0; t < milliseconds; t += 5) {
            screen::PumpMessages();
            Sleep(5);
        }
        screen::PumpMessages();
    }

    // The ids of held items of one class, in draw order.
    template <class T> std::vector<DWORD> Held() {
        std::vector<DWORD> ids;
        for (DWORD id : overlay_->GetDrawOrder())
            if (const COverlayItem* item = overlay_->GetItem(id); item && typeid(*item) == typeid(T))
                ids.push_back(id);
        return ids;
    }

    static size_t TraceMark() {
        telvio::win32::ClearDebugOutputForTesting();
        return 0;
    }
    static bool Traced(const std::string& text) {
        return telvio::win32::DebugOutputForTesting().find(text) != std::string::npos;
    }

    telvio::testing::VirtualTimeDriver time_;
    HWND video_ = nullptr;
    std::unique_ptr<CFakedOverlayWnd> overlay_;
};

} // namespace overlaytest
