// The screen of this process: follows the window manager's changes and the screen layout of the prefix.
#include "desktop/desktop.h"
#include "desktop/overlay.h"

#include "compositor.h"
#include "display.h"
#include "taskbar.h"
#include "user/winuser.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace telvio::desktop {
namespace {

struct State {
    std::mutex lock;
    std::shared_ptr<gdi::Surface> screen;
    POINT origin{};
    std::uint32_t layoutGeneration = 0;
    std::map<int, OverlaySetup> overlays;
    int nextOverlay = 1;
    std::atomic<bool> dirty{true};
    std::atomic<bool> started{false};
    std::atomic<bool> displayTried{false};
    std::atomic<std::uint32_t> generation{0};
    std::vector<RECT> covered; // what this process's windows cover, as last composited
    std::uint32_t coveredGeneration = 0;
    std::shared_ptr<gdi::Surface> desktopImage;
    std::uint32_t desktopLayout = 0;
};

bool SameRects(const std::vector<RECT>& a, const std::vector<RECT>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const RECT& x, const RECT& y) {
               return x.left == y.left && x.top == y.top && x.right == y.right && x.bottom == y.bottom;
           });
}

// The task bar's rectangle and its monitor, when it shows.
bool TaskBar(RECT* bar, RECT* monitor, bool* onTop) {
    APPBARDATA data{};
    data.cbSize = sizeof data;
    const UINT_PTR barState = SHAppBarMessage(ABM_GETSTATE, &data);
    if (!SHAppBarMessage(ABM_GETTASKBARPOS, &data) || (barState & ABS_AUTOHIDE))
        return false;
    *bar = data.rc;
    *onTop = (barState & ABS_ALWAYSONTOP) != 0;
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (GetMonitorInfoA(MonitorFromRect(&data.rc, MONITOR_DEFAULTTOPRIMARY), &info))
        *monitor = info.rcMonitor;
    return true;
}

State& TheState() {
    // Immortal: the display thread and late window changes may still reach it at exit.
    static State* state = new State;
    return *state;
}

// Something on the screen changed: the display window composites again when it next looks.
void MarkDirty(State& s) {
    s.dirty.store(true, std::memory_order_release);
    WakeDisplayWindow();
}

void OnWindowChange(void*, user::WindowChange change, HWND hwnd) {
    State& s = TheState();
    MarkDirty(s);
    TaskButtonsFollow(change, hwnd);
    if (change != user::WindowChange::Shown)
        return;
    if (!s.displayTried.load() && DisplayWanted()) {
        if (!s.displayTried.exchange(true))
            StartDisplayWindow();
        return;
    }
    // A window shown active (a dialog, a message box; not a tip, a tool window or one shown without
    // activation) brings the program to the front.
    user::WindowSnapshot shown;
    if (DisplayWindowRunning() && user::QueryWindow(hwnd, &shown) && !shown.parent &&
        !(shown.exStyle & (WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE)) && GetActiveWindow() == hwnd)
        RaiseDisplayWindow();
}

bool ValidSetup(const OverlaySetup& setup) {
    return setup.surface && setup.destination.right > setup.destination.left &&
           setup.destination.bottom > setup.destination.top;
}

// Lock held. A screen of the virtual screen's size, made again when the monitors changed.
void FollowLayoutLocked(State& s) {
    const std::uint32_t generation = user::ScreenLayoutGeneration();
    if (s.screen && generation == s.layoutGeneration)
        return;
    const RECT v = user::VirtualScreenRect();
    const int width = std::max(1L, static_cast<long>(v.right - v.left));
    const int height = std::max(1L, static_cast<long>(v.bottom - v.top));
    if (!s.screen || s.screen->Width() != width || s.screen->Height() != height) {
        s.screen = std::make_shared<gdi::Surface>(width, height);
        gdi::SetScreenSurface(s.screen);
    }
    gdi::SetScreenSize(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    s.origin = POINT{v.left, v.top};
    s.layoutGeneration = generation;
}

} // namespace

void Start() {
    State& s = TheState();
    if (s.started.exchange(true))
        return;
    user::AddWindowChangeListener(&OnWindowChange, nullptr);
}

std::shared_ptr<gdi::Surface> Composite() {
    Start();
    State& s = TheState();
    std::vector<std::function<void()>> refreshes;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        for (const auto& [id, overlay] : s.overlays)
            if (overlay.refresh)
                refreshes.push_back(overlay.refresh);
    }
    for (const auto& refresh : refreshes)
        refresh();
    std::lock_guard<std::mutex> guard(s.lock);
    FollowLayoutLocked(s);
    // Cleared before the windows are read: a change from now on makes the next reader composite again.
    s.dirty.store(false, std::memory_order_release);
    CompositeScene scene;
    scene.origin = s.origin;
    scene.topFirst = user::TopLevelWindowsInZOrder();
    for (const auto& [id, overlay] : s.overlays)
        scene.overlays.push_back(overlay);
    scene.background = gdi::PixelFromColor(BackgroundColor());
    if (TaskBar(&scene.taskBarRect, &scene.taskBarMonitor, &scene.taskBarOnTop)) {
        scene.taskBar = true;
        scene.taskBarPixel = gdi::PixelFromColor(TaskBarColor());
    }
    std::vector<RECT> covered = CoveredRects(scene, SIZE{s.screen->Width(), s.screen->Height()});
    if (!SameRects(covered, s.covered)) {
        s.covered = std::move(covered);
        ++s.coveredGeneration;
    }
    auto gdiLock = gdi::LockGdi();
    CompositeInto(*s.screen, scene);
    s.generation.fetch_add(1, std::memory_order_release);
    return s.screen;
}

bool ScreenIsLive() {
    State& s = TheState();
    std::lock_guard<std::mutex> guard(s.lock);
    return std::any_of(s.overlays.begin(), s.overlays.end(),
                       [](const auto& entry) { return static_cast<bool>(entry.second.refresh); });
}

std::shared_ptr<gdi::Surface> Screen() {
    State& s = TheState();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        const bool live = std::any_of(s.overlays.begin(), s.overlays.end(),
                                      [](const auto& entry) { return static_cast<bool>(entry.second.refresh); });
        if (s.screen && !live && !s.dirty.load(std::memory_order_acquire) &&
            s.layoutGeneration == user::ScreenLayoutGeneration())
            return s.screen;
    }
    return Composite();
}

POINT ScreenOrigin() {
    State& s = TheState();
    std::lock_guard<std::mutex> guard(s.lock);
    FollowLayoutLocked(s);
    return s.origin;
}

std::vector<RECT> CoveredArea() {
    Screen();
    std::uint32_t generation = 0;
    return CoveredAreaNow(&generation);
}

std::vector<RECT> CoveredAreaNow(std::uint32_t* generation) {
    State& s = TheState();
    std::lock_guard<std::mutex> guard(s.lock);
    *generation = s.coveredGeneration;
    return s.covered;
}

std::shared_ptr<gdi::Surface> DesktopImage() {
    State& s = TheState();
    std::lock_guard<std::mutex> guard(s.lock);
    FollowLayoutLocked(s);
    const int width = s.screen->Width(), height = s.screen->Height();
    if (s.desktopImage && s.desktopLayout == s.layoutGeneration && s.desktopImage->Width() == width &&
        s.desktopImage->Height() == height)
        return s.desktopImage;
    auto image = std::make_shared<gdi::Surface>(width, height);
    image->Fill(gdi::PixelFromColor(BackgroundColor()));
    RECT bar{}, monitor{};
    bool onTop = false;
    if (TaskBar(&bar, &monitor, &onTop)) {
        const RECT r{std::max<LONG>(0, bar.left - s.origin.x), std::max<LONG>(0, bar.top - s.origin.y),
                     std::min<LONG>(width, bar.right - s.origin.x), std::min<LONG>(height, bar.bottom - s.origin.y)};
        const std::uint32_t pixel = gdi::PixelFromColor(TaskBarColor());
        for (LONG y = r.top; y < r.bottom; ++y)
            std::fill(image->Row(y) + r.left, image->Row(y) + r.right, pixel);
    }
    s.desktopImage = image;
    s.desktopLayout = s.layoutGeneration;
    return image;
}

bool HasDisplayWindow() {
    return DisplayWindowRunning();
}

std::uint32_t CompositeGeneration() {
    return TheState().generation.load(std::memory_order_acquire);
}

HWND MainWindowForClose() {
    const std::vector<user::WindowSnapshot> windows = user::TopLevelWindowsInZOrder();
    auto find = [&](HWND hwnd) -> const user::WindowSnapshot* {
        for (const auto& w : windows)
            if (w.hwnd == hwnd)
                return &w;
        return nullptr;
    };
    for (const user::WindowSnapshot& w : windows) {
        if (!w.visible)
            continue;
        // The owner chain of the front window ends at the program's main window (a hidden frame, say).
        const user::WindowSnapshot* root = &w;
        for (int depth = 0; root->owner && depth < 64; ++depth) {
            const user::WindowSnapshot* owner = find(root->owner);
            if (!owner)
                break;
            root = owner;
        }
        return root->hwnd;
    }
    return nullptr;
}

COLORREF BackgroundColor() {
    return gdi::GdiSysColor(COLOR_BACKGROUND);
}

COLORREF TaskBarColor() {
    return gdi::GdiSysColor(COLOR_BTNFACE);
}

int AddOverlay(const OverlaySetup& setup) {
    if (!ValidSetup(setup))
        return 0;
    State& s = TheState();
    std::lock_guard<std::mutex> guard(s.lock);
    const int id = s.nextOverlay++;
    s.overlays[id] = setup;
    MarkDirty(s);
    return id;
}

bool UpdateOverlay(int id, const OverlaySetup& setup) {
    if (!ValidSetup(setup))
        return false;
    State& s = TheState();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.overlays.find(id);
    if (it == s.overlays.end())
        return false;
    it->second = setup;
    MarkDirty(s);
    return true;
}

bool RemoveOverlay(int id) {
    State& s = TheState();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.overlays.erase(id) == 0)
        return false;
    MarkDirty(s);
    return true;
}

void OverlayChanged(int) {
    MarkDirty(TheState());
}

namespace {
[[maybe_unused]] const bool s_started = [] {
    Start();
    return true;
}();
} // namespace

} // namespace telvio::desktop
