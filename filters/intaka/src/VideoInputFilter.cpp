/*
 * Builds the card's source filter and keeps its pins, its device context and the card display in
 * step. Construction opens device 0, creates the link token, then makes the two pins, and each
 * failure is reported through the HRESULT pointer. The type offered on the first pin carries the
 * device context and the token, and the same token is what a proposed type is checked against.
 * State, clock and graph changes go both to the base class and to the capture pin's stream
 * control.
 */
#include "VideoInputFilter.h"

#include "CapturePin.h"
#include "CardApi.h"
#include "PreviewPin.h"

#include <new>

namespace {

const AMOVIESETUP_MEDIATYPE kOutTypes[] = {{&MEDIATYPE_VeltraneVideo, &MEDIASUBTYPE_VeltraneLive}};
// Only "Out" is declared in the setup data, although GetPin also serves a second pin.
const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(u"Out"), FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kOutTypes},
};

} // namespace

const AMOVIESETUP_FILTER g_VideoInputSetup = {
    &CLSID_VideoInputFilter, u"Veltrane Video Input", 0x00600000, 1, kPins, nullptr};

// Binds the card API first because the filter's methods call g_card directly. A non-null result
// can still come with a failing *phr, set by the constructor, so the caller must check both.
CUnknown* CVideoInputFilter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    if (!BindCardApi()) {
        *phr = E_FAIL;
        return nullptr;
    }
    auto* filter = new (std::nothrow) CVideoInputFilter(pUnk, phr);
    if (filter == nullptr) {
        *phr = E_OUTOFMEMORY;
        return nullptr;
    }
    return filter;
}

// Each early return leaves *phr failing and the later members null. A null m_pCapture therefore
// implies a failed construction, which Run, Pause and Stop rely on when they use it unchecked.
CVideoInputFilter::CVideoInputFilter(LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseFilter(nullptr, pUnk, &m_Lock, CLSID_VideoInputFilter, phr) {
    if (FAILED(*phr))
        return;
    const HRESULT open = m_Device.Open(0);
    if (FAILED(open)) {
        *phr = open;
        return;
    }
    m_pToken = vtfilters::CreateLinkToken();
    if (m_pToken == nullptr) {
        *phr = E_OUTOFMEMORY;
        return;
    }
    m_pOut = new (std::nothrow) CPreviewPin(this, &m_Lock, phr);
    if (m_pOut == nullptr) {
        *phr = E_OUTOFMEMORY;
        return;
    }
    if (FAILED(*phr))
        return;
    // nothrow covers only the allocation; the pin's constructor can still throw when its queue
    // cannot be made, and that is reported as out of memory too.
    try {
        m_pCapture = new (std::nothrow) CCapturePin(this, &m_Lock, phr);
    } catch (const CGenericQueueException&) {
        m_pCapture = nullptr;
    }
    if (m_pCapture == nullptr)
        *phr = E_OUTOFMEMORY;
}

// The device closes last, after both pins that were built on this filter are gone.
CVideoInputFilter::~CVideoInputFilter() {
    vtfilters::ReleaseLinkToken(m_pToken);
    delete m_pOut;
    delete m_pCapture;
    m_Device.Close();
}

// The control interfaces are member tables, so their pointers are valid only while the filter
// lives. Other ids go to the base class.
STDMETHODIMP CVideoInputFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    if (IsEqualIID(riid, IID_ISpecifyPropertyPages))
        return GetInterface(static_cast<ISpecifyPropertyPages*>(&m_PropertyPages), ppv);
    if (IsEqualIID(riid, IID_IInputChannel))
        return GetInterface(static_cast<IInputChannel*>(&m_InputChannel), ppv);
    if (IsEqualIID(riid, IID_IProcAmp))
        return GetInterface(static_cast<IProcAmp*>(&m_ProcAmp), ppv);
    if (IsEqualIID(riid, IID_ITvTuner))
        return GetInterface(static_cast<ITvTuner*>(&m_TvTuner), ppv);
    if (IsEqualIID(riid, IID_ICCap))
        return GetInterface(static_cast<ICCap*>(&m_CCap), ppv);
    if (IsEqualIID(riid, IID_IVideoOutput))
        return GetInterface(static_cast<IVideoOutput*>(&m_VideoOutput), ppv);
    if (IsEqualIID(riid, IID_IExtendedAudio))
        return GetInterface(static_cast<IExtendedAudio*>(&m_ExtendedAudio), ppv);
    if (IsEqualIID(riid, IID_IMSPAudio))
        return GetInterface(static_cast<IMSPAudio*>(&m_MSPAudio), ppv);
    if (IsEqualIID(riid, IID_IIntakaMisc))
        return GetInterface(static_cast<IIntakaMisc*>(&m_IntakaMisc), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* CVideoInputFilter::GetPin(int n) {
    if (n == 0)
        return m_pOut;
    if (n == 1)
        return m_pCapture;
    return nullptr;
}

// While paused the answer is VFW_S_CANT_CUE, which tells the graph not to wait for a first sample
// from this live source.
STDMETHODIMP CVideoInputFilter::GetState(DWORD dwMSecs, FILTER_STATE* State) {
    const HRESULT hr = CBaseFilter::GetState(dwMSecs, State);
    if (FAILED(hr))
        return hr;
    return *State == State_Paused ? VFW_S_CANT_CUE : S_OK;
}

STDMETHODIMP CVideoInputFilter::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) {
    const HRESULT hr = CBaseFilter::JoinFilterGraph(pGraph, pName);
    // A filter made on a start's loader thread comes without the card's message window: it is made here, on the
    // thread that builds the graph and pumps its messages.
    if (SUCCEEDED(hr) && pGraph != nullptr && m_Device.Context() != 0)
        g_card.CreateContextWindows(m_Device.Context());
    // The base call has to come first, since it sets m_pSink; on leaving a graph this hands on the
    // cleared sink.
    if (SUCCEEDED(hr) && m_pCapture != nullptr)
        m_pCapture->StreamControl().SetFilterGraph(m_pSink);
    return hr;
}

STDMETHODIMP CVideoInputFilter::SetSyncSource(IReferenceClock* pClock) {
    const HRESULT hr = CBaseFilter::SetSyncSource(pClock);
    if (SUCCEEDED(hr) && m_pCapture != nullptr)
        m_pCapture->StreamControl().SetSyncSource(pClock);
    return hr;
}

STDMETHODIMP CVideoInputFilter::Run(REFERENCE_TIME tStart) {
    CAutoLock lock(&m_Lock);
    m_pCapture->StreamControl().NotifyFilterState(State_Running, tStart);
    g_card.PauseDisplay(m_Device.Context(), 0);
    return CBaseFilter::Run(tStart);
}

// The display is frozen only when the capture pin is unconnected. Run lifts the freeze, while Stop
// leaves the display as it is.
STDMETHODIMP CVideoInputFilter::Pause() {
    CAutoLock lock(&m_Lock);
    m_pCapture->StreamControl().NotifyFilterState(State_Paused);
    if (!m_pCapture->IsConnected())
        g_card.PauseDisplay(m_Device.Context(), 1);
    return CBaseFilter::Pause();
}

STDMETHODIMP CVideoInputFilter::Stop() {
    CAutoLock lock(&m_Lock);
    m_pCapture->StreamControl().NotifyFilterState(State_Stopped);
    return CBaseFilter::Stop();
}

HRESULT CVideoInputFilter::CheckOutType(const CMediaType* pmt) {
    if (!IsEqualGUID(*pmt->Type(), MEDIATYPE_VeltraneVideo) ||
        !IsEqualGUID(*pmt->Subtype(), MEDIASUBTYPE_VeltraneLive) ||
        !IsEqualGUID(*pmt->FormatType(), FORMAT_VeltraneVideo))
        return E_INVALIDARG;
    // A type without a format block passes on its GUIDs alone; one with a block must be long
    // enough to read and carry this filter's own token.
    if (pmt->FormatLength() == 0)
        return S_OK;
    if (pmt->FormatLength() < sizeof(VeltraneVideoFormat) || pmt->Format() == nullptr)
        return E_INVALIDARG;
    const auto* block = reinterpret_cast<const VeltraneVideoFormat*>(pmt->Format());
    if (m_pToken == nullptr || block->linkToken != m_pToken->token)
        return E_INVALIDARG;
    return S_OK;
}

HRESULT CVideoInputFilter::GetOutType(int iPosition, CMediaType* pmt) {
    if (iPosition < 0)
        return E_INVALIDARG;
    if (iPosition > 0 || !m_Device.IsOpen())
        return VFW_S_NO_MORE_ITEMS;
    RECT source{};
    if (g_card.GetMaxOverlaySource(m_Device.Context(), &source) != VTAPI_OK)
        source = RECT{0, 0, 704, 240};
    // The old format block is freed before InitMediaType clears the pointer to it.
    pmt->ResetFormatBuffer();
    pmt->InitMediaType();
    pmt->SetType(&MEDIATYPE_VeltraneVideo);
    pmt->SetSubtype(&MEDIASUBTYPE_VeltraneLive);
    pmt->SetFormatType(&FORMAT_VeltraneVideo);
    pmt->SetTemporalCompression(FALSE);
    pmt->SetVariableSize();
    pmt->lSampleSize = 0;
    auto* block = reinterpret_cast<VeltraneVideoFormat*>(pmt->AllocFormatBuffer(sizeof(VeltraneVideoFormat)));
    if (block == nullptr)
        return E_OUTOFMEMORY;
    block->width = source.right - source.left;
    // The source height is doubled: the fallback rectangle of 704 by 240 gives a 704 by 480
    // picture.
    block->height = 2 * (source.bottom - source.top);
    block->deviceContext = m_Device.Context();
    block->linkToken = m_pToken != nullptr ? m_pToken->token : 0;
    return S_OK;
}
