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

    // What a receiver needs to show a copy of the item.
    int GetDigits() const { return m_nDigits; }
    CChannel* GetChannel() const { return m_pChannel; }
    BOOL IsProgram() const { return m_bProgram; }

private:
    BOOL m_bProgram = FALSE;
    CChannel* m_pChannel = nullptr;
    int m_nDigits = 0;
};
