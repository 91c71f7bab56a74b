// What the items share for their texts: strings of the string library, number formats, fractions of the
// drawing rectangle and the fonts made for one draw.
#pragma once

#include <afx.h>
#include <mfc/CDC.h>
#include <mfc/CFont.h>
#include <mfc/CString.h>

namespace overlaytext {

// A string of the string library (the resource manager's module 1); empty when it cannot be had.
CString Load(UINT id);
// The loaded text with its first "%d" replaced by the number: the text is data, never a printf format.
CString WithNumber(const CString& text, int number);
// "hh:mm:ss".
CString Clock(unsigned hours, unsigned minutes, unsigned seconds);
// A fraction of a length, computed in double precision and truncated toward zero.
inline int Part(int length, double fraction) {
    return static_cast<int>(length * fraction);
}
// Text drawn with TextOut at a point in the font, colour and alignment given; the DC's font and alignment are
// put back.
void TextAt(CDC* pDC, int x, int y, UINT align, COLORREF colour, CFont* font, const CString& text);

} // namespace overlaytext
