// The screen of this process: follows the window manager's changes and the screen layout of the prefix.
#include "desktop/desktop.h"
#include "desktop/overlay.h"

#include "compositor.h"
#include "display.h"
#include "taskbar.h"
#include "user/modal.h"
#include "user/winuser.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace telvio::desktop {
namespace {

struct Overlay {
    OverlaySetup setup;
    bool pixelsChanged = false;
    bool keyEverywhere = false; // the destination key fills all of the visible destination, as last composited
    std::uint64_t changes = 0;  // reports of new pixels, for the damage check
    // Whether the screen image holds the overlay's last repaint, so the next one writes changed rows only;
    // `painting` moves on whenever something else may have written its destination.
    bool screenHolds = false;
    std::uint64_t painting = 0;
    void ScreenLost() {
        screenHolds = false;
        ++painting;
    }
};

// The task bar as last composited.
struct Bar {
    bool shown = false;
    RECT rect{};
    RECT monitor{};
    bool onTop = false;
    std::uint32_t pixel = 0;
};

struct State {
    std::mutex compositing; // one composite at a time; taken before `lock`, never while a driver's lock is held
    std::mutex lock;
    std::shared_ptr<gdi::Surface> screen;
    int screenSegment = -1; // the shared memory the screen image lives in, for the display window
    POINT origin{};
    std::uint64_t layoutGeneration = 0;
    std::map<int, Overlay> overlays;
    int nextOverlay = 1;
    // Changes that may show on the screen, counted; `composedChanges` is the count the last composite read the
    // windows at, set once it is done (under `lock`). The screen is up to date while they are equal.
    std::atomic<std::uint64_t> changes{1};
    std::uint64_t composedChanges = 0;
    std::atomic<bool> started{false};
    std::atomic<bool> displayTried{false};
    std::atomic<std::uint32_t> generation{0};
    std::vector<RECT> covered; // what this process's windows cover, as last composited
    std::uint32_t coveredGeneration = 0;
    // What `covered` was found from: the snapshot, the overlays' setups, the bar and the image's place.
    struct CoveredFrom {
        std::uint64_t snapshot = 0, overlaySetups = 0;
        bool barShown = false;
        RECT bar{};
        SIZE size{};
        POINT origin{};
    };
    std::optional<CoveredFrom> coveredFrom;
    std::uint64_t overlaySetups = 0; // counts additions, changes and removals of overlays
    std::shared_ptr<gdi::Surface> desktopImage;
    std::uint64_t desktopLayout = 0;
    // Damage: what is composited again at the next composite (image coordinates).
    std::vector<RECT> damage;
    bool wholeScreen = true;
    using Windows = std::shared_ptr<const std::vector<user::WindowSnapshot>>;
    Windows shown; // the windows as last composited, topmost first
    // The window manager's snapshot and the scene generation it was taken at (under `compositing`).
    Windows windows;
    std::uint64_t windowsGeneration = 0;
    std::atomic<std::uint64_t> snapshots{0};
    std::function<void()> windowsRead; // under `compositing`
    Bar bar;
    std::uint32_t background = 0;
    // The task bar's place as last asked, and the screen layout it was asked at (under `compositing`).
    Bar barPlace;
    std::optional<std::uint64_t> barLayout;
    std::vector<RECT> toPresent; // composited since the display window last took them
    std::atomic<bool> checkDamage{false};
    std::atomic<bool> checkLive{false}; // no field comes during a composite: live overlays are checked too
    std::atomic<std::uint32_t> checkFailures{0};
    std::unique_ptr<gdi::Surface> reference, beneath, copy; // the damage check's images
    std::vector<RECT> written; // written straight into the screen image, until composited over
};

bool SameRects(const std::vector<RECT>& a, const std::vector<RECT>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const RECT& x, const RECT& y) {
               return x.left == y.left && x.top == y.top && x.right == y.right && x.bottom == y.bottom;
           });
}

bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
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

bool CheckFromEnvironment() {
    const char* check = std::getenv("TELVIO_DESKTOP_DAMAGE_CHECK");
    return check && std::strcmp(check, "1") == 0;
}

// Something on the screen changed: the display window composites again when it next looks.
void MarkDirty(State& s) {
    s.changes.fetch_add(1, std::memory_order_release);
    WakeDisplayWindow();
}

SIZE ImageSize(const State& s) {
    return s.screen ? SIZE{s.screen->Width(), s.screen->Height()} : SIZE{0, 0};
}

// Lock held. Screen coordinates into the image's damage.
void DamageScreenRect(State& s, const RECT& r) {
    AddDamage(s.damage, RECT{r.left - s.origin.x, r.top - s.origin.y, r.right - s.origin.x, r.bottom - s.origin.y},
              ImageSize(s));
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
    return (setup.surface || setup.paint) && setup.destination.right > setup.destination.left &&
           setup.destination.bottom > setup.destination.top;
}

// Lock held. A screen of the virtual screen's size, made again when the monitors changed.
void FollowLayoutLocked(State& s) {
    const std::uint64_t generation = user::ScreenLayoutGeneration();
    if (s.screen && generation == s.layoutGeneration)
        return;
    const RECT v = user::VirtualScreenRect();
    const int width = std::max(1L, static_cast<long>(v.right - v.left));
    const int height = std::max(1L, static_cast<long>(v.bottom - v.top));
    if (!s.screen || s.screen->Width() != width || s.screen->Height() != height) {
        s.screen = NewScreenImage(width, height, &s.screenSegment);
        gdi::SetScreenSurface(s.screen);
    }
    gdi::SetScreenSize(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    s.origin = POINT{v.left, v.top};
    s.layoutGeneration = generation;
    s.wholeScreen = true;
}

// Where a window shows on the image (its whole rectangle; nothing when hidden).
RECT Extent(const user::WindowSnapshot& w, POINT origin) {
    if (!w.visible || !w.surface)
        return RECT{};
    return RECT{w.windowRect.left - origin.x, w.windowRect.top - origin.y, w.windowRect.right - origin.x,
                w.windowRect.bottom - origin.y};
}

bool SameLook(const user::WindowSnapshot& a, const user::WindowSnapshot& b) {
    return a.visible == b.visible && a.surface == b.surface && SameRect(a.windowRect, b.windowRect) &&
           a.exStyle == b.exStyle && a.hasRegion == b.hasRegion && (!a.hasRegion || SameRects(a.region, b.region));
}

// Lock held. The damage the windows' changes since the last composite make: a window that appeared, went,
// moved, changed its region or surface, or its place in the stack, and what painting changed in its surface
// (`painted`, window coordinates).
void DamageFromWindows(State& s, const State::Windows& taken, const std::map<HWND, RECT>& painted) {
    const SIZE size = ImageSize(s);
    const std::vector<user::WindowSnapshot>& now = *taken;
    const auto paintedDamage = [&](const user::WindowSnapshot& w) {
        if (auto p = painted.find(w.hwnd); p != painted.end() && w.visible && w.surface) {
            const RECT at = Extent(w, s.origin);
            AddDamage(s.damage,
                      Intersect(RECT{p->second.left + at.left, p->second.top + at.top, p->second.right + at.left,
                                     p->second.bottom + at.top},
                                at),
                      size);
        }
    };
    // Mostly (a live picture, every field) the snapshot is the last one, or the same windows stand in the same
    // order and look the same: only what they painted is damaged.
    static const std::vector<user::WindowSnapshot> none;
    const std::vector<user::WindowSnapshot>& was = s.shown ? *s.shown : none;
    if (taken == s.shown || std::equal(now.begin(), now.end(), was.begin(), was.end(),
                                       [](const user::WindowSnapshot& a, const user::WindowSnapshot& b) {
                                           return a.hwnd == b.hwnd && SameLook(a, b);
                                       })) {
        for (const auto& w : now)
            paintedDamage(w);
        s.shown = taken;
        return;
    }
    std::map<HWND, const user::WindowSnapshot*> before;
    for (const auto& w : was)
        before[w.hwnd] = &w;
    std::vector<HWND> orderNow, orderBefore;
    for (const auto& w : now) {
        auto it = before.find(w.hwnd);
        if (it == before.end()) {
            AddDamage(s.damage, Extent(w, s.origin), size);
            continue;
        }
        orderNow.push_back(w.hwnd);
        if (!SameLook(w, *it->second)) {
            AddDamage(s.damage, Extent(*it->second, s.origin), size);
            AddDamage(s.damage, Extent(w, s.origin), size);
        } else {
            paintedDamage(w);
        }
    }
    std::map<HWND, const user::WindowSnapshot*> after;
    for (const auto& w : now)
        after[w.hwnd] = &w;
    for (const auto& w : was) {
        if (after.count(w.hwnd))
            orderBefore.push_back(w.hwnd);
        else
            AddDamage(s.damage, Extent(w, s.origin), size);
    }
    // Restacked: two windows that changed places show differently only where they overlap.
    std::map<HWND, std::size_t> placeBefore;
    for (std::size_t i = 0; i < orderBefore.size(); ++i)
        placeBefore[orderBefore[i]] = i;
    for (std::size_t i = 0; i < orderNow.size(); ++i)
        for (std::size_t j = i + 1; j < orderNow.size(); ++j)
            if (placeBefore[orderNow[i]] > placeBefore[orderNow[j]])
                AddDamage(s.damage,
                          Intersect(Extent(*after[orderNow[i]], s.origin), Extent(*after[orderNow[j]], s.origin)),
                          size);
    s.shown = taken;
}

void DamageFromBar(State& s, const Bar& bar) {
    const Bar& was = s.bar;
    if (was.shown == bar.shown && SameRect(was.rect, bar.rect) && SameRect(was.monitor, bar.monitor) &&
        was.onTop == bar.onTop && was.pixel == bar.pixel)
        return;
    if (was.shown)
        DamageScreenRect(s, was.rect);
    if (bar.shown)
        DamageScreenRect(s, bar.rect);
    s.bar = bar;
}

// The damage check: the whole scene composited aside must equal the screen. Where a live overlay (one that
// reports new pixels) shows, its picture may have moved on meanwhile: there only the pixels beneath it that show
// no key are compared.
void CheckDamage(State& s, const CompositeScene& scene, const std::vector<bool>& live) {
    const gdi::Surface& screen = *s.screen;
    const int width = screen.Width(), height = screen.Height();
    const RECT all{0, 0, width, height};
    if (!s.reference || s.reference->Width() != width || s.reference->Height() != height) {
        s.reference = std::make_unique<gdi::Surface>(width, height);
        s.beneath = std::make_unique<gdi::Surface>(width, height);
        s.copy = std::make_unique<gdi::Surface>(width, height);
    }
    {
        auto gdiLock = gdi::LockGdi();
        CompositeInto(*s.reference, scene, all, false);
        for (int y = 0; y < height; ++y)
            std::memcpy(s.beneath->Row(y), s.reference->Row(y), static_cast<std::size_t>(width) * 4);
    }
    for (const OverlaySetup& o : scene.overlays)
        DrawOverlay(*s.reference, o, scene.origin, all);
    std::vector<RECT> wrong;
    {
        auto gdiLock = gdi::LockGdi();
        for (int y = 0; y < height; ++y)
            std::memcpy(s.copy->Row(y), screen.Row(y), static_cast<std::size_t>(width) * 4);
        wrong = TakeChanges(*s.reference, *s.copy);
    }
    std::vector<RECT> written;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        written = s.written;
    }
    const auto excused = [&](LONG x, LONG y) {
        for (const RECT& w : written)
            if (x >= w.left && x < w.right && y >= w.top && y < w.bottom)
                return true;
        for (std::size_t i = 0; i < scene.overlays.size(); ++i) {
            const OverlaySetup& o = scene.overlays[i];
            const RECT d = OverlayDestination(o, scene.origin);
            if (!live[i] || !o.visible || x < d.left || x >= d.right || y < d.top || y >= d.bottom)
                continue;
            const std::uint32_t mask = o.destinationKeyMask & 0xFFFFFF;
            if (!o.useDestinationKey ||
                (s.beneath->Pixel(x, y) & mask) == (gdi::PixelFromColor(o.destinationKey) & mask))
                return true;
        }
        return false;
    };
    std::string report;
    for (const RECT& r : wrong) {
        // TakeChanges brought `copy` up to the reference there: compare the screen itself.
        bool bad = false;
        {
            auto gdiLock = gdi::LockGdi();
            for (LONG y = r.top; y < r.bottom && !bad; ++y)
                for (LONG x = r.left; x < r.right && !bad; ++x)
                    bad = ((screen.Pixel(x, y) ^ s.reference->Pixel(x, y)) & 0xFFFFFF) != 0 && !excused(x, y);
        }
        if (!bad)
            continue;
        char line[96];
        std::snprintf(line, sizeof line, " (%ld,%ld)-(%ld,%ld)", static_cast<long>(r.left), static_cast<long>(r.top),
                      static_cast<long>(r.right), static_cast<long>(r.bottom));
        report += line;
    }
    if (report.empty())
        return;
    s.checkFailures.fetch_add(1);
    std::fprintf(stderr, "desktop: pixels changed without damage:%s\n", report.c_str());
    if (CheckFromEnvironment())
        std::abort();
}

} // namespace

void Start() {
    State& s = TheState();
    if (s.started.exchange(true))
        return;
    if (CheckFromEnvironment())
        s.checkDamage.store(true);
    user::AddWindowChangeListener(&OnWindowChange, nullptr);
}

std::shared_ptr<gdi::Surface> Composite() {
    Start();
    State& s = TheState();
    std::lock_guard<std::mutex> compositing(s.compositing);
    // Counted before the windows and their surfaces are read: a change from now on makes the next reader
    // composite again (a window moved or painted while they are read would otherwise stay unseen).
    const std::uint64_t changesSeen = s.changes.load(std::memory_order_acquire);
    // The window manager and the shell first: they are not called under the desktop's lock.
    // The windows are read again only when the window manager changed something a snapshot holds (a window's
    // first whole paint is such a change).
    if (!s.windows || user::WindowSceneGeneration() != s.windowsGeneration) {
        std::uint64_t generation = 0;
        std::vector<user::WindowSnapshot> read = user::TopLevelWindowsInZOrder(&generation);
        // A window shows from its first whole paint: before it, its surface holds nothing of its picture (a
        // shaped window would show its outline in black).
        for (auto& w : read)
            if (w.unpainted)
                w.visible = false;
        s.windows = std::make_shared<const std::vector<user::WindowSnapshot>>(std::move(read));
        s.windowsGeneration = generation;
        s.snapshots.fetch_add(1, std::memory_order_relaxed);
    }
    const State::Windows windows = s.windows;
    // What painting changed in the windows' surfaces since the last look; a surface seen first is all new.
    std::map<HWND, RECT> painted;
    {
        auto gdiLock = gdi::LockGdi();
        for (const auto& w : *windows) {
            if (!w.surface)
                continue;
            RECT r{};
            if (!w.surface->TracksDamage()) {
                w.surface->TrackDamage();
                painted[w.hwnd] = RECT{0, 0, w.surface->Width(), w.surface->Height()};
            } else if (w.surface->TakeDamage(&r)) {
                painted[w.hwnd] = r;
            }
        }
    }
    if (s.windowsRead)
        s.windowsRead();
    // The bar's place is the prefix's screen layout's: asked again only when the layout changed (a live picture
    // composites every field).
    const std::uint64_t layout = user::ScreenLayoutGeneration();
    if (!s.barLayout || *s.barLayout != layout) {
        s.barPlace = Bar{};
        s.barPlace.shown = TaskBar(&s.barPlace.rect, &s.barPlace.monitor, &s.barPlace.onTop);
        s.barLayout = layout;
    }
    Bar bar = s.barPlace;
    if (bar.shown)
        bar.pixel = gdi::PixelFromColor(TaskBarColor());
    const std::uint32_t background = gdi::PixelFromColor(BackgroundColor());

    CompositeScene scene;
    std::vector<RECT> damage;
    struct NewPixels {
        std::size_t index;
        RECT rect;
        std::vector<RECT> written; // by the overlay's repaint
        bool whole;                // the screen may not hold the overlay's last repaint
        std::uint64_t painting;    // the overlay's count when chosen
    };
    std::vector<NewPixels> fieldsOnly; // an overlay's new pixels alone, with nothing to redo
    std::vector<int> ids;
    std::vector<std::pair<RECT, std::uint64_t>> reported; // each overlay's destination and reports of new pixels
    std::shared_ptr<gdi::Surface> screen;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        FollowLayoutLocked(s);
        screen = s.screen;
        const SIZE size = ImageSize(s);
        scene.origin = s.origin;
        scene.topFirst = windows;
        scene.background = background;
        scene.taskBar = bar.shown;
        scene.taskBarRect = bar.rect;
        scene.taskBarMonitor = bar.monitor;
        scene.taskBarOnTop = bar.onTop;
        scene.taskBarPixel = bar.pixel;
        DamageFromWindows(s, windows, painted);
        DamageFromBar(s, bar);
        if (background != s.background) {
            s.background = background;
            s.wholeScreen = true;
        }
        // Found again only when what it is made of changed: a live picture composites every field.
        const State::CoveredFrom from{
            s.snapshots.load(std::memory_order_relaxed), s.overlaySetups, bar.shown, bar.rect, size, s.origin};
        const auto& was = s.coveredFrom;
        if (!was || was->snapshot != from.snapshot || was->overlaySetups != from.overlaySetups ||
            was->barShown != from.barShown || !SameRect(was->bar, from.bar) || was->size.cx != from.size.cx ||
            was->size.cy != from.size.cy || was->origin.x != from.origin.x || was->origin.y != from.origin.y) {
            s.coveredFrom = from;
            std::vector<RECT> covered = CoveredRects(scene, size);
            if (!SameRects(covered, s.covered)) {
                s.covered = std::move(covered);
                ++s.coveredGeneration;
            }
        }
        for (auto& [id, overlay] : s.overlays) {
            ids.push_back(id);
            scene.overlays.push_back(overlay.setup);
            reported.emplace_back(OverlayDestination(overlay.setup, s.origin), overlay.changes);
        }
        if (s.wholeScreen) {
            s.damage.assign(1, RECT{0, 0, size.cx, size.cy});
            s.wholeScreen = false;
        }
        // New pixels of an overlay are only drawn again where nothing beneath needs a look (no key to find, or
        // the key known to fill it), else composited with what lies beneath.
        for (std::size_t i = 0; i < ids.size(); ++i) {
            Overlay& overlay = s.overlays[ids[i]];
            if (!overlay.pixelsChanged)
                continue;
            overlay.pixelsChanged = false;
            const OverlaySetup& o = overlay.setup;
            const RECT dest = Intersect(OverlayDestination(o, s.origin), RECT{0, 0, size.cx, size.cy});
            if (!o.visible || IsEmpty(dest))
                continue;
            // What beneath changed too (a window over it, say) may have changed where the key shows.
            bool alone = !o.useSourceKey && (!o.useDestinationKey || overlay.keyEverywhere);
            for (const RECT& d : s.damage)
                alone = alone && IsEmpty(Intersect(d, dest));
            for (std::size_t j = 0; j < ids.size() && alone; ++j)
                if (j != i && scene.overlays[j].visible &&
                    !IsEmpty(Intersect(dest, OverlayDestination(scene.overlays[j], s.origin))))
                    alone = false;
            if (alone)
                fieldsOnly.push_back({i, dest, {}, !overlay.screenHolds, overlay.painting});
            else
                AddDamage(s.damage, dest, size);
        }
        // Composited over by the damage, an overlay's next repaint writes all of it.
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const RECT dest = OverlayDestination(scene.overlays[i], s.origin);
            for (const RECT& d : s.damage)
                if (!IsEmpty(Intersect(d, dest))) {
                    s.overlays[ids[i]].ScreenLost();
                    break;
                }
        }
        damage.swap(s.damage);
    }
    // Up to date once this composite is done: a look meanwhile waits for it rather than take a screen whose
    // last changes are still being composited.
    const auto done = [&] {
        std::lock_guard<std::mutex> guard(s.lock);
        s.composedChanges = changesSeen;
    };
    if (damage.empty() && fieldsOnly.empty()) {
        done();
        return screen;
    }

    // What lies beneath the overlays, and whether an overlay's key fills the part of it composited again.
    std::vector<bool> keyEverywhere(scene.overlays.size(), true);
    std::vector<bool> keyLooked(scene.overlays.size(), false);
    {
        auto gdiLock = gdi::LockGdi();
        for (const RECT& d : damage) {
            CompositeInto(*screen, scene, d, false);
            for (std::size_t i = 0; i < scene.overlays.size(); ++i) {
                const OverlaySetup& o = scene.overlays[i];
                const RECT part = Intersect(OverlayDestination(o, scene.origin), d);
                if (!o.useDestinationKey || IsEmpty(part))
                    continue;
                keyLooked[i] = true;
                if (keyEverywhere[i])
                    keyEverywhere[i] = KeyEverywhere(*screen, o, part);
            }
        }
    }
    for (std::size_t i = 0; i < scene.overlays.size(); ++i) {
        const OverlaySetup& o = scene.overlays[i];
        const RECT dest = OverlayDestination(o, scene.origin);
        OverlaySetup plain = o;
        plain.useDestinationKey = false;
        for (const RECT& d : damage) {
            if (IsEmpty(Intersect(dest, d)))
                continue;
            // Where the key fills the part, the picture goes straight in.
            const bool keyed = o.useDestinationKey && !(keyEverywhere[i] && keyLooked[i]);
            DrawOverlay(*screen, keyed ? o : plain, scene.origin, d);
        }
        for (NewPixels& n : fieldsOnly) {
            if (n.index != i)
                continue;
            if (o.repaint && o.visible) {
                n.written = o.repaint(dest, n.rect, *screen, n.whole);
            } else {
                DrawOverlay(*screen, plain, scene.origin, n.rect);
                n.written.assign(1, n.rect);
            }
        }
    }
    {
        std::lock_guard<std::mutex> guard(s.lock);
        const SIZE size = ImageSize(s);
        for (std::size_t i = 0; i < ids.size(); ++i) {
            auto it = s.overlays.find(ids[i]);
            if (it == s.overlays.end() || !keyLooked[i])
                continue;
            const RECT visible =
                Intersect(OverlayDestination(scene.overlays[i], scene.origin), RECT{0, 0, size.cx, size.cy});
            bool whole = false;
            for (const RECT& d : damage)
                whole = whole || SameRect(Intersect(d, visible), visible);
            // Known everywhere only from a look at all of it; a look at a part can only find it gone.
            it->second.keyEverywhere = whole ? keyEverywhere[i] : it->second.keyEverywhere && keyEverywhere[i];
        }
        for (const RECT& d : damage) {
            AddDamage(s.toPresent, d, size);
            s.written.erase(std::remove_if(s.written.begin(), s.written.end(),
                                           [&](const RECT& w) { return SameRect(Intersect(w, d), w); }),
                            s.written.end());
        }
        for (const NewPixels& n : fieldsOnly) {
            for (const RECT& w : n.written)
                AddBand(s.toPresent, w, size);
            auto it = s.overlays.find(ids[n.index]);
            if (scene.overlays[n.index].repaint && it != s.overlays.end() && it->second.painting == n.painting)
                it->second.screenHolds = true;
        }
    }
    s.generation.fetch_add(1, std::memory_order_release);
    done();
    if (s.checkDamage.load()) {
        // Reports that came while this composite ran count too: a field may have been drawn before its report.
        std::vector<bool> live;
        {
            std::lock_guard<std::mutex> guard(s.lock);
            for (std::size_t i = 0; i < ids.size(); ++i) {
                auto it = s.overlays.find(ids[i]);
                live.push_back(!s.checkLive.load() && (scene.overlays[i].live || reported[i].second > 0 ||
                                                       (it != s.overlays.end() && it->second.changes > 0)));
            }
        }
        CheckDamage(s, scene, live);
    }
    return screen;
}

int ScreenSegment(const gdi::Surface* screen) {
    State& s = TheState();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.screen.get() == screen ? s.screenSegment : -1;
}

std::vector<RECT> TakePresentDamage() {
    State& s = TheState();
    std::lock_guard<std::mutex> guard(s.lock);
    std::vector<RECT> rects;
    rects.swap(s.toPresent);
    return rects;
}

std::vector<RECT> TakePresentDamageForTesting() {
    return TakePresentDamage();
}

void ScreenWritten(const RECT& screenRect) {
    State& s = TheState();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        const RECT r{screenRect.left - s.origin.x, screenRect.top - s.origin.y, screenRect.right - s.origin.x,
                     screenRect.bottom - s.origin.y};
        AddDamage(s.toPresent, r, ImageSize(s));
        if (s.checkDamage.load())
            AddDamage(s.written, r, ImageSize(s));
        // Written beneath an overlay, the screen no longer holds its picture there.
        for (auto& [id, overlay] : s.overlays)
            if (!IsEmpty(Intersect(r, OverlayDestination(overlay.setup, s.origin))))
                overlay.ScreenLost();
    }
    s.generation.fetch_add(1, std::memory_order_release);
    WakeDisplayWindow();
}

void ScreenChanged(const RECT& screenRect) {
    State& s = TheState();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        DamageScreenRect(s, screenRect);
    }
    MarkDirty(s);
}

void SetDamageCheckForTesting(bool on, bool fieldsBetweenComposites) {
    TheState().checkDamage.store(on || CheckFromEnvironment());
    TheState().checkLive.store(on && fieldsBetweenComposites);
}

std::uint32_t DamageCheckFailuresForTesting() {
    return TheState().checkFailures.load();
}

std::uint64_t WindowSnapshotsForTesting() {
    return TheState().snapshots.load(std::memory_order_relaxed);
}

void SetWindowsReadHookForTesting(std::function<void()> hook) {
    State& s = TheState();
    std::lock_guard<std::mutex> compositing(s.compositing);
    s.windowsRead = std::move(hook);
}

std::shared_ptr<gdi::Surface> Screen() {
    State& s = TheState();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.screen && s.composedChanges == s.changes.load(std::memory_order_acquire) &&
            s.layoutGeneration == user::ScreenLayoutGeneration())
            return s.screen;
    }
    return Composite();
}

std::shared_ptr<gdi::Surface> ScreenImage() {
    State& s = TheState();
    std::lock_guard<std::mutex> guard(s.lock);
    FollowLayoutLocked(s);
    return s.screen;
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

bool EndDisplayWindowForTesting() {
    if (!EndDisplayWindow())
        return false;
    TheState().displayTried.store(false);
    return true;
}

namespace {
// The window manager asks whether a person sees the windows (a box waits only then): they do when this build
// shows the screen on a display.
bool ShowsOnADisplay() {
    return TELVIO_HAVE_SDL2 && DisplayWanted();
}
[[maybe_unused]] const bool g_displayTold = (user::SetDisplayShowsWindows(&ShowsOnADisplay), true);
} // namespace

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
    s.overlays[id].setup = setup;
    ++s.overlaySetups;
    DamageScreenRect(s, setup.destination);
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
    DamageScreenRect(s, it->second.setup.destination);
    DamageScreenRect(s, setup.destination);
    it->second.setup = setup;
    ++s.overlaySetups;
    it->second.keyEverywhere = false;
    it->second.ScreenLost();
    MarkDirty(s);
    return true;
}

bool RemoveOverlay(int id) {
    State& s = TheState();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.overlays.find(id);
    if (it == s.overlays.end())
        return false;
    DamageScreenRect(s, it->second.setup.destination);
    s.overlays.erase(it);
    ++s.overlaySetups;
    MarkDirty(s);
    return true;
}

void OverlayChanged(int id) {
    State& s = TheState();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        auto it = s.overlays.find(id);
        if (it == s.overlays.end())
            return;
        it->second.pixelsChanged = true;
        ++it->second.changes;
    }
    MarkDirty(s);
}

namespace {
[[maybe_unused]] const bool s_started = [] {
    Start();
    return true;
}();
} // namespace

} // namespace telvio::desktop
