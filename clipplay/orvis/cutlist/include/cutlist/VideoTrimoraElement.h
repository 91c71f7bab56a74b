// CVideoTrimoraElement: a file element of one of the file's video streams.
#pragma once

#include "cutlist/FileTrimoraElement.h"

// Extends a file element with a single-frame flag and a stream index, saved and cloned with the
// element and readable over COM. The interface object is a member that points back at its element
// and shares its lifetime. Serialize and Clone each list the fields by hand, so a new field has to
// be added to both.
class CVideoTrimoraElement : public CFileTrimoraElement {
    DECLARE_SERIAL(CVideoTrimoraElement)
public:
    CVideoTrimoraElement() = default;
    CVideoTrimoraElement(DWORD duration, const CString& fileName, DWORD trimIn, DWORD trimOut, DWORD origin,
                         DWORD trimLength, DWORD splitOffset, LONG bSingleFrame, DWORD streamIndex);

    void Serialize(CArchive& ar) override;
    CTrimoraElement* Clone() const override;

    LONG m_bSingleFrame = 0;
    DWORD m_nStreamIndex = 0;

protected:
    LPUNKNOWN GetInterfaceHook(REFIID iid) override;

private:
    struct XVideoCutListElement final : IAMVideoCutListElement {
        explicit XVideoCutListElement(CVideoTrimoraElement* p) : m(p) {}
        CVideoTrimoraElement* m;
        STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
        STDMETHODIMP_(ULONG) AddRef() override;
        STDMETHODIMP_(ULONG) Release() override;
        STDMETHODIMP IsSingleFrame() override;
        STDMETHODIMP GetStreamIndex(DWORD* piStream) override;
    } m_xVideoCutListElement{this};
};
