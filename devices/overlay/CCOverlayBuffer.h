// The caption grid: 9 rows by 32 columns of characters, background and foreground colours and attributes.
// Rows 0-3 are the visible caption box; the rows below hold the row being written and the blank rows that push
// old captions out.
#pragma once

#include <windows.h>

class CCCOverlayBuffer {
public:
    static constexpr int kRows = 9;
    static constexpr int kColumns = 32;

    CCCOverlayBuffer();
    virtual ~CCCOverlayBuffer();
    CCCOverlayBuffer(const CCCOverlayBuffer&) = default;
    CCCOverlayBuffer& operator=(const CCCOverlayBuffer&) = default;

    // Cells left..right-1 of rows top..bottom-1 back to 0; cells outside the grid are left alone.
    void ClearRect(int left, int top, int right, int bottom);
    // The text from the column on, one cell a character, up to the last column. Colours are caption colour
    // indexes 0-7; a 0xA7 character is kept as 0xAF, the music note.
    void DrawText(int column, int row, const char* text, int foreground, int background, BYTE attributes);
    // Rows n-8 move to rows 0-(8-n); the last n rows are cleared.
    void ScrollUp(int n);

    // 0 outside the grid.
    BYTE GetChar(int column, int row) const;
    COLORREF GetBackgroundColor(int column, int row) const;
    COLORREF GetForegroundColor(int column, int row) const;
    BYTE GetAttributes(int column, int row) const;

private:
    static bool Inside(int column, int row) { return column >= 0 && column < kColumns && row >= 0 && row < kRows; }

    BYTE m_chars[kRows][kColumns];
    COLORREF m_background[kRows][kColumns];
    COLORREF m_foreground[kRows][kColumns];
    BYTE m_attributes[kRows][kColumns];
};
