/*
 * Draws a bumped edge around a rectangle fixed at construction, whatever the size of the picture.
 */
#include "TrackerRectOverlay.h"

CTrackerRectOverlay::CTrackerRectOverlay(int left, int top, int right, int bottom, int lifetime)
    : COverlayItem(lifetime, 1, 3, 0, 0), m_rect(left, top, right, bottom) {}

void CTrackerRectOverlay::Display(CDC* pDC, CRect) {
    CRect edge(m_rect);
    pDC->DrawEdge(&edge, EDGE_BUMP, BF_RECT);
}
