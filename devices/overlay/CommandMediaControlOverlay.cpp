/*
 * Draws one transport symbol with a black outline, filled red for record and white for the others;
 * an unknown symbol draws nothing. Place and size are fractions of the picture, the size taken
 * from the width alone so that the shapes keep their proportions.
 */
#include "CommandMediaControlOverlay.h"

#include <mfc/CBrush.h>
#include <mfc/CPen.h>

CCommandMediaControlOverlay::CCommandMediaControlOverlay(int symbol, int lifetime, int blinkPeriod)
    : COverlayItem(lifetime, 1, 4, blinkPeriod, 0), m_nSymbol(symbol) {}

void CCommandMediaControlOverlay::Display(CDC* pDC, CRect rect) {
    if (m_nSymbol < kPlay || m_nSymbol > kRecord)
        return;
    const int w = rect.Width(), h = rect.Height();
    // A 640 by 480 picture puts the corner at (512, 384) with a size of 64, or 48 for stop.
    const int x0 = static_cast<int>(w * 0.8 + rect.left), y0 = static_cast<int>(h * 0.8 + rect.top);
    const int size = m_nSymbol == kStop ? static_cast<int>(w * 0.075) : static_cast<int>(w * 0.1);

    CPen outline;
    outline.CreatePen(PS_SOLID, static_cast<int>(size * 0.05), RGB(0, 0, 0));
    CPen* oldPen = pDC->SelectObject(&outline);
    CBrush red;
    CGdiObject* oldBrush = nullptr;
    if (m_nSymbol == kRecord) {
        red.CreateSolidBrush(RGB(255, 0, 0));
        oldBrush = pDC->SelectObject(&red);
    } else {
        oldBrush = pDC->SelectStockObject(WHITE_BRUSH);
    }

    switch (m_nSymbol) {
    case kPlay: {
        const int height = static_cast<int>(size * 0.9);
        const POINT triangle[3] = {{x0, y0}, {x0 + size, y0 + height / 2}, {x0, y0 + height}};
        pDC->Polygon(triangle, 3);
        break;
    }
    case kStop:
        pDC->Rectangle(x0, y0, x0 + size, y0 + size);
        break;
    case kPause: {
        // For a size of 64 each bar is 25 wide, which leaves a gap of 14.
        const int bar = static_cast<int>(size * 0.4);
        pDC->Rectangle(x0, y0, x0 + bar, y0 + size);
        pDC->Rectangle(x0 + size - bar, y0, x0 + size, y0 + size);
        break;
    }
    case kRecord:
        pDC->Ellipse(x0, y0, x0 + size, y0 + size);
        break;
    }

    // The old brush and pen go back before the local ones are destroyed, so no deleted object
    // stays selected.
    pDC->SelectObject(oldBrush);
    pDC->SelectObject(oldPen);
}
