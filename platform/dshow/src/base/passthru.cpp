// Seeking passed upstream.
#include "dshow/ctlutil.h"

#include "dshow/amfilter.h"

namespace telvio::dshow {
// Answers seeking and position calls by passing them to the pin connected to m_pPin.
// GetPeerSeeking finds that pin's IMediaSeeking for each call, and PEER_CALL wraps the lookup, the
// call and the release. The IMediaPosition methods convert between seconds and media time and then
// use the same IMediaSeeking methods. CRendererPosPassThru adds the times of the last registered
// sample, which GetCurrentPosition prefers to the upstream answer. No type information is offered,
// so NoTypeInfo reports a count of zero.
HRESULT NoTypeInfo(UINT* pctinfo) {
    if (!pctinfo)
        return E_POINTER;
    *pctinfo = 0;
    return S_OK;
}
} // namespace telvio::dshow

// Neither this constructor nor SetPin calls AddRef on the pin, so the pin has to outlive this
// object or be replaced through SetPin.
CPosPassThru::CPosPassThru(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT*, IPin* pPin) : CUnknown(pName, pUnk), m_pPin(pPin) {}

STDMETHODIMP CPosPassThru::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IMediaSeeking))
        return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    // IMediaPosition derives from IDispatch, so one pointer answers both.
    if (IsEqualIID(riid, IID_IMediaPosition) || IsEqualIID(riid, IID_IDispatch))
        return GetInterface(static_cast<IMediaPosition*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CPosPassThru::SetPin(IPin* pPin) {
    m_pPin = pPin;
    return S_OK;
}

// The peer is looked up on each call, so a reconnected pin needs no notice. No pin, no connection
// and no IMediaSeeking on the peer all come back as E_NOTIMPL. After S_OK the caller must release
// *ppMS.
HRESULT CPosPassThru::GetPeerSeeking(IMediaSeeking** ppMS) {
    *ppMS = nullptr;
    if (!m_pPin)
        return E_NOTIMPL;
    IPin* connected = nullptr;
    HRESULT hr = m_pPin->ConnectedTo(&connected);
    if (FAILED(hr))
        return E_NOTIMPL;
    hr = connected->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(ppMS));
    // The interface in ppMS carries its own reference, so the pin it came from can be let go.
    connected->Release();
    return FAILED(hr) ? E_NOTIMPL : S_OK;
}

// Expands to the rest of a function body: it declares peer and hr and returns on both paths, so
// nothing after it runs, and it can't stand in a scope that already declares those names. The
// peer's reference is dropped before its result is returned unchanged.
#define PEER_CALL(call)                                                                                                \
    IMediaSeeking* peer = nullptr;                                                                                     \
    HRESULT hr = GetPeerSeeking(&peer);                                                                                \
    if (FAILED(hr))                                                                                                    \
        return hr;                                                                                                     \
    hr = peer->call;                                                                                                   \
    peer->Release();                                                                                                   \
    return hr;

// The forwarding methods here check no pointers themselves; arguments reach the peer as given.
// Without a usable peer they return E_NOTIMPL and write nothing.
STDMETHODIMP CPosPassThru::GetCapabilities(DWORD* pCapabilities){
    PEER_CALL(GetCapabilities(pCapabilities))} STDMETHODIMP CPosPassThru::CheckCapabilities(DWORD* pCapabilities){
    PEER_CALL(CheckCapabilities(pCapabilities))} STDMETHODIMP CPosPassThru::IsFormatSupported(const GUID* pFormat){
    PEER_CALL(IsFormatSupported(pFormat))} STDMETHODIMP CPosPassThru::QueryPreferredFormat(GUID* pFormat){
    PEER_CALL(QueryPreferredFormat(pFormat))} STDMETHODIMP CPosPassThru::GetTimeFormat(GUID* pFormat){
    PEER_CALL(GetTimeFormat(pFormat))} STDMETHODIMP CPosPassThru::IsUsingTimeFormat(const GUID* pFormat){
    PEER_CALL(IsUsingTimeFormat(pFormat))} STDMETHODIMP CPosPassThru::SetTimeFormat(const GUID* pFormat){
    PEER_CALL(SetTimeFormat(pFormat))} STDMETHODIMP CPosPassThru::GetDuration(LONGLONG* pDuration){
    PEER_CALL(GetDuration(pDuration))} STDMETHODIMP CPosPassThru::GetStopPosition(LONGLONG* pStop){
    PEER_CALL(GetStopPosition(pStop))} STDMETHODIMP CPosPassThru::ConvertTimeFormat(LONGLONG* pTarget,
                                                                                    const GUID* pTargetFormat,
                                                                                    LONGLONG Source,
                                                                                    const GUID* pSourceFormat){
    PEER_CALL(ConvertTimeFormat(pTarget, pTargetFormat, Source, pSourceFormat))} STDMETHODIMP
    CPosPassThru::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags){
        PEER_CALL(SetPositions(pCurrent, dwCurrentFlags, pStop, dwStopFlags))} STDMETHODIMP
    CPosPassThru::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest){
        PEER_CALL(GetAvailable(pEarliest, pLatest))} STDMETHODIMP CPosPassThru::SetRate(double dRate) {
    // A rate of zero is refused before the peer is looked up, so the answer is E_INVALIDARG even
    // when nothing is connected.
    if (dRate == 0.0)
        return E_INVALIDARG;
    PEER_CALL(SetRate(dRate))
}
STDMETHODIMP CPosPassThru::GetRate(double* pdRate){PEER_CALL(GetRate(pdRate))} STDMETHODIMP
    CPosPassThru::GetPreroll(LONGLONG* pllPreroll){PEER_CALL(GetPreroll(pllPreroll))}

STDMETHODIMP CPosPassThru::GetCurrentPosition(LONGLONG* pCurrent) {
    if (!pCurrent)
        return E_POINTER;
    // A renderer knows the time of what it shows, in media time.
    LONGLONG start, end;
    // In CRendererPosPassThru this succeeds once a sample time has been registered. When it fails,
    // the question goes upstream at the end of the method.
    if (SUCCEEDED(GetMediaTime(&start, &end))) {
        IMediaSeeking* peer = nullptr;
        GUID format = TIME_FORMAT_MEDIA_TIME;
        if (SUCCEEDED(GetPeerSeeking(&peer))) {
            peer->GetTimeFormat(&format);
            // The caller expects the format currently set on the peer, so the stored media time is
            // converted to it. If the peer counts frames at 25 a second, a start of 20,000,000,
            // two seconds, comes back as 50. With no peer there is no other format to serve, and
            // start is returned as it is.
            if (!IsEqualGUID(format, TIME_FORMAT_MEDIA_TIME)) {
                HRESULT hr = peer->ConvertTimeFormat(pCurrent, &format, start, &TIME_FORMAT_MEDIA_TIME);
                peer->Release();
                return hr;
            }
            peer->Release();
        }
        *pCurrent = start;
        return S_OK;
    }
    PEER_CALL(GetCurrentPosition(pCurrent))
}

STDMETHODIMP CPosPassThru::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
    if (!pCurrent || !pStop)
        return E_POINTER;
    // This is a virtual call, so a renderer's override answers it, including at the end of the
    // stream. When it fails, pStop is not written.
    HRESULT hr = GetCurrentPosition(pCurrent);
    if (FAILED(hr))
        return hr;
    return GetStopPosition(pStop);
}

// ---- IDispatch ----
STDMETHODIMP CPosPassThru::GetTypeInfoCount(UINT* pctinfo) {
    return telvio::dshow::NoTypeInfo(pctinfo);
}
STDMETHODIMP CPosPassThru::GetTypeInfo(UINT, LCID, ITypeInfo**) {
    return E_NOTIMPL;
}
STDMETHODIMP CPosPassThru::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) {
    return E_NOTIMPL;
}
STDMETHODIMP CPosPassThru::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
    return E_NOTIMPL;
}

// ---- IMediaPosition: seconds over media time ----
namespace {
// UNITS is 10,000,000, the number of 100-nanosecond steps in a second, so 15,000,000 becomes 1.5.
REFTIME ToSeconds(LONGLONG t) {
    return static_cast<double>(t) / static_cast<double>(UNITS);
}
LONGLONG FromSeconds(REFTIME s) {
    // The cast cuts toward zero, so half a unit is first added away from zero to round to the
    // nearest. 1.00000006 seconds is 10,000,000.6 units and gives 10,000,001; the same time with a
    // minus sign gives -10,000,001.
    return static_cast<LONGLONG>(s * static_cast<double>(UNITS) + (s >= 0 ? 0.5 : -0.5));
}
} // namespace

STDMETHODIMP CPosPassThru::get_Duration(REFTIME* plength) {
    if (!plength)
        return E_POINTER;
    LONGLONG d;
    // ToSeconds reads d as 100-nanosecond units, so the result is in seconds when the peer's
    // format is TIME_FORMAT_MEDIA_TIME. On failure *plength is left alone.
    HRESULT hr = GetDuration(&d);
    if (SUCCEEDED(hr))
        *plength = ToSeconds(d);
    return hr;
}
STDMETHODIMP CPosPassThru::put_CurrentPosition(REFTIME llTime) {
    LONGLONG t = FromSeconds(llTime);
    // AM_SEEKING_NoPositioning tells the peer to leave the stop position alone, which is why its
    // pointer can be null.
    return SetPositions(&t, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
}
STDMETHODIMP CPosPassThru::get_CurrentPosition(REFTIME* pllTime) {
    if (!pllTime)
        return E_POINTER;
    LONGLONG t;
    HRESULT hr = GetCurrentPosition(&t);
    if (SUCCEEDED(hr))
        *pllTime = ToSeconds(t);
    return hr;
}
STDMETHODIMP CPosPassThru::get_StopTime(REFTIME* pllTime) {
    if (!pllTime)
        return E_POINTER;
    LONGLONG t;
    HRESULT hr = GetStopPosition(&t);
    if (SUCCEEDED(hr))
        *pllTime = ToSeconds(t);
    return hr;
}
STDMETHODIMP CPosPassThru::put_StopTime(REFTIME llTime) {
    LONGLONG t = FromSeconds(llTime);
    // The counterpart of put_CurrentPosition: 90.5 seconds becomes a stop position of 905,000,000,
    // and the current position stays.
    return SetPositions(nullptr, AM_SEEKING_NoPositioning, &t, AM_SEEKING_AbsolutePositioning);
}
STDMETHODIMP CPosPassThru::get_PrerollTime(REFTIME* pllTime) {
    if (!pllTime)
        return E_POINTER;
    LONGLONG t;
    HRESULT hr = GetPreroll(&t);
    if (SUCCEEDED(hr))
        *pllTime = ToSeconds(t);
    return hr;
}
STDMETHODIMP CPosPassThru::put_PrerollTime(REFTIME) {
    return E_NOTIMPL;
}
STDMETHODIMP CPosPassThru::put_Rate(double dRate) {
    // Going through SetRate keeps its refusal of zero in force for this interface too.
    return SetRate(dRate);
}
STDMETHODIMP CPosPassThru::get_Rate(double* pdRate) {
    return GetRate(pdRate);
}
STDMETHODIMP CPosPassThru::CanSeekForward(LONG* pCanSeekForward) {
    if (!pCanSeekForward)
        return E_POINTER;
    DWORD caps = 0;
    // A failed query counts as "no": without a peer the answer is OAFALSE and the method still
    // returns S_OK. CanSeekBackward works the same way.
    HRESULT hr = GetCapabilities(&caps);
    *pCanSeekForward = SUCCEEDED(hr) && (caps & AM_SEEKING_CanSeekForwards) ? OATRUE : OAFALSE;
    return S_OK;
}
STDMETHODIMP CPosPassThru::CanSeekBackward(LONG* pCanSeekBackward) {
    if (!pCanSeekBackward)
        return E_POINTER;
    DWORD caps = 0;
    HRESULT hr = GetCapabilities(&caps);
    *pCanSeekBackward = SUCCEEDED(hr) && (caps & AM_SEEKING_CanSeekBackwards) ? OATRUE : OAFALSE;
    return S_OK;
}

// ---- renderer pass-through ----

CRendererPosPassThru::CRendererPosPassThru(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr, IPin* pPin)
    : CPosPassThru(pName, pUnk, phr, pPin) {}

HRESULT CRendererPosPassThru::RegisterMediaTime(IMediaSample* pMediaSample) {
    REFERENCE_TIME start, stop;
    // A sample without times leaves the last registered position in force.
    if (FAILED(pMediaSample->GetTime(&start, &stop)))
        return E_FAIL;
    return RegisterMediaTime(start, stop);
}

HRESULT CRendererPosPassThru::RegisterMediaTime(LONGLONG StartTime, LONGLONG EndTime) {
    CAutoLock lock(&m_PositionLock);
    m_StartMedia = StartTime;
    m_EndMedia = EndTime;
    // Clearing both flags makes GetMediaTime succeed again and ends an earlier end-of-stream
    // state, as when samples arrive after a seek.
    m_bReset = FALSE;
    m_bAtEnd = FALSE;
    return S_OK;
}

HRESULT CRendererPosPassThru::ResetMediaTime() {
    CAutoLock lock(&m_PositionLock);
    m_StartMedia = 0;
    m_EndMedia = 0;
    // From here on GetMediaTime fails, so the position is asked for upstream until the next sample
    // is registered.
    m_bReset = TRUE;
    m_bAtEnd = FALSE;
    return S_OK;
}

// Called on the streaming thread, which must not call upstream (the upstream filter may be stopping and
// waiting for that thread): the stop position is read when someone asks.
HRESULT CRendererPosPassThru::EOS() {
    CAutoLock lock(&m_PositionLock);
    m_bAtEnd = TRUE;
    return S_OK;
}

STDMETHODIMP CRendererPosPassThru::GetCurrentPosition(LONGLONG* pCurrent) {
    if (!pCurrent)
        return E_POINTER;
    bool atEnd;
    {
        // The flag is copied out and the lock released before a call goes upstream. Otherwise the
        // streaming thread could wait in RegisterMediaTime for as long as the upstream filter
        // takes to answer.
        CAutoLock lock(&m_PositionLock);
        atEnd = m_bAtEnd;
    }
    if (atEnd)
        return GetStopPosition(pCurrent);
    return CPosPassThru::GetCurrentPosition(pCurrent);
}

HRESULT CRendererPosPassThru::GetMediaTime(LONGLONG* pStartTime, LONGLONG* pEndTime) {
    CAutoLock lock(&m_PositionLock);
    if (m_bReset)
        return E_FAIL;
    *pStartTime = m_StartMedia;
    *pEndTime = m_EndMedia;
    return S_OK;
}

HRESULT CreatePosPassThru(LPUNKNOWN pAgg, BOOL bRenderer, IPin* pPin, IUnknown** ppPassThru) {
    if (!ppPassThru)
        return E_POINTER;
    HRESULT hr = S_OK;
    CUnknown* p = bRenderer ? static_cast<CUnknown*>(new CRendererPosPassThru("Render pass-through", pAgg, &hr, pPin))
                            : static_cast<CUnknown*>(new CPosPassThru("Pass-through", pAgg, &hr, pPin));
    // This reference belongs to the caller. It is taken on the object itself and not on pAgg, and
    // the inner IUnknown is returned to match, since that is what an aggregating object must hold.
    p->NonDelegatingAddRef();
    *ppPassThru = p->GetInner();
    return S_OK;
}
