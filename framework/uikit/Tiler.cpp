/*
 * Checks the request, narrows it to the cells that can be seen, and composes those in a bitmap the
 * size of the area before one copy to the target. The rectangles are moved so that the area's
 * corner is the origin of that bitmap. Centre cells are drawn first, then the edges and corners
 * over them, so a centre cell that does not fit is covered at its end. Bad arguments and failed
 * GDI objects are logged and thrown as CTilerException.
 */
#include "uikit/Tiler.h"

#include "imaging/Image.h"

#include "core/Exceptions.h"
#include "core/LogError.h"

#include <algorithm>

namespace {

[[noreturn]] void Fail(const char* trace) {
    TRACE_ERROR("%s\n", trace);
    throw CTilerException();
}

// Whether the tile lies wholly inside the exclusion rectangle.
bool Excluded(const CRect& exclusion, int x, int y, int tw, int th) {
    return !exclusion.IsRectEmpty() && x >= exclusion.left && y >= exclusion.top && x + tw <= exclusion.right &&
           y + th <= exclusion.bottom;
}

} // namespace

void CTiler::Tile(CImage* image, CDC* dc, const CRect* area, int type, const CRect* drawing, const CRect* exclusion) {
    TRACE_CALL("CTiler::Tile\n");
    if (!area)
        Fail("CTiler::Tile -> No range given for the tiler.");
    // An empty area passes this check and returns further down, since nothing of it is left to
    // draw.
    if (area->left < 0 || area->top < 0 || area->right < area->left || area->bottom < area->top)
        Fail("CTiler::Tile -> Invalid range given for the tiler.");
    if (type != 0 && type != 1)
        Fail("CTiler::Tile -> Type of tiling unknow.");

    const CPoint origin = area->TopLeft();
    CRect draw;
    if (drawing) {
        draw.IntersectRect(drawing, area);
        draw.OffsetRect(-origin.x, -origin.y);
    } else {
        draw = *area;
        draw.OffsetRect(-origin.x, -origin.y);
    }
    // Cells the DC's clipping hides are not drawn: a control painting its parent's face under it asks for the
    // whole face but shows a few cells of it.
    CRect clip;
    const int clipKind = dc->GetClipBox(&clip);
    if (clipKind == NULLREGION)
        return;
    // When the clip box cannot be read, drawing goes on with the unclipped rectangle.
    if (clipKind != ERROR) {
        clip.OffsetRect(-origin.x, -origin.y);
        if (!draw.IntersectRect(&draw, &clip))
            return;
    }
    CRect excluded;
    if (exclusion) {
        excluded.IntersectRect(exclusion, area);
        excluded.OffsetRect(-origin.x, -origin.y);
    }
    CRect rest;
    // SubtractRect takes the excluded part off only when a rectangle remains; a hole in the middle
    // leaves draw whole, and Excluded then skips the cells one by one.
    if (!SubtractRect(&rest, &draw, &excluded) || rest.IsRectEmpty())
        return;

    const int W = area->Width(), H = area->Height();
    CDC memory;
    if (!memory.CreateCompatibleDC(dc))
        Fail("CTiler::Tile -> Failed to create a compatible DC");
    CBitmap bitmap;
    if (!bitmap.CreateCompatibleBitmap(dc, W, H))
        Fail("CTiler::Tile -> Failed to create a compatible bitmap");
    CBitmap* old = memory.SelectObject(&bitmap);
    if (!old)
        Fail("CTiler::Tile -> Failed to select the bitmap in the DC");

    const CSize size = image->GetBitmapSize();
    // Integer division: a picture 32 pixels wide gives cells of 10, and its last 2 columns are not
    // used.
    const int tw = size.cx / 3, th = size.cy / 3;
    // A picture below 3 x 3 pixels has empty cells: nothing to paint.
    if (tw <= 0 || th <= 0) {
        memory.SelectObject(old);
        return;
    }
    // Both ends fall on cell borders: with cells of 10, a rest from 25 to 47 gives x0 = 20 and x1
    // = 50, so partly visible cells are drawn whole.
    const int x0 = rest.left - rest.left % tw, y0 = rest.top - rest.top % th;
    const int x1 = rest.right - rest.right % tw + tw, y1 = rest.bottom - rest.bottom % th + th;

    // The nine cells, by column and row of the picture.
    auto cell = [&](int column, int row, int x, int y) {
        const CRect dest(x, y, x + tw, y + th);
        const CRect src(column * tw, row * th, column * tw + tw, row * th + th);
        image->Draw(&memory, &dest, &src, nullptr);
    };
    try {
        if (type == 0) {
            const int yFirst = std::max(th, y0), yLast = std::min(H - th, y1);
            // In an area 95 wide with cells of 10, centre cells start at 10, 20 and so on up to
            // 80; the right column at 85 then covers the end of the last one.
            const int xFirst = std::max(tw, x0), xLast = std::min(W - tw, x1);
            for (int y = yFirst; y <= yLast; y += th)
                for (int x = xFirst; x <= xLast; x += tw)
                    if (!Excluded(excluded, x, y, tw, th))
                        cell(1, 1, x, y);
            for (int y = yFirst; y <= yLast; y += th) {
                cell(0, 1, 0, y);
                cell(2, 1, W - tw, y);
            }
            for (int x = xFirst; x <= xLast; x += tw) {
                cell(1, 0, x, 0);
                cell(1, 2, x, H - th);
            }
            cell(0, 0, 0, 0);
            cell(2, 0, W - tw, 0);
            cell(0, 2, 0, H - th);
            cell(2, 2, W - tw, H - th);
        } else {
            const int yFirst = std::max(0, y0), yLast = std::min(H - th, y1);
            const int xFirst = std::max(0, x0), xLast = std::min(W - tw, x1);
            for (int y = yFirst; y <= yLast; y += th)
                for (int x = xFirst; x <= xLast; x += tw)
                    if (!Excluded(excluded, x, y, tw, th))
                        cell(1, 1, x, y);
            // The last column and row sit flush with the right and bottom edges.
            for (int y = yFirst; y <= yLast; y += th)
                cell(1, 1, W - tw, y);
            for (int x = xFirst; x <= xLast; x += tw)
                cell(1, 1, x, H - th);
            cell(1, 1, W - tw, H - th);
        }
    } catch (...) {
        // The bitmap is destroyed before the DC and must not be selected in it by then.
        memory.SelectObject(old);
        throw;
    }
    dc->BitBlt(area->left, area->top, W, H, &memory, 0, 0, SRCCOPY);
    memory.SelectObject(old);
}
