// The shutter of a snapshot: two black bars closing from the top and the bottom.
#pragma once

#include "OverlayItem.h"

class CSnapShotShutterOverlay : public COverlayItem {
public:
    // 0 open, 100 closed.
    explicit CSnapShotShutterOverlay(int closurePercent);
    void Display(CDC* pDC, CRect rect) override;

private:
    int m_nClosure;
};
