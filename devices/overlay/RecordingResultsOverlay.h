// The results box of a recording: file, frames captured and dropped, duration and time left.
#pragma once

#include "OverlayItem.h"

class CRecordingResultsOverlay : public COverlayItem {
public:
    CRecordingResultsOverlay(int framesCaptured, int framesDropped, unsigned secondsRecorded, const CString& fileName,
                             int lifetime, BOOL hasRemainingTime, unsigned remainingMs, BYTE exclusive, BOOL showHint);
    void Display(CDC* pDC, CRect rect) override;

private:
    int m_nFramesCaptured;
    int m_nFramesDropped;
    unsigned m_nSecondsRecorded;
    CString m_strFileName;
    BOOL m_bHasRemainingTime;
    unsigned m_nRemainingMs;
    BOOL m_bShowHint;
};
