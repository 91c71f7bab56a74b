/*
 * Draws the results of a recording as a column of rounded boxes: a centred title, then rows with a
 * label on the left and a value on the right. Each row's top is a fraction of the height, so the
 * layout scales with the video. Time left and hint appear only when their flags are set.
 */
#include "RecordingResultsOverlay.h"

#include "OverlayText.h"

#include "KestoStrIds.h"

using namespace overlaytext;

// The box replaces one of its own type and does not blink; whether it is exclusive is up to the
// caller.
CRecordingResultsOverlay::CRecordingResultsOverlay(int framesCaptured, int framesDropped, unsigned secondsRecorded,
                                                   const CString& fileName, int lifetime, BOOL hasRemainingTime,
                                                   unsigned remainingMs, BYTE exclusive, BOOL showHint)
    : COverlayItem(lifetime, 1, 3, 0, exclusive), m_nFramesCaptured(framesCaptured), m_nFramesDropped(framesDropped),
      m_nSecondsRecorded(secondsRecorded), m_strFileName(fileName), m_bHasRemainingTime(hasRemainingTime),
      m_nRemainingMs(remainingMs), m_bShowHint(showHint) {}

void CRecordingResultsOverlay::Display(CDC* pDC, CRect rect) {
    const int w = rect.Width(), h = rect.Height();
    // A fifth of the width stays free on each side: a rectangle from 0 to 640 gives 128 and 512.
    const int leftX = static_cast<int>(w * 0.2 + rect.left), rightX = static_cast<int>(rect.right - w * 0.2);
    CString number;

    DrawRoundedItem(pDC, rect, Part(h, 0.05), Load(IDS_OVERLAY_RESULTS_TITLE));
    // The path flag shortens a long name in the middle.
    DrawRoundedItem(pDC, rect, leftX, rightX, Part(h, 0.15), Load(IDS_OVERLAY_FILE_NAME), m_strFileName, true);
    number.Format("%d", m_nFramesCaptured);
    DrawRoundedItem(pDC, rect, leftX, rightX, Part(h, 0.33), Load(IDS_OVERLAY_FRAMES_CAPTURED), number, false);
    number.Format("%d", m_nFramesDropped);
    DrawRoundedItem(pDC, rect, leftX, rightX, Part(h, 0.51), Load(IDS_OVERLAY_FRAMES_DROPPED), number, false);
    const unsigned s = m_nSecondsRecorded;
    // 3725 seconds split into 1, 2 and 5, shown as 01:02:05.
    DrawRoundedItem(pDC, rect, leftX, rightX, Part(h, 0.69), Load(IDS_OVERLAY_DURATION),
                    Clock(s / 3600, s % 3600 / 60, s % 60), false);
    if (m_bHasRemainingTime) {
        const unsigned ms = m_nRemainingMs;
        DrawRoundedItem(pDC, rect, leftX, rightX, Part(h, 0.87), Load(IDS_OVERLAY_REMAINING),
                        Clock(ms / 3600000, ms % 3600000 / 60000, ms % 60000 / 1000), false);
    }
    if (m_bShowHint)
        DrawRoundedItem(pDC, rect, Part(h, 0.87), Load(IDS_OVERLAY_CLICK_HINT));
}
