// Bit-block transfers with ternary raster operations, shared by the blit and DIB calls.
#pragma once

#include "objects.h"

namespace telvio::gdi {

struct BlitSource {
    const Surface* surface;
    bool mono;        // a monochrome bitmap: black bits take the text colour, white ones the background
    COLORREF bkColor; // the source DC's background colour: the colour that becomes white in a monochrome target
};

bool RopUsesSource(DWORD rop);
bool RopUsesPattern(DWORD rop);
std::uint32_t Rop3(DWORD rop, std::uint32_t p, std::uint32_t s, std::uint32_t d);

// Destination in logical coordinates of dc, source in surface coordinates of src. Widths may be negative when
// stretching (mirroring). With `transparent`, source pixels of that colour are skipped.
bool BlitInternal(DCObj* dc, int x, int y, int w, int h, const BlitSource* src, int sx, int sy, int sw, int sh,
                  DWORD rop, bool stretch, const COLORREF* transparent);

} // namespace telvio::gdi
