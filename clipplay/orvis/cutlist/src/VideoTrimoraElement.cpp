/*
 * Implements the video element on top of the file element: its own archive record, its clone and
 * the interface that reports its two extra values. Requests it does not handle go on to
 * CFileTrimoraElement, and reference counting goes through the element itself.
 */
#include "cutlist/VideoTrimoraElement.h"

#include "cutlist/ArchiveRecord.h"

IMPLEMENT_SERIAL(CVideoTrimoraElement, CFileTrimoraElement, 1)

CVideoTrimoraElement::CVideoTrimoraElement(DWORD duration, const CString& fileName, DWORD trimIn, DWORD trimOut,
                                           DWORD origin, DWORD trimLength, DWORD splitOffset, LONG bSingleFrame,
                                           DWORD streamIndex)
    : CFileTrimoraElement(duration, fileName, trimIn, trimOut, origin, trimLength, splitOffset),
      m_bSingleFrame(bSingleFrame), m_nStreamIndex(streamIndex) {}

void CVideoTrimoraElement::Serialize(CArchive& ar) {
    // Loads the duration and file fields first; "VCLE:1" follows them in the archive, so this call
    // cannot move below the record.
    CFileTrimoraElement::Serialize(ar);
    CArchiveRecord record(ar, "VCLE:1");
    record.Field("SFC", m_bSingleFrame, 0);
    record.Field("SInd", m_nStreamIndex, 0);
    record.End();
}

CTrimoraElement* CVideoTrimoraElement::Clone() const {
    auto* copy = new CVideoTrimoraElement;
    // Covers the file and base fields; the two set below are unknown to it and would otherwise
    // stay 0 in the clone.
    CopyTo(*copy);
    copy->m_bSingleFrame = m_bSingleFrame;
    copy->m_nStreamIndex = m_nStreamIndex;
    return copy;
}

LPUNKNOWN CVideoTrimoraElement::GetInterfaceHook(REFIID iid) {
    // Returns the member's address without adding a reference; that is left to the CCmdTarget
    // query that calls this hook.
    if (iid == IID_IAMVideoCutListElement)
        return &m_xVideoCutListElement;
    return CFileTrimoraElement::GetInterfaceHook(iid);
}

STDMETHODIMP CVideoTrimoraElement::XVideoCutListElement::QueryInterface(REFIID riid, void** ppv) {
    return m->ExternalQueryInterface(riid, ppv);
}
STDMETHODIMP_(ULONG) CVideoTrimoraElement::XVideoCutListElement::AddRef() {
    return m->ExternalAddRef();
}
STDMETHODIMP_(ULONG) CVideoTrimoraElement::XVideoCutListElement::Release() {
    return m->ExternalRelease();
}
STDMETHODIMP CVideoTrimoraElement::XVideoCutListElement::IsSingleFrame() {
    // Any non-zero flag counts as true.
    return m->m_bSingleFrame ? S_OK : S_FALSE;
}
STDMETHODIMP CVideoTrimoraElement::XVideoCutListElement::GetStreamIndex(DWORD* piStream) {
    if (!piStream)
        return E_POINTER;
    *piStream = m->m_nStreamIndex;
    return S_OK;
}
