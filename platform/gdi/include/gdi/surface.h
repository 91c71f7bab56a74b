// The pixel surfaces behind device contexts, for the window manager, the desktop and the test screenshots.
//
// A surface is a 32-bit image, one DWORD per pixel laid out 0x00RRGGBB (bytes B, G, R, X in memory), the layout
// of a 32-bit DIB; GDI writes the fourth byte as 0 and readers treat every pixel as opaque.
#pragma once

#include "gdi/wingdi.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace telvio::gdi {

class Surface {
public:
    // A zeroed (black) surface of its own memory.
    Surface(int width, int height);
    // A surface over memory someone else owns (a 32-bit DIB section); rowBytes may be negative for bottom-up rows.
    Surface(int width, int height, std::uint8_t* firstRow, std::ptrdiff_t rowBytes);
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    int Width() const { return width_; }
    int Height() const { return height_; }
    std::uint32_t* Row(int y) { return reinterpret_cast<std::uint32_t*>(first_ + y * rowBytes_); }
    const std::uint32_t* Row(int y) const { return reinterpret_cast<const std::uint32_t*>(first_ + y * rowBytes_); }
    std::uint32_t Pixel(int x, int y) const { return Row(y)[x]; }
    void Fill(std::uint32_t pixel);

    // Damage: with tracking on (the desktop turns it on for windows' surfaces), GDI's painting reports the
    // bounds of what it changed; TakeDamage hands them out and starts again. Both under LockGdi().
    void TrackDamage() { tracking_ = true; }
    bool TracksDamage() const { return tracking_; }
    void Damage(int left, int top, int right, int bottom) {
        if (right <= left || bottom <= top)
            return;
        ++writes_;
        if (!tracking_)
            return;
        if (!damaged_) {
            damage_ = RECT{left, top, right, bottom};
            damaged_ = true;
            return;
        }
        damage_.left = std::min<LONG>(damage_.left, left);
        damage_.top = std::min<LONG>(damage_.top, top);
        damage_.right = std::max<LONG>(damage_.right, right);
        damage_.bottom = std::max<LONG>(damage_.bottom, bottom);
    }
    // Counts GDI's paintings into the surface (under LockGdi()), tracked or not: whether a DC drew anything.
    std::uint64_t Writes() const { return writes_; }
    bool TakeDamage(RECT* bounds) {
        if (!damaged_)
            return false;
        *bounds = damage_;
        damaged_ = false;
        return true;
    }

private:
    bool tracking_ = false;
    bool damaged_ = false;
    RECT damage_{};
    std::uint64_t writes_ = 0;
    int width_;
    int height_;
    // Zeroed memory of the system's (fresh pages cost nothing until painted): every top-level window has one.
    struct Free {
        void operator()(std::uint32_t* pixels) const { std::free(pixels); }
    };
    std::unique_ptr<std::uint32_t[], Free> own_;
    std::uint8_t* first_;
    std::ptrdiff_t rowBytes_;
};

// Pixel <-> COLORREF (0x00BBGGRR).
inline std::uint32_t PixelFromColor(COLORREF c) {
    return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}
inline COLORREF ColorFromPixel(std::uint32_t p) {
    return ((p >> 16) & 0xFF) | (p & 0xFF00) | ((p & 0xFF) << 16);
}

// GDI serialises its calls with one lock; hold it while reading the pixels of a surface that others paint.
std::unique_lock<std::recursive_mutex> LockGdi();

// A device context that paints into a window's surface. Logical (0,0) of the DC is `origin` in the surface;
// painting is clipped to `visible` (rectangles in DC device coordinates, i.e. relative to the origin).
// deviceName is what ExtEscape hands to the display driver. Release it with DeleteDC.
HDC CreateSurfaceDC(std::shared_ptr<Surface> surface, POINT origin, const std::vector<RECT>& visible,
                    const char* deviceName = "\\\\.\\DISPLAY1");
// Moves a surface DC and replaces its visible part (the window moved, was resized or uncovered).
BOOL UpdateSurfaceDC(HDC hdc, std::shared_ptr<Surface> surface, POINT origin, const std::vector<RECT>& visible);

// The surface a DC paints into (the selected bitmap of a memory DC), or null.
std::shared_ptr<Surface> GetDCSurface(HDC hdc);
// The pixels of a bitmap (a DIB section's are brought up to date first), or null.
std::shared_ptr<Surface> GetBitmapSurface(HBITMAP hbm);

// A region's y-x banded rectangles (top to bottom, left to right within a band), for hit testing and compositing.
std::vector<RECT> GetRegionRects(HRGN hrgn);
HRGN CreateRegionFromRects(const std::vector<RECT>& rects);

// The screen that display DCs (CreateDC "DISPLAY") describe and paint into. Until the desktop sets one, they
// report a 1024 x 768 screen and paint nowhere.
void SetScreenSurface(std::shared_ptr<Surface> screen);
void SetScreenSize(int width, int height);

// The display driver's escape interface. With no hook registered ExtEscape answers 0 ("not supported").
using DisplayEscapeHook =
    std::function<int(const char* deviceName, int escape, int cbInput, const char* input, int cbOutput, char* output)>;
void SetDisplayEscapeHook(DisplayEscapeHook hook);

// The display driver's modes, for ChangeDisplaySettings and EnumDisplaySettings. `which` is -1 for the current
// mode, -2 for the mode the display starts in, else the index of a supported mode; `device` is a display device
// name ("\\.\DISPLAYn"), null for the primary. `set` carries a mode out (a reset of the same mode too); false
// for a mode or device the driver does not have. With no driver registered the primary has one mode, 32 bits per
// pixel at the screen's size, and keeps it.
struct DisplayModeSetting {
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;
    DWORD displayFlags = 0;
    DWORD frequency = 0;
};
struct DisplayModeDriver {
    std::function<bool(const char* device, int which, DisplayModeSetting* out)> mode;
    std::function<bool(const char* device, const DisplayModeSetting& setting)> set;
};
void SetDisplayModeDriver(DisplayModeDriver driver);
bool DisplayModeOf(const char* device, int which, DisplayModeSetting* out);
bool SetDisplayModeOf(const char* device, const DisplayModeSetting& setting);

// The system colours FillRect's COLOR_ + 1 brushes, DrawEdge and DrawFocusRect use; the window manager may
// supply its own (GetSysColor), else the classic defaults answer.
using SysColorProvider = std::function<COLORREF(int index)>;
void SetSysColorProvider(SysColorProvider provider);
COLORREF GdiSysColor(int index);

// The name of the one printer, the default: CreateDC("WINSPOOL", name) or CreateDC(nullptr, name) give its DC.
const char* DefaultPrinterName();

// Writes the surface (or the part `area` of it) as an 8-bit RGB PNG. False (and a Win32 error) on failure.
bool WritePng(const Surface& surface, const std::string& hostPath, const RECT* area = nullptr);

} // namespace telvio::gdi
