// The video window's tool tip: the video size at the cursor, or the playing file's information for 3 s.
#include "VideoWndInternal.h"
#include "videownd/VideoWnd.h"

#include "KestoStrIds.h"
#include "core/Exceptions.h"
#include "core/LogError.h"
#include "messaging/ChannelMessages.h"
#include "messaging/ControllerRequestMessages.h"
#include "messaging/PanelMessages.h"
#include "messaging/PlaybackMessages.h"
#include "messaging/VideoWndMessages.h"
#include "messaging/WindowMessages.h"
#include "resources/ResourceManager.h"

#include "user/commctrl.h"

using namespace videownd;

// ---- the tooltip

void CVideoWnd::InitVideoSizeTooltip() {
    // ICC_BAR_CLASSES registers the tooltip class among others, so this has to come before
    // CreateEx names "tooltips_class32".
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);
    if (!m_sizeToolTip.CreateEx(WS_EX_TOPMOST, "tooltips_class32", "", WS_POPUP, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr)) {
        TRACE_ERROR("Couldn't create tooltip control for video window's size\n");
        throw CVideoWndException();
    }
    TOOLINFO tool{};
    tool.cbSize = sizeof tool;
    // TTF_TRACK means hovering never opens the tip, only TrackActivate does. TTF_ABSOLUTE puts it
    // exactly where TrackPosition says, and TTF_IDISHWND makes uId a window handle.
    tool.uFlags = TTF_IDISHWND | TTF_TRACK | TTF_ABSOLUTE;
    tool.hwnd = m_hWnd;
    // The pair hwnd and uId identifies the tool; ShowVideoSizeTooltip must fill in the same pair
    // for TrackActivate to find it.
    tool.uId = reinterpret_cast<UINT_PTR>(m_hWnd);
    // With the callback value the control asks for its text through TTN_NEEDTEXT, which OnNotify
    // answers from the state at that moment.
    tool.lpszText = LPSTR_TEXTCALLBACK;
    if (!::SendMessageA(m_sizeToolTip.m_hWnd, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool))) {
        TRACE_ERROR("Couldn't create tooltip control for video window's size\n");
        throw CVideoWndException();
    }
    // A tooltip breaks its text into lines only once a maximum width is set; this one is wide
    // enough that practically only line breaks in the text itself count.
    m_sizeToolTip.SetMaxTipWidth(0x7FFF);
}

// May be called again while the tip is up: it then moves the tip to the cursor and starts the
// period over, without a second activation.
void CVideoWnd::ShowVideoSizeTooltip(bool bShow) {
    if (!m_sizeToolTip.m_hWnd || !IsWindowVisible())
        return;
    // A request to show is turned into a hide here, so it also stops the timer and closes a tip
    // that is already up.
    if (m_bTimeShiftActive || !m_bFilePlaying)
        bShow = false;
    TOOLINFO tool{};
    tool.cbSize = sizeof tool;
    tool.uFlags = TTF_IDISHWND;
    tool.hwnd = m_hWnd;
    tool.uId = reinterpret_cast<UINT_PTR>(m_hWnd);
    if (bShow) {
        POINT cursor{};
        GetCursorPos(&cursor);
        CPoint offset(4, 0);
        if (m_nLastHitTest == HTLEFT || m_nLastHitTest == HTTOP || m_nLastHitTest == HTTOPLEFT ||
            m_nLastHitTest == HTBOTTOMLEFT) {
            // Left of and above the cursor, out of the way of the edge being dragged.
            CRect tip;
            m_sizeToolTip.GetClientRect(&tip);
            // With a 120 x 18 tip and the cursor at (300, 200), the offset is (-124, -18) and the
            // tip's corner goes to (176, 182).
            offset = CPoint(-tip.Width() - 4, -tip.Height());
        }
        m_sizeToolTip.TrackPosition(cursor.x + offset.x, cursor.y + offset.y);
        // Setting a timer whose id is already running on this window replaces it, so the period
        // counts from the latest call.
        m_nToolTipTimer = static_cast<int>(SetTimer(kToolTipTimer, kToolTipPeriod));
        if (m_nToolTipTimer == 0)
            TRACE_ERROR("File info tooltip malfunction, no timers are available\n");
    } else {
        KillTimer(kToolTipTimer);
    }
    // Activation goes out only on a change of state, and after TrackPosition, so the tip opens in
    // its new place.
    if (bShow != m_bToolTipActive) {
        m_sizeToolTip.TrackActivate(bShow ? TRUE : FALSE, &tool);
        m_bToolTipActive = bShow;
    }
}

// The message is answered before the send returns, so its fields can be read at once. An empty
// result means that nobody accepted it; a duration, frame rate or size of zero is left out of the
// text.
CString CVideoWnd::BuildFileInformation() {
    CCommandFileInformationMsg info;
    SendMessageToDispatcher(&info);
    if (!info.IsAccepted())
        return CString();
    CString text = CResourceManager::LibraryString(IDS_VIDEOWND_FILE) + info.m_strFileName;
    CString part;
    if (info.m_duration != 0) {
        part.Format("%.3f ", info.m_duration);
        text += CResourceManager::LibraryString(IDS_VIDEOWND_DURATION) + part +
                CResourceManager::LibraryString(IDS_VIDEOWND_SECONDS);
    }
    if (info.m_frameRate != 0) {
        part.Format(" %.2f ", info.m_frameRate);
        text += CResourceManager::LibraryString(IDS_VIDEOWND_FRAME_RATE) + part +
                CResourceManager::LibraryString(IDS_VIDEOWND_FRAMES_PER_SECOND);
    }
    if (info.m_fileSize != 0) {
        const double bytes = static_cast<double>(info.m_fileSize);
        // The comparison is strict: a file of exactly kMegabyte bytes is still given in kilobytes,
        // with one decimal instead of three.
        const bool megabytes = bytes > kMegabyte;
        part.Format(" %.*f ", megabytes ? 3 : 1, bytes / (megabytes ? kMegabyte : kKilobyte));
        text += CResourceManager::LibraryString(IDS_VIDEOWND_FILE_SIZE) + part +
                CResourceManager::LibraryString(megabytes ? IDS_VIDEOWND_MEGABYTES : IDS_VIDEOWND_KILOBYTES);
    }
    return text;
}

BOOL CVideoWnd::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    auto* header = reinterpret_cast<NMHDR*>(lParam);
    if (header && header->code == TTN_NEEDTEXT) {
        auto* request = reinterpret_cast<NMTTDISPINFO*>(lParam);
        if (!(request->uFlags & TTF_IDISHWND))
            return TRUE;
        if (!m_bFilePlaying) {
            // A 320 x 240 video gives "(320, 240)", written into the request's own buffer, so
            // nothing has to outlive the call.
            snprintf(request->szText, sizeof request->szText, "(%d, %d)", m_rcVideo.Width(), m_rcVideo.Height());
            request->lpszText = request->szText;
        } else {
            const CString text = BuildFileInformation();
            if (text.IsEmpty())
                return TRUE;
            // The window keeps the text: the tooltip reads it after this returns.
            m_strFileInformation = text;
            // szText holds only 80 characters and a file's text can be longer, so it goes by
            // pointer. That pointer holds until m_strFileInformation is next changed.
            request->lpszText = const_cast<LPSTR>(static_cast<LPCSTR>(m_strFileInformation));
        }
        return TRUE;
    }
    return CWnd::OnNotify(wParam, lParam, pResult);
}
