// How the controller takes the program down: the close of its frame, the questions of the end of a log-on,
// the frame kept off the screen, and what the destructor gives back.
#include "Command.h"

#include "CCEngine.h"
#include "CCSettings.h"
#include "SnapshotSettings.h"
#include "panels/ImageSettings.h"

#include "PlayList.h"
#include "PlaylistSettings.h"
#include "RecordPreset.h"
#include "RecordSettings.h"
#include "TimeShiftSettings.h"
#include "TimerSettings.h"
#include "guide/EPGSettings.h"
#include "guide/EPGToolbox.h"

#include "CCEngine.h"
#include "SnapshotSettings.h"
#include "captions/CCSettings.h"
#include "panels/ImageSettings.h"
#include "panels/TVSettings.h"
#include "uikit/Toolbox.h"

#include "remotes/BigRemote.h"
#include "remotes/MiniRemote.h"
#include "remotes/SidePanel.h"

#include "TelvioStrIds.h"

#include "VideoPlaybackDevice.h"
#include "VolumeOutMaster.h"
#include "channels/ChannelList.h"
#include "core/LogError.h"
#include "messaging/ChannelMessages.h"
#include "messaging/ControllerRequestMessages.h"
#include "messaging/PlaybackMessages.h"
#include "messaging/WindowMessages.h"
#include "registry/HotKeyManager.h"
#include "registry/Properties.h"
#include "resources/ResourceManager.h"
#include "uikit/MessageOkDlg.h"
#include "uikit/ProgressBar.h"
#include "videownd/TVPreview.h"
#include "videownd/VideoWnd.h"

#include <gdi/wingdi.h>
#include <user/winuser.h>

void CCommand::OnClose() {
    {
        CCommandTVOutMsg off(0);
        Receive(&off);
    }
    if (m_pVolume)
        m_pVolume->DisableLine();
    ShutDown();
    if (!m_bSynchronousClose)
        CFrameWnd::OnClose();
}

void CCommand::ShutDown() {
    ::RemoveFontResourceA(FontPath());
    ::SendMessageA(HWND_BROADCAST, WM_FONTCHANGE, 0, 0);
    TRACE_ERROR("CCommand::ShutDown -> Indicator font removed\n");
    if (m_mode.IsTVPreview()) {
        // The preview's worker stops; the window forgets the preview before the preview goes.
        CCommandTVPreviewMsg close(CCommandTVPreviewMsg::kCloseAndReturn);
        if (m_pTVPreview)
            m_pTVPreview->Receive(&close);
        if (m_pVideoWnd)
            m_pVideoWnd->Receive(&close);
        m_mode.SetTVPreview(false);
    }
    if (m_mode.IsTimeShifting()) {
        CCommandTimeshiftStartMsg stop(false);
        Receive(&stop);
    }
    // A recording is ended as the Stop key ends it, so that its file is finished (or, empty, removed).
    if (m_mode.IsRecording()) {
        CCommandMediaControlMsg stop(CCommandMediaControlMsg::kStop, 1, 0);
        Receive(&stop);
    }
    // No keyword found from here on starts anything; the shutter has nothing left to show on.
    if (m_pCCEngine)
        m_pCCEngine->SetKeywordDetection(false);
    if (GetTimer(kShutterTimer))
        StopTimer(kShutterTimer);
    try {
        for (UINT_PTR id : {kSlideshowTimer, kRecordStatusTimer, kCountdownTimer, kFreeSpaceTimer, kSnapshotDelayTimer,
                            kTimedRecordingTimer, kTimeShiftReadyTimer})
            if (GetTimer(id))
                StopTimer(id);
        TRACE_ERROR("CCommand::ShutDown -> Timers killed\n");
        m_pHotKeyManager.reset();
        TRACE_ERROR("CCommand::ShutDown -> Hot keys freed\n");
        if (m_mode.IsPlaying() && m_pPlaybackDevice)
            m_pPlaybackDevice->Stop();
    } catch (...) {
        TRACE_ERROR("CCommand::ShutDown -> Unable to complete clean-up, possible leaks\n");
    }
}

BOOL CCommand::OnQueryEndSession() {
    if (!m_mode.EndOfSessionInterrupts())
        return TRUE;
    // Without a display the question takes its default answer, OK: the session ends and what runs is stopped.
    int answer = IDCANCEL;
    try {
        CMessageOkDlg question(this, IDS_TELVIO_TITLE, IDS_END_SESSION_QUESTION, false);
        answer = static_cast<int>(question.DoModal());
    } catch (const CResourceManagerException&) {
    }
    if (answer != IDOK)
        return FALSE;
    if (m_mode.IsTimeShifting()) {
        CCommandTimeshiftStartMsg stop(false);
        Dispatch(&stop);
    } else {
        CCommandMediaControlMsg stop(CCommandMediaControlMsg::kStop, 1, 0);
        Dispatch(&stop);
    }
    return TRUE;
}

void CCommand::OnEndSession(BOOL bEnding) {
    if (!bEnding)
        return;
    {
        CCommandSetupCCMsg captions(CCommandSetupCCMsg::kTeletext, 0);
        Receive(&captions);
        CCommandCloseMsg close(true);
        Receive(&close);
    }
    ::Sleep(100);
    if (m_hWnd)
        DestroyWindow();
}

void CCommand::OnWindowPosChanging(WINDOWPOS* lpwndpos) {
    if (lpwndpos && !(lpwndpos->flags & SWP_NOMOVE)) {
        lpwndpos->x = kHiddenPosition;
        lpwndpos->y = kHiddenPosition;
    }
    CFrameWnd::OnWindowPosChanging(lpwndpos);
}

CCommand::~CCommand() {
    // The preview's worker uses the device, the window and the channel list: it ends first.
    m_pTVPreview.reset();
    FreeToolboxes();
    if (m_pVolume)
        m_pVolume->SetChangeCallback(nullptr, 0);
    // The timer programs refer to the channel list and the presets; the presets read their data rates through
    // the device: all of them go before it.
    m_pTimerSettings.reset();
    m_pPlayList.reset();
    m_pPlaylistSettings.reset();
    m_pRecordSettings.reset();
    m_pTimeShiftSettings.reset();
    CRecordPreset::SetDataRateInterface(nullptr);
    DeleteWaitDialog();
    m_pPlaybackDevice.reset();
    if (m_pVolume)
        m_pVolume->EnableLine();
    TRACE_ERROR("CCommand::~CCommand -> Screen saver restored\n");
    // The remaining holders in reverse order of declaration.
    m_pEPGSettings.reset();
    m_pImageSettings.reset();
    m_pCCSettings.reset();
    m_pSnapshotSettings.reset();
    m_pChannelList = nullptr;
    m_pTVSettings.reset();
    m_pHotKeyManager.reset();
    m_pProperties.reset();
    m_pVolume.reset();
    m_pProgressBar.reset();
    // The remotes before the side panel (the extended remote lets go of it), and all of them before the video
    // window, the mini remote's parent.
    m_pMiniRemote.reset();
    m_pBigRemote.reset();
    m_pSidePanel.reset();
    m_pVideoWnd.reset();
    RemoveFromAllDispatchers();
    if (s_pCommand == this)
        s_pCommand = nullptr;
}
