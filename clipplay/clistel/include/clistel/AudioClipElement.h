// CAudioClipElement: a file element of an audio stream.
#pragma once

#include "clistel/FileClipElement.h"

class CAudioClipElement : public CFileClipElement, public IAMAudioCutListElement {
public:
    CAudioClipElement(LPCTSTR pName, HRESULT* phr, REFERENCE_TIME duration, LPCWSTR pwchFileName, REFERENCE_TIME trimIn,
                      REFERENCE_TIME trimOut, REFERENCE_TIME origin, BOOL bFadeIn, BOOL bFadeOut);

    // Both bases bring in IUnknown's methods; this defines them once for the class, forwarding to
    // the owner.
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    STDMETHODIMP GetStreamIndex(DWORD* piStream) override;
    // The answer is an HRESULT, where S_OK is 0, so it can't be tested like a BOOL.
    STDMETHODIMP HasFadeIn() override;
    STDMETHODIMP HasFadeOut() override;

    void Dump() override;

private:
    LONG m_bFadeIn;
    LONG m_bFadeOut;
};
