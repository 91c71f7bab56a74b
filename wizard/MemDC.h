// CMemDC: an off-screen drawing context over a target context's clip box; what is drawn into it reaches the
// target in one copy when it goes, so a control that paints itself does not flicker. A printer context is
// drawn into directly.
#pragma once

#include "mfc/CBitmap.h"
#include "mfc/CDC.h"
#include "mfc/CRect.h"

class CMemDC : public CDC {
public:
    explicit CMemDC(CDC* pDC);
    ~CMemDC() override;
    CMemDC(const CMemDC&) = delete;
    CMemDC& operator=(const CMemDC&) = delete;

    bool IsMemDC() const { return m_bMemDC; }

private:
    CBitmap m_bitmap;
    CBitmap* m_pOldBitmap = nullptr;
    CDC* m_pDC;
    CRect m_rect;
    bool m_bMemDC;
};
