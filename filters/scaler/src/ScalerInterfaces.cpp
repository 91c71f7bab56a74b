// The scaler's control interfaces: each method goes to the overlay engine or to the card API.
#include "CardApi.h"
#include "ScalerFilter.h"

#include <cstdint>

namespace {

// The engine hands these ids to the card's attribute calls unchanged, so the numbers are fixed by
// the card API. They do not follow the order of the accessors below: contrast is 3, not 1.
constexpr LONG kBrightness = 0, kSaturation = 1, kHue = 2, kContrast = 3;

// Both answers are success codes, so a caller must compare with S_OK; SUCCEEDED is true for
// S_FALSE as well and would report a capability the card denies.
HRESULT Capability(LONG capability) {
    return g_vt.QueryDeviceCapability(0, capability) != 0 ? S_OK : S_FALSE;
}

} // namespace

// The three interface tables keep no reference count of their own. Each call goes to the filter's
// owner, so a reference taken on a table keeps the owning object alive, and QueryInterface on a
// table reaches the same interfaces as on the owner. m_pFilter must therefore be set before a
// table is handed out.
#define SCALER_TABLE_IUNKNOWN_IMPL(Class)                                                                              \
    STDMETHODIMP Class::QueryInterface(REFIID riid, void** ppv) {                                                      \
        return m_pFilter->GetOwner()->QueryInterface(riid, ppv);                                                       \
    }                                                                                                                  \
    STDMETHODIMP_(ULONG) Class::AddRef() {                                                                             \
        return m_pFilter->GetOwner()->AddRef();                                                                        \
    }                                                                                                                  \
    STDMETHODIMP_(ULONG) Class::Release() {                                                                            \
        return m_pFilter->GetOwner()->Release();                                                                       \
    }

SCALER_TABLE_IUNKNOWN_IMPL(CScalerProcAmp)
SCALER_TABLE_IUNKNOWN_IMPL(CScalerStillImage)
SCALER_TABLE_IUNKNOWN_IMPL(CScalerCapabilities)
#undef SCALER_TABLE_IUNKNOWN_IMPL

// ---- IProcAmp ----

#define SCALER_ATTRIBUTE(Name, id)                                                                                     \
    STDMETHODIMP CScalerProcAmp::Get##Name(LONG* value) {                                                              \
        return m_pFilter->Engine().GetAttribute(id, value);                                                            \
    }                                                                                                                  \
    STDMETHODIMP CScalerProcAmp::Get##Name##Default(LONG* value) {                                                     \
        return m_pFilter->Engine().GetDefaultAttribute(id, value);                                                     \
    }                                                                                                                  \
    STDMETHODIMP CScalerProcAmp::Set##Name(LONG value) {                                                               \
        return m_pFilter->Engine().SetAttribute(id, value);                                                            \
    }

SCALER_ATTRIBUTE(Brightness, kBrightness)
SCALER_ATTRIBUTE(Contrast, kContrast)
SCALER_ATTRIBUTE(Saturation, kSaturation)
SCALER_ATTRIBUTE(Hue, kHue)
#undef SCALER_ATTRIBUTE

STDMETHODIMP CScalerProcAmp::GetFields(LONG* value) {
    // The test has to be here, because the engine writes through the pointer without looking at
    // it.
    if (value == nullptr)
        return E_POINTER;
    return m_pFilter->Engine().GetFields(value);
}

STDMETHODIMP CScalerProcAmp::GetFieldsDefault(LONG* value) {
    if (value == nullptr)
        return E_POINTER;
    return m_pFilter->Engine().GetDefaultFields(value);
}

// Changes the field mode with the overlay off, then has the output pin refresh the clipping and
// puts the overlay back. Switching off also clears the engine's wanted flag, so a ClipChange that
// comes in between sends its rectangles without turning the overlay on too early.
STDMETHODIMP CScalerProcAmp::SetFields(LONG value) {
    CScalerOverlay& engine = m_pFilter->Engine();
    BOOL wanted = FALSE;
    // On a stopped engine this fails and leaves wanted at FALSE, so neither overlay call below is
    // made and SetFields supplies the error.
    engine.IsOverlayEnabled(&wanted);
    if (wanted)
        engine.EnableOverlay(FALSE);
    HRESULT hr = engine.SetFields(value);
    // SetFields makes the engine forget its last rectangles, and it is the next ClipChange that
    // sends them again in the lines of the new mode. Without an output pin the call reports
    // failure although the mode has already been changed.
    if (SUCCEEDED(hr)) {
        CScalerOutputPin* out = m_pFilter->OutputPin();
        hr = out != nullptr ? out->RefreshClip() : VFW_E_NO_INTERFACE;
    }
    // Runs after a failure too, so a refused mode does not leave the picture switched off. The
    // result returned stays that of the mode change and the refresh.
    if (wanted)
        engine.EnableOverlay(TRUE);
    return hr;
}

STDMETHODIMP CScalerProcAmp::EnableDualFields(LONG enable) {
    return m_pFilter->Engine().EnableDualFields(enable);
}

// ---- IStillImage ----

HRESULT CScalerStillImage::Capture(ULONG* size, BYTE** buffers, LONG count, LONGLONG width, LONGLONG height) {
    // Sizes are reckoned in 64 bits: a picture whose byte count does not fit the 32-bit size is refused.
    const LONGLONG required = ((width * 24 + 31) & ~31LL) / 8 * height + 40;
    if (required > static_cast<LONGLONG>(UINT32_MAX))
        return E_INVALIDARG;
    // Without buffers the call is a size query: the caller gets the bytes for one picture, header
    // included, and allocates from that.
    if (buffers == nullptr) {
        *size = static_cast<ULONG>(required);
        return S_OK;
    }
    // The size is that of each single buffer, not the sum over count buffers.
    if (*size < static_cast<ULONGLONG>(required))
        return E_OUTOFMEMORY;
    // Every pointer is tested before the capture starts, so a null in the last place does not
    // leave the earlier buffers half done.
    for (LONG i = 0; i < count; ++i)
        if (buffers[i] == nullptr)
            return E_POINTER;
    return m_pFilter->Engine().CaptureFrames(static_cast<LONG>(width), static_cast<LONG>(height), buffers, count);
}

// Has two sources. If the filter holds a paused frame, that frame is copied into each buffer;
// otherwise the picture is captured from the card at the size of the present overlay source.
// Callers first pass null buffers to learn the size, then call again with memory.
STDMETHODIMP CScalerStillImage::GetStillImage(ULONG* size, BYTE** buffers, LONG count) {
    if (size == nullptr)
        return E_POINTER;
    // A size query that fails further down then leaves 0 behind, not whatever the caller had in
    // the variable.
    if (buffers == nullptr)
        *size = 0;
    CScalerOverlay& engine = m_pFilter->Engine();
    if (!engine.Active())
        return E_FAIL;
    // Paused playback: the still is the frame the graph is paused on.
    ULONG held = 0;
    // A copy without a destination only asks whether a frame is held and how large it is; if it
    // returns false, control falls through to the live capture.
    if (m_pFilter->PausedFrame().Copy(&held, nullptr)) {
        if (buffers == nullptr) {
            *size = held;
            return S_OK;
        }
        if (*size < held)
            return E_OUTOFMEMORY;
        for (LONG i = 0; i < count; ++i)
            if (buffers[i] == nullptr)
                return E_POINTER;
        for (LONG i = 0; i < count; ++i) {
            // Copy gets the caller's size afresh for each buffer and may change it. A value above
            // the caller's size afterwards means that the frame did not fit, for instance because
            // it is no longer the one measured above.
            ULONG room = *size;
            if (!m_pFilter->PausedFrame().Copy(&room, buffers[i]) || room > *size)
                return E_FAIL;
        }
        return S_OK;
    }
    RECT source{};
    if (g_vt.GetOverlaySource(engine.Context(), &source) != 0)
        return E_FAIL;
    // The edges are widened before the subtraction so that it cannot overflow 32 bits. A reversed
    // or empty rectangle gives zero or less and is refused below.
    const LONGLONG width = static_cast<LONGLONG>(source.right) - source.left;
    const LONGLONG height = 2 * (static_cast<LONGLONG>(source.bottom) - source.top);
    if (width <= 0 || height <= 0)
        return E_FAIL;
    return Capture(size, buffers, count, width, height);
}

// Captures at a size the caller chooses. Unlike GetStillImage it does not look at the paused
// frame, so it needs the card to deliver new frames.
STDMETHODIMP CScalerStillImage::GetScaledStillImage(ULONG* size, BYTE** buffers, LONG count, LONG width, LONG height) {
    if (size == nullptr)
        return E_POINTER;
    if (buffers == nullptr)
        *size = 0;
    if (width <= 0 || height <= 0)
        return E_INVALIDARG;
    // Lines of 24-bit pixels are padded to a multiple of 4 bytes, and 40 bytes of header are
    // added. For 101 by 10: 2424 bits round up to 2432, which is 304 bytes a line, 3040 for the
    // picture and 3080 in total. Capture works out the same figure; testing it here makes an
    // oversized request E_INVALIDARG even while the engine is stopped.
    const LONGLONG required = ((static_cast<LONGLONG>(width) * 24 + 31) & ~31LL) / 8 * height + 40;
    if (required > static_cast<LONGLONG>(UINT32_MAX))
        return E_INVALIDARG;
    if (!m_pFilter->Engine().Active())
        return E_FAIL;
    return Capture(size, buffers, count, width, height);
}

STDMETHODIMP CScalerStillImage::EnableOverlay(BOOL flag) {
    return m_pFilter->Engine().EnableOverlay(flag);
}
// The engine tests the pointer itself, but only after its own state, so a null flag on a stopped
// engine gives E_FAIL and not E_POINTER.
STDMETHODIMP CScalerStillImage::IsOverlayEnabled(BOOL* flag) {
    return m_pFilter->Engine().IsOverlayEnabled(flag);
}
STDMETHODIMP CScalerStillImage::AllocFrameBuffer(LONG width, LONG height) {
    if (width <= 0 || height <= 0)
        return E_INVALIDARG;
    return m_pFilter->Engine().AllocFrameBuffer(width, height);
}
STDMETHODIMP CScalerStillImage::FreeFrameBuffer() {
    return m_pFilter->Engine().FreeFrameBuffer();
}
STDMETHODIMP CScalerStillImage::IsFrameBufferMode(BOOL* flag) {
    if (flag == nullptr)
        return E_POINTER;
    return m_pFilter->Engine().IsFrameBufferMode(flag);
}
STDMETHODIMP CScalerStillImage::CopyFrameBuffer(LONG, BYTE* destination) {
    return m_pFilter->Engine().CopyFrameBuffer(destination);
}
// The window handle serves only as a check that the renderer has a window; PauseWatch takes none
// and acts on the engine's card context.
STDMETHODIMP CScalerStillImage::PauseWatchWindow(BOOL flag) {
    CScalerOutputPin* out = m_pFilter->OutputPin();
    HWND window = nullptr;
    if (out == nullptr || FAILED(out->GetRendererWindow(&window)))
        return E_FAIL;
    m_pFilter->Engine().PauseWatch(flag);
    return S_OK;
}
STDMETHODIMP CScalerStillImage::ScaleSingleFrame() {
    return m_pFilter->Engine().ScaleSingleFrame();
}
STDMETHODIMP CScalerStillImage::SetFirstFlip(LONG value) {
    return m_pFilter->Engine().SetFlipFirst(value);
}
STDMETHODIMP CScalerStillImage::GetFirstFlip(LONG* value) {
    if (value == nullptr)
        return E_POINTER;
    return m_pFilter->Engine().GetFlipFirst(value);
}
STDMETHODIMP CScalerStillImage::SetSecondFlip(LONG value) {
    return m_pFilter->Engine().SetFlipSecond(value);
}
STDMETHODIMP CScalerStillImage::GetSecondFlip(LONG* value) {
    if (value == nullptr)
        return E_POINTER;
    return m_pFilter->Engine().GetFlipSecond(value);
}

// Takes the rectangle in frame lines. The top is rounded down and the bottom up, so the field
// rectangle covers each line asked for: top 11 and bottom 101 become 5 and 51.
STDMETHODIMP CScalerStillImage::SetSourceCropping(LONG left, LONG top, LONG right, LONG bottom) {
    CScalerOverlay& engine = m_pFilter->Engine();
    if (!engine.Active())
        return E_FAIL;
    // Frame lines to the card's field lines.
    RECT field{left, top / 2, right, (bottom + 1) / 2};
    g_vt.ChangeWatchWindowSourceCropping(engine.Context(), &field);
    return S_OK;
}

// Doubles the card's field lines back into frame lines. Odd edges do not survive the round trip:
// 11 and 101, stored as 5 and 51, are read back as 10 and 102.
STDMETHODIMP CScalerStillImage::GetSourceCropping(LONG* left, LONG* top, LONG* right, LONG* bottom) {
    if (left == nullptr || top == nullptr || right == nullptr || bottom == nullptr)
        return E_POINTER;
    CScalerOverlay& engine = m_pFilter->Engine();
    if (!engine.Active())
        return E_FAIL;
    RECT field{};
    g_vt.GetOverlaySource(engine.Context(), &field);
    *left = field.left;
    *top = field.top * 2;
    *right = field.right;
    *bottom = field.bottom * 2;
    return S_OK;
}

STDMETHODIMP CScalerStillImage::GetMinMaxScalingFactor(double* minimum, double* maximum) {
    if (minimum == nullptr || maximum == nullptr)
        return E_POINTER;
    return m_pFilter->Engine().GetMinMaxScaling(minimum, maximum);
}
// Answers whether the colour-key overlay is in use, which is a different question from
// IsOverlayEnabled, where the engine reports what was last requested.
STDMETHODIMP CScalerStillImage::GetOverlayUse(BOOL* flag) {
    if (flag == nullptr)
        return E_POINTER;
    return m_pFilter->Engine().IsUsingColorKey(flag);
}
STDMETHODIMP CScalerStillImage::SetGraphicOverlayState(LONG state) {
    return m_pFilter->Engine().SetGraphicOverlayState(state);
}
STDMETHODIMP CScalerStillImage::GraphicGdiObject(LONG flag, HDC* object, RECT* rectangle) {
    return m_pFilter->Engine().GraphicGdiObject(flag, object, rectangle);
}

// ---- IVeltraneCapabilities ----

STDMETHODIMP CScalerCapabilities::HasTuner() {
    return Capability(2);
}
// Asks for the same capability as HasVideoInput but passes the card's number on as the return
// code, so the caller reads the value itself. Zero becomes S_FALSE.
STDMETHODIMP CScalerCapabilities::GetVideoInputType() {
    const LONG type = g_vt.QueryDeviceCapability(0, 1);
    return type != 0 ? static_cast<HRESULT>(type) : S_FALSE;
}
STDMETHODIMP CScalerCapabilities::HasBoardOption() {
    return Capability(3);
}
STDMETHODIMP CScalerCapabilities::HasVideoDecoder() {
    return Capability(0);
}
STDMETHODIMP CScalerCapabilities::HasHardwareMJPEG() {
    return Capability(4);
}
STDMETHODIMP CScalerCapabilities::HasVideoInput() {
    return Capability(1);
}
STDMETHODIMP CScalerCapabilities::IsMSPPresent() {
    return Capability(5);
}
