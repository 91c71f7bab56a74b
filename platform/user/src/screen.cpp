// Monitors, work area, task bar, system metrics and display devices, from the screen layout of the prefix.
#include "screen_layout.h"

#include "user/testhooks_screen.h"
#include "user/windowmanager.h"
#include "user/winuser.h"
#include "xproc.h"
#include "xproc_shared.h"

#include "gdi/surface.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

namespace telvio::user {
namespace {

// Answers questions about monitors, work area, task bar and display modes from one layout record
// that processes share in a segment. Readers take a copy through ReadScreenLayout and compute on
// that, so no lock is held while they call back or return. Writers go through ChangeLayout, which
// edits a copy under the segment's lock, raises the generation and then announces changed
// monitors. Monitor 0 is the primary one and has its corner at the origin. Mode changes go to the
// display driver first and then resize the monitor in the layout.
constexpr std::uintptr_t kMonitorHandleBase = 0x00010000;

// The handle is the base plus the id, so monitor 1 is 0x00010001. It depends on the id and not on
// the index, and so stays valid when another monitor is removed.
HMONITOR MonitorHandle(std::uint32_t id) {
    return reinterpret_cast<HMONITOR>(kMonitorHandleBase + id);
}

bool IsEmpty(const RECT& r) {
    return r.right <= r.left || r.bottom <= r.top;
}

// The sides are tested before multiplying, since two negative ones would give a positive area.
// Widening before the subtraction keeps far-apart coordinates from overflowing. Rectangles that
// only touch give 0.
long long OverlapArea(const RECT& a, const RECT& b) {
    long long w = static_cast<long long>(std::min(a.right, b.right)) - std::max(a.left, b.left);
    long long h = static_cast<long long>(std::min(a.bottom, b.bottom)) - std::max(a.top, b.top);
    return w > 0 && h > 0 ? w * h : 0;
}

// Squared distance between a rectangle and a monitor (0 when they touch or overlap).
long long DistanceSquared(const RECT& r, const RECT& m) {
    // At most one of the two gaps on an axis is positive. For a monitor ending at 1024 and a
    // rectangle starting at 1100, dx is 76. The square keeps the order of distances, so no root is
    // needed.
    long long dx = std::max({0L, static_cast<long>(m.left) - r.right, static_cast<long>(r.left) - m.right});
    long long dy = std::max({0L, static_cast<long>(m.top) - r.bottom, static_cast<long>(r.top) - m.bottom});
    return dx * dx + dy * dy;
}

// Picks the monitor with the largest overlap and uses the flags only when there is none. The
// layout must hold at least one monitor, as both fallbacks index into it. On equal areas or
// distances the lower index wins, which favours the primary.
HMONITOR PickMonitor(const ScreenLayout& layout, const RECT& r, DWORD flags) {
    const bool point = IsEmpty(r);
    // An empty rectangle has no area to overlap, so its top-left pixel is used instead. That is
    // also how MonitorFromPoint works: the point 1024,0 is outside a monitor that is 1024 wide.
    const RECT probe = point ? RECT{r.left, r.top, r.left + 1, r.top + 1} : r;
    long long best = 0;
    int bestIndex = -1;
    for (int i = 0; i < layout.count; ++i) {
        long long area = OverlapArea(probe, layout.monitors[i].rect);
        if (area > best) {
            best = area;
            bestIndex = i;
        }
    }
    if (bestIndex >= 0)
        return MonitorHandle(layout.monitors[bestIndex].id);
    if (flags == MONITOR_DEFAULTTOPRIMARY)
        return MonitorHandle(layout.monitors[0].id);
    if (flags == MONITOR_DEFAULTTONEAREST) {
        long long nearest = -1;
        for (int i = 0; i < layout.count; ++i) {
            long long d = DistanceSquared(probe, layout.monitors[i].rect);
            if (nearest < 0 || d < nearest) {
                nearest = d;
                bestIndex = i;
            }
        }
        return MonitorHandle(layout.monitors[bestIndex].id);
    }
    return nullptr;
}

// Returns the index or -1. Indexes change when a monitor is removed, so the result fits only the
// layout it was found in.
int FindMonitor(const ScreenLayout& layout, HMONITOR monitor) {
    auto value = reinterpret_cast<std::uintptr_t>(monitor);
    for (int i = 0; i < layout.count; ++i) {
        if (kMonitorHandleBase + layout.monitors[i].id == value)
            return i;
    }
    return -1;
}

void DeviceName(char* out, std::size_t size, std::uint32_t id) {
    std::snprintf(out, size, "\\\\.\\DISPLAY%u", id);
}

} // namespace

// ---- the layout of the prefix

ScreenLayout ReadScreenLayout() {
    ScreenLayout out;
    xproc::Segment* segment = xproc::Segment::Current();
    // Without a shared segment there is a fixed screen of 1024 x 768, with a task bar at the
    // bottom that is present, 30 pixels thick, not hidden and always on top.
    if (!segment) {
        out.count = 1;
        out.monitors[0].rect = RECT{0, 0, 1024, 768};
        out.taskBar = xproc::TaskBarRecord{1, ABE_BOTTOM, 30, 0, 1};
        return out;
    }
    // The lock covers only the copying. The caller gets a consistent snapshot, which may be out of
    // date as soon as it is returned.
    xproc::SegmentLock lock(*segment);
    const xproc::LayoutRecord& layout = segment->header().layout;
    out.generation = layout.generation;
    out.count = static_cast<int>(layout.count);
    std::copy(layout.monitors, layout.monitors + layout.count, out.monitors);
    out.taskBar = layout.taskBar;
    out.mirrors = static_cast<int>(layout.mirrors);
    return out;
}

// The bar lies along one edge of the primary monitor. At the bottom of 1024 x 768 with thickness
// 30 it is {0,738,1024,768}. It is computed even when the bar is absent, so callers check present
// themselves.
RECT TaskBarRect(const ScreenLayout& layout) {
    const RECT m = layout.monitors[0].rect;
    const LONG t = std::max(0, layout.taskBar.thickness);
    switch (layout.taskBar.edge) {
    case ABE_LEFT:
        return RECT{m.left, m.top, m.left + t, m.bottom};
    case ABE_TOP:
        return RECT{m.left, m.top, m.right, m.top + t};
    case ABE_RIGHT:
        return RECT{m.right - t, m.top, m.right, m.bottom};
    default:
        return RECT{m.left, m.bottom - t, m.right, m.bottom};
    }
}

// Only the primary monitor loses space, and only to a bar that is present and does not hide
// itself. With the 30 pixel bar at the bottom of 1024 x 768 the work area ends at 738.
RECT WorkArea(const ScreenLayout& layout, int index) {
    RECT work = layout.monitors[index].rect;
    if (index != 0 || !layout.taskBar.present || layout.taskBar.autoHide)
        return work;
    const RECT bar = TaskBarRect(layout);
    switch (layout.taskBar.edge) {
    case ABE_LEFT:
        work.left = bar.right;
        break;
    case ABE_TOP:
        work.top = bar.bottom;
        break;
    case ABE_RIGHT:
        work.right = bar.left;
        break;
    default:
        work.bottom = bar.top;
        break;
    }
    return work;
}

// The smallest rectangle around all monitors. A second monitor from -800 to 0 beside a primary of
// 1024 gives -800 to 1024, so left and top can be negative and gaps between monitors are included.
RECT VirtualScreen(const ScreenLayout& layout) {
    RECT v = layout.monitors[0].rect;
    for (int i = 1; i < layout.count; ++i) {
        const RECT& m = layout.monitors[i].rect;
        v.left = std::min(v.left, m.left);
        v.top = std::min(v.top, m.top);
        v.right = std::max(v.right, m.right);
        v.bottom = std::max(v.bottom, m.bottom);
    }
    return v;
}

std::uint64_t ScreenLayoutGeneration() {
    // The segment's count of changes starts again in each prefix: the segment's serial keeps a layout of the
    // last prefix from passing for the new one's.
    xproc::Segment* segment = xproc::Segment::Current();
    if (!segment)
        return 0;
    xproc::SegmentLock lock(*segment);
    // The serial fills the upper 32 bits and the generation the lower, so a change in either gives
    // a different value. Compare for equality only. Without a segment the value is 0.
    return (std::uint64_t{segment->Serial()} << 32) | segment->header().layout.generation;
}

RECT VirtualScreenRect() {
    return VirtualScreen(ReadScreenLayout());
}

// ---- test controls

namespace {

// The rules each stored layout keeps: one to kMaxMonitors monitors, the first at the origin, none
// empty and no two overlapping. Shared edges and gaps are allowed.
bool ValidLayout(const std::vector<MonitorSetup>& monitors) {
    if (monitors.empty() || monitors.size() > xproc::kMaxMonitors)
        return false;
    if (monitors[0].rect.left != 0 || monitors[0].rect.top != 0)
        return false;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        if (IsEmpty(monitors[i].rect))
            return false;
        for (std::size_t j = 0; j < i; ++j) {
            if (OverlapArea(monitors[i].rect, monitors[j].rect) > 0)
                return false;
        }
    }
    return true;
}

// The thickness must stay below the size of the primary across the bar, so that the work area
// keeps at least one pixel: at the bottom of a 768 pixel screen 767 is the most. The rule applies
// to an absent bar too.
bool ValidTaskBar(const TaskBarSetup& bar, const RECT& primary) {
    if (bar.edge > ABE_BOTTOM || bar.thickness < 0)
        return false;
    const bool vertical = bar.edge == ABE_LEFT || bar.edge == ABE_RIGHT;
    return bar.thickness < (vertical ? primary.right - primary.left : primary.bottom - primary.top);
}

xproc::TaskBarRecord TaskBarRecordFrom(const TaskBarSetup& bar) {
    return xproc::TaskBarRecord{bar.present ? 1u : 0u, bar.edge, bar.thickness, bar.autoHide ? 1u : 0u,
                                bar.alwaysOnTop ? 1u : 0u};
}

std::vector<RECT> MonitorRects(const xproc::LayoutRecord& layout) {
    std::vector<RECT> rects;
    for (std::uint32_t i = 0; i < layout.count; ++i)
        rects.push_back(layout.monitors[i].rect);
    return rects;
}

// Compares in order, so the same monitors in another order count as a change. Ids and descriptions
// are not looked at.
bool SameRects(const std::vector<RECT>& a, const std::vector<RECT>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const RECT& x, const RECT& y) {
               return x.left == y.left && x.top == y.top && x.right == y.right && x.bottom == y.bottom;
           });
}

// Applies a change to the layout under the lock; tells every top-level window when the monitors changed.
template <class Change> bool ChangeLayout(Change change, bool notify = true) {
    xproc::Segment* segment = xproc::Segment::Current();
    if (!segment) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    bool displayChanged = false;
    {
        xproc::SegmentLock lock(*segment);
        xproc::LayoutRecord& layout = segment->header().layout;
        const std::vector<RECT> before = MonitorRects(layout);
        // The change works on a copy, so one that returns false leaves the shared record as it
        // was, even if it had already altered some fields.
        xproc::LayoutRecord next = layout;
        if (!change(next)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        // Set after the change has run, so that each accepted change raises the generation by one,
        // whatever the callback did to the field. ScreenLayoutGeneration lets users see it.
        next.generation = layout.generation + 1;
        layout = next;
        displayChanged = !SameRects(before, MonitorRects(layout));
    }
    // Sent after the lock is released, because NotifyDisplayChange reads the layout under the same
    // lock and runs window procedures. A new task bar or mirror count alone leaves the rectangles
    // equal and sends nothing.
    if (displayChanged && notify)
        NotifyDisplayChange();
    return true;
}

void FillMonitor(xproc::MonitorRecord& record, std::uint32_t id, const MonitorSetup& setup) {
    record.id = id;
    record.rect = setup.rect;
    xproc::CopyField(record.description, xproc::kDescriptionLength, setup.description.c_str());
}

} // namespace

void NotifyDisplayChange() {
    const ScreenLayout layout = ReadScreenLayout();
    const RECT& primary = layout.monitors[0].rect;
    gdi::DisplayModeSetting mode;
    // Index -1 asks the driver for the current mode; 32 bits is the fallback if it has none.
    const WPARAM bitsPerPixel = gdi::DisplayModeOf(nullptr, -1, &mode) ? mode.bitsPerPixel : 32;
    // Width in the low word and height in the high word: 1024 x 768 gives 0x03000400.
    const LPARAM size = MAKELPARAM(primary.right - primary.left, primary.bottom - primary.top);
    // The calling thread's own windows handle it before this returns; other threads' get it queued.
    for (const WindowSnapshot& w : TopLevelWindowsInZOrder())
        SendNotifyMessageA(w.hwnd, WM_DISPLAYCHANGE, bitsPerPixel, size);
    xproc::BroadcastToOtherProcesses(WM_DISPLAYCHANGE, bitsPerPixel, size, xproc::BroadcastMode::Notify, 0);
}

// Replaces all monitors and numbers them again from 1, so a handle from the old layout can name
// another monitor of the new one. Mirrors are left as they are.
bool SetScreenLayoutForTesting(const std::vector<MonitorSetup>& monitors, const TaskBarSetup& taskBar) {
    if (!ValidLayout(monitors) || !ValidTaskBar(taskBar, monitors[0].rect)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return ChangeLayout([&](xproc::LayoutRecord& layout) {
        layout.count = static_cast<std::uint32_t>(monitors.size());
        for (std::size_t i = 0; i < monitors.size(); ++i)
            FillMonitor(layout.monitors[i], static_cast<std::uint32_t>(i + 1), monitors[i]);
        // With two monitors the ids are 1 and 2 and the next one added gets 3.
        layout.nextId = layout.count + 1;
        layout.taskBar = TaskBarRecordFrom(taskBar);
        return true;
    });
}

void ResetScreenLayoutForTesting() {
    SetScreenLayoutForTesting({MonitorSetup{}}, TaskBarSetup{});
    // A separate step, because setting the layout does not touch the mirror count.
    SetMirroringDisplaysForTesting(0);
}

// Raises the generation but sends no WM_DISPLAYCHANGE, since no monitor rectangle changes.
bool SetMirroringDisplaysForTesting(int count) {
    if (count < 0 || count > kMaxMirroringDisplays) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return ChangeLayout([&](xproc::LayoutRecord& layout) {
        layout.mirrors = static_cast<std::uint32_t>(count);
        return true;
    });
}

// Returns the new handle, or null when the layout with the extra monitor breaks a rule.
HMONITOR AddMonitorForTesting(const MonitorSetup& monitor) {
    std::uint32_t id = 0;
    bool ok = ChangeLayout([&](xproc::LayoutRecord& layout) {
        // The check runs on a trial list that includes the new monitor. It also enforces the
        // maximum count, and only that keeps the write at count++ below inside the array.
        std::vector<MonitorSetup> all;
        for (std::uint32_t i = 0; i < layout.count; ++i)
            all.push_back(MonitorSetup{layout.monitors[i].rect, layout.monitors[i].description});
        all.push_back(monitor);
        if (!ValidLayout(all))
            return false;
        // Ids are not reused after a removal, so an old handle does not come to name the monitor
        // added next.
        id = layout.nextId++;
        FillMonitor(layout.monitors[layout.count++], id, monitor);
        return true;
    });
    return ok ? MonitorHandle(id) : nullptr;
}

bool RemoveMonitorForTesting(HMONITOR monitor) {
    const auto value = reinterpret_cast<std::uintptr_t>(monitor);
    return ChangeLayout([&](xproc::LayoutRecord& layout) {
        // Starts at 1, so the primary cannot be removed. Its handle fails with
        // ERROR_INVALID_PARAMETER like an unknown one.
        for (std::uint32_t i = 1; i < layout.count; ++i) {
            if (kMonitorHandleBase + layout.monitors[i].id == value) {
                // Closes the gap and keeps the order, so the indexes of later monitors drop by one
                // while their ids stay.
                std::copy(layout.monitors + i + 1, layout.monitors + layout.count, layout.monitors + i);
                --layout.count;
                return true;
            }
        }
        return false;
    });
}

bool SetTaskBarForTesting(const TaskBarSetup& taskBar) {
    return ChangeLayout([&](xproc::LayoutRecord& layout) {
        // Checked inside the callback, so the primary's size is read under the same lock that
        // covers the write.
        if (!ValidTaskBar(taskBar, layout.monitors[0].rect))
            return false;
        layout.taskBar = TaskBarRecordFrom(taskBar);
        return true;
    });
}

} // namespace telvio::user

using telvio::user::ReadScreenLayout;
using telvio::user::ScreenLayout;

HMONITOR MonitorFromPoint(POINT pt, DWORD dwFlags) {
    // Passes an empty rectangle on purpose; PickMonitor widens it to the single pixel at the
    // point.
    return telvio::user::PickMonitor(ReadScreenLayout(), RECT{pt.x, pt.y, pt.x, pt.y}, dwFlags);
}

HMONITOR MonitorFromRect(LPCRECT lprc, DWORD dwFlags) {
    if (!lprc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return telvio::user::PickMonitor(ReadScreenLayout(), *lprc, dwFlags);
}

HMONITOR MonitorFromWindow(HWND hwnd, DWORD dwFlags) {
    telvio::user::WindowSnapshot window;
    if (!telvio::user::QueryWindow(hwnd, &window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    return telvio::user::PickMonitor(ReadScreenLayout(), window.windowRect, dwFlags);
}

BOOL GetMonitorInfoA(HMONITOR hMonitor, LPMONITORINFO lpmi) {
    // The size tells which of the two structures the caller has. The device name is written only
    // for the longer one, as the shorter has no room for it.
    if (!lpmi || (lpmi->cbSize != sizeof(MONITORINFO) && lpmi->cbSize != sizeof(MONITORINFOEXA))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const ScreenLayout layout = ReadScreenLayout();
    const int index = telvio::user::FindMonitor(layout, hMonitor);
    if (index < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    lpmi->rcMonitor = layout.monitors[index].rect;
    lpmi->rcWork = telvio::user::WorkArea(layout, index);
    lpmi->dwFlags = index == 0 ? MONITORINFOF_PRIMARY : 0;
    if (lpmi->cbSize == sizeof(MONITORINFOEXA)) {
        auto* ex = reinterpret_cast<LPMONITORINFOEXA>(lpmi);
        telvio::user::DeviceName(ex->szDevice, sizeof ex->szDevice, layout.monitors[index].id);
    }
    return TRUE;
}

// Calls back once for each monitor that the clip touches, in layout order, with the visible part
// of it and not the whole rectangle. It walks a snapshot with no lock held, so the callback may
// call other functions here, and a layout change made meanwhile does not affect the loop.
BOOL EnumDisplayMonitors(HDC hdc, LPCRECT lprcClip, MONITORENUMPROC lpfnEnum, LPARAM dwData) {
    if (!lpfnEnum) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const ScreenLayout layout = ReadScreenLayout();
    bool clipped = lprcClip != nullptr;
    RECT clip = lprcClip ? *lprcClip : RECT{};
    if (hdc) {
        RECT box{};
        if (GetClipBox(hdc, &box) == ERROR)
            return FALSE;
        // With both a clip rectangle and a device context, only their common part counts. If they
        // do not meet, clip is empty and no monitor passes the test below.
        if (clipped) {
            clip.left = std::max(clip.left, box.left);
            clip.top = std::max(clip.top, box.top);
            clip.right = std::min(clip.right, box.right);
            clip.bottom = std::min(clip.bottom, box.bottom);
        } else {
            clip = box;
            clipped = true;
        }
    }
    for (int i = 0; i < layout.count; ++i) {
        RECT r = layout.monitors[i].rect;
        if (clipped) {
            r.left = std::max(r.left, clip.left);
            r.top = std::max(r.top, clip.top);
            r.right = std::min(r.right, clip.right);
            r.bottom = std::min(r.bottom, clip.bottom);
            if (telvio::user::IsEmpty(r))
                continue;
        }
        if (!lpfnEnum(telvio::user::MonitorHandle(layout.monitors[i].id), hdc, &r, dwData))
            return TRUE;
    }
    return TRUE;
}

extern "C" BOOL EnumDisplayDevicesA(LPCSTR lpDevice, DWORD iDevNum, PDISPLAY_DEVICEA lpDisplayDevice, DWORD) {
    // Callers with an older, shorter structure are accepted as long as it reaches up to DeviceID.
    // The final copy is limited to their size.
    if (!lpDisplayDevice || lpDisplayDevice->cb < offsetof(DISPLAY_DEVICEA, DeviceID)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const ScreenLayout layout = ReadScreenLayout();
    DISPLAY_DEVICEA record{};
    record.cb = lpDisplayDevice->cb;
    if (!lpDevice && iDevNum >= static_cast<DWORD>(layout.count)) {
        // The mirroring drivers come after the adapters, named after the next free adapter numbers.
        const DWORD mirror = iDevNum - static_cast<DWORD>(layout.count);
        if (mirror >= static_cast<DWORD>(layout.mirrors))
            return FALSE;
        // One past the highest id in use, since ids can have gaps. With monitors 1 and 3, device
        // number 2 is the first mirror and is called DISPLAY4, while its DeviceID ends in 1.
        std::uint32_t next = 1;
        for (int i = 0; i < layout.count; ++i)
            next = std::max(next, layout.monitors[i].id + 1);
        telvio::user::DeviceName(record.DeviceName, sizeof record.DeviceName, next + mirror);
        telvio::user::xproc::CopyField(record.DeviceString, sizeof record.DeviceString, "Mirror Display Driver");
        record.StateFlags = DISPLAY_DEVICE_MIRRORING_DRIVER;
        std::snprintf(record.DeviceID, sizeof record.DeviceID, "TELVIO\\MIRROR_DISPLAY_%u",
                      static_cast<unsigned>(mirror + 1));
    } else if (!lpDevice) {
        const auto& monitor = layout.monitors[iDevNum];
        telvio::user::DeviceName(record.DeviceName, sizeof record.DeviceName, monitor.id);
        telvio::user::xproc::CopyField(record.DeviceString, sizeof record.DeviceString, monitor.description);
        record.StateFlags = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | (iDevNum == 0 ? DISPLAY_DEVICE_PRIMARY_DEVICE : 0);
        std::snprintf(record.DeviceID, sizeof record.DeviceID, "TELVIO\\VIRTUAL_DISPLAY_%u", monitor.id);
    } else {
        // The monitors of one adapter: each adapter drives one.
        int index = -1;
        for (int i = 0; i < layout.count; ++i) {
            char name[32];
            telvio::user::DeviceName(name, sizeof name, layout.monitors[i].id);
            if (telvio::user::xproc::EqualNoCase(name, lpDevice))
                index = i;
        }
        // Only monitor number 0 exists below an adapter, so a caller that counts upwards stops at
        // 1. The name of a mirror matches no monitor and also ends here.
        if (index < 0 || iDevNum != 0)
            return FALSE;
        std::snprintf(record.DeviceName, sizeof record.DeviceName, "\\\\.\\DISPLAY%u\\Monitor0",
                      layout.monitors[index].id);
        telvio::user::xproc::CopyField(record.DeviceString, sizeof record.DeviceString, "Default Monitor");
        record.StateFlags = DISPLAY_DEVICE_ACTIVE | DISPLAY_DEVICE_MULTI_DRIVER;
        std::snprintf(record.DeviceID, sizeof record.DeviceID, "MONITOR\\Default_Monitor");
    }
    // The record is built in full and cut to the caller's size, so nothing is written past a short
    // structure.
    std::memcpy(lpDisplayDevice, &record, std::min<std::size_t>(lpDisplayDevice->cb, sizeof record));
    return TRUE;
}

// Answers only the two questions about the task bar itself. ABM_GETSTATE gives 0 both for no bar
// and for a bar with neither flag, while ABM_GETTASKBARPOS tells these apart by its return value.
UINT_PTR SHAppBarMessage(DWORD dwMessage, PAPPBARDATA pData) {
    if (!pData || (pData->cbSize != sizeof(APPBARDATA) && pData->cbSize != 36)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const ScreenLayout layout = ReadScreenLayout();
    switch (dwMessage) {
    case ABM_GETSTATE:
        if (!layout.taskBar.present)
            return 0;
        return (layout.taskBar.autoHide ? ABS_AUTOHIDE : 0) | (layout.taskBar.alwaysOnTop ? ABS_ALWAYSONTOP : 0);
    case ABM_GETTASKBARPOS:
        if (!layout.taskBar.present)
            return FALSE;
        pData->rc = telvio::user::TaskBarRect(layout);
        pData->uEdge = layout.taskBar.edge;
        return TRUE;
    default:
        // There are no other desktop bars to register, query or move.
        return 0;
    }
}

// ---- display modes: the display driver's, with the monitor a device drives following the mode's size

namespace telvio::user {
namespace {

// The monitor a display device drives (null or empty: the primary); -1 when no monitor has that name.
int MonitorOfDevice(const ScreenLayout& layout, LPCSTR device) {
    if (device == nullptr || *device == '\0')
        return 0;
    for (int i = 0; i < layout.count; ++i) {
        char name[32];
        DeviceName(name, sizeof name, layout.monitors[i].id);
        if (xproc::EqualNoCase(name, device))
            return i;
    }
    return -1;
}

// The least a caller's DEVMODEA must cover, so that the fields up to this offset can be read and
// filled.
constexpr DWORD kModeRecordRead = offsetof(DEVMODEA, dmICMMethod); // through the display frequency
constexpr DWORD kModeFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFLAGS | DM_DISPLAYFREQUENCY;

// Lets ChangeDisplaySettingsExA skip the driver when nothing would change.
bool SameMode(const gdi::DisplayModeSetting& a, const gdi::DisplayModeSetting& b) {
    return a.width == b.width && a.height == b.height && a.bitsPerPixel == b.bitsPerPixel &&
           a.displayFlags == b.displayFlags && a.frequency == b.frequency;
}

// True when the driver lists the size and depth (any flags and frequency).
bool Supported(LPCSTR device, const gdi::DisplayModeSetting& wanted) {
    gdi::DisplayModeSetting m;
    // Goes through the driver's list until it ends; the bound of 4096 stops the loop even if the
    // driver kept on answering.
    for (int i = 0; i < 4096 && gdi::DisplayModeOf(device, i, &m); ++i) {
        if (m.width == wanted.width && m.height == wanted.height && m.bitsPerPixel == wanted.bitsPerPixel)
            return true;
    }
    return false;
}

// The layout with monitor `index` at `width` x `height` (its top-left corner kept), or false when that breaks
// the layout's rules.
bool ResizedLayout(const ScreenLayout& layout, int index, int width, int height) {
    std::vector<MonitorSetup> monitors;
    for (int i = 0; i < layout.count; ++i) {
        MonitorSetup m;
        m.rect = layout.monitors[i].rect;
        // The corner stays, so a monitor can only grow to the right and down. With a neighbour
        // starting at 1024, widening the primary from 1024 to 1280 would overlap it by 256 and is
        // refused.
        if (i == index)
            m.rect = RECT{m.rect.left, m.rect.top, m.rect.left + width, m.rect.top + height};
        monitors.push_back(m);
    }
    const xproc::TaskBarRecord& t = layout.taskBar;
    TaskBarSetup bar;
    // Only edge and thickness are copied, because ValidTaskBar looks at nothing else.
    bar.edge = t.edge;
    bar.thickness = t.thickness;
    return ValidLayout(monitors) && ValidTaskBar(bar, monitors[0].rect);
}

} // namespace
} // namespace telvio::user

extern "C" BOOL EnumDisplaySettingsA(LPCSTR lpszDeviceName, DWORD iModeNum, DEVMODEA* lpDevMode) {
    using namespace telvio;
    if (lpDevMode == nullptr || lpDevMode->dmSize < user::kModeRecordRead ||
        (iModeNum > INT_MAX && iModeNum != ENUM_CURRENT_SETTINGS && iModeNum != ENUM_REGISTRY_SETTINGS)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The two special numbers become the driver's -1 for the current mode and -2 for the mode it
    // starts in. Any other number above INT_MAX was refused above, as the cast would make it
    // negative.
    const int which = iModeNum == ENUM_CURRENT_SETTINGS    ? -1
                      : iModeNum == ENUM_REGISTRY_SETTINGS ? -2
                                                           : static_cast<int>(iModeNum);
    gdi::DisplayModeSetting mode;
    // This is also how an enumeration ends: callers count up from 0 until the driver has no mode
    // with that number.
    if (!gdi::DisplayModeOf(lpszDeviceName, which, &mode)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DEVMODEA record{};
    user::xproc::CopyField(reinterpret_cast<char*>(record.dmDeviceName), sizeof record.dmDeviceName,
                           lpszDeviceName && *lpszDeviceName ? lpszDeviceName : "\\\\.\\DISPLAY1");
    record.dmSpecVersion = 0x0401;
    record.dmSize = lpDevMode->dmSize;
    record.dmFields = user::kModeFields | DM_POSITION;
    const user::ScreenLayout layout = user::ReadScreenLayout();
    const int monitor = user::MonitorOfDevice(layout, lpszDeviceName);
    // A device that no monitor belongs to keeps position 0,0 from the cleared record.
    if (monitor >= 0) {
        record.dmPositionX = layout.monitors[monitor].rect.left;
        record.dmPositionY = layout.monitors[monitor].rect.top;
    }
    record.dmBitsPerPel = static_cast<DWORD>(mode.bitsPerPixel);
    record.dmPelsWidth = static_cast<DWORD>(mode.width);
    record.dmPelsHeight = static_cast<DWORD>(mode.height);
    record.dmDisplayFlags = mode.displayFlags;
    record.dmDisplayFrequency = mode.frequency;
    // dmSize limits the copy, so a caller with a shorter structure gets only the fields it has
    // room for.
    std::memcpy(lpDevMode, &record, std::min<std::size_t>(lpDevMode->dmSize, sizeof record));
    return TRUE;
}

extern "C" LONG ChangeDisplaySettingsExA(LPCSTR lpszDeviceName, DEVMODEA* lpDevMode, HWND hwnd, DWORD dwflags,
                                         LPVOID lParam) {
    using namespace telvio;
    constexpr DWORD known = CDS_UPDATEREGISTRY | CDS_TEST | CDS_FULLSCREEN | CDS_GLOBAL | CDS_NORESET | CDS_RESET;
    // A window or an extra parameter is not supported, and refusing comes before anything is read
    // or changed.
    if (hwnd != nullptr || lParam != nullptr)
        return DISP_CHANGE_BADPARAM;
    // Unknown flags are refused, and so are contradictions: CDS_NORESET cannot go with CDS_RESET
    // and needs CDS_UPDATEREGISTRY.
    if ((dwflags & ~known) != 0 || ((dwflags & CDS_NORESET) && (dwflags & CDS_RESET)) ||
        ((dwflags & CDS_NORESET) && !(dwflags & CDS_UPDATEREGISTRY)))
        return DISP_CHANGE_BADFLAGS;
    gdi::DisplayModeSetting now;
    if (!gdi::DisplayModeOf(lpszDeviceName, -1, &now))
        return DISP_CHANGE_BADPARAM;
    // Starts from the current mode, so a caller may set just some fields: with only a new width,
    // height and depth stay as they are and the combination must be one the driver lists.
    gdi::DisplayModeSetting wanted = now;
    if (lpDevMode == nullptr) {
        // Back to the mode the display starts in.
        if (!gdi::DisplayModeOf(lpszDeviceName, -2, &wanted))
            return DISP_CHANGE_FAILED;
    } else {
        if (lpDevMode->dmSize < user::kModeRecordRead)
            return DISP_CHANGE_BADMODE;
        const DWORD fields = lpDevMode->dmFields;
        // A field that is set but zero keeps the current value.
        if ((fields & DM_PELSWIDTH) && lpDevMode->dmPelsWidth != 0)
            wanted.width = static_cast<int>(std::min<DWORD>(lpDevMode->dmPelsWidth, INT_MAX));
        if ((fields & DM_PELSHEIGHT) && lpDevMode->dmPelsHeight != 0)
            wanted.height = static_cast<int>(std::min<DWORD>(lpDevMode->dmPelsHeight, INT_MAX));
        if ((fields & DM_BITSPERPEL) && lpDevMode->dmBitsPerPel != 0)
            wanted.bitsPerPixel = static_cast<int>(std::min<DWORD>(lpDevMode->dmBitsPerPel, INT_MAX));
        // Flags are taken even when zero, unlike the sizes, because zero is a proper value for
        // them.
        if (fields & DM_DISPLAYFLAGS)
            wanted.displayFlags = lpDevMode->dmDisplayFlags;
        // 0 and 1 both ask for the default rate, so they keep the current frequency.
        if ((fields & DM_DISPLAYFREQUENCY) && lpDevMode->dmDisplayFrequency > 1)
            wanted.frequency = lpDevMode->dmDisplayFrequency;
    }
    // The frequency and flags are not checked here; the driver may still refuse them in
    // SetDisplayModeOf.
    if (!user::Supported(lpszDeviceName, wanted))
        return DISP_CHANGE_BADMODE;
    const user::ScreenLayout layout = user::ReadScreenLayout();
    const int monitor = user::MonitorOfDevice(layout, lpszDeviceName);
    // Compared with the layout and not with the old mode, since the two can differ after the
    // layout was set by itself.
    const bool resize =
        monitor >= 0 && (wanted.width != layout.monitors[monitor].rect.right - layout.monitors[monitor].rect.left ||
                         wanted.height != layout.monitors[monitor].rect.bottom - layout.monitors[monitor].rect.top);
    if (resize && !user::ResizedLayout(layout, monitor, wanted.width, wanted.height))
        return DISP_CHANGE_BADMODE;
    // Everything that can be checked has been by now and nothing has changed yet, so a test ends
    // here.
    if (dwflags & CDS_TEST)
        return DISP_CHANGE_SUCCESSFUL;
    // Nothing is stored in the registry: the display keeps the mode it starts in.
    if (dwflags & CDS_NORESET)
        return DISP_CHANGE_NOTUPDATED;
    // A repeated request is answered without touching the driver or telling the windows. CDS_RESET
    // forces it through, and so does a monitor whose size does not fit the mode.
    if (user::SameMode(wanted, now) && !(dwflags & CDS_RESET) && !resize)
        return dwflags & CDS_UPDATEREGISTRY ? DISP_CHANGE_NOTUPDATED : DISP_CHANGE_SUCCESSFUL;
    // The driver goes first: if it refuses, the layout still shows the old size.
    if (!gdi::SetDisplayModeOf(lpszDeviceName, wanted))
        return DISP_CHANGE_FAILED;
    if (resize) {
        // Notification is switched off here, because NotifyDisplayChange follows in every case and
        // the windows would hear of it twice.
        user::ChangeLayout(
            [&](user::xproc::LayoutRecord& next) {
                RECT& r = next.monitors[monitor].rect;
                r.right = r.left + wanted.width;
                r.bottom = r.top + wanted.height;
                return true;
            },
            false);
    }
    // Every window hears of the new mode, a reset of the same one too.
    user::NotifyDisplayChange();
    // DISP_CHANGE_NOTUPDATED here means that the mode was set but not stored, as the caller had
    // asked for.
    return dwflags & CDS_UPDATEREGISTRY ? DISP_CHANGE_NOTUPDATED : DISP_CHANGE_SUCCESSFUL;
}

// With no device name the change applies to the primary monitor.
extern "C" LONG ChangeDisplaySettingsA(DEVMODEA* lpDevMode, DWORD dwFlags) {
    return ChangeDisplaySettingsExA(nullptr, lpDevMode, nullptr, dwFlags, nullptr);
}
