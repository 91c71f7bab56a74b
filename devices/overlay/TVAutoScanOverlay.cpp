/*
 * Paints the state of a channel scan: headings, the channel with its verdict, then a bar and the
 * percentage in figures. The constructor loads the texts, and Display places everything by
 * fractions of the picture's size. The percentage is fixed per item, while the channel's name and
 * kept state are read anew at each draw.
 */
#include "TVAutoScanOverlay.h"

#include "OverlayText.h"

#include "KestoStrIds.h"
#include "channels/Channel.h"

using namespace overlaytext;

// The channel is held by pointer, not copied, so it must outlive the item; null is allowed and
// leaves out the name and the verdict.
CTVAutoScanOverlay::CTVAutoScanOverlay(CChannel* pChannel, int percentDone)
    : COverlayItem(2000, 1, 3, 0, 1), m_pChannel(pChannel), m_nPercent(percentDone) {
    m_strTitle = Load(IDS_OVERLAY_SCAN_TITLE);
    m_strWait = Load(IDS_OVERLAY_SCAN_WAIT);
    m_strCancel = Load(IDS_OVERLAY_SCAN_CANCEL);
    m_strKept = Load(IDS_OVERLAY_SCAN_KEPT);
    m_strNotKept = Load(IDS_OVERLAY_SCAN_NOT_KEPT);
}

void CTVAutoScanOverlay::Display(CDC* pDC, CRect rect) {
    const int w = rect.Width(), h = rect.Height();
    const int x = Part(w, 0.5);
    const UINT centre = TA_BASELINE | TA_CENTER;
    CFont large, medium, serifSmall, serifLarge;
    large.CreatePointFont(static_cast<int>(h / 1.5), "Arial", pDC);
    medium.CreatePointFont(h / 2, "Arial", pDC);
    serifSmall.CreatePointFont(static_cast<int>(h / 2.5), "Times New Roman", pDC);
    serifLarge.CreatePointFont(static_cast<int>(h / 1.5), "Times New Roman", pDC);

    TextAt(pDC, x, Part(h, 0.2), centre, kGreen, &large, m_strTitle);
    TextAt(pDC, x, Part(h, 0.275), centre, kGreen, &medium, m_strWait);
    TextAt(pDC, x, Part(h, 0.35), centre, kRed, &serifSmall, m_strCancel);
    if (m_pChannel) {
        TextAt(pDC, x, Part(h, 0.55), centre, kGreen, &serifLarge, m_pChannel->GetName());
        if (m_pChannel->IsInMemory())
            TextAt(pDC, x, Part(h, 0.65), centre, kGreen, &large, m_strKept);
        else
            TextAt(pDC, x, Part(h, 0.65), centre, kRed, &large, m_strNotKept);
    }

    const int l0 = Part(w, 0.24), t0 = Part(h, 0.69), r0 = Part(w, 0.76), b0 = Part(h, 0.81);
    // Each fill covers part of the one before: of this dark green only a frame remains, 0.01 of
    // the width and height thick.
    pDC->FillSolidRect(CRect(l0, t0, r0, b0), RGB(0, 125, 0));
    const int l1 = Part(w, 0.25), t1 = Part(h, 0.7), r1 = Part(w, 0.75), b1 = Part(h, 0.8);
    pDC->FillSolidRect(CRect(l1, t1, r1, b1), RGB(0, 0, 0));
    const unsigned percent = static_cast<unsigned>(m_nPercent);
    // At w 640 and 40 percent the red ends at 160 + 320 * 40 / 100 = 288; at 0 percent it has no
    // width.
    const double done = w * 0.25 + (w * 0.75 - w * 0.25) * percent / 100;
    pDC->FillSolidRect(CRect(l1, t1, static_cast<int>(done), b1), kRed);

    CString text;
    text.Format("%u%%", percent);
    TextAt(pDC, x, Part(h, 0.9), centre, kGreen, &large, text);
}
