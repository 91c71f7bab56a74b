/*
 * Picks the strings once at construction and draws them in green on each Display, with fonts sized
 * from the picture height so the text grows with it.
 */
#include "CaptureSourceOverlay.h"

#include "OverlayText.h"

#include "KestoStrIds.h"

using namespace overlaytext;

CCaptureSourceOverlay::CCaptureSourceOverlay(int source, int lifetime) : COverlayItem(lifetime, 1, 3, 0, 0) {
    if (source == 2) {
        m_strFirstLine = Load(IDS_OVERLAY_SOURCE_TUNER);
    } else {
        m_strFirstLine = Load(IDS_OVERLAY_SOURCE_LINE);
        m_strSecondLine = Load(source != 0 ? IDS_OVERLAY_SOURCE_SVIDEO : IDS_OVERLAY_SOURCE_COMPOSITE);
    }
}

void CCaptureSourceOverlay::Display(CDC* pDC, CRect rect) {
    const int w = rect.Width(), h = rect.Height();
    CFont first, second;
    // CreatePointFont counts in tenths of a point, so a height of 480 gives 48 points here and 16
    // for the second line.
    first.CreatePointFont(h, "Arial", pDC);
    second.CreatePointFont(h / 3, "Times New Roman", pDC);
    TextAt(pDC, Part(w, 0.05), Part(h, 0.2), TA_BASELINE | TA_LEFT, kGreen, &first, m_strFirstLine);
    TextAt(pDC, Part(w, 0.06), Part(h, 0.23), TA_TOP | TA_LEFT, kGreen, &second, m_strSecondLine);
}
