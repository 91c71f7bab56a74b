/*
 * Text helpers for the items: loading strings, putting numbers into them and writing them at a
 * point.
 */
#include "OverlayText.h"

#include "resources/ResourceManager.h"

#include "core/Exceptions.h"

#include <cstdio>

namespace overlaytext {

CString Load(UINT id) {
    CString text;
    try {
        CResourceManager library(1);
        text.LoadString(id);
    } catch (const CBaseException&) {
        // The resource manager has written why; the item draws without the text.
    }
    return text;
}

CString WithNumber(const CString& text, int number) {
    const int at = text.Find("%d");
    CString digits;
    digits.Format("%d", number);
    // A text without the placeholder comes back unchanged.
    if (at < 0)
        return text;
    // Only the first placeholder is filled: "%d of %d" with 7 becomes "7 of %d".
    return text.Left(at) + digits + text.Mid(at + 2);
}

CString Clock(unsigned hours, unsigned minutes, unsigned seconds) {
    CString text;
    text.Format("%02u:%02u:%02u", hours, minutes, seconds);
    return text;
}

void TextAt(CDC* pDC, int x, int y, UINT align, COLORREF colour, CFont* font, const CString& text) {
    CFont* previous = pDC->SelectObject(font);
    const UINT oldAlign = pDC->SetTextAlign(align);
    // Unlike the font and the alignment, the colour stays set in the DC after the call.
    pDC->SetTextColor(colour);
    pDC->TextOut(x, y, text);
    pDC->SetTextAlign(oldAlign);
    pDC->SelectObject(previous);
}

} // namespace overlaytext
