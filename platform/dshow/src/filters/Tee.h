// The two tees: the Infinite Pin Tee (every output gets every sample; a new output appears once all are
// connected) and the Smart Tee (a "Capture" output that gets every sample as it is, and a "Preview" output
// that gets copies without time stamps, dropped when the preview falls behind).
#pragma once

#include "dshow/amfilter.h"
#include "dshow/axextend.h"

#include <vector>

class CTeeFilter;

class CTeeInputPin : public CBaseInputPin {
public:
    CTeeInputPin(CTeeFilter* pFilter, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    HRESULT BreakConnect() override;
    STDMETHODIMP Receive(IMediaSample* pSample) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;
    IMemAllocator* PeekAllocator() const { return m_pAllocator; }

private:
    CTeeFilter* m_pTee;
};

class CTeeOutputPin : public CBaseOutputPin, public IKsPropertySet {
public:
    CTeeOutputPin(CTeeFilter* pFilter, HRESULT* phr, LPCWSTR pName, const GUID& category, bool preview);
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    HRESULT BreakConnect() override;
    HRESULT Active() override;
    HRESULT Inactive() override;

    // Hands the sample on (the same sample when we share the input's allocator, else a copy).
    HRESULT DeliverSample(IMediaSample* pSample);

    STDMETHODIMP Set(REFGUID, DWORD, LPVOID, DWORD, LPVOID, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Get(REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData, DWORD cbInstanceData, LPVOID pPropData,
                     DWORD cbPropData, DWORD* pcbReturned) override;
    STDMETHODIMP QuerySupported(REFGUID guidPropSet, DWORD dwPropID, DWORD* pTypeSupport) override;

private:
    CTeeFilter* m_pTee;
    GUID m_category;
    bool m_bPreview;
    bool m_bShared = false; // m_pAllocator is the input's
};

class CTeeFilter : public CBaseFilter {
public:
    // smart: the Smart Tee's fixed "Capture" and "Preview" outputs; else the growing outputs of the Infinite Pin Tee.
    CTeeFilter(LPUNKNOWN pUnk, HRESULT* phr, bool smart);
    ~CTeeFilter() override;

    int GetPinCount() override;
    CBasePin* GetPin(int n) override;

    CTeeInputPin* Input() { return m_pInput; }
    const std::vector<CTeeOutputPin*>& Outputs() const { return m_outputs; }
    // A new output once every output is connected (the Infinite Pin Tee).
    void OutputConnected();
    void OutputDisconnected();

    CCritSec m_csFilter;
    CCritSec m_csReceive;

private:
    bool m_bSmart;
    CTeeInputPin* m_pInput = nullptr;
    std::vector<CTeeOutputPin*> m_outputs;
    int m_nextOutput = 1;
};
