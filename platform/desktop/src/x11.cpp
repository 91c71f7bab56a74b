#include "x11.h"

#if TELVIO_HAVE_X11
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <vector>
#endif

namespace telvio::desktop::x11 {

#if TELVIO_HAVE_X11
namespace {

bool XWindowOf(SDL_Window* window, Display** display, ::Window* xwindow) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return false;
    *display = info.info.x11.display;
    *xwindow = info.info.x11.window;
    return *display != nullptr;
}

void (*g_onLost)() = nullptr;

void ConnectionLost(Display*, void*) {
    if (g_onLost)
        g_onLost();
}

// Any of SDL's connections to the server (it holds more than one) may be the first to find it gone.
int ConnectionBroken(Display* display) {
    ConnectionLost(display, nullptr);
    return 0;
}

// A request on a window that went away meanwhile is no reason to end the program.
int IgnoreError(Display*, XErrorEvent*) {
    return 0;
}

} // namespace

bool CanShape(SDL_Window* window) {
    Display* display = nullptr;
    ::Window xwindow = 0;
    int event = 0, error = 0;
    return XWindowOf(window, &display, &xwindow) && XShapeQueryExtension(display, &event, &error);
}

void SetShape(SDL_Window* window, const Band* bands, std::size_t count) {
    Display* display = nullptr;
    ::Window xwindow = 0;
    if (!XWindowOf(window, &display, &xwindow))
        return;
    std::vector<XRectangle> rects;
    rects.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        rects.push_back(XRectangle{static_cast<short>(bands[i].x), static_cast<short>(bands[i].y),
                                   static_cast<unsigned short>(bands[i].width),
                                   static_cast<unsigned short>(bands[i].height)});
    XShapeCombineRectangles(display, xwindow, ShapeBounding, 0, 0, rects.data(), static_cast<int>(rects.size()),
                            ShapeSet, Unsorted);
    XFlush(display);
}

void MakeDesktop(SDL_Window* window) {
    Display* display = nullptr;
    ::Window xwindow = 0;
    if (!XWindowOf(window, &display, &xwindow))
        return;
    const Atom type = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
    const Atom desktop = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
    XChangeProperty(display, xwindow, type, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&desktop), 1);
    XLowerWindow(display, xwindow);
    XFlush(display);
}

void WatchConnection(SDL_Window* window, void (*onLost)()) {
    Display* display = nullptr;
    ::Window xwindow = 0;
    if (!XWindowOf(window, &display, &xwindow))
        return;
    g_onLost = onLost;
    XSetErrorHandler(&IgnoreError);
    XSetIOErrorHandler(&ConnectionBroken);
    XSetIOErrorExitHandler(display, &ConnectionLost, nullptr);
}

int ConnectionFd(SDL_Window* window) {
    Display* display = nullptr;
    ::Window xwindow = 0;
    return XWindowOf(window, &display, &xwindow) ? ConnectionNumber(display) : -1;
}

#else

bool CanShape(SDL_Window*) {
    return false;
}
void SetShape(SDL_Window*, const Band*, std::size_t) {}
void MakeDesktop(SDL_Window*) {}
void WatchConnection(SDL_Window*, void (*)()) {}
int ConnectionFd(SDL_Window*) {
    return -1;
}

#endif

} // namespace telvio::desktop::x11
