/*
 * Joins the card's private video link to a renderer's overlay while the card does the drawing.
 * Checking the input type copies its format block; completing the input connection claims the link
 * named there and starts the overlay engine. The output pin obtains the renderer's IOverlay during
 * connection, and on activation passes window and key colour to the same engine. Samples are taken
 * only for a paused position: Pause and BeginFlush announce one, Receive delivers it, and GetState
 * waits for it.
 */
#include "ScalerFilter.h"

#include "CardApi.h"
#include "dshow/amvideo.h"
#include "dshow/evcode.h"
#include "user/winuser.h"

#include <cstring>
#include <new>

namespace {

// The null subtype stands for any subtype, in line with CheckInputType, which looks only at the
// major type and the format type.
const AMOVIESETUP_MEDIATYPE kInTypes[] = {{&MEDIATYPE_VeltraneVideo, &GUID_NULL}};
const AMOVIESETUP_MEDIATYPE kOutTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_Overlay}};
// The setup structure declares its strings as non-const pointers, hence the casts; the literals
// behind them must not be written to.
const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(u"In"), FALSE, FALSE, FALSE, FALSE, &GUID_NULL, const_cast<LPWSTR>(u"Out"), 1, kInTypes},
    {const_cast<LPWSTR>(u"Out"), FALSE, TRUE, FALSE, FALSE, &GUID_NULL, const_cast<LPWSTR>(u"In"), 1, kOutTypes},
};

// The key the card looks for in the renderer's window: a dark green that stays exact at 16 bits.
constexpr COLORREF kScalerKey = 0x3000;

// The previous window procedures of the renderer's window and its parent while ours stand in.
WNDPROC g_rendererProc = nullptr;
WNDPROC g_parentProc = nullptr;

// Keeps the renderer from painting over the key colour. WM_PAINT is swallowed, but the window
// still has to be validated, because Windows goes on sending the message as long as an update
// region is left.
LRESULT CALLBACK RendererProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_PAINT) {
        ValidateRect(hwnd, nullptr);
        return 1;
    }
    return CallWindowProcA(g_rendererProc, hwnd, msg, wParam, lParam);
}

LRESULT CALLBACK ParentProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // A non-zero answer tells Windows that the background has been erased, so the parent does not
    // draw its own.
    if (msg == WM_ERASEBKGND)
        return 1;
    return CallWindowProcA(g_parentProc, hwnd, msg, wParam, lParam);
}

} // namespace

const AMOVIESETUP_FILTER g_ScalerSetup = {&CLSID_ScalerFilter, u"Veltrane Scaler", 0x00600000, 2, kPins, nullptr};

// ---- filter ----

CUnknown* CScalerFilter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    // Binding comes before the object exists, so the filter and its pins can call through g_vt
    // without testing its pointers.
    if (!BindScalerCardApi()) {
        *phr = E_FAIL;
        return nullptr;
    }
    auto* filter = new (std::nothrow) CScalerFilter(pUnk, phr);
    if (filter == nullptr)
        *phr = E_OUTOFMEMORY;
    return filter;
}

CScalerFilter::CScalerFilter(LPUNKNOWN pUnk, HRESULT*)
    : CTransformFilter(NAME("Veltrane Scaler"), pUnk, CLSID_ScalerFilter) {}

// Covers a filter destroyed while its input is still connected. After a BreakConnect the claim
// pointer is already null, so nothing is let go twice.
CScalerFilter::~CScalerFilter() {
    if (m_engine.Active())
        m_engine.Stop();
    if (m_pClaimed != nullptr) {
        vtfilters::UnclaimLinkToken(m_pClaimed);
        m_pClaimed = nullptr;
    }
}

// The three interfaces are members of the filter, not objects of their own. Their reference
// counting is forwarded to the filter's outer unknown, so a client that holds one of them keeps
// the whole filter alive.
STDMETHODIMP CScalerFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IProcAmp))
        return GetInterface(static_cast<IProcAmp*>(&m_procAmp), ppv);
    if (IsEqualIID(riid, IID_IStillImage))
        return GetInterface(static_cast<IStillImage*>(&m_stillImage), ppv);
    if (IsEqualIID(riid, IID_IVeltraneCapabilities))
        return GetInterface(static_cast<IVeltraneCapabilities*>(&m_capabilities), ppv);
    return CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
}

CTransformInputPin* CScalerFilter::MakeInputPin(HRESULT* phr) {
    return new (std::nothrow) CTransformInputPin(NAME("Scaler input"), this, phr, u"In");
}

CTransformOutputPin* CScalerFilter::MakeOutputPin(HRESULT* phr) {
    return new (std::nothrow) CScalerOutputPin(this, phr);
}

HRESULT CScalerFilter::CheckInputType(const CMediaType* mtIn) {
    if (!IsEqualGUID(*mtIn->Type(), MEDIATYPE_VeltraneVideo) || !IsEqualGUID(*mtIn->FormatType(), FORMAT_VeltraneVideo))
        return E_INVALIDARG;
    // A type without a format block passes and leaves m_format as it was. If the token there is
    // still 0, CompleteConnect refuses the connection later.
    if (mtIn->FormatLength() == 0)
        return S_OK;
    // A block longer than the structure is accepted; only the leading part that the structure
    // describes is copied.
    if (mtIn->FormatLength() < sizeof(VeltraneVideoFormat) || mtIn->Format() == nullptr)
        return E_INVALIDARG;
    // The fields are only copied: the token is resolved, never followed, when the connection completes.
    std::memcpy(&m_format, mtIn->Format(), sizeof m_format);
    return S_OK;
}

HRESULT CScalerFilter::CheckTransform(const CMediaType*, const CMediaType* mtOut) {
    if (!IsEqualGUID(*mtOut->Type(), MEDIATYPE_Video) || !IsEqualGUID(*mtOut->Subtype(), MEDIASUBTYPE_Overlay) ||
        !IsEqualGUID(*mtOut->FormatType(), FORMAT_VideoInfo) || mtOut->FormatLength() < sizeof(VIDEOINFO) ||
        mtOut->Format() == nullptr)
        return E_INVALIDARG;
    const auto* vi = reinterpret_cast<const VIDEOINFO*>(mtOut->Format());
    // The size is compared with the format copied by CheckInputType, so the input type has to be
    // settled first. With an input of 720 x 576 only exactly that passes; a height of -576, the
    // top-down form, is refused.
    if (vi->bmiHeader.biWidth != m_format.width || vi->bmiHeader.biHeight != m_format.height)
        return E_FAIL;
    return S_OK;
}

// Offers a single type at position 0, built so that it passes CheckTransform.
HRESULT CScalerFilter::GetMediaType(int iPosition, CMediaType* pmt) {
    if (iPosition < 0)
        return E_INVALIDARG;
    if (iPosition > 0)
        return VFW_S_NO_MORE_ITEMS;
    pmt->ResetFormatBuffer();
    pmt->InitMediaType();
    pmt->SetType(&MEDIATYPE_Video);
    pmt->SetSubtype(&MEDIASUBTYPE_Overlay);
    pmt->SetFormatType(&FORMAT_VideoInfo);
    pmt->SetTemporalCompression(FALSE);
    pmt->SetVariableSize();
    auto* vi = reinterpret_cast<VIDEOINFO*>(pmt->AllocFormatBuffer(sizeof(VIDEOINFO)));
    if (vi == nullptr)
        return E_OUTOFMEMORY;
    // Clears the rectangles, bit rate and the remaining header fields, which are not set below and
    // would otherwise hold whatever was in the allocated memory.
    std::memset(vi, 0, sizeof *vi);
    vi->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vi->bmiHeader.biWidth = m_format.width;
    vi->bmiHeader.biHeight = m_format.height;
    vi->bmiHeader.biPlanes = 1;
    return S_OK;
}

HRESULT CScalerFilter::DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pprop) {
    pprop->cBuffers = 1;
    // The type offered by GetMediaType is marked variable-sized, for which GetSampleSize gives 0,
    // so cbBuffer is 0 here. No picture is delivered through this allocator.
    pprop->cbBuffer = static_cast<LONG>(m_pOutput->CurrentMediaType().GetSampleSize());
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = pAllocator->SetProperties(pprop, &actual);
    if (FAILED(hr))
        return hr;
    // SetProperties can succeed and still settle on other numbers, so the values actually granted
    // are compared: more is accepted, less is not.
    if (actual.cBuffers < pprop->cBuffers || actual.cbBuffer < pprop->cbBuffer)
        return E_INVALIDARG;
    return S_OK;
}

HRESULT CScalerFilter::EndOfStream() {
    // Nothing comes after the end: a pause that waits for a frame is complete without one.
    m_pausedFrame.Complete();
    // The end is reported to the graph from here instead of being passed to the output pin, which
    // carries no samples.
    NotifyEvent(EC_COMPLETE, 0, 0);
    return S_OK;
}

// The pins are created on demand, so the input pointer can still be null when a state is changed
// or queried on an unconnected filter.
bool CScalerFilter::PlaysBack() {
    return m_pInput != nullptr && m_pInput->IsConnected() &&
           IsEqualGUID(*m_pInput->CurrentMediaType().Subtype(), MEDIASUBTYPE_VeltraneMJPEG);
}

HRESULT CScalerFilter::Receive(IMediaSample* pSample) {
    // Only the picture of a paused position comes this way, while it is awaited; the card shows every other
    // frame itself.
    if (!PlaysBack())
        return E_UNEXPECTED;
    BYTE* data = nullptr;
    // If the pointer cannot be had, the sample still goes to Take, as null data, and Take's answer
    // decides the result.
    if (FAILED(pSample->GetPointer(&data)))
        data = nullptr;
    return m_pausedFrame.Take(data, pSample->GetActualDataLength()) ? S_OK : E_UNEXPECTED;
}

HRESULT CScalerFilter::BeginFlush() {
    // A seek while paused: the frame of the new position is on its way.
    if (m_State == State_Paused && PlaysBack())
        m_pausedFrame.Expect();
    // The new frame is announced before the flush goes on, so a GetState that follows the seek
    // waits for the new position and does not report the old picture as ready.
    return CTransformFilter::BeginFlush();
}

STDMETHODIMP CScalerFilter::Stop() {
    m_pausedFrame.Drop();
    return CTransformFilter::Stop();
}

STDMETHODIMP CScalerFilter::Pause() {
    {
        // The lock covers the state test and Expect as one step. A second Pause while already
        // paused must not announce another frame: none would be on its way, and GetState would
        // stay intermediate.
        CAutoLock lock(&m_csFilter);
        // From Stop the decoder hands over the first frame, from Run the one the card shows.
        if (m_State != State_Paused && PlaysBack())
            m_pausedFrame.Expect();
    }
    return CTransformFilter::Pause();
}

STDMETHODIMP CScalerFilter::Run(REFERENCE_TIME tStart) {
    m_pausedFrame.Drop();
    return CTransformFilter::Run(tStart);
}

STDMETHODIMP CScalerFilter::GetState(DWORD dwMSecs, FILTER_STATE* State) {
    if (State == nullptr)
        return E_POINTER;
    *State = m_State;
    // Only a pause during hardware playback has a frame to wait for; live input and the other
    // states are complete at once.
    if (*State != State_Paused || !PlaysBack())
        return S_OK;
    // The intermediate code is a success code: the caller receives State_Paused and learns that
    // the change is not finished. The filter lock is not taken for the wait, so Receive or Stop on
    // another thread is not held up by it.
    return m_pausedFrame.Wait(dwMSecs) ? S_OK : VFW_S_STATE_INTERMEDIATE;
}

HRESULT CScalerFilter::CompleteConnect(PIN_DIRECTION direction, IPin* pPin) {
    if (direction == PINDIR_INPUT) {
        // The block's token is a number of this process: only a live link record it names is followed.
        VeltraneLinkToken* link = m_format.linkToken != 0 ? vtfilters::ResolveLinkToken(m_format.linkToken) : nullptr;
        // A zero token, an unknown token and a refused claim end the same way. Clearing the format
        // keeps the rejected block from being used by a later connection.
        if (link == nullptr || !vtfilters::ClaimLinkToken(link)) {
            std::memset(&m_format, 0, sizeof m_format);
            return E_FAIL;
        }
        // Recorded before the engine starts, so each later path, including the destructor, knows
        // which claim to give back.
        m_pClaimed = link;
        if (m_engine.Active())
            m_engine.Stop();
        const HRESULT hr = m_engine.Start(m_format);
        if (FAILED(hr)) {
            // Undoes whatever a failed Start has already set up. The claim and the format go too,
            // which leaves the filter as it was before the connection.
            m_engine.Stop();
            vtfilters::UnclaimLinkToken(m_pClaimed);
            m_pClaimed = nullptr;
            std::memset(&m_format, 0, sizeof m_format);
            return hr;
        }
    }
    return CTransformFilter::CompleteConnect(direction, pPin);
}

HRESULT CScalerFilter::BreakConnect(PIN_DIRECTION direction) {
    if (direction == PINDIR_INPUT) {
        // The base classes also call BreakConnect after a connection attempt that failed, so there
        // may be no claim. Claim and format are cleared before the engine is stopped and are
        // therefore gone even if Stop fails and the method returns early.
        if (m_pClaimed != nullptr) {
            vtfilters::UnclaimLinkToken(m_pClaimed);
            m_pClaimed = nullptr;
        }
        std::memset(&m_format, 0, sizeof m_format);
        const HRESULT hr = m_engine.Stop();
        if (FAILED(hr))
            return hr;
    }
    return CTransformFilter::BreakConnect(direction);
}

// ---- output pin ----

CScalerOutputPin::CScalerOutputPin(CScalerFilter* filter, HRESULT* phr)
    : CTransformOutputPin(NAME("Scaler output"), filter, phr, u"Out"),
      m_pNotify(new (std::nothrow) CScalerOverlayNotify(this)), m_pEngine(&filter->Engine()) {
    if (m_pNotify == nullptr && phr != nullptr)
        *phr = E_OUTOFMEMORY;
}

// The overlay can still be held here when CheckConnect obtained it and no BreakConnect followed.
CScalerOutputPin::~CScalerOutputPin() {
    if (m_pOverlay != nullptr)
        m_pOverlay->Release();
    // Deleted directly, because the notify object has no reference count of its own; its AddRef
    // and Release count on the pin.
    delete m_pNotify;
}

STDMETHODIMP CScalerOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IOverlayNotify)) {
        if (m_pNotify == nullptr)
            return E_NOINTERFACE;
        return GetInterface(static_cast<IOverlayNotify*>(m_pNotify), ppv);
    }
    return CTransformOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CScalerOutputPin::CheckConnect(IPin* pPin) {
    HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_OUTPUT, pPin);
    if (FAILED(hr))
        return hr;
    hr = CBaseOutputPin::CheckConnect(pPin);
    if (FAILED(hr))
        return hr;
    // CheckConnect can run for several candidate pins in turn. The overlay of an earlier attempt
    // has to be released before the pointer is overwritten, or its reference would leak.
    if (m_pOverlay != nullptr) {
        m_pOverlay->Release();
        m_pOverlay = nullptr;
    }
    // The query is also the test: a pin without IOverlay is refused here. On success the reference
    // stays in m_pOverlay for the connection and the activation that follow.
    return pPin->QueryInterface(IID_IOverlay, reinterpret_cast<void**>(&m_pOverlay));
}

HRESULT CScalerOutputPin::CompleteConnect(IPin* pReceivePin) {
    IOverlayNotify* notify = nullptr;
    HRESULT hr = NonDelegatingQueryInterface(IID_IOverlayNotify, reinterpret_cast<void**>(&notify));
    if (FAILED(hr))
        return hr;
    // Only colour key changes are subscribed. Clipping reaches the engine when RefreshClip asks
    // for it.
    hr = m_pOverlay != nullptr ? m_pOverlay->Advise(notify, ADVISE_COLORKEY) : VFW_E_NO_INTERFACE;
    notify->Release();
    if (FAILED(hr))
        return hr;
    // Set as soon as Advise has succeeded, so BreakConnect withdraws it even if one of the next
    // steps fails.
    m_advised = true;
    hr = m_pTransformFilter->CompleteConnect(PINDIR_OUTPUT, pReceivePin);
    if (FAILED(hr))
        return hr;
    return CBaseOutputPin::CompleteConnect(pReceivePin);
}

HRESULT CScalerOutputPin::BreakConnect() {
    if (m_pOverlay != nullptr) {
        // An overlay obtained by CheckConnect alone was never advised, so Unadvise depends on the
        // flag and not on the pointer.
        if (m_advised) {
            m_pOverlay->Unadvise();
            m_advised = false;
        }
        m_pOverlay->Release();
        m_pOverlay = nullptr;
    }
    m_pTransformFilter->BreakConnect(PINDIR_OUTPUT);
    CBaseOutputPin::BreakConnect();
    return S_OK;
}

// Prepares the renderer's window and the colour key before the base class activates. The pin
// counts as active only after every step has succeeded, so a failed attempt can be repeated.
HRESULT CScalerOutputPin::Active() {
    if (m_activation == 1)
        return S_OK;
    if (m_pOverlay == nullptr)
        return VFW_E_NO_INTERFACE;
    HWND window = nullptr;
    m_pOverlay->GetWindowHandle(&window);
    if (g_vt.QuadCheckFor() != 0 && window != nullptr) {
        // SetWindowLongPtrA returns the procedure it replaces. RendererProc passes the other
        // messages on to it, and Inactive puts it back.
        g_rendererProc = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&RendererProc)));
        if (HWND parent = GetParent(window))
            g_parentProc = reinterpret_cast<WNDPROC>(
                SetWindowLongPtrA(parent, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ParentProc)));
    }
    m_pEngine->WatchWindow(window);
    LONG chip = 0;
    if (m_pEngine->Active() && SUCCEEDED(CScalerOverlay::IsCardDisplayChip(&chip)) && chip == 1) {
        // Equal low and high values name one colour and not a range. In 0x3000 the green byte is
        // 0x30, binary 00110000: its low three bits are zero, so cutting green to 6 or 5 bits
        // loses nothing.
        COLORKEY key{CK_RGB, 0, kScalerKey, kScalerKey};
        const HRESULT hr = m_pOverlay->SetColorKey(&key);
        if (FAILED(hr))
            return hr;
        // The renderer answers the colour the screen really shows: the card keys on that one.
        m_pEngine->SetColorKey(key.HighColorValue);
    }
    const HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr))
        return hr;
    m_activation = 1;
    return S_OK;
}

// Reverses Active. A pin that was never active passes the test as well, since its state is 0; the
// saved procedure is then checked for null before anything is put back.
HRESULT CScalerOutputPin::Inactive() {
    if (m_activation == 2)
        return S_OK;
    if (g_vt.QuadCheckFor() != 0 && m_pOverlay != nullptr) {
        HWND window = nullptr;
        m_pOverlay->GetWindowHandle(&window);
        if (window != nullptr && g_rendererProc != nullptr) {
            SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_rendererProc));
            if (HWND parent = GetParent(window); parent != nullptr && g_parentProc != nullptr)
                SetWindowLongPtrA(parent, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_parentProc));
        }
    }
    const HRESULT hr = CBaseOutputPin::Inactive();
    // On failure the state stays as it was and the engine keeps watching the window, so a later
    // call goes through all steps again.
    if (SUCCEEDED(hr)) {
        m_activation = 2;
        m_pEngine->StopWatch();
    }
    return hr;
}

HRESULT CScalerOutputPin::GetRendererWindow(HWND* window) {
    if (m_pOverlay == nullptr)
        return VFW_E_NO_INTERFACE;
    return m_pOverlay->GetWindowHandle(window);
}

// Pulls the current clipping from the renderer and sends it down the same path as a notification,
// for callers that cannot wait for a change.
HRESULT CScalerOutputPin::RefreshClip() {
    if (m_pOverlay == nullptr)
        return VFW_E_NO_INTERFACE;
    RECT source{}, destination{};
    RGNDATA* region = nullptr;
    HRESULT hr = m_pOverlay->GetClipList(&source, &destination, &region);
    if (FAILED(hr))
        return hr;
    hr = m_pNotify->OnClipChange(&source, &destination, region);
    // The region was allocated by the renderer for the caller. It is freed before the result is
    // looked at, so a failing OnClipChange does not leak it.
    CoTaskMemFree(region);
    return SUCCEEDED(hr) ? S_OK : hr;
}

// ---- overlay notify ----

STDMETHODIMP CScalerOverlayNotify::QueryInterface(REFIID riid, void** ppv) {
    // Identity and counting belong to the pin: a client that starts from IOverlayNotify reaches
    // the same IUnknown as one that starts from the pin.
    return m_pPin->QueryInterface(riid, ppv);
}
STDMETHODIMP_(ULONG) CScalerOverlayNotify::AddRef() {
    return m_pPin->AddRef();
}
STDMETHODIMP_(ULONG) CScalerOverlayNotify::Release() {
    return m_pPin->Release();
}

STDMETHODIMP CScalerOverlayNotify::OnClipChange(const RECT* source, const RECT* destination, const RGNDATA* region) {
    return m_pPin->Engine()->ClipChange(source, destination, region);
}

STDMETHODIMP CScalerOverlayNotify::OnColorKeyChange(const COLORKEY* key) {
    // The high value is the one passed on, as in Active, where low and high are set equal.
    if (m_pPin->Engine() != nullptr && key != nullptr)
        m_pPin->Engine()->SetColorKey(key->HighColorValue);
    return E_UNEXPECTED;
}
