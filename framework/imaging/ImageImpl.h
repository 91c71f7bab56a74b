// The codec base of still pictures: one packed DIB block (header, colour table, pixel rows) in a movable global
// block kept locked while the codec lives, and the steps between that block and GDI bitmaps.
#pragma once

#include <afx.h>

#include "mfc/CBitmap.h"
#include "mfc/CDC.h"
#include "mfc/CPalette.h"
#include "mfc/CRect.h"

class CImageImpl {
public:
    CImageImpl();
    virtual ~CImageImpl();
    CImageImpl(const CImageImpl&) = delete;
    CImageImpl& operator=(const CImageImpl&) = delete;

    virtual void ReadFile(const CString& name) = 0;
    virtual void WriteFile(const CString& name) = 0;

    // A zero-filled block for a picture of that size, with the 16-colour default table for 4 and 8 bits.
    void Create(int width, int height, int bitsPerPixel);
    // A 24-bit block holding the bitmap's pixels.
    void CreateDib(CBitmap* bitmap, CPalette* palette);
    // A device bitmap (and the palette, when there is one) from the block.
    void CreateDDBFromDIB(CBitmap* bitmap, CPalette* palette);
    void CreateDIBSection(CBitmap* bitmap, CPalette* palette);
    void MakePalette(CPalette* palette);
    // The codec's palette from three component arrays; the colour table then holds palette indices.
    void SetPalette(int count, const BYTE* red, const BYTE* green, const BYTE* blue);
    int Draw(CDC* dc, const CRect* dest, const CRect* src);

    // The block's header (null when there is no block).
    const BITMAPINFOHEADER* GetHeader() const { return m_pDib; }

    // The rules every reader of a block follows.
    static DWORD ColourCount(const BITMAPINFOHEADER& header);
    static DWORD Stride(const BITMAPINFOHEADER& header);
    static DWORD PixelOffset(const BITMAPINFOHEADER& header);

protected:
    // Allocates a movable block of `bytes` and keeps it locked; null on failure.
    static BITMAPINFOHEADER* AllocateBlock(SIZE_T bytes, bool zero);
    // Grows a locked block; null (the block unchanged) on failure.
    static BITMAPINFOHEADER* ReallocateBlock(BITMAPINFOHEADER* block, SIZE_T bytes);
    static void FreeBlock(BITMAPINFOHEADER* block);
    void SetBlock(BITMAPINFOHEADER* block);
    BYTE* PixelsOfBlock() const;

    BITMAPINFOHEADER* m_pDib = nullptr;
    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nBitsPerPixel = 0;
    int m_nStride = 0;
    BYTE* m_pPixels = nullptr;
    CPalette m_palette;
    int m_nColourUsage = 0;
};
