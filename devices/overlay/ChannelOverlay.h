// The channel number top right; with a channel record also its name and the favourite and locked glyphs.
#pragma once

#include "OverlayItem.h"

class CChannel;

class CChannelOverlay : public COverlayItem {
public:
    // The program flag shows the channel's program number instead of its channel number. The record belongs
    // to the channel list, which keeps its channels for the program's run.
    CChannelOverlay(BOOL programFlag, CChannel* pChannel, int lifetime);
    // Digits typed on the keypad or the remote.
    CChannelOverlay(int digits, int lifetime);
    void Display(CDC* pDC, CRect rect) override;

private:
    BOOL m_bProgram = FALSE;
    CChannel* m_pChannel = nullptr;
    int m_nDigits = 0;
};
