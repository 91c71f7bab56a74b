// CButton: a "BUTTON" control (push button, check box, radio button, group box or owner-drawn button).
//
// An owner-drawn button (BS_OWNERDRAW) is drawn by its own object: the parent's WM_DRAWITEM is reflected to the
// control's CWnd, which calls DrawItem.
#pragma once

#include "mfc/CWnd.h"

class CButton : public CWnd {
    DECLARE_DYNAMIC(CButton)
public:
    CButton() = default;
    ~CButton() override;

    using CWnd::Create;
    BOOL Create(LPCTSTR lpszCaption, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID);

    // BST_ flags: checked state, BST_PUSHED while highlighted, BST_FOCUS while it has the focus.
    UINT GetState() const;
    void SetState(BOOL bHighlight);
    int GetCheck() const;
    void SetCheck(int nCheck);
    // The BS_ part of the window style.
    UINT GetButtonStyle() const;
    void SetButtonStyle(UINT nStyle, BOOL bRedraw = TRUE);
    // The bitmap shown by a BS_BITMAP button; the previous one is returned, not deleted.
    HBITMAP SetBitmap(HBITMAP hBitmap);
    HBITMAP GetBitmap() const;

    // Owner-drawn buttons override this to paint; the base draws nothing.
    virtual void DrawItem(LPDRAWITEMSTRUCT lpDrawItemStruct);

protected:
    BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pLResult) override;
};
