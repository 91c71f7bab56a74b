/*
 * Wraps an HPALETTE as a GDI object, with creation and reading of its entries.
 */
#include "mfc/CPalette.h"

IMPLEMENT_DYNAMIC(CPalette, CGdiObject)

CPalette* CPalette::FromHandle(HPALETTE hPalette) {
    return dynamic_cast<CPalette*>(CGdiObject::FromHandle(hPalette));
}

BOOL CPalette::CreatePalette(LPLOGPALETTE lpLogPalette) {
    return Attach(::CreatePalette(lpLogPalette));
}

// For a palette, GetObject fills in a single WORD, the number of entries; failure gives 0.
int CPalette::GetEntryCount() {
    WORD count = 0;
    if (!::GetObject(m_hObject, sizeof count, &count))
        return 0;
    return count;
}

UINT CPalette::GetPaletteEntries(UINT nStartIndex, UINT nNumEntries, LPPALETTEENTRY lpPaletteColors) const {
    return ::GetPaletteEntries(static_cast<HPALETTE>(m_hObject), nStartIndex, nNumEntries, lpPaletteColors);
}
