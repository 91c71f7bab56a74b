/*
 * Draws two lines of green text, each ending at a fixed fraction of the width: the dropped frames
 * below, and the remaining or recorded time above. The font size follows the height of the
 * rectangle.
 */
#include "MiniRecordingResultsOverlay.h"

#include "OverlayText.h"

#include "KestoStrIds.h"

using namespace overlaytext;

CMiniRecordingResultsOverlay::CMiniRecordingResultsOverlay(int framesDropped, unsigned secondsRecorded, int lifetime,
                                                           BOOL hasRemainingTime, unsigned remainingMs)
    : COverlayItem(lifetime, 1, 3, 0, 0), m_nFramesDropped(framesDropped), m_nSecondsRecorded(secondsRecorded),
      m_bHasRemainingTime(hasRemainingTime), m_nRemainingMs(remainingMs) {}

void CMiniRecordingResultsOverlay::Display(CDC* pDC, CRect rect) {
    const int w = rect.Width(), h = rect.Height();
    CFont font;
    // The size is in tenths of a point: a height of 480 gives 192, a font of 19.2 points.
    font.CreatePointFont(static_cast<int>(h / 2.5), "Arial", pDC);
    const UINT align = TA_BASELINE | TA_RIGHT;
    CString dropped;
    dropped.Format("%d", m_nFramesDropped);
    TextAt(pDC, Part(w, 0.4), Part(h, 0.93), align, kGreen, &font, Load(IDS_OVERLAY_FRAMES_DROPPED) + " " + dropped);
    if (m_bHasRemainingTime) {
        const unsigned ms = m_nRemainingMs;
        // Whole hours, minutes and seconds are cut out of the milliseconds: 3725000 gives 1, 2 and
        // 5, shown as 01:02:05.
        TextAt(pDC, Part(w, 0.47), Part(h, 0.86), align, kGreen, &font,
               Load(IDS_OVERLAY_REMAINING) + " " + Clock(ms / 3600000, ms % 3600000 / 60000, ms % 60000 / 1000));
    } else {
        const unsigned s = m_nSecondsRecorded;
        TextAt(pDC, Part(w, 0.4), Part(h, 0.86), align, kGreen, &font,
               Load(IDS_OVERLAY_DURATION) + " " + Clock(s / 3600, s % 3600 / 60, s % 60));
    }
}
