// CClipList: the elements of one stream kind laid end to end on one timeline; it owns its elements.
#pragma once

#include "clistel/ClipElement.h"
#include "clistel/IClipList.h"

class CClipList : public CUnknown, public IClipList {
public:
    CClipList(LPCTSTR pName, HRESULT* phr);
    ~CClipList() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    STDMETHODIMP GetFirstElement(IAMCutListElement** ppElement) override;
    STDMETHODIMP GetNextElement(IAMCutListElement** ppElement) override;
    STDMETHODIMP GetPreviousElement(IAMCutListElement** ppElement) override;
    STDMETHODIMP GetLastElement(IAMCutListElement** ppElement) override;
    STDMETHODIMP GetElementAtTime(REFERENCE_TIME rtTime, IAMCutListElement** ppElement) override;
    STDMETHODIMP GetDuration(REFERENCE_TIME* prtDuration) override;
    STDMETHODIMP Dump() override;

    // Takes the element over: it becomes the last one, starting where the one before it ends.
    HRESULT Append(CClipElement* pcle);

    CClipElement* First() const { return m_pFirst; }
    CClipElement* Last() const { return m_pLast; }

private:
    static HRESULT HandOut(CClipElement* element, IAMCutListElement** ppElement);

    CClipElement* m_pFirst = nullptr;
    CClipElement* m_pLast = nullptr;
    CClipElement* m_pCur = nullptr;
};
