// The message-map entries of the window messages, for classes derived from CWnd (included by CWnd.h).
//
// Each entry calls the handler of the map's class with the usual signature (see CWnd's afx_msg members) and
// stores its result as the message's answer where the message has one. Any module can add entries the same way.
#pragma once

// Builds message-map entries that unpack a window message's wParam and lParam into typed arguments
// for a handler member. Each ON_ macro expands to one braced initializer with its trailing comma,
// so a map lists entries one after another with no separator. The body runs with pThis, wParam,
// lParam and pResult in scope; it returns TRUE to mark the message handled, and an answer travels
// back through pResult. Entries for void handlers either leave *pResult alone or set it to TRUE.
// Reflected entries use numbers shifted by WM_REFLECT_BASE, so they never clash with the plain
// entry for the same message.
#define AFX_WM_ENTRY(message, ...) {message, 0, 0, 0, AFX_MSG_HANDLER(__VA_ARGS__)},
// The GET_ macros sign-extend each half, which LOWORD and HIWORD would not: lParam 0x0014FFF6
// gives x = -10 and y = 20. Negative values are normal on monitors left of or above the primary
// one, and during mouse capture.
#define AFX_WM_POINT (CPoint(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)))
// Expands to two whole statements, so it fits only as the body of an AFX_WM_ENTRY. The low word of
// lParam is the repeat count and the high word the key flags: 0x001E0001 arrives as nRepCnt 1 and
// nFlags 0x001E.
#define AFX_WM_KEY(memberFxn)                                                                                          \
    pThis->memberFxn(static_cast<UINT>(wParam), LOWORD(lParam), HIWORD(lParam));                                       \
    return TRUE;
// For client-area mouse messages: wParam holds the MK_ key and button flags, and the point is in
// client coordinates.
#define AFX_WM_MOUSE(message, memberFxn)                                                                               \
    AFX_WM_ENTRY(message, pThis->memberFxn(static_cast<UINT>(wParam), AFX_WM_POINT); return TRUE;)
// Unpacks the same way as AFX_WM_MOUSE, but the values mean something else: wParam is the hit-test
// code of the frame part, and the point is in screen coordinates. A handler must convert the point
// before comparing it with client rectangles.
#define AFX_WM_NCMOUSE(message, memberFxn)                                                                             \
    AFX_WM_ENTRY(message, pThis->memberFxn(static_cast<UINT>(wParam), AFX_WM_POINT); return TRUE;)

// ---- any message ----

// LRESULT memberFxn(WPARAM, LPARAM)
#define ON_MESSAGE(message, memberFxn)                                                                                 \
    {                                                                                                                  \
        static_cast<UINT>(message), 0, 0, 0,                                                                           \
            AFX_MSG_HANDLER(*pResult = pThis->memberFxn(wParam, lParam); return TRUE;)                                 \
    }                                                                                                                  \
    ,
// LRESULT memberFxn(WPARAM, LPARAM); nMessageVariable is a UINT holding the RegisterWindowMessage number.
#define ON_REGISTERED_MESSAGE(nMessageVariable, memberFxn)                                                             \
    {                                                                                                                  \
        AFX_REGISTERED_MESSAGE, 0, 0, 0, AFX_MSG_HANDLER(*pResult = pThis->memberFxn(wParam, lParam); return TRUE;),   \
            &(nMessageVariable)                                                                                        \
    }                                                                                                                  \
    ,

// ---- creation and destruction ----

#define ON_WM_CREATE()                                                                                                 \
    AFX_WM_ENTRY(WM_CREATE, *pResult = pThis->OnCreate(reinterpret_cast<LPCREATESTRUCT>(lParam)); return TRUE;)
// The handler's answer decides whether creation goes on: FALSE from WM_NCCREATE makes
// CreateWindowEx fail. That differs from WM_CREATE, where -1 is the failure value and 0 means
// success.
#define ON_WM_NCCREATE()                                                                                               \
    AFX_WM_ENTRY(WM_NCCREATE, *pResult = pThis->OnNcCreate(reinterpret_cast<LPCREATESTRUCT>(lParam)); return TRUE;)
// Sent while the child windows still exist, so a handler can still reach them here.
#define ON_WM_DESTROY() AFX_WM_ENTRY(WM_DESTROY, pThis->OnDestroy(); return TRUE;)
// The last message a window receives; its children are already gone by now.
#define ON_WM_NCDESTROY() AFX_WM_ENTRY(WM_NCDESTROY, pThis->OnNcDestroy(); return TRUE;)
// Because the entry reports the message as handled, the window stays open unless OnClose destroys
// it or passes the message on to the default handling.
#define ON_WM_CLOSE() AFX_WM_ENTRY(WM_CLOSE, pThis->OnClose(); return TRUE;)

// ---- painting ----

#define ON_WM_PAINT() AFX_WM_ENTRY(WM_PAINT, pThis->OnPaint(); return TRUE;)
// The update region that wParam carries is not passed on; a handler that needs it has to take it
// from the current message.
#define ON_WM_NCPAINT() AFX_WM_ENTRY(WM_NCPAINT, pThis->OnNcPaint(); return TRUE;)
// Needs mfc/CDC.h where used.
#define ON_WM_ERASEBKGND()                                                                                             \
    AFX_WM_ENTRY(WM_ERASEBKGND, *pResult = pThis->OnEraseBkgnd(CDC::FromHandle(reinterpret_cast<HDC>(wParam)));        \
                 return TRUE;)
// HBRUSH OnCtlColor(CDC*, CWnd*, UINT nCtlColor) for every WM_CTLCOLOR* message; needs mfc/CDC.h where used.
#define ON_WM_CTLCOLOR()                                                                                               \
    AFX_WM_ENTRY(WM_CTLCOLOR,                                                                                          \
                 *pResult = reinterpret_cast<LRESULT>(pThis->OnCtlColor(                                               \
                     CDC::FromHandle(reinterpret_cast<HDC>(wParam)), CWnd::FromHandle(reinterpret_cast<HWND>(lParam)), \
                     CWnd::GetCurrentMessage()->message - WM_CTLCOLORMSGBOX));                                         \
                 return TRUE;)

// ---- geometry ----

#define ON_WM_SIZE()                                                                                                   \
    AFX_WM_ENTRY(WM_SIZE, pThis->OnSize(static_cast<UINT>(wParam), static_cast<short>(LOWORD(lParam)),                 \
                                        static_cast<short>(HIWORD(lParam)));                                           \
                 return TRUE;)
// lParam points to the proposed window rectangle in screen coordinates, and wParam names the
// dragged edge or corner. OnSizing changes the rectangle in place, and the TRUE result says the
// message was processed.
#define ON_WM_SIZING()                                                                                                 \
    AFX_WM_ENTRY(WM_SIZING, pThis->OnSizing(static_cast<UINT>(wParam), reinterpret_cast<LPRECT>(lParam));              \
                 *pResult = TRUE; return TRUE;)
// The casts to short keep the sign: a low word of 0xFFF6 becomes -10 instead of 65526. Without
// them a window placed left of or above the origin would report a huge position.
#define ON_WM_MOVE()                                                                                                   \
    AFX_WM_ENTRY(WM_MOVE, pThis->OnMove(static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam)));       \
                 return TRUE;)
// Works like ON_WM_SIZING: the handler edits the drag rectangle in place through the pointer, and
// the result is fixed at TRUE.
#define ON_WM_MOVING()                                                                                                 \
    AFX_WM_ENTRY(WM_MOVING, pThis->OnMoving(static_cast<UINT>(wParam), reinterpret_cast<LPRECT>(lParam));              \
                 *pResult = TRUE; return TRUE;)
// Sent once when the modal move or size loop starts, so work that is too slow for each step can be
// put off until WM_EXITSIZEMOVE.
#define ON_WM_ENTERSIZEMOVE() AFX_WM_ENTRY(WM_ENTERSIZEMOVE, pThis->OnEnterSizeMove(); return TRUE;)
#define ON_WM_EXITSIZEMOVE() AFX_WM_ENTRY(WM_EXITSIZEMOVE, pThis->OnExitSizeMove(); return TRUE;)
// The structure is passed by pointer and is writable: what the handler changes in it, or blocks
// with the SWP_NO flags, is what the system then applies.
#define ON_WM_WINDOWPOSCHANGING()                                                                                      \
    AFX_WM_ENTRY(WM_WINDOWPOSCHANGING, pThis->OnWindowPosChanging(reinterpret_cast<WINDOWPOS*>(lParam)); return TRUE;)
// Default handling of this message is what sends WM_SIZE and WM_MOVE. A handler that does not pass
// it on therefore also silences OnSize and OnMove for the window.
#define ON_WM_WINDOWPOSCHANGED()                                                                                       \
    AFX_WM_ENTRY(WM_WINDOWPOSCHANGED, pThis->OnWindowPosChanged(reinterpret_cast<WINDOWPOS*>(lParam)); return TRUE;)
// The system fills in the structure's defaults before sending, so a handler needs to write only
// the limits it wants to change.
#define ON_WM_GETMINMAXINFO()                                                                                          \
    AFX_WM_ENTRY(WM_GETMINMAXINFO, pThis->OnGetMinMaxInfo(reinterpret_cast<MINMAXINFO*>(lParam)); return TRUE;)
// lParam is cast the same way in both cases, but it points to a full NCCALCSIZE_PARAMS only when
// wParam is TRUE. When it is FALSE only a single RECT is there, so the handler may then touch
// nothing beyond rgrc[0].
#define ON_WM_NCCALCSIZE()                                                                                             \
    AFX_WM_ENTRY(WM_NCCALCSIZE,                                                                                        \
                 pThis->OnNcCalcSize(static_cast<BOOL>(wParam), reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam));         \
                 return TRUE;)
// The point is in screen coordinates. The returned HT code steers the mouse messages that follow:
// HTCLIENT leads to client messages, HTCAPTION to non-client ones that let the user drag the
// window.
#define ON_WM_NCHITTEST() AFX_WM_ENTRY(WM_NCHITTEST, *pResult = pThis->OnNcHitTest(AFX_WM_POINT); return TRUE;)
// wParam is narrowed to a signed int because it carries a negative index: GWL_STYLE arrives as -16
// and GWL_EXSTYLE as -20, and the handler compares against those constants.
#define ON_WM_STYLECHANGED()                                                                                           \
    AFX_WM_ENTRY(WM_STYLECHANGED,                                                                                      \
                 pThis->OnStyleChanged(static_cast<int>(wParam), reinterpret_cast<LPSTYLESTRUCT>(lParam));             \
                 return TRUE;)

// ---- timers ----

#define ON_WM_TIMER() AFX_WM_ENTRY(WM_TIMER, pThis->OnTimer(static_cast<UINT_PTR>(wParam)); return TRUE;)

// ---- mouse ----

#define ON_WM_LBUTTONDOWN() AFX_WM_MOUSE(WM_LBUTTONDOWN, OnLButtonDown)
// Pairs with ON_WM_LBUTTONDOWN. The release reaches this window even with the pointer outside it
// only if the window holds the mouse capture.
#define ON_WM_LBUTTONUP() AFX_WM_MOUSE(WM_LBUTTONUP, OnLButtonUp)
// Arrives only for window classes registered with CS_DBLCLKS, and it replaces the second
// button-down: the order is down, up, double-click, up. Code that counts presses in OnLButtonDown
// misses the second one.
#define ON_WM_LBUTTONDBLCLK() AFX_WM_MOUSE(WM_LBUTTONDBLCLK, OnLButtonDblClk)
#define ON_WM_RBUTTONDOWN() AFX_WM_MOUSE(WM_RBUTTONDOWN, OnRButtonDown)
// Default handling of this release is what generates WM_CONTEXTMENU, so a handler that keeps the
// message to itself also suppresses OnContextMenu for mouse clicks.
#define ON_WM_RBUTTONUP() AFX_WM_MOUSE(WM_RBUTTONUP, OnRButtonUp)
#define ON_WM_RBUTTONDBLCLK() AFX_WM_MOUSE(WM_RBUTTONDBLCLK, OnRButtonDblClk)
#define ON_WM_MBUTTONDOWN() AFX_WM_MOUSE(WM_MBUTTONDOWN, OnMButtonDown)
#define ON_WM_MBUTTONUP() AFX_WM_MOUSE(WM_MBUTTONUP, OnMButtonUp)
#define ON_WM_MBUTTONDBLCLK() AFX_WM_MOUSE(WM_MBUTTONDBLCLK, OnMButtonDblClk)
// Also sent when the pointer has not really moved, for instance after windows change beneath it,
// so a handler should compare positions before it treats the message as motion.
#define ON_WM_MOUSEMOVE() AFX_WM_MOUSE(WM_MOUSEMOVE, OnMouseMove)
// The high word of wParam is the signed rotation and the low word the key flags: 0xFF880008 gives
// nFlags 8 and zDelta -120, one notch toward the user. The cast to short is what keeps the minus
// sign. Unlike the button messages, the point is in screen coordinates.
#define ON_WM_MOUSEWHEEL()                                                                                             \
    AFX_WM_ENTRY(WM_MOUSEWHEEL,                                                                                        \
                 *pResult = pThis->OnMouseWheel(LOWORD(wParam), static_cast<short>(HIWORD(wParam)), AFX_WM_POINT);     \
                 return TRUE;)
// wParam is the top-level parent of the window being activated; the low word of lParam is the
// hit-test code and the high word the mouse message behind it. The returned MA_ code decides both
// whether the window activates and whether the click is still delivered.
#define ON_WM_MOUSEACTIVATE()                                                                                          \
    AFX_WM_ENTRY(WM_MOUSEACTIVATE, *pResult = pThis->OnMouseActivate(CWnd::FromHandle(reinterpret_cast<HWND>(wParam)), \
                                                                     LOWORD(lParam), HIWORD(lParam));                  \
                 return TRUE;)
// Comes only after a TrackMouseEvent request with TME_LEAVE, and each request yields one message.
// A handler that wants the next departure too must ask again, usually from OnMouseMove.
#define ON_WM_MOUSELEAVE() AFX_WM_ENTRY(WM_MOUSELEAVE, pThis->OnMouseLeave(); return TRUE;)
// Default handling of this press starts moving, sizing and the caption buttons, so a handler that
// does not pass it on disables them for the parts it covers.
#define ON_WM_NCLBUTTONDOWN() AFX_WM_NCMOUSE(WM_NCLBUTTONDOWN, OnNcLButtonDown)
#define ON_WM_NCLBUTTONUP() AFX_WM_NCMOUSE(WM_NCLBUTTONUP, OnNcLButtonUp)
#define ON_WM_NCLBUTTONDBLCLK() AFX_WM_NCMOUSE(WM_NCLBUTTONDBLCLK, OnNcLButtonDblClk)
#define ON_WM_NCRBUTTONDOWN() AFX_WM_NCMOUSE(WM_NCRBUTTONDOWN, OnNcRButtonDown)
#define ON_WM_NCMBUTTONDOWN() AFX_WM_NCMOUSE(WM_NCMBUTTONDOWN, OnNcMButtonDown)
#define ON_WM_NCMOUSEMOVE() AFX_WM_NCMOUSE(WM_NCMOUSEMOVE, OnNcMouseMove)
// The window in wParam may be a child, since a child's default handling offers the message to its
// parent first. The low word of lParam is the hit-test code and the high word the mouse message. A
// TRUE answer stops further processing, so the cursor just set remains.
#define ON_WM_SETCURSOR()                                                                                              \
    AFX_WM_ENTRY(WM_SETCURSOR, *pResult = pThis->OnSetCursor(CWnd::FromHandle(reinterpret_cast<HWND>(wParam)),         \
                                                             LOWORD(lParam), HIWORD(lParam));                          \
                 return TRUE;)
// lParam is the window gaining the capture, not the one losing it. The message also arrives when
// this window releases the capture itself, so drag state can be reset in this one place.
#define ON_WM_CAPTURECHANGED()                                                                                         \
    AFX_WM_ENTRY(WM_CAPTURECHANGED, pThis->OnCaptureChanged(CWnd::FromHandle(reinterpret_cast<HWND>(lParam)));         \
                 return TRUE;)
// The point is in screen coordinates. When the menu is asked for from the keyboard, lParam is -1
// and the point becomes (-1, -1), so the handler has to choose a position itself.
#define ON_WM_CONTEXTMENU()                                                                                            \
    AFX_WM_ENTRY(WM_CONTEXTMENU, pThis->OnContextMenu(CWnd::FromHandle(reinterpret_cast<HWND>(wParam)), AFX_WM_POINT); \
                 return TRUE;)
// The handler receives the drop handle and has to release it with DragFinish once it has read the
// file names.
#define ON_WM_DROPFILES() AFX_WM_ENTRY(WM_DROPFILES, pThis->OnDropFiles(reinterpret_cast<HDROP>(wParam)); return TRUE;)

// ---- keyboard, focus, activation ----

#define ON_WM_KEYDOWN() AFX_WM_ENTRY(WM_KEYDOWN, AFX_WM_KEY(OnKeyDown))
#define ON_WM_KEYUP() AFX_WM_ENTRY(WM_KEYUP, AFX_WM_KEY(OnKeyUp))
// Here wParam is a character code made by TranslateMessage, not a virtual-key code as in
// ON_WM_KEYDOWN, so the two handlers must not share comparisons.
#define ON_WM_CHAR() AFX_WM_ENTRY(WM_CHAR, AFX_WM_KEY(OnChar))
// Covers keys pressed with Alt, and F10. Default handling turns them into system commands such as
// Alt+F4 for closing, so a handler should pass on the keys it does not use.
#define ON_WM_SYSKEYDOWN() AFX_WM_ENTRY(WM_SYSKEYDOWN, AFX_WM_KEY(OnSysKeyDown))
#define ON_WM_SYSKEYUP() AFX_WM_ENTRY(WM_SYSKEYUP, AFX_WM_KEY(OnSysKeyUp))
#define ON_WM_SYSCHAR() AFX_WM_ENTRY(WM_SYSCHAR, AFX_WM_KEY(OnSysChar))
// The answer is a set of DLGC_ flags naming the keys a control wants for itself; a dialog's
// keyboard navigation asks for it before using arrows, Tab or Enter.
#define ON_WM_GETDLGCODE() AFX_WM_ENTRY(WM_GETDLGCODE, *pResult = pThis->OnGetDlgCode(); return TRUE;)
// wParam is the identifier given to RegisterHotKey. The words of lParam are the MOD_ modifiers,
// then the virtual-key code, an order unlike that of the other key messages.
#define ON_WM_HOTKEY()                                                                                                 \
    AFX_WM_ENTRY(WM_HOTKEY, pThis->OnHotKey(static_cast<UINT>(wParam), LOWORD(lParam), HIWORD(lParam)); return TRUE;)
// wParam is the window that lost the focus and may be null, for example when the focus came from
// another program.
#define ON_WM_SETFOCUS()                                                                                               \
    AFX_WM_ENTRY(WM_SETFOCUS, pThis->OnSetFocus(CWnd::FromHandle(reinterpret_cast<HWND>(wParam))); return TRUE;)
// The mirror of ON_WM_SETFOCUS: wParam is the window receiving the focus, which may also be null.
#define ON_WM_KILLFOCUS()                                                                                              \
    AFX_WM_ENTRY(WM_KILLFOCUS, pThis->OnKillFocus(CWnd::FromHandle(reinterpret_cast<HWND>(wParam))); return TRUE;)
// The two halves of wParam are passed apart, around the other window: the low word is the WA_
// state, the high word is nonzero when the window is minimized.
#define ON_WM_ACTIVATE()                                                                                               \
    AFX_WM_ENTRY(WM_ACTIVATE,                                                                                          \
                 pThis->OnActivate(LOWORD(wParam), CWnd::FromHandle(reinterpret_cast<HWND>(lParam)), HIWORD(wParam));  \
                 return TRUE;)
// lParam is the identifier of the thread that owns the other program's window, hence a DWORD and
// not a window pointer.
#define ON_WM_ACTIVATEAPP()                                                                                            \
    AFX_WM_ENTRY(WM_ACTIVATEAPP, pThis->OnActivateApp(static_cast<BOOL>(wParam), static_cast<DWORD>(lParam));          \
                 return TRUE;)
// When wParam is FALSE, the answer TRUE lets the title bar change to its inactive look and FALSE
// prevents it. When wParam is TRUE the answer is ignored.
#define ON_WM_NCACTIVATE()                                                                                             \
    AFX_WM_ENTRY(WM_NCACTIVATE, *pResult = pThis->OnNcActivate(static_cast<BOOL>(wParam)); return TRUE;)
// lParam is 0 when ShowWindow itself caused the change; otherwise it is an SW_ status code, such
// as a parent being minimized.
#define ON_WM_SHOWWINDOW()                                                                                             \
    AFX_WM_ENTRY(WM_SHOWWINDOW, pThis->OnShowWindow(static_cast<BOOL>(wParam), static_cast<UINT>(lParam)); return TRUE;)
#define ON_WM_ENABLE() AFX_WM_ENTRY(WM_ENABLE, pThis->OnEnable(static_cast<BOOL>(wParam)); return TRUE;)
// Sent when something such as a modal dialog must end the current mode. Default handling releases
// the mouse capture, so a handler that tracks a drag should pass the message on as well as drop
// its own state.
#define ON_WM_CANCELMODE() AFX_WM_ENTRY(WM_CANCELMODE, pThis->OnCancelMode(); return TRUE;)

// ---- children: owner drawing, scrolling, notifications ----

#define ON_WM_DRAWITEM()                                                                                               \
    AFX_WM_ENTRY(WM_DRAWITEM, pThis->OnDrawItem(static_cast<int>(wParam), reinterpret_cast<LPDRAWITEMSTRUCT>(lParam)); \
                 *pResult = TRUE; return TRUE;)
// The handler returns its sizes by writing into the structure, and TRUE reports that it was filled
// in. wParam is the control's identifier, or 0 when the item belongs to a menu.
#define ON_WM_MEASUREITEM()                                                                                            \
    AFX_WM_ENTRY(WM_MEASUREITEM,                                                                                       \
                 pThis->OnMeasureItem(static_cast<int>(wParam), reinterpret_cast<LPMEASUREITEMSTRUCT>(lParam));        \
                 *pResult = TRUE; return TRUE;)
// Unlike its neighbours, this entry returns the handler's own value, because the order is the
// answer: -1, 0 or 1 for the first item sorting before, equal to or after the second.
#define ON_WM_COMPAREITEM()                                                                                            \
    AFX_WM_ENTRY(WM_COMPAREITEM, *pResult = pThis->OnCompareItem(static_cast<int>(wParam),                             \
                                                                 reinterpret_cast<LPCOMPAREITEMSTRUCT>(lParam));       \
                 return TRUE;)
// Gives the owner its chance to free whatever it attached to the item's data.
#define ON_WM_DELETEITEM()                                                                                             \
    AFX_WM_ENTRY(WM_DELETEITEM,                                                                                        \
                 pThis->OnDeleteItem(static_cast<int>(wParam), reinterpret_cast<LPDELETEITEMSTRUCT>(lParam));          \
                 *pResult = TRUE; return TRUE;)
// The low word of wParam is the SB_ code. The high word is a position only for SB_THUMBPOSITION
// and SB_THUMBTRACK, and holds just 16 bits, so a range above 65535 needs GetScrollInfo. lParam is
// null when the window's own scroll bar is used.
#define ON_WM_HSCROLL()                                                                                                \
    AFX_WM_ENTRY(WM_HSCROLL,                                                                                           \
                 pThis->OnHScroll(LOWORD(wParam), HIWORD(wParam),                                                      \
                                  reinterpret_cast<CScrollBar*>(CWnd::FromHandle(reinterpret_cast<HWND>(lParam))));    \
                 return TRUE;)
// Unpacks the same words as ON_WM_HSCROLL, with the same 16-bit limit on the position.
#define ON_WM_VSCROLL()                                                                                                \
    AFX_WM_ENTRY(WM_VSCROLL,                                                                                           \
                 pThis->OnVScroll(LOWORD(wParam), HIWORD(wParam),                                                      \
                                  reinterpret_cast<CScrollBar*>(CWnd::FromHandle(reinterpret_cast<HWND>(lParam))));    \
                 return TRUE;)
// Only the event in the low word is passed on, and lParam stays raw because its meaning depends on
// it: a child's handle for creation and destruction, a pair of coordinates for button presses.
#define ON_WM_PARENTNOTIFY() AFX_WM_ENTRY(WM_PARENTNOTIFY, pThis->OnParentNotify(LOWORD(wParam), lParam); return TRUE;)

// ---- the system and the session ----

#define ON_WM_SYSCOMMAND()                                                                                             \
    AFX_WM_ENTRY(WM_SYSCOMMAND, pThis->OnSysCommand(static_cast<UINT>(wParam), lParam); return TRUE;)
// wParam is the colour depth in bits per pixel, and the words of lParam are the new screen width
// and height.
#define ON_WM_DISPLAYCHANGE()                                                                                          \
    AFX_WM_ENTRY(WM_DISPLAYCHANGE, pThis->OnDisplayChange(static_cast<UINT>(wParam), LOWORD(lParam), HIWORD(lParam));  \
                 return TRUE;)
// FALSE from the handler objects to the end of the session. The reason flags in lParam are not
// passed on.
#define ON_WM_QUERYENDSESSION() AFX_WM_ENTRY(WM_QUERYENDSESSION, *pResult = pThis->OnQueryEndSession(); return TRUE;)
// wParam is FALSE when the session goes on after all, so final clean-up belongs only in the TRUE
// case.
#define ON_WM_ENDSESSION() AFX_WM_ENTRY(WM_ENDSESSION, pThis->OnEndSession(static_cast<BOOL>(wParam)); return TRUE;)
#define ON_WM_HELPINFO()                                                                                               \
    AFX_WM_ENTRY(WM_HELP, *pResult = pThis->OnHelpInfo(reinterpret_cast<HELPINFO*>(lParam)); return TRUE;)
// wParam is the sending window. The data belongs to the sender and is valid only during this call,
// so a handler that needs it later must copy it.
#define ON_WM_COPYDATA()                                                                                               \
    AFX_WM_ENTRY(WM_COPYDATA, *pResult = pThis->OnCopyData(CWnd::FromHandle(reinterpret_cast<HWND>(wParam)),           \
                                                           reinterpret_cast<COPYDATASTRUCT*>(lParam));                 \
                 return TRUE;)
// lParam is passed on raw because its meaning depends on the event: for a power-setting change it
// points to a structure, for others it carries little or nothing.
#define ON_WM_POWERBROADCAST()                                                                                         \
    AFX_WM_ENTRY(WM_POWERBROADCAST, *pResult = pThis->OnPowerBroadcast(static_cast<UINT>(wParam), lParam); return TRUE;)
#define ON_WM_FONTCHANGE() AFX_WM_ENTRY(WM_FONTCHANGE, pThis->OnFontChange(); return TRUE;)
#define ON_WM_SYSCOLORCHANGE() AFX_WM_ENTRY(WM_SYSCOLORCHANGE, pThis->OnSysColorChange(); return TRUE;)
// The high word of lParam mixes two values, which the masks split: 0x800E gives command 0x00E and
// device bits 0x8000. The low word holds the key flags. The result is TRUE whatever the handler
// did with the command.
#define ON_WM_APPCOMMAND()                                                                                             \
    AFX_WM_ENTRY(WM_APPCOMMAND, pThis->OnAppCommand(CWnd::FromHandle(reinterpret_cast<HWND>(wParam)),                  \
                                                    static_cast<UINT>(HIWORD(lParam) & 0x0FFF),                        \
                                                    HIWORD(lParam) & 0xF000, LOWORD(lParam));                          \
                 *pResult = TRUE; return TRUE;)

// ---- reflected to the control's own class ----

// HBRUSH CtlColor(CDC* pDC, UINT nCtlColor); a null brush lets the parent answer. Needs mfc/CDC.h where used.
#define ON_WM_CTLCOLOR_REFLECT()                                                                                       \
    {                                                                                                                  \
        WM_REFLECT_BASE + WM_CTLCOLOR, 0, 0, 0,                                                                        \
            AFX_MSG_HANDLER(HBRUSH brush = pThis->CtlColor(CDC::FromHandle(reinterpret_cast<HDC>(wParam)),             \
                                                           CWnd::GetCurrentMessage()->message - WM_CTLCOLORMSGBOX);    \
                            *pResult = reinterpret_cast<LRESULT>(brush); return brush != nullptr;)                     \
    }                                                                                                                  \
    ,
// void DrawItem(LPDRAWITEMSTRUCT), void MeasureItem(LPMEASUREITEMSTRUCT)
#define ON_WM_DRAWITEM_REFLECT()                                                                                       \
    {                                                                                                                  \
        WM_REFLECT_BASE + WM_DRAWITEM, 0, 0, 0,                                                                        \
            AFX_MSG_HANDLER(pThis->DrawItem(reinterpret_cast<LPDRAWITEMSTRUCT>(lParam)); *pResult = TRUE;              \
                            return TRUE;)                                                                              \
    }                                                                                                                  \
    ,
// Lets a control supply its own item sizes, written into the structure, so that the parent window
// needs no code for it.
#define ON_WM_MEASUREITEM_REFLECT()                                                                                    \
    {                                                                                                                  \
        WM_REFLECT_BASE + WM_MEASUREITEM, 0, 0, 0,                                                                     \
            AFX_MSG_HANDLER(pThis->MeasureItem(reinterpret_cast<LPMEASUREITEMSTRUCT>(lParam)); *pResult = TRUE;        \
                            return TRUE;)                                                                              \
    }                                                                                                                  \
    ,
// int CompareItem(LPCOMPAREITEMSTRUCT), void DeleteItem(LPDELETEITEMSTRUCT)
#define ON_WM_COMPAREITEM_REFLECT()                                                                                    \
    {                                                                                                                  \
        WM_REFLECT_BASE + WM_COMPAREITEM, 0, 0, 0,                                                                     \
            AFX_MSG_HANDLER(*pResult = pThis->CompareItem(reinterpret_cast<LPCOMPAREITEMSTRUCT>(lParam));              \
                            return TRUE;)                                                                              \
    }                                                                                                                  \
    ,
// The control's counterpart of ON_WM_DELETEITEM: the control frees its own item data, and the
// result is fixed at TRUE.
#define ON_WM_DELETEITEM_REFLECT()                                                                                     \
    {                                                                                                                  \
        WM_REFLECT_BASE + WM_DELETEITEM, 0, 0, 0,                                                                      \
            AFX_MSG_HANDLER(pThis->DeleteItem(reinterpret_cast<LPDELETEITEMSTRUCT>(lParam)); *pResult = TRUE;          \
                            return TRUE;)                                                                              \
    }                                                                                                                  \
    ,
// void HScroll(UINT nSBCode, UINT nPos), void VScroll(UINT nSBCode, UINT nPos)
#define ON_WM_HSCROLL_REFLECT()                                                                                        \
    {                                                                                                                  \
        WM_REFLECT_BASE + WM_HSCROLL, 0, 0, 0,                                                                         \
            AFX_MSG_HANDLER(pThis->HScroll(LOWORD(wParam), HIWORD(wParam)); return TRUE;)                              \
    }                                                                                                                  \
    ,
// No scroll bar pointer is passed because the control receiving the message is itself the scroll
// bar; position and code come from wParam as in the plain entry.
#define ON_WM_VSCROLL_REFLECT()                                                                                        \
    {                                                                                                                  \
        WM_REFLECT_BASE + WM_VSCROLL, 0, 0, 0,                                                                         \
            AFX_MSG_HANDLER(pThis->VScroll(LOWORD(wParam), HIWORD(wParam)); return TRUE;)                              \
    }                                                                                                                  \
    ,
