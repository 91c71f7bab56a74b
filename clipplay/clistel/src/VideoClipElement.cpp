/*
 * Extends a file element with a video interface that tells whether the clip is a single frame. The
 * dump prints a heading, then the base and file lines, then the flag if it is set.
 */
#include "clistel/VideoClipElement.h"

#include "clistel/TrimoraDump.h"

CVideoClipElement::CVideoClipElement(LPCTSTR pName, HRESULT* phr, REFERENCE_TIME duration, LPCWSTR pwchFileName,
                                     REFERENCE_TIME trimIn, REFERENCE_TIME trimOut, REFERENCE_TIME origin,
                                     BOOL bSingleFrame)
    : CFileClipElement(pName, phr, duration, pwchFileName, trimIn, trimOut, origin), m_bSingleFrame(bSingleFrame) {}

STDMETHODIMP CVideoClipElement::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IAMVideoCutListElement)
        return GetInterface(static_cast<IAMVideoCutListElement*>(this), ppv);
    // Anything but the video interface is left to the file class and its bases.
    return CFileClipElement::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CVideoClipElement::IsSingleFrame() {
    // A no is S_FALSE, which is still a success code.
    return m_bSingleFrame ? S_OK : S_FALSE;
}

// The index is 0 for every element of this class, as none is stored.
STDMETHODIMP CVideoClipElement::GetStreamIndex(DWORD* piStream) {
    if (!piStream)
        return E_POINTER;
    *piStream = 0;
    return S_OK;
}

void CVideoClipElement::Dump() {
    if (!clistel::DumpEnabled())
        return;
    clistel::DumpLine("\nVideo Cut List Element");
    DumpBase();
    DumpFile();
    if (m_bSingleFrame)
        clistel::DumpLine("Single Frame Clip");
}
