// CAviFileSource, "Vorkel AVI Source": plays AVI material through AVIFile, either one file (IFileSourceFilter,
// a pin per video and audio stream) or a video and an audio cut list (IClipListSource, a pin per list).
#pragma once

#include "clistel/IClipListSource.h"
#include "dshow/source.h"

#include <string>

// {25855F40-D680-11D0-9BE9-0020AF39E2AE}
inline constexpr CLSID CLSID_AviFileSource = {
    0x25855F40, 0xD680, 0x11D0, {0x9B, 0xE9, 0x00, 0x20, 0xAF, 0x39, 0xE2, 0xAE}};

class CAviFileSource : public CSource, public IFileSourceFilter, public IClipListSource {
public:
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
    CAviFileSource(LPUNKNOWN pUnk, HRESULT* phr);
    ~CAviFileSource() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    STDMETHODIMP Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override;

    STDMETHODIMP SetClipList(IClipList* pList, AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP GetClipList(IClipList** ppList) override;
    STDMETHODIMP ReleaseClipFiles() override;

private:
    std::u16string m_fileName;
    int m_mode = 0; // 0 nothing yet, 1 a file, 2 cut lists
};

extern const AMOVIESETUP_FILTER g_AviFileSourceSetup;
