// The small recording status at the bottom right: frames dropped and the duration or the time left.
#pragma once

#include "OverlayItem.h"

class CMiniRecordingResultsOverlay : public COverlayItem {
public:
    CMiniRecordingResultsOverlay(int framesDropped, unsigned secondsRecorded, int lifetime, BOOL hasRemainingTime,
                                 unsigned remainingMs);
    void Display(CDC* pDC, CRect rect) override;

private:
    int m_nFramesDropped;
    unsigned m_nSecondsRecorded;
    BOOL m_bHasRemainingTime;
    unsigned m_nRemainingMs;
};
