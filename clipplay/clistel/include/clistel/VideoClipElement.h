// CVideoClipElement: a file element of a video stream.
#pragma once

#include "clistel/FileClipElement.h"

// Adds a single-frame flag and a stream index to a file element, served through a second
// interface.
class CVideoClipElement : public CFileClipElement, public IAMVideoCutListElement {
public:
    CVideoClipElement(LPCTSTR pName, HRESULT* phr, REFERENCE_TIME duration, LPCWSTR pwchFileName, REFERENCE_TIME trimIn,
                      REFERENCE_TIME trimOut, REFERENCE_TIME origin, BOOL bSingleFrame);

    // The added interface base brings its own IUnknown methods, so they are defined again here.
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    STDMETHODIMP IsSingleFrame() override;
    STDMETHODIMP GetStreamIndex(DWORD* piStream) override;

    void Dump() override;

private:
    LONG m_bSingleFrame;
};
