/*
 * Reaches past SDL to the X server through the Xlib display SDL holds for a window, to shape and
 * place windows, survive a lost connection and send screen pixels through shared memory. The calls
 * that take a window first ask XWindowOf for its X handles and give up quietly without them.
 * NewSharedSurface yields pixels and a segment id, AttachShared ties both to a window, PutShared
 * sends rectangles, and DetachShared ends it. The error handlers and the lost-connection callback
 * are shared by the whole process. Without TELVIO_HAVE_X11, stubs do nothing or report failure.
 */
#include "x11.h"

#if TELVIO_HAVE_X11
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/shape.h>

#include <atomic>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <vector>
#endif

namespace telvio::desktop::x11 {

#if TELVIO_HAVE_X11
namespace {

bool XWindowOf(SDL_Window* window, Display** display, ::Window* xwindow) {
    SDL_SysWMinfo info;
    // SDL checks this version to know the structure's layout, so it must be filled in before the
    // query.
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
    // On the watched display Xlib calls the exit handler once this returns, so onLost can run
    // twice and must bear that.
    ConnectionLost(display, nullptr);
    return 0;
}

// A request on a window that went away meanwhile is no reason to end the program.
int IgnoreError(Display*, XErrorEvent*) {
    return 0;
}

// An attach the server refused (a server on another machine cannot map the segment).
std::atomic<bool> g_attachFailed{false};
// Errors arrive apart from the request that caused them, so this only leaves a note for
// AttachShared to read after its XSync.
int NoteAttachError(Display*, XErrorEvent*) {
    g_attachFailed.store(true);
    return 0;
}

// The segment's mapping in this process, undone when the last holder of the image lets go.
struct Mapping {
    void* address = nullptr;
    std::unique_ptr<gdi::Surface> surface;
    ~Mapping() {
        // The surface uses the mapped memory, so it goes first; left to member destruction, it
        // would outlive the mapping.
        surface.reset();
        if (address)
            ::shmdt(address);
    }
};

} // namespace

bool CanShape(SDL_Window* window) {
    Display* display = nullptr;
    ::Window xwindow = 0;
    int event = 0, error = 0;
    return XWindowOf(window, &display, &xwindow) && XShapeQueryExtension(display, &event, &error);
}

// The bands replace the former shape, relative to the window's origin, and must fit X's 16-bit
// fields. A count of 0 leaves an empty shape, so nothing of the window shows.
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
    // Format 32 means an array of longs to Xlib, even where a long has 64 bits; an Atom is an
    // unsigned long, so its address fits.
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
    // Set before the handlers go in, so a break right after finds the callback.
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

bool EventsQueued(SDL_Window* window) {
    Display* display = nullptr;
    ::Window xwindow = 0;
    // QueuedAlready neither reads the socket nor flushes. A thread waiting on ConnectionFd needs
    // this check, since events already read no longer make the socket readable.
    return XWindowOf(window, &display, &xwindow) && XEventsQueued(display, QueuedAlready) > 0;
}

std::shared_ptr<gdi::Surface> NewSharedSurface(int width, int height, int* id) {
    *id = -1;
    if (width < 1 || height < 1)
        return nullptr;
    // Widened before multiplying: 32768 x 16384 x 4 is 2147483648, one more than a 32-bit int
    // holds.
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    const int segment = ::shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (segment < 0)
        return nullptr;
    void* address = ::shmat(segment, nullptr, 0);
    // Marked for removal at once: it lives while mapped here or in the server, and a crash leaves nothing behind
    // (this system's kernel lets the server attach it by its id until then).
    ::shmctl(segment, IPC_RMID, nullptr);
    // shmat reports failure as -1, not null. The segment is already marked for removal, so nothing
    // is left to undo.
    if (address == reinterpret_cast<void*>(-1))
        return nullptr;
    auto mapping = std::make_shared<Mapping>();
    mapping->address = address;
    mapping->surface = std::make_unique<gdi::Surface>(width, height, static_cast<std::uint8_t*>(address),
                                                      static_cast<std::ptrdiff_t>(width) * 4);
    *id = segment;
    gdi::Surface* surface = mapping->surface.get();
    // The result points at the surface but shares ownership of the Mapping, so its last copy
    // unmaps the memory. The raw pointer is taken beforehand because the move empties `mapping`.
    return std::shared_ptr<gdi::Surface>(std::move(mapping), surface);
}

// The image's own structure only: its pixels are the screen image's and its segment information ours.
void FreeImage(XImage* image) {
    if (!image)
        return;
    // XDestroyImage would free both pointers, but one is the shared mapping and the other lies
    // inside SharedImage.
    image->data = nullptr;
    image->obdata = nullptr;
    XDestroyImage(image);
}

// The XImage keeps a pointer to `segment`, so this must stay at one address while attached. It
// holds no share in the surface.
struct SharedImage {
    Display* display = nullptr;
    ::Window window = 0;
    GC gc = nullptr;
    XImage* image = nullptr;
    XShmSegmentInfo segment{};
};

SharedImage* AttachShared(SDL_Window* window, int id, gdi::Surface& image) {
    Display* display = nullptr;
    ::Window xwindow = 0;
    if (id < 0 || !XWindowOf(window, &display, &xwindow) || !XShmQueryExtension(display))
        return nullptr;
    XWindowAttributes attributes;
    // Pixels go over unconverted, so the visual must match exactly: red 200 is 0x00C80000 on both
    // sides.
    if (!XGetWindowAttributes(display, xwindow, &attributes) || !attributes.visual ||
        attributes.visual->red_mask != 0xFF0000 || attributes.visual->green_mask != 0xFF00 ||
        attributes.visual->blue_mask != 0xFF || attributes.depth != 24)
        return nullptr;
    auto shared = std::make_unique<SharedImage>();
    shared->display = display;
    shared->window = xwindow;
    shared->segment.shmid = id;
    shared->segment.shmaddr = reinterpret_cast<char*>(image.Row(0));
    shared->segment.readOnly = True;
    shared->image = XShmCreateImage(display, attributes.visual, 24, ZPixmap, shared->segment.shmaddr, &shared->segment,
                                    static_cast<unsigned>(image.Width()), static_cast<unsigned>(image.Height()));
    const std::uint32_t probe = 1;
    const bool littleEndian = *reinterpret_cast<const std::uint8_t*>(&probe) == 1;
    // The server reads the raw memory, so its row length (4096 bytes for a width of 1024) and byte
    // order must equal this process's.
    if (!shared->image || shared->image->bits_per_pixel != 32 || shared->image->bytes_per_line != image.Width() * 4 ||
        (shared->image->byte_order == LSBFirst) != littleEndian) {
        FreeImage(shared->image);
        return nullptr;
    }
    g_attachFailed.store(false);
    auto previous = XSetErrorHandler(&NoteAttachError);
    // XSync waits until the server has handled the attach, so a refusal reaches NoteAttachError
    // before the previous handler returns.
    const bool attached = XShmAttach(display, &shared->segment) && (XSync(display, False), !g_attachFailed.load());
    XSetErrorHandler(previous);
    if (!attached) {
        FreeImage(shared->image);
        return nullptr;
    }
    shared->gc = XCreateGC(display, xwindow, 0, nullptr);
    return shared.release();
}

void PutShared(SharedImage* shared, const Band* rects, std::size_t count) {
    if (!shared)
        return;
    // Source and target positions are the same, so the image's origin is the window's. The final
    // False asks for no completion event.
    for (std::size_t i = 0; i < count; ++i)
        XShmPutImage(shared->display, shared->window, shared->gc, shared->image, rects[i].x, rects[i].y, rects[i].x,
                     rects[i].y, static_cast<unsigned>(rects[i].width), static_cast<unsigned>(rects[i].height), False);
    XFlush(shared->display);
}

void DetachShared(SharedImage* shared, bool connected) {
    if (!shared)
        return;
    // Without a connection only this process's own structures are freed, as any request would
    // touch the dead display.
    if (connected) {
        XShmDetach(shared->display, &shared->segment);
        XFreeGC(shared->display, shared->gc);
        XSync(shared->display, False);
    }
    FreeImage(shared->image);
    delete shared;
}

#else

// The id is still set to -1, so callers see the same failure as with X11 built in.
std::shared_ptr<gdi::Surface> NewSharedSurface(int, int, int* id) {
    *id = -1;
    return nullptr;
}
struct SharedImage {};
SharedImage* AttachShared(SDL_Window*, int, gdi::Surface&) {
    return nullptr;
}
void PutShared(SharedImage*, const Band*, std::size_t) {}
void DetachShared(SharedImage*, bool) {}

bool CanShape(SDL_Window*) {
    return false;
}
void SetShape(SDL_Window*, const Band*, std::size_t) {}
void MakeDesktop(SDL_Window*) {}
void WatchConnection(SDL_Window*, void (*)()) {}
int ConnectionFd(SDL_Window*) {
    return -1;
}
bool EventsQueued(SDL_Window*) {
    return false;
}

#endif

} // namespace telvio::desktop::x11
