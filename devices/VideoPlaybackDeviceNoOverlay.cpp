// Built only while the overlay window is not part of the tree: the device then runs without indicators.
#include "VideoPlaybackDevice.h"

#include "core/Exceptions.h"
#include "core/LogError.h"

void CVideoPlaybackDevice::ActivateOverlay(bool) {}
void CVideoPlaybackDevice::DeleteOverlayWnd() {}
void CVideoPlaybackDevice::ClearOverlayItems() {}
void CVideoPlaybackDevice::SetFakedOverlay(bool) {}
void CVideoPlaybackDevice::EnableOverlay(bool enable) {
    m_bOverlayItemsEnabled = enable;
}
void CVideoPlaybackDevice::SetOverlayMode() {}
COLORREF CVideoPlaybackDevice::GetOverlayColorKey() {
    if (m_bPlaybackMode) {
        TRACE_ERROR("CVideoPlaybackDevice::GetOverlayColorKey -> overlay not used at this time");
        throw CVideoPlaybackDeviceException();
    }
    return m_manager.GetOverlayColorKey();
}
