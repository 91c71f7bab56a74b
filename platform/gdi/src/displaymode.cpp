// The display driver's modes: the driver registers itself; without one the primary keeps 32 bits per pixel at
// the screen's size.
#include "gdi/surface.h"
#include "objects.h"

#include <mutex>
#include <string>

namespace telvio::gdi {
namespace {

std::mutex& DriverMutex() {
    static std::mutex m;
    return m;
}

DisplayModeDriver& Driver() {
    static DisplayModeDriver d;
    return d;
}

DisplayModeDriver CurrentDriver() {
    std::lock_guard<std::mutex> lock(DriverMutex());
    return Driver();
}

bool IsPrimaryName(const char* device) {
    return device == nullptr || *device == '\0' || std::string(device) == "\\\\.\\DISPLAY1";
}

} // namespace

void SetDisplayModeDriver(DisplayModeDriver driver) {
    std::lock_guard<std::mutex> lock(DriverMutex());
    Driver() = std::move(driver);
}

bool DisplayModeOf(const char* device, int which, DisplayModeSetting* out) {
    if (out == nullptr)
        return false;
    const DisplayModeDriver driver = CurrentDriver();
    if (driver.mode)
        return driver.mode(device, which, out);
    if (!IsPrimaryName(device) || (which != -1 && which != -2 && which != 0))
        return false;
    *out = {};
    ScreenSize(out->width, out->height);
    out->bitsPerPixel = 32;
    return true;
}

bool SetDisplayModeOf(const char* device, const DisplayModeSetting& setting) {
    const DisplayModeDriver driver = CurrentDriver();
    if (driver.set)
        return driver.set(device, setting);
    // No driver: the one mode there is can only be kept.
    DisplayModeSetting now;
    return DisplayModeOf(device, -1, &now) && now.width == setting.width && now.height == setting.height &&
           now.bitsPerPixel == setting.bitsPerPixel && now.displayFlags == setting.displayFlags;
}

} // namespace telvio::gdi
