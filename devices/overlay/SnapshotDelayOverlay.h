// The countdown to a delayed snapshot, at the bottom of the picture.
#pragma once

#include "OverlayItem.h"

class CSnapshotDelayOverlay : public COverlayItem {
public:
    explicit CSnapshotDelayOverlay(int secondsLeft);
    void Display(CDC* pDC, CRect rect) override;

private:
    CString m_strText;
};
