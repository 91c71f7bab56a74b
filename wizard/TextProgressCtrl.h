// CTextProgressCtrl: a progress bar that paints itself - the bar, the rest of the track, and a centred text in
// inverse colours (over the bar in the background colour, over the rest in the bar colour). The text is the
// window text, or the percentage when that is empty.
#pragma once

#include "mfc/CProgressCtrl.h"
#include "mfc/CString.h"

class CTextProgressCtrl : public CProgressCtrl {
public:
    CTextProgressCtrl();
    ~CTextProgressCtrl() override;

    void SetRange(int nLower, int nUpper);
    void GetRange(int& nLower, int& nUpper) const;
    // -1 without a window; otherwise the position before. Repaints at once when the bar's width changes.
    int SetPos(int nPos);
    int GetPos() const { return m_nPos; }
    int OffsetPos(int nPos);
    int SetStep(int nStep);
    int StepIt();
    void SetShowText(bool bShow);
    bool GetShowText() const { return m_bShowText; }
    CString GetText() const { return m_strText; }

    void SetBarColour(COLORREF colour) { m_crBar = colour; }
    COLORREF GetBarColour() const { return m_crBar; }
    void SetBgColour(COLORREF colour) { m_crBackground = colour; }
    COLORREF GetBgColour() const { return m_crBackground; }
    void SetTextBkColour(COLORREF colour) { m_crTextOverBackground = colour; }
    COLORREF GetTextBkColour() const { return m_crTextOverBackground; }
    void SetTextForeColour(COLORREF colour) { m_crTextOverBar = colour; }
    COLORREF GetTextForeColour() const { return m_crTextOverBar; }
    // How often the control painted itself (tests read it).
    int GetPaintCount() const { return m_nPaints; }

protected:
    afx_msg void OnPaint() override;
    afx_msg BOOL OnEraseBkgnd(CDC* pDC) override;
    afx_msg void OnSize(UINT nType, int cx, int cy) override;
    afx_msg LRESULT OnSetText(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnGetText(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnGetTextLength(WPARAM wParam, LPARAM lParam);
    DECLARE_MESSAGE_MAP()

private:
    int m_nPos = 0;
    int m_nStepSize = 1;
    int m_nMax = 100;
    int m_nMin = 0;
    CString m_strText;
    bool m_bShowText = true;
    int m_nBarWidth = -1;
    COLORREF m_crBar;
    COLORREF m_crBackground;
    COLORREF m_crTextOverBackground;
    COLORREF m_crTextOverBar;
    int m_nPaints = 0;
};
