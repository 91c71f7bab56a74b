// CTrimoraElement: an element of a CTrimora list, measured in frames of the list's video standard.
//
// The list holds the element's first reference; every interface shares the object's one count.
#pragma once

#include "dshow/cutlist.h"

#include <afx.h>
#include <mfc/CCmdTarget.h>

class CTrimora;

class CTrimoraElement : public CCmdTarget {
    DECLARE_SERIAL(CTrimoraElement)
public:
    CTrimoraElement() = default;
    CTrimoraElement(DWORD duration, LONG bNull);

    void Serialize(CArchive& ar) override;
    virtual CTrimoraElement* Clone() const;

    // Frames converted with the owner's video standard.
    REFERENCE_TIME ToTime(DWORD frames) const;

    LONG m_bNull = 0;
    DWORD m_nStart = 0;
    DWORD m_nDuration = 0;
    CTrimora* m_pOwner = nullptr;

protected:
    LPUNKNOWN GetInterfaceHook(REFIID iid) override;
    void CopyTo(CTrimoraElement& other) const;

private:
    struct XCutListElement final : IAMCutListElement {
        explicit XCutListElement(CTrimoraElement* p) : m(p) {}
        CTrimoraElement* m;
        STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
        STDMETHODIMP_(ULONG) AddRef() override;
        STDMETHODIMP_(ULONG) Release() override;
        STDMETHODIMP GetElementStartPosition(REFERENCE_TIME* pmtStart) override;
        STDMETHODIMP GetElementDuration(REFERENCE_TIME* pmtDuration) override;
        STDMETHODIMP IsFirstElement() override;
        STDMETHODIMP IsLastElement() override;
        STDMETHODIMP IsNull() override;
    } m_xCutListElement{this};
};
