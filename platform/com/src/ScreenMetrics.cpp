// The screen's resolution, read from the screen DC.
#include "ScreenMetrics.h"

#include "gdi/wingdi.h"
#include "user/winuser.h"

namespace telvio::com::detail {

ScreenDpi ScreenResolution() {
    ScreenDpi dpi{96, 96};
    if (HDC screen = GetDC(nullptr)) {
        int x = GetDeviceCaps(screen, LOGPIXELSX);
        int y = GetDeviceCaps(screen, LOGPIXELSY);
        if (x > 0)
            dpi.x = x;
        if (y > 0)
            dpi.y = y;
        ReleaseDC(nullptr, screen);
    }
    return dpi;
}

} // namespace telvio::com::detail
