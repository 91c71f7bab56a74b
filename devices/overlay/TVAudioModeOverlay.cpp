/*
 * Draws the letter S from an indicator font when the audio mode is 2, and nothing for any other
 * mode.
 */
#include "TVAudioModeOverlay.h"

#include "OverlayText.h"

using namespace overlaytext;

CTVAudioModeOverlay::CTVAudioModeOverlay(int audioMode, int lifetime)
    : COverlayItem(lifetime, 1, 3, 0, 0), m_nAudioMode(audioMode) {}

void CTVAudioModeOverlay::Display(CDC* pDC, CRect rect) {
    const int w = rect.Width(), h = rect.Height();
    CFont glyphs;
    // The size counts in tenths of a point: a height of 480 asks for 48 points.
    if (!glyphs.CreatePointFont(h, "Vorkel Video Indicators", pDC))
        return;
    if (m_nAudioMode == 2)
        TextAt(pDC, Part(w, 0.75), Part(h, 0.23), TA_BASELINE | TA_RIGHT, kGreen, &glyphs, "S");
}
