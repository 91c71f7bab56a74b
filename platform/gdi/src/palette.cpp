// Colour matching against a logical palette.
#include "objects.h"

using namespace telvio::gdi;

// Picks the palette entry at the smallest squared RGB distance from the colour; the strict
// comparison keeps the lowest index on a tie, and a missing or empty palette gives CLR_INVALID
// with ERROR_INVALID_HANDLE.
UINT GetNearestPaletteIndex(HPALETTE h, COLORREF color) {
    GDI_LOCK;
    PaletteObj* p = FindPalette(h);
    if (!p || p->entries.empty())
        return Fail<UINT>(ERROR_INVALID_HANDLE, CLR_INVALID);
    const int r = GetRValue(color), g = GetGValue(color), b = GetBValue(color);
    UINT best = 0;
    long bestDistance = -1;
    for (UINT i = 0; i < p->entries.size(); ++i) {
        const PALETTEENTRY& e = p->entries[i];
        const long dr = e.peRed - r, dg = e.peGreen - g, db = e.peBlue - b;
        const long distance = dr * dr + dg * dg + db * db;
        if (bestDistance < 0 || distance < bestDistance) {
            best = i;
            bestDistance = distance;
            // No later entry can beat an exact match.
            if (distance == 0)
                break;
        }
    }
    return best;
}
