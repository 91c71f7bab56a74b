// CAudioTrimoraElement: a file element of one of the file's audio streams.
#pragma once

#include "cutlist/FileTrimoraElement.h"

// A serializable file element with fade flags and a stream index, which it offers to clients
// through a nested COM object. The data members are public, so code holding the class can edit
// them directly.
class CAudioTrimoraElement : public CFileTrimoraElement {
    DECLARE_SERIAL(CAudioTrimoraElement)
public:
    // MFC creates the object with this constructor when loading, and Serialize then fills it, so
    // the members need defaults.
    CAudioTrimoraElement() = default;
    CAudioTrimoraElement(DWORD duration, const CString& fileName, DWORD trimIn, DWORD trimOut, DWORD origin,
                         DWORD trimLength, DWORD splitOffset, LONG bFadeIn, LONG bFadeOut, DWORD streamIndex);

    void Serialize(CArchive& ar) override;
    CTrimoraElement* Clone() const override;

    LONG m_bFadeIn = 0;
    LONG m_bFadeOut = 0;
    DWORD m_nStreamIndex = 0;

protected:
    LPUNKNOWN GetInterfaceHook(REFIID iid) override;

private:
    struct XAudioCutListElement final : IAMAudioCutListElement {
        // The back pointer takes no reference: the nested object is a member and lives exactly as
        // long as its element.
        explicit XAudioCutListElement(CAudioTrimoraElement* p) : m(p) {}
        CAudioTrimoraElement* m;
        STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
        STDMETHODIMP_(ULONG) AddRef() override;
        STDMETHODIMP_(ULONG) Release() override;
        STDMETHODIMP GetStreamIndex(DWORD* piStream) override;
        STDMETHODIMP HasFadeIn() override;
        STDMETHODIMP HasFadeOut() override;
    } m_xAudioCutListElement{this};
};
