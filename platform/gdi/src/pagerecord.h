// What a printer DC drew on its page, kept as drawing (text runs, boxes, outlines, lines, pictures) so that the
// job's PDF carries text and vectors rather than a picture of the page. Each drawing call counts itself when it
// starts (DrawScope) and takes its count back once it was recorded: a page whose count stays above 0 had drawing
// that was not recorded, and its PDF page then carries the page's pixels beneath the recorded drawing.
#pragma once

#include "gdi/surface.h"
#include "win32/types.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace telvio::gdi {

class FontInstance;
struct DCObj;

// One recorded drawing call. Surface coordinates throughout; right and bottom exclusive; colours as surface
// pixels (0x00RRGGBB).
struct PageOp {
    enum Kind { Glyphs, Box, Outline, Line, Image } kind = Box;
    RECT box{}; // Box (corners as Outline's), Outline, Image: where; Line: x0 = left, y0 = top, x1 = right, y1 = bottom
    RECT clip{}; // Glyphs, Image: the part of the page they may paint
    std::uint32_t color = 0;
    int width = 1;      // Outline, Line: the pen's width
    int ew = 0, eh = 0; // Box, Outline: the corner ellipse, 0 for square corners
    // Glyphs: code page 1252 text, one glyph a character, each at its pen position on the baseline.
    std::shared_ptr<FontInstance> font;
    std::string text;
    std::vector<int> x;
    int baseline = 0;
    std::shared_ptr<Surface> pixels; // Image
};

struct PageRecord {
    std::vector<PageOp> ops;
    long unrecorded = 0;
};

// The part of the page a call may paint: the bounds of the DC's clip, within limit when given.
RECT PageClip(const RECT& clipBounds, const RECT* limit);

// The page the DC records into: a printer DC between StartPage and EndPage; else null.
PageRecord* RecordingPage(DCObj* dc);
// A drawing call that was recorded whole takes back the count its DrawScope made.
void Recorded(DCObj* dc);

} // namespace telvio::gdi
