// The halftone palette: the colour cube in six steps per component, then greys between its steps.
#include "gdi/wingdi.h"

#include <vector>

// The 216 cube colours fill the first entries, with blue changing fastest: r, g, b lies at 36r +
// 6g + b. The 40 greys take the rest.
HPALETTE CreateHalftonePalette(HDC) {
    constexpr int kEntries = 256;
    // LOGPALETTE already contains one entry, so 255 more are added.
    std::vector<BYTE> storage(sizeof(LOGPALETTE) + (kEntries - 1) * sizeof(PALETTEENTRY));
    auto* palette = reinterpret_cast<LOGPALETTE*>(storage.data());
    palette->palVersion = 0x300;
    palette->palNumEntries = kEntries;
    int i = 0;
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                palette->palPalEntry[i++] =
                    PALETTEENTRY{static_cast<BYTE>(r * 51), static_cast<BYTE>(g * 51), static_cast<BYTE>(b * 51), 0};
    for (int grey = 0; i < kEntries; ++grey) {
        // Runs from 6 through 12 to 255 at grey 39.
        const BYTE level = static_cast<BYTE>(6 + grey * 249 / 39);
        palette->palPalEntry[i++] = PALETTEENTRY{level, level, level, 0};
    }
    return CreatePalette(palette);
}
