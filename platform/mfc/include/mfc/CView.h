// CView: a child window of a frame that shows a document. WM_PAINT draws through OnDraw with a CPaintDC; the
// view joins the document of its creation context when it is created and leaves it when it is destroyed. A
// view lives on the heap and deletes itself after its window is gone.
#pragma once

#include "mfc/CWnd.h"

class CDC;
class CDocument;
class CFrameWnd;

// Sent to the views of a frame once their document is loaded.
#ifndef WM_INITIALUPDATE
#define WM_INITIALUPDATE 0x0364
#endif

class CView : public CWnd {
    DECLARE_DYNAMIC(CView)
public:
    ~CView() override;

    CDocument* GetDocument() const { return m_pDocument; }
    // The nearest frame window among the parents, or null.
    CFrameWnd* GetParentFrame() const;

    virtual void OnDraw(CDC* pDC) = 0;
    // Default: OnUpdate(nullptr, 0, nullptr).
    virtual void OnInitialUpdate();
    // Default: the whole view is repainted.
    virtual void OnUpdate(CView* pSender, LPARAM lHint, CObject* pHint);

    BOOL PreCreateWindow(CREATESTRUCT& cs) override;

protected:
    CView();
    friend class CDocument;

    afx_msg int OnCreate(LPCREATESTRUCT lpCreateStruct) override;
    afx_msg void OnPaint() override;
    afx_msg LRESULT OnInitialUpdateMessage(WPARAM wParam, LPARAM lParam);
    void PostNcDestroy() override; // deletes the view

    CDocument* m_pDocument = nullptr;

    DECLARE_MESSAGE_MAP()
};
