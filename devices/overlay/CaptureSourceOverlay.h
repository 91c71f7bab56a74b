// The name of the video input, top left: the tuner, or the line input and its connector.
#pragma once

#include "OverlayItem.h"

class CCaptureSourceOverlay : public COverlayItem {
public:
    // Source 2 is the tuner, 0 composite, any other value S-Video.
    CCaptureSourceOverlay(int source, int lifetime);
    void Display(CDC* pDC, CRect rect) override;

private:
    CString m_strFirstLine;
    CString m_strSecondLine;
};
