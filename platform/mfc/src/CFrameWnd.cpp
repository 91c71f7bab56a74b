/*
 * Runs a frame window whose client area is filled by a view. LoadFrame prepares title, icon and
 * class and calls Create; during window creation OnCreate passes the creation context to
 * OnCreateClient, which builds the view through CreateView. m_pViewActiveWnd then receives the
 * focus and the first chance at commands, and RecalcLayout keeps the pane with ID
 * AFX_IDW_PANE_FIRST at client size. On destruction the view pointers are cleared and the frame
 * deletes itself.
 */
#include "mfc/CFrameWnd.h"

#include "mfc/CWinApp.h"

IMPLEMENT_DYNCREATE(CFrameWnd, CWnd)

const CRect CFrameWnd::rectDefault(CW_USEDEFAULT, CW_USEDEFAULT, 0, 0);

BEGIN_MESSAGE_MAP(CFrameWnd, CWnd)
ON_WM_CREATE()
ON_WM_CLOSE()
ON_WM_NCDESTROY()
ON_WM_SIZE()
ON_WM_SETFOCUS()
END_MESSAGE_MAP()

CFrameWnd::CFrameWnd() = default;
CFrameWnd::~CFrameWnd() = default;

BOOL CFrameWnd::PreCreateWindow(CREATESTRUCT& cs) {
    // A class named by the caller is kept. The default passes a system colour as its brush, which
    // Windows expects as the colour index plus one.
    if (!cs.lpszClass) {
        cs.lpszClass = AfxRegisterWndClass(CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW, ::LoadCursorA(nullptr, IDC_ARROW),
                                           reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1)));
        if (!cs.lpszClass)
            return FALSE;
    }
    // The title bits are the framework's, not the window system's.
    cs.style &= ~static_cast<LONG>(FWS_ADDTOTITLE | FWS_PREFIXTITLE | FWS_SNAPTOBARS);
    return TRUE;
}

BOOL CFrameWnd::Create(LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd,
                       LPCSTR lpszMenuName, DWORD dwExStyle, CCreateContext* pContext) {
    HMENU menu = nullptr;
    if (lpszMenuName) {
        menu = ::LoadMenuA(AfxGetResourceHandle(), lpszMenuName);
        if (!menu)
            return FALSE;
    }
    int width = CW_USEDEFAULT;
    int height = 0;
    // For a default position the size is not computed, since 0 minus CW_USEDEFAULT would overflow
    // an int. A width of CW_USEDEFAULT lets Windows choose the size and ignore the height.
    if (rect.left != CW_USEDEFAULT) {
        width = rect.right - rect.left;
        height = rect.bottom - rect.top;
    }
    if (!CreateEx(dwExStyle, lpszClassName, lpszWindowName, dwStyle, rect.left, rect.top, width, height,
                  pParentWnd ? pParentWnd->m_hWnd : nullptr, menu, pContext)) {
        // A window owns its menu once created; until then the menu has to be freed here.
        if (menu)
            ::DestroyMenu(menu);
        return FALSE;
    }
    return TRUE;
}

BOOL CFrameWnd::LoadFrame(UINT nIDResource, DWORD dwDefaultStyle, CWnd* pParentWnd, CCreateContext* pContext) {
    m_nIDResource = nIDResource;
    CString title;
    if (title.LoadString(nIDResource)) {
        // The title is the text before the first newline: "Viewer\nDoc" gives "Viewer". Without a
        // string resource it stays empty.
        const int newline = title.Find('\n');
        if (newline >= 0)
            title = title.Left(newline);
    }
    HICON icon = ::LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCEA(nIDResource));
    LPCSTR className = AfxRegisterWndClass(CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW, ::LoadCursorA(nullptr, IDC_ARROW),
                                           reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1)), icon);
    if (!className)
        return FALSE;
    return Create(className, title, dwDefaultStyle, rectDefault, pParentWnd, nullptr, 0, pContext);
}

int CFrameWnd::OnCreate(LPCREATESTRUCT lpCreateStruct) {
    if (CWnd::OnCreate(lpCreateStruct) == -1)
        return -1;
    // Returning -1 makes Windows destroy the window, so a view that cannot be created makes the
    // frame's creation fail too.
    return OnCreateClient(lpCreateStruct, static_cast<CCreateContext*>(lpCreateStruct->lpCreateParams)) ? 0 : -1;
}

BOOL CFrameWnd::OnCreateClient(LPCREATESTRUCT, CCreateContext* pContext) {
    // A missing context or view class is not an error; the frame just starts without a view.
    if (pContext && pContext->m_pNewViewClass && !CreateView(pContext, AFX_IDW_PANE_FIRST))
        return FALSE;
    return TRUE;
}

CWnd* CFrameWnd::CreateView(CCreateContext* pContext, UINT nID) {
    if (!pContext || !pContext->m_pNewViewClass)
        return nullptr;
    CObject* object = pContext->m_pNewViewClass->CreateObject();
    auto* view = dynamic_cast<CWnd*>(object);
    if (!view) {
        // Covers a class not derived from CWnd as well as a failed CreateObject, where deleting
        // null does nothing.
        delete object;
        return nullptr;
    }
    // A view deletes itself when its window goes (its PostNcDestroy), also when the creation fails.
    if (!view->Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 0, 0, 0), this, nID, pContext))
        return nullptr;
    // Only the first view becomes active here; later ones leave the choice unchanged.
    if (!m_pViewActiveWnd)
        m_pViewActiveWnd = view;
    // The view was created with an empty rectangle and gets its real size here if it is the first
    // pane.
    RecalcLayout();
    return view;
}

void CFrameWnd::InitialUpdateFrame(CDocument* pDoc, BOOL bMakeVisible) {
    (void)pDoc;
    if (!m_pViewActiveWnd) {
        HWND pane = ::GetDlgItem(m_hWnd, AFX_IDW_PANE_FIRST);
        // FromHandlePermanent finds only an existing C++ object, so no temporary wrapper is kept
        // in the member.
        m_pViewActiveWnd = FromHandlePermanent(pane);
    }
    // Views update before the frame is shown, so they have their content when first painted.
    SendMessageToDescendants(WM_INITIALUPDATE, 0, 0, TRUE, TRUE);
    if (bMakeVisible)
        ActivateFrame();
}

void CFrameWnd::SetActiveViewParts(CView* pView, CWnd* pViewWnd, GetDocumentFn pfnGetDocument, BOOL bNotify) {
    (void)bNotify;
    m_pViewActive = pView;
    m_pViewActiveWnd = pViewWnd;
    m_pfnGetDocument = pfnGetDocument;
    // Focus moves only while the frame is visible; a hidden frame passes it on through OnSetFocus
    // once it gets the focus itself.
    if (pViewWnd && pViewWnd->m_hWnd && ::IsWindowVisible(m_hWnd))
        pViewWnd->SetFocus();
}

CDocument* CFrameWnd::GetActiveDocument() {
    // CreateView sets the window but not the function, so the result stays null until
    // SetActiveViewParts supplies one.
    if (!m_pViewActiveWnd || !m_pfnGetDocument)
        return nullptr;
    return m_pfnGetDocument(m_pViewActiveWnd);
}

void CFrameWnd::ActivateFrame(int nCmdShow) {
    // With -1 the command follows the current state: hidden gives SW_SHOWNORMAL, minimized gives
    // SW_RESTORE, and otherwise SW_SHOW leaves a maximized frame maximized.
    if (nCmdShow == -1) {
        if (!IsWindowVisible())
            nCmdShow = SW_SHOWNORMAL;
        else if (IsIconic())
            nCmdShow = SW_RESTORE;
        else
            nCmdShow = SW_SHOW;
    }
    ShowWindow(nCmdShow);
    // Skipped when the command was one that hides the frame, such as SW_HIDE.
    if (IsWindowVisible()) {
        BringWindowToTop();
        SetForegroundWindow();
    }
}

void CFrameWnd::RecalcLayout(BOOL bNotify) {
    (void)bNotify;
    HWND pane = ::GetDlgItem(m_hWnd, AFX_IDW_PANE_FIRST);
    // Size messages can arrive before a view exists, so a missing pane is normal.
    if (!pane)
        return;
    RECT client{};
    GetClientRect(&client);
    ::MoveWindow(pane, client.left, client.top, client.right - client.left, client.bottom - client.top, TRUE);
}

BOOL CFrameWnd::OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) {
    // The active view (which passes on to its document) first, then the frame, then the application.
    CWnd* view = m_pViewActiveWnd;
    if (view && view->m_hWnd && view->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo))
        return TRUE;
    if (CWnd::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo))
        return TRUE;
    CWinApp* app = AfxGetApp();
    return app && app->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo);
}

void CFrameWnd::OnClose() {
    DestroyWindow();
}

void CFrameWnd::OnNcDestroy() {
    // Child windows are gone by the time WM_NCDESTROY arrives, and views delete themselves with
    // their windows, so these pointers would dangle. They are cleared before the base call, which
    // leads on to PostNcDestroy.
    m_pViewActive = nullptr;
    m_pViewActiveWnd = nullptr;
    m_pfnGetDocument = nullptr;
    CWnd::OnNcDestroy(); // ends the application when this is its main window
}

void CFrameWnd::OnSize(UINT nType, int cx, int cy) {
    CWnd::OnSize(nType, cx, cy);
    // A minimized frame has an empty client area, and laying out then would shrink the view to
    // nothing.
    if (nType != SIZE_MINIMIZED)
        RecalcLayout();
}

void CFrameWnd::OnSetFocus(CWnd* pOldWnd) {
    // The focus belongs to the view inside.
    if (m_pViewActiveWnd && m_pViewActiveWnd->m_hWnd)
        m_pViewActiveWnd->SetFocus();
    else
        CWnd::OnSetFocus(pOldWnd);
}

// The frame frees itself after its window is gone, so it must be created with new and not used or
// deleted by the caller afterwards.
void CFrameWnd::PostNcDestroy() {
    DeleteWhenHandlersReturn();
}
