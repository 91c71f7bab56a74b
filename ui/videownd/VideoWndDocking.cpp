// The video window's docking: the bands of the skinned frame where a dragged remote docks, and the window
// grown by the docked remote.
#include "VideoWndInternal.h"
#include "videownd/VideoWnd.h"

#include "core/LogError.h"
#include "messaging/ChannelMessages.h"
#include "messaging/ControllerRequestMessages.h"
#include "messaging/PanelMessages.h"
#include "messaging/PlaybackMessages.h"
#include "messaging/VideoWndMessages.h"
#include "messaging/WindowMessages.h"

#include <algorithm>

using namespace videownd;

// ---- the docking bands

void CVideoWnd::DeflateSide(CRect& rect, int zone, int amount) {
    switch (zone) {
    case kDockTop:
        rect.top += amount;
        break;
    case kDockLeft:
        rect.left += amount;
        break;
    case kDockBottom:
        rect.bottom -= amount;
        break;
    case kDockRight:
        rect.right -= amount;
        break;
    default:
        break;
    }
}

// Zones are in client coordinates and are built from m_rcClient, m_rcInnerTile and
// m_dockedRemoteSize, so those must be current before the call. In a window, each zone is the
// strip between the hit border and the inner tile.
void CVideoWnd::ComputeDockingZones() {
    TRACE_CALL("CVideoWnd::ComputeDockingZones\n");
    m_dockingZones.clear();
    const CRect& I = m_rcInnerTile;
    const CRect& C = m_rcClient;
    const int B = m_nHitBorder;
    const int w = m_dockedRemoteSize.cx, h = m_dockedRemoteSize.cy;
    CRect zones[4];
    if (!m_bFullScreen) {
        zones[0] = CRect(I.left, B, I.right, I.top);
        zones[1] = CRect(B, I.top, I.left, I.bottom);
        zones[2] = CRect(I.left, I.bottom, I.right, C.bottom - B);
        zones[3] = CRect(I.right, I.top, C.right - B, I.bottom);
    } else {
        // In full screen the zones lie along the client edges and are as deep as the last docked
        // remote. With a client of 1920x1080 and a remote 80 high, the bottom zone runs from 1000
        // to 1080.
        zones[0] = CRect(I.left, 0, I.right, h);
        zones[1] = CRect(0, I.top, w, I.bottom);
        zones[2] = CRect(I.left, C.bottom - h, I.right, C.bottom);
        zones[3] = CRect(C.right - w, I.top, C.right, I.bottom);
    }
    for (int zone = kDockTop; zone <= kDockRight; ++zone) {
        // The array follows the enum's order from kDockTop = 1, hence the index zone - 1.
        m_dockingZones[zone] = zones[zone - 1];
        // While a remote is docked, each recomputation announces the new rectangle of its zone.
        if (zone == m_nDockedZone) {
            CVideoWndDockingMsg changed(zones[zone - 1]);
            SendMessageToDispatcher(&changed);
        }
    }
}

int CVideoWnd::FindDockingZone(CPoint point) const {
    // Outside the window no zone can hold it, and a far-off point would not survive the conversion.
    CRect window;
    ::GetWindowRect(m_hWnd, &window);
    if (!window.PtInRect(point))
        return kDockNone;
    ::ScreenToClient(m_hWnd, &point);
    for (const auto& [zone, rect] : m_dockingZones)
        if (rect.PtInRect(point))
            return zone;
    // A point over the picture or outside the bands gives kDockNone, which a drop takes as a
    // request to undock.
    return kDockNone;
}

void CVideoWnd::InvalidateZone(int zone) {
    const auto found = m_dockingZones.find(zone);
    // kDockNone has no rectangle to repaint, so callers may pass the highlighted zone without
    // testing it first.
    if (zone != kDockNone && found != m_dockingZones.end())
        InvalidateRect(&found->second, TRUE);
}

// Dragging moves the highlight, cancelling clears it, and a drop or a toggle changes the docking.
// Other operations, such as the kDock and kUndocked sent from here, match no branch and change
// nothing.
void CVideoWnd::ProcessDockingMsg(CVideoWndDockingMsg& msg) {
    TRACE_CALL("CVideoWnd::ProcessDockingMsg\n");
    if (!m_bGraphicBorder && !m_bFullScreen)
        return;
    const int operation = msg.GetOperation();
    if (operation == CVideoWndDockingMsg::kDragging) {
        CProgressBarShowAllowedMsg hidden(0);
        SendMessageToDispatcher(&hidden);
        const int zone = FindDockingZone(msg.GetPoint());
        if (zone != m_nHighlightedZone && zone != m_nDockedZone) {
            // The old band must be invalidated before m_nHighlightedZone is overwritten, or its
            // highlight would stay painted.
            InvalidateZone(m_nHighlightedZone);
            m_nHighlightedZone = zone;
            InvalidateZone(zone);
        }
    } else if (operation == CVideoWndDockingMsg::kCancelled) {
        InvalidateZone(m_nHighlightedZone);
        m_nHighlightedZone = kDockNone;
        CProgressBarShowAllowedMsg allowed(1);
        SendMessageToDispatcher(&allowed);
    } else if (operation == CVideoWndDockingMsg::kDropped || operation == CVideoWndDockingMsg::kToggle) {
        // A drop docks where the pointer is. A toggle undocks a docked remote, or sends an
        // undocked one back to the zone remembered in m_lastDockingZone.
        int target;
        if (operation == CVideoWndDockingMsg::kDropped)
            target = FindDockingZone(msg.GetPoint());
        else
            target = m_nDockedZone != kDockNone
                         ? kDockNone
                         : static_cast<int>(static_cast<eVideoWndDockingZone&>(m_lastDockingZone));
        // Where the window is now: a move by the user leaves the remembered rectangle behind.
        if (!m_bFullScreen)
            CWnd::GetWindowRect(&m_rcWindow);
        // The growth left by the previous docking comes off before the new one is added, so moving
        // the remote from side to side does not enlarge the window each time.
        CRect r = m_rcWindow;
        DeflateDockedSide(r, m_nDockingBand);
        m_nDockingBand = 0;
        m_nDockedZone = kDockNone;
        if (target != kDockNone) {
            const auto zone = m_dockingZones.find(target);
            // The zone's rectangle goes out, and after sending the same message is read again for
            // the remote's rectangle, so the send must finish before the band is computed.
            CVideoWndDockingMsg dock(CVideoWndDockingMsg::kDock, zone != m_dockingZones.end() ? zone->second : CRect());
            SendMessageToDispatcher(&dock);
            const CRect& remote = dock.GetRect();
            m_dockedRemoteSize = CSize(remote.Width(), remote.Height());
            const int smaller = std::min(remote.Width(), remote.Height());
            // The remote's shorter side counts as its thickness, and the window grows only by what
            // the frame cannot already hold. With a 400x90 remote, a band of 40, a hit border of 4
            // and an inner margin of 6, the growth is 90 - 30 = 60; a remote 25 thick gives 0.
            m_nDockingBand = std::max(0, smaller - (m_nBandWidth - m_nHitBorder - m_nInnerMargin));
            DeflateSide(r, target, -m_nDockingBand);
            // Grown past the work area's edge (a window at the top of the screen docking at its top), the
            // window moves back inside, so that the remote docked to it stays on the screen.
            if (!m_bFullScreen)
                r = ShiftIntoWorkArea(r);
            // A progress bar on the side just taken moves to the opposite side.
            if (m_nProgressBarSide == target && (target == kDockTop || target == kDockBottom))
                m_nProgressBarSide = target == kDockTop ? kDockBottom : kDockTop;
            m_lastDockingZone = static_cast<eVideoWndDockingZone>(target);
            msg.SetAccepted();
        } else if (operation == CVideoWndDockingMsg::kToggle) {
            CVideoWndDockingMsg undocked(CVideoWndDockingMsg::kUndocked);
            SendMessageToDispatcher(&undocked);
        } else {
            CVideoWndDockingMsg undocked(CVideoWndDockingMsg::kUndocked, msg.GetPoint());
            SendMessageToDispatcher(&undocked);
        }
        m_nDockedZone = target;
        m_nHighlightedZone = kDockNone;
        MoveWindow(&r, TRUE);
        CRect window;
        CWnd::GetWindowRect(&window);
        // MoveWindow brings no WM_SIZE when the size stays the same, for example with a band of 0,
        // so one is posted in any case.
        PostMessage(WM_SIZE, SIZE_RESTORED, MAKELPARAM(window.Width(), window.Height()));
        Invalidate();
        CProgressBarShowAllowedMsg allowed(1);
        SendMessageToDispatcher(&allowed);
        // The move above took the window off the monitor's rectangle; SetFullScreen puts it back
        // and recomputes the zones.
        if (m_bFullScreen)
            SetFullScreen();
    }
}
