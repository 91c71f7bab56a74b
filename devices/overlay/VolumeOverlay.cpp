/*
 * Draws a title, a row of vertical strokes for the level and a sign at either end of the row, all
 * in one colour chosen by the mute state. Display first fits the number, thickness and spacing of
 * the strokes to the width, then draws the share that the level asks for.
 */
#include "VolumeOverlay.h"

#include "OverlayText.h"

#include "KestoStrIds.h"

#include <mfc/CPen.h>

using namespace overlaytext;

CVolumeOverlay::CVolumeOverlay(int levelPercent, BOOL muted, int lifetime)
    : COverlayItem(lifetime, 1, 3, 0, 0), m_nLevel(levelPercent), m_bMuted(muted) {}

void CVolumeOverlay::Display(CDC* pDC, CRect rect) {
    const int w = rect.Width(), h = rect.Height();
    const COLORREF colour = m_bMuted ? kRed : kGreen;

    CFont title;
    title.CreatePointFont(static_cast<int>(h / 1.5), "Arial", pDC);
    TextAt(pDC, Part(w, 0.5), Part(h, 0.75), TA_BASELINE | TA_CENTER, colour, &title, Load(IDS_OVERLAY_VOLUME));

    const int length = Part(w, 0.6);
    int bars = length / 3;
    if (bars > 100)
        bars = 50;
    else if (bars > 20)
        bars = 20;
    // One pixel of each step stays free as a gap; a length under 3 gives no bars, and the test
    // avoids dividing by zero.
    int pen = bars ? length / bars - 1 : 0;
    // Thick strokes are traded for more of them: length 120 starts with 20 bars and pen 5, and
    // ends with 24 bars of pen 4 at step 5.
    if (pen > 4) {
        pen = 4;
        bars = length / 5;
    }
    const int step = bars ? length / bars : 0;
    const int left = Part(w, 0.2);

    CPen barPen;
    barPen.CreatePen(PS_SOLID, pen, colour);
    CPen* oldPen = pDC->SelectObject(&barPen);
    // A level outside 0..100 would draw past the bar (or, negative, billions of lines): it is held to the bar.
    const int level = m_nLevel < 0 ? 0 : (m_nLevel > 100 ? 100 : m_nLevel);
    // Rounds down: of 24 bars, level 70 shows 16 and level 4 none.
    const unsigned shown = static_cast<unsigned>(bars) * static_cast<unsigned>(level) / 100u;
    for (unsigned i = 0; i < shown; ++i) {
        const int x = left + static_cast<int>(i) * step;
        pDC->MoveTo(x, Part(h, 0.8));
        pDC->LineTo(x, Part(h, 0.9));
    }
    // The pen must be out of the DC before barPen is destroyed on return.
    pDC->SelectObject(oldPen);

    CFont signs;
    signs.CreatePointFont(h / 2, "Arial", pDC);
    // Placed at the row's real end, since whole steps can fall short of the length: 90 gives 20
    // steps of 4, so 80.
    TextAt(pDC, left + bars * step, Part(h, 0.96), TA_BASELINE | TA_CENTER, colour, &signs,
           Load(IDS_OVERLAY_VOLUME_LOUD));
    TextAt(pDC, left, Part(h, 0.96), TA_BASELINE | TA_CENTER, colour, &signs, Load(IDS_OVERLAY_VOLUME_QUIET));
}
