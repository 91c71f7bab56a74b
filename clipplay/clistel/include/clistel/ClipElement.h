// CClipElement: one element of a cut list, its place on the list's timeline.
//
// Its references count on its list as well, and the list's count is what callers get back; only the list
// deletes an element.
#pragma once

#include "dshow/combase.h"
#include "dshow/cutlist.h"

class CClipList;

class CClipElement : public CUnknown, public IAMCutListElement {
public:
    enum Place { before, inside, after };

    CClipElement(LPCTSTR pName, HRESULT* phr, REFERENCE_TIME duration, BOOL bNull);
    ~CClipElement() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

    STDMETHODIMP GetElementStartPosition(REFERENCE_TIME* pmtStart) override;
    STDMETHODIMP GetElementDuration(REFERENCE_TIME* pmtDuration) override;
    STDMETHODIMP IsFirstElement() override;
    STDMETHODIMP IsLastElement() override;
    STDMETHODIMP IsNull() override;

    virtual void Dump();

    Place PlaceOf(REFERENCE_TIME t) const;

    // Set by the list only.
    CClipElement* m_pNext = nullptr;
    CClipElement* m_pPrev = nullptr;
    LONG m_bNull;
    REFERENCE_TIME m_rtStart = 0;
    REFERENCE_TIME m_rtDuration;
    CClipList* m_pclParent = nullptr;

protected:
    void DumpBase();
};
