// The channel scan's progress: the channel found, whether it is kept, and a progress bar.
#pragma once

#include "OverlayItem.h"

class CChannel;

class CTVAutoScanOverlay : public COverlayItem {
public:
    CTVAutoScanOverlay(CChannel* pChannel, int percentDone);
    void Display(CDC* pDC, CRect rect) override;

private:
    CChannel* m_pChannel;
    int m_nPercent;
    CString m_strTitle;
    CString m_strWait;
    CString m_strCancel;
    CString m_strKept;
    CString m_strNotKept;
};
