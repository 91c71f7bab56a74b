/*
 * Stores each caption cell in four parallel arrays that are written, moved and cleared together.
 * Writers pass colour indexes, which become COLORREF values as the text is stored, so readers get
 * colours ready for GDI. A character of 0 marks an empty cell, and the getters answer 0 outside
 * the grid too, so a reader may step past the edge.
 */
#include "CCOverlayBuffer.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr COLORREF kColours[8] = {RGB(255, 255, 255), RGB(0, 255, 0),   RGB(0, 0, 255),   RGB(0, 128, 128),
                                  RGB(255, 0, 0),     RGB(255, 255, 0), RGB(255, 0, 255), RGB(0, 0, 0)};

// An index outside 0-7 gives black, the last entry.
COLORREF Colour(int index) {
    return index >= 0 && index < 8 ? kColours[index] : kColours[7];
}

} // namespace

CCCOverlayBuffer::CCCOverlayBuffer() {
    ClearRect(0, 0, kColumns, kRows);
}

CCCOverlayBuffer::~CCCOverlayBuffer() = default;

void CCCOverlayBuffer::ClearRect(int left, int top, int right, int bottom) {
    // After clamping, a rectangle outside the grid or with its edges swapped clears nothing.
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, kColumns);
    bottom = std::min(bottom, kRows);
    for (int row = top; row < bottom; ++row)
        for (int column = left; column < right; ++column) {
            m_chars[row][column] = 0;
            m_background[row][column] = 0;
            m_foreground[row][column] = 0;
            m_attributes[row][column] = 0;
        }
}

void CCCOverlayBuffer::DrawText(int column, int row, const char* text, int foreground, int background,
                                BYTE attributes) {
    if (!text || row < 0 || row >= kRows)
        return;
    // Text and column advance together, so characters left of the grid are dropped, not shifted:
    // "ABCD" at column -2 puts C in column 0.
    for (; *text && column < kColumns; ++text, ++column) {
        if (column < 0)
            continue;
        const BYTE c = static_cast<BYTE>(*text);
        m_chars[row][column] = c == 0xA7 ? 0xAF : c;
        m_foreground[row][column] = Colour(foreground);
        m_background[row][column] = Colour(background);
        m_attributes[row][column] = attributes;
    }
}

void CCCOverlayBuffer::ScrollUp(int n) {
    if (n <= 0)
        return;
    n = std::min(n, kRows);
    // Copying from the top down reads each source row before it is overwritten. With n = 2, row 0
    // takes row 2 and row 6 takes row 8, then rows 7 and 8 are cleared; with n = 9 nothing is
    // copied.
    for (int row = 0; row + n < kRows; ++row) {
        std::memcpy(m_chars[row], m_chars[row + n], sizeof m_chars[row]);
        std::memcpy(m_background[row], m_background[row + n], sizeof m_background[row]);
        std::memcpy(m_foreground[row], m_foreground[row + n], sizeof m_foreground[row]);
        std::memcpy(m_attributes[row], m_attributes[row + n], sizeof m_attributes[row]);
    }
    ClearRect(0, kRows - n, kColumns, kRows);
}

BYTE CCCOverlayBuffer::GetChar(int column, int row) const {
    return Inside(column, row) ? m_chars[row][column] : 0;
}
COLORREF CCCOverlayBuffer::GetBackgroundColor(int column, int row) const {
    return Inside(column, row) ? m_background[row][column] : 0;
}
COLORREF CCCOverlayBuffer::GetForegroundColor(int column, int row) const {
    return Inside(column, row) ? m_foreground[row][column] : 0;
}
BYTE CCCOverlayBuffer::GetAttributes(int column, int row) const {
    return Inside(column, row) ? m_attributes[row][column] : 0;
}
