// CVideoInputFilter, "Veltrane Video Input": the card's source in every graph. It holds a card API device
// context for its whole life, offers pin "Out" (the private link to the scaler) and pin "Capture" (samples),
// exposes the control interfaces and ties the card display to the run state.
#pragma once

#include "InterfaceTables.h"
#include "VideoInputDevice.h"
#include "dshow/amfilter.h"
#include "vtfilters/LinkType.h"

class CPreviewPin;
class CCapturePin;

extern const AMOVIESETUP_FILTER g_VideoInputSetup;

class CVideoInputFilter : public CBaseFilter {
public:
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

    CVideoInputFilter(LPUNKNOWN pUnk, HRESULT* phr);
    ~CVideoInputFilter() override;

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    int GetPinCount() override { return 2; }
    CBasePin* GetPin(int n) override;
    const AMOVIESETUP_FILTER* GetSetupData() override { return &g_VideoInputSetup; }

    STDMETHODIMP GetState(DWORD dwMSecs, FILTER_STATE* State) override;
    STDMETHODIMP JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;
    STDMETHODIMP SetSyncSource(IReferenceClock* pClock) override;
    STDMETHODIMP Run(REFERENCE_TIME tStart) override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Stop() override;

    // What pin "Out" asks of its filter.
    virtual HRESULT OutConnected() { return S_OK; }
    virtual HRESULT OutDisconnected() { return S_OK; }
    virtual HRESULT CheckOutType(const CMediaType* pmt);
    virtual HRESULT GetOutType(int iPosition, CMediaType* pmt);

    CVideoInputDevice& Device() { return m_Device; }
    IUnknown* Outer() const { return GetOwner(); }
    VeltraneLinkToken* LinkToken() const { return m_pToken; }

private:
    CCritSec m_Lock;
    CInputChannelTable m_InputChannel{this};
    CProcAmpTable m_ProcAmp{this};
    CTvTunerTable m_TvTuner{this};
    CCCapTable m_CCap{this};
    CVideoOutputTable m_VideoOutput{this};
    CExtendedAudioTable m_ExtendedAudio{this};
    CMSPAudioTable m_MSPAudio{this};
    CIntakaMiscTable m_IntakaMisc{this};
    CPropertyPagesTable m_PropertyPages{this};
    CPreviewPin* m_pOut = nullptr;
    CCapturePin* m_pCapture = nullptr;
    CVideoInputDevice m_Device;
    VeltraneLinkToken* m_pToken = nullptr;
};
