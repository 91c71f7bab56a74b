// The screen in tests: screenshots, image comparison, input at screen coordinates and the screen layout.
//
// Screenshots read this process's composited screen (platform/desktop). Input goes into the window manager as
// hardware events; the windows handle it when their threads pump (PumpMessages does that for the calling
// thread).
#pragma once

#include "gdi/surface.h"
#include "user/testhooks_screen.h"
#include "user/windowmanager.h"

#include <memory>
#include <string>

namespace telvio::testing {

// ---- screenshots
// The screen, composited now (a copy: it does not change afterwards).
std::shared_ptr<gdi::Surface> CaptureScreen();
// The pixels of one window as it painted them (a child window: its part of its top-level window), without
// what covers it; null when hwnd is not a window of this process.
std::shared_ptr<gdi::Surface> CaptureWindow(HWND hwnd);
// PNG files; area is in screen coordinates. False when the file cannot be written.
bool SaveScreenshot(const std::string& hostPath, const RECT* area = nullptr);
bool SaveWindowScreenshot(HWND hwnd, const std::string& hostPath);
// The composited screen's colour at a screen point (CLR_INVALID outside the screen).
COLORREF ScreenPixel(int x, int y);

// ---- images
// Reads a PNG (any colour type) into a surface; null when it is not a readable PNG.
std::shared_ptr<gdi::Surface> LoadPng(const std::string& hostPath);
std::shared_ptr<gdi::Surface> CopySurface(const gdi::Surface& surface, const RECT* area = nullptr);

struct ImageDifference {
    bool sameSize = false;
    long differingPixels = 0; // pixels where some channel differs by more than the tolerance
    int largestDelta = 0;     // the largest channel difference seen
    RECT bounds{};            // the bounding box of the differing pixels
};
// Images of different sizes compare over their common part, with sameSize false.
ImageDifference CompareImages(const gdi::Surface& a, const gdi::Surface& b, int tolerance = 0);
bool ImagesEqual(const gdi::Surface& a, const gdi::Surface& b);
bool ImagesNear(const gdi::Surface& a, const gdi::Surface& b, int tolerance);
long CountDifferingPixels(const gdi::Surface& a, const gdi::Surface& b, int tolerance = 0);
// Pixels of exactly this colour, in the whole surface or in area (surface coordinates).
long CountPixels(const gdi::Surface& surface, COLORREF color, const RECT* area = nullptr);

// ---- input at screen coordinates
void MoveMouse(int x, int y);
void Click(int x, int y, user::MouseButton button = user::MouseButton::Left);
void DoubleClick(int x, int y, user::MouseButton button = user::MouseButton::Left);
// Presses at `from`, moves in `steps` even steps to `to` and releases there.
void Drag(POINT from, POINT to, int steps = 4, user::MouseButton button = user::MouseButton::Left);
// Notches of the wheel (positive: away from the user).
void Wheel(int x, int y, int notches);
void KeyDown(UINT virtualKey);
void KeyUp(UINT virtualKey);
void PressKey(UINT virtualKey);
// Holds the modifiers (MOD_ALT, MOD_CONTROL, MOD_SHIFT, MOD_WIN), presses the key, releases in reverse.
void PressHotKey(UINT modifiers, UINT virtualKey);
// Handles every message queued for the calling thread (input included); returns how many were dispatched.
int PumpMessages();

// ---- display settings
// Changes the depth of a display device's mode (null: the primary display) as the display settings do at run
// time: its DCs report the new BITSPIXEL and every top-level window gets WM_DISPLAYCHANGE with the new depth. False
// when the display driver offers no mode of that depth at the current size (or no display driver is loaded).
bool SetDisplayDepthForTesting(int bitsPerPixel, const char* device = nullptr);

// ---- the screen layout of the prefix
using user::AddMonitorForTesting;
using user::MonitorSetup;
using user::RemoveMonitorForTesting;
using user::ResetScreenLayoutForTesting;
using user::SetScreenLayoutForTesting;
using user::SetTaskBarForTesting;
using user::TaskBarSetup;

} // namespace telvio::testing
