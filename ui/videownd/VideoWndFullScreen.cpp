// The video window's full screen: the display it belongs to (a monitor, every monitor, or the head the
// display driver reports), and the way into full screen and back to the remembered window.
#include "VideoWndInternal.h"
#include "videownd/VideoWnd.h"

#include "core/LogError.h"
#include "messaging/ChannelMessages.h"
#include "messaging/ControllerRequestMessages.h"
#include "messaging/PanelMessages.h"
#include "messaging/PlaybackMessages.h"
#include "messaging/VideoWndMessages.h"
#include "messaging/WindowMessages.h"
#include "videownd/PIPWnd.h"
#include "videownd/TVPreview.h"
#include "wrappers/QuorvelCtrlEx.h"

using namespace videownd;

namespace {

// One query of the display driver's escape; false when the driver does not answer.
bool QueryDriver(DWORD query, BYTE* output, DWORD size) {
    const DWORD input[3] = {query, 12, size};
    // The null window gives the device context of the whole screen. It is released before the
    // result is judged, so both outcomes give it back.
    HDC desktop = ::GetDC(nullptr);
    const int answered = ExtEscape(desktop, kDriverEscape, sizeof input, reinterpret_cast<LPCSTR>(input),
                                   static_cast<int>(size), reinterpret_cast<LPSTR>(output));
    ::ReleaseDC(nullptr, desktop);
    // ExtEscape returns zero for an escape the driver does not implement and a negative value for
    // an error; both count as no answer.
    return answered > 0;
}

} // namespace

// ---- displays

bool CVideoWnd::QueryDualHead(CRect& first, CRect& second, bool& bTwoHeads) {
    BYTE output[36] = {};
    if (!QueryDriver(kDualHeadQuery, output, sizeof output))
        return false;
    // The 36 bytes are nine little-endian words: word 0 is the two-heads flag, words 1 to 4 the
    // first rectangle and words 5 to 8 the second. The cast to LONG keeps negative coordinates, so
    // 0xFFFFFC00 becomes -1024.
    auto word = [&](int i) { return static_cast<LONG>(LittleEndianWord(output + 4 * i)); };
    bTwoHeads = word(0) != 0;
    first = CRect(word(1), word(2), word(3), word(4));
    second = CRect(word(5), word(6), word(7), word(8));
    return true;
}

// bActive is written only when the driver answers, so the caller's value survives a false result.
bool CVideoWnd::QueryDriverMultiDisplay(bool& bActive) {
    BYTE output[4] = {};
    if (!QueryDriver(kMultiDisplayQuery, output, sizeof output))
        return false;
    bActive = LittleEndianWord(output) != 0;
    return true;
}

// Sources are tried in order: the spanning choice in full screen, the driver's two heads, the
// monitor Windows reports, and last the primary screen's size. Past the spanning part, the call
// also updates m_bDualHeadFound, which TopmostCondition reads.
void CVideoWnd::GetMonitorRect(CRect& rect, bool bWholeMonitor) {
    TRACE_CALL("CVideoWnd::GetMonitorRect\n");
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (m_bSpanningSupported && m_bFullScreen) {
        if (GetFullScreenOnAllDisplays()) {
            // The virtual screen's origin may be negative when a monitor lies left of or above the
            // primary one, so it is read and not taken as 0, 0.
            const int x = GetSystemMetrics(SM_XVIRTUALSCREEN), y = GetSystemMetrics(SM_YVIRTUALSCREEN);
            rect = CRect(x, y, x + GetSystemMetrics(SM_CXVIRTUALSCREEN), y + GetSystemMetrics(SM_CYVIRTUALSCREEN));
            return;
        }
        // The stored windowed rectangle chooses the monitor, because in full screen m_rcWindow
        // holds the full-screen rectangle. If no monitor information comes back, the search goes
        // on below.
        const CRect stored = GetPositionSize();
        HMONITOR monitor = MonitorFromRect(&stored, MONITOR_DEFAULTTONEAREST);
        if (monitor && GetMonitorInfoA(monitor, &info)) {
            rect = bWholeMonitor ? CRect(info.rcMonitor) : CRect(info.rcWork);
            return;
        }
    }
    CRect first, second;
    bool twoHeads = false;
    if (QueryDualHead(first, second, twoHeads) && twoHeads) {
        m_bDualHeadFound = true;
        // The head that holds more of the window wins. A tie goes to the first head, and so does a
        // window touching neither, since both areas are then 0.
        if (m_bFirstDisplayMode || IntersectionArea(first, m_rcWindow) >= IntersectionArea(second, m_rcWindow))
            rect = first;
        else
            rect = second;
        return;
    }
    m_bDualHeadFound = false;
    HMONITOR monitor = m_bFirstDisplayMode ? MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY)
                                           : MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTONEAREST);
    if (monitor && GetMonitorInfoA(monitor, &info)) {
        rect = bWholeMonitor ? CRect(info.rcMonitor) : CRect(info.rcWork);
        return;
    }
    rect = CRect(0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
}

// The dual-head part rests on what the last GetMonitorRect found, so SwitchFullScreen asks only
// after SetFullScreen has run.
bool CVideoWnd::TopmostCondition() const {
    return (m_bDualHeadFound && m_nOSFamily == kOSFamilyNT) || (m_bSpanningSupported && GetFullScreenOnAllDisplays());
}

// ---- full screen

void CVideoWnd::SwitchFullScreen() {
    TRACE_CALL("CVideoWnd::SwitchFullScreen\n");
    // The picture-in-picture window and this one stay hidden until the end of the switch, so the
    // steps between are not seen.
    if (m_bPIPShown && m_pPIPWnd)
        m_pPIPWnd->ShowWindow(SW_HIDE);
    ShowWindow(SW_HIDE);
    if (!m_bFullScreen) {
        // This must come before SetFullScreen, which overwrites m_rcWindow with the monitor's
        // rectangle.
        MemorizePositionSize();
        m_bReapplyAspectAfterFullScreen = false;
        SetFullScreen();
        if (TopmostCondition())
            ::SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE);
        CVideoWndFullScreenMsg entered(1);
        SendMessageToDispatcher(&entered);
        if (m_bMouseCaptured) {
            ReleaseCapture();
            m_bMouseCaptured = false;
        }
    } else {
        SetNormalScreen();
        // Full screen may have made the window topmost regardless of the user's setting, so the
        // setting is sent out again on the way back.
        CAlwaysOnTopMessage onTop(m_bAlwaysOnTop ? 1 : 0);
        SendMessageToDispatcher(&onTop);
        CVideoWndFullScreenMsg left(0);
        SendMessageToDispatcher(&left);
        // An aspect ratio message received in full screen could only refit the picture there.
        // Receive now gets the setting directly, so that the restored window is shaped to it.
        if (m_bReapplyAspectAfterFullScreen) {
            CCommandAspectRatioMsg aspect(static_cast<int>(static_cast<bool>(m_isAspectRatio)));
            Receive(&aspect);
        }
        if (m_bTVPreviewShown) {
            SetCapture();
            m_bMouseCaptured = true;
        }
        m_bFrontToggle = false;
    }
    if (m_bTVPreviewShown && m_pTVPreview)
        m_pTVPreview->ResizeVideo();
    if (m_bPIPShown && m_pPIPWnd) {
        PlacePIP();
        m_pPIPWnd->ShowWindow(SW_SHOW);
    }
    ShowWindow(SW_SHOW);
    if (!m_bTimeShiftActive) {
        CCommandSeekMsg reset(0, 0, false, true);
        SendMessageToDispatcher(&reset);
    }
}

void CVideoWnd::SetFullScreen() {
    TRACE_CALL("CVideoWnd::SetFullScreen\n");
    // The flag is set first because GetMonitorRect and ComputeDockingZones choose their
    // full-screen branch by it.
    m_bFullScreen = true;
    CRect r;
    GetMonitorRect(r, true);
    SetGraphicBorder(false);
    ModifyStyleEx(0, WS_EX_APPWINDOW);
    ::SetWindowPos(m_hWnd, HWND_TOP, r.left, r.top, r.Width(), r.Height(), SWP_FRAMECHANGED);
    // No frame at all in full screen: a border line would take a pixel off every side of the picture.
    ModifyStyle(WS_THICKFRAME | WS_BORDER, 0, SWP_FRAMECHANGED);
    if (m_bTVPreviewShown && m_previewCloseButton)
        m_previewCloseButton->ShowWindow(SW_HIDE);
    // Without a frame the client area is as large as the window, so both rectangles come from r.
    // The inner tile must be resized before the zones, which are built from it.
    m_rcWindow = r;
    m_rcClient = CRect(0, 0, r.Width(), r.Height());
    RecalculateRegion();
    ResizeInnerTile();
    ComputeDockingZones();
    ResizeVideo();
}

void CVideoWnd::SetNormalScreen() {
    TRACE_CALL("CVideoWnd::SetNormalScreen\n");
    m_bFullScreen = false;
    CRect r = GetPositionSize();
    // The stored rectangle excludes the docked band, so the negated amount grows it again: a band
    // of 60 taken off by MemorizePositionSize comes back here as 60.
    DeflateDockedSide(r, -m_nDockingBand);
    ModifyStyle(0, WS_THICKFRAME, SWP_FRAMECHANGED);
    SetGraphicBorder(m_useVideoBorder && BorderAllowed(r.Width(), r.Height()));
    // Without the graphic border there are no bands to dock in, so the remote is told to undock,
    // and zone and band are cleared together.
    if (!m_bGraphicBorder && m_nDockedZone != 0) {
        CVideoWndDockingMsg undock(CVideoWndDockingMsg::kUndocked);
        SendMessageToDispatcher(&undock);
        m_nDockedZone = 0;
        m_nDockingBand = 0;
    }
    if (m_bTVPreviewShown && m_bGraphicBorder && m_previewCloseButton)
        m_previewCloseButton->ShowWindow(SW_SHOW);
    ModifyStyleEx(WS_EX_APPWINDOW, 0);
    m_rcWindow = r;
    ::SetWindowPos(m_hWnd, HWND_TOP, r.left, r.top, r.Width(), r.Height(), SWP_FRAMECHANGED);
    UpdatePositionSize(r);
    CheckPositionSize(this, r);
    LayOutFromWindow();
}

void CVideoWnd::ResetFullScreen() {
    TRACE_CALL("CVideoWnd::ResetFullScreen\n");
    // For a window already in full screen whose display or ratio setting has changed: it is placed
    // and laid out again, while its styles, border and region stay as SetFullScreen left them.
    CRect r;
    GetMonitorRect(r, true);
    ::SetWindowPos(m_hWnd, HWND_TOP, r.left, r.top, r.Width(), r.Height(), 0);
    m_rcWindow = r;
    m_rcClient = CRect(0, 0, r.Width(), r.Height());
    ResizeInnerTile();
    ComputeDockingZones();
    ResizeVideo();
}

void CVideoWnd::MemorizePositionSize() {
    TRACE_CALL("CVideoWnd::MemorizePositionSize\n");
    // The band is taken off a copy; m_rcWindow keeps describing the window as it stands.
    CRect r = m_rcWindow;
    DeflateDockedSide(r, m_nDockingBand);
    UpdatePositionSize(r);
}

// ---- a double click switches

void CVideoWnd::OnLButtonDblClk(UINT nFlags, CPoint point) {
    // The switch comes first, so the base class handles the click with the window already changed,
    // though point still dates from before.
    SwitchFullScreen();
    CWnd::OnLButtonDblClk(nFlags, point);
}

void CVideoWnd::OnNcLButtonDblClk(UINT nHitTest, CPoint point) {
    SwitchFullScreen();
    CWnd::OnNcLButtonDblClk(nHitTest, point);
}
