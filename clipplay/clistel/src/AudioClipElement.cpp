/*
 * Extends a file element with an audio interface that reports fades and a stream index. The fade
 * flags are set once by the constructor and then only read, both by the interface and by the dump.
 */
#include "clistel/AudioClipElement.h"

#include "clistel/TrimoraDump.h"

CAudioClipElement::CAudioClipElement(LPCTSTR pName, HRESULT* phr, REFERENCE_TIME duration, LPCWSTR pwchFileName,
                                     REFERENCE_TIME trimIn, REFERENCE_TIME trimOut, REFERENCE_TIME origin, BOOL bFadeIn,
                                     BOOL bFadeOut)
    : CFileClipElement(pName, phr, duration, pwchFileName, trimIn, trimOut, origin), m_bFadeIn(bFadeIn),
      m_bFadeOut(bFadeOut) {}

STDMETHODIMP CAudioClipElement::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IAMAudioCutListElement)
        return GetInterface(static_cast<IAMAudioCutListElement*>(this), ppv);
    // Other interfaces are looked up in the file class, then in the element base, and last in
    // CUnknown.
    return CFileClipElement::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CAudioClipElement::GetStreamIndex(DWORD* piStream) {
    if (!piStream)
        return E_POINTER;
    *piStream = 0;
    return S_OK;
}

STDMETHODIMP CAudioClipElement::HasFadeIn() {
    // The answer is the success code itself. S_FALSE also passes SUCCEEDED, so callers must
    // compare with S_OK.
    return m_bFadeIn ? S_OK : S_FALSE;
}

STDMETHODIMP CAudioClipElement::HasFadeOut() {
    return m_bFadeOut ? S_OK : S_FALSE;
}

void CAudioClipElement::Dump() {
    if (!clistel::DumpEnabled())
        return;
    clistel::DumpLine("\nAudio Cut List Element");
    DumpBase();
    DumpFile();
    if (m_bFadeIn)
        clistel::DumpLine("Has Fade In");
    if (m_bFadeOut)
        clistel::DumpLine("Has Fade Out");
}
