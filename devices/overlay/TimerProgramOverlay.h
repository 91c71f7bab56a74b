// The countdown to a timer program, with the hint how to cancel it.
#pragma once

#include "OverlayItem.h"

class CTimerProgramOverlay : public COverlayItem {
public:
    explicit CTimerProgramOverlay(int secondsLeft);
    void Display(CDC* pDC, CRect rect) override;

private:
    CString m_strFirstLine;
    CString m_strSecondLine;
};
