// The window on a real display: shows the screen and turns its mouse and keyboard into window-manager input.
//
// Every process of the prefix shows its windows in a display window of its own. On an X server with the shape
// extension these all lie at one place (centred, the virtual screen's size), each cut to what its process's
// windows cover, so the server stacks the processes' windows and gives the mouse to the process whose window is
// under it; a process's window comes to the front when it is clicked, and a newly started program's window
// opens in front. One process, the holder of the prefix's desktop mutex, also shows the desktop (background
// and task bar) in a window below all others; when it ends, another takes it over. Elsewhere (no shape
// extension, Wayland) each process shows its whole screen in one window.
//
// The window's thread belongs to the process: it is stopped and joined, and SDL's video shut down, before the
// exit handlers unload the libraries it uses. When the display goes away, the session ends (session.cpp).
#include "display.h"

#include "compositor.h"
#include "session.h"

#include "desktop/desktop.h"
#include "user/windowmanager.h"
#include "user/winuser.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if TELVIO_HAVE_SDL2
#include "win32/debug.h"
#include "win32/module.h"
#include "win32/sync.h"
#include "win32/types.h"
#include "x11.h"

#include <SDL.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#endif

namespace telvio::desktop {

bool DisplayWanted() {
    const char* mode = std::getenv("TELVIO_DISPLAY");
    if (mode && std::strcmp(mode, "none") == 0)
        return false;
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}

#if TELVIO_HAVE_SDL2
namespace {

constexpr char kDesktopMutex[] = "Telvio Desktop Window";

struct DisplayThread {
    std::mutex lock;
    std::condition_variable changed;
    std::thread thread;
    bool started = false;
    bool opened = false;   // the window is open (or failed to: finished set)
    bool finished = false; // the thread left its loop and shut SDL's video down
    std::atomic<bool> stop{false};
    std::atomic<bool> lost{false}; // the display went away
};

DisplayThread& TheThread() {
    // Immortal: the exit handler and the thread may reach it after static destructors ran.
    static DisplayThread* d = new DisplayThread;
    return *d;
}

std::atomic<bool> g_running{false};
std::atomic<int> g_width{0};
std::atomic<int> g_height{0};
std::atomic<std::uint32_t> g_frames{0};
// The composite generation the window last caught up with.
std::atomic<std::uint32_t> g_presentedGeneration{0};
std::atomic<bool> g_closeRequested{false};
std::atomic<bool> g_lossRequested{false};
std::atomic<bool> g_raiseRequested{false};

// What the last present sent, for tests.
std::mutex g_changesLock;
std::vector<RECT> g_lastChanges;

// Waking the display thread from others, at most one wake pending at a time, only while the thread's SDL is
// up. On X the thread waits on the server's socket and an event counter of its own (g_wakeFd): a thread that
// pushed an event into SDL's queue while the display thread waits in SDL would itself write to the X server,
// and so could be the one to meet the server's end, inside whatever lock it holds. Elsewhere an event of ours
// in SDL's queue wakes it.
std::mutex g_wakeLock;
bool g_wakeOpen = false;
Uint32 g_wakeEvent = 0;
int g_wakeFd = -1;
std::atomic<bool> g_wakePending{false};

void OpenWakes(bool open) {
    std::lock_guard<std::mutex> guard(g_wakeLock);
    if (open && g_wakeEvent == 0)
        g_wakeEvent = SDL_RegisterEvents(1);
    g_wakeOpen = open && g_wakeEvent != static_cast<Uint32>(-1);
    if (!open && g_wakeFd >= 0) {
        ::close(g_wakeFd);
        g_wakeFd = -1;
    }
    g_wakePending.store(false);
}

// The display thread waits on the X server's socket itself: an event counter for the wakes from now on.
int OpenWakeCounter() {
    std::lock_guard<std::mutex> guard(g_wakeLock);
    if (g_wakeOpen && g_wakeFd < 0)
        g_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return g_wakeFd;
}

void Report(bool DisplayThread::*flag) {
    DisplayThread& d = TheThread();
    std::lock_guard<std::mutex> guard(d.lock);
    d.*flag = true;
    d.changed.notify_all();
}

// The connection to the display broke (on the thread that met it, inside SDL, with Xlib's lock of that
// connection held): nothing more is drawn and the session ends, as at a log-off. Only this is done here; the
// display thread leaves its loop when SDL returns, and touches the connection no more.
void OnDisplayLost() {
    DisplayThread& d = TheThread();
    if (d.lost.exchange(true))
        return;
    g_running.store(false);
    Report(&DisplayThread::opened);
    RequestSessionEnd(SessionEnd::DisplayLost);
}

// Before the exit handlers (registered after this one) unload SDL and what it loaded: stops the thread and
// waits for it. A thread that does not stop in time is left alone rather than hang the exit.
// Stops the display thread and waits for it; true when it ended and was joined (false: none ran, it is this
// thread, the display went away or it did not stop in `patience`, and it is left alone).
bool StopDisplayThread(std::chrono::milliseconds patience) {
    DisplayThread& d = TheThread();
    std::unique_lock<std::mutex> lock(d.lock);
    if (!d.thread.joinable())
        return false;
    if (d.thread.get_id() == std::this_thread::get_id()) {
        d.thread.detach();
        return false;
    }
    d.stop.store(true);
    WakeDisplayWindow();
    if (!d.changed.wait_for(lock, patience, [&] { return d.finished || d.lost.load(); }) || d.lost.load()) {
        d.thread.detach();
        return false;
    }
    std::thread thread = std::move(d.thread);
    lock.unlock();
    thread.join();
    return true;
}

void StopAtExit() {
    StopDisplayThread(std::chrono::seconds(3));
}

void StopAtExitOnce() {
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(&StopAtExit); });
}

// The user closed the window: the program is asked to close, as its main window's close box would.
void CloseMainWindow() {
    if (HWND main = MainWindowForClose())
        PostMessageA(main, WM_CLOSE, 0, 0);
}

UINT VirtualKeyFromSdl(SDL_Keycode key) {
    if (key >= SDLK_a && key <= SDLK_z)
        return static_cast<UINT>('A' + (key - SDLK_a));
    if (key >= SDLK_0 && key <= SDLK_9)
        return static_cast<UINT>('0' + (key - SDLK_0));
    if (key >= SDLK_F1 && key <= SDLK_F12)
        return static_cast<UINT>(VK_F1 + (key - SDLK_F1));
    if (key >= SDLK_F13 && key <= SDLK_F24)
        return static_cast<UINT>(VK_F13 + (key - SDLK_F13));
    if (key >= SDLK_KP_1 && key <= SDLK_KP_9)
        return static_cast<UINT>(VK_NUMPAD1 + (key - SDLK_KP_1));
    switch (key) {
    case SDLK_KP_0:
        return VK_NUMPAD0;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
        return VK_RETURN;
    case SDLK_ESCAPE:
        return VK_ESCAPE;
    case SDLK_BACKSPACE:
        return VK_BACK;
    case SDLK_TAB:
        return VK_TAB;
    case SDLK_SPACE:
        return VK_SPACE;
    case SDLK_LSHIFT:
    case SDLK_RSHIFT:
        return VK_SHIFT;
    case SDLK_LCTRL:
    case SDLK_RCTRL:
        return VK_CONTROL;
    case SDLK_LALT:
    case SDLK_RALT:
        return VK_MENU;
    case SDLK_LGUI:
        return VK_LWIN;
    case SDLK_RGUI:
        return VK_RWIN;
    case SDLK_APPLICATION:
        return VK_APPS;
    case SDLK_CAPSLOCK:
        return VK_CAPITAL;
    case SDLK_NUMLOCKCLEAR:
        return VK_NUMLOCK;
    case SDLK_SCROLLLOCK:
        return VK_SCROLL;
    case SDLK_PRINTSCREEN:
        return VK_SNAPSHOT;
    case SDLK_PAUSE:
        return VK_PAUSE;
    case SDLK_LEFT:
        return VK_LEFT;
    case SDLK_RIGHT:
        return VK_RIGHT;
    case SDLK_UP:
        return VK_UP;
    case SDLK_DOWN:
        return VK_DOWN;
    case SDLK_HOME:
        return VK_HOME;
    case SDLK_END:
        return VK_END;
    case SDLK_PAGEUP:
        return VK_PRIOR;
    case SDLK_PAGEDOWN:
        return VK_NEXT;
    case SDLK_INSERT:
        return VK_INSERT;
    case SDLK_DELETE:
        return VK_DELETE;
    case SDLK_KP_PLUS:
        return VK_ADD;
    case SDLK_KP_MINUS:
        return VK_SUBTRACT;
    case SDLK_KP_MULTIPLY:
        return VK_MULTIPLY;
    case SDLK_KP_DIVIDE:
        return VK_DIVIDE;
    case SDLK_KP_PERIOD:
    case SDLK_KP_DECIMAL:
        return VK_DECIMAL;
    // The punctuation keys by their place on a US keyboard, as the platform's layout names them.
    case SDLK_SEMICOLON:
    case SDLK_COLON:
        return VK_OEM_1;
    case SDLK_EQUALS:
    case SDLK_PLUS:
        return VK_OEM_PLUS;
    case SDLK_COMMA:
    case SDLK_LESS:
        return VK_OEM_COMMA;
    case SDLK_MINUS:
    case SDLK_UNDERSCORE:
        return VK_OEM_MINUS;
    case SDLK_PERIOD:
    case SDLK_GREATER:
        return VK_OEM_PERIOD;
    case SDLK_SLASH:
    case SDLK_QUESTION:
        return VK_OEM_2;
    case SDLK_BACKQUOTE:
        return VK_OEM_3;
    case SDLK_LEFTBRACKET:
        return VK_OEM_4;
    case SDLK_BACKSLASH:
        return VK_OEM_5;
    case SDLK_RIGHTBRACKET:
        return VK_OEM_6;
    case SDLK_QUOTE:
    case SDLK_QUOTEDBL:
        return VK_OEM_7;
    case SDLK_AUDIONEXT:
        return VK_MEDIA_NEXT_TRACK;
    case SDLK_AUDIOPREV:
        return VK_MEDIA_PREV_TRACK;
    case SDLK_AUDIOSTOP:
        return VK_MEDIA_STOP;
    case SDLK_AUDIOPLAY:
        return VK_MEDIA_PLAY_PAUSE;
    case SDLK_AUDIOMUTE:
    case SDLK_MUTE:
        return VK_VOLUME_MUTE;
    case SDLK_VOLUMEUP:
        return VK_VOLUME_UP;
    case SDLK_VOLUMEDOWN:
        return VK_VOLUME_DOWN;
    default:
        break;
    }
    // A key of another layout that makes a character: its scan code's place on a US keyboard.
    return 0;
}

// A key whose press the keyboard's layout makes text of (SDL then sends that text as well).
bool TypesText(UINT vk) {
    return (vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9') || vk == VK_SPACE ||
           (vk >= VK_NUMPAD0 && vk <= VK_DIVIDE && vk != VK_SEPARATOR) || (vk >= VK_OEM_1 && vk <= VK_OEM_3) ||
           (vk >= VK_OEM_4 && vk <= VK_OEM_7);
}

// SDL's UTF-8 text in the ANSI code page (1252); what that cannot show is left out.
std::string AnsiFromUtf8(const char* text) {
    std::string out;
    if (char* converted = SDL_iconv_string("WINDOWS-1252", "UTF-8", text, SDL_strlen(text) + 1)) {
        out = converted;
        SDL_free(converted);
    }
    return out;
}

std::string ProgramName() {
    char path[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string name(path, n);
    const std::size_t slash = name.find_last_of("\\/");
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name.empty() ? std::string("Telvio") : name;
}

// Copies the rectangles of the image into the window's surface and sends them to the display.
void Present(SDL_Window* window, const gdi::Surface& image, const std::vector<RECT>& rects) {
    SDL_Surface* target = SDL_GetWindowSurface(window);
    if (!target || target->w != image.Width() || target->h != image.Height() || rects.empty())
        return;
    const int bytesPerPixel = target->format->BytesPerPixel;
    std::vector<SDL_Rect> sent;
    sent.reserve(rects.size());
    for (const RECT& r : rects) {
        const int w = r.right - r.left, h = r.bottom - r.top;
        if (w <= 0 || h <= 0)
            continue;
        SDL_ConvertPixels(
            w, h, SDL_PIXELFORMAT_RGB888, image.Row(r.top) + r.left, image.Width() * 4, target->format->format,
            static_cast<std::uint8_t*>(target->pixels) + r.top * target->pitch + r.left * bytesPerPixel, target->pitch);
        sent.push_back(SDL_Rect{r.left, r.top, w, h});
    }
    SDL_UpdateWindowSurfaceRects(window, sent.data(), static_cast<int>(sent.size()));
}

void PresentWhole(SDL_Window* window, const gdi::Surface& image) {
    Present(window, image, {RECT{0, 0, image.Width(), image.Height()}});
}

// The rectangles of the image into a streaming texture of the renderer, then the whole texture to the window.
void PresentThrough(SDL_Renderer* renderer, SDL_Texture*& texture, const gdi::Surface& image,
                    const std::vector<RECT>& rects) {
    int w = 0, h = 0;
    if (texture &&
        (SDL_QueryTexture(texture, nullptr, nullptr, &w, &h) != 0 || w != image.Width() || h != image.Height())) {
        SDL_DestroyTexture(texture);
        texture = nullptr;
    }
    std::vector<RECT> all;
    if (!texture) {
        texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, image.Width(),
                                    image.Height());
        if (!texture)
            return;
        all.assign(1, RECT{0, 0, image.Width(), image.Height()}); // a new texture holds nothing yet
    }
    for (const RECT& r : all.empty() ? rects : all) {
        const SDL_Rect area{r.left, r.top, r.right - r.left, r.bottom - r.top};
        if (area.w > 0 && area.h > 0)
            SDL_UpdateTexture(texture, &area, image.Row(r.top) + r.left, image.Width() * 4);
    }
    SDL_RenderCopy(renderer, texture, nullptr, nullptr);
    SDL_RenderPresent(renderer);
}

// How this process's screen reaches the display. SDL's window surface shares memory with the X server and
// loads no GL driver: the cheapest path without a graphics processor, where GL is a software rasteriser. With
// one, SDL's GL renderer may be cheaper; it is taken only when it proves an accelerated, non-software GL and
// a short timed run of full-screen uploads stays within the budget. TELVIO_DISPLAY_UPLOAD ("surface" or
// "renderer") forces one.
enum class Upload { Surface, Renderer };
constexpr double kRendererBudgetMs = 1.0; // per full-screen picture; the surface costs about 0.6 ms here
constexpr int kProbePictures = 8;

const char* ForcedUpload() {
    const char* forced = std::getenv("TELVIO_DISPLAY_UPLOAD");
    return forced && (std::strcmp(forced, "surface") == 0 || std::strcmp(forced, "renderer") == 0) ? forced : nullptr;
}

// A graphics processor GL could use: a render node, and software GL not asked for.
bool MachineHasGpu() {
    if (const char* software = std::getenv("LIBGL_ALWAYS_SOFTWARE"); software && *software && *software != '0')
        return false;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error))
        if (entry.path().filename().string().rfind("renderD", 0) == 0)
            return true;
    return false;
}

// The GL implementation's own name for itself; empty when the renderer is not GL's.
std::string GlRendererName(SDL_Renderer* renderer) {
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(renderer, &info) != 0 || !info.name || std::strncmp(info.name, "opengl", 6) != 0)
        return {};
    using GetString = const unsigned char* (*)(unsigned);
    auto get = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    const unsigned char* name = get ? get(0x1F01 /* GL_RENDERER */) : nullptr;
    return name ? reinterpret_cast<const char*>(name) : "";
}

bool SoftwareGl(const std::string& name) {
    for (const char* rasteriser : {"llvmpipe", "softpipe", "swrast", "Software"})
        if (name.find(rasteriser) != std::string::npos)
            return true;
    return false;
}

void TraceUpload(const std::string& line) {
    OutputDebugStringA(("display: screen uploaded through " + line + "\n").c_str());
}

class Display {
public:
    bool Open() {
        // A window surface of SDL's own: no GL driver is loaded for a copy of the screen.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        // SIGTERM ends the session (session.cpp), not just this window; SIGINT ends the process at once.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        // What a click that activates a window does is the user layer's (WM_MOUSEACTIVATE); SDL would drop a press
        // that comes within 10 ms of the window taking the keyboard focus, leaving a release without its press.
        SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
            return false;
        OpenWakes(true);
        std::shared_ptr<gdi::Surface> screen = Composite();
        width_ = screen->Width();
        height_ = screen->Height();
        layer_ = SDL_CreateWindow(ProgramName().c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width_,
                                  height_, SDL_WINDOW_HIDDEN);
        if (!layer_)
            return false;
        x11::WatchConnection(layer_, &OnDisplayLost);
        if ((xFd_ = x11::ConnectionFd(layer_)) >= 0)
            wakeFd_ = OpenWakeCounter();
        shaped_ = x11::CanShape(layer_);
        if (shaped_) {
            SDL_SetWindowBordered(layer_, SDL_FALSE);
            desktopMutex_ = CreateMutexA(nullptr, FALSE, kDesktopMutex);
            TakeDesktopIfFree();
            Reshape();
        }
        SDL_ShowWindow(layer_);
        SDL_RaiseWindow(layer_);
        SDL_SetWindowInputFocus(layer_);
        ChooseUpload(screen);
        g_width.store(width_);
        g_height.store(height_);
        return true;
    }

    void Loop() {
        DisplayThread& d = TheThread();
        auto lastDesktopTry = std::chrono::steady_clock::now();
        while (!d.stop.load()) {
            // Nothing to do until an event or a change of the screen wakes the thread (a live picture reports
            // every field); the monitors (shared by the prefix) and the desktop's owner every half second.
            const int timeout = 500;
            SDL_Event e;
            closed_ = false;
            if (WaitEvent(&e, timeout)) {
                Handle(e);
                while (!d.lost.load() && SDL_PollEvent(&e))
                    Handle(e);
            }
            if (d.stop.load() || d.lost.load())
                break;
            if (g_closeRequested.exchange(false))
                CloseMainWindow();
            if (g_lossRequested.exchange(false)) {
                OnDisplayLost(); // as the connection's handler calls it
                break;
            }
            if (g_raiseRequested.exchange(false) && shaped_) {
                SDL_RaiseWindow(layer_);
                SDL_SetWindowInputFocus(layer_);
            }
            if (shaped_ && !desktop_ &&
                std::chrono::steady_clock::now() - lastDesktopTry > std::chrono::milliseconds(250)) {
                lastDesktopTry = std::chrono::steady_clock::now();
                TakeDesktopIfFree();
            }
            std::shared_ptr<gdi::Surface> screen = Screen();
            FollowSize(*screen);
            if (shaped_)
                Reshape();
            if (desktop_ && desktopExposed_) {
                desktopExposed_ = false;
                std::shared_ptr<gdi::Surface> image = DesktopImage();
                PresentWhole(desktop_, *image);
            }
            const std::uint32_t generation = CompositeGeneration();
            if (generation == composited_ && !exposed_)
                continue;
            composited_ = generation;
            PresentChanges(screen);
            g_presentedGeneration.store(generation);
        }
    }

    // Sends what was composited since the last present; all of it when the window lost its pixels (exposed,
    // resized, a new surface).
    void PresentChanges(const std::shared_ptr<gdi::Surface>& screenImage) {
        const gdi::Surface& screen = *screenImage;
        const bool shared = shareMemory_ && ShareScreen(screenImage);
        SDL_Surface* target = renderer_ || shared ? nullptr : SDL_GetWindowSurface(layer_);
        if (target != target_ || shared != sentShared_)
            exposed_ = true;
        target_ = target;
        sentShared_ = shared;
        std::vector<RECT> changes = TakePresentDamage();
        if (exposed_)
            changes.assign(1, RECT{0, 0, screen.Width(), screen.Height()});
        exposed_ = false;
        if (changes.empty())
            return;
        if (shared) {
            // Without GDI's lock: the server reads the pixels itself, later; what is composited meanwhile is sent
            // again with its own damage.
            std::vector<x11::Band> bands;
            bands.reserve(changes.size());
            for (const RECT& r : changes)
                if (r.right > r.left && r.bottom > r.top)
                    bands.push_back(x11::Band{r.left, r.top, r.right - r.left, r.bottom - r.top});
            x11::PutShared(shared_, bands.data(), bands.size());
        } else {
            auto lock = gdi::LockGdi();
            if (renderer_)
                PresentThrough(renderer_, texture_, screen, changes);
            else
                Present(layer_, screen, changes);
        }
        {
            std::lock_guard<std::mutex> guard(g_changesLock);
            g_lastChanges = changes;
        }
        if (g_frames.fetch_add(1) == 0)
            StopAtExitOnce(); // after what SDL registered while presenting the first time
    }

    void Close() {
        OpenWakes(false);
        x11::DetachShared(shared_, true);
        shared_ = nullptr;
        sharedScreen_.reset();
        if (texture_)
            SDL_DestroyTexture(texture_);
        if (renderer_)
            SDL_DestroyRenderer(renderer_);
        texture_ = nullptr;
        renderer_ = nullptr;
        if (desktop_)
            SDL_DestroyWindow(desktop_);
        if (layer_)
            SDL_DestroyWindow(layer_);
        desktop_ = layer_ = nullptr;
        if (desktopMutex_) {
            if (ownsDesktop_)
                ReleaseMutex(desktopMutex_);
            CloseHandle(desktopMutex_);
            desktopMutex_ = nullptr;
        }
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0)
            SDL_Quit();
    }

private:
    // Waits up to `timeout` ms for an event of the window or a wake from another thread; true with an event.
    bool WaitEvent(SDL_Event* e, int timeout) {
        if (xFd_ < 0 || wakeFd_ < 0)
            return SDL_WaitEventTimeout(e, timeout) != 0;
        // Events already read (in SDL's queue, or in Xlib's by a call that met them) are taken at once.
        if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) || x11::EventsQueued(layer_))
            return SDL_PollEvent(e);
        pollfd fds[2] = {{xFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        const int ready = ::poll(fds, 2, timeout);
        if (ready > 0 && (fds[1].revents & POLLIN)) {
            // The count is read first: a wake written between a reset and the read would be read with it and
            // leave the wake pending for good, every later wake then given up until the half-second look. A
            // wake between the read and the reset writes nothing, but its change is composited just after (the
            // exchange reads that waker's flag, so what it changed before waking is seen here).
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &count, sizeof count);
            g_wakePending.exchange(false);
        }
        // A wake alone (a live picture wakes it every field): nothing came from the server, so SDL is not asked
        // to read it, which costs a dozen calls each time.
        if (ready > 0 && fds[0].revents == 0)
            return false;
        return !TheThread().lost.load() && SDL_PollEvent(e);
    }

    void TakeDesktopIfFree() {
        if (!desktopMutex_ || ownsDesktop_)
            return;
        const DWORD wait = WaitForSingleObject(desktopMutex_, 0);
        if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED)
            return;
        ownsDesktop_ = true;
        desktop_ = SDL_CreateWindow("Desktop", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width_, height_,
                                    SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS | SDL_WINDOW_SKIP_TASKBAR);
        if (!desktop_)
            return;
        x11::MakeDesktop(desktop_);
        SDL_ShowWindow(desktop_);
        x11::MakeDesktop(desktop_);
        desktopExposed_ = true;
    }

    // Cuts this process's window to what its windows cover.
    void Reshape() {
        std::uint32_t generation = 0;
        const std::vector<RECT> covered = CoveredAreaNow(&generation);
        if (shapedOnce_ && generation == shapeGeneration_)
            return;
        shapedOnce_ = true;
        shapeGeneration_ = generation;
        std::vector<x11::Band> bands;
        bands.reserve(covered.size());
        for (const RECT& r : covered)
            bands.push_back(x11::Band{r.left, r.top, r.right - r.left, r.bottom - r.top});
        x11::SetShape(layer_, bands.data(), bands.size());
    }

    void FollowSize(const gdi::Surface& screen) {
        if (screen.Width() == width_ && screen.Height() == height_)
            return;
        width_ = screen.Width();
        height_ = screen.Height();
        for (SDL_Window* window : {layer_, desktop_}) {
            if (!window)
                continue;
            SDL_SetWindowSize(window, width_, height_);
            SDL_SetWindowPosition(window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
        }
        exposed_ = desktopExposed_ = true;
        shapedOnce_ = false;
        g_width.store(width_);
        g_height.store(height_);
    }

    void Handle(const SDL_Event& e) {
        const POINT origin = ScreenOrigin();
        switch (e.type) {
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_RESTORED ||
                e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                if (desktop_ && e.window.windowID == SDL_GetWindowID(desktop_))
                    desktopExposed_ = true;
                else
                    exposed_ = true;
            } else if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
                CloseOnce();
            }
            break;
        case SDL_QUIT: // the last window closed
            CloseOnce();
            break;
        case SDL_MOUSEMOTION:
            last_ = POINT{e.motion.x + origin.x, e.motion.y + origin.y};
            user::InjectMouseMove(last_);
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            last_ = POINT{e.button.x + origin.x, e.button.y + origin.y};
            const user::MouseButton button = e.button.button == SDL_BUTTON_RIGHT    ? user::MouseButton::Right
                                             : e.button.button == SDL_BUTTON_MIDDLE ? user::MouseButton::Middle
                                                                                    : user::MouseButton::Left;
            if (e.type == SDL_MOUSEBUTTONDOWN && shaped_) {
                // A click on one of this process's windows brings them in front of the other programs'.
                SDL_RaiseWindow(layer_);
                SDL_SetWindowInputFocus(layer_);
            }
            user::InjectMouseButton(button, e.type == SDL_MOUSEBUTTONDOWN, last_);
            break;
        }
        case SDL_MOUSEWHEEL:
            user::InjectMouseWheel(e.wheel.y * WHEEL_DELTA, last_);
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            const UINT vk = VirtualKeyFromSdl(e.key.keysym.sym);
            if (!vk)
                break;
            if (e.type == SDL_KEYUP) {
                user::InjectKey(vk, false);
                break;
            }
            // The characters the keyboard's layout makes of this press come as text right after it.
            SDL_Event next;
            if (SDL_PeepEvents(&next, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1 &&
                next.type == SDL_TEXTINPUT && SDL_PeepEvents(&next, 1, SDL_GETEVENT, SDL_TEXTINPUT, SDL_TEXTINPUT) == 1)
                user::InjectKey(vk, true, AnsiFromUtf8(next.text.text).c_str());
            else if (TypesText(vk) && SDL_IsTextInputActive())
                // Its text is still on the way (an input method hands it on later): it comes as characters
                // then, so the press itself types nothing, or the character would come twice.
                user::InjectKey(vk, true, "");
            else
                user::InjectKey(vk, true);
            break;
        }
        case SDL_TEXTINPUT: {
            // Text without a key of its own (an input method's).
            user::InjectCharacters(AnsiFromUtf8(e.text.text).c_str());
            break;
        }
        default:
            if (e.type == g_wakeEvent)
                g_wakePending.store(false);
            break;
        }
    }

    // One close of the program for a window's close and the quit that follows it.
    void CloseOnce() {
        if (!closed_)
            CloseMainWindow();
        closed_ = true;
    }

    bool closed_ = false;
    // The upload path of the layer window (Upload): the renderer and its texture, or none for the surface.
    void ChooseUpload(const std::shared_ptr<gdi::Surface>& screenImage) {
        const gdi::Surface& screen = *screenImage;
        const char* forced = ForcedUpload();
        if (forced && std::strcmp(forced, "surface") == 0) {
            TraceUpload("the window surface (forced)");
            return;
        }
        // The screen image in memory the server shares: nothing is copied at all.
        if (!forced && ShareScreen(screenImage)) {
            shareMemory_ = true;
            TraceUpload("shared memory (the screen image itself)");
            return;
        }
        if (!forced && !MachineHasGpu()) {
            TraceUpload("the window surface (no graphics processor)");
            return;
        }
        renderer_ = SDL_CreateRenderer(layer_, -1, SDL_RENDERER_ACCELERATED);
        if (!renderer_) {
            TraceUpload(std::string("the window surface (no renderer: ") + SDL_GetError() + ")");
            return;
        }
        if (forced) {
            TraceUpload("the renderer (forced)");
            return;
        }
        const std::string gl = GlRendererName(renderer_);
        if (gl.empty() || SoftwareGl(gl)) {
            DropRenderer();
            TraceUpload("the window surface (GL is " + (gl.empty() ? std::string("not available") : gl) + ")");
            return;
        }
        const std::vector<RECT> whole{RECT{0, 0, screen.Width(), screen.Height()}};
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kProbePictures; ++i)
            PresentThrough(renderer_, texture_, screen, whole);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
                          kProbePictures;
        char line[160];
        std::snprintf(line, sizeof line, "(%s, %.2f ms a picture, budget %.2f)", gl.c_str(), ms, kRendererBudgetMs);
        if (ms > kRendererBudgetMs) {
            DropRenderer();
            TraceUpload(std::string("the window surface ") + line);
            return;
        }
        TraceUpload(std::string("the GL renderer ") + line);
    }
    // Attaches the screen image's shared memory to the server, again when the desktop made a new image.
    bool ShareScreen(const std::shared_ptr<gdi::Surface>& screen) {
        if (shared_ && sharedScreen_ == screen)
            return true;
        x11::DetachShared(shared_, true);
        shared_ = x11::AttachShared(layer_, ScreenSegment(screen.get()), *screen);
        sharedScreen_ = shared_ ? screen : nullptr;
        return shared_ != nullptr;
    }
    void DropRenderer() {
        if (texture_)
            SDL_DestroyTexture(texture_);
        SDL_DestroyRenderer(renderer_);
        texture_ = nullptr;
        renderer_ = nullptr;
    }

    SDL_Window* layer_ = nullptr; // this process's windows
    int xFd_ = -1;                // the X server's socket, when the window is an X window
    int wakeFd_ = -1;             // the wakes' counter, with xFd_
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    bool shareMemory_ = false;                   // the upload is the screen image's shared memory
    bool sentShared_ = false;                    // the last present went that way
    x11::SharedImage* shared_ = nullptr;         // the screen image attached to the server
    std::shared_ptr<gdi::Surface> sharedScreen_; // which one, kept mapped while attached
    SDL_Window* desktop_ = nullptr;              // the desktop, while this process holds it
    HANDLE desktopMutex_ = nullptr;
    bool ownsDesktop_ = false;
    bool shaped_ = false;
    bool shapedOnce_ = false;
    std::uint32_t shapeGeneration_ = 0;
    bool exposed_ = true;
    bool desktopExposed_ = false;
    std::uint32_t composited_ = CompositeGeneration() - 1;
    SDL_Surface* target_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    POINT last_{0, 0};
};

void Run() {
    Display display;
    const bool opened = display.Open();
    g_running.store(opened);
    Report(&DisplayThread::opened);
    if (opened)
        display.Loop();
    g_running.store(false);
    if (TheThread().lost.load())
        OpenWakes(false); // the connection is gone: nothing of it is closed, the process ends with the session
    else
        display.Close();
    Report(&DisplayThread::finished);
}

} // namespace

std::shared_ptr<gdi::Surface> NewScreenImage(int width, int height, int* segment) {
    *segment = -1;
    const char* forced = ForcedUpload();
    if (DisplayWanted() && !forced)
        if (std::shared_ptr<gdi::Surface> shared = x11::NewSharedSurface(width, height, segment))
            return shared;
    return std::make_shared<gdi::Surface>(width, height);
}

bool StartDisplayWindow() {
    DisplayThread& d = TheThread();
    {
        std::unique_lock<std::mutex> lock(d.lock);
        if (d.started)
            return g_running.load();
        d.started = true;
        WatchSession(); // a display that goes away ends the session
        d.thread = std::thread(&Run);
        d.changed.wait_for(lock, std::chrono::seconds(10), [&] { return d.opened || d.finished; });
    }
    // Registered after SDL's own start-up registrations, so it runs before them.
    StopAtExitOnce();
    return g_running.load();
}

bool EndDisplayWindow() {
    DisplayThread& d = TheThread();
    {
        std::lock_guard<std::mutex> guard(d.lock);
        if (!d.started)
            return true;
    }
    // A display that went away ends the session: no window comes after it.
    if (!StopDisplayThread(std::chrono::seconds(30)))
        return false;
    std::lock_guard<std::mutex> guard(d.lock);
    d.started = d.opened = d.finished = false;
    d.stop.store(false);
    g_frames.store(0);
    g_presentedGeneration.store(CompositeGeneration() - 1);
    g_width.store(0);
    g_height.store(0);
    g_closeRequested.store(false);
    g_lossRequested.store(false);
    g_raiseRequested.store(false);
    return true;
}

bool DisplayWindowRunning() {
    return g_running.load() && !TheThread().lost.load();
}

void RaiseDisplayWindow() {
    g_raiseRequested.store(true);
    WakeDisplayWindow();
}

void WakeDisplayWindow() {
    if (g_wakePending.exchange(true))
        return;
    std::lock_guard<std::mutex> guard(g_wakeLock);
    if (!g_wakeOpen) {
        g_wakePending.store(false);
        return;
    }
    if (g_wakeFd >= 0) {
        const std::uint64_t one = 1;
        if (::write(g_wakeFd, &one, sizeof one) != sizeof one)
            g_wakePending.store(false);
        return;
    }
    SDL_Event e{};
    e.type = g_wakeEvent;
    if (SDL_PushEvent(&e) != 1)
        g_wakePending.store(false);
}

std::vector<RECT> DisplayWindowLastChangesForTesting() {
    std::lock_guard<std::mutex> guard(g_changesLock);
    return g_lastChanges;
}

SIZE DisplayWindowSizeForTesting() {
    return SIZE{g_width.load(), g_height.load()};
}

std::uint32_t DisplayWindowFramesForTesting() {
    return g_frames.load();
}

std::uint32_t DisplayWindowPresentedGenerationForTesting() {
    return g_presentedGeneration.load();
}

void LoseDisplayForTesting() {
    g_lossRequested.store(true);
    WakeDisplayWindow();
}

void CloseDisplayWindowForTesting() {
    g_closeRequested.store(true);
    WakeDisplayWindow();
}

#else

std::shared_ptr<gdi::Surface> NewScreenImage(int width, int height, int* segment) {
    *segment = -1;
    return std::make_shared<gdi::Surface>(width, height);
}

bool StartDisplayWindow() {
    return false;
}

bool EndDisplayWindow() {
    return true;
}

bool DisplayWindowRunning() {
    return false;
}

void RaiseDisplayWindow() {}

void WakeDisplayWindow() {}

std::vector<RECT> DisplayWindowLastChangesForTesting() {
    return {};
}

SIZE DisplayWindowSizeForTesting() {
    return SIZE{0, 0};
}

std::uint32_t DisplayWindowFramesForTesting() {
    return 0;
}

std::uint32_t DisplayWindowPresentedGenerationForTesting() {
    return 0;
}

void CloseDisplayWindowForTesting() {}

void LoseDisplayForTesting() {}

#endif

} // namespace telvio::desktop
