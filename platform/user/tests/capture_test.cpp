// Capture and disabled windows: a child that holds the mouse lets it go when its top-level window is disabled
// (as a modal dialog opened by the child's click disables its owner).
#include "testing/Prefix.h"

#include "gdi/wingdi.h"
#include "user/winuser.h"
#include "win32/win32.h"

#include <gtest/gtest.h>

namespace {

class CaptureTest : public telvio::testing::PrefixTest {};

TEST_F(CaptureTest, DisablingAWindowReleasesTheCaptureOfItsChild) {
    HWND top = CreateWindowExA(0, "STATIC", "top", WS_POPUP | WS_VISIBLE, 10, 10, 200, 100, nullptr, nullptr, nullptr,
                               nullptr);
    HWND child =
        CreateWindowExA(0, "STATIC", "child", WS_CHILD | WS_VISIBLE, 5, 5, 50, 20, top, nullptr, nullptr, nullptr);
    HWND other = CreateWindowExA(0, "STATIC", "other", WS_POPUP | WS_VISIBLE, 300, 10, 100, 100, nullptr, nullptr,
                                 nullptr, nullptr);
    ASSERT_NE(child, nullptr);
    SetCapture(child);
    ASSERT_EQ(GetCapture(), child);
    EnableWindow(other, FALSE); // another window: the capture stays
    EXPECT_EQ(GetCapture(), child);
    EnableWindow(top, FALSE);
    EXPECT_EQ(GetCapture(), nullptr);
    EnableWindow(top, TRUE);
    DestroyWindow(other);
    DestroyWindow(top);
}

} // namespace
