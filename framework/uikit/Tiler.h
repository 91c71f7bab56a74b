// Paints a skin picture over a rectangle: as a frame of its nine cells (type 0) or by repeating its centre
// cell (type 1), composed in a memory bitmap and copied in one blit.
#pragma once

#include <afx.h>

#include "mfc/CDC.h"
#include "mfc/CRect.h"

class CImage;

class CTiler {
public:
    virtual ~CTiler() = default;

    // area: where to paint, in the DC's coordinates. drawing (optional, same coordinates) limits the tiles
    // drawn, as the DC's clipping does; exclusion (optional) skips centre tiles lying wholly inside it. Undrawn parts
    // of the area are copied as well, so callers passing either rectangle paint into their own memory DC or clip the
    // target. Throws CTilerException.
    void Tile(CImage* image, CDC* dc, const CRect* area, int type, const CRect* drawing = nullptr,
              const CRect* exclusion = nullptr);
};
