// The crop and zoom rectangle while the user drags it.
#pragma once

#include "OverlayItem.h"

class CTrackerRectOverlay : public COverlayItem {
public:
    CTrackerRectOverlay(int left, int top, int right, int bottom, int lifetime);
    void Display(CDC* pDC, CRect rect) override;

private:
    CRect m_rect;
};
