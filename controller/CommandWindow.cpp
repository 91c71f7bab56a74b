// The requests of the video window, the panels and the remotes about where and how the video shows, which panel
// is open, which look the program wears and how loud it plays.
#include "Command.h"

#include "KestoStrIds.h"

#include "TSVideoPlaybackDevice.h"
#include "VideoPlaybackDevice.h"
#include "VolumeOutMaster.h"
#include "VolumeOverlay.h"
#include "core/Exceptions.h"
#include "core/LogError.h"
#include "messaging/ControllerRequestMessages.h"
#include "messaging/PanelMessages.h"
#include "messaging/PlaybackMessages.h"
#include "messaging/VideoWndMessages.h"
#include "messaging/WindowMessages.h"
#include "registry/Properties.h"
#include "remotes/BigRemote.h"
#include "remotes/SidePanel.h"
#include "resources/BitmapDLLsManager.h"
#include "resources/PictureHolderMgr.h"
#include "resources/ResourceManager.h"
#include "uikit/MMenu.h"
#include "uikit/MessageOkDlg.h"
#include "uikit/ProgressBar.h"
#include "uikit/Toolbox.h"
#include "videownd/VideoWnd.h"

#include "mfc/CWaitCursor.h"

#include <user/winuser.h>

#include <algorithm>

namespace {

// The other programs hear it on their top-level windows.
void BroadcastToPrograms(UINT message) {
    // A number of zero would be WM_NULL, which tells the receivers nothing, so it is not sent.
    // Posting returns at once, so a program that hangs cannot hold this one up.
    if (message)
        ::PostMessageA(HWND_BROADCAST, message, 0, 0);
}

} // namespace

void CCommand::HandleCommandSetVideoWindowMsg(CCommandSetVideoWindowMsg* message) {
    if (!m_pPlaybackDevice || !message->GetWindow())
        return;
    try {
        m_pPlaybackDevice->SetVideoParent(message->GetWindow());
    } catch (const CBaseException&) {
        TRACE_ERROR("CCommand::HandleCommandSetVideoWindowMsg -> The video cannot move to the window\n");
    }
}

// Only the time-shift device has a second picture, so with any other device the request is dropped
// silently.
void CCommand::HandleCommandSetPIPVideoPositionMsg(CCommandSetPIPVideoPositionMsg* message) {
    CTSVideoPlaybackDevice* ts = TimeShiftDevice();
    if (!ts)
        return;
    const RECT position = message->GetPosition();
    try {
        ts->SetPIPVideoDestination(&position);
    } catch (const CBaseException&) {
        TRACE_ERROR("CCommand::HandleCommandSetPIPVideoPositionMsg -> The picture in picture cannot be placed\n");
    }
}

// Maps a rectangle drawn on the shown video, measured from the video's corner, to the source
// pixels now shown there. With cropping (100,50,460,290), video 720 by 480 and action
// (100,80,306,280), both scales are 0.5 and the result is (150,90,253,190). Its width of 103 is
// cut to a multiple of four, so right becomes 250. The video area must not be empty, as its sides
// are divisors; the caller checks this.
CRect CCommand::ZoomRect(const CRect& cropping, const CRect& video, const CRect& action) {
    const double sx = static_cast<double>(cropping.Width()) / video.Width();
    const double sy = static_cast<double>(cropping.Height()) / video.Height();
    CRect zoom(static_cast<int>(action.left * sx + cropping.left), static_cast<int>(action.top * sy + cropping.top),
               static_cast<int>(action.right * sx + cropping.left),
               static_cast<int>(action.bottom * sy + cropping.top));
    zoom.right -= zoom.Width() % 4;
    return zoom;
}

// m_rcCropping holds the part of the picture shown, and m_bCropPanZoom tells whether a crop is in
// force. The message is relayed in every case, also when the change was refused or failed.
void CCommand::HandleCommandCropPanZoomMsg(CCommandCropPanZoomMsg* message) {
    if (!m_pPlaybackDevice) {
        Dispatch(message);
        return;
    }
    try {
        const CSize native = m_pPlaybackDevice->GetOriginalVideoSize();
        const CRect picture(0, 0, native.cx, native.cy);
        if (!m_bCropPanZoom) {
            // Taken only while no crop is in force, so that a reset returns to the source from
            // before the first crop and not to an intermediate one.
            m_rcUncropped = m_pPlaybackDevice->GetVideoSource();
            // Until the first crop the whole picture shows, whatever its size is now.
            m_rcCropping = picture;
        }
        switch (message->GetMode()) {
        case CCommandCropPanZoomMsg::kReset:
            m_pPlaybackDevice->SetVideoSource(m_rcUncropped);
            m_rcCropping = picture;
            m_pPlaybackDevice->SetOverlayMode();
            m_bCropPanZoom = 0;
            break;
        case CCommandCropPanZoomMsg::kCrop: {
            // A rectangle that leaves the picture or holds nothing is no source for the device.
            CRect source = message->Selection();
            // A selection dragged upwards or to the left has its sides reversed; they are put in
            // order before the tests.
            source.NormalizeRect();
            if (source.IsRectEmpty() || source.left < 0 || source.top < 0 || source.right > native.cx ||
                source.bottom > native.cy) {
                TRACE_ERROR("CCommand::HandleCommandCropPanZoomMsg -> The crop lies outside the picture\n");
                break;
            }
            m_rcCropping = source;
            m_pPlaybackDevice->SetVideoSource(m_rcCropping);
            m_bCropPanZoom = 1;
            break;
        }
        case CCommandCropPanZoomMsg::kZoom: {
            const CRect& video = message->VideoArea();
            // The area must not be empty because ZoomRect divides by its sides. A cropping under
            // 11 pixels wide or high is not enlarged further.
            if (video.Width() > 0 && video.Height() > 0 && m_rcCropping.Width() >= 11 && m_rcCropping.Height() >= 11) {
                m_rcCropping = ZoomRect(m_rcCropping, video, message->Selection());
                m_pPlaybackDevice->SetVideoSource(m_rcCropping);
                m_pPlaybackDevice->SetOverlayMode();
            }
            m_bCropPanZoom = 1;
            break;
        }
        case CCommandCropPanZoomMsg::kPan: {
            CRect moved = m_rcCropping;
            moved.OffsetRect(message->GetPanStep());
            // A step over the edge is dropped whole, not shortened: with left at 5 and a step of
            // -8 the crop stays where it is. The full picture has nowhere to move and is left
            // alone.
            if (moved.left >= 0 && moved.top >= 0 && moved.right <= native.cx && moved.bottom <= native.cy &&
                m_rcCropping != picture) {
                m_rcCropping = moved;
                m_pPlaybackDevice->SetVideoSource(m_rcCropping);
            }
            break;
        }
        default:
            break;
        }
    } catch (const CBaseException&) {
        TRACE_ERROR("CCommand::HandleCommandCropPanZoomMsg -> The video source cannot be changed\n");
    }
    Dispatch(message);
}

void CCommand::HandleCommandSetOriginalVideoSizeMsg(CCommandSetOriginalVideoSizeMsg* message) {
    if (!m_pPlaybackDevice || !m_pVideoWnd)
        return;
    CSize size;
    try {
        size = m_pPlaybackDevice->GetOriginalVideoSize();
    } catch (const CBaseException&) {
        TRACE_ERROR("CCommand::HandleCommandSetOriginalVideoSizeMsg -> The video has no size yet\n");
        return;
    }
    // Scale 0 halves and 2 doubles; other values keep the native size. Halving is integer
    // division, so a height of 575 becomes 287.
    if (message->GetScale() == 0) {
        size.cx /= 2;
        size.cy /= 2;
    } else if (message->GetScale() == 2) {
        size.cx *= 2;
        size.cy *= 2;
    }
    CCommandSetVideoWindowSizeMsg window(size.cx, size.cy);
    m_pVideoWnd->Receive(&window);
}

void CCommand::HandleVideoWndBorderMsg(CVideoWndBorderMsg* message) {
    // During playback the progress bar comes and goes with the window's border. The other
    // listeners get the message in either case.
    if (m_mode.IsPlaying() && m_pProgressBar) {
        CProgressBarShowMsg show(message->GetBorder() ? 1 : 0);
        m_pProgressBar->Receive(&show);
    }
    Dispatch(message);
}

void CCommand::HandleToolboxShowMsg(CToolboxShowMsg* message) {
    // Toolbox 4 opens only with a TV tuner present. A refused show is answered with a hide in its
    // place, so listeners do not take the toolbox for open. Requests to hide it pass without the
    // test.
    if (message->GetToolboxID() == 4 && message->GetShow() &&
        (!m_pPlaybackDevice || !m_pPlaybackDevice->HasTVTuner())) {
        try {
            CMessageOkDlg(this, IDS_ERROR_TITLE, IDS_NO_TV_TUNER);
        } catch (const CResourceManagerException&) {
        }
        CToolboxShowMsg hide(4, 0);
        Dispatch(&hide);
        return;
    }
    Dispatch(message);
}

void CCommand::HandleCommandShowSidePanelMsg(CCommandShowSidePanelMsg* message) {
    if (m_pProperties)
        m_pProperties->SetSidePanel(message->GetShow() != 0);
    Dispatch(message);
}

void CCommand::HandleCommandNewLookMsg(CCommandNewLookMsg* message) {
    CWaitCursor wait;
    // A copy of the look in use, needed to load it again if the new one fails after the old has
    // been unloaded.
    const CString previous = m_strBitmapsDLL;
    try {
        CBitmapDLLsManager looks;
        const std::vector<CBitmapDLLInfo> installed = looks.ScanForDLLs();
        const auto found = std::find_if(installed.begin(), installed.end(), [&](const CBitmapDLLInfo& look) {
            return look.GetDisplayName() == message->GetLook();
        });
        // An unknown name takes the same way out as a failed load: it is logged, nothing is
        // relayed and the current look stays.
        if (found == installed.end())
            throw CResourceManagerException();
        looks.UnloadDLL(2);
        try {
            looks.LoadLookDLL(2, found->GetFileName());
        } catch (const CResourceManagerException&) {
            // The look in use comes back: the program never stays without one.
            looks.LoadLookDLL(2, previous);
            throw;
        }
        // Set only after the load has succeeded, so the members keep describing the look really
        // loaded.
        m_strBitmapsDLL = found->GetFileName();
        m_strLookFile = found->GetFileName();
        m_strLookName = found->GetDisplayName();
        m_currentLook = *found;
    } catch (const CResourceManagerException&) {
        TRACE_ERROR("CCommand::Receive -> unable to switch to theme (%s)\n", static_cast<LPCSTR>(message->GetLook()));
        return;
    }
    // Pictures and menu looks are renewed before the relay, so that listeners redrawing on the
    // message do not meet the old ones. The other programs are told last.
    CPictureHolderMgr::RemoveAll();
    CMMenu::SetLooks();
    Dispatch(message);
    BroadcastToPrograms(s_nNewLookMsg);
}

// Where the mode has no information to recall, the message is relayed; otherwise it is dealt with
// here and goes no further.
void CCommand::HandleCommandRecallInfoMsg(CCommandRecallInfoMsg* message) {
    if (!m_mode.CanRecallInfo()) {
        Dispatch(message);
        return;
    }
    m_bResultsOverlayShown = 0;
    if (m_mode.IsRecording()) {
        // Repeated requests during recording go round three states. With the timer stopped and
        // m_bMiniStatus 1, the first sets it to 0 and starts the timer, the second sets it to 1
        // and restarts the timer, and the third stops it.
        if (GetTimer(kRecordStatusTimer) && m_bMiniStatus) {
            StopTimer(kRecordStatusTimer);
        } else {
            m_bMiniStatus = m_bMiniStatus ? 0 : 1;
            if (GetTimer(kRecordStatusTimer))
                StopTimer(kRecordStatusTimer);
            StartTimer(kRecordStatusTimer, 100);
            m_nStatusTicks = 0;
        }
    } else if (m_mode.IsPlaying()) {
        if (m_pVideoWnd)
            m_pVideoWnd->Receive(message);
    } else {
        RecallInputInfo();
        if (m_mode.IsLiveTuner())
            RecallTVInfo();
    }
}

void CCommand::HandleCommandRemoveOverlayMsg(CCommandRemoveOverlayMsg*) {
    // Recalling works as a toggle, so without this test a request to remove the overlay could
    // bring one up.
    if (!m_bResultsOverlayShown)
        return;
    try {
        CCommandRecallInfoMsg recall;
        Receive(&recall);
    } catch (...) {
        TRACE_ERROR("Unable to remove Recording overlay\n");
    }
}

// Gives the volume change for one key press: a twenty-fifth of the range, or the control's own
// step if that is larger. A range of 65535 with 65536 steps gives 2621; a range of 100 with 11
// steps gives 10. The result is at least 1, so a press has an effect even on a tiny range.
unsigned CCommand::VolumeIncrement(int steps, int minimum, int maximum) {
    const long long range = static_cast<long long>(maximum) - minimum;
    if (range <= 0)
        return 1;
    // The mixer reports how many positions the control has; the smallest change is the range between two.
    const long long step = steps > 1 ? std::max(1LL, range / (steps - 1)) : range;
    return static_cast<unsigned>(std::max(range / 25, step));
}

// Jumps to the end of the range when the rest would be small. From 0 to 100 with increment 10,
// level 75 goes up to 85, but level 80 goes straight to 100 because 100 - 80 - 10 is not above 10.
// Going down mirrors this: 25 becomes 15 and 20 becomes 0. The wide type keeps the differences
// from overflowing.
int CCommand::NextVolume(bool louder, int level, int minimum, int maximum, unsigned increment) {
    const long long inc = increment;
    if (louder) {
        if (static_cast<long long>(maximum) - level - 10 > inc)
            return static_cast<int>(std::min<long long>(static_cast<long long>(level) + inc, maximum));
        return maximum;
    }
    if (static_cast<long long>(level) - minimum - 10 > inc)
        return static_cast<int>(std::max<long long>(static_cast<long long>(level) - inc, minimum));
    return minimum;
}

void CCommand::HandleCommandVolumeControlMsg(CCommandVolumeControlMsg* message) {
    m_bResultsOverlayShown = 0;
    const int command = message->GetCommand();
    // The range test relies on the order of the command values, with kToggleMute lowest and
    // kSofter highest; a new command must fit that order. Without a usable volume the message is
    // still accepted and relayed.
    if (m_pVolume && m_pVolume->IsVolumeAvailable() && command >= CCommandVolumeControlMsg::kToggleMute &&
        command <= CCommandVolumeControlMsg::kSofter) {
        const int minimum = m_pVolume->GetVolumeMin();
        const int maximum = m_pVolume->GetVolumeMax();
        const int range = maximum - minimum;
        // A level reported outside the limits would upset both the next step and the percentage
        // shown.
        int level = std::clamp(m_pVolume->GetVolume(), minimum, maximum);
        bool overlay = true;
        if (command == CCommandVolumeControlMsg::kLouder || command == CCommandVolumeControlMsg::kSofter) {
            const bool louder = command == CCommandVolumeControlMsg::kLouder;
            level = NextVolume(louder, level, minimum, maximum,
                               VolumeIncrement(m_pVolume->GetVolumeSteps(), minimum, maximum));
            m_pVolume->SetVolume(static_cast<unsigned>(level));
            if (louder)
                m_pVolume->EnableLine();
        } else {
            if (command == CCommandVolumeControlMsg::kToggleMute)
                m_bMuted = m_bMuted ? 0 : 1;
            else
                m_bMuted = command == CCommandVolumeControlMsg::kMute ? 1 : 0;
            message->SetMuteState(m_bMuted != 0);
            if (m_bMuted)
                m_pVolume->DisableLine();
            else
                m_pVolume->EnableLine();
            // The sender can suppress the overlay for mute commands only; a louder or softer step
            // shows it regardless.
            overlay = !message->IsOverlayHidden();
        }
        if (overlay && m_pPlaybackDevice) {
            // An empty range shows 0 instead of dividing by zero. Level 16384 in a range from 0 to
            // 65535 shows 25. The product is formed in the wider type, as a large range times 100
            // would overflow an int.
            const int percent = range > 0 ? static_cast<int>(static_cast<long long>(level - minimum) * 100 / range) : 0;
            try {
                m_pPlaybackDevice->AddOverlayItem(new CVolumeOverlay(percent, m_bMuted, 3000));
            } catch (const CBaseException&) {
                TRACE_ERROR("CCommand::HandleCommandVolumeControlMsg -> The volume cannot be shown\n");
            }
        }
    }
    message->SetAccepted();
    Dispatch(message);
}

void CCommand::HandleSetVolumeControlMsg(CSetVolumeControlMsg* message) {
    if (!m_pVolume)
        return;
    // The panel names the line; the line's id comes from the lines the mixer listed.
    DWORD line = static_cast<DWORD>(message->GetLineID());
    // A name takes precedence over the id in the message, which counts only when the name is
    // empty. An unknown name leaves the selected line unchanged.
    if (!message->GetValue().IsEmpty()) {
        const auto found = m_mixerLines.find(message->GetValue());
        if (found == m_mixerLines.end()) {
            TRACE_ERROR("CCommand::HandleSetVolumeControlMsg -> No mixer line %s\n",
                        static_cast<LPCSTR>(message->GetValue()));
            return;
        }
        line = found->second;
    }
    m_pVolume->SelectLine(line);
}

// The answer is written into the message's own collection, keyed by toolbox id, so two toolboxes
// with the same id would leave only the later title.
void CCommand::HandleCommandQueryToolboxesMsg(CCommandQueryToolboxesMsg* message) {
    for (const auto& toolbox : m_toolboxes)
        message->GetToolboxes()[toolbox->GetToolboxID()] = toolbox->GetTitle();
}
