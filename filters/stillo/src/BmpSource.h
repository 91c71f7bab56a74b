// CBmpSource, "Bitmap Source": a source filter that shows one Windows bitmap file as a video stream of a single
// picture delivered again and again. The filter has no pin until Load has read and checked the file's headers.
#pragma once

#include "dshow/source.h"
#include "dshow/strmif.h"
#include "stillo/Stillo.h"

#include <windows.h>

extern const AMOVIESETUP_FILTER g_BitmapSourceSetup;

#pragma pack(push, 2)
struct BmpFileHeader {
    WORD bfType;
    DWORD bfSize;
    WORD bfReserved1;
    WORD bfReserved2;
    DWORD bfOffBits;
};
#pragma pack(pop)
static_assert(sizeof(BmpFileHeader) == 14, "BITMAPFILEHEADER layout");

class CBmpStream;

class CBmpSource : public CSource, public IFileSourceFilter {
public:
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
    CBmpSource(LPUNKNOWN pUnk, HRESULT* phr);
    ~CBmpSource() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IFileSourceFilter. The media type argument of Load is not used: the file's own header says what it holds.
    STDMETHODIMP Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override;

    const AMOVIESETUP_FILTER* GetSetupData() override { return &g_BitmapSourceSetup; }

    // For the pin, under the filter lock.
    const CMediaType& MediaType() const { return m_mt; }
    const VIDEOINFO* Info() const { return reinterpret_cast<const VIDEOINFO*>(m_mt.Format()); }
    // Reads the picture's bytes (biSizeImage of them, from bfOffBits) into buffer; E_FAIL on a short read.
    HRESULT ReadPicture(BYTE* buffer, LONG size);

private:
    HRESULT ReadHeaders(LONGLONG fileSize);
    bool ReadAt(LONGLONG offset, void* buffer, DWORD size);
    void CloseFile();

    WCHAR m_szFileName[MAX_PATH] = {};
    HANDLE m_hFile = INVALID_HANDLE_VALUE;
    BmpFileHeader m_fileHeader{};
    CMediaType m_mt;
    // A picture of fewer than 8 bits a pixel goes out as 8 bits over the same colours, the depth renderers take:
    // its depth and line length in the file, and its line count.
    WORD m_fileBits = 0;
    LONGLONG m_fileRowBytes = 0, m_lines = 0;
};
