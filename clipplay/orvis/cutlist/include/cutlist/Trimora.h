// CTrimora: a cut list of CTrimoraElement objects in frames of one video standard, with its archive format.
#pragma once

#include "clistel/IClipList.h"
#include "cutlist/TrimoraElement.h"

#include <vector>

class CTrimora : public CCmdTarget {
    DECLARE_SERIAL(CTrimora)
public:
    CTrimora() = default;
    explicit CTrimora(LONG videoStandard);
    ~CTrimora() override;

    void Serialize(CArchive& ar) override;
    CTrimora* Clone() const;

    // Frames and 100-ns units in this list's video standard.
    static REFERENCE_TIME FramesToTime(LONG videoStandard, DWORD frames);
    static LONGLONG TimeToFrames(LONG videoStandard, REFERENCE_TIME t);
    REFERENCE_TIME FramesToTime(DWORD frames) const { return FramesToTime(m_nVideoStandard, frames); }

    // The list takes the element's creator reference over.
    HRESULT Append(CTrimoraElement* element);
    HRESULT Insert(CTrimoraElement* element, DWORD frame);
    HRESULT Remove(CTrimoraElement* element);
    void Renumber();
    void RemoveAll();
    CTrimoraElement* First();
    CTrimoraElement* Next();
    CTrimoraElement* FirstNonNull() const;
    CTrimoraElement* ElementAt(DWORD frame) const;

    DWORD TotalLength() const;
    bool IsHead(const CTrimoraElement* e) const { return !m_elements.empty() && m_elements.front() == e; }
    bool IsTail(const CTrimoraElement* e) const { return !m_elements.empty() && m_elements.back() == e; }
    const std::vector<CTrimoraElement*>& Elements() const { return m_elements; }
    IClipList* GetClipList() { return &m_xClipList; }

    LONG m_nVideoStandard = 0;

protected:
    LPUNKNOWN GetInterfaceHook(REFIID iid) override;

private:
    void RenumberFrom(size_t index);
    // Index of the element holding the frame, searched from the given index; -1 when none.
    long Search(long from, DWORD frame) const;
    HRESULT HandOut(long index, IAMCutListElement** ppElement);
    void ReleaseElement(CTrimoraElement* e);

    std::vector<CTrimoraElement*> m_elements;
    long m_nCursor = -1;    // interface cursor
    size_t m_nIterator = 0; // First/Next

    struct XClipList final : IClipList {
        explicit XClipList(CTrimora* p) : m(p) {}
        CTrimora* m;
        STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
        STDMETHODIMP_(ULONG) AddRef() override;
        STDMETHODIMP_(ULONG) Release() override;
        STDMETHODIMP GetFirstElement(IAMCutListElement** ppElement) override;
        STDMETHODIMP GetNextElement(IAMCutListElement** ppElement) override;
        STDMETHODIMP GetPreviousElement(IAMCutListElement** ppElement) override;
        STDMETHODIMP GetLastElement(IAMCutListElement** ppElement) override;
        STDMETHODIMP GetElementAtTime(REFERENCE_TIME rtTime, IAMCutListElement** ppElement) override;
        STDMETHODIMP GetDuration(REFERENCE_TIME* prtDuration) override;
        STDMETHODIMP Dump() override;
    } m_xClipList{this};
};

// GetNextElement and GetPreviousElement past either end, and GetElementAtTime beyond the list.
inline constexpr HRESULT TRIMORA_E_NOMORE = static_cast<HRESULT>(0x80041008);
inline constexpr HRESULT TRIMORA_E_OUTOFRANGE = static_cast<HRESULT>(0x80041009);
