/*
 * Draws the caption grid into an off-screen bitmap one row taller than the caption box and copies
 * a box-sized part of it to the picture, starting lower as the scroll grows. Display lays out the
 * box and passes each non-empty cell to DrawCell, which takes character, colours and attributes
 * from the buffer. The rows therefore slide as one, and the picture is touched by a single blit.
 */
#include "ClosedCaptioningOverlay.h"

#include "CCOverlayBuffer.h"

#include <mfc/CBitmap.h>
#include <mfc/CFont.h>
#include <mfc/CPen.h>

#include <cstring>

CClosedCaptioningOverlay::CClosedCaptioningOverlay(CCCOverlayBuffer* pBuffer, int columns, int rows, int scrollTenths,
                                                   float topFraction, float bottomFraction, int lifetime)
    : COverlayItem(lifetime, 1, 5, 0, 0), m_pBuffer(pBuffer), m_nColumns(columns), m_nRows(rows),
      m_nScroll(scrollTenths), m_fTop(topFraction), m_fBottom(bottomFraction) {}

CClosedCaptioningOverlay::~CClosedCaptioningOverlay() {
    // This needs the full type from CCOverlayBuffer.h; the class header only declares it.
    delete m_pBuffer;
}

void CClosedCaptioningOverlay::Display(CDC* pDC, CRect rect) {
    if (!m_pBuffer || m_nRows <= 0 || m_nColumns <= 0)
        return;
    const int W = rect.Width(), H = rect.Height();
    const int x = static_cast<int>(W * 0.1), w = static_cast<int>(W * 0.8);
    const int y = static_cast<int>(H * static_cast<double>(m_fTop));
    const int h = static_cast<int>(H * (static_cast<double>(m_fBottom) - static_cast<double>(m_fTop)));
    if (w <= 0 || h <= 0)
        return;
    // Integer division can leave a strip without cells at the right: a picture 700 wide gives w =
    // 560 and 32 columns of 17 pixels, with 16 left over.
    const int r = h / m_nRows, c = w / m_nColumns;

    CDC memory;
    if (!memory.CreateCompatibleDC(pDC))
        return;
    CBitmap bitmap;
    if (!bitmap.CreateCompatibleBitmap(pDC, w, h + r))
        return;
    CBitmap* oldBitmap = memory.SelectObject(&bitmap);
    memory.FillSolidRect(0, 0, w, h + r, RGB(0, 48, 0));
    memory.SetBkMode(TRANSPARENT);
    // The extra row lets the text scroll up in tenths of a row.
    for (int row = 0; row <= m_nRows; ++row)
        for (int column = 0; column < m_nColumns; ++column)
            if (m_pBuffer->GetChar(column, row) != 0)
                DrawCell(&memory, column, row, CRect(column * c, row * r, (column + 1) * c, (row + 1) * r));
    // With 20-pixel rows and a scroll of 3 the copy starts 6 pixels down; scrolls of 0 to 10 stay
    // within the extra row.
    pDC->BitBlt(x, y, w, h, &memory, 0, r * m_nScroll / 10, SRCCOPY);
    // The bitmap is declared after the DC and so destroyed first; it must not be selected by then.
    memory.SelectObject(oldBitmap);
}

void CClosedCaptioningOverlay::DrawCell(CDC* pDC, int column, int row, const CRect& cell) {
    const BYTE character = m_pBuffer->GetChar(column, row);
    const BYTE attributes = m_pBuffer->GetAttributes(column, row);
    LOGFONT lf;
    std::memset(&lf, 0, sizeof lf);
    lf.lfHeight = cell.Height() * 65 / pDC->GetDeviceCaps(LOGPIXELSY);
    lf.lfWidth = cell.Width() * 65 / pDC->GetDeviceCaps(LOGPIXELSX);
    lf.lfItalic = (attributes & 2) ? 1 : 0;
    char text[2] = {static_cast<char>(character), 0};
    // The buffer keeps the music note under this code; it is drawn as the letter M of the
    // indicator font, at double width.
    if (character == 0xAF) {
        std::strcpy(lf.lfFaceName, "Vorkel Video Indicators");
        lf.lfCharSet = DEFAULT_CHARSET;
        lf.lfWeight = 700;
        lf.lfWidth *= 2;
        text[0] = 'M';
    } else {
        std::strcpy(lf.lfFaceName, "Courier New Bold");
    }
    CFont font;
    font.CreateFontIndirect(&lf);
    CFont* oldFont = pDC->SelectObject(&font);
    const COLORREF background = m_pBuffer->GetBackgroundColor(column, row);
    const COLORREF foreground = m_pBuffer->GetForegroundColor(column, row);
    pDC->SetBkColor(background);
    pDC->FillSolidRect(&cell, background);
    pDC->SetTextColor(foreground);
    CRect box(cell);
    pDC->DrawText(text, 1, &box, DT_CENTER);
    if (attributes & 1) {
        CPen pen;
        pen.CreatePen(PS_SOLID, 0, foreground);
        CPen* oldPen = pDC->SelectObject(&pen);
        // The underline lies a tenth of the cell above its bottom edge, at 38 for a cell from 20
        // to 40.
        const int y = cell.bottom - cell.Height() / 10;
        pDC->MoveTo(cell.left, y);
        pDC->LineTo(cell.right, y);
        pDC->SelectObject(oldPen);
    }
    pDC->SelectObject(oldFont);
}
