/*
 * Implements the part shared by the elements of a list: position, null flag and reference
 * counting. An element has no independent lifetime, because its references are passed on to the
 * parent list, which deletes it. It must therefore be appended to a list before anyone takes a
 * reference.
 */
#include "clistel/ClipElement.h"

#include "clistel/ClipList.h"
#include "clistel/TrimoraDump.h"

CClipElement::CClipElement(LPCTSTR pName, HRESULT* phr, REFERENCE_TIME duration, BOOL bNull)
    : CUnknown(pName, nullptr, phr), m_bNull(bNull), m_rtDuration(duration) {
    clistel::DumpAddRef();
}

CClipElement::~CClipElement() {
    clistel::DumpRelease();
}

STDMETHODIMP CClipElement::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IAMCutListElement)
        return GetInterface(static_cast<IAMCutListElement*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP_(ULONG) CClipElement::NonDelegatingAddRef() {
    CLISTEL_ASSERT(m_pclParent);
    // With a parent, the element's own count serves only the assertions, which catch unbalanced
    // calls.
    const LONG own = ++m_cRef;
    CLISTEL_ASSERT(own > 0);
    // The returned number is the list's count, so it includes references held on the list and its
    // other elements.
    return m_pclParent ? m_pclParent->AddRef() : static_cast<ULONG>(own);
}

STDMETHODIMP_(ULONG) CClipElement::NonDelegatingRelease() {
    CLISTEL_ASSERT(m_pclParent);
    // Lowered before the parent's Release, since no member may be touched after that call.
    const LONG own = --m_cRef;
    CLISTEL_ASSERT(own >= 0);
    // The list may be destroyed by this release, and this element with it.
    return m_pclParent ? m_pclParent->Release() : static_cast<ULONG>(own < 0 ? 0 : own);
}

STDMETHODIMP CClipElement::GetElementStartPosition(REFERENCE_TIME* pmtStart) {
    if (!pmtStart)
        return E_POINTER;
    *pmtStart = m_rtStart;
    return S_OK;
}

STDMETHODIMP CClipElement::GetElementDuration(REFERENCE_TIME* pmtDuration) {
    if (!pmtDuration)
        return E_POINTER;
    *pmtDuration = m_rtDuration;
    return S_OK;
}

STDMETHODIMP CClipElement::IsFirstElement() {
    CLISTEL_ASSERT(m_pclParent);
    return m_pclParent && m_pclParent->First() == this ? S_OK : S_FALSE;
}

STDMETHODIMP CClipElement::IsLastElement() {
    CLISTEL_ASSERT(m_pclParent);
    return m_pclParent && m_pclParent->Last() == this ? S_OK : S_FALSE;
}

STDMETHODIMP CClipElement::IsNull() {
    return m_bNull ? S_OK : S_FALSE;
}

// The span is half-open: with start 0 and duration 10, time 9 is inside and 10 is after. An
// element of zero duration holds no time at all.
CClipElement::Place CClipElement::PlaceOf(REFERENCE_TIME t) const {
    if (t < m_rtStart)
        return before;
    if (t < m_rtStart + m_rtDuration)
        return inside;
    return after;
}

void CClipElement::DumpBase() {
    if (!clistel::DumpEnabled())
        return;
    if (m_bNull)
        clistel::DumpLine("\nNull Cut List Element");
    clistel::DumpLine("Start: %s  Duration: %s", clistel::TimeText(m_rtStart).c_str(),
                      clistel::TimeText(m_rtDuration).c_str());
}

void CClipElement::Dump() {
    DumpBase();
}
