// A picture property of a control: holds the picture's dispatch interface and draws its bitmap, optionally
// leaving one colour out.
#pragma once

#include "com/olectl.h"

#include <windows.h>

class CControlPicture {
public:
    CControlPicture() = default;
    ~CControlPicture() { Set(nullptr); }
    CControlPicture(const CControlPicture&) = delete;
    CControlPicture& operator=(const CControlPicture&) = delete;

    // With a reference the caller releases (the property get's contract), or null.
    LPPICTUREDISP Get() const;
    // Borrowed: the picture takes its own reference.
    void Set(LPPICTUREDISP picture);
    bool Empty() const { return m_bitmap == nullptr; }
    SIZE Size() const { return m_size; }
    // Draws the picture with its top-left at (x, y); `transparent` (CLR_INVALID: none) is left out.
    void Draw(HDC dc, int x, int y, COLORREF transparent) const;
    // Draws it scaled into the rectangle; `transparent` as for Draw.
    void DrawScaled(HDC dc, const RECT& rect, COLORREF transparent) const;
    // Draws it stretched or repeated over the rectangle (tiled when `tile`).
    void Fill(HDC dc, const RECT& rect, bool tile) const;

private:
    LPPICTUREDISP m_picture = nullptr;
    HBITMAP m_bitmap = nullptr;
    SIZE m_size{0, 0};
};

#ifndef CLR_INVALID
#define CLR_INVALID 0xFFFFFFFF
#endif
