// COleControl events: the event map, the stock events and their firing from window input.
#include "COleControlImpl.h"

#include "mfc/COleDispatchException.h"
#include "mfc/COleObjectFactory.h"
#include "mfc/CPaintDC.h"

#include "com/dispatch.h"
#include "win32/registry.h"

#include <cstdlib>
#include <cstring>
#include <string>

// ---- events ----

const AFX_EVENTMAP* COleControl::GetThisEventMap() {
    // The one entry is the terminator with a null name, and the null base getter ends the chain. A
    // control that adds no map of its own therefore fires no stock events from window input.
    static const AFX_EVENTMAP_ENTRY entries[] = {{nullptr, DISPID_UNKNOWN, nullptr}};
    static const AFX_EVENTMAP map = {nullptr, &entries[0]};
    return &map;
}

const AFX_EVENTMAP* COleControl::GetEventMap() const {
    return GetThisEventMap();
}

// Walks from the control's own map up through the base maps. The input handlers ask this first, so
// an event that the control doesn't declare is never sent.
BOOL COleControl::EventMapHas(DISPID dispid) {
    for (const AFX_EVENTMAP* map = GetEventMap(); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr)
        for (const AFX_EVENTMAP_ENTRY* e = map->lpEntries; e->pszName; ++e)
            if (e->dispid == dispid)
                return TRUE;
    return FALSE;
}

void COleControl::FireEventArgs(DISPID dispid, VARIANT* args, UINT count) {
    // Events raised while frozen, or before there is an event connection point, are dropped and
    // not queued.
    if (AreEventsFrozen() || !m_pImpl->eventPoint)
        return;
    // A sink may release the control from its handler.
    ExternalAddRef();
    m_pImpl->eventPoint->FireDispatch(dispid, args, count);
    ExternalRelease();
}

void COleControl::FireClick() {
    FireEventArgs(DISPID_CLICK, nullptr, 0);
}

void COleControl::FireDblClick() {
    FireEventArgs(DISPID_DBLCLICK, nullptr, 0);
}

// The key code goes by reference, so pnChar must stay valid until the call returns. The arguments
// stand in the order of the event's parameters: key code first, shift state second.
void COleControl::FireKeyDown(USHORT* pnChar, short nShiftState) {
    VARIANT args[2];
    args[0].vt = VT_BYREF | VT_I2;
    args[0].piVal = reinterpret_cast<SHORT*>(pnChar);
    args[1].vt = VT_I2;
    args[1].iVal = nShiftState;
    FireEventArgs(DISPID_KEYDOWN, args, 2);
}

void COleControl::FireKeyUp(USHORT* pnChar, short nShiftState) {
    VARIANT args[2];
    args[0].vt = VT_BYREF | VT_I2;
    args[0].piVal = reinterpret_cast<SHORT*>(pnChar);
    args[1].vt = VT_I2;
    args[1].iVal = nShiftState;
    FireEventArgs(DISPID_KEYUP, args, 2);
}

void COleControl::FireKeyPress(USHORT* pnChar) {
    VARIANT arg;
    arg.vt = VT_BYREF | VT_I2;
    arg.piVal = reinterpret_cast<SHORT*>(pnChar);
    FireEventArgs(DISPID_KEYPRESS, &arg, 1);
}

// The VTS list describes the variable arguments that follow it. Its types and their order must
// match those arguments, because the receiver has nothing else to read them by.
void COleControl::FireMouseDown(short nButton, short nShiftState, OLE_XPOS_PIXELS x, OLE_YPOS_PIXELS y) {
    FireEvent(DISPID_MOUSEDOWN, EVENT_PARAM(VTS_I2 VTS_I2 VTS_XPOS_PIXELS VTS_YPOS_PIXELS), nButton, nShiftState, x, y);
}

void COleControl::FireMouseUp(short nButton, short nShiftState, OLE_XPOS_PIXELS x, OLE_YPOS_PIXELS y) {
    FireEvent(DISPID_MOUSEUP, EVENT_PARAM(VTS_I2 VTS_I2 VTS_XPOS_PIXELS VTS_YPOS_PIXELS), nButton, nShiftState, x, y);
}

void COleControl::FireMouseMove(short nButton, short nShiftState, OLE_XPOS_PIXELS x, OLE_YPOS_PIXELS y) {
    FireEvent(DISPID_MOUSEMOVE, EVENT_PARAM(VTS_I2 VTS_I2 VTS_XPOS_PIXELS VTS_YPOS_PIXELS), nButton, nShiftState, x, y);
}

void COleControl::FireReadyStateChange() {
    FireEvent(DISPID_READYSTATECHANGE, EVENT_PARAM(VTS_I4), static_cast<LONG>(m_lReadyState));
}

// ---- stock events from the window ----

short COleControl::ShiftState() {
    // GetKeyState is negative while a key is down. Shift and Alt held together give SHIFT_MASK |
    // ALT_MASK; with none held the result is 0.
    short state = 0;
    if (GetKeyState(VK_SHIFT) < 0)
        state |= SHIFT_MASK;
    if (GetKeyState(VK_CONTROL) < 0)
        state |= CTRL_MASK;
    if (GetKeyState(VK_MENU) < 0)
        state |= ALT_MASK;
    return state;
}

// A dispid other than mouse down or mouse up is treated as a move, so callers must pass one of
// these three.
void COleControl::FireStockMouse(DISPID dispid, short button, UINT, CPoint point) {
    if (!EventMapHas(dispid))
        return;
    if (dispid == DISPID_MOUSEDOWN)
        FireMouseDown(button, ShiftState(), point.x, point.y);
    else if (dispid == DISPID_MOUSEUP)
        FireMouseUp(button, ShiftState(), point.x, point.y);
    else
        FireMouseMove(button, ShiftState(), point.x, point.y);
}

LRESULT COleControl::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if ((message == WM_LBUTTONDOWN || message == WM_LBUTTONDBLCLK) && m_bEnabled && m_hWnd) {
        // The handle is copied because after SetFocus only this local may be used to find out
        // whether the control's window still exists.
        const HWND self = m_hWnd;
        const HWND focus = ::GetFocus();
        // Only within its own window: a press that reaches it under a box another window owns leaves the focus
        // with the box.
        const HWND root = ::GetAncestor(self, GA_ROOT);
        // With no focus window at all the control may take the focus. If the focus is inside the
        // control already, on itself or a child, the test below leaves it there.
        const bool usable = !focus || ::GetAncestor(focus, GA_ROOT) == root;
        if (usable && focus != self && !::IsChild(self, focus)) {
            // The flag is set before the site is told, so a second press handled during
            // OnUIActivate doesn't announce the activation again. InPlaceSite returns a counted
            // reference, hence the Release.
            if (!m_bUIActive) {
                if (IOleInPlaceSite* site = m_pImpl->InPlaceSite()) {
                    m_bUIActive = TRUE;
                    site->OnUIActivate();
                    site->Release();
                }
            }
            ::SetFocus(self);
            // The focus change may have run a box, or closed the window the control is on.
            if (!::IsWindow(self))
                return 0;
        }
    }
    return CWnd::WindowProc(message, wParam, lParam);
}

void COleControl::OnLButtonDown(UINT nFlags, CPoint point) {
    // Remembered so that OnLButtonUp can tell a click from a release whose press happened
    // elsewhere.
    m_bLButtonDown = TRUE;
    FireStockMouse(DISPID_MOUSEDOWN, LEFT_BUTTON, nFlags, point);
    CWnd::OnLButtonDown(nFlags, point);
}

void COleControl::OnLButtonUp(UINT nFlags, CPoint point) {
    // The mouse up event goes out before the click, and its handler may close the window, which is
    // why m_hWnd is tested after it.
    FireStockMouse(DISPID_MOUSEUP, LEFT_BUTTON, nFlags, point);
    // A click is a press and a release inside the control.
    if (m_bLButtonDown && m_hWnd && EventMapHas(DISPID_CLICK)) {
        // PtInRect leaves out the right and bottom edges: in a client area 100 wide, a release at
        // x = 99 is a click and one at x = 100 is not.
        CRect client;
        GetClientRect(&client);
        if (client.PtInRect(point))
            FireClick();
    }
    m_bLButtonDown = FALSE;
    CWnd::OnLButtonUp(nFlags, point);
}

void COleControl::OnLButtonDblClk(UINT nFlags, CPoint point) {
    // The second press of a double click is a press too.
    m_bLButtonDown = TRUE;
    // With the events declared and both releases inside, a double click yields MouseDown, MouseUp,
    // Click, MouseDown, DblClick, MouseUp, Click. The last Click comes from the flag set above.
    FireStockMouse(DISPID_MOUSEDOWN, LEFT_BUTTON, nFlags, point);
    if (EventMapHas(DISPID_DBLCLICK))
        FireDblClick();
    CWnd::OnLButtonDblClk(nFlags, point);
}

void COleControl::OnRButtonDown(UINT nFlags, CPoint point) {
    FireStockMouse(DISPID_MOUSEDOWN, RIGHT_BUTTON, nFlags, point);
    CWnd::OnRButtonDown(nFlags, point);
}

void COleControl::OnRButtonUp(UINT nFlags, CPoint point) {
    FireStockMouse(DISPID_MOUSEUP, RIGHT_BUTTON, nFlags, point);
    CWnd::OnRButtonUp(nFlags, point);
}

// The right and middle buttons have no double-click event: their second press is reported as one
// more mouse down, and their releases make no click.
void COleControl::OnRButtonDblClk(UINT nFlags, CPoint point) {
    FireStockMouse(DISPID_MOUSEDOWN, RIGHT_BUTTON, nFlags, point);
    CWnd::OnRButtonDblClk(nFlags, point);
}

void COleControl::OnMButtonDown(UINT nFlags, CPoint point) {
    FireStockMouse(DISPID_MOUSEDOWN, MIDDLE_BUTTON, nFlags, point);
    CWnd::OnMButtonDown(nFlags, point);
}

void COleControl::OnMButtonUp(UINT nFlags, CPoint point) {
    FireStockMouse(DISPID_MOUSEUP, MIDDLE_BUTTON, nFlags, point);
    CWnd::OnMButtonUp(nFlags, point);
}

void COleControl::OnMButtonDblClk(UINT nFlags, CPoint point) {
    FireStockMouse(DISPID_MOUSEDOWN, MIDDLE_BUTTON, nFlags, point);
    CWnd::OnMButtonDblClk(nFlags, point);
}

void COleControl::OnMouseMove(UINT nFlags, CPoint point) {
    // For a move the button argument is the set of buttons held, so left and right together give
    // LEFT_BUTTON | RIGHT_BUTTON, and 0 means none. Press and release events name the one button
    // that changed.
    short buttons =
        static_cast<short>(((nFlags & MK_LBUTTON) ? LEFT_BUTTON : 0) | ((nFlags & MK_RBUTTON) ? RIGHT_BUTTON : 0) |
                           ((nFlags & MK_MBUTTON) ? MIDDLE_BUTTON : 0));
    FireStockMouse(DISPID_MOUSEMOVE, buttons, nFlags, point);
    CWnd::OnMouseMove(nFlags, point);
}

void COleControl::OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags) {
    if (EventMapHas(DISPID_KEYDOWN)) {
        // The event takes a pointer to 16 bits, while nChar is wider, so a local of the right size
        // is passed. Auto-repeat brings a new message and with it another event; nRepCnt is not
        // passed on.
        USHORT key = static_cast<USHORT>(nChar);
        FireKeyDown(&key, ShiftState());
    }
    CWnd::OnKeyDown(nChar, nRepCnt, nFlags);
}

void COleControl::OnKeyUp(UINT nChar, UINT nRepCnt, UINT nFlags) {
    if (EventMapHas(DISPID_KEYUP)) {
        USHORT key = static_cast<USHORT>(nChar);
        FireKeyUp(&key, ShiftState());
    }
    CWnd::OnKeyUp(nChar, nRepCnt, nFlags);
}

// KeyPress carries the translated character, unlike KeyDown and KeyUp, which carry virtual key
// codes, and it has no shift state.
void COleControl::OnChar(UINT nChar, UINT nRepCnt, UINT nFlags) {
    if (EventMapHas(DISPID_KEYPRESS)) {
        USHORT key = static_cast<USHORT>(nChar);
        FireKeyPress(&key);
    }
    CWnd::OnChar(nChar, nRepCnt, nFlags);
}
