// The volume title and bars in the lower part of the picture; red when muted.
#pragma once

#include "OverlayItem.h"

class CVolumeOverlay : public COverlayItem {
public:
    CVolumeOverlay(int levelPercent, BOOL muted, int lifetime);
    void Display(CDC* pDC, CRect rect) override;

private:
    int m_nLevel;
    BOOL m_bMuted;
};
