// The stereo glyph, when the TV sound is stereo.
#pragma once

#include "OverlayItem.h"

class CTVAudioModeOverlay : public COverlayItem {
public:
    CTVAudioModeOverlay(int audioMode, int lifetime);
    void Display(CDC* pDC, CRect rect) override;

private:
    int m_nAudioMode;
};
