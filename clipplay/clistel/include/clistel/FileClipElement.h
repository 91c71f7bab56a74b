// CFileClipElement: an element that plays the span [trim in, trim out) of a media file.
#pragma once

#include "clistel/ClipElement.h"

// A timeline element that also remembers which file it plays and where in it, so a client can ask
// it for both its place in the list and its source span. The times are set at construction and
// read back through the getters.
class CFileClipElement : public CClipElement, public IAMFileCutListElement {
public:
    CFileClipElement(LPCTSTR pName, HRESULT* phr, REFERENCE_TIME duration, LPCWSTR pwchFileName, REFERENCE_TIME trimIn,
                     REFERENCE_TIME trimOut, REFERENCE_TIME origin);
    ~CFileClipElement() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    STDMETHODIMP GetFileName(LPWSTR* ppwstrFileName) override;
    STDMETHODIMP GetTrimInPosition(REFERENCE_TIME* pmtTrimIn) override;
    STDMETHODIMP GetTrimOutPosition(REFERENCE_TIME* pmtTrimOut) override;
    STDMETHODIMP GetOriginPosition(REFERENCE_TIME* pmtOrigin) override;
    STDMETHODIMP GetTrimLength(REFERENCE_TIME* pmtLength) override;
    STDMETHODIMP GetElementSplitOffset(REFERENCE_TIME* pmtOffset) override;

    void Dump() override;

protected:
    void DumpFile();

    // Owned copy, freed by the destructor. It is null when no name was given or the allocation
    // failed.
    WCHAR* m_pwchFileName = nullptr;
    REFERENCE_TIME m_rtTrimIn;
    REFERENCE_TIME m_rtTrimOut;
    REFERENCE_TIME m_rtOrigin;
    // Set from the constructor's duration, not computed as trim out minus trim in.
    REFERENCE_TIME m_rtTrimLength;
    REFERENCE_TIME m_rtSplitOffset = 0;
};
