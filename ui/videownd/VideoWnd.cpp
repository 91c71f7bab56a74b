#include "videownd/VideoWnd.h"

#include "imaging/Image.h"
#include "KestoStrIds.h"
#include "TrackerRectOverlay.h"
#include "core/Exceptions.h"
#include "core/LogError.h"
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
#include "videownd/TVPreviewRefreshMsg.h"
#include "wrappers/QuorvelCtrlEx.h"

#include "mfc/CBitmap.h"
#include "mfc/CBrush.h"
#include "mfc/CDC.h"
#include "mfc/CPaintDC.h"
#include "mfc/CRectTracker.h"
#include "mfc/EventSinkMap.h"

#include "user/commctrl.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <typeinfo>

namespace {

const char kVideoWindowKey[] = "Software\\Vorkel\\Telvio\\VideoWindow";
const char kSizeMutexName[] = "VorkelSizeMutex";

constexpr float kDefaultAspectRatio = 1.333f;
constexpr UINT kTitleString = 128;

// Look-library resources.
constexpr UINT kFullScreenBandBitmap = 100;
constexpr UINT kOuterSkinBitmap = 101;
constexpr UINT kInnerSkinBitmap = 104;
constexpr UINT kHitBorderPlacement = 363;
constexpr UINT kReservedPlacement = 364;
constexpr UINT kCornerPlacement = 365;
constexpr UINT kBandWidthPlacement = 366;
constexpr UINT kInnerMarginPlacement = 367;
constexpr UINT kFillColour = 370;
constexpr UINT kCloseButtonUp = 215;
constexpr UINT kCloseButtonDown = 216;
constexpr UINT kCloseButtonOver = 217;

// The display driver's escape and its two queries.
constexpr int kDriverEscape = 0x8009;
constexpr DWORD kDualHeadQuery = 0x70000010;
constexpr DWORD kMultiDisplayQuery = 0x7000000a;

constexpr int kOSFamilyNT = 2;

// The rubber band: refreshed every 10 ms, each overlay item living 15 ms.
constexpr UINT kRubberBandPeriod = 10;
constexpr int kRubberBandLife = 15;
constexpr UINT kToolTipPeriod = 3000;

// Ratios a crop keeps.
constexpr float kStandardRatio = 1.333f;
constexpr float kWideRatio = 1.777f;

// A stored position beyond these is not one this program wrote.
constexpr int kMaxStoredCoordinate = 32768;

constexpr UINT kShowRemoteString = IDS_VIDEOWND_SHOW_REMOTE;
constexpr UINT kHideRemoteString = IDS_VIDEOWND_HIDE_REMOTE;
constexpr UINT kResetString = IDS_VIDEOWND_RESET;
constexpr UINT kFrontString = IDS_VIDEOWND_FRONT;

constexpr int kRemoteId = 1;
constexpr int kWheelNotch = 120;
constexpr double kMegabyte = 1048576.0;
constexpr double kKilobyte = 1024.0;
// Longest name a dropped file may have.
constexpr UINT kMaxDroppedName = 260;

int Nearest(double value) {
    return static_cast<int>(value + 0.5);
}

bool PlausibleRatio(float ratio) {
    return std::isfinite(ratio) && ratio >= 0.1f && ratio <= 10.0f;
}

bool PlausiblePosition(const CRect& r) {
    auto inRange = [](LONG v) { return v > -kMaxStoredCoordinate && v < kMaxStoredCoordinate; };
    return inRange(r.left) && inRange(r.top) && inRange(r.right) && inRange(r.bottom) &&
           r.Width() >= CVideoWnd::kMinRequestedSize && r.Height() >= CVideoWnd::kMinRequestedSize;
}

// The work area of the monitor nearest to the rectangle; false when there is none.
bool WorkAreaOf(const CRect& r, CRect* area) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (!GetMonitorInfoA(MonitorFromRect(&r, MONITOR_DEFAULTTONEAREST), &info))
        return false;
    *area = info.rcWork;
    return true;
}

// The rectangle moved inside the work area of its monitor (its top-left edges first when it is larger).
CRect ShiftIntoWorkArea(CRect r) {
    CRect area;
    if (!WorkAreaOf(r, &area))
        return r;
    if (r.right > area.right)
        r.OffsetRect(area.right - r.right, 0);
    if (r.bottom > area.bottom)
        r.OffsetRect(0, area.bottom - r.bottom);
    if (r.left < area.left)
        r.OffsetRect(area.left - r.left, 0);
    if (r.top < area.top)
        r.OffsetRect(0, area.top - r.top);
    return r;
}

// The rectangle scaled down, keeping its proportions, until it fits the work area of its monitor, and moved
// inside it.
CRect ShrinkIntoWorkArea(CRect r) {
    CRect area;
    if (r.Width() <= 0 || r.Height() <= 0 || !WorkAreaOf(r, &area))
        return r;
    const double scale = std::min({1.0, static_cast<double>(area.Width()) / r.Width(),
                                   static_cast<double>(area.Height()) / r.Height()});
    return ShiftIntoWorkArea(CRect(r.left, r.top, r.left + static_cast<int>(r.Width() * scale),
                                   r.top + static_cast<int>(r.Height() * scale)));
}

DWORD LittleEndianWord(const BYTE* p) {
    return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16 |
           static_cast<DWORD>(p[3]) << 24;
}

long long IntersectionArea(const CRect& a, const CRect& b) {
    CRect both;
    if (!both.IntersectRect(&a, &b))
        return 0;
    return static_cast<long long>(both.Width()) * both.Height();
}

} // namespace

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
        static_cast<float&>(m_aspectRatio) = kDefaultAspectRatio;
    }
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

    if (pDispatcher)
        AddToDispatcher(pDispatcher);

    CString title;
    try {
        CResourceManager program(0);
        title.LoadString(kTitleString);
    } catch (const CResourceManagerException&) {
        TRACE_ERROR("CVideoWnd::CVideoWnd -> Unable to load the window title\n");
    }
    LPCTSTR windowClass = AfxRegisterWndClass(CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS, LoadCursorA(nullptr, IDC_ARROW),
                                              static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)), nullptr);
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
        m_previewCloseButton =
            std::make_unique<CQuorvelCtrlEx>(this, kPreviewCloseButtonId, 0, CPoint(0, 0), false, false, false);
        m_previewCloseButton->ShowWindow(SW_HIDE);

        SetLooks();

        m_bLaidOut = true;
        CheckPositionSize(this, true);
        SetGraphicBorder(m_useVideoBorder);
        // The frame the style now asks for, before the rectangles are read.
        SetWindowPos(nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
        CWnd::GetWindowRect(&m_rcWindow);
        GetClientRect(&m_rcClient);
        RecalculateRegion();
        ResizeInnerTile();
        if (m_bGraphicBorder)
            ComputeDockingZones();
        ResizeVideo();

        m_contextMenu = std::make_unique<CMMenu>(this, kContextMenuId, 12, false, false, 10);
        AddToDispatcher(m_contextMenu.get());
        CreateContextMenu();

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

BOOL CVideoWnd::PreTranslateMessage(MSG* pMsg) {
    if (m_sizeToolTip.m_hWnd && pMsg->hwnd == m_hWnd && pMsg->message >= WM_MOUSEMOVE &&
        pMsg->message <= WM_MBUTTONDBLCLK && pMsg->message != WM_LBUTTONDBLCLK && pMsg->message != WM_RBUTTONDBLCLK)
        m_sizeToolTip.RelayEvent(pMsg);
    return CWnd::PreTranslateMessage(pMsg);
}

void CVideoWnd::SendMessageToDispatcher(CMessage* message) {
    Dispatch(message);
}

// ---- the messages of the program

void CVideoWnd::Receive(CMessage* message) {
    const std::type_info& type = typeid(*message);
    TRACE_CALL("CVideoWnd::Receive -> %s\n", type.name());
    if (type == typeid(CCommandAspectRatioMsg)) {
        auto* msg = static_cast<CCommandAspectRatioMsg*>(message);
        if (msg->GetThirdValue() == CCommandAspectRatioMsg::kSwitch) {
            m_isAspectRatio = msg->GetFirstValue() != 0;
        } else {
            // A ratio no window can keep (zero, negative, not a number) leaves the settings as they are.
            if (!PlausibleRatio(msg->GetRatio())) {
                TRACE_ERROR("CVideoWnd::Receive -> Aspect ratio out of range ignored\n");
                return;
            }
            m_aspectRatio = msg->GetRatio();
            m_isAspectRatio = true;
        }
        if (m_isAspectRatio) {
            const int oldWidth = m_rcVideo.Width(), oldHeight = m_rcVideo.Height();
            const double current = oldHeight != 0 ? static_cast<double>(oldWidth) / oldHeight : 0.0;
            if (current != static_cast<double>(static_cast<float>(m_aspectRatio)) || m_bAspectReapplyForced) {
                const int w = oldWidth;
                const int h = static_cast<int>(w / static_cast<float>(m_aspectRatio));
                if (m_useVideoBorder && !m_bFullScreen)
                    SetGraphicBorder(w >= kBorderMinWidth || h >= kBorderMinHeight);
                m_rcVideo.DeflateRect((oldWidth - w) / 2, (oldHeight - h) / 2);
                // Halving an odd difference would leave the video a pixel taller than the ratio's height.
                m_rcVideo.bottom = m_rcVideo.top + h;
                CRect r = VideoToWindow(m_rcVideo);
                if (m_bFullScreen) {
                    ResetFullScreen();
                    m_bReapplyAspectAfterFullScreen = true;
                } else {
                    SetWindowPos(nullptr, r.left, r.top, r.Width(), r.Height(), SWP_NOZORDER | SWP_NOACTIVATE);
                    UpdatePositionSize(r);
                    CheckPositionSize(this, r);
                    m_bAspectReapplyForced = false;
                }
                Invalidate();
            }
        } else if (m_bFullScreen) {
            ResetFullScreen();
            Invalidate();
        }
    } else if (type == typeid(CCommandSetVideoWindowSizeMsg)) {
        auto* msg = static_cast<CCommandSetVideoWindowSizeMsg*>(message);
        if (!m_bFullScreen)
            SetVideoWindowSize(msg->GetWidth(), msg->GetHeight(), false);
    } else if (type == typeid(CVideoWndFullScreenOnAllMonMsg)) {
        m_fullScreenOnAllDisplays = static_cast<CVideoWndFullScreenOnAllMonMsg*>(message)->GetFlag() != 0;
        if (m_bFullScreen) {
            ResetFullScreen();
            if (GetFullScreenOnAllDisplays()) {
                ::SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE);
            } else {
                CAlwaysOnTopMessage onTop(m_bAlwaysOnTop ? 1 : 0);
                SendMessageToDispatcher(&onTop);
            }
        }
    } else if (type == typeid(CCommandToggleFullScreenMsg)) {
        SwitchFullScreen();
    } else if (type == typeid(CCommandUpdatePositionMsg)) {
        if (m_bFullScreen)
            SwitchFullScreen();
    } else if (type == typeid(CAlwaysOnTopMessage)) {
        m_bAlwaysOnTop = static_cast<CAlwaysOnTopMessage*>(message)->GetOn() != 0;
        ::SetWindowPos(m_hWnd, m_bAlwaysOnTop ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE);
    } else if (type == typeid(CCommandBringAppToTopMsg)) {
        if (!m_bFullScreen)
            return;
        if (m_bFrontToggle) {
            m_bFrontToggle = false;
            if (GetCapture() == this)
                ReleaseCapture();
        } else {
            BringWindowToTop();
            m_bFrontToggle = true;
        }
    } else if (type == typeid(CVideoWndDockingMsg)) {
        auto* msg = static_cast<CVideoWndDockingMsg*>(message);
        const int operation = msg->GetOperation();
        // No drag docking in full screen; a toggle still works there.
        if (m_bFullScreen &&
            (operation == CVideoWndDockingMsg::kDragging || operation == CVideoWndDockingMsg::kDropped))
            return;
        if (operation == CVideoWndDockingMsg::kUndocked)
            SetRemoteMenuItems(true);
        else if (operation == CVideoWndDockingMsg::kDock)
            SetRemoteMenuItems(false);
        ProcessDockingMsg(*msg);
    } else if (type == typeid(CCommandNewLookMsg)) {
        SetLooks();
        Invalidate();
    } else if (type == typeid(CVideoWndBorderMsg)) {
        const bool on = static_cast<CVideoWndBorderMsg*>(message)->GetBorder() != 0;
        m_useVideoBorder = on;
        if (on != m_bGraphicBorder)
            SetGraphicBorder(on);
        ::SetWindowPos(m_hWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_FRAMECHANGED);
        if (m_bTVPreviewShown && m_previewCloseButton) {
            if (m_bGraphicBorder) {
                PlacePreviewCloseButton();
                m_previewCloseButton->ShowWindow(SW_SHOW);
            } else if (!on) {
                m_previewCloseButton->ShowWindow(SW_HIDE);
            }
        }
    } else if (type == typeid(CCommandSetPlaybackFileMsg)) {
        ResizeVideo();
        const auto side = m_dockingZones.find(m_nProgressBarSide);
        CProgressBarAvailableAreaMsg area(side != m_dockingZones.end() ? side->second : CRect());
        SendMessageToDispatcher(&area);
    } else if (type == typeid(CVideoWndCreatePIPWndMsg)) {
        auto* msg = static_cast<CVideoWndCreatePIPWndMsg*>(message);
        if (!m_pPIPWnd) {
            auto pip = std::make_unique<CPIPWnd>(this);
            LPCTSTR pipClass =
                AfxRegisterWndClass(CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS, LoadCursorA(nullptr, IDC_ARROW),
                                    static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)), nullptr);
            if (!pip->CreateEx(0, pipClass, "PIP Window", WS_POPUP | WS_CLIPCHILDREN | WS_BORDER, CW_USEDEFAULT,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, m_hWnd, nullptr)) {
                TRACE_ERROR("CVideoWnd::Receive -> Failed to create the PIP window\n");
                return;
            }
            m_pPIPWnd = std::move(pip);
        }
        msg->SetWindow(m_pPIPWnd.get());
        msg->SetAccepted();
    } else if (type == typeid(CVideoWndDestroyPIPWndMsg)) {
        if (m_pPIPWnd) {
            m_pPIPWnd.reset();
            m_bPIPShown = false;
        }
        static_cast<CVideoWndDestroyPIPWndMsg*>(message)->SetAccepted();
    } else if (type == typeid(CCommandTVPreviewMsg)) {
        auto* msg = static_cast<CCommandTVPreviewMsg*>(message);
        if (msg->GetValue() == CCommandTVPreviewMsg::kOpen) {
            m_pTVPreview = msg->GetPreview();
            m_bTVPreviewShown = true;
            if (m_bGraphicBorder && m_previewCloseButton) {
                m_previewCloseButton->ShowWindow(SW_SHOW);
                PlacePreviewCloseButton();
            }
            if (m_bFullScreen)
                BringWindowToTop();
        } else {
            EndTVPreview();
        }
    } else if (type == typeid(CMMenuSelectionMsg)) {
        auto* msg = static_cast<CMMenuSelectionMsg*>(message);
        if (msg->GetMenuID() == kContextMenuId)
            OnMenuSelection(msg->GetItemID());
    } else if (type == typeid(CRemoteShowMsg)) {
        auto* msg = static_cast<CRemoteShowMsg*>(message);
        if (!m_bTVPreviewShown && msg->GetRemote() == kRemoteId)
            SetRemoteMenuItems(msg->GetShowCommand() != 0);
    } else if (type == typeid(CCommandMediaControlMsg)) {
        if (m_bTimeShiftActive)
            return;
        const int command = static_cast<CCommandMediaControlMsg*>(message)->GetCommand();
        if (command == CCommandMediaControlMsg::kPlay)
            m_bFilePlaying = true;
        else if (command == CCommandMediaControlMsg::kStop)
            m_bFilePlaying = false;
    } else if (type == typeid(CTVPreviewRefreshMsg)) {
        // May come from the preview's worker: only an invalidation, which is safe from any thread.
        const CRect area = static_cast<CTVPreviewRefreshMsg*>(message)->GetRect();
        ::InvalidateRect(m_hWnd, &area, TRUE);
    } else if (type == typeid(CCommandRecallInfoMsg)) {
        if (m_bFilePlaying)
            ShowVideoSizeTooltip(true);
    } else if (type == typeid(CTimeshiftStartMsg)) {
        m_bTimeShiftActive = static_cast<CTimeshiftStartMsg*>(message)->GetStarted() != 0;
    } else if (type == typeid(CCommandCropPanZoomMsg)) {
        const int mode = static_cast<CCommandCropPanZoomMsg*>(message)->GetMode();
        if ((mode == CCommandCropPanZoomMsg::kCrop || mode == CCommandCropPanZoomMsg::kZoom) && m_nResetItemId == 0) {
            if (m_contextMenu) {
                m_contextMenu->AddItem(CResourceManager::LibraryString(kResetString), kItemReset);
                m_nResetItemId = kItemReset;
            }
        } else if (mode == CCommandCropPanZoomMsg::kReset) {
            RemoveResetFromMenu();
        }
    }
}

// ---- the context menu

void CVideoWnd::CreateContextMenu() {
    TRACE_CALL("CVideoWnd::CreateContextMenu\n");
    m_contextMenu->AddItem("x 0.5", kItemHalfSize);
    m_contextMenu->AddItem("x 1", kItemNativeSize);
    m_contextMenu->AddItem("x 2", kItemDoubleSize);
    SetRemoteMenuItems(true);
}

void CVideoWnd::SetRemoteMenuItems(bool bShown) {
    TRACE_CALL("CVideoWnd::SetRemoteMenuItems\n");
    if (!m_contextMenu)
        return;
    auto remove = [this](int& id) {
        if (id == 0)
            return;
        try {
            m_contextMenu->DeleteItem(id);
        } catch (const CMMenuException&) {
        }
        id = 0;
    };
    remove(m_nRemoteItemId);
    if (bShown) {
        m_contextMenu->AddItem(CResourceManager::LibraryString(kHideRemoteString), kItemHideRemote);
        m_nRemoteItemId = kItemHideRemote;
        if (m_nFrontItemId == 0) {
            m_contextMenu->AddItem(CResourceManager::LibraryString(kFrontString), kItemFront);
            m_nFrontItemId = kItemFront;
        }
    } else {
        m_contextMenu->AddItem(CResourceManager::LibraryString(kShowRemoteString), kItemShowRemote);
        m_nRemoteItemId = kItemShowRemote;
        remove(m_nFrontItemId);
    }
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
    SetRoundCorners(m_nCornerSize, m_nCornerSize);
    if (m_previewCloseButton)
        m_previewCloseButton->SetLooks(kCloseButtonUp, kCloseButtonDown, kCloseButtonOver, 0, 0, 0,
                                       static_cast<COLORREF>(-1), 0, nullptr, static_cast<COLORREF>(-1),
                                       static_cast<COLORREF>(-1), 0);
}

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

bool CVideoWnd::BorderAllowed(int width, int height) const {
    return width >= kBorderMinWidth || height >= kBorderMinHeight;
}

void CVideoWnd::SetRoundCorners(int cx, int cy) {
    TRACE_CALL("CVideoWnd::SetRoundCorners\n");
    m_nCornerWidth = cx;
    m_nCornerHeight = cy;
    RecalculateRegion();
}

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
        SetWindowRgn(nullptr, TRUE);
    }
}

// ---- the four rectangles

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

void CVideoWnd::ResizeInnerTile() {
    TRACE_CALL("CVideoWnd::ResizeInnerTile\n");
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
        zones[0] = CRect(I.left, 0, I.right, h);
        zones[1] = CRect(0, I.top, w, I.bottom);
        zones[2] = CRect(I.left, C.bottom - h, I.right, C.bottom);
        zones[3] = CRect(C.right - w, I.top, C.right, I.bottom);
    }
    for (int zone = kDockTop; zone <= kDockRight; ++zone) {
        m_dockingZones[zone] = zones[zone - 1];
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
    return kDockNone;
}

void CVideoWnd::InvalidateZone(int zone) {
    const auto found = m_dockingZones.find(zone);
    if (zone != kDockNone && found != m_dockingZones.end())
        InvalidateRect(&found->second, TRUE);
}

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
        CRect r = m_rcWindow;
        DeflateDockedSide(r, m_nDockingBand);
        m_nDockingBand = 0;
        m_nDockedZone = kDockNone;
        if (target != kDockNone) {
            const auto zone = m_dockingZones.find(target);
            CVideoWndDockingMsg dock(CVideoWndDockingMsg::kDock, zone != m_dockingZones.end() ? zone->second : CRect());
            SendMessageToDispatcher(&dock);
            const CRect& remote = dock.GetRect();
            m_dockedRemoteSize = CSize(remote.Width(), remote.Height());
            const int smaller = std::min(remote.Width(), remote.Height());
            m_nDockingBand = std::max(0, smaller - (m_nBandWidth - m_nHitBorder - m_nInnerMargin));
            DeflateSide(r, target, -m_nDockingBand);
            // Grown past the work area's edge (a window at the top of the screen docking at its top), the
            // window moves back inside, so that the remote docked to it stays on the screen.
            if (!m_bFullScreen)
                r = ShiftIntoWorkArea(r);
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
        PostMessage(WM_SIZE, SIZE_RESTORED, MAKELPARAM(window.Width(), window.Height()));
        Invalidate();
        CProgressBarShowAllowedMsg allowed(1);
        SendMessageToDispatcher(&allowed);
        if (m_bFullScreen)
            SetFullScreen();
    }
}

void CVideoWnd::ResizeVideo() {
    TRACE_CALL("CVideoWnd::ResizeVideo\n");
    if (m_bFullScreen) {
        CRect monitor;
        GetMonitorRect(monitor, true);
        m_rcVideo = CRect(0, 0, monitor.Width(), monitor.Height());
        const auto docked = m_dockingZones.find(m_nDockedZone);
        if (m_nDockedZone != 0 && docked != m_dockingZones.end()) {
            CRect rest;
            if (SubtractRect(&rest, &m_rcVideo, &docked->second))
                m_rcVideo = rest;
        }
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
    const bool needsPaint = GetUpdateRect(m_hWnd, &update, FALSE) && !update.IsRectEmpty();
    if (m_bGraphicBorder && needsPaint) {
        CRect client;
        GetClientRect(&client);
        if (client != m_rcClient)
            TRACE_ERROR("CVideoWnd::OnPaint -> Current client area is different from stored client area\n");
        CPaintDC screen(this);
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
            if (m_outerSkin && m_rcClient.Width() > 0 && m_rcClient.Height() > 0)
                tiler.Tile(m_outerSkin.get(), &memory, &m_rcClient, 0, &update, &m_rcVideo);
            if (m_innerSkin && m_rcInnerTile.Width() > 0 && m_rcInnerTile.Height() > 0 && m_rcInnerTile.left >= 0 &&
                m_rcInnerTile.top >= 0)
                tiler.Tile(m_innerSkin.get(), &memory, &m_rcInnerTile, 0, &update, &m_rcVideo);
            if (m_bTVPreviewShown && m_pTVPreview)
                m_pTVPreview->RefreshThumbnails(&memory, update);
        } catch (...) {
            memory.SelectObject(old);
            throw;
        }
        screen.BitBlt(0, 0, m_rcClient.Width(), m_rcClient.Height(), &memory, 0, 0, SRCCOPY);
        memory.SelectObject(old);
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
        if (m_bTVPreviewShown && m_pTVPreview && needsPaint)
            m_pTVPreview->RefreshThumbnails(&screen, update);
    }
    ValidateRect(nullptr);
}

BOOL CVideoWnd::OnEraseBkgnd(CDC* pDC) {
    if (m_bFullScreen) {
        if (m_isAspectRatio)
            pDC->FillSolidRect(&m_rcClient, RGB(0, 0, 0));
    } else {
        pDC->FillSolidRect(&m_rcVideo, RGB(0, 0, 0));
    }
    return TRUE;
}

LRESULT CVideoWnd::OnNcHitTest(CPoint point) {
    m_nLastHitTest = HTCLIENT;
    if (m_bFullScreen)
        return HTCLIENT;
    const bool modifier = GetKeyState(VK_CONTROL) < 0 || GetKeyState(VK_SHIFT) < 0;
    if (modifier || !m_bGraphicBorder) {
        const LRESULT result = CWnd::OnNcHitTest(point);
        if (!m_bGraphicBorder)
            m_nLastHitTest = static_cast<int>(result);
        return result;
    }
    CRect window;
    CWnd::GetWindowRect(&window);
    if (m_bTVPreviewShown) {
        CPoint client = point;
        ScreenToClient(&client);
        if (m_rcVideo.PtInRect(client))
            return HTCLIENT;
    }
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
    const bool sizing = !(lpwndpos->flags & (SWP_NOSIZE | SWP_NOMOVE));
    if (m_isAspectRatio && !m_bFullScreen && sizing) {
        const CRect v = WindowToVideo(r);
        int W = v.Width(), H = v.Height();
        const double ratio = static_cast<float>(m_aspectRatio);
        switch (m_nLastHitTest) {
        case HTLEFT:
        case HTRIGHT:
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
    const auto side = m_dockingZones.find(m_nProgressBarSide);
    CProgressBarAvailableAreaMsg area(side != m_dockingZones.end() ? side->second : CRect());
    SendMessageToDispatcher(&area);
    if (!m_bFilePlaying)
        ShowVideoSizeTooltip(false);
    if (m_bTVPreviewShown && m_pTVPreview)
        m_pTVPreview->ResizeVideo();
    if (m_bTVPreviewShown && m_bGraphicBorder && m_previewCloseButton)
        PlacePreviewCloseButton();
    if (m_bPIPShown)
        PlacePIP();
}

void CVideoWnd::OnSizing(UINT fwSide, LPRECT pRect) {
    CWin32Mutex sizeMutex(kSizeMutexName);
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
    if (m_isAspectRatio) {
        const double ratio = static_cast<float>(m_aspectRatio);
        const int height = Nearest(lpMMI->ptMinTrackSize.x / ratio);
        if (lpMMI->ptMinTrackSize.y < height)
            lpMMI->ptMinTrackSize.y = height;
        else
            lpMMI->ptMinTrackSize.x = Nearest(ratio * lpMMI->ptMinTrackSize.y);
    }
}

void CVideoWnd::OnExitSizeMove() {
    CRect r;
    CWnd::GetWindowRect(&r);
    MoveWindow(&r, TRUE);
    CWnd::OnExitSizeMove();
}

void CVideoWnd::OnDestroy() {
    CWnd::OnDestroy();
    if (!m_bFullScreen)
        MemorizePositionSize();
}

void CVideoWnd::SetVideoWindowSize(int width, int height, bool bKeepCropOrigin) {
    TRACE_CALL("CVideoWnd::SetVideoWindowSize\n");
    // Sizes no display holds would overflow the frame's arithmetic: ignored like those too small.
    if (width < kMinRequestedSize || height < kMinRequestedSize || width >= kMaxStoredCoordinate ||
        height >= kMaxStoredCoordinate)
        return;
    if (m_useVideoBorder)
        SetGraphicBorder(!m_bFullScreen && BorderAllowed(width, height));
    if (m_isAspectRatio && !m_bAspectChangedByCrop)
        height = static_cast<int>(width / static_cast<float>(m_aspectRatio));
    CRect v(m_rcVideo.left, m_rcVideo.top, m_rcVideo.left + width, m_rcVideo.top + height);
    CRect r = VideoToWindow(v);
    MoveRectInWorkArea(r);
    if (bKeepCropOrigin) {
        CRect band = m_rcRubberBand;
        band.NormalizeRect();
        ClientToScreen(&band);
        r = CRect(band.left, band.top, band.left + r.Width(), band.top + r.Height());
    }
    ::SetWindowPos(m_hWnd, HWND_TOP, r.left, r.top, r.Width(), r.Height(), 0);
    m_rcWindow = r;
    m_rcVideo = v;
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

// ---- displays

bool CVideoWnd::QueryDualHead(CRect& first, CRect& second, bool& bTwoHeads) {
    const DWORD input[3] = {kDualHeadQuery, 12, 36};
    BYTE output[36] = {};
    HDC desktop = ::GetDC(nullptr);
    const int answered = ExtEscape(desktop, kDriverEscape, sizeof input, reinterpret_cast<LPCSTR>(input), sizeof output,
                                   reinterpret_cast<LPSTR>(output));
    ::ReleaseDC(nullptr, desktop);
    if (answered <= 0)
        return false;
    auto word = [&](int i) { return static_cast<LONG>(LittleEndianWord(output + 4 * i)); };
    bTwoHeads = word(0) != 0;
    first = CRect(word(1), word(2), word(3), word(4));
    second = CRect(word(5), word(6), word(7), word(8));
    return true;
}

bool CVideoWnd::QueryDriverMultiDisplay(bool& bActive) {
    const DWORD input[3] = {kMultiDisplayQuery, 12, 4};
    BYTE output[4] = {};
    HDC desktop = ::GetDC(nullptr);
    const int answered = ExtEscape(desktop, kDriverEscape, sizeof input, reinterpret_cast<LPCSTR>(input), sizeof output,
                                   reinterpret_cast<LPSTR>(output));
    ::ReleaseDC(nullptr, desktop);
    if (answered <= 0)
        return false;
    bActive = LittleEndianWord(output) != 0;
    return true;
}

void CVideoWnd::GetMonitorRect(CRect& rect, bool bWholeMonitor) {
    TRACE_CALL("CVideoWnd::GetMonitorRect\n");
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (m_bSpanningSupported && m_bFullScreen) {
        if (GetFullScreenOnAllDisplays()) {
            const int x = GetSystemMetrics(SM_XVIRTUALSCREEN), y = GetSystemMetrics(SM_YVIRTUALSCREEN);
            rect = CRect(x, y, x + GetSystemMetrics(SM_CXVIRTUALSCREEN), y + GetSystemMetrics(SM_CYVIRTUALSCREEN));
            return;
        }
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

bool CVideoWnd::TopmostCondition() const {
    return (m_bDualHeadFound && m_nOSFamily == kOSFamilyNT) || (m_bSpanningSupported && GetFullScreenOnAllDisplays());
}

// ---- full screen

void CVideoWnd::SwitchFullScreen() {
    TRACE_CALL("CVideoWnd::SwitchFullScreen\n");
    if (m_bPIPShown && m_pPIPWnd)
        m_pPIPWnd->ShowWindow(SW_HIDE);
    ShowWindow(SW_HIDE);
    if (!m_bFullScreen) {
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
        CAlwaysOnTopMessage onTop(m_bAlwaysOnTop ? 1 : 0);
        SendMessageToDispatcher(&onTop);
        CVideoWndFullScreenMsg left(0);
        SendMessageToDispatcher(&left);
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
    DeflateDockedSide(r, -m_nDockingBand);
    ModifyStyle(0, WS_THICKFRAME, SWP_FRAMECHANGED);
    SetGraphicBorder(m_useVideoBorder && BorderAllowed(r.Width(), r.Height()));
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
    CWnd::GetWindowRect(&m_rcWindow);
    GetClientRect(&m_rcClient);
    RecalculateRegion();
    ResizeInnerTile();
    if (m_bGraphicBorder)
        ComputeDockingZones();
    ResizeVideo();
}

void CVideoWnd::ResetFullScreen() {
    TRACE_CALL("CVideoWnd::ResetFullScreen\n");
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
    CRect r = m_rcWindow;
    DeflateDockedSide(r, m_nDockingBand);
    UpdatePositionSize(r);
}

// ---- focus and the window's own commands

void CVideoWnd::OnSetFocus(CWnd* pOldWnd) {
    CWnd::OnSetFocus(pOldWnd);
    if (TopmostCondition() && m_bFullScreen)
        ::SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE);
}

void CVideoWnd::OnKillFocus(CWnd* pNewWnd) {
    CWnd::OnKillFocus(pNewWnd);
    const bool toMenu = pNewWnd && m_contextMenu && pNewWnd->GetSafeHwnd() == m_contextMenu->GetSafeHwnd();
    if (TopmostCondition() && m_bFullScreen && !toMenu)
        ::SetWindowPos(m_hWnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
}

void CVideoWnd::OnActivateApp(BOOL, DWORD) {}

void CVideoWnd::OnSysCommand(UINT nID, LPARAM lParam) {
    if ((nID & 0xFFF0) == SC_MAXIMIZE)
        SwitchFullScreen();
    CWnd::OnSysCommand(nID, lParam);
}

void CVideoWnd::OnLButtonDblClk(UINT nFlags, CPoint point) {
    SwitchFullScreen();
    CWnd::OnLButtonDblClk(nFlags, point);
}

void CVideoWnd::OnNcLButtonDblClk(UINT nHitTest, CPoint point) {
    SwitchFullScreen();
    CWnd::OnNcLButtonDblClk(nHitTest, point);
}

// ---- picture in picture

void CVideoWnd::PlacePIP() {
    if (!m_pPIPWnd || !m_pPIPWnd->GetSafeHwnd())
        return;
    CRect video = m_rcVideo;
    ClientToScreen(&video);
    const int w = video.Width(), h = video.Height();
    m_pPIPWnd->SetWindowPos(nullptr, static_cast<int>(video.left + 0.66 * w), static_cast<int>(video.top + 0.66 * h),
                            static_cast<int>(0.3 * w), static_cast<int>(0.3 * h), SWP_NOZORDER | SWP_NOACTIVATE);
    CRect client;
    m_pPIPWnd->GetClientRect(&client);
    CCommandSetPIPVideoPositionMsg position(client);
    SendMessageToDispatcher(&position);
}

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
    CRect confine = m_rcVideo;
    ClientToScreen(&confine);
    ::ClipCursor(&confine);
}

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
    if (GetCapture() == this)
        ReleaseCapture();
    const bool ctrl = (nFlags & MK_CONTROL) != 0, shift = (nFlags & MK_SHIFT) != 0;
    if (ctrl && IsLiveVideo()) {
        // Ctrl: a zoom; Ctrl and Shift: a crop. Both draw the rubber band first.
        StartRubberBand(point);
    } else if (shift && IsLiveVideo()) {
        m_panPoint = point;
    } else if (!m_bGraphicBorder && !m_bFullScreen) {
        MovePlainWindow(point);
    } else if (m_bFullScreen && !m_bFrontToggle) {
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
            m_bMouseCaptured = true;
        } else if (!inVideo && GetCapture() && m_bMouseCaptured) {
            ReleaseCapture();
            m_bMouseCaptured = false;
        }
    }
    const bool left = (nFlags & MK_LBUTTON) != 0, ctrl = (nFlags & MK_CONTROL) != 0, shift = (nFlags & MK_SHIFT) != 0;
    if (left && ctrl && m_bTracking) {
        m_rcRubberBand = CRect(m_rubberBandStart.x, m_rubberBandStart.y, point.x, point.y);
        SendTrackerOverlay();
    } else if (left && shift && !ctrl && m_rcVideo.PtInRect(point)) {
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
        band.NormalizeRect();
        m_rcRubberBand = band;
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

// ---- the context menu's choices

void CVideoWnd::OnMenuSelection(int item) {
    TRACE_CALL("CVideoWnd::OnMenuSelection\n");
    switch (item) {
    case kItemShowRemote: {
        CRemoteShowMsg show(kRemoteId, 1);
        SendMessageToDispatcher(&show);
        if (m_nDockedZone != kDockNone) {
            CVideoWndDockingMsg toggle(CVideoWndDockingMsg::kToggle);
            SendMessageToDispatcher(&toggle);
        }
        break;
    }
    case kItemHideRemote: {
        CRemoteShowMsg hide(kRemoteId, 0);
        SendMessageToDispatcher(&hide);
        break;
    }
    case kItemReset:
        ResetCropPanZoom();
        break;
    case kItemFront: {
        if ((m_bDualHeadFound && m_nOSFamily == kOSFamilyNT) ||
            (m_bSpanningSupported && GetFullScreenOnAllDisplays() && m_bFullScreen))
            ::SetWindowPos(m_hWnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE);
        CCommandBringAppToTopMsg front(1);
        SendMessageToDispatcher(&front);
        break;
    }
    default: {
        if (m_bFullScreen)
            SwitchFullScreen();
        ResetCropPanZoom();
        CCommandSetOriginalVideoSizeMsg size(item);
        SendMessageToDispatcher(&size);
        break;
    }
    }
}

// ---- the tooltip

void CVideoWnd::InitVideoSizeTooltip() {
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);
    if (!m_sizeToolTip.CreateEx(WS_EX_TOPMOST, "tooltips_class32", "", WS_POPUP, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr)) {
        TRACE_ERROR("Couldn't create tooltip control for video window's size\n");
        throw CVideoWndException();
    }
    TOOLINFO tool{};
    tool.cbSize = sizeof tool;
    tool.uFlags = TTF_IDISHWND | TTF_TRACK | TTF_ABSOLUTE;
    tool.hwnd = m_hWnd;
    tool.uId = reinterpret_cast<UINT_PTR>(m_hWnd);
    tool.lpszText = LPSTR_TEXTCALLBACK;
    if (!::SendMessageA(m_sizeToolTip.m_hWnd, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool))) {
        TRACE_ERROR("Couldn't create tooltip control for video window's size\n");
        throw CVideoWndException();
    }
    m_sizeToolTip.SetMaxTipWidth(0x7FFF);
}

void CVideoWnd::ShowVideoSizeTooltip(bool bShow) {
    if (!m_sizeToolTip.m_hWnd || !IsWindowVisible())
        return;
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
            offset = CPoint(-tip.Width() - 4, -tip.Height());
        }
        m_sizeToolTip.TrackPosition(cursor.x + offset.x, cursor.y + offset.y);
        m_nToolTipTimer = static_cast<int>(SetTimer(kToolTipTimer, kToolTipPeriod));
        if (m_nToolTipTimer == 0)
            TRACE_ERROR("File info tooltip malfunction, no timers are available\n");
    } else {
        KillTimer(kToolTipTimer);
    }
    if (bShow != m_bToolTipActive) {
        m_sizeToolTip.TrackActivate(bShow ? TRUE : FALSE, &tool);
        m_bToolTipActive = bShow;
    }
}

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
            snprintf(request->szText, sizeof request->szText, "(%d, %d)", m_rcVideo.Width(), m_rcVideo.Height());
            request->lpszText = request->szText;
        } else {
            const CString text = BuildFileInformation();
            if (text.IsEmpty())
                return TRUE;
            // The window keeps the text: the tooltip reads it after this returns.
            m_strFileInformation = text;
            request->lpszText = const_cast<LPSTR>(static_cast<LPCSTR>(m_strFileInformation));
        }
        return TRUE;
    }
    return CWnd::OnNotify(wParam, lParam, pResult);
}

// ---- keyboard, wheel, drop and close

void CVideoWnd::OnKeyUp(UINT nChar, UINT nRepCnt, UINT nFlags) {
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
        char name[kMaxDroppedName + 1] = {};
        if (DragQueryFileA(hDropInfo, 0, name, sizeof name) > 0) {
            CCommandAddPlaylistFileMsg add{CString(name)};
            SendMessageToDispatcher(&add);
        }
    }
    DragFinish(hDropInfo);
}

void CVideoWnd::OnClose() {
    CCommandCloseMsg close(false);
    SendMessageToDispatcher(&close);
}

// ---- the TV preview

void CVideoWnd::EndTVPreview() {
    if (GetCapture() == this)
        ReleaseCapture();
    m_bMouseCaptured = false;
    m_bTVPreviewShown = false;
    m_pTVPreview = nullptr;
    if (m_previewCloseButton)
        m_previewCloseButton->ShowWindow(SW_HIDE);
    ResizeVideo();
}

void CVideoWnd::PlacePreviewCloseButton() {
    // In the top band, at its right end.
    m_previewCloseButton->MoveWindow(m_rcWindow.Width() - m_nBandWidth, static_cast<int>(0.25 * m_nBandWidth),
                                     static_cast<int>(0.7 * m_nBandWidth), static_cast<int>(0.55 * m_nBandWidth));
}

void CVideoWnd::OnPreviewCloseClick() {
    CCommandTVPreviewMsg close(CCommandTVPreviewMsg::kCloseAndReturn);
    Receive(&close);
    SendMessageToDispatcher(&close);
}

void CVideoWnd::OnRButtonUp(UINT nFlags, CPoint point) {
    if (m_bTVPreviewShown)
        PreviewClick(point, false);
    CWnd::OnRButtonUp(nFlags, point);
}

void CVideoWnd::OnRButtonDblClk(UINT nFlags, CPoint point) {
    if (m_bTVPreviewShown)
        PreviewClick(point, true);
    CWnd::OnRButtonDblClk(nFlags, point);
}

void CVideoWnd::PreviewScroll(int rows) {
    if (!m_pTVPreview)
        return;
    if (rows > 0)
        m_pTVPreview->ScrollUp(rows);
    else if (rows < 0)
        m_pTVPreview->ScrollDown(-rows);
}

void CVideoWnd::PreviewClick(CPoint point, bool bDouble) {
    if (!m_pTVPreview)
        return;
    if (bDouble)
        m_pTVPreview->DoubleClick(point.x, point.y);
    else
        m_pTVPreview->Click(point.x, point.y);
}

CWnd* CVideoWnd::GetPIPWindow() const {
    return m_pPIPWnd.get();
}

CWnd* CVideoWnd::GetPreviewCloseButton() const {
    return m_previewCloseButton.get();
}
