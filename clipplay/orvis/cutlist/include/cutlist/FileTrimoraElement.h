// CFileTrimoraElement: an element that plays a span of a file, in frames.
#pragma once

#include "cutlist/TrimoraElement.h"

// A serializable element that keeps its file span as frame counts, while clients read it through a
// nested COM object as REFERENCE_TIME values. The frame fields therefore have no fixed duration by
// themselves; their length in time depends on a video standard.
class CFileTrimoraElement : public CTrimoraElement {
    DECLARE_SERIAL(CFileTrimoraElement)
public:
    // Needed by DECLARE_SERIAL, since MFC constructs an empty object before loading its contents.
    CFileTrimoraElement() = default;
    CFileTrimoraElement(DWORD duration, const CString& fileName, DWORD trimIn, DWORD trimOut, DWORD origin,
                        DWORD trimLength, DWORD splitOffset);

    void Serialize(CArchive& ar) override;
    CTrimoraElement* Clone() const override;

    CString m_strFileName;
    DWORD m_nTrimIn = 0;
    DWORD m_nTrimOut = 0;
    DWORD m_nOrigin = 0;
    DWORD m_nTrimLength = 0;
    DWORD m_nSplitOffset = 0;

protected:
    // MFC calls this hook before searching its interface maps, which lets a class answer with a
    // nested object.
    LPUNKNOWN GetInterfaceHook(REFIID iid) override;
    void CopyTo(CFileTrimoraElement& other) const;

private:
    // Kept as a member rather than a base class, so the element itself keeps a single line of
    // inheritance from CTrimoraElement.
    struct XFileCutListElement final : IAMFileCutListElement {
        explicit XFileCutListElement(CFileTrimoraElement* p) : m(p) {}
        CFileTrimoraElement* m;
        STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
        STDMETHODIMP_(ULONG) AddRef() override;
        STDMETHODIMP_(ULONG) Release() override;
        STDMETHODIMP GetFileName(LPWSTR* ppwstrFileName) override;
        STDMETHODIMP GetTrimInPosition(REFERENCE_TIME* p) override;
        STDMETHODIMP GetTrimOutPosition(REFERENCE_TIME* p) override;
        STDMETHODIMP GetOriginPosition(REFERENCE_TIME* p) override;
        STDMETHODIMP GetTrimLength(REFERENCE_TIME* p) override;
        STDMETHODIMP GetElementSplitOffset(REFERENCE_TIME* p) override;
    } m_xFileCutListElement{this};
};
