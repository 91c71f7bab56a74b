// The closed captions: a copy of the caption grid drawn as a box of cells near the bottom of the picture,
// scrolled up in tenths of a row.
#pragma once

#include "OverlayItem.h"

class CCCOverlayBuffer;

class CClosedCaptioningOverlay : public COverlayItem {
public:
    // Takes over the buffer and deletes it.
    CClosedCaptioningOverlay(CCCOverlayBuffer* pBuffer, int columns, int rows, int scrollTenths, float topFraction,
                             float bottomFraction, int lifetime);
    ~CClosedCaptioningOverlay() override;
    CClosedCaptioningOverlay(const CClosedCaptioningOverlay&) = delete;
    CClosedCaptioningOverlay& operator=(const CClosedCaptioningOverlay&) = delete;

    void Display(CDC* pDC, CRect rect) override;

private:
    void DrawCell(CDC* pDC, int column, int row, const CRect& cell);

    CCCOverlayBuffer* m_pBuffer;
    int m_nColumns;
    int m_nRows;
    int m_nScroll;
    float m_fTop;
    float m_fBottom;
};
