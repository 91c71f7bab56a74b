// CSliderCtrl: a "msctls_trackbar32" control; its moves reach the parent as WM_HSCROLL or WM_VSCROLL.
#pragma once

#include "mfc/CWnd.h"

// Wraps a trackbar's position, range, step sizes and part rectangles in typed calls on a CWnd.
// Constructing the object and calling Create are separate steps.
class CSliderCtrl : public CWnd {
    DECLARE_DYNAMIC(CSliderCtrl)
public:
    CSliderCtrl() = default;
    ~CSliderCtrl() override;

    using CWnd::Create;
    BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID);
    int GetPos() const;
    void SetPos(int nPos);
    void GetRange(int& nMin, int& nMax) const;
    int GetRangeMin() const;
    int GetRangeMax() const;
    // The range setters default bRedraw to FALSE, unlike CScrollBar's, so a caller that wants the
    // new range drawn at once passes TRUE.
    void SetRange(int nMin, int nMax, BOOL bRedraw = FALSE);
    void SetRangeMin(int nMin, BOOL bRedraw = FALSE);
    void SetRangeMax(int nMax, BOOL bRedraw = FALSE);
    int GetLineSize() const;
    int SetLineSize(int nSize);
    int GetPageSize() const;
    int SetPageSize(int nSize);
    void SetTicFreq(int nFreq);
    void GetThumbRect(LPRECT lprc) const;
    void GetChannelRect(LPRECT lprc) const;
};
