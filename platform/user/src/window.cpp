// Windows: creation and destruction, relations, text, window fields, properties and enumeration.
#include "wm.h"
#include "xproc_directory.h"

#include "win32/thread.h"

#include <algorithm>
#include <cstring>

namespace telvio::user::wm {

namespace {

// Links a new or moved top-level window into the z-order: topmost ones above the rest.
void LinkTopLevel(Window* w) {
    // The front of the list is the top of the z-order. A topmost window goes to the very front;
    // any other goes just behind the topmost ones, so B added to T1, T2, A gives T1, T2, B, A.
    auto& list = Desktop()->children;
    auto it = list.begin();
    if (!(w->exStyle & WS_EX_TOPMOST)) {
        while (it != list.end() && ((*it)->exStyle & WS_EX_TOPMOST))
            ++it;
    }
    list.insert(it, w);
}

// Takes the window out of its parent's list but leaves its own parent pointer as it was. A window
// without a parent is in no list.
void Unlink(Window* w) {
    if (!w->parent)
        return;
    auto& list = w->parent->children;
    list.erase(std::remove(list.begin(), list.end(), w), list.end());
}

// Removes the record; the window has had its messages (or gets none, when its thread ended).
void RemoveRecord(Window* w) {
    // Runs over a copy, since each child unlinks itself from this very list.
    for (auto* c : std::vector<Window*>(w->children))
        RemoveRecord(c);
    ForgetWindow(w);
    Unlink(w);
    // Balances the increment made in CreateWindowInternal.
    if (w->cls)
        --w->cls->windows;
    if (w->region)
        DeleteObject(w->region);
    if (w->update)
        DeleteObject(w->update);
    w->region = nullptr;
    w->update = nullptr;
    if (w->ownDC) {
        // The DC leaves the table before it is deleted, so the table does not keep an entry for a
        // dead handle.
        M().dcs.erase(w->ownDC);
        DeleteDC(w->ownDC);
        w->ownDC = nullptr;
    }
    // Owners and last popups are stored as handles in other records; they are cleared here so that
    // none goes on naming the removed window.
    for (auto& [h, other] : M().windows) {
        if (other->owner == w->hwnd)
            other->owner = nullptr;
        if (other->lastActivePopup == w->hwnd)
            other->lastActivePopup = nullptr;
    }
    w->destroyed = true;
    w->children.clear();
    LayoutChanged();
    // Copied because the record may be freed by the erase, and the key must outlive it.
    const HWND hwnd = w->hwnd;
    Notify(WindowChange::Destroyed, hwnd);
    M().windows.erase(hwnd); // may free w
}

// Sends WM_DESTROY to the window first and then down through its children, so a parent can still
// reach its children while handling it. The lock is not held while messages run, and handles
// rather than pointers are kept across them.
void SendDestroy(HWND hwnd) {
    SendTo(hwnd, WM_DESTROY, 0, 0);
    std::vector<HWND> children;
    {
        Lock lock;
        auto* w = Find(hwnd);
        // The handler may already have removed the window.
        if (!w)
            return;
        for (auto* c : w->children) {
            // Marks the child before its message goes out, so a DestroyWindow call on it from a
            // handler returns at once and does not start a second teardown.
            c->destroying = true;
            children.push_back(c->hwnd);
        }
    }
    for (HWND c : children)
        SendDestroy(c);
}

// The second pass: children go first, and each window gets WM_NCDESTROY as its last message before
// its record is removed. It runs after SendDestroy has told the whole subtree.
void FinalDestroy(HWND hwnd) {
    std::vector<HWND> children;
    DWORD thread = 0;
    {
        Lock lock;
        auto* w = Find(hwnd);
        if (!w)
            return;
        // Read now, since the record may be gone by the time the hot keys are unregistered.
        thread = w->threadId;
        for (auto* c : w->children)
            children.push_back(c->hwnd);
    }
    for (HWND c : children)
        FinalDestroy(c);
    SendTo(hwnd, WM_NCDESTROY, 0, 0);
    hotkeys::UnregisterAll(hwnd, thread);
    Lock lock;
    // Looked up again because the WM_NCDESTROY handler ran without the lock.
    if (auto* w = Find(hwnd))
        RemoveRecord(w);
}

// Whether `w` is `ancestor` or lies inside it.
bool Within(const Window* w, const Window* ancestor) {
    for (; w; w = w->parent) {
        if (w == ancestor)
            return true;
    }
    return false;
}

// Reads one window field under the caller's lock; false means that the index is not valid. An
// index from 0 up is a byte offset into the extra bytes, and negative ones name fixed fields.
bool WindowField(Window* w, int index, LONG_PTR* value, bool pointerForm) {
    if (index >= 0) {
        const size_t width = pointerForm ? sizeof(LONG_PTR) : sizeof(LONG);
        // The whole value must fit. With 8 extra bytes, a 4-byte LONG can be read at offset 4, but
        // an 8-byte LONG_PTR only at 0.
        if (static_cast<size_t>(index) + width > w->extra.size())
            return false;
        if (pointerForm) {
            LONG_PTR v = 0;
            // Copied bytewise because the offset need not be aligned for the type.
            std::memcpy(&v, w->extra.data() + index, width);
            *value = v;
        } else {
            LONG v = 0;
            std::memcpy(&v, w->extra.data() + index, width);
            *value = v;
        }
        return true;
    }
    switch (index) {
    case GWL_STYLE:
        *value = static_cast<LONG>(w->style);
        return true;
    case GWL_EXSTYLE:
        *value = static_cast<LONG>(w->exStyle);
        return true;
    case GWL_ID:
        *value = pointerForm ? w->id : static_cast<LONG>(w->id);
        return true;
    case GWLP_USERDATA:
        *value = pointerForm ? w->userData : static_cast<LONG>(w->userData);
        return true;
    default:
        break;
    }
    // The fields below hold pointers or handles and are served only in the pointer-sized form.
    if (!pointerForm)
        return false;
    switch (index) {
    case GWLP_WNDPROC:
        *value = reinterpret_cast<LONG_PTR>(w->proc);
        return true;
    case GWLP_HINSTANCE:
        *value = reinterpret_cast<LONG_PTR>(w->instance);
        return true;
    // A child window answers with its parent, any other with its owner.
    case GWLP_HWNDPARENT:
        *value = reinterpret_cast<LONG_PTR>(w->IsChild() ? w->parent->hwnd : w->owner);
        return true;
    default:
        return false;
    }
}

// Returns 0 both for a failure and for a field that holds 0; the last error is set only on
// failure.
LONG_PTR GetField(HWND hwnd, int index, bool pointerForm) {
    Lock lock;
    auto* w = Find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    LONG_PTR v = 0;
    if (!WindowField(w, index, &v, pointerForm)) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    return v;
}

// Writes a field and returns its former value. Simple fields are stored under the lock and return
// from there, while the two styles go on below, because the window is sent messages about them.
LONG_PTR SetField(HWND hwnd, int index, LONG_PTR value, bool pointerForm) {
    LONG_PTR old = 0;
    {
        Lock lock;
        auto* w = Find(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        // Besides fetching the old value, this checks the index and the bounds, so the copies
        // below stay inside the extra bytes.
        if (!WindowField(w, index, &old, pointerForm)) {
            SetLastError(ERROR_INVALID_INDEX);
            return 0;
        }
        // Lets the caller tell an old value of 0 from a failure, which sets another error.
        SetLastError(ERROR_SUCCESS);
        if (index >= 0) {
            const size_t width = pointerForm ? sizeof(LONG_PTR) : sizeof(LONG);
            if (pointerForm) {
                std::memcpy(w->extra.data() + index, &value, width);
            } else {
                const LONG v = static_cast<LONG>(value);
                std::memcpy(w->extra.data() + index, &v, width);
            }
            return old;
        }
        switch (index) {
        case GWL_ID:
            w->id = pointerForm ? value : static_cast<LONG>(value);
            return old;
        case GWLP_USERDATA:
            w->userData = pointerForm ? value : static_cast<LONG>(value);
            return old;
        case GWLP_WNDPROC:
            w->proc = reinterpret_cast<WNDPROC>(value);
            return old;
        case GWLP_HINSTANCE:
            w->instance = reinterpret_cast<HINSTANCE>(value);
            return old;
        case GWLP_HWNDPARENT:
            // Sets the owner and not the parent: for a child window nothing changes here, though
            // its parent is still returned.
            if (!w->IsChild()) {
                auto* o = Find(reinterpret_cast<HWND>(value));
                // An owner is always a top-level window, so a child given as owner is replaced by
                // the top-level window it lies in. An unknown or null handle removes the owner.
                w->owner = o ? TopLevelOf(o)->hwnd : nullptr;
                SceneChanged();
            }
            return old;
        // Only GWL_STYLE and GWL_EXSTYLE get this far, since WindowField has refused every unknown
        // index.
        default:
            break;
        }
    }
    // Styles: the window hears of the change before and after.
    STYLESTRUCT ss{static_cast<DWORD>(old), static_cast<DWORD>(value)};
    // Sent without the lock. The handler may change ss.styleNew, and that changed value is what is
    // stored.
    SendTo(hwnd, WM_STYLECHANGING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&ss));
    {
        Lock lock;
        // The handler may have destroyed the window, so the record is looked up again.
        auto* w = Find(hwnd);
        if (!w)
            return old;
        if (index == GWL_STYLE) {
            // Compares the visibility before and after the change, so a notice goes out only if it
            // differs; a window under a hidden parent may gain WS_VISIBLE without one.
            const bool wasVisible = VisibleChain(w);
            w->style = ss.styleNew;
            if (wasVisible != VisibleChain(w))
                Notify(wasVisible ? WindowChange::Hidden : WindowChange::Shown, hwnd);
        } else {
            // Topmost is a z-order state; SetWindowPos changes it.
            w->exStyle = (ss.styleNew & ~static_cast<DWORD>(WS_EX_TOPMOST)) | (w->exStyle & WS_EX_TOPMOST);
        }
        SceneChanged();
    }
    SendTo(hwnd, WM_STYLECHANGED, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&ss));
    return old;
}

// Each child is followed by its own descendants before the next sibling comes. The caller must
// hold the lock.
void CollectDescendants(Window* w, std::vector<HWND>& out) {
    for (auto* c : w->children) {
        out.push_back(c->hwnd);
        CollectDescendants(c, out);
    }
}

} // namespace

// Climbs until the parent is the desktop or the message root. Null gives null, and a window
// without a parent gives itself.
Window* TopLevelOf(Window* w) {
    while (w && w->parent && w->parent != M().desktop.get() && w->parent != M().messageRoot.get())
        w = w->parent;
    return w;
}

// Drops the records of an ended thread without the messages of DestroyWindow, as nobody is left to
// handle them. The search starts again after each removal, because RemoveRecord takes whole
// subtrees out of the table being walked.
void DestroyThreadWindows(DWORD threadId) {
    Lock lock;
    for (;;) {
        Window* victim = nullptr;
        for (auto& [h, w] : M().windows) {
            if (w->threadId == threadId && !w->destroyed) {
                victim = w.get();
                break;
            }
        }
        if (!victim)
            break;
        // Climbs to the highest ancestor of the same thread, so that one removal takes the subtree
        // with it. A parent that belongs to another thread is left alone.
        while (victim->parent && victim->parent->threadId == threadId && !victim->IsTopLevel() &&
               victim->parent != M().messageRoot.get())
            victim = victim->parent;
        RemoveRecord(victim);
    }
}

// Enters the window in the tables and then runs its creation messages: WM_NCCREATE, WM_NCCALCSIZE,
// WM_CREATE, then size and move. The window procedure may destroy the window in any of them, so
// the code keeps only the handle and looks the record up again after each. Any failure returns
// null.
HWND CreateWindowInternal(DWORD exStyle, LPCSTR className, LPCSTR name, DWORD style, int x, int y, int cx, int cy,
                          HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    if (!className) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    RefreshDesktop();
    EnsureMetrics();
    auto cls = FindClass(className);
    if (!cls) {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
    }
    auto queue = CurrentQueue();
    const RECT screen = [] {
        Lock lock;
        return Desktop()->rect;
    }();
    const bool child = (style & WS_CHILD) != 0;
    const bool popup = (style & WS_POPUP) != 0;
    if (!child && !popup)
        style |= WS_CAPTION | WS_CLIPSIBLINGS; // overlapped windows always have a caption
    if (!child)
        style |= WS_CLIPSIBLINGS;
    // A default x also replaces y. Overlapped windows step 26 pixels down and right, from 0 to
    // 182, and the ninth starts at 0 again.
    if (x == CW_USEDEFAULT) {
        if (child || popup) {
            x = y = 0;
        } else {
            static int cascade = 0;
            x = y = 26 * (cascade++ % 8);
        }
    }
    // A default width also replaces the height; on a 1024 by 768 desktop an overlapped window gets
    // 768 by 576.
    if (cx == CW_USEDEFAULT) {
        if (child || popup) {
            cx = cy = 0;
        } else {
            cx = (screen.right - screen.left) * 3 / 4;
            cy = (screen.bottom - screen.top) * 3 / 4;
        }
    }
    // Negative sizes become 0, so that the rectangle never has its right edge before its left.
    cx = std::max(cx, 0);
    cy = std::max(cy, 0);

    HWND hwnd = nullptr;
    {
        Lock lock;
        auto& m = M();
        Window* parentWindow = nullptr;
        HWND owner = nullptr;
        // Tested before the child style: message-only windows hang under a root of their own,
        // outside the desktop's list.
        if (parent == HWND_MESSAGE) {
            parentWindow = m.messageRoot.get();
        } else if (child) {
            if (!parent) {
                SetLastError(ERROR_TLW_WITH_WSCHILD);
                return nullptr;
            }
            parentWindow = FindAny(parent);
            if (!parentWindow) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return nullptr;
            }
        } else {
            parentWindow = Desktop();
            if (parent) {
                auto* o = FindAny(parent);
                if (!o) {
                    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                    return nullptr;
                }
                // The owner is recorded as a top-level window even if a child was passed. Naming
                // the desktop gives a window without an owner.
                if (o != Desktop())
                    owner = TopLevelOf(o)->hwnd;
            }
        }
        auto w = std::make_shared<Window>();
        // The process id sits above a 24-bit serial number: process 5 and serial 3 give 0x5000003.
        w->hwnd = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(
            (static_cast<std::uint64_t>(ProcessIdFromHwnd(m.desktop->hwnd)) << 24) | (m.nextSerial++ & 0xFFFFFF)));
        w->threadId = GetCurrentThreadId();
        w->queue = queue;
        w->cls = cls;
        w->parent = parentWindow;
        w->owner = owner;
        // The window starts hidden whatever the caller asked; WS_VISIBLE is acted on by ShowWindow
        // after the creation messages.
        w->style = style & ~static_cast<DWORD>(WS_VISIBLE);
        w->exStyle = exStyle;
        // A window owned by a topmost one becomes topmost too. This must precede LinkTopLevel,
        // which reads the bit.
        if (owner) {
            if (auto* o = Find(owner); o && (o->exStyle & WS_EX_TOPMOST))
                w->exStyle |= WS_EX_TOPMOST;
        }
        w->proc = cls->proc;
        w->instance = instance;
        // For a child the menu argument carries the control id that GetDlgItem looks for.
        if (child)
            w->id = reinterpret_cast<LONG_PTR>(menu);
        else
            w->menu = menu;
        // The size is fixed by the class, and the bytes start as zero; WindowField checks offsets
        // against it.
        w->extra.assign(static_cast<size_t>(cls->wndExtra), 0);
        w->rect = {x, y, x + cx, y + cy};
        // The client area is the whole window until WM_NCCALCSIZE has answered.
        w->client = w->rect;
        w->normalRect = w->rect;
        LayoutChanged();
        ++cls->windows;
        if (parentWindow == Desktop())
            LinkTopLevel(w.get());
        else
            parentWindow->children.push_back(w.get()); // new children go to the bottom: the tab order
        hwnd = w->hwnd;
        // The table holds the shared pointer that keeps the window alive; the child lists hold
        // only raw pointers to it.
        m.windows[hwnd] = w;
        if (w->IsTopLevel())
            EnsureSurface(w.get());
        Notify(WindowChange::Created, hwnd);
    }

    // Child windows and popups without a sizing frame keep the size they asked for.
    if (!child && ((style & WS_THICKFRAME) || !popup)) {
        MINMAXINFO mmi{};
        GetMinMax(hwnd, &mmi);
        // The lower bound is never above the wanted size, so only the maximum takes effect: with
        // limits of 112 and 1600, a width of 50 stays 50 and 3000 becomes 1600.
        cx = std::clamp<int>(cx, std::min<int>(mmi.ptMinTrackSize.x, cx), mmi.ptMaxTrackSize.x);
        cy = std::clamp<int>(cy, std::min<int>(mmi.ptMinTrackSize.y, cy), mmi.ptMaxTrackSize.y);
        Lock lock;
        if (auto* w = Find(hwnd)) {
            w->rect.right = w->rect.left + cx;
            w->rect.bottom = w->rect.top + cy;
            w->client = w->rect;
            LayoutChanged();
            if (w->IsTopLevel())
                EnsureSurface(w);
        }
    }

    // The same structure goes to WM_NCCREATE and WM_CREATE, so it must outlive both calls. Its
    // style holds the bits added above and still has WS_VISIBLE if the caller passed it.
    CREATESTRUCTA cs{};
    cs.lpCreateParams = param;
    cs.hInstance = instance;
    cs.hMenu = menu;
    cs.hwndParent = parent;
    cs.cy = cy;
    cs.cx = cx;
    cs.y = y;
    cs.x = x;
    cs.style = static_cast<LONG>(style);
    cs.lpszName = name;
    cs.lpszClass = className;
    cs.dwExStyle = exStyle;

    // For a window that refused WM_NCCREATE: the record is removed directly, without going through
    // DestroyWindow.
    auto fail = [&](HWND h) -> HWND {
        Lock lock;
        if (auto* w = Find(h))
            RemoveRecord(w);
        return nullptr;
    };
    if (!CallProc(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)))
        return fail(hwnd);
    RECT r{};
    {
        Lock lock;
        auto* w = Find(hwnd);
        if (!w)
            return nullptr;
        w->created = true;
        r = w->rect;
    }
    // With a wParam of FALSE the message passes one RECT, which goes in as the window rectangle
    // and comes back as the client area.
    CallProc(hwnd, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&r));
    {
        Lock lock;
        auto* w = Find(hwnd);
        if (!w)
            return nullptr;
        w->client = r;
        LayoutChanged();
    }
    // By now the window counts as created, so a refusal takes the full way through DestroyWindow,
    // unless the handler has already destroyed it.
    if (CallProc(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        if (IsWindow(hwnd))
            DestroyWindow(hwnd);
        return nullptr;
    }
    RECT client{};
    bool sendSizeMove = false;
    {
        Lock lock;
        auto* w = Find(hwnd);
        if (!w)
            return nullptr;
        client = w->client;
        sendSizeMove = !w->sentPosChanged;
    }
    // Skipped if the flag shows that position changes were already reported during WM_CREATE.
    if (sendSizeMove) {
        CallProc(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right - client.left, client.bottom - client.top));
        CallProc(hwnd, WM_MOVE, 0, MAKELPARAM(client.left, client.top));
    }
    if (child && !(exStyle & WS_EX_NOPARENTNOTIFY) && parent)
        SendTo(parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_CREATE, LOWORD(reinterpret_cast<ULONG_PTR>(menu))),
               reinterpret_cast<LPARAM>(hwnd));
    if (!IsWindow(hwnd))
        return nullptr;
    if (style & WS_VISIBLE) {
        if (style & WS_MAXIMIZE)
            ShowWindow(hwnd, SW_SHOWMAXIMIZED);
        else if (style & WS_MINIMIZE)
            ShowWindow(hwnd, SW_SHOWMINIMIZED);
        else
            ShowWindow(hwnd, SW_SHOW);
    }
    // Showing the window runs its procedure again, so it may be gone even at this point.
    return IsWindow(hwnd) ? hwnd : nullptr;
}

} // namespace telvio::user::wm

using namespace telvio::user;

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR name, DWORD style, int x, int y, int cx, int cy,
                     HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    return wm::CreateWindowInternal(exStyle, className, name, style, x, y, cx, cy, parent, menu, instance, param);
}

// Tears a window down in a fixed order: tell the parent, hide, pass on the activation, destroy
// owned windows, release the mouse, then send WM_DESTROY and WM_NCDESTROY through the subtree. The
// lock is taken only to read or mark records and is free whenever messages go out.
BOOL DestroyWindow(HWND hwnd) {
    bool notifyParent = false;
    HWND parent = nullptr;
    int id = 0;
    {
        wm::Lock lock;
        auto* w = wm::Find(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        // Only the thread that created a window may destroy it.
        if (w->threadId != GetCurrentThreadId()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        // A second call from within one of the teardown messages succeeds without starting over.
        if (w->destroying)
            return TRUE;
        w->destroying = true;
        notifyParent = w->IsChild() && !(w->exStyle & WS_EX_NOPARENTNOTIFY);
        parent = w->parent ? w->parent->hwnd : nullptr;
        id = static_cast<int>(w->id);
    }
    if (notifyParent)
        wm::SendTo(parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_DESTROY, static_cast<WORD>(id)),
                   reinterpret_cast<LPARAM>(hwnd));
    // The second test catches a window that has WS_VISIBLE but lies in a hidden parent, which
    // IsWindowVisible does not report.
    if (IsWindowVisible(hwnd) || (GetWindowLongA(hwnd, GWL_STYLE) & WS_VISIBLE))
        wm::SetWindowPosInternal(hwnd, nullptr, 0, 0, 0, 0,
                                 SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    bool wasActive = false;
    std::vector<HWND> owned;
    {
        wm::Lock lock;
        auto& m = wm::M();
        wasActive = m.active == hwnd;
        for (auto& [h, w] : m.windows) {
            // Owned windows of this thread go first. Their handles are copied, because destroying
            // them changes the table being walked.
            if (w->owner == hwnd && !w->destroyed && !w->destroying && w->threadId == GetCurrentThreadId())
                owned.push_back(h);
        }
    }
    if (wasActive)
        wm::ActivateNextAfter(hwnd);
    for (HWND o : owned)
        DestroyWindow(o);
    bool releaseCapture = false;
    {
        wm::Lock lock;
        auto* w = wm::Find(hwnd);
        // The messages sent so far may have removed the window, and then the work is done.
        if (!w)
            return TRUE;
        auto* cw = wm::Find(wm::M().capture);
        // The mouse is released if the window or anything inside it holds the capture, and before
        // WM_DESTROY goes out.
        releaseCapture = cw && wm::Within(cw, w);
    }
    if (releaseCapture)
        ReleaseCapture();
    wm::SendDestroy(hwnd);
    wm::FinalDestroy(hwnd);
    return TRUE;
}

BOOL IsWindow(HWND hwnd) {
    if (!hwnd)
        return FALSE;
    wm::Lock lock;
    if (wm::FindAny(hwnd))
        return TRUE;
    // Only a handle from another process is passed on, and only if a transport is there to ask.
    auto* transport = wm::M().transport;
    if (IsLocalHwnd(hwnd) || !transport)
        return FALSE;
    // The lock is given up before the transport is called, so other threads are not held up by it.
    lock.Release();
    return transport->Exists(hwnd) ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hwnd) {
    wm::Lock lock;
    auto* w = wm::FindAny(hwnd);
    return w && wm::VisibleChain(w);
}

BOOL IsWindowEnabled(HWND hwnd) {
    wm::Lock lock;
    auto* w = wm::FindAny(hwnd);
    // Looks at the window's own style only; a disabled parent does not count.
    return w && !(w->style & WS_DISABLED);
}

// Returns whether the window was disabled before the call, not whether the call worked.
BOOL EnableWindow(HWND hwnd, BOOL enable) {
    bool wasDisabled = false;
    bool changed = false;
    bool dropFocus = false;
    bool dropCapture = false;
    {
        wm::Lock lock;
        auto* w = wm::Find(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        wasDisabled = (w->style & WS_DISABLED) != 0;
        // There is something to do if a disabled window is to be enabled or an enabled one
        // disabled. Otherwise no message is sent.
        changed = wasDisabled == (enable != FALSE);
        if (!changed)
            return wasDisabled;
        if (enable) {
            w->style &= ~static_cast<DWORD>(WS_DISABLED);
        } else {
            w->style |= WS_DISABLED;
            auto& m = wm::M();
            // What has to be dropped is only noted here, and done once the lock is free, since
            // both calls can send messages.
            if (auto* f = wm::Find(m.focus); f && wm::Within(f, w))
                dropFocus = true;
            // A disabled window takes no mouse input, nor do its children: one of them (a button whose click
            // opened a modal dialog over it) lets the mouse go.
            if (auto* c = wm::Find(m.capture); c && wm::Within(c, w))
                dropCapture = true;
        }
        wm::SceneChanged();
    }
    if (dropFocus)
        SetFocus(nullptr);
    if (dropCapture)
        ReleaseCapture();
    wm::SendTo(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
    return wasDisabled;
}

BOOL IsChild(HWND parent, HWND hwnd) {
    wm::Lock lock;
    auto* p = wm::Find(parent);
    auto* w = wm::Find(hwnd);
    if (!p || !w)
        return FALSE;
    // Climbs only through child windows, so the walk ends at the top-level window and does not
    // cross over to an owner.
    for (auto* a = w; a && a->IsChild(); a = a->parent) {
        if (a->parent == p)
            return TRUE;
    }
    return FALSE;
}

BOOL IsIconic(HWND hwnd) {
    return (GetWindowLongA(hwnd, GWL_STYLE) & WS_MINIMIZE) != 0;
}
BOOL IsZoomed(HWND hwnd) {
    return (GetWindowLongA(hwnd, GWL_STYLE) & WS_MAXIMIZE) != 0;
}

// A child answers with its parent and a popup with its owner; any other window gives null, even if
// it has an owner.
HWND GetParent(HWND hwnd) {
    wm::Lock lock;
    auto* w = wm::Find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (w->IsChild())
        return w->parent ? w->parent->hwnd : nullptr;
    if (w->style & WS_POPUP)
        return w->owner;
    return nullptr;
}

HWND GetAncestor(HWND hwnd, UINT flags) {
    wm::Lock lock;
    auto& m = wm::M();
    auto* w = wm::Find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    switch (flags) {
    case GA_PARENT:
        // A message-only window reports no parent, which keeps the internal root out of callers'
        // hands.
        return w->parent == m.messageRoot.get() ? nullptr : (w->parent ? w->parent->hwnd : nullptr);
    case GA_ROOT:
        return wm::TopLevelOf(w)->hwnd;
    case GA_ROOTOWNER: {
        auto* r = wm::TopLevelOf(w);
        // Goes from each owner to its top-level window and on to that one's owner, stopping at the
        // first without an owner or whose owner is not found.
        while (r->owner) {
            auto* o = wm::Find(r->owner);
            if (!o)
                break;
            r = wm::TopLevelOf(o);
        }
        return r->hwnd;
    }
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
}

HWND GetLastActivePopup(HWND hwnd) {
    wm::Lock lock;
    auto* w = wm::Find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    auto* popup = wm::Find(w->lastActivePopup);
    // A popup that is gone, hidden or being destroyed does not count, and the window itself is the
    // answer.
    if (popup && !popup->destroying && (popup->style & WS_VISIBLE))
        return popup->hwnd;
    return hwnd;
}

HWND GetDesktopWindow() {
    wm::Lock lock;
    return wm::M().desktop->hwnd;
}

// Child lists are in z-order with the topmost first, so GW_CHILD and GW_HWNDFIRST read the front
// and GW_HWNDNEXT goes downwards.
HWND GetWindow(HWND hwnd, UINT cmd) {
    wm::Lock lock;
    auto* w = wm::FindAny(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // Null for a window without a parent, such as the desktop; the sibling queries then return
    // null.
    const auto* siblings = w->parent ? &w->parent->children : nullptr;
    switch (cmd) {
    case GW_CHILD:
        return w->children.empty() ? nullptr : w->children.front()->hwnd;
    case GW_OWNER:
        return w->owner;
    case GW_HWNDFIRST:
        return siblings && !siblings->empty() ? siblings->front()->hwnd : nullptr;
    case GW_HWNDLAST:
        return siblings && !siblings->empty() ? siblings->back()->hwnd : nullptr;
    case GW_HWNDNEXT:
    case GW_HWNDPREV: {
        if (!siblings)
            return nullptr;
        auto it = std::find(siblings->begin(), siblings->end(), w);
        if (it == siblings->end())
            return nullptr;
        if (cmd == GW_HWNDNEXT)
            return ++it == siblings->end() ? nullptr : (*it)->hwnd;
        return it == siblings->begin() ? nullptr : (*--it)->hwnd;
    }
    // Runs from the top of the z-order, so the uppermost visible and enabled owned window wins.
    case GW_ENABLEDPOPUP: {
        for (auto* t : wm::Desktop()->children) {
            if (t->owner == hwnd && (t->style & WS_VISIBLE) && !(t->style & WS_DISABLED))
                return t->hwnd;
        }
        return nullptr;
    }
    default:
        SetLastError(ERROR_INVALID_GW_COMMAND);
        return nullptr;
    }
}

HWND GetTopWindow(HWND hwnd) {
    return GetWindow(hwnd ? hwnd : GetDesktopWindow(), GW_CHILD);
}

HWND GetDlgItem(HWND dialog, int id) {
    wm::Lock lock;
    auto* w = wm::Find(dialog);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // Searches the direct children only. If several share an id, the first in z-order is returned.
    for (auto* c : w->children) {
        if (static_cast<int>(c->id) == id)
            return c->hwnd;
    }
    SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return nullptr;
}

int GetDlgCtrlID(HWND hwnd) {
    return static_cast<int>(GetWindowLongPtrA(hwnd, GWLP_ID));
}

// Collects the handles of all descendants first and calls back without the lock, so the callback
// may create or destroy windows. A FALSE from the callback ends the loop, and the result is still
// TRUE.
BOOL EnumChildWindows(HWND parent, WNDENUMPROC fn, LPARAM lParam) {
    if (!parent)
        return EnumWindows(fn, lParam);
    if (!fn) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<HWND> list;
    {
        wm::Lock lock;
        auto* w = wm::FindAny(parent);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        wm::CollectDescendants(w, list);
    }
    for (HWND h : list) {
        // An earlier callback may have destroyed this window.
        if (!IsWindow(h))
            continue;
        if (!fn(h, lParam))
            break;
    }
    return TRUE;
}

BOOL EnumWindows(WNDENUMPROC fn, LPARAM lParam) {
    if (!fn) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<HWND> list;
    {
        wm::Lock lock;
        // The copy keeps the z-order of this moment, top first; changes made by callbacks do not
        // affect the loop.
        for (auto* w : wm::Desktop()->children)
            list.push_back(w->hwnd);
    }
    for (HWND h : list) {
        if (!IsWindow(h))
            continue;
        if (!fn(h, lParam))
            break;
    }
    return TRUE;
}

BOOL EnumThreadWindows(DWORD threadId, WNDENUMPROC fn, LPARAM lParam) {
    if (!fn) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<HWND> list;
    {
        wm::Lock lock;
        for (auto* w : wm::Desktop()->children) {
            // Only top-level windows are looked at; children of the thread's windows are not
            // listed.
            if (w->threadId == threadId)
                list.push_back(w->hwnd);
        }
    }
    for (HWND h : list) {
        if (!IsWindow(h))
            continue;
        if (!fn(h, lParam))
            break;
    }
    return TRUE;
}

DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId) {
    wm::Lock lock;
    auto* w = wm::FindAny(hwnd);
    if (!w) {
        if (hwnd && !IsLocalHwnd(hwnd)) {
            // Another process's window: the handle names the process; its threads are its own business.
            if (processId)
                *processId = ProcessIdFromHwnd(hwnd);
            return 0;
        }
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (processId)
        *processId = ProcessIdFromHwnd(hwnd);
    return w->threadId;
}

// The text is set by the window's own procedure through WM_SETTEXT. The lock covers the check
// alone and is released before the message goes out.
BOOL SetWindowTextA(HWND hwnd, LPCSTR text) {
    {
        wm::Lock lock;
        if (!wm::Find(hwnd)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
    }
    return static_cast<BOOL>(wm::SendTo(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)));
}

int GetWindowTextA(HWND hwnd, LPSTR buffer, int size) {
    // Emptied first, so a failing call leaves a valid empty string.
    if (buffer && size > 0)
        buffer[0] = 0;
    {
        wm::Lock lock;
        if (!wm::Find(hwnd)) {
            // Another process's top-level window: its title as the window directory holds it.
            std::string title;
            if (!telvio::user::IsLocalHwnd(hwnd) &&
                telvio::user::xproc::WindowNamesInDirectory(hwnd, nullptr, &title)) {
                if (!buffer || size <= 0)
                    return 0;
                // One byte is kept for the closing zero: size 5 and the title "Editor" give "Edit"
                // and a result of 4.
                const int n = std::min<int>(size - 1, static_cast<int>(title.size()));
                std::memcpy(buffer, title.data(), static_cast<size_t>(n));
                buffer[n] = 0;
                return n;
            }
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
    }
    if (!buffer || size <= 0)
        return 0;
    return static_cast<int>(wm::SendTo(hwnd, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(buffer)));
}

int GetWindowTextLengthA(HWND hwnd) {
    {
        wm::Lock lock;
        if (!wm::Find(hwnd)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
    }
    return static_cast<int>(wm::SendTo(hwnd, WM_GETTEXTLENGTH, 0, 0));
}

// The LONG form cannot reach the pointer-valued fields: GetField refuses them with
// ERROR_INVALID_INDEX.
LONG GetWindowLongA(HWND hwnd, int index) {
    return static_cast<LONG>(wm::GetField(hwnd, index, false));
}
LONG SetWindowLongA(HWND hwnd, int index, LONG value) {
    return static_cast<LONG>(wm::SetField(hwnd, index, value, false));
}
LONG_PTR GetWindowLongPtrA(HWND hwnd, int index) {
    return wm::GetField(hwnd, index, true);
}
LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value) {
    return wm::SetField(hwnd, index, value, true);
}

// Calls the procedure directly on the current thread. It is the way for a replaced procedure, as
// returned by SetWindowLongPtrA, to get its messages.
LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (!proc)
        return 0;
    return proc(hwnd, msg, wParam, lParam);
}

namespace {
// An integer atom such as 5 becomes "#5" and is not read as a pointer. Names are lowered, so
// lookups ignore case.
std::string PropKey(LPCSTR name) {
    if (IS_INTRESOURCE(name))
        return "#" + std::to_string(reinterpret_cast<ULONG_PTR>(name));
    return telvio::user::wm::Lower(name);
}
} // namespace

BOOL SetPropA(HWND hwnd, LPCSTR name, HANDLE data) {
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    wm::Lock lock;
    auto* w = wm::Find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Only the handle value is stored; an earlier value under the same name is overwritten.
    w->props[PropKey(name)] = data;
    return TRUE;
}

HANDLE GetPropA(HWND hwnd, LPCSTR name) {
    if (!name)
        return nullptr;
    wm::Lock lock;
    auto* w = wm::Find(hwnd);
    if (!w)
        return nullptr;
    auto it = w->props.find(PropKey(name));
    return it == w->props.end() ? nullptr : it->second;
}

// Returns the stored value so that the caller can release what it refers to; null means that there
// was none.
HANDLE RemovePropA(HWND hwnd, LPCSTR name) {
    if (!name)
        return nullptr;
    wm::Lock lock;
    auto* w = wm::Find(hwnd);
    if (!w)
        return nullptr;
    auto it = w->props.find(PropKey(name));
    if (it == w->props.end())
        return nullptr;
    HANDLE h = it->second;
    w->props.erase(it);
    return h;
}
