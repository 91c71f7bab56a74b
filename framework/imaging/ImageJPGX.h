// JPEG files through the JPEG library: every JPEG file is read this way, into an 8-bit picture with a palette
// (a grey ramp, or at most 128 colours chosen for a colour file).
#pragma once

#include "imaging/ImageImpl.h"

class CImageJPGX : public CImageImpl {
public:
    CImageJPGX();
    ~CImageJPGX() override;

    void ReadFile(const CString& name) override;
    void WriteFile(const CString& name) override;

    void CreateGrayColourMap(int count);
    // The palette entry's colour; an entry that cannot be read leaves the outputs as they were.
    void GetRGB(int index, BYTE* red, BYTE* green, BYTE* blue);

private:
    int m_nQuality;
};
