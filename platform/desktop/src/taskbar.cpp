// The task bar's buttons: one per minimised top-level window of this process, on the bar's left part, in a
// window of the process's own (so the display routes clicks on it here). A click restores the window and
// brings it to the front. The processes' button rows stand side by side: a table shared by the prefix lists
// them in the order they came, and each row starts after the buttons of those before it.
#include "taskbar.h"

#include "gdi/wingdi.h"
#include "user/screen.h"
#include "user/winuser.h"
#include "win32/filemapping.h"
#include "win32/module.h"
#include "win32/sync.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

namespace telvio::desktop {
namespace {

// WantsButton also tests for this name, so that the row's own window can never get a button in
// itself.
constexpr char kClass[] = "TelvioTaskButtons";
constexpr UINT kRefresh = WM_USER + 1;
constexpr UINT_PTR kCheckTimer = 1; // an earlier row may have changed or gone with its process
constexpr UINT kCheckPeriod = 1000;
constexpr int kButtonWidth = 160;
constexpr int kGap = 2;
constexpr int kStart = 4; // from the bar's left (or top) end

constexpr char kRowsName[] = "Telvio Task Buttons";
constexpr char kRowsLockName[] = "Telvio Task Buttons Lock";
constexpr std::uint32_t kMaxRows = 32;
// The table as it lies in shared memory, so the layout must be the same in each process that maps
// it: fixed-width fields, with the window handle widened to 64 bits. The first `count` slots are
// in use, in order of arrival. Fresh mapped memory is zero, which reads as an empty table.
struct SharedRows {
    std::uint32_t count;
    std::uint32_t reserved;
    struct Slot {
        std::uint64_t window;
        std::uint32_t buttons;
        std::uint32_t reserved;
    } slots[kMaxRows];
};

// What the window's own thread and the threads reporting window changes share; `lock` guards the
// other fields. `pressed` is an index into `minimised`, -1 while no button is held down.
struct Row {
    std::mutex lock;
    HWND window = nullptr;
    std::vector<HWND> minimised; // in the order they were minimised
    int pressed = -1;
};

Row& TheRow() {
    // Immortal: late window changes at exit may still reach it.
    static Row* row = new Row;
    return *row;
}

// Set while TaskButtonsFollow runs on this thread: creating the row's window is a window change
// too, and would otherwise enter it again from inside.
thread_local bool t_inside = false;

// The row's place in the shared table: the buttons of the rows before it. Rows whose window is gone leave.
int ButtonsBefore(HWND window, std::size_t buttons) {
    HANDLE mapping =
        ::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(SharedRows), kRowsName);
    HANDLE lock = ::CreateMutexA(nullptr, FALSE, kRowsLockName);
    int before = 0;
    // An abandoned mutex still belongs to the waiter, its last owner having ended while holding
    // it, so the table is used and the mutex released as usual. On a time-out or failure the table
    // is left alone and 0 is returned, which puts the row at the bar's start.
    const DWORD waited = lock ? ::WaitForSingleObject(lock, 5000) : WAIT_FAILED;
    if (mapping && (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED)) {
        if (auto* table = static_cast<SharedRows*>(::MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0))) {
            // A count beyond the array would send the loop past the slots, so the table starts
            // again as empty.
            if (table->count > kMaxRows)
                table->count = 0;
            const auto self = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(window));
            std::uint32_t kept = 0;
            bool found = false;
            // One pass updates this row, drops the dead ones and closes the gaps in place; `kept`
            // never passes `n`, so no slot is overwritten before it is read. With rows of 2, 1 and
            // 3 buttons, the second row gets 2 and the third gets 3.
            for (std::uint32_t n = 0; n < table->count; ++n) {
                SharedRows::Slot slot = table->slots[n];
                const HWND other = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(slot.window));
                if (slot.window == self) {
                    found = true;
                    // A row without buttons gives up its slot; when it has some again it joins at
                    // the end.
                    if (buttons == 0)
                        continue;
                    slot.buttons = static_cast<std::uint32_t>(buttons);
                } else if (!::IsWindow(other)) {
                    continue;
                }
                // Counting stops at this row's own slot; a row not yet listed counts them all, as
                // it comes last.
                if (!found)
                    before += static_cast<int>(slot.buttons);
                table->slots[kept++] = slot;
            }
            table->count = kept;
            // With all slots taken the row stays unlisted, but is still placed after the listed
            // ones.
            if (!found && buttons != 0 && kept < kMaxRows)
                table->slots[table->count++] = SharedRows::Slot{self, static_cast<std::uint32_t>(buttons), 0};
            ::UnmapViewOfFile(table);
        }
    }
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED)
        ::ReleaseMutex(lock);
    if (lock)
        ::CloseHandle(lock);
    if (mapping)
        ::CloseHandle(mapping);
    return before;
}

// A window that gets a button: a shown, minimised top-level window of this process that is not a tool window.
bool WantsButton(HWND hwnd) {
    user::WindowSnapshot w;
    return user::QueryWindow(hwnd, &w) && !w.parent && (w.style & WS_VISIBLE) && (w.style & WS_MINIMIZE) &&
           !(w.exStyle & WS_EX_TOOLWINDOW) && w.className != kClass;
}

// On failure both outputs keep the caller's values: Paint and ButtonAt then go on with a
// horizontal bar, Relayout hides the row.
bool BarRect(RECT* bar, bool* vertical) {
    APPBARDATA data{};
    data.cbSize = sizeof data;
    if (!SHAppBarMessage(ABM_GETTASKBARPOS, &data))
        return false;
    *bar = data.rc;
    *vertical = data.uEdge == ABE_LEFT || data.uEdge == ABE_RIGHT;
    return true;
}

// Button `n` in client coordinates. Paint and ButtonAt both use it, so what is drawn and what is
// hit agree. On a horizontal bar button 2 spans 324 to 484.
RECT ButtonRect(const RECT& client, bool vertical, std::size_t n) {
    if (vertical) {
        const LONG top = static_cast<LONG>(n) * (24 + kGap);
        return RECT{0, top, client.right, top + 24};
    }
    const LONG left = static_cast<LONG>(n) * (kButtonWidth + kGap);
    return RECT{left, 0, left + kButtonWidth, client.bottom};
}

// Brings list, shared table and window position into line. It runs on the window's thread, for
// kRefresh and at each timer tick, since a change in another process's row sends nothing here.
void Relayout(HWND window) {
    Row& r = TheRow();
    std::size_t count = 0;
    {
        std::lock_guard<std::mutex> guard(r.lock);
        // The list is checked against the windows as they are now, as a refresh is handled some
        // time after the change that posted it.
        r.minimised.erase(std::remove_if(r.minimised.begin(), r.minimised.end(),
                                         [](HWND h) { return !::IsWindow(h) || !WantsButton(h); }),
                          r.minimised.end());
        count = r.minimised.size();
    }
    // Called for a count of 0 as well, which takes the row out of the table. The row's lock is
    // already released, because this can wait seconds for another process.
    const int before = ButtonsBefore(window, count);
    RECT bar{};
    bool vertical = false;
    if (count == 0 || !BarRect(&bar, &vertical)) {
        ::ShowWindow(window, SW_HIDE);
        return;
    }
    const int n = static_cast<int>(count);
    RECT place{};
    if (vertical) {
        const LONG top = bar.top + kStart + before * (24 + kGap);
        place = RECT{bar.left + 2, top, bar.right - 2, top + n * (24 + kGap) - kGap};
    } else {
        // With 2 buttons before it the row starts 4 + 2 * 162 = 328 pixels into the bar; 3 buttons
        // of its own make it 3 * 162 - 2 = 484 wide, as no gap follows the last.
        const LONG left = bar.left + kStart + before * (kButtonWidth + kGap);
        place = RECT{left, bar.top + 2, left + n * (kButtonWidth + kGap) - kGap, bar.bottom - 2};
    }
    ::SetWindowPos(window, HWND_TOPMOST, place.left, place.top, place.right - place.left, place.bottom - place.top,
                   SWP_NOACTIVATE | SWP_SHOWWINDOW);
    ::InvalidateRect(window, nullptr, TRUE);
}

void Paint(HWND window) {
    PAINTSTRUCT ps;
    HDC dc = ::BeginPaint(window, &ps);
    RECT client;
    ::GetClientRect(window, &client);
    RECT bar{};
    bool vertical = false;
    BarRect(&bar, &vertical);
    std::vector<HWND> windows;
    int pressed = -1;
    {
        // Copied, so that the lock is not held while titles are fetched: GetWindowTextA sends a
        // message to a window of this process, whose thread may itself be waiting for the lock.
        Row& r = TheRow();
        std::lock_guard<std::mutex> guard(r.lock);
        windows = r.minimised;
        pressed = r.pressed;
    }
    ::FillRect(dc, &client, ::GetSysColorBrush(COLOR_BTNFACE));
    HGDIOBJ oldFont = ::SelectObject(dc, ::GetStockObject(DEFAULT_GUI_FONT));
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, ::GetSysColor(COLOR_BTNTEXT));
    for (std::size_t n = 0; n < windows.size(); ++n) {
        RECT b = ButtonRect(client, vertical, n);
        ::DrawEdge(dc, &b, static_cast<int>(n) == pressed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
        char title[256] = {};
        ::GetWindowTextA(windows[n], title, sizeof title);
        RECT text = b;
        ::InflateRect(&text, -6, -2);
        ::DrawTextA(dc, title, -1, &text, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
    }
    ::SelectObject(dc, oldFont);
    ::EndPaint(window, &ps);
}

int ButtonAt(HWND window, LPARAM position) {
    RECT client, bar{};
    bool vertical = false;
    ::GetClientRect(window, &client);
    BarRect(&bar, &vertical);
    // The coordinates are signed 16-bit values: without the cast, -1 would arrive as 65535.
    const POINT p{static_cast<short>(LOWORD(position)), static_cast<short>(HIWORD(position))};
    Row& r = TheRow();
    std::lock_guard<std::mutex> guard(r.lock);
    for (std::size_t n = 0; n < r.minimised.size(); ++n) {
        const RECT b = ButtonRect(client, vertical, n);
        // The right and bottom edges are outside a rectangle, so x = 160 and 161 fall in the gap
        // and hit nothing, while 162 is button 1.
        if (::PtInRect(&b, p))
            return static_cast<int>(n);
    }
    return -1;
}

LRESULT CALLBACK ButtonsProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_PAINT:
        Paint(hwnd);
        return 0;
    case WM_ERASEBKGND:
        // Nothing to erase: Paint fills the whole client area, and erasing first would flicker.
        return 1;
    case WM_MOUSEACTIVATE:
        // A click on the row must not take the activation from the window the user works in.
        return MA_NOACTIVATE;
    case WM_LBUTTONDOWN: {
        Row& r = TheRow();
        {
            // Released before ButtonAt, which takes the same non-recursive lock.
            std::lock_guard<std::mutex> guard(r.lock);
            r.pressed = -1;
        }
        const int n = ButtonAt(hwnd, lParam);
        std::lock_guard<std::mutex> guard(r.lock);
        r.pressed = n;
        ::InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
    }
    case WM_LBUTTONUP: {
        const int n = ButtonAt(hwnd, lParam);
        HWND target = nullptr;
        {
            Row& r = TheRow();
            std::lock_guard<std::mutex> guard(r.lock);
            if (n >= 0 && n == r.pressed)
                target = r.minimised[static_cast<std::size_t>(n)];
            r.pressed = -1;
        }
        ::InvalidateRect(hwnd, nullptr, FALSE);
        // Done with the lock released: restoring the window is a change that leads back to
        // TaskButtonsFollow, which takes it.
        if (target) {
            // As the shell does: the window restores itself and comes to the front.
            ::SendMessageA(target, WM_SYSCOMMAND, SC_RESTORE, 0);
            ::SetForegroundWindow(target);
        }
        return 0;
    }
    case WM_CLOSE:
        return 0; // the bar's, not the program's
    case kRefresh:
        Relayout(hwnd);
        return 0;
    case WM_TIMER:
        if (wParam == kCheckTimer)
            Relayout(hwnd);
        return 0;
    case WM_DESTROY: {
        ::KillTimer(hwnd, kCheckTimer);
        // Zero buttons removes the row from the table at once, so the rows behind it can move up
        // at their next check.
        ButtonsBefore(hwnd, 0);
        Row& r = TheRow();
        std::lock_guard<std::mutex> guard(r.lock);
        if (r.window == hwnd)
            r.window = nullptr;
        return 0;
    }
    default:
        return ::DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

// The row's window, made on the calling thread when there is none.
HWND EnsureWindow() {
    Row& r = TheRow();
    {
        std::lock_guard<std::mutex> guard(r.lock);
        if (r.window && ::IsWindow(r.window))
            return r.window;
        r.window = nullptr;
    }
    static std::once_flag registered;
    std::call_once(registered, [] {
        WNDCLASSA wc{};
        wc.lpfnWndProc = &ButtonsProc;
        wc.hInstance = ::GetModuleHandleA(nullptr);
        wc.hCursor = ::LoadCursorA(nullptr, IDC_ARROW);
        wc.lpszClassName = kClass;
        ::RegisterClassA(&wc);
    });
    // Made tiny and hidden; the first Relayout gives it its place and shows it. Its messages and
    // timer need the creating thread to keep pumping messages.
    HWND window = ::CreateWindowExA(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, kClass, "", WS_POPUP, 0, 0, 1,
                                    1, nullptr, nullptr, ::GetModuleHandleA(nullptr), nullptr);
    if (!window)
        return nullptr;
    ::SetTimer(window, kCheckTimer, kCheckPeriod, nullptr);
    std::lock_guard<std::mutex> guard(r.lock);
    r.window = window;
    return window;
}

} // namespace

// Keeps the list in step with window changes, on whichever thread reports them. It only edits the
// list and posts a refresh; table and layout are left to the window's thread.
void TaskButtonsFollow(user::WindowChange change, HWND hwnd) {
    if (t_inside || (change != user::WindowChange::Moved && change != user::WindowChange::Hidden &&
                     change != user::WindowChange::Destroyed && change != user::WindowChange::Shown &&
                     change != user::WindowChange::Text))
        return;
    t_inside = true;
    Row& r = TheRow();
    HWND window = nullptr;
    bool changed = false;
    // A destroyed window is not queried at all. Asked before the lock is taken, so the query does
    // not run under it.
    const bool wants = change != user::WindowChange::Destroyed && WantsButton(hwnd);
    {
        std::lock_guard<std::mutex> guard(r.lock);
        window = r.window;
        const auto it = std::find(r.minimised.begin(), r.minimised.end(), hwnd);
        if (wants && it == r.minimised.end()) {
            r.minimised.push_back(hwnd);
            changed = true;
        } else if (!wants && it != r.minimised.end()) {
            r.minimised.erase(it);
            // Covers restored, hidden and destroyed windows alike: whatever no longer wants a
            // button loses it.
            changed = true;
        } else if (it != r.minimised.end() && change == user::WindowChange::Text) {
            changed = true;
        }
    }
    if (changed) {
        // The window is made at the first minimised window, not before; losing a button never
        // creates one.
        if (!window && wants)
            window = EnsureWindow();
        if (window)
            ::PostMessageA(window, kRefresh, 0, 0);
    }
    t_inside = false;
}

// Null until a window of the process has been minimised.
HWND TaskButtonsWindowForTesting() {
    Row& r = TheRow();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.window;
}

} // namespace telvio::desktop
