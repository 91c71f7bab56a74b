/*
 * Lets a test look at the composited desktop and act on it as a user would. Captures copy pixels
 * out of the live surfaces under the GDI lock, and the image functions then compare, count or save
 * those copies. Screen coordinates are shifted by the desktop's origin before they index a
 * surface. The input functions inject mouse and key events, and PumpMessages lets the calling
 * thread's windows handle what is queued. A cleanup registered at static initialisation destroys
 * the windows a test leaves and renews its thread's queue.
 */
#include "testing/Screen.h"
#include "testing/TestCleanup.h"

#include "desktop/desktop.h"
#include "user/testhooks_user.h"
#include "user/winuser.h"
#include "win32/thread.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <vector>

namespace telvio::testing {
namespace {

int Channel(std::uint32_t p, int shift) {
    return static_cast<int>((p >> shift) & 0xFF);
}

// The top byte of a pixel plays no part. For 0x102030 against 0x122530 the channels differ by 2, 5
// and 0, so the result is 5.
int LargestChannelDelta(std::uint32_t a, std::uint32_t b) {
    return std::max({std::abs(Channel(a, 16) - Channel(b, 16)), std::abs(Channel(a, 8) - Channel(b, 8)),
                     std::abs(Channel(a, 0) - Channel(b, 0))});
}

// A rectangle wholly outside comes back empty rather than inverted: left 50 and right 80 at width
// 40 first give right 40, which is then raised to 50. The loops over the result rely on right and
// bottom never lying before left and top.
RECT Clip(RECT r, int width, int height) {
    r.left = std::max<LONG>(r.left, 0);
    r.top = std::max<LONG>(r.top, 0);
    r.right = std::min(r.right, static_cast<LONG>(width));
    r.bottom = std::min(r.bottom, static_cast<LONG>(height));
    if (r.right < r.left)
        r.right = r.left;
    if (r.bottom < r.top)
        r.bottom = r.top;
    return r;
}

// The windows of the test's thread when the test began: those it made and left are destroyed after it, and the
// thread's queue emptied (a quit it posted included) and made afresh, so the next test's loops start as on a fresh
// thread.
std::set<HWND>& WindowsBefore() {
    // Allocated once and never freed, so the set stays usable while static objects are being
    // destroyed at exit.
    static auto* before = new std::set<HWND>;
    return *before;
}

// Other threads' windows are left out because DestroyWindow works only on windows of the calling
// thread.
std::vector<HWND> ThreadTopLevelWindows() {
    std::vector<HWND> windows;
    EnumWindows(
        [](HWND hwnd, LPARAM list) -> BOOL {
            if (GetWindowThreadProcessId(hwnd, nullptr) == GetCurrentThreadId())
                reinterpret_cast<std::vector<HWND>*>(list)->push_back(hwnd);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&windows));
    return windows;
}

// The variable exists only for its initialiser, which registers the cleanup before the tests run;
// the comma expression turns the void call into a bool.
[[maybe_unused]] const bool g_windowCleanup =
    (AddTestCleanup(
         [] {
             const std::vector<HWND> now = ThreadTopLevelWindows();
             WindowsBefore() = std::set<HWND>(now.begin(), now.end());
             // A test answers the boxes it makes; one that shows what happens without a display says so.
             telvio::user::SetSomeoneSeesWindowsForTesting(true);
         },
         [] {
             // The list is taken before the first DestroyWindow, which also destroys the windows
             // owned by its target. IsWindow skips those that went this way.
             for (HWND hwnd : ThreadTopLevelWindows())
                 if (!WindowsBefore().count(hwnd) && IsWindow(hwnd))
                     DestroyWindow(hwnd);
             // A window on a display the test opened goes with its windows: the next test's first window opens
             // its own, as in a process of its own.
             if (!desktop::EndDisplayWindowForTesting())
                 ADD_FAILURE() << "the display window did not end";
             MSG m;
             // Messages are dropped without being dispatched. The bound ends the loop when a
             // surviving window stays invalid, since PM_REMOVE does not take a WM_PAINT off the
             // queue.
             for (int i = 0; i < 100000 && PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE); ++i) {
             }
             // The next test's prefix is another: its waits cannot take this one's queue event.
             telvio::user::RenewThreadQueueForTesting();
         }),
     true);

} // namespace

// ---- screenshots

std::shared_ptr<gdi::Surface> CaptureScreen() {
    std::shared_ptr<gdi::Surface> screen = desktop::Composite();
    auto lock = gdi::LockGdi();
    return CopySurface(*screen);
}

std::shared_ptr<gdi::Surface> CaptureWindow(HWND hwnd) {
    user::WindowSnapshot w;
    if (!user::QueryWindow(hwnd, &w))
        return nullptr;
    user::WindowSnapshot top = w;
    // Climbs to the outermost window, whose surface the picture is cut from.
    while (top.parent) {
        if (!user::QueryWindow(top.parent, &top))
            return nullptr;
    }
    if (!top.surface)
        return nullptr;
    // Screen coordinates become offsets in the top window: a child from x 130 to 180 in a top
    // window at 100 gives 30 to 80.
    const RECT part{w.windowRect.left - top.windowRect.left, w.windowRect.top - top.windowRect.top,
                    w.windowRect.right - top.windowRect.left, w.windowRect.bottom - top.windowRect.top};
    auto lock = gdi::LockGdi();
    return CopySurface(*top.surface, &part);
}

bool SaveScreenshot(const std::string& hostPath, const RECT* area) {
    std::shared_ptr<gdi::Surface> screen = CaptureScreen();
    if (!area)
        return gdi::WritePng(*screen, hostPath);
    const POINT origin = desktop::ScreenOrigin();
    // The area comes in screen coordinates, and the origin can be negative: with origin x -1920, a
    // left edge of -1900 becomes column 20.
    const RECT local{area->left - origin.x, area->top - origin.y, area->right - origin.x, area->bottom - origin.y};
    return gdi::WritePng(*screen, hostPath, &local);
}

bool SaveWindowScreenshot(HWND hwnd, const std::string& hostPath) {
    std::shared_ptr<gdi::Surface> image = CaptureWindow(hwnd);
    return image && gdi::WritePng(*image, hostPath);
}

COLORREF ScreenPixel(int x, int y) {
    std::shared_ptr<gdi::Surface> screen = desktop::Composite();
    const POINT origin = desktop::ScreenOrigin();
    const int sx = x - origin.x, sy = y - origin.y;
    auto lock = gdi::LockGdi();
    // A point off the composited screen yields CLR_INVALID instead of a read outside the surface.
    if (sx < 0 || sy < 0 || sx >= screen->Width() || sy >= screen->Height())
        return CLR_INVALID;
    return gdi::ColorFromPixel(screen->Pixel(sx, sy));
}

// ---- images

std::shared_ptr<gdi::Surface> LoadPng(const std::string& hostPath) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, hostPath.c_str()))
        return nullptr;
    image.format = PNG_FORMAT_BGRA; // bytes B, G, R, A: the surface's layout
    // PNG_IMAGE_SIZE works from image.format, so the format has to be set first.
    std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return nullptr;
    }
    auto surface = std::make_shared<gdi::Surface>(static_cast<int>(image.width), static_cast<int>(image.height));
    for (int y = 0; y < surface->Height(); ++y) {
        const png_byte* in = pixels.data() + static_cast<std::size_t>(y) * image.width * 4;
        std::uint32_t* out = surface->Row(y);
        // The alpha byte is dropped and the top byte stays 0: bytes 30, 20, 10, FF in hex become
        // 0x00102030.
        for (int x = 0; x < surface->Width(); ++x, in += 4)
            out[x] = (static_cast<std::uint32_t>(in[2]) << 16) | (static_cast<std::uint32_t>(in[1]) << 8) | in[0];
    }
    return surface;
}

// Without an area the whole surface is copied. The copy is at least one pixel each way, so an area
// that clips to nothing still returns a surface, with no pixel copied into it.
std::shared_ptr<gdi::Surface> CopySurface(const gdi::Surface& surface, const RECT* area) {
    const RECT r =
        Clip(area ? *area : RECT{0, 0, surface.Width(), surface.Height()}, surface.Width(), surface.Height());
    auto copy = std::make_shared<gdi::Surface>(std::max(1L, static_cast<long>(r.right - r.left)),
                                               std::max(1L, static_cast<long>(r.bottom - r.top)));
    for (LONG y = r.top; y < r.bottom; ++y)
        std::copy(surface.Row(y) + r.left, surface.Row(y) + r.right, copy->Row(y - r.top));
    return copy;
}

// Only the top left part that both images share is compared; a difference in size shows in
// sameSize alone. The largest delta also counts pixels within the tolerance.
ImageDifference CompareImages(const gdi::Surface& a, const gdi::Surface& b, int tolerance) {
    ImageDifference d;
    d.sameSize = a.Width() == b.Width() && a.Height() == b.Height();
    const int width = std::min(a.Width(), b.Width()), height = std::min(a.Height(), b.Height());
    // Starts inverted so that the first differing pixel sets all four edges. A single one at (3,5)
    // ends as 3, 5, 4, 6, with right and bottom exclusive.
    d.bounds = RECT{width, height, 0, 0};
    for (int y = 0; y < height; ++y) {
        const std::uint32_t* pa = a.Row(y);
        const std::uint32_t* pb = b.Row(y);
        for (int x = 0; x < width; ++x) {
            const int delta = LargestChannelDelta(pa[x], pb[x]);
            d.largestDelta = std::max(d.largestDelta, delta);
            if (delta <= tolerance)
                continue;
            ++d.differingPixels;
            d.bounds.left = std::min<LONG>(d.bounds.left, x);
            d.bounds.top = std::min<LONG>(d.bounds.top, y);
            d.bounds.right = std::max<LONG>(d.bounds.right, x + 1);
            d.bounds.bottom = std::max<LONG>(d.bounds.bottom, y + 1);
        }
    }
    if (d.differingPixels == 0)
        d.bounds = RECT{};
    return d;
}

bool ImagesEqual(const gdi::Surface& a, const gdi::Surface& b) {
    return ImagesNear(a, b, 0);
}

bool ImagesNear(const gdi::Surface& a, const gdi::Surface& b, int tolerance) {
    const ImageDifference d = CompareImages(a, b, tolerance);
    // The size check is needed because images that match in their shared part have no differing
    // pixels.
    return d.sameSize && d.differingPixels == 0;
}

long CountDifferingPixels(const gdi::Surface& a, const gdi::Surface& b, int tolerance) {
    return CompareImages(a, b, tolerance).differingPixels;
}

long CountPixels(const gdi::Surface& surface, COLORREF color, const RECT* area) {
    const RECT r =
        Clip(area ? *area : RECT{0, 0, surface.Width(), surface.Height()}, surface.Width(), surface.Height());
    const std::uint32_t pixel = gdi::PixelFromColor(color);
    long count = 0;
    for (LONG y = r.top; y < r.bottom; ++y)
        count += std::count_if(surface.Row(y) + r.left, surface.Row(y) + r.right,
                               [&](std::uint32_t p) { return (p & 0xFFFFFF) == pixel; });
    return count;
}

// ---- input

void MoveMouse(int x, int y) {
    user::InjectMouseMove(POINT{x, y});
}

void Click(int x, int y, user::MouseButton button) {
    const POINT p{x, y};
    user::InjectMouseMove(p);
    user::InjectMouseButton(button, true, p);
    user::InjectMouseButton(button, false, p);
}

void DoubleClick(int x, int y, user::MouseButton button) {
    Click(x, y, button);
    Click(x, y, button);
}

// Multiplying before dividing makes the last move land exactly on the end point: from 0 to 10 in 4
// steps gives 2, 5, 7 and 10. A step count below 1 is taken as 1.
void Drag(POINT from, POINT to, int steps, user::MouseButton button) {
    steps = std::max(1, steps);
    user::InjectMouseMove(from);
    user::InjectMouseButton(button, true, from);
    for (int i = 1; i <= steps; ++i) {
        const POINT p{from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps};
        user::InjectMouseMove(p);
    }
    user::InjectMouseButton(button, false, to);
}

void Wheel(int x, int y, int notches) {
    const POINT p{x, y};
    user::InjectMouseMove(p);
    // WHEEL_DELTA is 120, so -2 notches inject -240.
    user::InjectMouseWheel(notches * WHEEL_DELTA, p);
}

void KeyDown(UINT virtualKey) {
    user::InjectKey(virtualKey, true);
}

void KeyUp(UINT virtualKey) {
    user::InjectKey(virtualKey, false);
}

void PressKey(UINT virtualKey) {
    KeyDown(virtualKey);
    KeyUp(virtualKey);
}

// Modifiers go down first and come up in reverse, around the key. Control and Shift with K gives
// Control down, Shift down, K down and up, Shift up, Control up.
void PressHotKey(UINT modifiers, UINT virtualKey) {
    std::vector<UINT> held;
    if (modifiers & MOD_CONTROL)
        held.push_back(VK_CONTROL);
    if (modifiers & MOD_ALT)
        held.push_back(VK_MENU);
    if (modifiers & MOD_SHIFT)
        held.push_back(VK_SHIFT);
    if (modifiers & MOD_WIN)
        held.push_back(VK_LWIN);
    for (UINT vk : held)
        KeyDown(vk);
    PressKey(virtualKey);
    for (auto it = held.rbegin(); it != held.rend(); ++it)
        KeyUp(*it);
}

// Returns how many messages were handled. A WM_QUIT is taken and counted like the rest and does
// not end the loop.
int PumpMessages() {
    int count = 0;
    MSG msg;
    // Bounded: a window that never validates itself would be painted for ever.
    while (count < 100000 && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
        ++count;
    }
    return count;
}

} // namespace telvio::testing

namespace telvio::testing {

bool SetDisplayDepthForTesting(int bitsPerPixel, const char* device) {
    DEVMODEA mode{};
    mode.dmSize = sizeof mode;
    if (!EnumDisplaySettingsA(device, ENUM_CURRENT_SETTINGS, &mode))
        return false;
    mode.dmBitsPerPel = static_cast<DWORD>(bitsPerPixel);
    // Only the depth is marked as set, so the size and refresh rate read above are not part of the
    // request.
    mode.dmFields = DM_BITSPERPEL;
    return ChangeDisplaySettingsExA(device, &mode, nullptr, 0, nullptr) == DISP_CHANGE_SUCCESSFUL;
}

} // namespace telvio::testing
