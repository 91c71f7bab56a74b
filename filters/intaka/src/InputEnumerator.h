// CInputEnumerator: the filter's input records ("Composite", "SVHS", and "TV Tuner" when the board has one).
#pragma once

#include "dshow/wxutil.h"
#include "vtfilters/CaptureInterfaces.h"

#include <atomic>

class CInputEnumerator : public IEnumInputChannels {
public:
    // Holds a reference on the filter for its life.
    CInputEnumerator(IUnknown* filter, bool hasTuner);
    virtual ~CInputEnumerator();

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP Next(ULONG count, InputChannelInfo** records, ULONG* fetched) override;
    STDMETHODIMP Reset() override;

private:
    IUnknown* m_pFilter;
    CCritSec m_Lock;
    ULONG m_Position = 0;
    ULONG m_Count;
    std::atomic<LONG> m_cRef{1};
};
