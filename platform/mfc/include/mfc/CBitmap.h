// CBitmap: a GDI bitmap. LoadBitmap takes the bitmap from the current resource module (AfxGetResourceHandle).
#pragma once

#include "mfc/CGdiObject.h"

class CDC;

class CBitmap : public CGdiObject {
    DECLARE_DYNAMIC(CBitmap)
public:
    CBitmap() = default;

    // Null when the handle is not a bitmap.
    static CBitmap* FromHandle(HBITMAP hBitmap);
    operator HBITMAP() const { return static_cast<HBITMAP>(m_hObject); }

    BOOL LoadBitmap(LPCTSTR lpszResourceName);
    BOOL LoadBitmap(UINT nIDResource);
    BOOL CreateBitmap(int nWidth, int nHeight, UINT nPlanes, UINT nBitcount, const void* lpBits);
    BOOL CreateBitmapIndirect(LPBITMAP lpBitmap);
    BOOL CreateCompatibleBitmap(CDC* pDC, int nWidth, int nHeight);

    int GetBitmap(BITMAP* pBitMap);
    // Copies up to dwCount bytes of the pixel rows (rows of bmWidthBytes, top-down); returns the bytes copied.
    DWORD GetBitmapBits(DWORD dwCount, LPVOID lpBits) const;
};
