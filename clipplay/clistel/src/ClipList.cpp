/*
 * Keeps elements in a doubly linked list laid end to end in time and hands them out as interfaces.
 * The walking methods share the one cursor m_pCur, so clients using the same list move each
 * other's position. Append has to fill the list first, as walking an empty one fails.
 */
#include "clistel/ClipList.h"

#include "clistel/TrimoraDump.h"

CClipList::CClipList(LPCTSTR pName, HRESULT* phr) : CUnknown(pName, nullptr, phr) {
    clistel::DumpAddRef();
}

CClipList::~CClipList() {
    for (CClipElement* e = m_pFirst; e;) {
        // The link is read before the delete, which destroys it.
        CClipElement* next = e->m_pNext;
        delete e;
        e = next;
    }
    clistel::DumpRelease();
}

STDMETHODIMP CClipList::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IClipList)
        return GetInterface(static_cast<IClipList*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// The query adds a reference that the element passes to this list, so the caller's pointer keeps
// both alive.
HRESULT CClipList::HandOut(CClipElement* element, IAMCutListElement** ppElement) {
    return element->NonDelegatingQueryInterface(IID_IAMCutListElement, reinterpret_cast<void**>(ppElement));
}

STDMETHODIMP CClipList::GetFirstElement(IAMCutListElement** ppElement) {
    if (!ppElement)
        return E_POINTER;
    CLISTEL_ASSERT(m_pFirst);
    if (!m_pFirst)
        return E_FAIL;
    m_pCur = m_pFirst;
    return HandOut(m_pCur, ppElement);
}

STDMETHODIMP CClipList::GetNextElement(IAMCutListElement** ppElement) {
    if (!ppElement)
        return E_POINTER;
    CLISTEL_ASSERT(m_pCur);
    if (!m_pCur)
        return E_FAIL;
    // The end is reported with a success code and a null element, so callers must look at more
    // than SUCCEEDED.
    if (!m_pCur->m_pNext) {
        *ppElement = nullptr;
        return CLIPLIST_S_NOMORE;
    }
    m_pCur = m_pCur->m_pNext;
    return HandOut(m_pCur, ppElement);
}

STDMETHODIMP CClipList::GetPreviousElement(IAMCutListElement** ppElement) {
    if (!ppElement)
        return E_POINTER;
    CLISTEL_ASSERT(m_pCur);
    if (!m_pCur)
        return E_FAIL;
    if (!m_pCur->m_pPrev) {
        *ppElement = nullptr;
        return CLIPLIST_S_NOMORE;
    }
    m_pCur = m_pCur->m_pPrev;
    return HandOut(m_pCur, ppElement);
}

STDMETHODIMP CClipList::GetLastElement(IAMCutListElement** ppElement) {
    if (!ppElement)
        return E_POINTER;
    CLISTEL_ASSERT(m_pLast);
    if (!m_pLast)
        return E_FAIL;
    m_pCur = m_pLast;
    return HandOut(m_pCur, ppElement);
}

STDMETHODIMP CClipList::GetElementAtTime(REFERENCE_TIME rtTime, IAMCutListElement** ppElement) {
    if (!ppElement)
        return E_POINTER;
    CLISTEL_ASSERT(m_pCur);
    if (!m_pCur)
        return E_FAIL;
    CClipElement* e = m_pCur;
    // Walks from the cursor toward the time. For lengths 10, 5 and 20 with the cursor on the
    // first, time 34 is after the first two and inside the third, [15, 35).
    while (e && e->PlaceOf(rtTime) != CClipElement::inside)
        e = e->PlaceOf(rtTime) == CClipElement::after ? e->m_pNext : e->m_pPrev;
    if (!e) {
        *ppElement = nullptr;
        return E_INVALIDARG;
    }
    // Moved only on success, so a failed search keeps the old position.
    m_pCur = e;
    return HandOut(e, ppElement);
}

// An empty list gives 0 and S_OK, unlike the walking methods.
STDMETHODIMP CClipList::GetDuration(REFERENCE_TIME* prtDuration) {
    if (!prtDuration)
        return E_POINTER;
    *prtDuration = m_pLast ? m_pLast->m_rtStart + m_pLast->m_rtDuration - m_pFirst->m_rtStart : 0;
    return S_OK;
}

STDMETHODIMP CClipList::Dump() {
    if (!clistel::DumpEnabled())
        return S_OK;
    clistel::DumpLine("Begin Cut List Dump");
    clistel::DumpLine("******************************************\n");
    for (CClipElement* e = m_pFirst; e; e = e->m_pNext)
        e->Dump();
    clistel::DumpLine("\nEnd Cut List Dump");
    return S_OK;
}

// The list takes ownership, and its destructor deletes the element.
HRESULT CClipList::Append(CClipElement* pcle) {
    CLISTEL_ASSERT(pcle);
    if (!pcle)
        return E_POINTER;
    pcle->m_pNext = nullptr;
    pcle->m_pPrev = m_pLast;
    if (!m_pLast) {
        pcle->m_rtStart = 0;
        // The first element also becomes the cursor, so GetNextElement works without
        // GetFirstElement and then returns the second element.
        m_pFirst = m_pCur = pcle;
    } else {
        pcle->m_rtStart = m_pLast->m_rtStart + m_pLast->m_rtDuration;
        m_pLast->m_pNext = pcle;
    }
    m_pLast = pcle;
    pcle->m_pclParent = this;
    return S_OK;
}
