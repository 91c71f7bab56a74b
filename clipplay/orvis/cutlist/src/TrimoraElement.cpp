/*
 * Implements the base element: a null flag, a start and a duration in frames, with archive, clone
 * and COM support that derived elements extend. The owning list sets the start and the owner, and
 * the element asks that owner for its video standard and whether it stands first or last. It holds
 * no reference to the list, which clears m_pOwner when letting go.
 */
#include "cutlist/TrimoraElement.h"

#include "cutlist/ArchiveRecord.h"
#include "cutlist/Trimora.h"

IMPLEMENT_SERIAL(CTrimoraElement, CCmdTarget, 1)

CTrimoraElement::CTrimoraElement(DWORD duration, LONG bNull) : m_bNull(bNull), m_nDuration(duration) {}

REFERENCE_TIME CTrimoraElement::ToTime(DWORD frames) const {
    // Without an owner the standard is 0, which FramesToTime treats as 30000/1001 frames per
    // second: one frame gives 333666.
    return CTrimora::FramesToTime(m_pOwner ? m_pOwner->m_nVideoStandard : 0, frames);
}

void CTrimoraElement::Serialize(CArchive& ar) {
    CArchiveRecord record(ar, "CLE:1");
    record.Field("Null", m_bNull, 0);
    record.Field("Pos", m_nStart, 0);
    record.Field("Dur", m_nDuration, 0);
    record.End();
}

// Start and owner stay at their defaults in the copy, because Append or Insert sets them.
void CTrimoraElement::CopyTo(CTrimoraElement& other) const {
    other.m_bNull = m_bNull;
    other.m_nDuration = m_nDuration;
}

CTrimoraElement* CTrimoraElement::Clone() const {
    auto* copy = new CTrimoraElement;
    CopyTo(*copy);
    return copy;
}

LPUNKNOWN CTrimoraElement::GetInterfaceHook(REFIID iid) {
    if (iid == IID_IAMCutListElement)
        return &m_xCutListElement;
    return CCmdTarget::GetInterfaceHook(iid);
}

STDMETHODIMP CTrimoraElement::XCutListElement::QueryInterface(REFIID riid, void** ppv) {
    return m->ExternalQueryInterface(riid, ppv);
}
STDMETHODIMP_(ULONG) CTrimoraElement::XCutListElement::AddRef() {
    return m->ExternalAddRef();
}
STDMETHODIMP_(ULONG) CTrimoraElement::XCutListElement::Release() {
    return m->ExternalRelease();
}
STDMETHODIMP CTrimoraElement::XCutListElement::GetElementStartPosition(REFERENCE_TIME* pmtStart) {
    if (!pmtStart)
        return E_POINTER;
    *pmtStart = m->ToTime(m->m_nStart);
    return S_OK;
}
STDMETHODIMP CTrimoraElement::XCutListElement::GetElementDuration(REFERENCE_TIME* pmtDuration) {
    if (!pmtDuration)
        return E_POINTER;
    *pmtDuration = m->ToTime(m->m_nDuration);
    return S_OK;
}
STDMETHODIMP CTrimoraElement::XCutListElement::IsFirstElement() {
    // An element outside a list answers S_FALSE, both here and in IsLastElement.
    return m->m_pOwner && m->m_pOwner->IsHead(m) ? S_OK : S_FALSE;
}
STDMETHODIMP CTrimoraElement::XCutListElement::IsLastElement() {
    return m->m_pOwner && m->m_pOwner->IsTail(m) ? S_OK : S_FALSE;
}
STDMETHODIMP CTrimoraElement::XCutListElement::IsNull() {
    return m->m_bNull ? S_OK : S_FALSE;
}
