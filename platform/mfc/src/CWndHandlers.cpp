// CWnd's message map, its default message handlers and the wrappers of the window functions.
#include "mfc/CWnd.h"

#include "mfc/CWinApp.h"

#include <vector>

// WM_NCDESTROY is the one message routed at this level, because its handler does the cleanup that
// ends the link between object and window. The other handlers run when the map of a derived class
// names them.
BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
ON_WM_NCDESTROY()
END_MESSAGE_MAP()

// ---- default handlers ------------------------------------------------------------------------------------------

int CWnd::OnCreate(LPCREATESTRUCT) {
    // Default takes no arguments, so it does not see the handler's parameters: an override that
    // changes its own copies does not change what the default processing receives. A result of -1
    // from WM_CREATE makes the window creation fail.
    return static_cast<int>(Default());
}
BOOL CWnd::OnNcCreate(LPCREATESTRUCT) {
    // FALSE here stops the creation, so an override should pass this result on.
    return static_cast<BOOL>(Default());
}
void CWnd::OnDestroy() {
    Default();
}

// Runs for the last message a window gets. The order matters: the thread and application pointers
// are cleared, default processing runs with the handle still attached, the old procedure is put
// back, and only then is the object detached. An override that does not call this leaves those
// pointers and the attachment in place.
void CWnd::OnNcDestroy() {
    // The main window going ends the thread's message loop.
    CWinThread* thread = AfxGetThread();
    if (thread && thread->m_pMainWnd == this) {
        ::PostQuitMessage(0);
        // Cleared so that nobody reaches a main window that no longer exists. WM_QUIT ends the
        // loop only when the loop retrieves it, so code can still run in between.
        thread->m_pMainWnd = nullptr;
    }
    // The application may be a different thread object from the current one and name the same main
    // window. When both are the same object, the block above has already dealt with it.
    CWinApp* app = AfxGetApp();
    if (app && app != thread && app->m_pMainWnd == this)
        app->m_pMainWnd = nullptr;
    if (thread && thread->m_pActiveWnd == this)
        thread->m_pActiveWnd = nullptr;
    Default();
    // A subclassed window gets its own procedure back for whatever comes after.
    if (m_pfnSuper && reinterpret_cast<WNDPROC>(::GetWindowLongPtrA(m_hWnd, GWLP_WNDPROC)) == &AfxWndProc)
        ::SetWindowLongPtrA(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
    // Cleared whether or not the procedure was put back. If another subclass has been installed on
    // top, the current procedure is not AfxWndProc and is left alone, as replacing it would cut
    // that subclass out.
    m_pfnSuper = nullptr;
    Detach();
    // Must stay last: an override may delete the object here, so no member may be touched
    // afterwards.
    PostNcDestroy();
}

void CWnd::OnPaint() {
    Default();
}
void CWnd::OnNcPaint() {
    Default();
}
BOOL CWnd::OnEraseBkgnd(CDC*) {
    return static_cast<BOOL>(Default());
}
void CWnd::OnSize(UINT, int, int) {
    Default();
}
void CWnd::OnSizing(UINT, LPRECT) {
    Default();
}
void CWnd::OnMove(int, int) {
    Default();
}
void CWnd::OnMoving(UINT, LPRECT) {
    Default();
}
void CWnd::OnEnterSizeMove() {
    Default();
}
void CWnd::OnExitSizeMove() {
    Default();
}
void CWnd::OnTimer(UINT_PTR) {
    Default();
}
void CWnd::OnClose() {
    Default();
}
void CWnd::OnLButtonDown(UINT, CPoint) {
    Default();
}
void CWnd::OnLButtonUp(UINT, CPoint) {
    Default();
}
void CWnd::OnLButtonDblClk(UINT, CPoint) {
    Default();
}
void CWnd::OnRButtonDown(UINT, CPoint) {
    Default();
}
void CWnd::OnRButtonUp(UINT, CPoint) {
    Default();
}
void CWnd::OnRButtonDblClk(UINT, CPoint) {
    Default();
}
void CWnd::OnMButtonDown(UINT, CPoint) {
    Default();
}
void CWnd::OnMButtonUp(UINT, CPoint) {
    Default();
}
void CWnd::OnMButtonDblClk(UINT, CPoint) {
    Default();
}
void CWnd::OnMouseMove(UINT, CPoint) {
    Default();
}
BOOL CWnd::OnMouseWheel(UINT, short, CPoint) {
    return static_cast<BOOL>(Default());
}
int CWnd::OnMouseActivate(CWnd*, UINT, UINT) {
    return static_cast<int>(Default());
}
void CWnd::OnMouseLeave() {
    Default();
}
void CWnd::OnKeyDown(UINT, UINT, UINT) {
    Default();
}
void CWnd::OnKeyUp(UINT, UINT, UINT) {
    Default();
}
void CWnd::OnChar(UINT, UINT, UINT) {
    Default();
}
void CWnd::OnSysKeyDown(UINT, UINT, UINT) {
    Default();
}
void CWnd::OnSysKeyUp(UINT, UINT, UINT) {
    Default();
}
void CWnd::OnSysChar(UINT, UINT, UINT) {
    Default();
}
UINT CWnd::OnGetDlgCode() {
    return static_cast<UINT>(Default());
}
void CWnd::OnSetFocus(CWnd*) {
    Default();
}
void CWnd::OnKillFocus(CWnd*) {
    Default();
}
void CWnd::OnActivate(UINT, CWnd*, BOOL) {
    Default();
}
void CWnd::OnActivateApp(BOOL, DWORD) {
    Default();
}
BOOL CWnd::OnNcActivate(BOOL) {
    return static_cast<BOOL>(Default());
}
void CWnd::OnShowWindow(BOOL, UINT) {
    Default();
}
void CWnd::OnEnable(BOOL) {
    Default();
}
void CWnd::OnWindowPosChanging(WINDOWPOS*) {
    Default();
}
void CWnd::OnWindowPosChanged(WINDOWPOS*) {
    Default();
}
void CWnd::OnGetMinMaxInfo(MINMAXINFO*) {
    Default();
}
LRESULT CWnd::OnNcHitTest(CPoint) {
    return Default();
}
void CWnd::OnNcCalcSize(BOOL, NCCALCSIZE_PARAMS*) {
    Default();
}
void CWnd::OnNcLButtonDown(UINT, CPoint) {
    Default();
}
void CWnd::OnNcLButtonUp(UINT, CPoint) {
    Default();
}
void CWnd::OnNcLButtonDblClk(UINT, CPoint) {
    Default();
}
void CWnd::OnNcRButtonDown(UINT, CPoint) {
    Default();
}
void CWnd::OnNcMButtonDown(UINT, CPoint) {
    Default();
}
void CWnd::OnNcMouseMove(UINT, CPoint) {
    Default();
}
BOOL CWnd::OnSetCursor(CWnd*, UINT, UINT) {
    return static_cast<BOOL>(Default());
}

// Messages a control sends to its parent go to DefaultChildMessage instead of Default, with the
// raw values of the current message. The handler's parameters are not used, so this works only
// while a message is being handled. The result is the brush for the control's background.
HBRUSH CWnd::OnCtlColor(CDC*, CWnd*, UINT) {
    const MSG* msg = GetCurrentMessage();
    return reinterpret_cast<HBRUSH>(DefaultChildMessage(msg->message, msg->wParam, msg->lParam));
}
// Owner-draw messages take the same route as OnCtlColor, and so do the scroll messages below.
void CWnd::OnDrawItem(int, LPDRAWITEMSTRUCT) {
    const MSG* msg = GetCurrentMessage();
    DefaultChildMessage(msg->message, msg->wParam, msg->lParam);
}
void CWnd::OnMeasureItem(int, LPMEASUREITEMSTRUCT) {
    const MSG* msg = GetCurrentMessage();
    DefaultChildMessage(msg->message, msg->wParam, msg->lParam);
}
// The result is the sort order of the two items, so it has to be handed back to the control that
// asked.
int CWnd::OnCompareItem(int, LPCOMPAREITEMSTRUCT) {
    const MSG* msg = GetCurrentMessage();
    return static_cast<int>(DefaultChildMessage(msg->message, msg->wParam, msg->lParam));
}
void CWnd::OnDeleteItem(int, LPDELETEITEMSTRUCT) {
    const MSG* msg = GetCurrentMessage();
    DefaultChildMessage(msg->message, msg->wParam, msg->lParam);
}
void CWnd::OnHScroll(UINT, UINT, CScrollBar*) {
    const MSG* msg = GetCurrentMessage();
    DefaultChildMessage(msg->message, msg->wParam, msg->lParam);
}
void CWnd::OnVScroll(UINT, UINT, CScrollBar*) {
    const MSG* msg = GetCurrentMessage();
    DefaultChildMessage(msg->message, msg->wParam, msg->lParam);
}

void CWnd::OnContextMenu(CWnd*, CPoint) {
    Default();
}
void CWnd::OnDropFiles(HDROP) {
    Default();
}
void CWnd::OnHotKey(UINT, UINT, UINT) {
    Default();
}
void CWnd::OnDisplayChange(UINT, int, int) {
    Default();
}
BOOL CWnd::OnQueryEndSession() {
    return static_cast<BOOL>(Default());
}
void CWnd::OnEndSession(BOOL) {
    Default();
}
void CWnd::OnSysCommand(UINT, LPARAM) {
    Default();
}
void CWnd::OnCaptureChanged(CWnd*) {
    Default();
}
BOOL CWnd::OnHelpInfo(HELPINFO*) {
    return static_cast<BOOL>(Default());
}
BOOL CWnd::OnCopyData(CWnd*, COPYDATASTRUCT*) {
    return static_cast<BOOL>(Default());
}
UINT CWnd::OnPowerBroadcast(UINT, LPARAM) {
    return static_cast<UINT>(Default());
}
void CWnd::OnFontChange() {
    Default();
}
void CWnd::OnSysColorChange() {
    Default();
}
void CWnd::OnCancelMode() {
    Default();
}
void CWnd::OnParentNotify(UINT, LPARAM) {
    Default();
}
void CWnd::OnStyleChanged(int, LPSTYLESTRUCT) {
    Default();
}
void CWnd::OnAppCommand(CWnd*, UINT, UINT, UINT) {
    Default();
}

// ---- text ------------------------------------------------------------------------------------------------------

void CWnd::SetWindowText(LPCSTR lpszString) {
    ::SetWindowTextA(m_hWnd, lpszString);
}

// nMaxCount counts the terminating null, the returned length does not. Longer text is cut to fit.
int CWnd::GetWindowText(LPSTR lpszStringBuf, int nMaxCount) const {
    return ::GetWindowTextA(m_hWnd, lpszStringBuf, nMaxCount);
}

// The reported length leaves out the terminating null, hence the extra one in the copy call: for
// "Save" the length is 4, the limit 5 and the copied count 4. The string is closed at the copied
// count because the reported length may be larger than the real text.
void CWnd::GetWindowText(CString& rString) const {
    const int length = ::GetWindowTextLengthA(m_hWnd);
    LPSTR buffer = rString.GetBuffer(length);
    const int copied = ::GetWindowTextA(m_hWnd, buffer, length + 1);
    rString.ReleaseBuffer(copied);
}

int CWnd::GetWindowTextLength() const {
    return ::GetWindowTextLengthA(m_hWnd);
}

// ---- geometry --------------------------------------------------------------------------------------------------

void CWnd::GetWindowRect(LPRECT lpRect) const {
    ::GetWindowRect(m_hWnd, lpRect);
}

void CWnd::GetClientRect(LPRECT lpRect) const {
    ::GetClientRect(m_hWnd, lpRect);
}

void CWnd::ClientToScreen(LPPOINT lpPoint) const {
    ::ClientToScreen(m_hWnd, lpPoint);
}

// RECT stores left, top, right, bottom in that order, so the address of left and the address of
// right can each be read as a POINT. The two corners are converted one after the other, in place.
void CWnd::ClientToScreen(LPRECT lpRect) const {
    ::ClientToScreen(m_hWnd, reinterpret_cast<LPPOINT>(&lpRect->left));
    ::ClientToScreen(m_hWnd, reinterpret_cast<LPPOINT>(&lpRect->right));
}

void CWnd::ScreenToClient(LPPOINT lpPoint) const {
    ::ScreenToClient(m_hWnd, lpPoint);
}

void CWnd::ScreenToClient(LPRECT lpRect) const {
    ::ScreenToClient(m_hWnd, reinterpret_cast<LPPOINT>(&lpRect->left));
    ::ScreenToClient(m_hWnd, reinterpret_cast<LPPOINT>(&lpRect->right));
}

// A null pwndTo maps to screen coordinates.
void CWnd::MapWindowPoints(CWnd* pwndTo, LPPOINT lpPoint, UINT nCount) const {
    ::MapWindowPoints(m_hWnd, pwndTo ? pwndTo->m_hWnd : nullptr, lpPoint, nCount);
}

// The count of 2 is the form Windows takes as a rectangle, which lets it keep left and right in
// order when one of the windows is mirrored.
void CWnd::MapWindowPoints(CWnd* pwndTo, LPRECT lpRect) const {
    ::MapWindowPoints(m_hWnd, pwndTo ? pwndTo->m_hWnd : nullptr, reinterpret_cast<LPPOINT>(lpRect), 2);
}

void CWnd::MoveWindow(int x, int y, int nWidth, int nHeight, BOOL bRepaint) {
    ::MoveWindow(m_hWnd, x, y, nWidth, nHeight, bRepaint);
}

// The right and bottom edges become a size: (10, 20, 110, 70) moves the window to 10, 20 with a
// width of 100 and a height of 50.
void CWnd::MoveWindow(LPCRECT lpRect, BOOL bRepaint) {
    ::MoveWindow(m_hWnd, lpRect->left, lpRect->top, lpRect->right - lpRect->left, lpRect->bottom - lpRect->top,
                 bRepaint);
}

// A null pWndInsertAfter equals HWND_TOP, so the window goes to the top of the Z order unless
// nFlags has SWP_NOZORDER.
BOOL CWnd::SetWindowPos(const CWnd* pWndInsertAfter, int x, int y, int cx, int cy, UINT nFlags) {
    return ::SetWindowPos(m_hWnd, pWndInsertAfter ? pWndInsertAfter->m_hWnd : nullptr, x, y, cx, cy, nFlags);
}

// Picks a window to centre on, then an area to stay within, and moves this window without
// resizing, reordering or activating it. For a child all coordinates are in the parent's client
// area, for other windows they are screen coordinates, as SetWindowPos expects in each case.
void CWnd::CenterWindow(CWnd* pAlternateOwner) {
    const DWORD style = GetStyle();
    HWND hWndCenter = pAlternateOwner ? pAlternateOwner->m_hWnd : nullptr;
    // Without an alternate, a child is centred on its parent and another window on its owner. An
    // unowned window leaves this null and ends up centred on the work area.
    if (!hWndCenter)
        hWndCenter = (style & WS_CHILD) ? ::GetParent(m_hWnd) : ::GetWindow(m_hWnd, GW_OWNER);
    if (hWndCenter) {
        // An owner that is not itself seen names the window it stands for.
        const auto stand = reinterpret_cast<HWND>(::SendMessageA(hWndCenter, WM_QUERYCENTERWND, 0, 0));
        if (stand && ::IsWindow(stand))
            hWndCenter = stand;
    }

    RECT area{};
    RECT center{};
    if (style & WS_CHILD) {
        HWND parent = ::GetParent(m_hWnd);
        ::GetClientRect(parent, &area);
        // GetWindowRect gives screen coordinates, so a centre window other than the parent is
        // mapped into the parent's client area to match the area rectangle.
        if (hWndCenter && hWndCenter != parent) {
            ::GetWindowRect(hWndCenter, &center);
            ::MapWindowPoints(nullptr, parent, reinterpret_cast<LPPOINT>(&center), 2);
        } else {
            center = area;
        }
    } else {
        // A hidden or minimised owner does not count, nor one kept off every screen: the work area of the
        // window's monitor does.
        if (hWndCenter && (!::IsWindowVisible(hWndCenter) || ::IsIconic(hWndCenter) ||
                           !::MonitorFromWindow(hWndCenter, MONITOR_DEFAULTTONULL)))
            hWndCenter = nullptr;
        MONITORINFO info{};
        // GetMonitorInfo fails unless the size is set first.
        info.cbSize = sizeof info;
        ::GetMonitorInfoA(::MonitorFromWindow(hWndCenter ? hWndCenter : m_hWnd, MONITOR_DEFAULTTONEAREST), &info);
        // The work area leaves out the taskbar, so the window is not placed beneath it.
        area = info.rcWork;
        if (hWndCenter)
            ::GetWindowRect(hWndCenter, &center);
        else
            center = area;
    }

    RECT self{};
    ::GetWindowRect(m_hWnd, &self);
    const int width = self.right - self.left;
    const int height = self.bottom - self.top;
    // With a centre from 0 to 1000 and a width of 300, left becomes 500 - 150 = 350.
    int left = (center.left + center.right) / 2 - width / 2;
    int top = (center.top + center.bottom) / 2 - height / 2;
    // Kept inside the area where it fits.
    if (left + width > area.right)
        left = area.right - width;
    // The near edge is checked last so that it wins when the window is too large. For an area from
    // 0 to 800 and a width of 1000, left starts at -100, the far edge check makes it -200, and
    // this check makes it 0.
    if (left < area.left)
        left = area.left;
    if (top + height > area.bottom)
        top = area.bottom - height;
    // The same order vertically keeps the top of an oversized window, where the caption is, inside
    // the area.
    if (top < area.top)
        top = area.top;
    ::SetWindowPos(m_hWnd, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL CWnd::GetWindowPlacement(WINDOWPLACEMENT* lpwndpl) const {
    return ::GetWindowPlacement(m_hWnd, lpwndpl);
}

BOOL CWnd::SetWindowPlacement(const WINDOWPLACEMENT* lpwndpl) {
    return ::SetWindowPlacement(m_hWnd, lpwndpl);
}

// After a successful call the system owns hRgn, and the caller must neither use nor delete it.
int CWnd::SetWindowRgn(HRGN hRgn, BOOL bRedraw) {
    return ::SetWindowRgn(m_hWnd, hRgn, bRedraw);
}

// hRgn must be an existing region; the window's region is copied into it.
int CWnd::GetWindowRgn(HRGN hRgn) const {
    return ::GetWindowRgn(m_hWnd, hRgn);
}

BOOL CWnd::BringWindowToTop() {
    return ::BringWindowToTop(m_hWnd);
}

// ---- state -----------------------------------------------------------------------------------------------------

BOOL CWnd::ShowWindow(int nCmdShow) {
    // The result tells whether the window was visible before the call, not whether the call
    // worked.
    return ::ShowWindow(m_hWnd, nCmdShow);
}

BOOL CWnd::IsWindowVisible() const {
    return ::IsWindowVisible(m_hWnd);
}

BOOL CWnd::IsWindowEnabled() const {
    return ::IsWindowEnabled(m_hWnd);
}

// The result is nonzero if the window was disabled before the call.
BOOL CWnd::EnableWindow(BOOL bEnable) {
    return ::EnableWindow(m_hWnd, bEnable);
}

BOOL CWnd::IsIconic() const {
    return ::IsIconic(m_hWnd);
}

BOOL CWnd::IsZoomed() const {
    return ::IsZoomed(m_hWnd);
}

BOOL CWnd::IsChild(const CWnd* pWnd) const {
    return pWnd ? ::IsChild(m_hWnd, pWnd->m_hWnd) : FALSE;
}

DWORD CWnd::GetStyle() const {
    return static_cast<DWORD>(::GetWindowLongA(m_hWnd, GWL_STYLE));
}

DWORD CWnd::GetExStyle() const {
    return static_cast<DWORD>(::GetWindowLongA(m_hWnd, GWL_EXSTYLE));
}

namespace {

// Bits are removed before others are added, so a bit in both masks ends up set. For a style of
// 0x0F, removing 0x05 and adding 0x10 gives 0x1A. If nothing changes, the result is FALSE and
// nFlags has no effect.
BOOL ModifyStyleBits(HWND hWnd, int nStyleOffset, DWORD dwRemove, DWORD dwAdd, UINT nFlags) {
    const DWORD style = static_cast<DWORD>(::GetWindowLongA(hWnd, nStyleOffset));
    const DWORD newStyle = (style & ~dwRemove) | dwAdd;
    if (style == newStyle)
        return FALSE;
    ::SetWindowLongA(hWnd, nStyleOffset, static_cast<LONG>(newStyle));
    // Windows caches frame data, so a change to border or caption styles shows only after a call
    // with SWP_FRAMECHANGED in nFlags. The fixed flags keep size, position, Z order and activation
    // as they are.
    if (nFlags)
        ::SetWindowPos(hWnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | nFlags);
    return TRUE;
}

} // namespace

// Works on the handle passed in, so the window needs no CWnd object.
BOOL CWnd::ModifyStyle(HWND hWnd, DWORD dwRemove, DWORD dwAdd, UINT nFlags) {
    return ModifyStyleBits(hWnd, GWL_STYLE, dwRemove, dwAdd, nFlags);
}

BOOL CWnd::ModifyStyleEx(HWND hWnd, DWORD dwRemove, DWORD dwAdd, UINT nFlags) {
    return ModifyStyleBits(hWnd, GWL_EXSTYLE, dwRemove, dwAdd, nFlags);
}

BOOL CWnd::ModifyStyle(DWORD dwRemove, DWORD dwAdd, UINT nFlags) {
    return ModifyStyleBits(m_hWnd, GWL_STYLE, dwRemove, dwAdd, nFlags);
}

BOOL CWnd::ModifyStyleEx(DWORD dwRemove, DWORD dwAdd, UINT nFlags) {
    return ModifyStyleBits(m_hWnd, GWL_EXSTYLE, dwRemove, dwAdd, nFlags);
}

void CWnd::DragAcceptFiles(BOOL bAccept) {
    ::DragAcceptFiles(m_hWnd, bAccept);
}

BOOL CWnd::FlashWindow(BOOL bInvert) {
    // The caption shows the other activation state while inverted, and its own state otherwise.
    const BOOL active = ::GetActiveWindow() == m_hWnd;
    // For an active window, bInvert TRUE sends FALSE and draws the caption as inactive; bInvert
    // FALSE sends TRUE and restores it. Only the drawing changes, not the activation, so the
    // returned state is the one from before the call.
    SendMessage(WM_NCACTIVATE, bInvert ? !active : active);
    return active;
}

// ---- painting --------------------------------------------------------------------------------------------------

void CWnd::Invalidate(BOOL bErase) {
    ::InvalidateRect(m_hWnd, nullptr, bErase);
}

// A null lpRect marks the whole client area.
void CWnd::InvalidateRect(LPCRECT lpRect, BOOL bErase) {
    ::InvalidateRect(m_hWnd, lpRect, bErase);
}

void CWnd::InvalidateRgn(HRGN hRgn, BOOL bErase) {
    ::InvalidateRgn(m_hWnd, hRgn, bErase);
}

void CWnd::ValidateRect(LPCRECT lpRect) {
    ::ValidateRect(m_hWnd, lpRect);
}

void CWnd::ValidateRgn(HRGN hRgn) {
    ::ValidateRgn(m_hWnd, hRgn);
}

// WM_PAINT is sent straight to the window procedure, past the message queue, and only if the
// update region is not empty.
void CWnd::UpdateWindow() {
    ::UpdateWindow(m_hWnd);
}

BOOL CWnd::RedrawWindow(LPCRECT lpRectUpdate, HRGN hrgnUpdate, UINT flags) {
    return ::RedrawWindow(m_hWnd, lpRectUpdate, hrgnUpdate, flags);
}

// ---- relations -------------------------------------------------------------------------------------------------

CWnd* CWnd::GetParent() const {
    // For a popup window the system call returns the owner, so the result is not always a parent
    // in the child sense.
    return FromHandle(::GetParent(m_hWnd));
}

// A null argument makes the desktop the new parent. The WS_CHILD and WS_POPUP bits are not
// adjusted, so the caller changes them with ModifyStyle where needed. The result is the previous
// parent.
CWnd* CWnd::SetParent(CWnd* pWndNewParent) {
    return FromHandle(::SetParent(m_hWnd, pWndNewParent ? pWndNewParent->m_hWnd : nullptr));
}

// Unlike GetParent, this reports only a real owner and never the parent of a child window.
CWnd* CWnd::GetOwner() const {
    return FromHandle(::GetWindow(m_hWnd, GW_OWNER));
}

// For a top-level window this slot holds the owner, and null leaves it without one.
void CWnd::SetOwner(CWnd* pOwnerWnd) {
    ::SetWindowLongPtrA(m_hWnd, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(pOwnerWnd ? pOwnerWnd->m_hWnd : nullptr));
}

CWnd* CWnd::GetTopLevelParent() const {
    if (!m_hWnd)
        return nullptr;
    // Up through parents and owners, as a popup's top level is its owner's.
    HWND top = m_hWnd;
    // The climb stops at the first window with neither parent nor owner. A window that has none is
    // its own top level.
    for (HWND next = ::GetParent(top); next; next = ::GetParent(top))
        top = next;
    return FromHandle(top);
}

CWnd* CWnd::GetWindow(UINT nCmd) const {
    return FromHandle(::GetWindow(m_hWnd, nCmd));
}

// Searches the whole tree below this window with an explicit stack instead of recursion. All
// direct children of a window are tested before any of their children, and the subtree of the last
// sibling is searched first. Where an ID occurs more than once, the first match in that order is
// returned.
CWnd* CWnd::GetDescendantWindow(int nID, BOOL bOnlyPerm) const {
    std::vector<HWND> pending{m_hWnd};
    while (!pending.empty()) {
        HWND parent = pending.back();
        pending.pop_back();
        for (HWND child = ::GetWindow(parent, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
            if (::GetDlgCtrlID(child) == nID) {
                CWnd* found = bOnlyPerm ? FromHandlePermanent(child) : FromHandle(child);
                // With bOnlyPerm a matching window may have no permanent object. The search then
                // goes on, through that window's own children too, instead of ending with null.
                if (found)
                    return found;
            }
            pending.push_back(child);
        }
    }
    return nullptr;
}

CWnd* CWnd::GetDesktopWindow() {
    return FromHandle(::GetDesktopWindow());
}

// Covers the whole system, so the window may belong to another process. GetActiveWindow looks only
// at the calling thread.
CWnd* CWnd::GetForegroundWindow() {
    return FromHandle(::GetForegroundWindow());
}

CWnd* CWnd::GetActiveWindow() {
    return FromHandle(::GetActiveWindow());
}

// Takes screen coordinates, while ChildWindowFromPoint takes client coordinates of this window.
CWnd* CWnd::WindowFromPoint(POINT point) {
    return FromHandle(::WindowFromPoint(point));
}

// Looks only at direct children, and finds hidden and disabled ones as well.
CWnd* CWnd::ChildWindowFromPoint(POINT point) const {
    return FromHandle(::ChildWindowFromPoint(m_hWnd, point));
}

CWnd* CWnd::SetActiveWindow() {
    return FromHandle(::SetActiveWindow(m_hWnd));
}

BOOL CWnd::SetForegroundWindow() {
    return ::SetForegroundWindow(m_hWnd);
}

// ---- dialog items ----------------------------------------------------------------------------------------------

CWnd* CWnd::GetDlgItem(int nID) const {
    return FromHandle(::GetDlgItem(m_hWnd, nID));
}

int CWnd::GetDlgCtrlID() const {
    return ::GetDlgCtrlID(m_hWnd);
}

// Returns the previous ID.
int CWnd::SetDlgCtrlID(int nID) {
    return static_cast<int>(::SetWindowLongA(m_hWnd, GWL_ID, nID));
}

void CWnd::SetDlgItemText(int nID, LPCSTR lpszString) {
    ::SetDlgItemTextA(m_hWnd, nID, lpszString);
}

int CWnd::GetDlgItemText(int nID, LPSTR lpStr, int nMaxCount) const {
    return static_cast<int>(::GetDlgItemTextA(m_hWnd, nID, lpStr, nMaxCount));
}

// The string is emptied first, so a missing item leaves no old text behind. The result 0 therefore
// means either no such item or an item without text.
int CWnd::GetDlgItemText(int nID, CString& rString) const {
    rString.Empty();
    HWND item = ::GetDlgItem(m_hWnd, nID);
    if (!item)
        return 0;
    const int length = ::GetWindowTextLengthA(item);
    LPSTR buffer = rString.GetBuffer(length);
    const int copied = ::GetWindowTextA(item, buffer, length + 1);
    rString.ReleaseBuffer(copied);
    return rString.GetLength();
}

void CWnd::SetDlgItemInt(int nID, UINT nValue, BOOL bSigned) {
    ::SetDlgItemInt(m_hWnd, nID, nValue, bSigned);
}

// Zero is returned both for the number 0 and for text that cannot be converted; lpTrans tells the
// two apart and may be null.
UINT CWnd::GetDlgItemInt(int nID, BOOL* lpTrans, BOOL bSigned) const {
    return ::GetDlgItemInt(m_hWnd, nID, lpTrans, bSigned);
}

void CWnd::CheckDlgButton(int nIDButton, UINT nCheck) {
    ::CheckDlgButton(m_hWnd, nIDButton, nCheck);
}

UINT CWnd::IsDlgButtonChecked(int nIDButton) const {
    return ::IsDlgButtonChecked(m_hWnd, nIDButton);
}

// ---- timers, focus, capture ------------------------------------------------------------------------------------

UINT_PTR CWnd::SetTimer(UINT_PTR nIDEvent, UINT nElapse, TIMERPROC lpfnTimer) {
    // With a null lpfnTimer the ticks arrive as WM_TIMER messages, otherwise the function is
    // called. Using an ID already running on this window replaces that timer.
    return ::SetTimer(m_hWnd, nIDEvent, nElapse, lpfnTimer);
}

// A WM_TIMER already in the queue is not removed, so one more tick may arrive after this call.
BOOL CWnd::KillTimer(UINT_PTR nIDEvent) {
    return ::KillTimer(m_hWnd, nIDEvent);
}

CWnd* CWnd::SetFocus() {
    // The result stands for the window that had the focus before, not for this one.
    return FromHandle(::SetFocus(m_hWnd));
}

CWnd* CWnd::GetFocus() {
    return FromHandle(::GetFocus());
}

CWnd* CWnd::SetCapture() {
    // As with SetFocus, the result is the previous holder.
    return FromHandle(::SetCapture(m_hWnd));
}

CWnd* CWnd::GetCapture() {
    return FromHandle(::GetCapture());
}

BOOL CWnd::ReleaseCapture() {
    // Releases the capture of whichever window of the calling thread holds it, so m_hWnd plays no
    // part.
    return ::ReleaseCapture();
}
