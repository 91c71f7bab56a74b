// The video window's crop, pan and zoom on live video: the rubber band, the selection it ends in, the
// pan with Shift and the reset.
#include "VideoWndInternal.h"
#include "videownd/VideoWnd.h"

#include "TrackerRectOverlay.h"
#include "core/Exceptions.h"
#include "core/LogError.h"
#include "messaging/ChannelMessages.h"
#include "messaging/ControllerRequestMessages.h"
#include "messaging/PanelMessages.h"
#include "messaging/PlaybackMessages.h"
#include "messaging/VideoWndMessages.h"
#include "messaging/WindowMessages.h"
#include "uikit/MMenu.h"

#include "mfc/CRectTracker.h"

#include <algorithm>

using namespace videownd;

// The item id doubles as the "still in the menu" flag. It is cleared even when DeleteItem throws,
// so a repeated call returns at once.
void CVideoWnd::RemoveResetFromMenu() {
    TRACE_CALL("CVideoWnd::RemoveResetFromMenu\n");
    if (m_nResetItemId == 0 || !m_contextMenu)
        return;
    try {
        m_contextMenu->DeleteItem(m_nResetItemId);
    } catch (const CMMenuException&) {
    }
    m_nResetItemId = 0;
}

// ---- crop, pan and zoom

void CVideoWnd::StartRubberBand(CPoint point) {
    m_rubberBandStart = point;
    m_rcRubberBand = CRect(point, point);
    m_bTracking = true;
    m_nRubberBandTimer = static_cast<int>(SetTimer(kRubberBandTimer, kRubberBandPeriod));
    // A copy, because ClientToScreen converts in place and m_rcVideo must stay in client
    // coordinates. ClipCursor wants screen coordinates; the clip lasts until OnLButtonUp lifts it.
    CRect confine = m_rcVideo;
    ClientToScreen(&confine);
    ::ClipCursor(&confine);
}

// Called both on mouse moves and from the rubber-band timer, since each overlay item is made with
// a limited life and the band must stay visible while the mouse rests.
void CVideoWnd::SendTrackerOverlay() {
    // The overlay window takes the item over.
    auto* item = new CTrackerRectOverlay(m_rcRubberBand.left, m_rcRubberBand.top, m_rcRubberBand.right,
                                         m_rcRubberBand.bottom, kRubberBandLife);
    SendMessageToDispatcher(item);
}

void CVideoWnd::MovePlainWindow(CPoint point) {
    ShowVideoSizeTooltip(false);
    KillTimer(kToolTipTimer);
    CRectTracker tracker;
    tracker.m_rect = m_rcWindow;
    // The tracker works in client coordinates, where the window's own corner is negative: with the
    // window at x = 100 and its client area starting at 104, left becomes -4, and ClientToScreen
    // below turns it back into 100.
    ScreenToClient(&tracker.m_rect);
    if (tracker.Track(this, point, FALSE, GetDesktopWindow())) {
        // Back to screen coordinates through the client origin, which lies the frame's width inside.
        CRect moved = tracker.m_rect;
        ClientToScreen(&moved);
        ::SetWindowPos(m_hWnd, nullptr, moved.left, moved.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        CWnd::GetWindowRect(&m_rcWindow);
        if (m_bPIPShown)
            PlacePIP();
        ::InvalidateRect(nullptr, &m_rcWindow, TRUE);
        UpdateWindow();
    }
}

void CVideoWnd::OnLButtonDown(UINT nFlags, CPoint point) {
    m_bButtonDown = true;
    // CRectTracker does not start tracking while a window holds the capture, so it has to be given
    // up before MovePlainWindow runs.
    if (GetCapture() == this)
        ReleaseCapture();
    const bool ctrl = (nFlags & MK_CONTROL) != 0, shift = (nFlags & MK_SHIFT) != 0;
    // Ctrl is tested before Shift, so Ctrl and Shift together start a band and never a pan.
    if (ctrl && IsLiveVideo()) {
        // Ctrl: a zoom; Ctrl and Shift: a crop. Both draw the rubber band first.
        StartRubberBand(point);
    } else if (shift && IsLiveVideo()) {
        m_panPoint = point;
    } else if (!m_bGraphicBorder && !m_bFullScreen) {
        MovePlainWindow(point);
    } else if (m_bFullScreen && !m_bFrontToggle) {
        // Over the full-screen mosaic, OnMouseMove takes the capture only once this is set.
        m_bFrontToggle = true;
    }
    CCommandRemoveOverlayMsg removeOverlay;
    SendMessageToDispatcher(&removeOverlay);
    ShowVideoSizeTooltip(!m_bTVPreviewShown);
    m_bButtonDown = false;
    CWnd::OnLButtonDown(nFlags, point);
}

void CVideoWnd::OnMouseMove(UINT nFlags, CPoint point) {
    if (m_bTVPreviewShown && !m_bButtonDown) {
        if (!m_bFullScreen)
            SetFocus();
        const bool inVideo = m_rcVideo.PtInRect(point) != 0;
        if (inVideo && !m_bMouseCaptured && (!m_bFullScreen || m_bFrontToggle)) {
            SetCapture();
            // Marks the capture as taken here. While it is held, moves outside the video still
            // arrive, which lets the branch below notice the mouse leaving and release it.
            m_bMouseCaptured = true;
        } else if (!inVideo && GetCapture() && m_bMouseCaptured) {
            ReleaseCapture();
            m_bMouseCaptured = false;
        }
    }
    const bool left = (nFlags & MK_LBUTTON) != 0, ctrl = (nFlags & MK_CONTROL) != 0, shift = (nFlags & MK_SHIFT) != 0;
    if (left && ctrl && m_bTracking) {
        // Dragging left or up gives a rectangle with negative width or height; it stays that way
        // until OnLButtonUp normalizes it.
        m_rcRubberBand = CRect(m_rubberBandStart.x, m_rubberBandStart.y, point.x, point.y);
        SendTrackerOverlay();
    } else if (left && shift && !ctrl && m_rcVideo.PtInRect(point)) {
        // The step is the previous point minus the current one: a drag from x = 200 to 190 sends
        // +10. Storing the point afterwards makes each step relative to the last, so the steps add
        // up to the whole drag.
        const CSize step(m_panPoint.x - point.x, m_panPoint.y - point.y);
        m_panPoint = point;
        CCommandCropPanZoomMsg pan(CCommandCropPanZoomMsg::kPan, step.cx, step.cy, point.x, point.y);
        SendMessageToDispatcher(&pan);
    }
    CWnd::OnMouseMove(nFlags, point);
}

void CVideoWnd::OnLButtonUp(UINT nFlags, CPoint point) {
    if (m_bTracking) {
        m_bTracking = false;
        KillTimer(static_cast<UINT_PTR>(m_nRubberBandTimer));
        m_nRubberBandTimer = 0;
        CRect band = m_rcRubberBand;
        band.right = std::min(band.right, m_rcVideo.right);
        band.bottom = std::min(band.bottom, m_rcVideo.bottom);
        // Must come before the size checks: a band drawn from x = 600 back to 500 has a width of
        // -100 and would fail the minimum, but normalized it is 100 wide.
        band.NormalizeRect();
        m_rcRubberBand = band;
        // The keys held at release decide the outcome, not those at the start: adding Shift during
        // the drag turns a zoom into a crop, and letting Ctrl go drops the selection.
        const bool ctrl = (nFlags & MK_CONTROL) != 0, shift = (nFlags & MK_SHIFT) != 0;
        if (ctrl && !shift) {
            if (band.Width() >= kMinZoomSize && band.Height() >= kMinZoomSize) {
                CCommandCropPanZoomMsg zoom(CCommandCropPanZoomMsg::kZoom, band, m_rcVideo);
                SendMessageToDispatcher(&zoom);
            }
        } else if (ctrl && shift) {
            if (band.Width() >= kMinCropSize && band.Height() >= kMinCropSize) {
                // A second crop keeps the ratio the user had before the first.
                if (!m_bAspectChangedByCrop)
                    m_fSavedAspectRatio = m_aspectRatio;
                const float ratio = m_aspectRatio;
                // The standard and wide ratios survive a crop. Otherwise the band's own ratio is
                // taken, so a 400 by 250 selection gives 1.6.
                if (ratio != kStandardRatio && ratio != kWideRatio) {
                    m_aspectRatio = static_cast<float>(static_cast<double>(band.Width()) / band.Height());
                    m_bAspectChangedByCrop = true;
                }
                CCommandCropPanZoomMsg crop(CCommandCropPanZoomMsg::kCrop, band, m_rcVideo);
                SendMessageToDispatcher(&crop);
                if (!m_bFullScreen)
                    SetVideoWindowSize(band.Width(), band.Height(), true);
            }
        }
        ::ClipCursor(nullptr);
    }
    CWnd::OnLButtonUp(nFlags, point);
}

void CVideoWnd::ResetCropPanZoom() {
    CCommandCropPanZoomMsg reset(CCommandCropPanZoomMsg::kReset, CRect(0, 0, 0, 0), CRect(0, 0, 0, 0));
    SendMessageToDispatcher(&reset);
    // Only a ratio the crop itself set is undone: the user's own choice stays.
    if (m_bAspectChangedByCrop) {
        m_aspectRatio = m_fSavedAspectRatio;
        m_bAspectChangedByCrop = false;
    }
}

void CVideoWnd::OnRButtonDown(UINT nFlags, CPoint point) {
    const bool ctrl = (nFlags & MK_CONTROL) != 0, shift = (nFlags & MK_SHIFT) != 0;
    // Ctrl alone resets, and a plain click opens the menu unless the mosaic is shown. The last
    // branch is left for the full-screen mosaic, where the capture is taken.
    if (ctrl && !shift) {
        ResetCropPanZoom();
    } else if (!ctrl && !shift && !m_bTVPreviewShown) {
        if (m_contextMenu)
            m_contextMenu->Activate();
    } else if (m_bTVPreviewShown && m_bFullScreen) {
        SetCapture();
        m_bMouseCaptured = true;
    }
    CWnd::OnRButtonDown(nFlags, point);
}

void CVideoWnd::OnTimer(UINT_PTR nIDEvent) {
    if (nIDEvent == kRubberBandTimer) {
        if (m_bTracking)
            SendTrackerOverlay();
        return;
    }
    if (nIDEvent == kToolTipTimer) {
        ShowVideoSizeTooltip(false);
        return;
    }
    CWnd::OnTimer(nIDEvent);
}
