// The window on a real display: shows the screen and turns its mouse and keyboard into window-manager input.
#include "display.h"

#include "desktop/desktop.h"
#include "user/windowmanager.h"
#include "user/winuser.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if TELVIO_HAVE_SDL2
#include <SDL.h>
#include <thread>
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

std::atomic<bool> g_running{false};
std::atomic<int> g_width{0};
std::atomic<int> g_height{0};
std::atomic<std::uint32_t> g_frames{0};
std::atomic<bool> g_closeRequested{false};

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
    default:
        return 0;
    }
}

void Run() {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        g_running.store(false);
        return;
    }
    std::shared_ptr<gdi::Surface> screen = Composite();
    int width = screen->Width(), height = screen->Height();
    SDL_Window* window = SDL_CreateWindow("Telvio", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height, 0);
    SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, 0) : nullptr;
    SDL_Texture* texture =
        renderer ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, width, height)
                 : nullptr;
    if (!texture) {
        g_running.store(false);
        SDL_Quit();
        return;
    }
    g_width.store(width);
    g_height.store(height);
    POINT last{0, 0};
    // Presents only when the screen was composited again (or the window was exposed), so an idle screen
    // costs nothing.
    std::uint32_t shown = CompositeGeneration() - 1;
    bool exposed = true;
    for (;;) {
        SDL_Event e;
        while (SDL_WaitEventTimeout(&e, 16)) {
            const POINT origin = ScreenOrigin();
            switch (e.type) {
            case SDL_QUIT:
                CloseMainWindow();
                break;
            case SDL_WINDOWEVENT:
                if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_RESTORED)
                    exposed = true;
                break;
            case SDL_MOUSEMOTION:
                last = POINT{e.motion.x + origin.x, e.motion.y + origin.y};
                user::InjectMouseMove(last);
                break;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP: {
                last = POINT{e.button.x + origin.x, e.button.y + origin.y};
                const user::MouseButton button = e.button.button == SDL_BUTTON_RIGHT    ? user::MouseButton::Right
                                                 : e.button.button == SDL_BUTTON_MIDDLE ? user::MouseButton::Middle
                                                                                        : user::MouseButton::Left;
                user::InjectMouseButton(button, e.type == SDL_MOUSEBUTTONDOWN, last);
                break;
            }
            case SDL_MOUSEWHEEL:
                user::InjectMouseWheel(e.wheel.y * WHEEL_DELTA, last);
                break;
            case SDL_KEYDOWN:
            case SDL_KEYUP:
                if (UINT vk = VirtualKeyFromSdl(e.key.keysym.sym))
                    user::InjectKey(vk, e.type == SDL_KEYDOWN);
                break;
            default:
                break;
            }
        }
        if (g_closeRequested.exchange(false)) {
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
        }
        screen = Screen();
        const std::uint32_t generation = CompositeGeneration();
        if (generation == shown && !exposed)
            continue;
        shown = generation;
        exposed = false;
        auto lock = gdi::LockGdi();
        if (screen->Width() != width || screen->Height() != height) {
            width = screen->Width();
            height = screen->Height();
            SDL_DestroyTexture(texture);
            texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, width, height);
            SDL_SetWindowSize(window, width, height);
            g_width.store(width);
            g_height.store(height);
        }
        SDL_UpdateTexture(texture, nullptr, screen->Row(0), width * 4);
        lock.unlock();
        SDL_RenderClear(renderer);
        SDL_RenderCopy(renderer, texture, nullptr, nullptr);
        SDL_RenderPresent(renderer);
        g_frames.fetch_add(1);
    }
}

} // namespace

bool StartDisplayWindow() {
    if (g_running.exchange(true))
        return true;
    std::thread(&Run).detach();
    return true;
}

bool DisplayWindowRunning() {
    return g_running.load();
}

SIZE DisplayWindowSizeForTesting() {
    return SIZE{g_width.load(), g_height.load()};
}

std::uint32_t DisplayWindowFramesForTesting() {
    return g_frames.load();
}

void CloseDisplayWindowForTesting() {
    g_closeRequested.store(true);
}

#else

bool StartDisplayWindow() {
    return false;
}

bool DisplayWindowRunning() {
    return false;
}

SIZE DisplayWindowSizeForTesting() {
    return SIZE{0, 0};
}

std::uint32_t DisplayWindowFramesForTesting() {
    return 0;
}

void CloseDisplayWindowForTesting() {}

#endif

} // namespace telvio::desktop
