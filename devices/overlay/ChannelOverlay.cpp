/*
 * Draws a number at the right edge, taken from the channel record if there is one and otherwise
 * from the typed digits; only a record adds the name and glyphs below. The record is read again on
 * each Display, so a changed name or lock shows at the next draw.
 */
#include "ChannelOverlay.h"

#include "OverlayText.h"

#include "channels/Channel.h"

using namespace overlaytext;

CChannelOverlay::CChannelOverlay(BOOL programFlag, CChannel* pChannel, int lifetime)
    : COverlayItem(lifetime, 1, 3, 0, 0), m_bProgram(programFlag), m_pChannel(pChannel) {}

// m_pChannel stays null, which makes Display use the digits and stop after the number.
CChannelOverlay::CChannelOverlay(int digits, int lifetime) : COverlayItem(lifetime, 1, 3, 0, 0), m_nDigits(digits) {}

void CChannelOverlay::Display(CDC* pDC, CRect rect) {
    const int w = rect.Width(), h = rect.Height();
    int number = m_nDigits;
    if (m_pChannel)
        number = m_bProgram ? static_cast<short>(m_pChannel->GetProgram())
                            : static_cast<short>(m_pChannel->GetChannelNumber());
    CString text;
    text.Format("%d", number);
    CFont big;
    big.CreatePointFont(h, "Arial", pDC);
    int x = Part(w, 0.92);
    TextAt(pDC, x, Part(h, 0.2), TA_BASELINE | TA_RIGHT, kGreen, &big, text);
    if (!m_pChannel)
        return;

    CFont name;
    name.CreatePointFont(h / 3, "Times New Roman", pDC);
    TextAt(pDC, x, Part(h, 0.23), TA_TOP | TA_RIGHT, kGreen, &name, m_pChannel->GetName());

    CFont glyphs;
    glyphs.CreatePointFont(static_cast<int>(h * 0.8), "Vorkel Video Indicators", pDC);
    const int y = Part(h, 0.32);
    // The glyphs fill up from the right: the lock takes the right-hand place when alone and moves
    // left by 0.08 of the width beside the favourite glyph.
    if (m_pChannel->IsFavorite()) {
        TextAt(pDC, x, y, TA_TOP | TA_RIGHT, RGB(255, 0, 0), &glyphs, "F");
        x -= Part(w, 0.08);
    }
    if (m_pChannel->IsLocked())
        TextAt(pDC, x, y, TA_TOP | TA_RIGHT, kGreen, &glyphs, "L");
}
