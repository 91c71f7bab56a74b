// The transport symbol at the bottom right: play, stop, pause or record.
#pragma once

#include "OverlayItem.h"

class CCommandMediaControlOverlay : public COverlayItem {
public:
    enum { kPlay = 0, kStop = 1, kPause = 2, kRecord = 3 };

    CCommandMediaControlOverlay(int symbol, int lifetime, int blinkPeriod);
    void Display(CDC* pDC, CRect rect) override;

private:
    int m_nSymbol;
};
