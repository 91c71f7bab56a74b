/*
 * Runs the window that holds the video picture: its skinned or system frame, layout, painting, hit
 * testing, sizing and input. The layout goes one way: the window and client rectangles are read
 * first, the inner tile is cut from the client area, and outside full screen the video rectangle
 * comes from the inner tile or the client area. A new video rectangle goes out as a message
 * through the dispatcher, as do volume, keypad, playlist and close requests. Nearly every method
 * relies on the stored rectangles, so code that changes the size, the border or the docking must
 * lay out again in that order. While the channel preview is shown, painting, wheel, arrow keys and
 * resizing are passed on to it.
 */
#include "videownd/VideoWnd.h"
#include "VideoWndInternal.h"

#include "core/Exceptions.h"
#include "core/LogError.h"
#include "imaging/Image.h"
#include "messaging/ChannelMessages.h"
#include "messaging/ControllerRequestMessages.h"
#include "messaging/PanelMessages.h"
#include "messaging/PlaybackMessages.h"
#include "messaging/VideoWndMessages.h"
#include "messaging/WindowMessages.h"
#include "resources/ResourceManager.h"
#include "threads/Win32AutoLock.h"
#include "threads/Win32Mutex.h"
#include "uikit/MMenu.h"
#include "uikit/Tiler.h"
#include "videownd/PIPWnd.h"
#include "videownd/TVPreview.h"
#include "wrappers/QuorvelCtrlEx.h"

#include "mfc/CBitmap.h"
#include "mfc/CDC.h"
#include "mfc/CPaintDC.h"
#include "mfc/EventSinkMap.h"

#include <algorithm>

using namespace videownd;

BEGIN_MESSAGE_MAP(CVideoWnd, CWnd)
ON_WM_PAINT()
ON_WM_ERASEBKGND()
ON_WM_NCHITTEST()
ON_WM_WINDOWPOSCHANGING()
ON_WM_WINDOWPOSCHANGED()
ON_WM_SIZE()
ON_WM_SIZING()
ON_WM_MOVING()
ON_WM_GETMINMAXINFO()
ON_WM_EXITSIZEMOVE()
ON_WM_DESTROY()
ON_WM_SETFOCUS()
ON_WM_KILLFOCUS()
ON_WM_ACTIVATEAPP()
ON_WM_SYSCOMMAND()
ON_WM_LBUTTONDBLCLK()
ON_WM_NCLBUTTONDBLCLK()
ON_WM_LBUTTONDOWN()
ON_WM_LBUTTONUP()
ON_WM_MOUSEMOVE()
ON_WM_RBUTTONDOWN()
ON_WM_TIMER()
ON_WM_RBUTTONUP()
ON_WM_RBUTTONDBLCLK()
ON_WM_KEYUP()
ON_WM_MOUSEWHEEL()
ON_WM_DROPFILES()
ON_WM_CLOSE()
END_MESSAGE_MAP()

BEGIN_EVENTSINK_MAP(CVideoWnd, CWnd)
ON_EVENT(CVideoWnd, CVideoWnd::kPreviewCloseButtonId, DISPID_CLICK, OnPreviewCloseClick, VTS_NONE)
END_EVENTSINK_MAP()

CVideoWnd::CVideoWnd(CWnd* pParent, CDispatcher* pDispatcher, int nOSFamily, bool bFirstDisplay, bool bSpanning)
    : CAutoPositionSize(kVideoWindowKey, CRect(400, 200, 800, 600)),
      m_aspectRatio(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kVideoWindowKey, "AspectRatio", kDefaultAspectRatio),
      m_isAspectRatio(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kVideoWindowKey, "IsAspectRatio", true),
      m_showContentsWhileResizing(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kVideoWindowKey,
                                  "Show contents while resizing", false),
      m_showContentsWhileDragging(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kVideoWindowKey,
                                  "Show contents while dragging", true),
      m_useVideoBorder(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kVideoWindowKey, "Use Video Border", true),
      m_fullScreenOnAllDisplays(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kVideoWindowKey, "Full Screen On All Displays",
                                false),
      m_lastDockingZone(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kVideoWindowKey, "Last docking zone", kDockTop),
      m_bFirstDisplayMode(bFirstDisplay), m_bSpanningSupported(bSpanning), m_nOSFamily(nOSFamily) {
    TRACE_CALL("CVideoWnd::CVideoWnd\n");
    // Values of the right size can still be nonsense (a hand-edited or damaged hive): every division and
    // every window size below relies on them, so such a value counts as absent.
    if (!PlausibleRatio(m_aspectRatio)) {
        TRACE_ERROR("CVideoWnd::CVideoWnd -> Stored aspect ratio is not usable, the default is taken\n");
        // The cast writes through the stored setting's own reference, so every later read of the
        // member sees the replacement.
        static_cast<float&>(m_aspectRatio) = kDefaultAspectRatio;
    }
    // Anything outside the range from kDockTop to kDockRight falls back to kDockTop. The check is
    // on the integer because a stored value need not be a valid enumerator.
    const int zone = static_cast<eVideoWndDockingZone&>(m_lastDockingZone);
    if (zone < kDockTop || zone > kDockRight)
        static_cast<eVideoWndDockingZone&>(m_lastDockingZone) = kDockTop;
    if (!PlausiblePosition(GetPositionSize())) {
        TRACE_ERROR("CVideoWnd::CVideoWnd -> Stored position is not usable, the default is taken\n");
        UpdatePositionSize(CRect(400, 200, 800, 600));
    }
    // Larger than the work area of its monitor, the window would reach past the screen (and ask for painting
    // surfaces of its size): it is cut to the work area; the position keeper then moves it inside.
    {
        // Only the right and bottom edges move here. On a work area 1920 wide, a stored span of
        // 400 to 2400 becomes 400 to 2320: the width now fits, though the window still reaches
        // past the edge until the position keeper shifts it.
        const CRect stored = GetPositionSize();
        CRect fitted = stored, area;
        if (WorkAreaOf(stored, &area)) {
            fitted.right = fitted.left + std::min(fitted.Width(), area.Width());
            fitted.bottom = fitted.top + std::min(fitted.Height(), area.Height());
        }
        if (fitted != stored) {
            TRACE_ERROR("CVideoWnd::CVideoWnd -> Stored position is larger than the work area, it is made to fit\n");
            UpdatePositionSize(fitted);
        }
    }

    // A null dispatcher is accepted; the window is then simply not registered with one here.
    if (pDispatcher)
        AddToDispatcher(pDispatcher);

    // A missing title is only logged: the window is then created with an empty one.
    CString title;
    try {
        CResourceManager program(0);
        title.LoadString(kTitleString);
    } catch (const CResourceManagerException&) {
        TRACE_ERROR("CVideoWnd::CVideoWnd -> Unable to load the window title\n");
    }
    // CS_DBLCLKS is required for the double-click handlers: without it Windows sends two plain
    // clicks instead.
    LPCTSTR windowClass = AfxRegisterWndClass(CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS, LoadCursorA(nullptr, IDC_ARROW),
                                              static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)), nullptr);
    // The window starts with no size, and OnSize ignores that size because m_bLaidOut is not yet
    // set. WS_CLIPCHILDREN keeps the parent's painting off the child controls.
    if (!CreateEx(WS_EX_ACCEPTFILES, windowClass, title, WS_POPUP | WS_CLIPCHILDREN, 0, 0, 0, 0,
                  pParent ? pParent->GetSafeHwnd() : nullptr, nullptr)) {
        TRACE_ERROR("CVideoWnd::CVideoWnd -> Unable to create the window\n");
        RemoveFromAllDispatchers();
        throw CVideoWndException();
    }
    // From here on the window exists: a failure destroys it while this object is whole, so that no message
    // reaches a half-destroyed window.
    try {
        InitVideoSizeTooltip();
        // The button must exist before SetLooks runs, which gives it its pictures only if it is
        // there.
        m_previewCloseButton =
            std::make_unique<CQuorvelCtrlEx>(this, kPreviewCloseButtonId, 0, CPoint(0, 0), false, false, false);
        m_previewCloseButton->ShowWindow(SW_HIDE);

        // The band width, margins and corner size are read here, and all the layout below depends
        // on them.
        SetLooks();

        // Set before the stored position is applied, so that the size messages this causes are
        // laid out instead of being skipped.
        m_bLaidOut = true;
        CheckPositionSize(this, true);
        SetGraphicBorder(m_useVideoBorder);
        // The frame the style now asks for, before the rectangles are read.
        SetWindowPos(nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
        LayOutFromWindow();

        m_contextMenu = std::make_unique<CMMenu>(this, kContextMenuId, 12, false, false, 10);
        AddToDispatcher(m_contextMenu.get());
        CreateContextMenu();

        // The stored setting goes through the same Receive that handles incoming messages, so
        // start-up and a later command share one path.
        CCommandAspectRatioMsg aspect(static_cast<int>(static_cast<bool>(m_isAspectRatio)));
        Receive(&aspect);
        // The ratio may have made the window taller than the work area: it shrinks, keeping its proportions.
        CRect placed;
        CWnd::GetWindowRect(&placed);
        const CRect inside = ShrinkIntoWorkArea(placed);
        if (inside != placed)
            SetWindowPos(nullptr, inside.left, inside.top, inside.Width(), inside.Height(),
                         SWP_NOZORDER | SWP_NOACTIVATE);
    } catch (...) {
        // The destructor does not run when a constructor throws, so its clean-up is repeated here.
        // The dispatchers are left first, so that no message arrives while the parts are being
        // taken down.
        RemoveFromAllDispatchers();
        if (m_sizeToolTip.m_hWnd)
            m_sizeToolTip.DestroyWindow();
        m_previewCloseButton.reset();
        m_contextMenu.reset();
        m_pPIPWnd.reset();
        DestroyWindow();
        throw;
    }
}

// The window is destroyed in this body, not left to the base class, because here the message map
// of this class still applies: OnDestroy runs and can store the position. The child windows go
// before their parent.
CVideoWnd::~CVideoWnd() {
    TRACE_CALL("CVideoWnd::~CVideoWnd\n");
    RemoveFromAllDispatchers();
    m_contextMenu.reset();
    m_previewCloseButton.reset();
    m_pPIPWnd.reset();
    if (m_hWnd)
        DestroyWindow();
    if (m_sizeToolTip.m_hWnd)
        m_sizeToolTip.DestroyWindow();
}

// The tooltip sees mouse messages only if they are relayed to it. The range runs from WM_MOUSEMOVE
// to WM_MBUTTONDBLCLK without the left and right double clicks, and only messages for this window
// itself count, not those for its children.
BOOL CVideoWnd::PreTranslateMessage(MSG* pMsg) {
    if (m_sizeToolTip.m_hWnd && pMsg->hwnd == m_hWnd && pMsg->message >= WM_MOUSEMOVE &&
        pMsg->message <= WM_MBUTTONDBLCLK && pMsg->message != WM_LBUTTONDBLCLK && pMsg->message != WM_RBUTTONDBLCLK)
        m_sizeToolTip.RelayEvent(pMsg);
    return CWnd::PreTranslateMessage(pMsg);
}

void CVideoWnd::SendMessageToDispatcher(CMessage* message) {
    Dispatch(message);
}

// ---- skin, frame and region

int CVideoWnd::ReadPlacement(UINT id) {
    return static_cast<int>(LittleEndianWord(CDialogEx::GetCustomResource(id, "PLACEMENT")));
}

COLORREF CVideoWnd::ReadColour(UINT id) {
    return static_cast<COLORREF>(LittleEndianWord(CDialogEx::GetCustomResource(id, "RGBCOLOR")));
}

void CVideoWnd::SetLooks() {
    TRACE_CALL("CVideoWnd::SetLooks\n");
    {
        // All resources are read into locals before any member is changed. If one of them fails to
        // load and throws, the previous skin and measures stay complete instead of being mixed
        // with new ones.
        CResourceManager look(2);
        auto outer = std::make_unique<CImage>(kOuterSkinBitmap);
        auto inner = std::make_unique<CImage>(kInnerSkinBitmap);
        const int bandWidth = ReadPlacement(kBandWidthPlacement);
        const int cornerSize = ReadPlacement(kCornerPlacement);
        const int innerMargin = ReadPlacement(kInnerMarginPlacement);
        const int hitBorder = ReadPlacement(kHitBorderPlacement);
        ReadPlacement(kReservedPlacement);
        const COLORREF fill = ReadColour(kFillColour);
        m_outerSkin = std::move(outer);
        m_innerSkin = std::move(inner);
        m_nBandWidth = bandWidth;
        m_nCornerSize = cornerSize;
        m_nInnerMargin = innerMargin;
        m_nHitBorder = hitBorder;
        m_crFill = fill;
    }
    // Rebuilds the window region as well, so a new corner size shows at once.
    SetRoundCorners(m_nCornerSize, m_nCornerSize);
    if (m_previewCloseButton)
        m_previewCloseButton->SetLooks(kCloseButtonUp, kCloseButtonDown, kCloseButtonOver, 0, 0, 0,
                                       static_cast<COLORREF>(-1), 0, nullptr, static_cast<COLORREF>(-1),
                                       static_cast<COLORREF>(-1), 0);
}

// Returns true only when the border really changed. ModifyStyle also reports failure when the bits
// already stand as asked, so the early return is needed to keep a repeated call from throwing. The
// new style shows in the frame only after a SetWindowPos with SWP_FRAMECHANGED, as the constructor
// does.
bool CVideoWnd::SetGraphicBorder(bool bOn) {
    TRACE_CALL("CVideoWnd::SetGraphicBorder\n");
    if (bOn == m_bGraphicBorder)
        return false;
    m_bGraphicBorder = bOn;
    if (bOn) {
        if (m_hWnd && !ModifyStyle(WS_THICKFRAME | WS_BORDER, 0)) {
            TRACE_ERROR("CVideoWnd::SetGraphicBorder -> trying to modify the style: removing WS_THICKFRAME\n");
            throw CVideoWndException();
        }
        CProgressBarShowAllowedMsg allowed(1);
        SendMessageToDispatcher(&allowed);
    } else {
        if (m_hWnd && !ModifyStyle(0, WS_THICKFRAME | WS_BORDER)) {
            TRACE_ERROR("CVideoWnd::SetGraphicBorder -> trying to modify the style: adding WS_THICKFRAME\n");
            throw CVideoWndException();
        }
        // Outside full screen the docking zones are computed only with the graphic border, so
        // losing that border ends the docking. The notice goes out before the zone and its band
        // are cleared.
        if (m_nDockedZone != 0 && !m_bFullScreen) {
            CVideoWndDockingMsg undock(CVideoWndDockingMsg::kUndocked);
            SendMessageToDispatcher(&undock);
            m_nDockedZone = 0;
            m_nDockingBand = 0;
        }
        CProgressBarShowAllowedMsg allowed(0);
        SendMessageToDispatcher(&allowed);
    }
    return true;
}

// One large enough dimension is sufficient: a wide but low window keeps the graphic border.
bool CVideoWnd::BorderAllowed(int width, int height) const {
    return width >= kBorderMinWidth || height >= kBorderMinHeight;
}

void CVideoWnd::SetRoundCorners(int cx, int cy) {
    TRACE_CALL("CVideoWnd::SetRoundCorners\n");
    m_nCornerWidth = cx;
    m_nCornerHeight = cy;
    RecalculateRegion();
}

// Works from m_rcWindow, so callers must refresh that rectangle first. The region is in window
// coordinates and therefore starts at 0, 0. If either corner measure is zero, it is a plain
// rectangle.
void CVideoWnd::RecalculateRegion() {
    TRACE_CALL("CVideoWnd::RecalculateRegion\n");
    if (!m_hWnd)
        return;
    if (!m_bFullScreen && m_bGraphicBorder) {
        auto region = std::make_unique<CRgn>();
        const int w = m_rcWindow.Width(), h = m_rcWindow.Height();
        const BOOL made = m_nCornerWidth != 0 && m_nCornerHeight != 0
                              ? region->CreateRoundRectRgn(0, 0, w, h, m_nCornerWidth, m_nCornerHeight)
                              : region->CreateRectRgn(0, 0, w, h);
        if (!made) {
            TRACE_ERROR("CVideoWnd::RecalculateRegion -> Unable to create the region\n");
            return;
        }
        SetWindowRgn(static_cast<HRGN>(region->m_hObject), TRUE);
        // The window owns the region now.
        region->Detach();
        m_windowRegion = std::move(region);
    } else {
        // A null region removes the clipping, so the system frame or the full-screen picture shows
        // up to its edges.
        SetWindowRgn(nullptr, TRUE);
    }
}

// ---- the four rectangles

void CVideoWnd::ResizeInnerTile() {
    TRACE_CALL("CVideoWnd::ResizeInnerTile\n");
    // Outside full screen the tile is inset by the band less the inner margin, and ResizeVideo
    // takes off the margin afterwards. With a band of 20 and a margin of 4, the tile is 16 inside
    // the client area and the video 20, the same 20 that WindowToVideo removes in one step. The
    // docked side then gives up its docking band.
    m_rcInnerTile = m_rcClient;
    if (!m_bFullScreen) {
        const int band = m_nBandWidth - m_nInnerMargin;
        m_rcInnerTile.DeflateRect(band, band);
        DeflateDockedSide(m_rcInnerTile, m_nDockingBand);
    } else if (m_nDockedZone == kDockTop || m_nDockedZone == kDockBottom) {
        DeflateDockedSide(m_rcInnerTile, m_dockedRemoteSize.cx);
    } else {
        DeflateDockedSide(m_rcInnerTile, m_dockedRemoteSize.cy);
    }
}

// Each step reads what the one before it wrote: the region needs the window rectangle, the tile
// needs the client rectangle, and the video needs the tile.
void CVideoWnd::LayOutFromWindow() {
    CWnd::GetWindowRect(&m_rcWindow);
    GetClientRect(&m_rcClient);
    RecalculateRegion();
    ResizeInnerTile();
    if (m_bGraphicBorder)
        ComputeDockingZones();
    ResizeVideo();
}

void CVideoWnd::ResizeVideo() {
    TRACE_CALL("CVideoWnd::ResizeVideo\n");
    if (m_bFullScreen) {
        CRect monitor;
        // The size comes from the monitor but the origin is 0, 0, because the video rectangle is
        // in client coordinates.
        GetMonitorRect(monitor, true);
        m_rcVideo = CRect(0, 0, monitor.Width(), monitor.Height());
        const auto docked = m_dockingZones.find(m_nDockedZone);
        if (m_nDockedZone != 0 && docked != m_dockingZones.end()) {
            CRect rest;
            // SubtractRect cuts only when the docked zone spans the full width or height of the
            // video area, and it returns zero when nothing would be left. In that case the full
            // area is kept.
            if (SubtractRect(&rest, &m_rcVideo, &docked->second))
                m_rcVideo = rest;
        }
        // Fits the largest picture of the wanted ratio into the remaining area and centres it. For
        // 1920 x 1080 and 4:3, the area is wider than the ratio (1.78 against 1.33), so the width
        // becomes 1440 and 240 go off each side. The test on h keeps an empty area from dividing
        // by zero.
        if (m_isAspectRatio) {
            const int w = m_rcVideo.Width(), h = m_rcVideo.Height();
            const float ratio = m_aspectRatio;
            int newWidth = w, newHeight = h;
            if (h > 0 && static_cast<double>(w) / h > ratio)
                newWidth = static_cast<int>(h * ratio);
            else
                newHeight = static_cast<int>(w / ratio);
            m_rcVideo.DeflateRect((w - newWidth) / 2, (h - newHeight) / 2);
        }
        if (m_nDockedZone != 0 && docked != m_dockingZones.end()) {
            CVideoWndDockingMsg changed(docked->second);
            SendMessageToDispatcher(&changed);
        }
    } else if (m_bGraphicBorder) {
        m_rcVideo = m_rcInnerTile;
        m_rcVideo.DeflateRect(m_nInnerMargin, m_nInnerMargin);
    } else {
        m_rcVideo = m_rcClient;
    }
    CCommandSetVideoPositionMsg position(m_rcVideo.left, m_rcVideo.top, m_rcVideo.right, m_rcVideo.bottom, 0);
    SendMessageToDispatcher(&position);
}

// Converts a window rectangle on the screen to the video rectangle in client coordinates. It must
// stay the exact reverse of VideoToWindow, because OnWindowPosChanging goes through both: an inset
// changed in only one of them would make the window grow or shrink at each step of a drag.
CRect CVideoWnd::WindowToVideo(const CRect& window) {
    CRect r = window;
    ScreenToClient(&r);
    if (m_bFullScreen) {
        DeflateDockedSide(r, m_nDockingBand);
    } else if (m_bGraphicBorder) {
        r.DeflateRect(m_nBandWidth, m_nBandWidth);
        DeflateDockedSide(r, m_nDockingBand);
    } else {
        r.DeflateRect(GetSystemMetrics(SM_CXFRAME), GetSystemMetrics(SM_CYFRAME));
    }
    return r;
}

CRect CVideoWnd::VideoToWindow(const CRect& video) {
    CRect r = video;
    ClientToScreen(&r);
    if (m_bFullScreen) {
        // A negative band widens the docked side again and so undoes the deflation in
        // WindowToVideo.
        DeflateDockedSide(r, -m_nDockingBand);
    } else if (m_bGraphicBorder) {
        r.InflateRect(m_nBandWidth, m_nBandWidth);
        DeflateDockedSide(r, -m_nDockingBand);
    } else {
        r.InflateRect(GetSystemMetrics(SM_CXFRAME), GetSystemMetrics(SM_CYFRAME));
    }
    return r;
}

// ---- painting and hit testing

void CVideoWnd::OnPaint() {
    TRACE_CALL("CVideoWnd::OnPaint\n");
    // A failure to paint leaves this picture unpainted; it must not end the program. The paint context's end
    // validated the window, so the next change paints it again.
    try {
        PaintWindow();
    } catch (...) {
        TRACE_ERROR("CVideoWnd::OnPaint -> the window could not be painted\n");
    }
}

void CVideoWnd::PaintWindow() {
    CRect update;
    // Must be read before a CPaintDC exists: beginning to paint validates the window, and the
    // update rectangle would then be empty.
    const bool needsPaint = GetUpdateRect(m_hWnd, &update, FALSE) && !update.IsRectEmpty();
    if (m_bGraphicBorder && needsPaint) {
        CRect client;
        GetClientRect(&client);
        // A difference is only logged. The bitmap and the copy to the screen below both use the
        // stored rectangle.
        if (client != m_rcClient)
            TRACE_ERROR("CVideoWnd::OnPaint -> Current client area is different from stored client area\n");
        CPaintDC screen(this);
        // The skin and the stills are composed in memory and copied in one go, so the intermediate
        // layers do not flicker on the screen.
        CDC memory;
        if (!memory.CreateCompatibleDC(&screen)) {
            TRACE_ERROR("CVideoWnd::OnPaint -> Failed to create a compatible DC\n");
            throw CVideoWndException();
        }
        CBitmap bitmap;
        if (!bitmap.CreateCompatibleBitmap(&screen, m_rcClient.Width(), m_rcClient.Height())) {
            TRACE_ERROR("CVideoWnd::OnPaint -> Failed to create a compatible bitmap\n");
            throw CVideoWndException();
        }
        CBitmap* old = memory.SelectObject(&bitmap);
        if (!old) {
            TRACE_ERROR("CVideoWnd::OnPaint -> Failed to select the bitmap in the DC\n");
            throw CVideoWndException();
        }
        CTiler tiler;
        try {
            // The order makes the layers: outer skin, inner skin over it, preview stills on top.
            if (m_outerSkin && m_rcClient.Width() > 0 && m_rcClient.Height() > 0)
                tiler.Tile(m_outerSkin.get(), &memory, &m_rcClient, 0, &update, &m_rcVideo);
            if (m_innerSkin && m_rcInnerTile.Width() > 0 && m_rcInnerTile.Height() > 0 && m_rcInnerTile.left >= 0 &&
                m_rcInnerTile.top >= 0)
                tiler.Tile(m_innerSkin.get(), &memory, &m_rcInnerTile, 0, &update, &m_rcVideo);
            if (m_bTVPreviewShown && m_pTVPreview)
                m_pTVPreview->RefreshThumbnails(&memory, update);
        } catch (...) {
            // The bitmap is destroyed before the memory context, and GDI does not delete a bitmap
            // that is still selected. The old one must therefore go back on the failing path too.
            memory.SelectObject(old);
            throw;
        }
        // The whole client area is copied, but the paint context clips it to the part that needed
        // painting.
        screen.BitBlt(0, 0, m_rcClient.Width(), m_rcClient.Height(), &memory, 0, 0, SRCCOPY);
        memory.SelectObject(old);
        // Drawn straight on the screen after the copy, so the highlight of a docking zone lies
        // over the finished picture.
        const auto highlighted = m_dockingZones.find(m_nHighlightedZone);
        if (m_nHighlightedZone != 0 && highlighted != m_dockingZones.end()) {
            {
                CResourceManager look(2);
                m_crFill = ReadColour(kFillColour);
            }
            screen.FillSolidRect(&highlighted->second, m_crFill);
        }
        return;
    }
    const auto docked = m_dockingZones.find(m_nDockedZone);
    if (m_bFullScreen && m_nDockedZone != 0 && !m_bTVPreviewShown && docked != m_dockingZones.end()) {
        CPaintDC screen(this);
        screen.FillSolidRect(&docked->second, m_crFill);
        CResourceManager look(2);
        CImage band(kFullScreenBandBitmap);
        CTiler tiler;
        if (docked->second.Width() > 0 && docked->second.Height() > 0)
            tiler.Tile(&band, &screen, &docked->second, 1);
        return;
    }
    // Begin and end of painting: the background rule erases what the video does not cover, and the whole
    // window is valid afterwards.
    {
        CPaintDC screen(this);
        // Without the graphic border there is no skin to compose, so the stills are drawn directly
        // on the screen.
        if (m_bTVPreviewShown && m_pTVPreview && needsPaint)
            m_pTVPreview->RefreshThumbnails(&screen, update);
    }
    ValidateRect(nullptr);
}

// Returning TRUE tells Windows that the background is done, so the class brush is not used. In
// full screen the whole client area is blackened only when the ratio is kept, because only then
// can bars lie around the picture.
BOOL CVideoWnd::OnEraseBkgnd(CDC* pDC) {
    if (m_bFullScreen) {
        if (m_isAspectRatio)
            pDC->FillSolidRect(&m_rcClient, RGB(0, 0, 0));
    } else {
        pDC->FillSolidRect(&m_rcVideo, RGB(0, 0, 0));
    }
    return TRUE;
}

// The result is remembered in m_nLastHitTest, from which OnWindowPosChanging learns which edge or
// corner is being dragged. With the graphic border the window has no system frame, so the edges
// are worked out here, and the rest answers HTCAPTION, which lets the user drag the window by its
// picture.
LRESULT CVideoWnd::OnNcHitTest(CPoint point) {
    m_nLastHitTest = HTCLIENT;
    if (m_bFullScreen)
        return HTCLIENT;
    // With Ctrl or Shift held, the default answer applies. Under the graphic border the remembered
    // code then stays HTCLIENT.
    const bool modifier = GetKeyState(VK_CONTROL) < 0 || GetKeyState(VK_SHIFT) < 0;
    if (modifier || !m_bGraphicBorder) {
        const LRESULT result = CWnd::OnNcHitTest(point);
        if (!m_bGraphicBorder)
            m_nLastHitTest = static_cast<int>(result);
        return result;
    }
    CRect window;
    CWnd::GetWindowRect(&window);
    // The preview needs its clicks as client messages. HTCAPTION would turn them into window
    // moves.
    if (m_bTVPreviewShown) {
        CPoint client = point;
        ScreenToClient(&client);
        if (m_rcVideo.PtInRect(client))
            return HTCLIENT;
    }
    // The border counts inwards from the window's edge: with 6 and a left edge at 100, x up to 106
    // is the left side. The corners are tested before the sides, since a corner point meets both
    // conditions.
    const int border = m_nHitBorder;
    const bool left = point.x <= window.left + border;
    const bool right = point.x >= window.right - border;
    const bool top = point.y <= window.top + border;
    const bool bottom = point.y >= window.bottom - border;
    int code = HTCAPTION;
    if (left && top)
        code = HTTOPLEFT;
    else if (right && top)
        code = HTTOPRIGHT;
    else if (left && bottom)
        code = HTBOTTOMLEFT;
    else if (right && bottom)
        code = HTBOTTOMRIGHT;
    else if (left)
        code = HTLEFT;
    else if (right)
        code = HTRIGHT;
    else if (top)
        code = HTTOP;
    else if (bottom)
        code = HTBOTTOM;
    m_nLastHitTest = code;
    return code;
}

// ---- sizing

void CVideoWnd::OnWindowPosChanging(WINDOWPOS* lpwndpos) {
    CRect r(lpwndpos->x, lpwndpos->y, lpwndpos->x + lpwndpos->cx, lpwndpos->y + lpwndpos->cy);
    // True only if neither flag is set: with either one, part of the coordinates in the structure
    // is not valid and must not be used.
    const bool sizing = !(lpwndpos->flags & (SWP_NOSIZE | SWP_NOMOVE));
    if (m_isAspectRatio && !m_bFullScreen && sizing) {
        // The ratio applies to the picture, not to the window, so the frame is taken off here and
        // put back below.
        const CRect v = WindowToVideo(r);
        int W = v.Width(), H = v.Height();
        const double ratio = static_cast<float>(m_aspectRatio);
        switch (m_nLastHitTest) {
        case HTLEFT:
        case HTRIGHT:
            // The dragged dimension leads and the other follows. Computing the first one back from
            // the second makes the pair agree after rounding. At a ratio of 1.25, a width of 1000
            // gives a height of 800, and that gives 1000 again.
            H = Nearest(W / ratio);
            W = Nearest(ratio * H);
            break;
        case HTTOP:
        case HTBOTTOM:
            W = Nearest(ratio * H);
            H = Nearest(W / ratio);
            break;
        case HTTOPLEFT:
        case HTTOPRIGHT:
        case HTBOTTOMLEFT:
        case HTBOTTOMRIGHT: {
            // A corner drag takes the largest picture that fits both dimensions. At 1.25, 1000 x
            // 900 would need a width of 1125, so the height drops to 800; 1200 x 800 needs only
            // 1000, so the width drops to 1000.
            const int wide = Nearest(ratio * H);
            if (W < wide) {
                H = Nearest(W / ratio);
                W = Nearest(ratio * H);
            } else {
                W = wide;
                H = Nearest(wide / ratio);
            }
            break;
        }
        default:
            break;
        }
        // The corner opposite the dragged one must stay still, so the corrected size is measured
        // from it. In the other cases the top left corner is kept and the difference falls to the
        // right or the bottom.
        int left = v.left, top = v.top;
        switch (m_nLastHitTest) {
        case HTTOPRIGHT:
            top = v.bottom - H;
            break;
        case HTBOTTOMLEFT:
            left = v.right - W;
            break;
        case HTTOPLEFT:
            left = v.right - W;
            top = v.bottom - H;
            break;
        default:
            break;
        }
        r = VideoToWindow(CRect(left, top, left + W, top + H));
        lpwndpos->x = r.left;
        lpwndpos->y = r.top;
        lpwndpos->cx = r.Width();
        lpwndpos->cy = r.Height();
    }
    if (m_bFirstDisplayMode && !m_bFullScreen) {
        bool active = false;
        bool answered;
        // The operating system family decides how the display mode is asked for. The answer counts
        // only if the query itself succeeded.
        if (m_nOSFamily == kOSFamilyNT) {
            CRect first, second;
            answered = QueryDualHead(first, second, active);
        } else {
            answered = QueryDriverMultiDisplay(active);
        }
        if (answered && active) {
            MoveRectInWorkArea(r);
            lpwndpos->x = r.left;
            lpwndpos->y = r.top;
            lpwndpos->cx = r.Width();
            lpwndpos->cy = r.Height();
        }
    }
    if (!m_bFullScreen && sizing)
        m_rcWindow = r;
    CCommandSetVideoPositionMsg position(m_rcVideo.left, m_rcVideo.top, m_rcVideo.right, m_rcVideo.bottom, 1);
    SendMessageToDispatcher(&position);
    ::InvalidateRect(nullptr, nullptr, TRUE);
}

// The small picture is placed relative to m_rcVideo, which OnSize has not yet renewed at this
// point, so the layout is done here first. The base call must stay: the default handling of this
// message is what sends WM_SIZE, and without it OnSize would not run.
void CVideoWnd::OnWindowPosChanged(WINDOWPOS* lpwndpos) {
    if (m_bPIPShown) {
        GetClientRect(&m_rcClient);
        CWnd::GetWindowRect(&m_rcWindow);
        if (!m_bFullScreen) {
            ResizeInnerTile();
            if (m_bGraphicBorder)
                ComputeDockingZones();
            ResizeVideo();
        }
        PlacePIP();
    }
    CWnd::OnWindowPosChanged(lpwndpos);
}

void CVideoWnd::OnSize(UINT nType, int cx, int cy) {
    CWnd::OnSize(nType, cx, cy);
    // The empty window of the creation has no layout yet.
    if (!m_bLaidOut)
        return;
    // The border follows the size: too small a window changes to the system frame and a larger one
    // back. This comes before the rectangles are read because they depend on the border. If the
    // user has turned the border off, the size does not bring it back.
    if (m_useVideoBorder && !m_bFullScreen)
        SetGraphicBorder(BorderAllowed(cx, cy));
    GetClientRect(&m_rcClient);
    CWnd::GetWindowRect(&m_rcWindow);
    RecalculateRegion();
    if (!m_bFullScreen) {
        ResizeInnerTile();
        if (m_bGraphicBorder)
            ComputeDockingZones();
        ResizeVideo();
    }
    // With no zone for the progress bar's side, an empty rectangle is sent.
    const auto side = m_dockingZones.find(m_nProgressBarSide);
    CProgressBarAvailableAreaMsg area(side != m_dockingZones.end() ? side->second : CRect());
    SendMessageToDispatcher(&area);
    if (!m_bFilePlaying)
        ShowVideoSizeTooltip(false);
    // Comes after ResizeVideo, so the preview and its close button are arranged against the new
    // video area.
    if (m_bTVPreviewShown && m_pTVPreview)
        m_pTVPreview->ResizeVideo();
    if (m_bTVPreviewShown && m_bGraphicBorder && m_previewCloseButton)
        PlacePreviewCloseButton();
    if (m_bPIPShown)
        PlacePIP();
}

void CVideoWnd::OnSizing(UINT fwSide, LPRECT pRect) {
    CWin32Mutex sizeMutex(kSizeMutexName);
    // The mutex is held only during the base handling and is released on return.
    CWin32AutoLock hold(&sizeMutex);
    CWnd::OnSizing(fwSide, pRect);
}

void CVideoWnd::OnMoving(UINT fwSide, LPRECT pRect) {
    if (m_bPIPShown)
        PlacePIP();
    CWnd::OnMoving(fwSide, pRect);
}

void CVideoWnd::OnGetMinMaxInfo(MINMAXINFO* lpMMI) {
    CWnd::OnGetMinMaxInfo(lpMMI);
    if (m_bTVPreviewShown) {
        lpMMI->ptMinTrackSize.x = 2 * m_nBandWidth + 200;
        lpMMI->ptMinTrackSize.y = 2 * m_nBandWidth + 160;
    } else {
        lpMMI->ptMinTrackSize.x = std::max(100, GetSystemMetrics(SM_CXMINTRACK));
        lpMMI->ptMinTrackSize.y = std::max(100, GetSystemMetrics(SM_CYMINTRACK));
    }
    // Raises one of the two minimums until they fit the ratio, and lowers neither. In the preview
    // with a band of 20, the minimum is 240 x 200; at 1.25 the width needs a height of only 192,
    // so the height stays and the width rises to 250.
    if (m_isAspectRatio) {
        const double ratio = static_cast<float>(m_aspectRatio);
        const int height = Nearest(lpMMI->ptMinTrackSize.x / ratio);
        if (lpMMI->ptMinTrackSize.y < height)
            lpMMI->ptMinTrackSize.y = height;
        else
            lpMMI->ptMinTrackSize.x = Nearest(ratio * lpMMI->ptMinTrackSize.y);
    }
}

// Moving the window to the place it already has sends the final rectangle through
// OnWindowPosChanging once more and repaints.
void CVideoWnd::OnExitSizeMove() {
    CRect r;
    CWnd::GetWindowRect(&r);
    MoveWindow(&r, TRUE);
    CWnd::OnExitSizeMove();
}

void CVideoWnd::OnDestroy() {
    CWnd::OnDestroy();
    // In full screen the rectangle is that of the screen; storing it would lose the user's normal
    // window position.
    if (!m_bFullScreen)
        MemorizePositionSize();
}

// The width and height are those of the picture; the window around it is computed from them.
// Requests that are too small or too large return without any change.
void CVideoWnd::SetVideoWindowSize(int width, int height, bool bKeepCropOrigin) {
    TRACE_CALL("CVideoWnd::SetVideoWindowSize\n");
    // Sizes no display holds would overflow the frame's arithmetic: ignored like those too small.
    if (width < kMinRequestedSize || height < kMinRequestedSize || width >= kMaxStoredCoordinate ||
        height >= kMaxStoredCoordinate)
        return;
    // Must come before VideoToWindow, whose margins depend on which frame is in use.
    if (m_useVideoBorder)
        SetGraphicBorder(!m_bFullScreen && BorderAllowed(width, height));
    // The width leads: 800 at a ratio of 1.25 gives a height of 640. After a change of ratio by
    // cropping, the given height is kept.
    if (m_isAspectRatio && !m_bAspectChangedByCrop)
        height = static_cast<int>(width / static_cast<float>(m_aspectRatio));
    CRect v(m_rcVideo.left, m_rcVideo.top, m_rcVideo.left + width, m_rcVideo.top + height);
    CRect r = VideoToWindow(v);
    MoveRectInWorkArea(r);
    // After a crop the window goes to the top left corner of the selected band instead of the
    // place found above. The copy is normalized because the band may have been drawn in any
    // direction, and the member itself stays as it was.
    if (bKeepCropOrigin) {
        CRect band = m_rcRubberBand;
        band.NormalizeRect();
        ClientToScreen(&band);
        r = CRect(band.left, band.top, band.left + r.Width(), band.top + r.Height());
    }
    ::SetWindowPos(m_hWnd, HWND_TOP, r.left, r.top, r.Width(), r.Height(), 0);
    m_rcWindow = r;
    m_rcVideo = v;
    // The position keeper is given the new rectangle before it checks the window against it.
    UpdatePositionSize(r);
    CheckPositionSize(this, r);
    RecalculateRegion();
    if (!m_bFullScreen) {
        ResizeInnerTile();
        if (m_bGraphicBorder)
            ComputeDockingZones();
        ResizeVideo();
    }
    Invalidate();
    ::InvalidateRect(nullptr, nullptr, TRUE);
}

void CVideoWnd::MoveRectInWorkArea(CRect& rect) {
    TRACE_CALL("CVideoWnd::MoveRectInWorkArea\n");
    CRect area;
    GetMonitorRect(area, false);
    // An oversized rectangle is cut to the area first, so that the shifts below cannot push it out
    // on the opposite side. In an area from 0 to 1920, a span of 1500 to 2300 moves by -380 to
    // 1120 to 1920.
    if (area.Width() < rect.Width()) {
        rect.left = area.left;
        rect.right = area.right;
    }
    if (area.Height() < rect.Height()) {
        rect.top = area.top;
        rect.bottom = area.bottom;
    }
    if (rect.left < area.left)
        rect.OffsetRect(area.left - rect.left, 0);
    if (rect.right > area.right)
        rect.OffsetRect(area.right - rect.right, 0);
    if (rect.top < area.top)
        rect.OffsetRect(0, area.top - rect.top);
    if (rect.bottom > area.bottom)
        rect.OffsetRect(0, area.bottom - rect.bottom);
}

// ---- focus and the window's own commands

void CVideoWnd::OnSetFocus(CWnd* pOldWnd) {
    CWnd::OnSetFocus(pOldWnd);
    // In full screen the window is on top only while it has the focus; OnKillFocus takes this
    // back.
    if (TopmostCondition() && m_bFullScreen)
        ::SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE);
}

void CVideoWnd::OnKillFocus(CWnd* pNewWnd) {
    CWnd::OnKillFocus(pNewWnd);
    // The window's own context menu takes the focus when it opens. Without this exception, opening
    // it would drop the full-screen window out of the topmost group.
    const bool toMenu = pNewWnd && m_contextMenu && pNewWnd->GetSafeHwnd() == m_contextMenu->GetSafeHwnd();
    if (TopmostCondition() && m_bFullScreen && !toMenu)
        ::SetWindowPos(m_hWnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
}

void CVideoWnd::OnActivateApp(BOOL, DWORD) {}

void CVideoWnd::OnSysCommand(UINT nID, LPARAM lParam) {
    // Windows uses the low four bits of the command itself, so they must be masked off: a double
    // click on a caption arrives as 0xF032, not as SC_MAXIMIZE, which is 0xF030.
    if ((nID & 0xFFF0) == SC_MAXIMIZE)
        SwitchFullScreen();
    CWnd::OnSysCommand(nID, lParam);
}

// ---- picture in picture

void CVideoWnd::PlacePIP() {
    if (!m_pPIPWnd || !m_pPIPWnd->GetSafeHwnd())
        return;
    // The small window is placed in screen coordinates, in the lower right part of the picture.
    // For a video of 1000 x 600 it sits 660 and 396 from the corner with a size of 300 x 180,
    // which leaves a margin of 4 percent at the right and the bottom.
    CRect video = m_rcVideo;
    ClientToScreen(&video);
    const int w = video.Width(), h = video.Height();
    m_pPIPWnd->SetWindowPos(nullptr, static_cast<int>(video.left + 0.66 * w), static_cast<int>(video.top + 0.66 * h),
                            static_cast<int>(0.3 * w), static_cast<int>(0.3 * h), SWP_NOZORDER | SWP_NOACTIVATE);
    CRect client;
    // Read after the move, so the message carries the client area at the new size.
    m_pPIPWnd->GetClientRect(&client);
    CCommandSetPIPVideoPositionMsg position(client);
    SendMessageToDispatcher(&position);
}

// Does nothing until the small window exists. It is placed before it is shown, so it does not
// appear at an old position first. The flag then makes moves and size changes of the main window
// carry it along.
void CVideoWnd::EnablePIP(bool bShow) {
    TRACE_CALL("CVideoWnd::EnablePIP\n");
    if (!m_pPIPWnd || !m_pPIPWnd->GetSafeHwnd())
        return;
    if (bShow) {
        PlacePIP();
        m_pPIPWnd->ShowWindow(SW_SHOW);
        m_bPIPShown = true;
    } else {
        m_pPIPWnd->ShowWindow(SW_HIDE);
        m_bPIPShown = false;
    }
}

// The result may be null, and this object keeps the ownership.
CWnd* CVideoWnd::GetPIPWindow() const {
    return m_pPIPWnd.get();
}

// ---- keyboard, wheel, drop and close

void CVideoWnd::OnKeyUp(UINT nChar, UINT nRepCnt, UINT nFlags) {
    // A positive count scrolls up and a negative one down, the same signs as in OnMouseWheel.
    // Outside the preview the key goes out as a keypad command.
    if (m_bTVPreviewShown) {
        if (nChar == VK_UP)
            PreviewScroll(static_cast<int>(nRepCnt));
        else if (nChar == VK_DOWN)
            PreviewScroll(-static_cast<int>(nRepCnt));
    } else {
        CCommandKeypadMsg key(nChar);
        SendMessageToDispatcher(&key);
    }
    Invalidate();
    CWnd::OnKeyUp(nChar, nRepCnt, nFlags);
}

BOOL CVideoWnd::OnMouseWheel(UINT nFlags, short zDelta, CPoint pt) {
    // A turn of less than a notch either way does nothing: the direction is the delta's sign.
    const int notches = zDelta / kWheelNotch;
    // The division drops the remainder: with a notch of 120, a delta of 240 scrolls by 2 and one
    // of -60 by 0. The volume is different: there any turn counts, and the message carries only
    // its direction, not its size.
    if (m_bTVPreviewShown) {
        if (notches != 0)
            PreviewScroll(notches);
        Invalidate();
    } else if (zDelta != 0) {
        CCommandVolumeControlMsg volume(
            zDelta > 0 ? CCommandVolumeControlMsg::kLouder : CCommandVolumeControlMsg::kSofter, false);
        SendMessageToDispatcher(&volume);
    }
    return CWnd::OnMouseWheel(nFlags, zDelta, pt);
}

void CVideoWnd::OnDropFiles(HDROP hDropInfo) {
    // A name past the limit is not cut short: the shortened name would be another file.
    if (DragQueryFileA(hDropInfo, 0xFFFFFFFF, nullptr, 0) == 1 &&
        DragQueryFileA(hDropInfo, 0, nullptr, 0) <= kMaxDroppedName) {
        // The length query does not count the closing null, so the buffer has one byte more than
        // the limit.
        char name[kMaxDroppedName + 1] = {};
        if (DragQueryFileA(hDropInfo, 0, name, sizeof name) > 0) {
            CCommandAddPlaylistFileMsg add{CString(name)};
            SendMessageToDispatcher(&add);
        }
    }
    // Runs for refused drops as well, since it frees the memory Windows set aside for the dropped
    // names.
    DragFinish(hDropInfo);
}

// The base handler is deliberately not called, because it would destroy the window. Closing is
// only requested here, and whoever receives the message decides.
void CVideoWnd::OnClose() {
    CCommandCloseMsg close(false);
    SendMessageToDispatcher(&close);
}
