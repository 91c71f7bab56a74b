/*
 * Gives a file element two fade flags and a stream index, with their archive record, their copying
 * and their COM interface. Each override handles its own part and leaves the rest to
 * CFileTrimoraElement, while the interface methods read straight from the element.
 */
#include "cutlist/AudioTrimoraElement.h"

#include "cutlist/ArchiveRecord.h"

IMPLEMENT_SERIAL(CAudioTrimoraElement, CFileTrimoraElement, 1)

CAudioTrimoraElement::CAudioTrimoraElement(DWORD duration, const CString& fileName, DWORD trimIn, DWORD trimOut,
                                           DWORD origin, DWORD trimLength, DWORD splitOffset, LONG bFadeIn,
                                           LONG bFadeOut, DWORD streamIndex)
    : CFileTrimoraElement(duration, fileName, trimIn, trimOut, origin, trimLength, splitOffset), m_bFadeIn(bFadeIn),
      m_bFadeOut(bFadeOut), m_nStreamIndex(streamIndex) {}

void CAudioTrimoraElement::Serialize(CArchive& ar) {
    // The base records come first, so the archive holds "CLE:1", "FCLE:1" and "ACLE:1" in that
    // order, for writing and reading alike.
    CFileTrimoraElement::Serialize(ar);
    CArchiveRecord record(ar, "ACLE:1");
    record.Field("FIn", m_bFadeIn, 0);
    record.Field("FOut", m_bFadeOut, 0);
    record.Field("SInd", m_nStreamIndex, 0);
    record.End();
}

CTrimoraElement* CAudioTrimoraElement::Clone() const {
    // The copy has no owner and a start of 0 until a list takes it; its first reference belongs to
    // the caller.
    auto* copy = new CAudioTrimoraElement;
    CopyTo(*copy);
    copy->m_bFadeIn = m_bFadeIn;
    copy->m_bFadeOut = m_bFadeOut;
    copy->m_nStreamIndex = m_nStreamIndex;
    return copy;
}

LPUNKNOWN CAudioTrimoraElement::GetInterfaceHook(REFIID iid) {
    // Other ids pass down the chain of base classes, so one element answers for the file and the
    // plain element interface too.
    if (iid == IID_IAMAudioCutListElement)
        return &m_xAudioCutListElement;
    return CFileTrimoraElement::GetInterfaceHook(iid);
}

STDMETHODIMP CAudioTrimoraElement::XAudioCutListElement::QueryInterface(REFIID riid, void** ppv) {
    return m->ExternalQueryInterface(riid, ppv);
}
STDMETHODIMP_(ULONG) CAudioTrimoraElement::XAudioCutListElement::AddRef() {
    return m->ExternalAddRef();
}
STDMETHODIMP_(ULONG) CAudioTrimoraElement::XAudioCutListElement::Release() {
    return m->ExternalRelease();
}
STDMETHODIMP CAudioTrimoraElement::XAudioCutListElement::GetStreamIndex(DWORD* piStream) {
    if (!piStream)
        return E_POINTER;
    *piStream = m->m_nStreamIndex;
    return S_OK;
}
STDMETHODIMP CAudioTrimoraElement::XAudioCutListElement::HasFadeIn() {
    // S_FALSE is also a success code, so callers must compare with S_OK instead of using
    // SUCCEEDED.
    return m->m_bFadeIn ? S_OK : S_FALSE;
}
STDMETHODIMP CAudioTrimoraElement::XAudioCutListElement::HasFadeOut() {
    return m->m_bFadeOut ? S_OK : S_FALSE;
}
