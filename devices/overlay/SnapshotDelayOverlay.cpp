/*
 * Draws one line of green text whose number is fixed at construction, so a running countdown needs
 * a new item for each value.
 */
#include "SnapshotDelayOverlay.h"

#include "OverlayText.h"

#include "KestoStrIds.h"

using namespace overlaytext;

CSnapshotDelayOverlay::CSnapshotDelayOverlay(int secondsLeft) : COverlayItem(1000, 1, 3, 0, 0) {
    m_strText = WithNumber(Load(IDS_OVERLAY_SNAPSHOT_DELAY), secondsLeft);
}

void CSnapshotDelayOverlay::Display(CDC* pDC, CRect rect) {
    const int w = rect.Width(), h = rect.Height();
    CFont font;
    font.CreatePointFont(static_cast<int>(h / 1.5), "Arial", pDC);
    // The baseline stays 30 pixels above the bottom edge at any height.
    TextAt(pDC, Part(w, 0.5), h - 30, TA_BASELINE | TA_CENTER, kGreen, &font, m_strText);
}
