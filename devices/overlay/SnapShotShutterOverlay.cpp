/*
 * Covers the picture from above and below by two equal black bars.
 */
#include "SnapShotShutterOverlay.h"

CSnapShotShutterOverlay::CSnapShotShutterOverlay(int closurePercent)
    : COverlayItem(0, 1, 4, 0, 1), m_nClosure(closurePercent) {}

void CSnapShotShutterOverlay::Display(CDC* pDC, CRect rect) {
    const int w = rect.Width(), h = rect.Height();
    // Each bar takes half the closed share: at height 480, 50 percent gives 120 and 100 percent
    // gives 240, where they meet.
    const int bar = h * m_nClosure / 200;
    pDC->FillSolidRect(rect.left, rect.top, w, bar, RGB(0, 0, 0));
    pDC->FillSolidRect(rect.left, rect.bottom - bar, w, bar, RGB(0, 0, 0));
}
