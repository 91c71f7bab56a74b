// CFrameWnd: a top-level frame window. Closing it destroys it; the application's main frame ends the message
// loop when it goes (WM_QUIT); the object deletes itself after its window is gone, so frames live on the heap.
// Commands reach the active view first, then the frame, then the application.
#pragma once

#include "mfc/CCreateContext.h"
#include "mfc/CWnd.h"

#include <windows.h>

#include <cstddef>

class CDocument;
class CView;

// The child ID of a frame's first pane (its view).
#define AFX_IDW_PANE_FIRST 0xE900
// Sent to a frame's child objects when their document is ready.
#define WM_INITIALUPDATE 0x0364

#define FWS_ADDTOTITLE 0x00008000L
#define FWS_PREFIXTITLE 0x00004000L
#define FWS_SNAPTOBARS 0x00002000L

class CFrameWnd : public CWnd {
    DECLARE_DYNCREATE(CFrameWnd)
public:
    static const CRect rectDefault; // CW_USEDEFAULT position and size

    CFrameWnd();
    ~CFrameWnd() override;

    using CWnd::Create;
    // A frame of a class registered by AfxRegisterWndClass unless lpszClassName names one.
    virtual BOOL Create(LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle = WS_OVERLAPPEDWINDOW,
                        const RECT& rect = rectDefault, CWnd* pParentWnd = nullptr, LPCSTR lpszMenuName = nullptr,
                        DWORD dwExStyle = 0, CCreateContext* pContext = nullptr);
    // A frame titled with the first "\n" field of string nIDResource (of the current resource module), its icon
    // that resource's icon when there is one; the view of pContext is created inside it.
    virtual BOOL LoadFrame(UINT nIDResource, DWORD dwDefaultStyle = WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE,
                           CWnd* pParentWnd = nullptr, CCreateContext* pContext = nullptr);
    // Shows the frame (nCmdShow, or SW_SHOW / its restored state when -1) and brings it to the top.
    virtual void ActivateFrame(int nCmdShow = -1);
    // Sizes the view (the child AFX_IDW_PANE_FIRST) to the client area.
    virtual void RecalcLayout(BOOL bNotify = TRUE);
    BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) override;

    CView* GetActiveView() const { return m_pViewActive; }
    // A template so that the view's class (declared by the document classes) is complete where it is called.
    template <class TView> void SetActiveView(TView* pViewNew, BOOL bNotify = TRUE) {
        SetActiveViewParts(pViewNew, pViewNew, pViewNew ? &ViewDocument<TView> : nullptr, bNotify);
    }
    void SetActiveView(std::nullptr_t, BOOL bNotify = TRUE) { SetActiveViewParts(nullptr, nullptr, nullptr, bNotify); }
    // The document of the active view, or null.
    virtual CDocument* GetActiveDocument();
    // Makes the view pContext names (m_pNewViewClass) as the child AFX_IDW_PANE_FIRST; null on failure.
    CWnd* CreateView(CCreateContext* pContext, UINT nID = AFX_IDW_PANE_FIRST);
    // After the document is loaded: WM_INITIALUPDATE to every child object (the views' OnInitialUpdate), then
    // ActivateFrame when bMakeVisible.
    void InitialUpdateFrame(CDocument* pDoc, BOOL bMakeVisible = TRUE);

    BOOL PreCreateWindow(CREATESTRUCT& cs) override;

    UINT m_nIDHelp = 0;

protected:
    // Creates the client area, by default the view pContext names.
    virtual BOOL OnCreateClient(LPCREATESTRUCT lpcs, CCreateContext* pContext);
    afx_msg int OnCreate(LPCREATESTRUCT lpCreateStruct) override;
    afx_msg void OnClose() override;
    afx_msg void OnNcDestroy() override;
    afx_msg void OnSize(UINT nType, int cx, int cy) override;
    afx_msg void OnSetFocus(CWnd* pOldWnd) override;
    void PostNcDestroy() override; // deletes the object

    CView* m_pViewActive = nullptr;
    CWnd* m_pViewActiveWnd = nullptr; // the same object as a window, for routing
    UINT m_nIDResource = 0;

    DECLARE_MESSAGE_MAP()

private:
    using GetDocumentFn = CDocument* (*)(CWnd* pView);
    template <class TView> static CDocument* ViewDocument(CWnd* pView) {
        return static_cast<TView*>(pView)->GetDocument();
    }
    void SetActiveViewParts(CView* pView, CWnd* pViewWnd, GetDocumentFn pfnGetDocument, BOOL bNotify);
    GetDocumentFn m_pfnGetDocument = nullptr;
};
