// BMP files of still pictures: written 24-bit from a picture's block, read into a block.
#pragma once

#include "imaging/ImageImpl.h"

#include "win32/lfile.h"

class CImageBMP : public CImageImpl {
public:
    CImageBMP();
    // Copies the bitmap's pixels into a block of the bitmap's own depth (nothing for a null bitmap).
    explicit CImageBMP(HBITMAP* bitmap);
    ~CImageBMP() override;

    void ReadFile(const CString& name) override;
    void WriteFile(const CString& name) override;

    BITMAPINFOHEADER* DibOpenFile(LPCTSTR name);
    BITMAPINFOHEADER* DibReadBitmapInfo(HFILE file);
};
