// CWnd: a window object over an HWND.
//
// Each process keeps one map from HWND to the permanent CWnd attached to it (Attach, Create, SubclassWindow);
// FromHandle of a window without one gives a temporary CWnd, owned by the calling thread and deleted at its next
// idle time, so a temporary pointer must not be kept. A window created through Create/CreateEx of a class whose
// procedure is AfxWndProc (AfxRegisterWndClass, the frame and default classes) gets its CWnd before WM_NCCREATE;
// a window of another class (a standard control) is subclassed as soon as CreateWindowEx returns.
//
// Messages go AfxWndProc -> WindowProc -> OnWndMsg -> message map -> DefWindowProc (the subclassed window's
// original procedure, or DefWindowProcA). Notifications from children (WM_COMMAND, WM_NOTIFY, WM_DRAWITEM, ...)
// are offered first to the child's own CWnd as reflected messages (WM_REFLECT_BASE + message).
//
// The Afx global functions (AfxGetApp, AfxGetMainWnd, AfxGetResourceHandle, AfxMessageBox,
// AfxRegisterWndClass ...) are declared in mfc/AfxGlobals.h, included here. The ON_WM_* map entries are in
// mfc/MessageMap.h, also included here.
#pragma once

#include "mfc/AfxGlobals.h"
#include "mfc/CCmdTarget.h"
#include "mfc/CPoint.h"
#include "mfc/CRect.h"
#include "mfc/CSize.h"
#include "mfc/CString.h"

#include <windows.h>

class CDC;
class CFont;
class CScrollBar;
class CWnd;
struct CCreateContext;

// The window procedure of every class the framework registers.
LRESULT CALLBACK AfxWndProc(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam);

// m_nFlags: a modal loop runs (WF_MODALLOOP) and goes on until EndModalLoop (WF_CONTINUEMODAL).
#define WF_CONTINUEMODAL 0x0004
#define WF_MODALLOOP 0x0008

// Flags of RunModalLoop.
#define MLF_NOIDLEMSG 0x0001
#define MLF_NOKICKIDLE 0x0002
#define MLF_SHOWONIDLE 0x0004

// Sent (not posted) to a modal loop's window when its queue runs empty.
#define WM_KICKIDLE 0x036A
#define WM_COMMANDHELP 0x0365
#define WM_IDLEUPDATECMDUI 0x0363
// Asked of the window CenterWindow would centre over: a window to centre over instead (0: itself).
#define WM_QUERYCENTERWND 0x036B
// The combined colour message the map entries of the WM_CTLCOLOR* messages use.
#ifndef WM_CTLCOLOR
#define WM_CTLCOLOR 0x0019
#endif
#define CTLCOLOR_MSGBOX 0
#define CTLCOLOR_EDIT 1
#define CTLCOLOR_LISTBOX 2
#define CTLCOLOR_BTN 3
#define CTLCOLOR_DLG 4
#define CTLCOLOR_SCROLLBAR 5
#define CTLCOLOR_STATIC 6

class CWnd : public CCmdTarget {
    DECLARE_DYNCREATE(CWnd)
public:
    CWnd();
    ~CWnd() override; // destroys a window still attached permanently

    HWND m_hWnd = nullptr;
    operator HWND() const { return m_hWnd; }
    HWND GetSafeHwnd() const { return m_hWnd; }
    BOOL operator==(const CWnd& other) const { return other.m_hWnd == m_hWnd; }
    BOOL operator!=(const CWnd& other) const { return other.m_hWnd != m_hWnd; }

    // ---- the HWND map ----
    static CWnd* FromHandle(HWND hWnd); // permanent, else a temporary of this thread; null for null
    static CWnd* FromHandlePermanent(HWND hWnd);
    static void DeleteTempMap(); // this thread's temporary objects
    BOOL Attach(HWND hWndNew);   // FALSE when null, already attached, or the window has a CWnd
    HWND Detach();

    // ---- creation and destruction ----
    virtual BOOL Create(LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd,
                        UINT nID, CCreateContext* pContext = nullptr);
    virtual BOOL CreateEx(DWORD dwExStyle, LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle, int x, int y,
                          int nWidth, int nHeight, HWND hWndParent, HMENU nIDorHMenu, LPVOID lpParam = nullptr);
    virtual BOOL CreateEx(DWORD dwExStyle, LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle, const RECT& rect,
                          CWnd* pParentWnd, UINT nID, LPVOID lpParam = nullptr);
    virtual BOOL DestroyWindow();
    // Called with the creation record before the window is made; FALSE stops the creation.
    virtual BOOL PreCreateWindow(CREATESTRUCT& cs);
    // Called after WM_NCDESTROY, when the CWnd is detached. Default: nothing; windows that own themselves delete.
    virtual void PostNcDestroy();

    // ---- subclassing ----
    BOOL SubclassWindow(HWND hWnd);
    BOOL SubclassDlgItem(UINT nID, CWnd* pParent);
    HWND UnsubclassWindow();
    // Called when the CWnd is attached to an existing window (subclassing, and CreateEx of a class that is not
    // the framework's) before its procedure is replaced.
    virtual void PreSubclassWindow();

    // ---- message handling ----
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // The default handling of the message being handled now.
    LRESULT Default();
    // The message this thread is handling now (through AfxWndProc), or null.
    static const MSG* GetCurrentMessage();
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    virtual BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult);
    // A child's notification offered to the child's CWnd; TRUE when it handled it (and *pResult is the answer).
    virtual BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
    BOOL ReflectChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
    // Offers the current message to hWndChild's CWnd (OnChildNotify).
    static BOOL ReflectLastMsg(HWND hWndChild, LRESULT* pResult = nullptr);
    BOOL SendChildNotifyLastMsg(LRESULT* pResult = nullptr);
    virtual BOOL PreTranslateMessage(MSG* pMsg);
    // Offers pMsg to PreTranslateMessage of its window and each parent up to and including hWndStop.
    static BOOL WalkPreTranslateTree(HWND hWndStop, MSG* pMsg);
    void SendMessageToDescendants(UINT message, WPARAM wParam = 0, LPARAM lParam = 0, BOOL bDeep = TRUE,
                                  BOOL bOnlyPerm = FALSE);

    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    LRESULT SendDlgItemMessage(int nID, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

    // ---- handlers on the stack ----
    // Counts one handler of this object running on the window's thread for the scope's life. The window
    // procedure opens one for every message; an object entered by other roads (a receiver of requests) opens its
    // own. A scope whose object was deleted meanwhile does not touch it again.
    class HandlerScope {
    public:
        explicit HandlerScope(CWnd* pWnd);
        ~HandlerScope();
        HandlerScope(const HandlerScope&) = delete;
        HandlerScope& operator=(const HandlerScope&) = delete;

    private:
        friend class CWnd;
        CWnd* m_pWnd;
        HandlerScope* m_pOuter;
    };
    // How many handlers of this object are on the stack now.
    int GetHandlerDepth() const { return m_nHandlerDepth; }

    // ---- modal loop (the dialog's DoModal) ----
    // Pumps messages until EndModalLoop; returns its result. While the queue is empty the window gets
    // WM_KICKIDLE (unless MLF_NOKICKIDLE) and, with MLF_SHOWONIDLE, is shown.
    int RunModalLoop(DWORD dwFlags = 0);
    virtual BOOL ContinueModal();
    virtual void EndModalLoop(int nResult);

    // ---- text ----
    void SetWindowText(LPCSTR lpszString);
    int GetWindowText(LPSTR lpszStringBuf, int nMaxCount) const;
    void GetWindowText(CString& rString) const;
    int GetWindowTextLength() const;

    // ---- geometry ----
    void GetWindowRect(LPRECT lpRect) const;
    void GetClientRect(LPRECT lpRect) const;
    void ClientToScreen(LPPOINT lpPoint) const;
    void ClientToScreen(LPRECT lpRect) const;
    void ScreenToClient(LPPOINT lpPoint) const;
    void ScreenToClient(LPRECT lpRect) const;
    void MapWindowPoints(CWnd* pwndTo, LPPOINT lpPoint, UINT nCount) const;
    void MapWindowPoints(CWnd* pwndTo, LPRECT lpRect) const;
    void MoveWindow(int x, int y, int nWidth, int nHeight, BOOL bRepaint = TRUE);
    void MoveWindow(LPCRECT lpRect, BOOL bRepaint = TRUE);
    BOOL SetWindowPos(const CWnd* pWndInsertAfter, int x, int y, int cx, int cy, UINT nFlags);
    // Centres the window on its owner or parent, or on the work area when there is none or it is hidden.
    void CenterWindow(CWnd* pAlternateOwner = nullptr);
    BOOL GetWindowPlacement(WINDOWPLACEMENT* lpwndpl) const;
    BOOL SetWindowPlacement(const WINDOWPLACEMENT* lpwndpl);
    int SetWindowRgn(HRGN hRgn, BOOL bRedraw);
    int GetWindowRgn(HRGN hRgn) const;
    BOOL BringWindowToTop();

    // ---- state ----
    BOOL ShowWindow(int nCmdShow);
    BOOL IsWindowVisible() const;
    BOOL IsWindowEnabled() const;
    BOOL EnableWindow(BOOL bEnable = TRUE);
    BOOL IsIconic() const;
    BOOL IsZoomed() const;
    BOOL IsChild(const CWnd* pWnd) const;
    DWORD GetStyle() const;
    DWORD GetExStyle() const;
    // Removes then adds the bits; FALSE when the style did not change. With nFlags, SetWindowPos(nFlags |
    // SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE) follows a change (SWP_FRAMECHANGED for frames).
    BOOL ModifyStyle(DWORD dwRemove, DWORD dwAdd, UINT nFlags = 0);
    BOOL ModifyStyleEx(DWORD dwRemove, DWORD dwAdd, UINT nFlags = 0);
    static BOOL ModifyStyle(HWND hWnd, DWORD dwRemove, DWORD dwAdd, UINT nFlags);
    static BOOL ModifyStyleEx(HWND hWnd, DWORD dwRemove, DWORD dwAdd, UINT nFlags);
    void DragAcceptFiles(BOOL bAccept = TRUE);
    BOOL SetWindowContextHelpId(DWORD dwContextHelpId);
    DWORD GetWindowContextHelpId() const;
    BOOL FlashWindow(BOOL bInvert);

    // ---- painting ----
    void Invalidate(BOOL bErase = TRUE);
    void InvalidateRect(LPCRECT lpRect, BOOL bErase = TRUE);
    void InvalidateRgn(HRGN hRgn, BOOL bErase = TRUE);
    void ValidateRect(LPCRECT lpRect);
    void ValidateRgn(HRGN hRgn);
    void UpdateWindow();
    BOOL RedrawWindow(LPCRECT lpRectUpdate = nullptr, HRGN hrgnUpdate = nullptr,
                      UINT flags = RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE);

    // ---- DC and font members (CWndGdi.cpp) ----
    CDC* GetDC();
    CDC* GetWindowDC();
    int ReleaseDC(CDC* pDC);
    void SetFont(CFont* pFont, BOOL bRedraw = TRUE);
    CFont* GetFont() const;

    // ---- relations ----
    CWnd* GetParent() const;
    CWnd* SetParent(CWnd* pWndNewParent);
    CWnd* GetOwner() const;
    void SetOwner(CWnd* pOwnerWnd);
    CWnd* GetTopLevelParent() const;
    CWnd* GetWindow(UINT nCmd) const;
    CWnd* GetDescendantWindow(int nID, BOOL bOnlyPerm = FALSE) const;
    static CWnd* GetDesktopWindow();
    static CWnd* GetForegroundWindow();
    static CWnd* GetActiveWindow();
    static CWnd* WindowFromPoint(POINT point);
    CWnd* ChildWindowFromPoint(POINT point) const;
    CWnd* SetActiveWindow();
    BOOL SetForegroundWindow();

    // ---- dialog items ----
    CWnd* GetDlgItem(int nID) const;
    int GetDlgCtrlID() const;
    int SetDlgCtrlID(int nID); // the previous ID
    void SetDlgItemText(int nID, LPCSTR lpszString);
    int GetDlgItemText(int nID, LPSTR lpStr, int nMaxCount) const;
    int GetDlgItemText(int nID, CString& rString) const;
    void SetDlgItemInt(int nID, UINT nValue, BOOL bSigned = TRUE);
    UINT GetDlgItemInt(int nID, BOOL* lpTrans = nullptr, BOOL bSigned = TRUE) const;
    void CheckDlgButton(int nIDButton, UINT nCheck);
    UINT IsDlgButtonChecked(int nIDButton) const;

    // ---- timers, focus, capture ----
    UINT_PTR SetTimer(UINT_PTR nIDEvent, UINT nElapse, TIMERPROC lpfnTimer = nullptr);
    BOOL KillTimer(UINT_PTR nIDEvent);
    CWnd* SetFocus();
    static CWnd* GetFocus();
    CWnd* SetCapture();
    static CWnd* GetCapture();
    static BOOL ReleaseCapture();

    // ---- help ----
    // Asks for help from the application's help file (CWinApp::WinHelp).
    virtual void WinHelp(DWORD_PTR dwData, UINT nCmd = HELP_CONTEXT);

    // ---- control container (CWndControl.cpp) ----
    // Creates the ActiveX control of class clsid (or ProgID pszClass) from the registry, activated in place as
    // a child of pParentWnd at rect with id nID; this CWnd then wraps the control's window (which keeps its own
    // object in the window map) and m_pCtrlSite is its site. pPersist: a stream of the control's properties.
    BOOL CreateControl(REFCLSID clsid, LPCSTR lpszWindowName, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd,
                       UINT nID, class CFile* pPersist = nullptr, BOOL bStorage = FALSE, BSTR bstrLicKey = nullptr);
    BOOL CreateControl(LPCSTR pszClass, LPCSTR lpszWindowName, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd,
                       UINT nID, CFile* pPersist = nullptr, BOOL bStorage = FALSE, BSTR bstrLicKey = nullptr);
    // Makes this CWnd the wrapper of the control nIDC (0: the one whose window this CWnd holds) of pWndParent.
    void AttachControlSite(CWnd* pWndParent, UINT nIDC = 0);
    // The wrapped control's IUnknown (no reference added), null when this CWnd wraps none.
    LPUNKNOWN GetControlUnknown();
    // Calls of the wrapped control's dispatch interface, as COleDispatchDriver's; failures are thrown.
    void InvokeHelper(DISPID dwDispID, WORD wFlags, VARTYPE vtRet, void* pvRet, const BYTE* pbParamInfo, ...);
    void GetProperty(DISPID dwDispID, VARTYPE vtProp, void* pvProp) const;
    // vtProp is a VARTYPE, taken as UINT: va_start needs a last named parameter that promotion leaves alone.
    void SetProperty(DISPID dwDispID, UINT vtProp, ...);
    class COleControlSite* m_pCtrlSite = nullptr;

private:
    // Closes the wrapped control when the CWnd goes.
    struct ControlSiteLink {
        CWnd* owner;
        ~ControlSiteLink();
    } m_ctrlSiteLink{this};

protected:
    // Default handlers of the window messages; each does the default handling of the current message unless
    // noted. A class routes a message to its handler with the matching ON_WM_* entry.
    afx_msg virtual int OnCreate(LPCREATESTRUCT lpCreateStruct);
    afx_msg virtual BOOL OnNcCreate(LPCREATESTRUCT lpCreateStruct);
    afx_msg virtual void OnDestroy();
    afx_msg virtual void OnNcDestroy(); // detaches the CWnd and calls PostNcDestroy
    // The outermost handler of this object returned and the object lives on.
    virtual void OnHandlersReturned();
    // Deletes this object now, or, while a handler of it is on the stack, when the outermost one returns: a
    // window that owns itself never disappears under the handler that destroyed it.
    void DeleteWhenHandlersReturn();
    afx_msg virtual void OnPaint();
    afx_msg virtual void OnNcPaint();
    afx_msg virtual BOOL OnEraseBkgnd(CDC* pDC);
    afx_msg virtual void OnSize(UINT nType, int cx, int cy);
    afx_msg virtual void OnSizing(UINT fwSide, LPRECT pRect);
    afx_msg virtual void OnMove(int x, int y);
    afx_msg virtual void OnMoving(UINT fwSide, LPRECT pRect);
    afx_msg virtual void OnEnterSizeMove();
    afx_msg virtual void OnExitSizeMove();
    afx_msg virtual void OnTimer(UINT_PTR nIDEvent);
    afx_msg virtual void OnClose();
    afx_msg virtual void OnLButtonDown(UINT nFlags, CPoint point);
    afx_msg virtual void OnLButtonUp(UINT nFlags, CPoint point);
    afx_msg virtual void OnLButtonDblClk(UINT nFlags, CPoint point);
    afx_msg virtual void OnRButtonDown(UINT nFlags, CPoint point);
    afx_msg virtual void OnRButtonUp(UINT nFlags, CPoint point);
    afx_msg virtual void OnRButtonDblClk(UINT nFlags, CPoint point);
    afx_msg virtual void OnMButtonDown(UINT nFlags, CPoint point);
    afx_msg virtual void OnMButtonUp(UINT nFlags, CPoint point);
    afx_msg virtual void OnMButtonDblClk(UINT nFlags, CPoint point);
    afx_msg virtual void OnMouseMove(UINT nFlags, CPoint point);
    afx_msg virtual BOOL OnMouseWheel(UINT nFlags, short zDelta, CPoint pt);
    afx_msg virtual int OnMouseActivate(CWnd* pDesktopWnd, UINT nHitTest, UINT message);
    afx_msg virtual void OnMouseLeave();
    afx_msg virtual void OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags);
    afx_msg virtual void OnKeyUp(UINT nChar, UINT nRepCnt, UINT nFlags);
    afx_msg virtual void OnChar(UINT nChar, UINT nRepCnt, UINT nFlags);
    afx_msg virtual void OnSysKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags);
    afx_msg virtual void OnSysKeyUp(UINT nChar, UINT nRepCnt, UINT nFlags);
    afx_msg virtual void OnSysChar(UINT nChar, UINT nRepCnt, UINT nFlags);
    afx_msg virtual UINT OnGetDlgCode();
    afx_msg virtual void OnSetFocus(CWnd* pOldWnd);
    afx_msg virtual void OnKillFocus(CWnd* pNewWnd);
    afx_msg virtual void OnActivate(UINT nState, CWnd* pWndOther, BOOL bMinimized);
    afx_msg virtual void OnActivateApp(BOOL bActive, DWORD dwThreadID);
    afx_msg virtual BOOL OnNcActivate(BOOL bActive);
    afx_msg virtual void OnShowWindow(BOOL bShow, UINT nStatus);
    afx_msg virtual void OnEnable(BOOL bEnable);
    afx_msg virtual void OnWindowPosChanging(WINDOWPOS* lpwndpos);
    afx_msg virtual void OnWindowPosChanged(WINDOWPOS* lpwndpos);
    afx_msg virtual void OnGetMinMaxInfo(MINMAXINFO* lpMMI);
    afx_msg virtual LRESULT OnNcHitTest(CPoint point);
    afx_msg virtual void OnNcCalcSize(BOOL bCalcValidRects, NCCALCSIZE_PARAMS* lpncsp);
    afx_msg virtual void OnNcLButtonDown(UINT nHitTest, CPoint point);
    afx_msg virtual void OnNcLButtonUp(UINT nHitTest, CPoint point);
    afx_msg virtual void OnNcLButtonDblClk(UINT nHitTest, CPoint point);
    afx_msg virtual void OnNcRButtonDown(UINT nHitTest, CPoint point);
    afx_msg virtual void OnNcMButtonDown(UINT nHitTest, CPoint point);
    afx_msg virtual void OnNcMouseMove(UINT nHitTest, CPoint point);
    afx_msg virtual BOOL OnSetCursor(CWnd* pWnd, UINT nHitTest, UINT message);
    // The colour handlers and the owner-draw, scroll and item handlers first offer the message to the child's
    // CWnd (reflection), then do the default handling.
    afx_msg virtual HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);
    afx_msg virtual void OnDrawItem(int nIDCtl, LPDRAWITEMSTRUCT lpDrawItemStruct);
    afx_msg virtual void OnMeasureItem(int nIDCtl, LPMEASUREITEMSTRUCT lpMeasureItemStruct);
    afx_msg virtual int OnCompareItem(int nIDCtl, LPCOMPAREITEMSTRUCT lpCompareItemStruct);
    afx_msg virtual void OnDeleteItem(int nIDCtl, LPDELETEITEMSTRUCT lpDeleteItemStruct);
    afx_msg virtual void OnHScroll(UINT nSBCode, UINT nPos, CScrollBar* pScrollBar);
    afx_msg virtual void OnVScroll(UINT nSBCode, UINT nPos, CScrollBar* pScrollBar);
    afx_msg virtual void OnContextMenu(CWnd* pWnd, CPoint pos);
    afx_msg virtual void OnDropFiles(HDROP hDropInfo);
    afx_msg virtual void OnHotKey(UINT nHotKeyId, UINT nKey1, UINT nKey2);
    afx_msg virtual void OnDisplayChange(UINT nImageDepth, int cxScreen, int cyScreen);
    afx_msg virtual BOOL OnQueryEndSession();
    afx_msg virtual void OnEndSession(BOOL bEnding);
    afx_msg virtual void OnSysCommand(UINT nID, LPARAM lParam);
    afx_msg virtual void OnCaptureChanged(CWnd* pWnd);
    afx_msg virtual BOOL OnHelpInfo(HELPINFO* pHelpInfo);
    afx_msg virtual BOOL OnCopyData(CWnd* pWnd, COPYDATASTRUCT* pCopyDataStruct);
    afx_msg virtual UINT OnPowerBroadcast(UINT nPowerEvent, LPARAM nEventData);
    afx_msg virtual void OnFontChange();
    afx_msg virtual void OnSysColorChange();
    afx_msg virtual void OnCancelMode();
    afx_msg virtual void OnParentNotify(UINT message, LPARAM lParam);
    afx_msg virtual void OnStyleChanged(int nStyleType, LPSTYLESTRUCT lpStyleStruct);
    afx_msg virtual void OnAppCommand(CWnd* pWnd, UINT nCmd, UINT nDevice, UINT nKey);

    WNDPROC m_pfnSuper = nullptr; // the original procedure of a subclassed window
    int m_nFlags = 0;
    int m_nModalResult = -1;

    DECLARE_MESSAGE_MAP()

private:
    friend LRESULT CALLBACK AfxWndProc(HWND, UINT, WPARAM, LPARAM);
    friend class CWndCreateScope;
    bool m_bInModalLoop = false;
    int m_nHandlerDepth = 0;
    bool m_bDeleteWhenReturned = false;
    bool m_bTemporary = false;
    LRESULT DefaultChildMessage(UINT message, WPARAM wParam, LPARAM lParam);
};

#include "mfc/MessageMap.h"
