/*
 * Holds the settings common to the items and draws green text on black rounded boxes. Both forms
 * of the drawing measure the text first, paint the box around the measured area and only then
 * write the text over it. The caller chooses the top of the line, while the font follows the
 * height of the rectangle.
 */
#include "OverlayItem.h"

#include "OverlayText.h"

#include <mfc/CBrush.h>
#include <mfc/CFont.h>

COverlayItem::COverlayItem(int lifetime, BYTE replaceSameType, int priority, int blinkPeriod, BYTE exclusive)
    : m_bReplaceSameType(replaceSameType), m_bExclusive(exclusive), m_nLifetime(lifetime), m_nPriority(priority),
      m_nBlinkPeriod(blinkPeriod) {}

COverlayItem::~COverlayItem() = default;

namespace {

// Inflates by a tenth of the rectangle's own width and height and draws the rounded box.
void RoundedBox(CDC* pDC, CRect box) {
    // Both amounts are taken before the inflation and added on each side: a box of 200 by 30 grows
    // to 240 by 36 and gets corners of 27.
    const int dx = box.Width() / 10, dy = box.Height() / 10;
    box.InflateRect(dx, dy);
    const int corner = box.Height() * 3 / 4;
    pDC->RoundRect(box.left, box.top, box.right, box.bottom, corner, corner);
}

} // namespace

void COverlayItem::DrawRoundedItem(CDC* pDC, CRect rect, int y, const CString& text) {
    pDC->SetTextColor(kGreen);
    pDC->SetBkColor(RGB(0, 0, 0));
    CFont font;
    font.CreatePointFont(static_cast<int>(rect.Height() / 2.5), "Arial", pDC);
    CFont* oldFont = pDC->SelectObject(&font);
    CGdiObject* oldBrush = pDC->SelectStockObject(BLACK_BRUSH);

    // DT_CALCRECT draws nothing; it only widens and heightens this seed rectangle to fit the text.
    CRect measured(0, y, 1, y + 1);
    pDC->DrawText(text, &measured, DT_CALCRECT | DT_SINGLELINE);
    const int w = measured.Width();
    CRect textRect(measured);
    textRect.left = (rect.Width() - w) / 2;
    textRect.right = textRect.left + w;
    RoundedBox(pDC, textRect);
    pDC->DrawText(text, &textRect, DT_SINGLELINE);

    // The local font must leave the DC before its destructor deletes it.
    pDC->SelectObject(oldBrush);
    pDC->SelectObject(oldFont);
}

void COverlayItem::DrawRoundedItem(CDC* pDC, CRect rect, int leftX, int rightX, int y, const CString& label,
                                   const CString& value, bool pathEllipsis) {
    pDC->SetTextColor(kGreen);
    pDC->SetBkColor(RGB(0, 0, 0));
    CFont font;
    font.CreatePointFont(static_cast<int>(rect.Height() / 2.5), "Arial", pDC);
    CFont* oldFont = pDC->SelectObject(&font);
    CGdiObject* oldBrush = pDC->SelectStockObject(BLACK_BRUSH);

    CRect labelRect(leftX, y, rightX, y + 1);
    pDC->DrawText(label, &labelRect, DT_CALCRECT | DT_SINGLELINE);
    // The value begins one line height to the right of the label and ends at rightX.
    CRect valueRect(labelRect.right + labelRect.Height(), y, rightX, labelRect.bottom);
    CRect box;
    box.UnionRect(&labelRect, &valueRect);
    RoundedBox(pDC, box);
    pDC->DrawText(label, &labelRect, DT_SINGLELINE);
    // A value too long for its space loses its end; for a path the middle is shortened instead,
    // which keeps the file name readable.
    UINT format = DT_SINGLELINE | DT_RIGHT | DT_END_ELLIPSIS;
    if (pathEllipsis)
        format |= DT_PATH_ELLIPSIS;
    pDC->DrawText(value, &valueRect, format);

    pDC->SelectObject(oldBrush);
    pDC->SelectObject(oldFont);
}
