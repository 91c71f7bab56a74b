// The small popup that shows a list cell's whole text over the cell when the cell is too narrow for it.
#pragma once

#include <afx.h>

#include "mfc/CRect.h"
#include "mfc/CString.h"
#include "mfc/CWnd.h"

class CTitleTip : public CWnd {
public:
    // Registers the window class "ZTitleTip" once per process; throws the framework's resource exception
    // when it cannot.
    CTitleTip();
    ~CTitleTip() override;

    using CWnd::Create;
    // A topmost tool window without a parent window; the parent is the list it serves.
    virtual BOOL Create(CWnd* pParentWnd);
    // The cell in the parent's client coordinates, its text, and where the text starts in it.
    void Show(CRect rectTitle, LPCTSTR lpszTitleText, int xoffset = 0);
    void SetBackgroundBrush(HBRUSH brush) { m_hbrBackground = brush; }
    void SetBackgroundColor(COLORREF color) { m_clrBackground = color; }
    void SetForegroundColor(COLORREF color) { m_clrText = color; }

    BOOL PreTranslateMessage(MSG* pMsg) override;

protected:
    afx_msg void OnMouseMove(UINT nFlags, CPoint point) override;
    afx_msg void OnPaint() override;
    DECLARE_MESSAGE_MAP()

private:
    void DrawTitle(CDC* pDC);

    CWnd* m_pParentWnd = nullptr;
    CRect m_rectTitle;
    HBRUSH m_hbrBackground = nullptr;
    COLORREF m_clrBackground;
    COLORREF m_clrText;
    int m_nTextOffset = 2;
    CString m_strText; // the text shown, so that a repaint shows it again
};
