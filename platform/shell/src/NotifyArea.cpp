// The notification area: one window per process at the task bar's right end, its icons in a table that any
// thread may change; the window paints them and turns the mouse on them into their owners' callback messages.
// The processes' areas stand side by side: a table shared by the prefix's processes lists them in the order
// they came, and each lies left of those before it (above them on a bar at a side).
#include "shell/shellapi.h"

#include "gdi/icons.h"
#include "gdi/wingdi.h"
#include "user/commctrl.h"
#include "user/screen.h"
#include "win32/filemapping.h"
#include "win32/module.h"
#include "win32/sync.h"
#include "win32/thread.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

constexpr char kAreaClass[] = "TrayNotifyWnd";
constexpr int kCell = 20;
constexpr int kIcon = 16;
constexpr int kMargin = 4;
constexpr UINT kRelayout = WM_USER + 1;
// Each area looks now and then whether an area before it went with its process.
constexpr UINT_PTR kCheckTimer = 1;
constexpr UINT kCheckPeriod = 1000;

// The prefix's areas, in the order they came.
constexpr char kAreasName[] = "Telvio Notification Areas";
constexpr char kAreasLockName[] = "Telvio Notification Areas Lock";
constexpr std::uint32_t kMaxAreas = 32;
struct SharedAreas {
    std::uint32_t count;
    std::uint32_t reserved;
    struct Slot {
        std::uint64_t window;
        std::uint32_t icons;
        std::uint32_t reserved;
    } slots[kMaxAreas];
};

struct Icon {
    HWND window = nullptr;
    UINT id = 0;
    UINT callbackMessage = 0;
    HICON icon = nullptr;
    std::string tip;
};

struct Area {
    std::mutex lock;
    std::vector<Icon> icons;
    HWND window = nullptr;
    HWND tips = nullptr; // the icons' tool tips, one tool per cell
    std::size_t tools = 0;
    DWORD thread = 0;
    LONG offset = -1;       // where the window was last placed: the room the earlier areas take
    HANDLE table = nullptr; // holds the shared table open while the window lives
};

Area& TheArea() {
    // Immortal: late changes at exit may still reach it.
    static Area* area = new Area;
    return *area;
}

// Lock held. Icons of windows that are gone leave the area, as the shell drops them when it next looks.
void DropOrphansLocked(Area& a) {
    a.icons.erase(std::remove_if(a.icons.begin(), a.icons.end(), [](const Icon& i) { return !::IsWindow(i.window); }),
                  a.icons.end());
}

LONG AreaWidth(std::size_t count) {
    return static_cast<LONG>(count) * kCell + 2 * kMargin;
}

// The area of `count` icons that lies `offset` pixels in from the bar's end (up from its bottom on a side bar).
RECT AreaRect(std::size_t count, LONG offset) {
    APPBARDATA bar{};
    bar.cbSize = sizeof bar;
    if (!SHAppBarMessage(ABM_GETTASKBARPOS, &bar))
        return RECT{0, 0, 0, 0};
    const LONG width = AreaWidth(count);
    const LONG height = bar.rc.bottom - bar.rc.top;
    if (bar.uEdge == ABE_LEFT || bar.uEdge == ABE_RIGHT) {
        // A bar on a side: the area at its bottom, the icons in a row that fits its width.
        const LONG h = kCell + 2 * kMargin;
        return RECT{bar.rc.left, bar.rc.bottom - offset - h, bar.rc.right, bar.rc.bottom - offset};
    }
    return RECT{bar.rc.right - offset - width, bar.rc.top, bar.rc.right - offset, bar.rc.top + height};
}

// The room an area of `count` icons takes along the bar.
LONG AreaExtent(std::size_t count) {
    APPBARDATA bar{};
    bar.cbSize = sizeof bar;
    if (SHAppBarMessage(ABM_GETTASKBARPOS, &bar) && (bar.uEdge == ABE_LEFT || bar.uEdge == ABE_RIGHT))
        return kCell + 2 * kMargin;
    return AreaWidth(count);
}

// The table of the prefix's areas, under its named lock. Without it (no shared memory) each area takes the end.
class AreasTable {
public:
    // Opened for each look, not kept: a process's prefix may change (tests), and with it the table.
    AreasTable() {
        mapping_ =
            ::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(SharedAreas), kAreasName);
        lock_ = ::CreateMutexA(nullptr, FALSE, kAreasLockName);
        if (!mapping_ || !lock_)
            return;
        const DWORD waited = ::WaitForSingleObject(lock_, 5000);
        if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED)
            return;
        locked_ = true;
        table_ = static_cast<SharedAreas*>(::MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, 0));
        if (table_ && table_->count > kMaxAreas)
            table_->count = 0;
    }
    ~AreasTable() {
        if (table_)
            ::UnmapViewOfFile(table_);
        if (locked_)
            ::ReleaseMutex(lock_);
        if (lock_)
            ::CloseHandle(lock_);
        if (mapping_)
            ::CloseHandle(mapping_);
    }
    AreasTable(const AreasTable&) = delete;
    AreasTable& operator=(const AreasTable&) = delete;

    // Enters, updates or (with no icons) removes this window's area; areas whose window is gone leave. The
    // room taken before it comes back in *offset; the other areas whose place changed are added to *moved.
    void Place(HWND window, std::size_t icons, LONG* offset, std::vector<HWND>* moved) {
        *offset = 0;
        if (!table_)
            return;
        const auto self = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(window));
        bool shifted = false; // an earlier area changed: every later one moves
        std::uint32_t kept = 0;
        bool found = false;
        for (std::uint32_t n = 0; n < table_->count; ++n) {
            SharedAreas::Slot slot = table_->slots[n];
            const HWND other = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(slot.window));
            const bool mine = slot.window == self;
            if (mine) {
                found = true;
                if (slot.icons != icons)
                    shifted = true;
                if (icons == 0) {
                    shifted = true;
                    continue;
                }
                slot.icons = static_cast<std::uint32_t>(icons);
                *offset = Extent(kept);
            } else if (!::IsWindow(other)) {
                shifted = true;
                continue;
            } else if (shifted) {
                moved->push_back(other);
            }
            table_->slots[kept++] = slot;
        }
        table_->count = kept;
        if (!found && icons != 0 && kept < kMaxAreas) {
            *offset = Extent(kept);
            table_->slots[kept] = SharedAreas::Slot{self, static_cast<std::uint32_t>(icons), 0};
            table_->count = kept + 1;
        }
    }

private:
    LONG Extent(std::uint32_t before) const {
        LONG room = 0;
        for (std::uint32_t n = 0; n < before; ++n)
            room += AreaExtent(table_->slots[n].icons);
        return room;
    }

    HANDLE mapping_ = nullptr;
    HANDLE lock_ = nullptr;
    bool locked_ = false;
    SharedAreas* table_ = nullptr;
};

RECT CellRect(const RECT& area, std::size_t index) {
    const LONG top = area.top + ((area.bottom - area.top) - kCell) / 2;
    const LONG left = area.left + kMargin + static_cast<LONG>(index) * kCell;
    return RECT{left, top, left + kCell, top + kCell};
}

// One tool per icon cell, its text asked for when it shows (TTN_NEEDTEXT), so that a changed tip needs no
// update of the tool.
// The tip control lives while the mouse is on the area (made by its first move there), so that an area nobody
// points at holds no control.
void DestroyTips() {
    Area& a = TheArea();
    HWND tips = nullptr;
    {
        std::lock_guard<std::mutex> guard(a.lock);
        tips = a.tips;
        a.tips = nullptr;
        a.tools = 0;
    }
    if (tips && ::IsWindow(tips))
        ::DestroyWindow(tips);
}

void UpdateTips(HWND window, std::size_t count, bool make) {
    Area& a = TheArea();
    HWND tips = nullptr;
    std::size_t before = 0;
    {
        std::lock_guard<std::mutex> guard(a.lock);
        tips = a.tips;
        before = a.tools;
    }
    if (!tips && !make)
        return;
    if (count == 0) {
        DestroyTips();
        return;
    }
    if (!tips) {
        tips = ::CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, "", WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, 0, 0, 0,
                                 0, window, nullptr, ::GetModuleHandleA(nullptr), nullptr);
        if (!tips)
            return;
    }
    RECT client;
    ::GetClientRect(window, &client);
    for (std::size_t n = 0; n < std::max(before, count); ++n) {
        TTTOOLINFOA tool{};
        tool.cbSize = sizeof tool;
        tool.hwnd = window;
        tool.uId = n;
        tool.rect = CellRect(client, n);
        tool.lpszText = LPSTR_TEXTCALLBACKA;
        if (n >= count)
            ::SendMessageA(tips, TTM_DELTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
        else if (n >= before)
            ::SendMessageA(tips, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
        else
            ::SendMessageA(tips, TTM_NEWTOOLRECTA, 0, reinterpret_cast<LPARAM>(&tool));
    }
    std::lock_guard<std::mutex> guard(a.lock);
    a.tips = tips;
    a.tools = count;
}

void TipText(NMTTDISPINFOA* info) {
    Area& a = TheArea();
    std::lock_guard<std::mutex> guard(a.lock);
    const std::size_t n = info->hdr.idFrom;
    info->szText[0] = 0;
    info->lpszText = info->szText;
    if (n < a.icons.size()) {
        const std::string& tip = a.icons[n].tip;
        const std::size_t length = std::min(tip.size(), sizeof info->szText - 1);
        std::memcpy(info->szText, tip.data(), length);
        info->szText[length] = 0;
    }
}

void Relayout(HWND window, bool onlyWhenMoved = false) {
    std::size_t count = 0;
    {
        Area& a = TheArea();
        std::lock_guard<std::mutex> guard(a.lock);
        DropOrphansLocked(a);
        count = a.icons.size();
    }
    LONG offset = 0;
    std::vector<HWND> moved;
    AreasTable().Place(window, count, &offset, &moved);
    // Outside the table's lock: the others place themselves when they next pump.
    for (HWND other : moved)
        ::PostMessageA(other, kRelayout, 0, 0);
    {
        Area& a = TheArea();
        std::lock_guard<std::mutex> guard(a.lock);
        if (onlyWhenMoved && offset == a.offset)
            return;
        a.offset = count == 0 ? -1 : offset;
    }
    if (count == 0) {
        DestroyTips();
        ::ShowWindow(window, SW_HIDE);
        return;
    }
    const RECT r = AreaRect(count, offset);
    ::SetWindowPos(window, HWND_TOPMOST, r.left, r.top, r.right - r.left, r.bottom - r.top,
                   SWP_NOACTIVATE | SWP_SHOWWINDOW);
    ::InvalidateRect(window, nullptr, TRUE);
    UpdateTips(window, count, false);
}

// The area's window is the creating thread's; a change from another thread is relayed to it.
void Changed() {
    Area& a = TheArea();
    HWND window = nullptr;
    DWORD thread = 0;
    {
        std::lock_guard<std::mutex> guard(a.lock);
        window = a.window;
        thread = a.thread;
    }
    if (!window)
        return;
    if (thread == ::GetCurrentThreadId())
        Relayout(window);
    else
        ::PostMessageA(window, kRelayout, 0, 0);
}

void Paint(HWND window) {
    PAINTSTRUCT ps;
    HDC dc = ::BeginPaint(window, &ps);
    RECT client;
    ::GetClientRect(window, &client);
    HBRUSH face = ::GetSysColorBrush(COLOR_BTNFACE);
    ::FillRect(dc, &client, face);
    // A sunken frame, as the shell draws around its area.
    HPEN shadow = ::CreatePen(PS_SOLID, 1, ::GetSysColor(COLOR_BTNSHADOW));
    HPEN light = ::CreatePen(PS_SOLID, 1, ::GetSysColor(COLOR_BTNHIGHLIGHT));
    HGDIOBJ old = ::SelectObject(dc, shadow);
    ::MoveToEx(dc, 1, client.bottom - 3, nullptr);
    ::LineTo(dc, 1, 2);
    ::LineTo(dc, client.right - 1, 2);
    ::SelectObject(dc, light);
    ::MoveToEx(dc, 1, client.bottom - 3, nullptr);
    ::LineTo(dc, client.right - 1, client.bottom - 3);
    ::SelectObject(dc, old);
    ::DeleteObject(shadow);
    ::DeleteObject(light);
    std::vector<HICON> icons;
    {
        Area& a = TheArea();
        std::lock_guard<std::mutex> guard(a.lock);
        for (const Icon& i : a.icons)
            icons.push_back(i.icon);
    }
    const RECT local{0, 0, client.right, client.bottom};
    for (std::size_t n = 0; n < icons.size(); ++n) {
        if (!icons[n])
            continue;
        const RECT cell = CellRect(local, n);
        ::DrawIconEx(dc, cell.left + (kCell - kIcon) / 2, cell.top + (kCell - kIcon) / 2, icons[n], kIcon, kIcon, 0,
                     nullptr, DI_NORMAL);
    }
    ::EndPaint(window, &ps);
}

void Route(HWND window, UINT mouse, LPARAM position) {
    const int x = static_cast<short>(LOWORD(position));
    const int y = static_cast<short>(HIWORD(position));
    RECT client;
    ::GetClientRect(window, &client);
    HWND target = nullptr;
    UINT id = 0, message = 0;
    {
        Area& a = TheArea();
        std::lock_guard<std::mutex> guard(a.lock);
        DropOrphansLocked(a);
        for (std::size_t n = 0; n < a.icons.size(); ++n) {
            const RECT cell = CellRect(client, n);
            const POINT p{x, y};
            if (::PtInRect(&cell, p)) {
                target = a.icons[n].window;
                id = a.icons[n].id;
                message = a.icons[n].callbackMessage;
                break;
            }
        }
    }
    if (target && message)
        ::PostMessageA(target, message, id, mouse);
}

LRESULT CALLBACK AreaProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_PAINT:
        Paint(hwnd);
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_MOUSEACTIVATE:
        return MA_NOACTIVATE;
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_MBUTTONDBLCLK: {
        HWND tips = nullptr;
        std::size_t count = 0;
        {
            Area& a = TheArea();
            std::lock_guard<std::mutex> guard(a.lock);
            tips = a.tips;
            count = a.icons.size();
        }
        if (!tips && msg == WM_MOUSEMOVE && count) {
            UpdateTips(hwnd, count, true);
            std::lock_guard<std::mutex> guard(TheArea().lock);
            tips = TheArea().tips;
        }
        if (tips) {
            MSG relayed{hwnd, msg, wParam, lParam, 0, {}};
            ::GetCursorPos(&relayed.pt);
            ::SendMessageA(tips, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&relayed));
        }
        Route(hwnd, msg, lParam);
        return 0;
    }
    case WM_NOTIFY: {
        auto* header = reinterpret_cast<NMHDR*>(lParam);
        if (header && header->code == TTN_NEEDTEXTA)
            TipText(reinterpret_cast<NMTTDISPINFOA*>(lParam));
        return 0;
    }
    case WM_CLOSE:
        // The area is the shell's: a program's close does not end it.
        return 0;
    case kRelayout:
        Relayout(hwnd);
        return 0;
    case WM_TIMER:
        if (wParam == kCheckTimer) {
            Relayout(hwnd, true);
            // The mouse has left the area: its tips go.
            RECT area{};
            POINT cursor{};
            ::GetWindowRect(hwnd, &area);
            if (::GetCursorPos(&cursor) && !::PtInRect(&area, cursor))
                DestroyTips();
        }
        return 0;
    case WM_DESTROY: {
        ::KillTimer(hwnd, kCheckTimer);
        {
            LONG offset = 0;
            std::vector<HWND> moved;
            AreasTable().Place(hwnd, 0, &offset, &moved);
            for (HWND other : moved)
                ::PostMessageA(other, kRelayout, 0, 0);
        }
        Area& a = TheArea();
        std::lock_guard<std::mutex> guard(a.lock);
        if (a.window == hwnd) {
            a.window = nullptr;
            a.tips = nullptr; // owned by the area's window, it goes with it
            a.tools = 0;
            a.thread = 0;
            a.offset = -1;
            if (a.table)
                ::CloseHandle(a.table);
            a.table = nullptr;
        }
        return 0;
    }
    default:
        return ::DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

// The area's window, made on the calling thread when there is none (or the thread that made it ended).
bool EnsureWindow() {
    Area& a = TheArea();
    {
        std::lock_guard<std::mutex> guard(a.lock);
        if (a.window && ::IsWindow(a.window))
            return true;
        a.window = nullptr;
    }
    static std::once_flag registered;
    std::call_once(registered, [] {
        WNDCLASSA wc{};
        wc.style = CS_DBLCLKS;
        wc.lpfnWndProc = &AreaProc;
        wc.hInstance = ::GetModuleHandleA(nullptr);
        wc.hCursor = ::LoadCursorA(nullptr, IDC_ARROW);
        wc.lpszClassName = kAreaClass;
        ::RegisterClassA(&wc);
    });
    const RECT r = AreaRect(1, 0);
    HWND window =
        ::CreateWindowExA(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, kAreaClass, "", WS_POPUP, r.left, r.top,
                          r.right - r.left, r.bottom - r.top, nullptr, nullptr, ::GetModuleHandleA(nullptr), nullptr);
    if (!window)
        return false;
    ::SetTimer(window, kCheckTimer, kCheckPeriod, nullptr);
    HANDLE table =
        ::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(SharedAreas), kAreasName);
    std::lock_guard<std::mutex> guard(a.lock);
    if (a.table)
        ::CloseHandle(a.table);
    a.table = table;
    a.window = window;
    a.thread = ::GetCurrentThreadId();
    return true;
}

void CopyTip(std::string& tip, const CHAR* text) {
    tip.assign(text, ::strnlen(text, sizeof(NOTIFYICONDATAA::szTip) - 1));
}

} // namespace

BOOL Shell_NotifyIconA(DWORD dwMessage, PNOTIFYICONDATAA lpData) {
    if (!lpData || lpData->cbSize != sizeof(NOTIFYICONDATAA) || dwMessage > NIM_DELETE) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Area& a = TheArea();
    if (dwMessage == NIM_ADD) {
        if (!::IsWindow(lpData->hWnd)) {
            ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        if (!EnsureWindow())
            return FALSE;
    }
    {
        std::lock_guard<std::mutex> guard(a.lock);
        DropOrphansLocked(a);
        auto it = std::find_if(a.icons.begin(), a.icons.end(),
                               [&](const Icon& i) { return i.window == lpData->hWnd && i.id == lpData->uID; });
        switch (dwMessage) {
        case NIM_ADD: {
            if (it != a.icons.end())
                return FALSE;
            Icon icon;
            icon.window = lpData->hWnd;
            icon.id = lpData->uID;
            if (lpData->uFlags & NIF_MESSAGE)
                icon.callbackMessage = lpData->uCallbackMessage;
            if (lpData->uFlags & NIF_ICON)
                icon.icon = lpData->hIcon;
            if (lpData->uFlags & NIF_TIP)
                CopyTip(icon.tip, lpData->szTip);
            a.icons.push_back(std::move(icon));
            break;
        }
        case NIM_MODIFY:
            if (it == a.icons.end())
                return FALSE;
            if (lpData->uFlags & NIF_MESSAGE)
                it->callbackMessage = lpData->uCallbackMessage;
            if (lpData->uFlags & NIF_ICON)
                it->icon = lpData->hIcon;
            if (lpData->uFlags & NIF_TIP)
                CopyTip(it->tip, lpData->szTip);
            break;
        case NIM_DELETE:
            if (it == a.icons.end())
                return FALSE;
            a.icons.erase(it);
            break;
        }
    }
    Changed();
    return TRUE;
}

namespace telvio::shell {

std::vector<NotifyIconForTesting> NotifyIconsForTesting() {
    Area& a = TheArea();
    std::vector<NotifyIconForTesting> out;
    RECT area{};
    HWND window = nullptr;
    {
        std::lock_guard<std::mutex> guard(a.lock);
        DropOrphansLocked(a);
        window = a.window;
        for (const Icon& i : a.icons)
            out.push_back(NotifyIconForTesting{i.window, i.id, i.callbackMessage, i.icon, i.tip, {}});
    }
    if (window)
        ::GetWindowRect(window, &area);
    for (std::size_t n = 0; n < out.size(); ++n)
        out[n].cell = CellRect(area, n);
    return out;
}

HWND NotifyAreaWindowForTesting() {
    Area& a = TheArea();
    std::lock_guard<std::mutex> guard(a.lock);
    return a.window;
}

} // namespace telvio::shell
