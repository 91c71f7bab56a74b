// The playback device's overlay window: made over the scaler's graphic surface when live video starts, attached
// to the video renderer's window, and deleted when the device leaves live video.
#include "VideoPlaybackDevice.h"

#include "overlay/FakedOverlayWnd.h"
#include "overlay/OverlayItem.h"

#include "core/Exceptions.h"
#include "core/LogError.h"

#include <dshow/strmif.h>

namespace {

// The renderer's first input pin, with a reference; null when it has none.
IPin* FirstInputPin(IBaseFilter* pFilter) {
    CComInterfacePointer<IEnumPins> pins;
    if (FAILED(pFilter->EnumPins(&pins)) || !pins)
        return nullptr;
    pins->Reset();
    IPin* pin = nullptr;
    // Next hands out each pin with a reference: a match keeps it for the caller, and any other pin
    // gives it back here before the next is fetched.
    while (pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION direction = PINDIR_OUTPUT;
        if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == PINDIR_INPUT)
            return pin;
        pin->Release();
        pin = nullptr;
    }
    return nullptr;
}

} // namespace

// Asking for the state already reached does nothing. Switching on needs the video renderer in the
// graph beforehand, because its input pin supplies the overlay interface and the window to attach
// to; when one of these is missing the call throws.
void CVideoPlaybackDevice::ActivateOverlay(bool on) {
    if (on == m_bOverlayActive)
        return;
    if (on) {
        CAMCaptureDevice* capture = AMCapture();
        // An activation that threw after making its window left the flag off, so that window may
        // still exist and must go before the pointer is overwritten.
        DeleteOverlayWnd();
        m_pOverlayWnd = new CFakedOverlayWnd(capture ? capture->GetStillImageInterface() : nullptr);

        CComInterfacePointer<IBaseFilter> renderer(m_manager.FindFilter("Video Renderer"));
        if (!renderer) {
            TRACE_ERROR("CVideoPlaybackDevice::ActivateOverlay -> Unable to retrieve video renderer filter");
            throw CVideoPlaybackDeviceException();
        }
        CComInterfacePointer<IPin> pin(FirstInputPin(renderer));
        CComInterfacePointer<IOverlay> overlay;
        if (!pin || FAILED(pin->QueryInterface(IID_IOverlay, reinterpret_cast<void**>(&overlay))) || !overlay) {
            // A renderer without an input pin offers no overlay either.
            TRACE_ERROR("CVideoPlaybackDevice::ActivateOverlay -> couldn't get IOverlay");
            throw CVideoPlaybackDeviceException();
        }
        HWND hRenderer = nullptr;
        HRESULT hr = overlay->GetWindowHandle(&hRenderer);
        if (FAILED(hr)) {
            TRACE_ERROR("CVideoPlaybackDevice::ActivateOverlay -> couldn't get video renderer's hWnd");
            throw CDirectShowManagerException(hr);
        }
        // The colour key is not vital: when there is no default one, the failure is logged and the
        // overlay is enabled all the same.
        COLORKEY key{};
        if (SUCCEEDED(overlay->GetDefaultColorKey(&key)))
            m_pOverlayWnd->SetColorKey(key.LowColorValue, false);
        else
            TRACE_ERROR("CVideoPlaybackDevice::ActivateOverlay -> couldn't get default color key");
        CComInterfacePointer<IBaseFilter> line21(m_manager.FindFilter("Line 21 Decoder"));
        m_pOverlayWnd->Enable(hRenderer, static_cast<IBaseFilter*>(line21));
    } else {
        if (m_pOverlayWnd)
            m_pOverlayWnd->Disable();
        DeleteOverlayWnd();
    }
    // Set last, so an activation that threw still counts as off and the next call tries again
    // instead of returning at the first check.
    m_bOverlayActive = on;
}

void CVideoPlaybackDevice::DeleteOverlayWnd() {
    delete m_pOverlayWnd;
    m_pOverlayWnd = nullptr;
}

void CVideoPlaybackDevice::ClearOverlayItems() {
    if (m_pOverlayWnd)
        m_pOverlayWnd->Clear();
}

void CVideoPlaybackDevice::SetFakedOverlay(bool on) {
    if (m_pOverlayWnd)
        m_pOverlayWnd->UseFakedOverlay(on);
}

// The flag decides in AddOverlayItem whether later items are accepted; switching off also clears
// those present, while the window itself stays.
void CVideoPlaybackDevice::EnableOverlay(bool enable) {
    m_bOverlayItemsEnabled = enable;
    if (!enable)
        ClearOverlayItems();
}

// Takes the item over in either case, passing it to the window or deleting it, so the caller must
// not use the pointer afterwards.
void CVideoPlaybackDevice::AddOverlayItem(COverlayItem* pItem) {
    if (!pItem)
        return;
    if (m_bOverlayActive && m_pOverlayWnd && !m_bPlaybackMode && m_bOverlayItemsEnabled) {
        m_pOverlayWnd->AddItem(pItem);
        return;
    }
    delete pItem;
}

void CVideoPlaybackDevice::SetOverlayMode() {
    if (!m_bOverlayActive || !m_pOverlayWnd)
        return;
    CAMCaptureDevice* capture = AMCapture();
    // Without a capture device the argument is true: only a device that reports using its overlay
    // turns the faked one off.
    m_pOverlayWnd->UseFakedOverlay(!(capture && capture->IsUsingOverlay()));
}

COLORREF CVideoPlaybackDevice::GetOverlayColorKey() {
    if (m_bPlaybackMode) {
        TRACE_ERROR("CVideoPlaybackDevice::GetOverlayColorKey -> overlay not used at this time");
        throw CVideoPlaybackDeviceException();
    }
    return m_manager.GetOverlayColorKey();
}
