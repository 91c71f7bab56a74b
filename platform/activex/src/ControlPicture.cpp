/*
 * Keeps a reference to a picture object and paints the bitmap inside it. Set looks up the bitmap
 * handle and its size once, and the drawing methods use these stored values through a temporary
 * memory context. The handle belongs to the picture object, so it is valid only while m_picture
 * holds its reference.
 */
#include "ControlPicture.h"

#include <algorithm>

LPPICTUREDISP CControlPicture::Get() const {
    if (m_picture)
        m_picture->AddRef();
    return m_picture;
}

void CControlPicture::Set(LPPICTUREDISP picture) {
    // The new reference is taken before the old one is released, so setting the same picture again
    // cannot destroy it in between.
    if (picture)
        picture->AddRef();
    if (m_picture)
        m_picture->Release();
    m_picture = picture;
    // Cleared first, so that a null picture, or one that is not a bitmap, leaves the object empty
    // and the drawing methods do nothing.
    m_bitmap = nullptr;
    m_size = SIZE{0, 0};
    if (!picture)
        return;
    IPicture* pict = nullptr;
    if (picture->QueryInterface(IID_IPicture, reinterpret_cast<void**>(&pict)) != S_OK || !pict)
        return;
    OLE_HANDLE handle = 0;
    SHORT type = 0;
    if (pict->get_Type(&type) == S_OK && type == PICTYPE_BITMAP && pict->get_Handle(&handle) == S_OK) {
        HBITMAP bitmap = reinterpret_cast<HBITMAP>(static_cast<UINT_PTR>(handle));
        BITMAP info{};
        if (GetObjectA(bitmap, sizeof info, &info) == sizeof info) {
            m_bitmap = bitmap;
            m_size = SIZE{info.bmWidth, info.bmHeight};
        }
    }
    // Only the extra interface is given up here; m_picture still keeps the object and its bitmap
    // alive.
    pict->Release();
}

void CControlPicture::Draw(HDC dc, int x, int y, COLORREF transparent) const {
    if (!m_bitmap)
        return;
    HDC memory = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(memory, m_bitmap);
    if (transparent == CLR_INVALID)
        BitBlt(dc, x, y, m_size.cx, m_size.cy, memory, 0, 0, SRCCOPY);
    else
        TransparentBlt(dc, x, y, m_size.cx, m_size.cy, memory, 0, 0, m_size.cx, m_size.cy, transparent);
    // The bitmap must leave the memory context before that is deleted, since a bitmap can be
    // selected into only one context at a time.
    SelectObject(memory, old);
    DeleteDC(memory);
}

void CControlPicture::DrawScaled(HDC dc, const RECT& rect, COLORREF transparent) const {
    if (!m_bitmap || m_size.cx <= 0 || m_size.cy <= 0)
        return;
    HDC memory = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(memory, m_bitmap);
    const int w = rect.right - rect.left, h = rect.bottom - rect.top;
    if (transparent == CLR_INVALID)
        StretchBlt(dc, rect.left, rect.top, w, h, memory, 0, 0, m_size.cx, m_size.cy, SRCCOPY);
    else
        TransparentBlt(dc, rect.left, rect.top, w, h, memory, 0, 0, m_size.cx, m_size.cy, transparent);
    SelectObject(memory, old);
    DeleteDC(memory);
}

void CControlPicture::Fill(HDC dc, const RECT& rect, bool tile) const {
    if (!m_bitmap || m_size.cx <= 0 || m_size.cy <= 0)
        return;
    HDC memory = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(memory, m_bitmap);
    if (tile) {
        // The last column and row are cut to the rectangle: a picture 40 wide over a width of 100
        // is drawn 40, 40 and 20 wide.
        for (int y = rect.top; y < rect.bottom; y += m_size.cy)
            for (int x = rect.left; x < rect.right; x += m_size.cx)
                BitBlt(dc, x, y, std::min<int>(m_size.cx, rect.right - x), std::min<int>(m_size.cy, rect.bottom - y),
                       memory, 0, 0, SRCCOPY);
    } else {
        StretchBlt(dc, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, memory, 0, 0, m_size.cx,
                   m_size.cy, SRCCOPY);
    }
    SelectObject(memory, old);
    DeleteDC(memory);
}
