// The video window's part that hears the program: the controller's messages, the context menu and its
// choices, and the TV preview's mosaic shown in the window.
#include "VideoWndInternal.h"
#include "videownd/VideoWnd.h"

#include "core/Exceptions.h"
#include "core/LogError.h"
#include "messaging/ChannelMessages.h"
#include "messaging/ControllerRequestMessages.h"
#include "messaging/PanelMessages.h"
#include "messaging/PlaybackMessages.h"
#include "messaging/VideoWndMessages.h"
#include "messaging/WindowMessages.h"
#include "resources/ResourceManager.h"
#include "uikit/MMenu.h"
#include "videownd/PIPWnd.h"
#include "videownd/TVPreview.h"
#include "videownd/TVPreviewRefreshMsg.h"
#include "wrappers/QuorvelCtrlEx.h"

#include <algorithm>
#include <typeinfo>

using namespace videownd;

// ---- the messages of the program

void CVideoWnd::Receive(CMessage* message) {
    // The comparison is by exact dynamic type, so an object of a class derived from a listed
    // message matches no branch. Types not listed are ignored. The pointer must not be null, since
    // typeid on a null object throws.
    const std::type_info& type = typeid(*message);
    TRACE_CALL("CVideoWnd::Receive -> %s\n", type.name());
    if (type == typeid(CCommandAspectRatioMsg)) {
        auto* msg = static_cast<CCommandAspectRatioMsg*>(message);
        // The switch form turns ratio keeping on or off and leaves the stored ratio alone; the
        // other form stores a new ratio and turns keeping on as well.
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
            // A video of zero height counts as ratio 0.0, which no accepted ratio equals, so it is
            // fitted again.
            const double current = oldHeight != 0 ? static_cast<double>(oldWidth) / oldHeight : 0.0;
            // The test is exact, so a 640x480 video does not match 1.333 (640 / 480 is 1.33333...)
            // and is fitted again, to the same height of 480. The forced flag refits even on an
            // exact match.
            if (current != static_cast<double>(static_cast<float>(m_aspectRatio)) || m_bAspectReapplyForced) {
                // The width stays and the height follows the ratio, with the difference split
                // between top and bottom. A 640x480 video at 1.777 becomes 360 high: its top moves
                // down by 60 and its bottom up by 60.
                const int w = oldWidth;
                const int h = static_cast<int>(w / static_cast<float>(m_aspectRatio));
                // One side reaching its minimum is enough for the border, and the choice is made
                // before VideoToWindow turns the video's rectangle into the window's.
                if (m_useVideoBorder && !m_bFullScreen)
                    SetGraphicBorder(w >= kBorderMinWidth || h >= kBorderMinHeight);
                m_rcVideo.DeflateRect((oldWidth - w) / 2, (oldHeight - h) / 2);
                // Halving an odd difference would leave the video a pixel taller than the ratio's height.
                m_rcVideo.bottom = m_rcVideo.top + h;
                CRect r = VideoToWindow(m_rcVideo);
                // The full-screen window cannot take the new shape, so only its picture is laid
                // out again, and the flag makes SwitchFullScreen apply the ratio on leaving.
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
            // Turning the ratio off lets the full-screen picture be laid out again; outside full
            // screen the window keeps its present size.
            ResetFullScreen();
            Invalidate();
        }
    } else if (type == typeid(CCommandSetVideoWindowSizeMsg)) {
        auto* msg = static_cast<CCommandSetVideoWindowSizeMsg*>(message);
        if (!m_bFullScreen)
            SetVideoWindowSize(msg->GetWidth(), msg->GetHeight(), false);
    } else if (type == typeid(CVideoWndFullScreenOnAllMonMsg)) {
        m_fullScreenOnAllDisplays = static_cast<CVideoWndFullScreenOnAllMonMsg*>(message)->GetFlag() != 0;
        // In full screen the new choice of displays takes effect at once. Spanning all displays
        // makes the window topmost; otherwise the user's always-on-top setting is sent out again.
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
        // This message only ever leaves full screen; in a normal window it does nothing.
        if (m_bFullScreen)
            SwitchFullScreen();
    } else if (type == typeid(CAlwaysOnTopMessage)) {
        // The setting is kept as well as applied, because leaving full screen sends it out again.
        m_bAlwaysOnTop = static_cast<CAlwaysOnTopMessage*>(message)->GetOn() != 0;
        ::SetWindowPos(m_hWnd, m_bAlwaysOnTop ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE);
    } else if (type == typeid(CCommandBringAppToTopMsg)) {
        if (!m_bFullScreen)
            return;
        // In full screen the message works as a toggle: one raises the window, and the next only
        // gives up the mouse capture. SwitchFullScreen clears the flag on leaving, so the next
        // full screen starts with a raise.
        if (m_bFrontToggle) {
            m_bFrontToggle = false;
            // Capture is released only when this window holds it, so another window's capture is
            // not broken.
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
        // A docked remote leaves the menu with the show item, whose choice also undocks it; an
        // undocked one leaves the hide item.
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
        // The wish is remembered even when the border already matches it, because SetNormalScreen
        // reads it when deciding on the border. The SWP_FRAMECHANGED below makes Windows work out
        // the frame again.
        m_useVideoBorder = on;
        if (on != m_bGraphicBorder)
            SetGraphicBorder(on);
        ::SetWindowPos(m_hWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_FRAMECHANGED);
        if (m_bTVPreviewShown && m_previewCloseButton) {
            // The close button sits in the top band of the graphic border, so it is placed and
            // shown only when that border is there.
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
        // When the progress bar's side has no zone, an empty rectangle is sent.
        CProgressBarAvailableAreaMsg area(side != m_dockingZones.end() ? side->second : CRect());
        SendMessageToDispatcher(&area);
    } else if (type == typeid(CVideoWndCreatePIPWndMsg)) {
        auto* msg = static_cast<CVideoWndCreatePIPWndMsg*>(message);
        // The window is created once and handed out again on later requests. It moves into
        // m_pPIPWnd only after CreateEx succeeds, so a failure leaves no half-made window behind
        // and the message unaccepted.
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
        // The message gets a plain pointer while m_pPIPWnd stays the owner, so the pointer is no
        // longer valid once the destroy message has been handled.
        msg->SetWindow(m_pPIPWnd.get());
        msg->SetAccepted();
    } else if (type == typeid(CVideoWndDestroyPIPWndMsg)) {
        if (m_pPIPWnd) {
            m_pPIPWnd.reset();
            m_bPIPShown = false;
        }
        // The request is accepted even when there was no window to destroy.
        static_cast<CVideoWndDestroyPIPWndMsg*>(message)->SetAccepted();
    } else if (type == typeid(CCommandTVPreviewMsg)) {
        auto* msg = static_cast<CCommandTVPreviewMsg*>(message);
        // Every value other than kOpen ends the preview, including the kCloseAndReturn sent by
        // OnPreviewCloseClick.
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
        // Selections made in other menus are ignored.
        if (msg->GetMenuID() == kContextMenuId)
            OnMenuSelection(msg->GetItemID());
    } else if (type == typeid(CRemoteShowMsg)) {
        auto* msg = static_cast<CRemoteShowMsg*>(message);
        // During the preview, and for other remotes, the menu stays as it is.
        if (!m_bTVPreviewShown && msg->GetRemote() == kRemoteId)
            SetRemoteMenuItems(msg->GetShowCommand() != 0);
    } else if (type == typeid(CCommandMediaControlMsg)) {
        // While time shift is active, play and stop do not touch m_bFilePlaying. Commands other
        // than these two leave it alone at any time.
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
        // A nonzero m_nResetItemId means the reset item is already in the menu, so repeated crops
        // or zooms add it once. It is set only when a menu exists, and a reset removes the item.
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
    // m_contextMenu must already exist. The three size items have no case of their own in
    // OnMenuSelection; its default branch sends their identifiers on as the size wanted.
    m_contextMenu->AddItem("x 0.5", kItemHalfSize);
    m_contextMenu->AddItem("x 1", kItemNativeSize);
    m_contextMenu->AddItem("x 2", kItemDoubleSize);
    SetRemoteMenuItems(true);
}

void CVideoWnd::SetRemoteMenuItems(bool bShown) {
    TRACE_CALL("CVideoWnd::SetRemoteMenuItems\n");
    if (!m_contextMenu)
        return;
    // An identifier of 0 means the item is not in the menu. Taking it by reference lets the helper
    // clear it, and an exception from DeleteItem is swallowed so that the identifier is cleared
    // even then.
    auto remove = [this](int& id) {
        if (id == 0)
            return;
        try {
            m_contextMenu->DeleteItem(id);
        } catch (const CMMenuException&) {
        }
        id = 0;
    };
    // The earlier show or hide item goes first, so the menu holds one of the two and repeated
    // calls add no duplicates.
    remove(m_nRemoteItemId);
    if (bShown) {
        m_contextMenu->AddItem(CResourceManager::LibraryString(kHideRemoteString), kItemHideRemote);
        m_nRemoteItemId = kItemHideRemote;
        // The front item outlives repeated calls with true, so it is added only when absent; it
        // leaves the menu when the show item comes in.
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

// ---- the context menu's choices

void CVideoWnd::OnMenuSelection(int item) {
    TRACE_CALL("CVideoWnd::OnMenuSelection\n");
    switch (item) {
    case kItemShowRemote: {
        CRemoteShowMsg show(kRemoteId, 1);
        SendMessageToDispatcher(&show);
        // With a zone occupied, the toggle makes ProcessDockingMsg choose kDockNone, so a remote
        // shown from the menu comes back undocked.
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
        // Full screen may have made the window topmost, and it would then stay above ordinary
        // windows brought to the front, so that state is dropped before the message goes out.
        if ((m_bDualHeadFound && m_nOSFamily == kOSFamilyNT) ||
            (m_bSpanningSupported && GetFullScreenOnAllDisplays() && m_bFullScreen))
            ::SetWindowPos(m_hWnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE);
        CCommandBringAppToTopMsg front(1);
        SendMessageToDispatcher(&front);
        break;
    }
    default: {
        // Full screen is left first because Receive ignores a new video size there, and crop, pan
        // and zoom are reset before the size is asked for.
        if (m_bFullScreen)
            SwitchFullScreen();
        ResetCropPanZoom();
        CCommandSetOriginalVideoSizeMsg size(item);
        SendMessageToDispatcher(&size);
        break;
    }
    }
}

// ---- the TV preview

void CVideoWnd::EndTVPreview() {
    // Only a capture held by this window is released. The flag and the pointer are cleared before
    // ResizeVideo, so the layout runs with the preview already gone.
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
    // In the top band, at its right end; never smaller than its picture, so that a narrow band still shows a
    // close button one can see and hit: it then grows to the left and down from the band's corner.
    const int right = m_rcWindow.Width() - m_nBandWidth + static_cast<int>(0.7 * m_nBandWidth);
    // With a window 800 wide and a band of 25, the right end is 800 - 25 + 17 = 792. The computed
    // 17x13 is raised to 19x19, so the button starts at x 773 and y 6. With a band of 45 the size
    // is 31x24 and the minimum plays no part.
    const int width = std::max(static_cast<int>(0.7 * m_nBandWidth), kPreviewCloseMinSize);
    const int height = std::max(static_cast<int>(0.55 * m_nBandWidth), kPreviewCloseMinSize);
    m_previewCloseButton->MoveWindow(right - width, static_cast<int>(0.25 * m_nBandWidth), width, height);
}

void CVideoWnd::OnPreviewCloseClick() {
    // The message goes to this window directly first, so its own preview has ended before the
    // dispatcher passes the message on.
    CCommandTVPreviewMsg close(CCommandTVPreviewMsg::kCloseAndReturn);
    Receive(&close);
    SendMessageToDispatcher(&close);
}

void CVideoWnd::OnRButtonUp(UINT nFlags, CPoint point) {
    // Windows sends a button-up before and another after a double click, so the preview gets a
    // Click, then the DoubleClick, then a second Click.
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
    // The sign gives the direction and the preview gets a positive count: 3 scrolls up by 3, -3
    // scrolls down by 3, and 0 does nothing.
    if (rows > 0)
        m_pTVPreview->ScrollUp(rows);
    else if (rows < 0)
        m_pTVPreview->ScrollDown(-rows);
}

void CVideoWnd::PreviewClick(CPoint point, bool bDouble) {
    // The pointer is null once EndTVPreview has run, and clicks are then dropped. The point is
    // passed on in this window's client coordinates, unchanged.
    if (!m_pTVPreview)
        return;
    if (bDouble)
        m_pTVPreview->DoubleClick(point.x, point.y);
    else
        m_pTVPreview->Click(point.x, point.y);
}

CWnd* CVideoWnd::GetPreviewCloseButton() const {
    // The window keeps ownership of the button; the result is null when there is none.
    return m_previewCloseButton.get();
}
