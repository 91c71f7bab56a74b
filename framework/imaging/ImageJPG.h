// JPEG files through the card's software codec: every JPEG snapshot is written this way, at the picture's
// quality. The codec takes pictures of whole 16 x 8 blocks, so other sizes are padded and the frame header
// then given the true size.
#pragma once

#include "imaging/ImageImpl.h"

class CImageJPG : public CImageImpl {
public:
    explicit CImageJPG(float quality);
    ~CImageJPG() override;

    void ReadFile(const CString& name) override;
    void WriteFile(const CString& name) override;

    // Rows of paddedWidth x 3 bytes, bottom-up: the first paddedHeight - height rows repeat the source's first
    // row, every row ends in copies of its last pixel. The source rows are 24-bit with 4-byte row padding.
    static void PadData(const BYTE* source, int width, int height, BYTE* target, int paddedWidth, int paddedHeight);
    // The picture size in the first start-of-frame header within the first quarter of the data.
    static void SetImageSize(BYTE* data, DWORD size, int width, int height);
    static void GetImageSize(const BYTE* data, DWORD size, int* width, int* height);
    void JPGToDIB(BYTE* data, DWORD size);

private:
    float m_fQuality;
};
