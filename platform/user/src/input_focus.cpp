// Focus, activation and capture: which window hears the keys, which top-level window is active, and who
// holds the mouse; and what a destroyed window leaves behind of them.
#include "input_internal.h"

#include "win32/thread.h"

#include <vector>

namespace telvio::user::wm {

namespace {

// Keeps the focus, the active window and the capture as window handles in the shared state M(),
// and tells the windows concerned when they change. State is read and changed under the lock, but
// messages are sent after it is let go, since a handler may call back in here. So what was read
// before a send can be stale after it, and the code looks again before going on. SetFocus
// activates the window's top-level parent first, and ActivateWindow in turn takes the focus away
// from a window outside the one it activates.
bool Within(const Window* w, const Window* ancestor) {
    for (; w; w = w->parent) {
        if (w == ancestor)
            return true;
    }
    return false;
}

} // namespace

// Clears the handles in M() that name the window, so none outlives it, and drops what is queued or
// waiting for it. No WM_KILLFOCUS or WM_CAPTURECHANGED is sent from here. It takes no lock itself,
// so the caller has to hold it.
void ForgetWindow(Window* w) {
    auto& m = M();
    const HWND h = w->hwnd;
    if (m.focus == h)
        m.focus = nullptr;
    if (m.active == h)
        m.active = nullptr;
    if (m.capture == h)
        m.capture = nullptr;
    if (m.lockedUpdate == h)
        m.lockedUpdate = nullptr;
    if (m.grab == h)
        m.grab = nullptr;
    PurgeQueuedFor(h);
    FailSendsTo(h);
    DropDCsOf(h);
}

// Switches the active window in a fixed order: the state, the old window's messages, the
// application messages, then raising the new window and its messages. A null hwnd just
// deactivates. The how value is the WA_ code the new window gets in WM_ACTIVATE.
void ActivateWindow(HWND hwnd, int how) {
    HWND old = nullptr;
    DWORD oldThread = 0, newThread = 0;
    {
        Lock lock;
        auto& m = M();
        old = m.active;
        if (old == hwnd)
            return;
        if (hwnd) {
            auto* w = Find(hwnd);
            if (!w || !w->IsTopLevel())
                return;
            newThread = w->threadId;
            // Every owner up the chain notes this window as its last active popup; the test
            // against w ends a chain that leads back to it.
            for (auto* o = Find(w->owner); o && o != w; o = Find(o->owner))
                o->lastActivePopup = hwnd;
        }
        // With no old window, or one already gone, oldThread stays 0.
        if (auto* o = Find(old))
            oldThread = o->threadId;
        // Set before any message goes out, so the handlers already see the new active window.
        m.active = hwnd;
    }
    if (old && IsWindow(old)) {
        SendTo(old, WM_NCACTIVATE, FALSE, 0);
        SendTo(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, IsIconic(old) ? 1 : 0), reinterpret_cast<LPARAM>(hwnd));
    }
    // Moving between two windows of one thread sends no WM_ACTIVATEAPP. From no window to one of
    // thread 5, the IDs are 0 and 5 and just the new side is told.
    if (oldThread != newThread) {
        // Handles are copied out under the lock because the handlers may create or destroy windows
        // and so change the desktop's list.
        std::vector<HWND> oldTops, newTops;
        {
            Lock lock;
            for (auto* t : M().desktop->children) {
                if (oldThread && t->threadId == oldThread)
                    oldTops.push_back(t->hwnd);
                if (newThread && t->threadId == newThread)
                    newTops.push_back(t->hwnd);
            }
        }
        // The parameter names the other side: the thread gaining activation here, the one losing
        // it below.
        for (HWND t : oldTops)
            SendTo(t, WM_ACTIVATEAPP, FALSE, newThread);
        for (HWND t : newTops)
            SendTo(t, WM_ACTIVATEAPP, TRUE, oldThread);
    }
    {
        Lock lock;
        if (M().active != hwnd)
            return; // a handler activated another window meanwhile
    }
    if (!hwnd) {
        SetFocus(nullptr);
        return;
    }
    // Raises the window without moving or sizing it; SWP_NOACTIVATE because the activation is
    // already being done here.
    SetWindowPosInternal(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    SendTo(hwnd, WM_NCACTIVATE, TRUE, 0);
    SendTo(hwnd, WM_ACTIVATE, MAKEWPARAM(how, IsIconic(hwnd) ? 1 : 0), reinterpret_cast<LPARAM>(old));
    bool focusOutside = false;
    {
        Lock lock;
        auto& m = M();
        auto* f = Find(m.focus);
        auto* a = Find(hwnd);
        // A handler may have put the focus on a child of the new window, and that is kept. The
        // focus is taken away just when it lies elsewhere and this window is still the active one.
        focusOutside = f && a && m.active == hwnd && !Within(f, a);
    }
    if (focusOutside) {
        HWND oldFocus = nullptr;
        {
            Lock lock;
            // Read again, as the lock was let go since the test.
            oldFocus = M().focus;
            M().focus = nullptr;
        }
        SendTo(oldFocus, WM_KILLFOCUS, 0, 0);
    }
}

// Picks a successor for a window that is leaving: its owner if usable, else the first usable
// top-level window in the desktop's order. Tool windows are passed over in that search but may
// still be chosen as owner. If none is found, next stays null and ActivateWindow deactivates.
void ActivateNextAfter(HWND leaving) {
    HWND next = nullptr;
    {
        Lock lock;
        auto* w = Find(leaving);
        // Takes null too, so the result of Find can be passed straight in.
        auto usable = [&](Window* c) {
            return c && c->hwnd != leaving && !c->destroying && (c->style & WS_VISIBLE) && !(c->style & WS_DISABLED) &&
                   !(c->exStyle & WS_EX_NOACTIVATE) && !(c->style & WS_MINIMIZE);
        };
        if (w) {
            if (auto* o = Find(w->owner); usable(o))
                next = o->hwnd;
        }
        if (!next) {
            for (auto* t : M().desktop->children) {
                if (usable(t) && !(t->exStyle & WS_EX_TOOLWINDOW)) {
                    next = t->hwnd;
                    break;
                }
            }
        }
    }
    ActivateWindow(next, WA_ACTIVE);
}

} // namespace telvio::user::wm

using namespace telvio::user;

// ---- focus, activation, capture ----

HWND SetFocus(HWND hwnd) {
    // Null takes the focus from whichever window has it; here the state is cleared before
    // WM_KILLFOCUS goes out.
    if (!hwnd) {
        HWND old = nullptr;
        {
            wm::Lock lock;
            old = wm::M().focus;
            wm::M().focus = nullptr;
        }
        if (old)
            wm::SendTo(old, WM_KILLFOCUS, 0, 0);
        return old;
    }
    HWND top = nullptr;
    {
        wm::Lock lock;
        auto* w = wm::Find(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        // A thread can give the focus just to its own windows.
        if (w->threadId != GetCurrentThreadId()) {
            SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
            return nullptr;
        }
        if (w->style & WS_MINIMIZE)
            return nullptr;
        top = wm::TopLevelOf(w)->hwnd;
        // A null top marks that the right window is already active and the activation below can be
        // skipped.
        if (wm::M().active == top)
            top = nullptr;
    }
    if (top && top != GetDesktopWindow())
        wm::ActivateWindow(top, WA_ACTIVE);
    // Read after the activation, whose messages may have moved the focus, perhaps to hwnd itself.
    HWND old = nullptr;
    {
        wm::Lock lock;
        old = wm::M().focus;
        if (old == hwnd)
            return old;
    }
    if (old && IsWindow(old))
        wm::SendTo(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
    {
        wm::Lock lock;
        // The WM_KILLFOCUS handler may have destroyed the window; then it isn't made the focus.
        if (!wm::Find(hwnd))
            return old;
        wm::M().focus = hwnd;
    }
    wm::SendTo(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    return old;
}

// Gives null when the focus belongs to another thread's window, so null does not mean that nobody
// has it.
HWND GetFocus() {
    wm::Lock lock;
    auto* w = wm::Find(wm::M().focus);
    return w && w->threadId == GetCurrentThreadId() ? w->hwnd : nullptr;
}

HWND SetActiveWindow(HWND hwnd) {
    HWND old = nullptr;
    {
        wm::Lock lock;
        old = wm::M().active;
        if (hwnd) {
            auto* w = wm::Find(hwnd);
            if (!w) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return nullptr;
            }
            if (w->threadId != GetCurrentThreadId()) {
                SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
                return nullptr;
            }
            // A child stands for its top-level window, since ActivateWindow turns down others.
            hwnd = wm::TopLevelOf(w)->hwnd;
        }
    }
    wm::ActivateWindow(hwnd, WA_ACTIVE);
    return old;
}

HWND GetActiveWindow() {
    wm::Lock lock;
    auto* w = wm::Find(wm::M().active);
    return w && w->threadId == GetCurrentThreadId() ? w->hwnd : nullptr;
}

// Unlike SetActiveWindow, it takes windows of other threads too.
BOOL SetForegroundWindow(HWND hwnd) {
    {
        wm::Lock lock;
        auto* w = wm::Find(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        hwnd = wm::TopLevelOf(w)->hwnd;
    }
    wm::ActivateWindow(hwnd, WA_ACTIVE);
    return TRUE;
}

// Gives the active window whatever its thread, where GetActiveWindow gives null for another
// thread's.
HWND GetForegroundWindow() {
    wm::Lock lock;
    return wm::Find(wm::M().active) ? wm::M().active : nullptr;
}

BOOL GetGUIThreadInfo(DWORD threadId, PGUITHREADINFO info) {
    if (!info || info->cbSize != sizeof(GUITHREADINFO)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    wm::Lock lock;
    auto& m = wm::M();
    if (threadId == 0) {
        // Thread 0 asks about the thread of the active window, so it fails when there is none.
        auto* a = wm::Find(m.active);
        if (!a) {
            SetLastError(ERROR_INVALID_THREAD_ID);
            return FALSE;
        }
        threadId = a->threadId;
    }
    if (!wm::QueueOf(threadId)) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    // Hides handles of other threads: asked about thread 5, a focus window of thread 7 comes back
    // as null.
    auto mine = [&](HWND h) -> HWND {
        auto* w = wm::Find(h);
        return w && w->threadId == threadId ? h : nullptr;
    };
    // The caller's size must outlast the clearing of the structure.
    const DWORD size = info->cbSize;
    *info = {};
    info->cbSize = size;
    info->hwndActive = mine(m.active);
    info->hwndFocus = mine(m.focus);
    info->hwndCapture = mine(m.capture);
    return TRUE;
}

HWND SetCapture(HWND hwnd) {
    HWND old = nullptr;
    {
        wm::Lock lock;
        auto& m = wm::M();
        auto* w = wm::Find(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        old = m.capture;
        // The new capture stands before the old window hears of it; capturing the same window
        // again sends nothing.
        m.capture = hwnd;
    }
    if (old && old != hwnd && IsWindow(old))
        wm::SendTo(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
    return old;
}

BOOL ReleaseCapture() {
    HWND old = nullptr;
    {
        wm::Lock lock;
        old = wm::M().capture;
        wm::M().capture = nullptr;
        // Needs the lock held, and comes after the capture is cleared so that the move can go to
        // the window under the cursor.
        if (old)
            wm::SynthesizeMouseMove();
    }
    if (old && IsWindow(old))
        wm::SendTo(old, WM_CAPTURECHANGED, 0, 0);
    return TRUE;
}

HWND GetCapture() {
    wm::Lock lock;
    auto* w = wm::Find(wm::M().capture);
    return w && w->threadId == GetCurrentThreadId() ? w->hwnd : nullptr;
}
