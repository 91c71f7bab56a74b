// The snapshot's result: where the picture was saved, until a click or the next item removes it.
#pragma once

#include "OverlayItem.h"

class CSnapShotOverlay : public COverlayItem {
public:
    explicit CSnapShotOverlay(const CString& fileName);
    void Display(CDC* pDC, CRect rect) override;

private:
    CString m_strFileName;
};
