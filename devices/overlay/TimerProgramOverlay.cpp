/*
 * Draws a countdown line and, below it, a smaller cancel hint, both texts fixed at construction.
 * The first line is measured against the picture's width, and the size it ends up with also sets
 * the hint's.
 */
#include "TimerProgramOverlay.h"

#include "OverlayText.h"

#include "KestoStrIds.h"

using namespace overlaytext;

CTimerProgramOverlay::CTimerProgramOverlay(int secondsLeft) : COverlayItem(1000, 1, 3, 0, 0) {
    m_strFirstLine = WithNumber(Load(IDS_OVERLAY_TIMER_COUNTDOWN), secondsLeft);
    m_strSecondLine = Load(IDS_OVERLAY_TIMER_CANCEL);
}

void CTimerProgramOverlay::Display(CDC* pDC, CRect rect) {
    const int w = rect.Width(), h = rect.Height();
    int size = h / 2;
    CFont first;
    first.CreatePointFont(size, "Arial", pDC);
    {
        // Text is measured in the selected font; the old one must go back before this one can be
        // deleted.
        CFont* old = pDC->SelectObject(&first);
        const int measured = pDC->GetTextExtent(m_strFirstLine).cx;
        pDC->SelectObject(old);
        if (w < measured) {
            size = w / 3;
            // The font object must give up its first font before it can hold another.
            first.DeleteObject();
            first.CreatePointFont(size, "Arial", pDC);
        }
    }
    TextAt(pDC, Part(w, 0.5), Part(h, 0.84), TA_BASELINE | TA_CENTER, kGreen, &first, m_strFirstLine);
    CFont second;
    // Taken after any shrinking: size 240 gives 192, size 53 gives 42.
    second.CreatePointFont(static_cast<int>(size * 0.8), "Times New Roman", pDC);
    TextAt(pDC, Part(w, 0.5), Part(h, 0.935), TA_BASELINE | TA_CENTER, kGreen, &second, m_strSecondLine);
}
