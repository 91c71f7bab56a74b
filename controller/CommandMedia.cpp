// The transport keys: play, pause, stop, previous and next file, record, and the moves within a file. Every
// panel's and remote's key arrives as one media-control request; the routing decides whether it starts time
// shift, goes to the time-shift device or to the file and recording handlers.
#include "Command.h"

#include "CommandLineInfoEx.h"
#include "KestoStrIds.h"
#include "TelvioStrIds.h"

#include "CommandMediaControlOverlay.h"
#include "TSVideoPlaybackDevice.h"
#include "TimeShiftSettings.h"
#include "VideoPlaybackDevice.h"
#include "VolumeOutMaster.h"
#include "core/Exceptions.h"
#include "core/IncrementalFileNaming.h"
#include "core/LogError.h"
#include "messaging/ChannelMessages.h"
#include "messaging/ControllerRequestMessages.h"
#include "messaging/PanelMessages.h"
#include "messaging/PlaybackMessages.h"
#include "messaging/WindowMessages.h"
#include "registry/Properties.h"
#include "remotes/BigRemote.h"
#include "remotes/MiniRemote.h"
#include "resources/ResourceManager.h"
#include "uikit/MessageOkDlg.h"
#include "uikit/ProgressBar.h"
#include "videownd/VideoWnd.h"

#include "PlayList.h"
#include "PlaylistSettings.h"
#include "Program.h"
#include "ProgramList.h"
#include "RecordPreset.h"
#include "RecordSettings.h"
#include "RecordToolbox.h"
#include "TelvioIds.h"
#include "TimerSettings.h"
#include "captions/CCSettings.h"

namespace {

constexpr int kSymbolPause = 2, kSymbolRecord = 3;
constexpr int kSymbolBlinkMs = 750;
constexpr int kPlaylistToolbox = 1;
// Five minutes in milliseconds. HandleRecordMsg adds it to a time in milliseconds, and divides it
// by 1000 where IsDurationValid needs seconds, which gives 300.
constexpr UINT kLengthenMs = 300000;
constexpr UINT kErrorCaption = 17;

// A text of the string library with the file's path in its place, in the one-button box with caption 17. The
// path goes in as it is: a "%" in a file name is no format.
void ShowFileMessage(CWnd* owner, UINT textId, const CString& path) {
    try {
        CResourceManager strings(1);
        CString text;
        text.LoadString(textId);
        // The path is spliced in by position, so the text goes through no format function. With
        // "Cannot open %s." the marker is at 12: Left(12) keeps "Cannot open ", Mid(14) keeps the
        // full stop. A text without a marker gets a space and the path at its end.
        const int at = text.Find("%s");
        text = at < 0 ? text + " " + path : text.Left(at) + path + text.Mid(at + 2);
        CMessageOkDlg(owner, kErrorCaption, text);
    } catch (const CResourceManagerException&) {
        TRACE_ERROR("CCommand::Receive -> The message for %s cannot be shown\n", static_cast<LPCSTR>(path));
    }
}

} // namespace

// The request lives on this stack frame, and its accepted flag goes with it. A caller that must
// know how the request ended has to look at m_mode afterwards.
void CCommand::SendMediaControl(int command, int first, int second) {
    CCommandMediaControlMsg request(command, first, second);
    Receive(&request);
}

// A symbol of the same kind with lifetime 0 switches the shown one off: one call shows, the next removes.
void CCommand::ToggleMediaSymbol(int kind) {
    try {
        m_pPlaybackDevice->AddOverlayItem(new CCommandMediaControlOverlay(kind, 0, kSymbolBlinkMs));
    } catch (const CBaseException&) {
        TRACE_ERROR("CCommand::Receive -> The transport symbol cannot be shown\n");
    }
}

void CCommand::HandleCommandMediaControlMsg(CCommandMediaControlMsg* message) {
    // Where the mode allows no transport, the panels still get the request, but no handler here
    // acts on it and it is not marked accepted.
    if (!m_mode.CanUseTransport()) {
        Dispatch(message);
        return;
    }
    const int command = message->GetCommand();
    // A recording for a timer program or a caption keyword is never a key that starts time shift.
    const bool keepsKey =
        message->GetSecondArgument() != 0 || (command == CCommandMediaControlMsg::kRecord && message->GetKind() != 0);
    // All three must hold: settings are there, the machine can do time shift, and it is set to
    // start on demand. Otherwise the key takes the ordinary way below.
    const bool onDemand =
        m_pTimeShiftSettings && m_bTimeShiftCapable && m_pTimeShiftSettings->GetTimeShiftOn() == eTSOnDemand;
    if (!onDemand || !m_mode.IsIdleLive() || keepsKey) {
        // This test relies on kPlay and kRecord being the lowest and highest transport commands.
        // What lies outside is dropped without a Dispatch; what lies inside and has no case of its
        // own below ends in HandleRecordMsg, so a new command between them needs its own case.
        if (command < CCommandMediaControlMsg::kPlay || command > CCommandMediaControlMsg::kRecord)
            return;
        if (m_mode.IsTimeShifting() && TimeShiftDevice()) {
            HandleTimeShiftTransport(message);
            return;
        }
        switch (command) {
        case CCommandMediaControlMsg::kPlay:
            HandlePlayMsg(message);
            break;
        case CCommandMediaControlMsg::kStop:
            HandleStopMsg(message);
            break;
        case CCommandMediaControlMsg::kPause:
            HandlePauseMsg(message);
            break;
        case CCommandMediaControlMsg::kRewind:
            HandleRewindMsg(message);
            break;
        case CCommandMediaControlMsg::kFastForward:
            HandleFForwardMsg(message);
            break;
        default:
            HandleRecordMsg(message);
            break;
        }
        return;
    }
    // Start on demand: any key on the idle live picture starts time shift, which pauses once it decodes.
    CCommandTimeshiftStartMsg start(true);
    // The key is used up here: it reaches neither a transport handler nor Dispatch, whichever key
    // it was. What remains of it is the flag, which asks for the pause later.
    Receive(&start);
    m_bPauseWhenTimeShiftReady = 1;
}

// Play has three meanings, tried in this order: resume what is paused, open the playlist panel
// when the list is empty, or load and start the list's current file. The first two return before
// the final Dispatch; a resume is handed to the two remotes directly.
void CCommand::HandlePlayMsg(CCommandMediaControlMsg* message) {
    if (m_mode.IsTVPreview()) {
        CCommandTVPreviewMsg close(CCommandTVPreviewMsg::kCloseAndReturn);
        Receive(&close);
    }
    if (m_mode.IsPaused()) {
        // Pause(true) toggles and returns the state it ends in, so false means that the picture
        // runs again. Only then are the mode and the accepted flag changed.
        if (!m_pPlaybackDevice->Pause(true)) {
            m_mode.SetPaused(false);
            message->SetAccepted();
        }
        ToggleMediaSymbol(kSymbolPause);
        // HandlePauseMsg mutes a paused picture that is not a playing file, with volume command 1;
        // command 2 takes the mute back.
        if (m_bMuted) {
            CCommandVolumeControlMsg sound(2, true);
            Receive(&sound);
        }
        if (m_pBigRemote)
            m_pBigRemote->Receive(message);
        if (m_pMiniRemote)
            m_pMiniRemote->Receive(message);
        return;
    }
    if (m_pPlayList->IsEmpty()) {
        CToolboxShowMsg show(kPlaylistToolbox, 1);
        Dispatch(&show);
        return;
    }
    const CString file = m_pPlayList->GetCurrentFile();
    if (!m_pPlayList->IsValidFile(file)) {
        ShowFileMessage(this, IDS_FILE_NOT_FOUND, file);
        CCommandRemovePlaylistFileMsg remove(file);
        Dispatch(&remove);
        // Stop is sent even when nothing plays, because HandleStopMsg dispatches it in that case
        // too. If an earlier file was still playing, this brings back the live input.
        SendMediaControl(CCommandMediaControlMsg::kStop, 1, 0);
        return;
    }
    // During a recording no file is loaded: the request goes straight to the Dispatch at the end
    // and stays unaccepted.
    if (!m_mode.IsRecording()) {
        try {
            CCommandTVOutMsg off(0);
            Receive(&off);
            // The name is compared before Load, while the device still has the earlier file. A
            // slideshow timer left from another picture must not run on into this file.
            if (m_pPlaybackDevice->GetFilename() != file)
                StopTimer(kSlideshowTimer);
            m_pPlaybackDevice->Load(file);
            if (m_pPlaybackDevice->IsVideoPresent()) {
                double length = 0.0;
                // A still is timed by the slideshow delay instead of a duration. The counter and
                // the one-second timer start afresh, and the progress bar gets the delay as its
                // length.
                if (m_pPlaybackDevice->IsStill()) {
                    m_nSlideCounter = 0;
                    StartTimer(kSlideshowTimer, 1000);
                    length = m_pProperties->GetSlideShowDelay();
                } else {
                    length = m_pPlaybackDevice->GetDuration();
                }
                CProgressBarSetLengthMsg setLength(length);
                m_pProgressBar->Receive(&setLength);
            }
            if (m_pVideoWnd->GetUseVideoBorder()) {
                CProgressBarShowMsg show(1);
                m_pProgressBar->Receive(&show);
            }
            m_pPlaybackDevice->Start();
            m_pVolume->UseWaveOutLine(true, true, false);
            message->SetAccepted();
            // Set after Load and Start have come through. If either throws, the mode still tells
            // whether an earlier file was playing, and the catch blocks below choose by that
            // between going back to live video and ending or continuing the playback.
            m_mode.SetPlaying(true);
            m_bResultsOverlayShown = 0;
            if (m_bCropPanZoom) {
                m_pVideoWnd->RemoveResetFromMenu();
                m_bCropPanZoom = 0;
            }
            if (m_pVideoWnd->IsAspectRatio() && m_pProperties->GetSourceAspectRatio()) {
                const CSize size = m_pPlaybackDevice->GetOriginalVideoSize();
                // The height is the divisor, so a size not known yet (0) sends no ratio. A picture
                // of 720 by 576 gives 1.25.
                if (size.cy > 0) {
                    CCommandAspectRatioMsg ratio(static_cast<float>(size.cx) / static_cast<float>(size.cy));
                    Dispatch(&ratio);
                }
            }
        } catch (const CDirectShowManagerException&) {
            TRACE_ERROR("CCommand::Receive -> Unable to start playback - problems with DirectShow\n");
            // With nothing playing before, the device returns to the stored live input before the
            // box opens, so the user does not answer it over a half-loaded file.
            if (!m_mode.IsPlaying())
                m_pPlaybackDevice->SwitchToVideoMode(m_mode.StoredInput());
            ShowFileMessage(this, IDS_FILE_NOT_PLAYABLE, file);
            CCommandRemovePlaylistFileMsg remove(file);
            Dispatch(&remove);
            // A file that fails in the middle of a running playlist does not end the run: it goes
            // on as at the end of a file. If the entry was really removed, the list is first moved
            // back by one, since the entry it stood on is gone.
            if (m_mode.IsPlaying()) {
                if (remove.IsAccepted())
                    m_pPlayList->GotoPreviousFile(m_pPlaylistSettings->GetLoopPlayList());
                OnPlaybackEndOfFile(0, 0);
            }
            return;
        } catch (const CBaseException&) {
            TRACE_ERROR("CCommand::Receive -> Unable to start playback\n");
            // Other failures do not blame the file: it stays in the list and no box opens. A
            // running playback is ended through HandleStopMsg, which also resets the mode, timer
            // and progress bar.
            if (m_mode.IsPlaying())
                SendMediaControl(CCommandMediaControlMsg::kStop, 1, 0);
            else
                m_pPlaybackDevice->SwitchToVideoMode(m_mode.StoredInput());
            return;
        }
    }
    Dispatch(message);
}

void CCommand::HandlePauseMsg(CCommandMediaControlMsg* message) {
    // A pause that the mode does not allow ends here; the panels do not hear of it.
    if (!m_mode.CanPause())
        return;
    try {
        // One key both pauses and resumes: the device returns the new state and the mode takes it
        // over. The request is marked accepted when the result is paused, not when the picture
        // runs again.
        m_mode.SetPaused(m_pPlaybackDevice->Pause(true));
        if (m_mode.IsPaused())
            message->SetAccepted();
        // Live or recorded input, not a file: the sound is switched along with the picture.
        // Checking m_bMuted first avoids muting what is already silent or restoring what is
        // already heard.
        if (!m_mode.IsPlaying()) {
            m_pVolume->UseWaveOutLine(false, false, false);
            if (m_mode.IsPaused() && !m_bMuted) {
                CCommandVolumeControlMsg mute(1, true);
                Receive(&mute);
            } else if (!m_mode.IsPaused() && m_bMuted) {
                CCommandVolumeControlMsg sound(2, true);
                Receive(&sound);
            }
        }
    } catch (const CBaseException&) {
        TRACE_ERROR("CCommand::Receive -> Unable to pause\n");
    }
    m_bResultsOverlayShown = 0;
    ToggleMediaSymbol(kSymbolPause);
    Dispatch(message);
}

// Stop ends a playing file or, failing that, a recording; with neither it is simply accepted. Each
// way leads to the Dispatch at the end, also after an exception, so the panels hear of every stop.
void CCommand::HandleStopMsg(CCommandMediaControlMsg* message) {
    try {
        if (m_mode.IsPlaying()) {
            StopTimer(kSlideshowTimer);
            m_nSlideCounter = 0;
            // The pause is undone while the file is still loaded, so that the paused state is not
            // carried over to the live picture.
            if (m_mode.IsPaused() && !m_pPlaybackDevice->Pause(true))
                m_mode.SetPaused(false);
            m_pPlaybackDevice->SwitchToVideoMode(m_mode.StoredInput());
            m_pVolume->UseWaveOutLine(false, true, false);
            // The rectangle does not change; it is set again because the device has just switched
            // from the file to live video. The copy keeps the value apart from the device's own
            // while it is being set.
            m_pPlaybackDevice->SetVideoDestination(CRect(m_pPlaybackDevice->GetVideoDestination()), true);
            message->SetAccepted();
            m_mode.SetPlaying(false);
            if (m_pCommandLine && InputOf(m_pCommandLine->GetSource()) == VideoInput::Tuner)
                RecallTVInfo();
            RecallInputInfo();
            CProgressBarShowMsg hide(0);
            m_pProgressBar->Receive(&hide);
            if (m_pVideoWnd->IsAspectRatio() && m_pProperties->GetSourceAspectRatio()) {
                const CSize size = m_pPlaybackDevice->GetOriginalVideoSize();
                if (size.cy > 0) {
                    CCommandAspectRatioMsg ratio(static_cast<float>(size.cx) / static_cast<float>(size.cy));
                    Dispatch(&ratio);
                }
            }
            CCommandTVOutMsg on(1);
            Receive(&on);
        } else if (m_mode.IsRecording()) {
            // Pause toggles, so this request lets a paused recording run again before it is
            // stopped.
            if (m_mode.IsPaused())
                SendMediaControl(CCommandMediaControlMsg::kPause, 1, 0);
            // A recording whose file failed (a full disk) is stopped whole before the device says so: the stop
            // goes on, what was written is kept, and the user learns why the file ends early.
            HRESULT failure = S_OK;
            try {
                m_pPlaybackDevice->StopRecording();
            } catch (const CCaptureDeviceException& e) {
                // A code that does not count as a failure, such as 0, is replaced by E_FAIL.
                // Otherwise the tests against S_OK below would take the failed stop for a good
                // one.
                failure = FAILED(e.GetHResult()) ? e.GetHResult() : E_FAIL;
            }
            // The mode leaves recording before any box opens. A box runs its own message loop, and
            // an EndRecordingIfFailed called meanwhile finds no recording and sends no second
            // stop.
            m_mode.SetRecording(false);
            message->SetAccepted();
            ToggleMediaSymbol(kSymbolRecord);
            // Stopped before its first frame: the file holds no picture a player could show, and goes.
            LONG captured = -1, dropped = 0;
            unsigned seconds = 0;
            try {
                m_pPlaybackDevice->GetRecordingStatus(&captured, &dropped, &seconds);
            } catch (const CBaseException&) {
                // -1 stands for an unknown count. It is not 0, so a file whose status cannot be
                // read is kept.
                captured = -1;
            }
            // Four things must hold before the file is deleted: a good stop, a recording with
            // video, a count of exactly 0 frames, and nothing in m_nTotalFirst. A sound-only
            // recording has no frames to count and is therefore kept.
            const bool empty = failure == S_OK && m_bRecordVideo && captured == 0 && m_nTotalFirst == 0;
            if (empty) {
                TRACE_ERROR("CCommand::Receive -> The recording stopped before its first frame, %s is removed\n",
                            static_cast<LPCSTR>(m_strRecordFile));
                ::DeleteFileA(m_strRecordFile);
            }
            RecordingStopped(!empty);
            // The box comes last, when timers, panels and playlist are already in order, because
            // it waits for the user.
            if (failure != S_OK) {
                m_hrRecordingFailure = failure;
                ShowRecordingFailure(failure);
            }
        } else {
            message->SetAccepted();
        }
    } catch (const CBaseException&) {
        TRACE_ERROR("CCommand::Receive -> Unable to stop\n");
    }
    Dispatch(message);
}

// What follows the end of a recording: the timers go, the panels unlock, the file joins the playlist and the
// results show until a click removes them.
void CCommand::RecordingStopped(bool joinsPlaylist) {
    StopTimer(kTimedRecordingTimer);
    m_eTimedRecordingKind = kTimedNothing;
    m_bRecordDurationSet = 0;
    m_nRecordLengthMs = 0;
    m_nAlreadyRecordedMs = 0;
    StopTimer(kRecordStatusTimer);
    StopTimer(kFreeSpaceTimer);
    // The panels are unblocked before the file is offered to them, as a playlist panel whose input
    // is blocked would not add it.
    CCommandBlockInputMsg unblock(0);
    Dispatch(&unblock);
    // A file the device removed (it never got a byte) is no playlist entry.
    if (joinsPlaylist && ::GetFileAttributesA(m_strRecordFile) == INVALID_FILE_ATTRIBUTES)
        joinsPlaylist = false;
    if (joinsPlaylist) {
        // Dispatch is used rather than Receive: HandleCommandAddPlaylistFileMsg may start playing
        // an added file, which the end of a recording must not do.
        CCommandAddPlaylistFileMsg add(m_strRecordFile, false);
        Dispatch(&add);
        // The playlist panel adds it; without the panel, or with its input blocked, the list takes it here, once.
        if (!m_pPlayList->SearchFile(m_strRecordFile))
            m_pPlayList->AddFile(m_strRecordFile, false);
    }
    // After a split the list is set to the first part, so that playing starts at the beginning of
    // the recording and not at the part just added. The flag is cleared afterwards, ready for the
    // next recording.
    if (m_bFirstSplitDone)
        m_pPlayList->SetCurrentFile(m_strFirstSplitFile);
    m_bFirstSplitDone = 0;
    m_bMpegSplitGuard = 0;
    m_bMiniStatus = 0;
    m_bResultsOverlayShown = 1;
    RecallRecordingStatus(0, true);
    TimerProgramEnded();
}

// A recording the device reports failed is ended as the Stop key ends it; the stop tells the user why.
bool CCommand::EndRecordingIfFailed() {
    // True means that a stop was sent, false that there was nothing to end.
    if (!m_mode.IsRecording() || m_pPlaybackDevice->GetRecordingFailure() == S_OK)
        return false;
    SendMediaControl(CCommandMediaControlMsg::kStop, 1, 0);
    return true;
}

// The device's recording ended on a failure outside a Stop request (a split): the controller follows, and the
// panels learn of it as of a stop.
void CCommand::EndFailedRecording(HRESULT failure, bool joinsPlaylist) {
    m_hrRecordingFailure = FAILED(failure) ? failure : E_FAIL;
    m_mode.SetRecording(false);
    ToggleMediaSymbol(kSymbolRecord);
    RecordingStopped(joinsPlaylist);
    // This goes to the panels alone. The mode and the timers are already settled above, so
    // HandleStopMsg has nothing left to do.
    CCommandMediaControlMsg stopped(CCommandMediaControlMsg::kStop, 1, 0);
    stopped.SetAccepted();
    Dispatch(&stopped);
    ShowRecordingFailure(m_hrRecordingFailure);
}

void CCommand::ShowRecordingFailure(HRESULT failure) {
    // Two Win32 codes and one storage code mean a full disk, for instance 0x80070070 for
    // ERROR_DISK_FULL. Other failures get the general text.
    const bool diskFull = failure == HRESULT_FROM_WIN32(ERROR_DISK_FULL) ||
                          failure == HRESULT_FROM_WIN32(ERROR_HANDLE_DISK_FULL) || failure == STG_E_MEDIUMFULL;
    TRACE_ERROR("CCommand::Receive -> The recording failed, HRESULT = %X\n", static_cast<unsigned>(failure));
    try {
        CMessageOkDlg(this, IDS_ERROR_TITLE, diskFull ? IDS_DISK_FULL : IDS_RECORDING_FAILED);
    } catch (const CResourceManagerException&) {
    }
}

void CCommand::HandleRewindMsg(CCommandMediaControlMsg* message) {
    try {
        // GotoPreviousFile stands last because it moves the list: the checks before it must pass
        // first. The play request it leads to is handled completely before the rewind request
        // itself is dispatched.
        if (message->GetArgument() && m_pPlaybackDevice->IsVideoPresent() && m_mode.CanStepPlaylist() &&
            m_pPlayList->GotoPreviousFile(m_pPlaylistSettings->GetLoopPlayList()))
            SendMediaControl(CCommandMediaControlMsg::kPlay, 1, 0);
    } catch (const CBaseException&) {
        TRACE_ERROR("CCommand::Receive -> Unable to go to the previous file\n");
    }
    Dispatch(message);
}

void CCommand::HandleFForwardMsg(CCommandMediaControlMsg* message) {
    try {
        // As in HandleRewindMsg, the list moves only after the other checks have passed. At an end
        // of the list where GotoNextFile returns false, no play request follows and the current
        // file is left alone.
        if (message->GetArgument() && m_pPlaybackDevice->IsVideoPresent() && m_mode.CanStepPlaylist() &&
            m_pPlayList->GotoNextFile(m_pPlaylistSettings->GetLoopPlayList()))
            SendMediaControl(CCommandMediaControlMsg::kPlay, 1, 0);
    } catch (const CBaseException&) {
        TRACE_ERROR("CCommand::Receive -> Unable to go to the next file\n");
    }
    Dispatch(message);
}

// The kind tells who asks: 0 is the record key, 1 a timer program, 2 a caption keyword. Kinds 1
// and 2 bring their own duration and take the starting branch even while a recording runs; kind 0
// then lengthens the running one.
void CCommand::HandleRecordMsg(CCommandMediaControlMsg* message) {
    const int kind = message->GetKind();
    CProgram* program = nullptr;
    if (kind == 1) {
        // The program may have gone since the request was made (deleted in the timer panel): nothing is touched.
        const int number = m_pCommandLine ? m_pCommandLine->GetProgram() : 0;
        try {
            program = m_pTimerSettings->GetProgramList()->GetProgram(static_cast<unsigned>(number));
        } catch (const CBaseException&) {
        }
        if (!program) {
            TRACE_ERROR("CCommand::Receive -> No timer program %d, its recording request is ignored\n", number);
            return;
        }
        // A timer program's recording always has its end.
        if (program->GetDuration() < 1 || program->GetDuration() > CProgramList::kMaxDuration) {
            TRACE_ERROR("CCommand::Receive -> Timer program %d has no duration in range, it is not recorded\n", number);
            return;
        }
    }
    try {
        if (!m_pPlaybackDevice->HasCapturePin())
            throw CCaptureDeviceException(-1);
        m_bResultsOverlayShown = 0;
        CString baseName;
        unsigned duration = 0;
        if (kind == 1) {
            // The preset is loaded first because what follows reads m_pRecordSettings: the
            // extension of the name, the formats, the quality and the data rate must be those of
            // the program.
            CCommandLoadPresetMsg load(program->GetRecPresetName());
            Receive(&load);
            // The stored name may carry another extension than what the program's preset writes.
            baseName = CRecordSettings::WithRecordExtension(program->GetFileName(), m_pRecordSettings->GetVideoType());
            // Minutes become seconds: a program of 90 minutes gives 5400.
            duration = program->GetDuration() * 60;
        } else {
            baseName = m_pRecordSettings->GetFileName();
            if (kind == 2) {
                const float minutes = CCCSettings(m_strDocumentsFolder).GetRecTime();
                // The setting may hold parts of a minute: 2.5 gives 150 seconds. Zero or less
                // gives 0, the same value the record key passes.
                duration = minutes > 0 ? static_cast<unsigned>(minutes * 60) : 0;
            }
        }
        m_strRecordBaseName = baseName;
        m_nTotalSeconds = 0;
        m_nTotalFirst = 0;
        m_nTotalSecond = 0;
        if (!m_mode.IsRecording() || kind == 1 || kind == 2) {
            if (m_mode.IsPaused())
                SendMediaControl(CCommandMediaControlMsg::kPause, 1, 0);
            RecordVideoFormat video{};
            WAVEFORMATEX audio{};
            const bool withVideo = m_pRecordSettings->GetRecordVideo() != 0;
            const bool withAudio = m_pRecordSettings->GetRecordAudio() != 0;
            if (withVideo) {
                m_pRecordSettings->GetCurrentPreset().GetVideoInfoHeader(&video);
                // Dividing by 2.0 keeps the half of an odd value: 75 gives 37.5.
                m_pPlaybackDevice->SetRecordingQuality(m_pRecordSettings->GetVideoQuality() / 2.0);
            }
            if (withAudio)
                m_pRecordSettings->GetCurrentPreset().GetWaveFormatEx(&audio);
            m_dRecordDataRate = m_pRecordSettings->GetDataRate();
            m_nRecordVideoType = RecordFormatOf(m_pRecordSettings->GetVideoType());
            // The name is checked before a file name is made from it. A refused name leaves the
            // request unaccepted, but the panels still receive it.
            if (RefuseUnusableName(baseName, IDS_RECORDING_REFUSED, CRecordToolbox::kToolboxID)) {
                Dispatch(message);
                return;
            }
            CIncrementalFileNaming naming(baseName);
            // The numbered name is kept in a member because the stop needs it later, to delete an
            // empty file or to add the finished one to the playlist.
            m_strRecordFile = naming.GetIncrementedFilename();
            StartRecording(m_strRecordFile, withVideo ? reinterpret_cast<const BYTE*>(&video) : nullptr,
                           withAudio ? &audio : nullptr, duration);
            // Success is read from the mode. A start that did not take place leaves the request
            // unaccepted and the free-space timer off.
            if (m_mode.IsRecording()) {
                message->SetAccepted();
                ToggleMediaSymbol(kSymbolRecord);
                StartTimer(kFreeSpaceTimer, 1000);
            }
        } else if (kind == 0) {
            // The record key again: five minutes more, or what the drive still holds.
            StopTimer(kTimedRecordingTimer);
            LONG captured = 0, dropped = 0;
            unsigned seconds = 0;
            m_pPlaybackDevice->GetRecordingStatus(&captured, &dropped, &seconds);
            LONGLONG lengthMs = 0;
            if (m_bRecordDurationSet) {
                // The time since the last setting is taken from the length set then. With 600000
                // ms set at the start and 120 s recorded, 480000 remain, and the new length is
                // 780000. Pressed again at 180 s, 60000 have passed since, so 720000 remain.
                const LONGLONG remaining =
                    m_nRecordLengthMs - (static_cast<LONGLONG>(seconds) * 1000 - m_nAlreadyRecordedMs);
                unsigned proposal = static_cast<unsigned>((remaining + kLengthenMs) / 1000);
                // IsDurationValid can change the proposal: when the drive cannot hold it, the
                // seconds that do fit are left in it. When it fits, the exact milliseconds are
                // used, as the proposal has lost the part below a second.
                if (IsDurationValid(m_strRecordFile, proposal))
                    lengthMs = remaining + kLengthenMs;
                else if (proposal > 0)
                    lengthMs = static_cast<LONGLONG>(proposal) * 1000;
                else
                    lengthMs = remaining; // nothing known of the drive: the plan stays as it was
            } else {
                // A recording without a set end gets one five minutes from now, or earlier if the
                // drive holds less. A proposal of 0 gives a length of 0, and no end is set below.
                unsigned proposal = kLengthenMs / 1000;
                if (IsDurationValid(m_strRecordFile, proposal))
                    lengthMs = kLengthenMs;
                else
                    lengthMs = static_cast<LONGLONG>(proposal) * 1000;
            }
            message->SetAccepted();
            if (lengthMs > 0) {
                // Length and starting point are stored together: the length counts from this
                // moment, and the time recorded so far is what the next press subtracts. Changing
                // one without the other would falsify the remaining time.
                m_nRecordLengthMs = lengthMs;
                m_nAlreadyRecordedMs = static_cast<LONGLONG>(seconds) * 1000;
                StartTimedRecordingTimer(static_cast<UINT>(lengthMs), kTimedRecording);
                m_bRecordDurationSet = 1;
            }
            StartTimer(kRecordStatusTimer, 100);
            m_nFullStatusLimit = kFullStatusTicks;
            m_nStatusTicks = 0;
            m_bMiniStatus = 0;
        }
    } catch (const CBaseException&) {
        TRACE_ERROR("CCommand::Receive -> unable to start recording\n");
        // The record key pressed again on a recording whose file failed: the recording ends, not its timer.
        EndRecordingIfFailed();
    }
    Dispatch(message);
}

void CCommand::HandleCommandSeekMsg(CCommandSeekMsg* message) {
    try {
        if (m_mode.IsTimeShifting()) {
            auto* ts = dynamic_cast<CTSVideoPlaybackDevice*>(m_pPlaybackDevice.get());
            if (!ts)
                return;
            double buffered = 0, live = 0, position = 0;
            int outOfRange = 0;
            ts->GetCircularBufferState(&buffered, &live, &position, &outOfRange);
            // In time shift the offset is added to the present decode position in the buffer,
            // without the division by 4 used for files below.
            ts->SetDecodePosition(position + message->GetOffset());
        } else if (message->IsStep()) {
            if (m_mode.CanStepFrame())
                m_pPlaybackDevice->Seek(m_pPlaybackDevice->GetPosition() + 0.01);
        } else if (message->IsRelative()) {
            // Offsets for a file count in quarters: 8 moves the position by 2.0.
            m_pPlaybackDevice->Seek(m_pPlaybackDevice->GetPosition() + message->GetOffset() / 4.0);
        } else {
            m_pPlaybackDevice->Seek(message->GetPosition());
        }
    } catch (const CBaseException&) {
    }
}

// Runs on the playback worker: it only hands the value on.
void CCommand::HandlePlaybackPositionMsg(CPlaybackPositionMsg* message) {
    if (!m_pProgressBar)
        return;
    CProgressBarUpdatePositionMsg update(message->GetPosition());
    m_pProgressBar->Receive(&update);
}

void CCommand::HandleCommandAddPlaylistFileMsg(CCommandAddPlaylistFileMsg* message) {
    Dispatch(message);
    // The panel adds the file to the list it shares with the controller; without the panel the controller does.
    const bool added =
        !m_pPlayList->SearchFile(message->GetPath()) && m_pPlayList->AddFile(message->GetPath(), message->IsByUser());
    if (!m_mode.PlaysAddedFile())
        return;
    if (added)
        m_pPlayList->SetCurrentFile(message->GetPath());
    SendMediaControl(CCommandMediaControlMsg::kPlay, 1, 0);
    if (m_pBigRemote)
        m_pBigRemote->Receive(message);
}

void CCommand::HandleCommandMovePlaylistFilesMsg(CCommandMovePlaylistFilesMsg*) {
    if (!m_mode.IsPlaying())
        return;
    // Moving entries can leave the list standing on another file than the one playing. It is set
    // back to the loaded file, so that the next and previous keys step from what the user sees.
    const CString loaded = m_pPlaybackDevice->GetFilename();
    if (m_pPlayList->IsEmpty() || m_pPlayList->GetCurrentFile() != loaded)
        m_pPlayList->SetCurrentFile(loaded);
}

void CCommand::HandlePlaylistSettingsMsg(CPlaylistSettingsMsg* message) {
    if (message->GetSetting() == 0) {
        m_pPlaylistSettings->SetLoopPlayList(message->GetValue());
    } else if (message->GetSetting() == 2) {
        m_pPlaylistSettings->SetShufflePlayList(message->GetValue());
        // The setting is stored and the list reordered before the message is dispatched, so the
        // panels find the new order when they hear of it.
        m_pPlayList->Shuffle(message->GetValue());
    }
    Dispatch(message);
}
