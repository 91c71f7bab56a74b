// Where the system, the companion programs and the controller's own timers reach the program: the frame's
// message map, the timers, the hot keys, the media keys, the display-change rule and the private and registered
// messages. Almost every action is a request the controller sends itself, so a timer, a key and a panel button
// take the same road.
#include "Command.h"

#include "CommandLineInfoEx.h"
#include "KestoStrIds.h"
#include "TelvioIds.h"
#include "TelvioStrIds.h"
#include "TunewayStrIds.h"

#include "TSVideoPlaybackDevice.h"
#include "VideoPlaybackDevice.h"
#include "VolumeOutMaster.h"
#include "VolumeOverlay.h"
#include "core/LogError.h"
#include "messaging/ChannelMessages.h"
#include "messaging/ControllerRequestMessages.h"
#include "messaging/PlaybackMessages.h"
#include "messaging/WindowMessages.h"
#include "registry/Properties.h"
#include "resources/ResourceManager.h"
#include "uikit/MessageOkDlg.h"
#include "videownd/VideoWnd.h"

#include "PlayList.h"
#include "PlaylistSettings.h"
#include "Program.h"
#include "ProgramList.h"
#include "TimerSettings.h"
#include "channels/ChannelList.h"
#include "core/Exceptions.h"
#include "panels/TimerToolbox.h"

#include "mfc/CWinApp.h"

#include <user/winuser.h>

#include <string>
#include <utility>
#include <win32/file.h>

// Turns window messages, timer ticks and hot keys into request objects that leave through Receive
// or Dispatch, and holds the rules that apply when they arrive. m_mode decides in many handlers
// whether an event still matters, since a tick or a posted notice can come after playback or
// recording has ended. While recording, the free-space tick watches the disk and closes a part
// that has grown too long, and SplitRecording begins the next one. A scheduler wake-up is checked,
// then refused, queued or started with a countdown; TimerProgramEnded frees the tuner and posts
// the next queued wake-up. Work that must wait for the current handler to return is posted as a
// private message.
BEGIN_MESSAGE_MAP(CCommand, CFrameWnd)
ON_WM_CREATE()
ON_WM_CLOSE()
ON_WM_ENABLE()
ON_WM_QUERYENDSESSION()
ON_WM_ENDSESSION()
ON_WM_WINDOWPOSCHANGING()
ON_WM_ACTIVATEAPP()
ON_WM_DISPLAYCHANGE()
ON_WM_KEYUP()
ON_WM_HOTKEY()
ON_WM_TIMER()
ON_MESSAGE(WM_COMMANDHELP, OnCommandHelp)
ON_MESSAGE(WM_APPCOMMAND, OnWMAppCommand)
ON_MESSAGE(CCommand::kBringToTopMessage, OnBringToTop)
ON_MESSAGE(CCommand::kEndOfFileMessage, OnPlaybackEndOfFile)
ON_MESSAGE(CCommand::kKeywordRecordMessage, OnKeywordRecord)
ON_MESSAGE(CCommand::kVideoPositionMessage, OnVideoPosition)
ON_REGISTERED_MESSAGE(CCommand::s_nWakeUpMsg, OnSchedulerRecordMsg)
ON_MESSAGE(CCommand::kMissedProgramMessage, OnMissedProgram)
ON_REGISTERED_MESSAGE(CCommand::s_nEpgEventMsg, OnEpgEventMessage)
ON_REGISTERED_MESSAGE(CCommand::s_nBenchStartMsg, OnBenchStart)
ON_REGISTERED_MESSAGE(CCommand::s_nBenchEndMsg, OnBenchEnd)
END_MESSAGE_MAP()

void CCommand::StartTimer(UINT_PTR id, UINT milliseconds) {
    // With no callback, the ticks come to OnTimer as WM_TIMER. Starting an id that already runs
    // restarts its interval instead of adding a second timer.
    m_timers[id] = SetTimer(id, milliseconds, nullptr);
}

// Harmless for an id that is not running: KillTimer then just fails and the erase finds nothing. A
// tick already in the queue can still arrive afterwards.
void CCommand::StopTimer(UINT_PTR id) {
    KillTimer(id);
    m_timers.erase(id);
}

// The list holds the last digit of the number first, because the weight starts at 1 and grows
// tenfold: 5, 2, 1 gives 5 + 20 + 100 = 125. An empty list gives 0.
int CCommand::ConvertDigits2Channel(const std::list<int>& digits) {
    int number = 0;
    int weight = 1;
    for (int digit : digits) {
        number += digit * weight;
        weight *= 10;
    }
    return number;
}

void CCommand::OnTimer(UINT_PTR nIDEvent) {
    switch (nIDEvent) {
    // The wait for further digits is over. Windows timers repeat, so this one is stopped by hand,
    // and the digits are cleared so that the next number starts afresh. Operation 3 carries a
    // channel number, unlike the operations 0 to 2 sent by the hot keys.
    case kChannelDigitsTimer: {
        const int number = ConvertDigits2Channel(m_digits);
        StopTimer(kChannelDigitsTimer);
        CCommandChannelControlMsg tune(3, number, m_bEuropeanMode != 0);
        Receive(&tune);
        m_digits.clear();
        break;
    }
    case kTimedRecordingTimer:
        OnTimedRecordingTimer();
        break;
    case kFreeSpaceTimer:
        if (m_mode.IsRecording())
            OnFreeSpaceTimer();
        break;
    // Unlike the free-space timer, which merely skips its work when nothing records, this one
    // stops itself at the first tick outside a recording.
    case kRecordStatusTimer:
        if (m_mode.IsRecording())
            OnRecordStatusTimer();
        else
            StopTimer(kRecordStatusTimer);
        break;
    case kCountdownTimer:
        OnCountdownTimer();
        break;
    case kTimeShiftReadyTimer:
        OnTimeShiftReadyTimer();
        break;
    case kTimeShiftBarTimer:
        OnTimeShiftBarTimer();
        break;
    case kSnapshotDelayTimer:
        OnSnapshotDelayTimer();
        break;
    case kShutterTimer:
        OnShutterTimer();
        break;
    case kDeferredTimer:
        OnDeferredTimer();
        break;
    case kSlideshowTimer:
        OnSlideshowTimer();
        break;
    default:
        break;
    }
    CFrameWnd::OnTimer(nIDEvent);
}

// Timer 100: a still picture of the playlist shows for the slideshow delay, then the list moves on as at the
// end of a file.
void CCommand::OnSlideshowTimer() {
    if (!m_mode.IsPlaying()) {
        StopTimer(kSlideshowTimer);
        return;
    }
    // A pause keeps the timer running but freezes the counter, so the picture later shows for the
    // rest of its time and not for the whole delay again.
    if (m_mode.IsPaused())
        return;
    ++m_nSlideCounter;
    // The counter counts ticks. With a delay of 5, the fifth tick sends position 5.0 with the end
    // flag 1. The delay is read anew at each tick, so a value shortened meanwhile ends the picture
    // at the next one.
    const bool ended = m_nSlideCounter >= m_pProperties->GetSlideShowDelay();
    CPlaybackPositionMsg position(static_cast<double>(m_nSlideCounter), ended ? 1 : 0);
    Receive(&position);
    if (ended) {
        // The timer has to be gone when the posted message is handled: OnPlaybackEndOfFile ignores
        // the end of a still picture while the slideshow timer exists, and the list would not move
        // on.
        StopTimer(kSlideshowTimer);
        m_nSlideCounter = 0;
        PostMessage(kEndOfFileMessage, 0, 0);
    }
}

// Remembers what the timer is to end, as the tick itself carries nothing but the timer's id.
void CCommand::StartTimedRecordingTimer(UINT milliseconds, TimedRecordingKind kind) {
    m_eTimedRecordingKind = kind;
    StartTimer(kTimedRecordingTimer, milliseconds);
}

// Runs once per start: the timer is stopped first, then the request that fits the remembered kind
// goes out.
void CCommand::OnTimedRecordingTimer() {
    StopTimer(kTimedRecordingTimer);
    // The timer ends what it was started for, whatever the command line asked at start-up.
    const TimedRecordingKind kind = m_eTimedRecordingKind;
    // Cleared before the requests below are sent, so that a timer started while they are handled
    // keeps its own kind.
    m_eTimedRecordingKind = kTimedNothing;
    if (kind == kTimedCaptions) {
        // The caption export has no media stop to send, so this branch calls TimerProgramEnded
        // itself to free the tuner for a waiting program.
        CCommandSetupCCMsg stopCaptions(CCommandSetupCCMsg::kExport, 0);
        Receive(&stopCaptions);
        TimerProgramEnded();
    } else if (kind == kTimedRecording) {
        CCommandMediaControlMsg stop(CCommandMediaControlMsg::kStop, 1, 0);
        Receive(&stop);
        // The stop is first carried out here through Receive; a second, fresh object then takes
        // the same request out through Dispatch.
        CCommandMediaControlMsg relayed(CCommandMediaControlMsg::kStop, 1, 0);
        Dispatch(&relayed);
    } else {
        TRACE_ERROR("CCommand::OnTimer -> Timer 150 was not started for a recording\n");
    }
    // The planned length ends with the timer, so a later recording does not inherit what was left
    // of it.
    if (m_bRecordDurationSet) {
        m_bRecordDurationSet = 0;
        m_nRecordLengthMs = 0;
        m_nAlreadyRecordedMs = 0;
    }
}

// Returns -1 for an empty name or a file whose attributes cannot be read, which IsAviSplitDue
// takes as not yet due. The size comes in two 32-bit halves: high 1 and low 0 make 4,294,967,296
// bytes.
LONGLONG CCommand::FileBytes(const CString& fileName) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (fileName.IsEmpty() || !::GetFileAttributesExA(fileName, GetFileExInfoStandard, &data))
        return -1;
    return (static_cast<LONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// The limit counts megabytes of 1,048,576 bytes, and a file of exactly that size is already due.
bool CCommand::IsAviSplitDue(LONGLONG fileBytes) {
    return fileBytes >= kAviSplitMB * 1024 * 1024;
}

// Two checks in a fixed order: first whether the disk still has room, which can end the recording,
// then whether the current part must be closed. If the free space cannot be read, the first check
// is skipped and the second still runs.
void CCommand::OnFreeSpaceTimer() {
    // The reserve is three times the data rate, compared with free megabytes: a rate of 2.0 needs
    // 6.0, so 5.9 MB free stops the recording.
    const double need = 3.0 * m_dRecordDataRate;
    ULARGE_INTEGER available{}, total{}, free{};
    // The first three characters are the drive's root, "D:\" for "D:\tv\show.avi". The space read
    // is what this user may still use, which a quota can make smaller than the space free on the
    // disk.
    CString root = m_strRecordFile.Left(3);
    if (::GetDiskFreeSpaceExA(root, &available, &total, &free)) {
        const double freeMB = static_cast<double>(available.QuadPart) / (1024.0 * 1024.0);
        if (freeMB < need) {
            CCommandMediaControlMsg stop(CCommandMediaControlMsg::kStop, 1, 0);
            Receive(&stop);
            // A write refused already: the stop has told the user.
            if (m_hrRecordingFailure != S_OK)
                return;
            try {
                CMessageOkDlg(this, IDS_ERROR_TITLE, IDS_DISK_FULL);
            } catch (const CResourceManagerException&) {
            }
            return;
        }
    }
    LONG captured = 0, dropped = 0;
    unsigned seconds = 0;
    try {
        // If the device cannot give its figures, the failure is handed to EndRecordingIfFailed and
        // this tick splits nothing.
        m_pPlaybackDevice->GetRecordingStatus(&captured, &dropped, &seconds);
    } catch (const CBaseException&) {
        EndRecordingIfFailed();
        return;
    }
    if (m_nRecordVideoType == RecordFormat::Mpeg) {
        // MPEG parts are closed by running time. The guard is set with the split and lifted once
        // the seconds have dropped below the rearm limit, so a count still left from the old part
        // cannot cause a second split at once.
        if (m_bMpegSplitGuard) {
            if (seconds < kMpegSplitRearmSeconds)
                m_bMpegSplitGuard = 0;
        } else if (seconds >= kMpegSplitSeconds) {
            m_bMpegSplitGuard = 1;
            SplitRecording(seconds, captured, dropped);
        }
        return;
    }
    // The part is closed on the size of the file as written, video, sound and index together.
    if (IsAviSplitDue(FileBytes(m_strRecordFile))) {
        // The first part's name is kept once; later splits leave it alone.
        if (!m_bFirstSplitDone) {
            m_strFirstSplitFile = m_strRecordFile;
            m_bFirstSplitDone = 1;
        }
        SplitRecording(seconds, captured, dropped);
    }
}

// Closes the current part and goes on in a new file. The order matters: the old part must be
// stopped before it joins the playlist, and m_strRecordFile must still name it then. The two
// counts are the captured and dropped figures of the part being closed.
void CCommand::SplitRecording(unsigned seconds, LONG first, LONG second) {
    // A part that failed (a full disk) is stopped whole by the device before it says so: the recording ends
    // with that part, and no next part is begun.
    try {
        m_pPlaybackDevice->StopRecording();
    } catch (const CCaptureDeviceException& e) {
        EndFailedRecording(e.GetHResult(), true);
        return;
    }
    // The part's figures go into running totals, and a planned length shrinks by the time already
    // recorded: 3,600,000 ms less a part of 1,200 seconds leaves 2,400,000 ms.
    m_nTotalSeconds += seconds;
    m_nTotalFirst += first;
    m_nTotalSecond += second;
    if (m_bRecordDurationSet)
        m_nRecordLengthMs -= static_cast<LONGLONG>(seconds) * 1000;
    {
        // Input is blocked while the finished part is added to the playlist, and released straight
        // after; 0 blocks and 1 unblocks.
        CCommandBlockInputMsg block(0);
        Dispatch(&block);
        CCommandAddPlaylistFileMsg add(m_strRecordFile, false);
        Receive(&add);
        CCommandBlockInputMsg unblock(1);
        Dispatch(&unblock);
    }
    // The next part's name: the base name with a letter added, then the letter stepped.
    CString next = m_strRecordFile;
    const int dot = next.ReverseFind('.');
    CString stem = dot < 0 ? next : next.Left(dot);
    const CString extension = dot < 0 ? CString() : next.Mid(dot);
    // The base name gets an added letter even if it ends in one: "news.avi" becomes "newsa.avi",
    // not "newt.avi". Later parts step that letter, "newsa" to "newsb". After "z" a new letter is
    // added, so "newsz" is followed by "newsza".
    if (m_strRecordFile == m_strRecordBaseName || stem.IsEmpty() || stem[stem.GetLength() - 1] < 'a' ||
        stem[stem.GetLength() - 1] >= 'z')
        stem += "a";
    else
        stem.SetAt(stem.GetLength() - 1, static_cast<char>(stem[stem.GetLength() - 1] + 1));
    try {
        m_pPlaybackDevice->StartRecording(stem + extension, m_bRecordVideo != 0, m_bRecordAudio != 0);
    } catch (const CBaseException&) {
        // The next part cannot begin: the recording ends with the part that joined the playlist above.
        EndFailedRecording(E_FAIL, false);
        return;
    }
    // Set only after the device has started, so that after a failed start the member still names
    // the last part that was recorded.
    m_strRecordFile = stem + extension;
}

void CCommand::OnHotKey(UINT nHotKeyId, UINT, UINT) {
    m_bHotKeyDigit = 1;
    switch (nHotKeyId) {
    case 1:
    case 2:
    case 10: {
        // Keys 1, 2 and 10 become the channel operations 0, 1 and 2; no channel number goes with
        // them.
        CCommandChannelControlMsg m(nHotKeyId == 1 ? 0 : nHotKeyId == 2 ? 1 : 2, 0, false);
        Receive(&m);
        break;
    }
    case 3:
    case 4:
    case 7: {
        // Keys 3 and 4 keep their number as the volume operation, while key 7 becomes operation 0.
        CCommandVolumeControlMsg m(nHotKeyId == 3 ? 3 : nHotKeyId == 4 ? 4 : 0, false);
        Receive(&m);
        break;
    }
    case 5: {
        // One key both starts and stops: the request depends on whether a recording runs at this
        // moment.
        CCommandMediaControlMsg m(
            m_mode.IsRecording() ? CCommandMediaControlMsg::kStop : CCommandMediaControlMsg::kRecord, 1, 0);
        Receive(&m);
        break;
    }
    case 6: {
        CCommandSnapshotMsg m;
        Receive(&m);
        break;
    }
    case 8: {
        // A minimized frame is restored before the full-screen switch is requested.
        if (IsIconic())
            ShowWindow(SW_RESTORE);
        CCommandToggleFullScreenMsg m;
        Dispatch(&m);
        break;
    }
    case 9: {
        VideoInput next = m_mode.Input();
        if (!m_mode.IsStoredInputValid()) {
            TRACE_ERROR("CCommand::OnHotKey:case HK_TOGGLEINPUT -> The line input is invalid!!!\n");
            next = VideoInput::Tuner; // the next input after it is then composite
        }
        // Goes round the ring composite, S-Video, tuner and skips inputs the device lacks. From
        // composite without S-Video, the first step is refused and the second gives the tuner.
        // Three steps come back to the start, so the search ends even if no other input exists.
        for (int step = 0; step < 3; ++step) {
            next = next == VideoInput::Composite ? VideoInput::SVideo
                   : next == VideoInput::SVideo  ? VideoInput::Tuner
                                                 : VideoInput::Composite;
            const bool present = next == VideoInput::Composite ? m_pPlaybackDevice->HasCompositeInput()
                                 : next == VideoInput::SVideo  ? m_pPlaybackDevice->HasSVideoInput()
                                                               : m_pPlaybackDevice->HasTVTuner();
            if (present)
                break;
        }
        CCommandSetSourceMsg m(ToNumber(next), 0);
        Receive(&m);
        break;
    }
    case 11: {
        CCommandTVPreviewMsg m(m_mode.IsTVPreview() ? CCommandTVPreviewMsg::kCloseAndReturn
                                                    : CCommandTVPreviewMsg::kOpen);
        Receive(&m);
        break;
    }
    case 12: {
        CCommandSetupCCMsg m(0);
        Receive(&m);
        break;
    }
    case 13:
        ShowWindow(IsIconic() ? SW_RESTORE : SW_MINIMIZE);
        break;
    case 14: {
        CCommandRecallInfoMsg m;
        Receive(&m);
        break;
    }
    default:
        break;
    }
}

LRESULT CCommand::OnWMAppCommand(WPARAM, LPARAM lParam) {
    // The command sits in the high word of lParam: 0x000B0000 gives 11. The mask drops the topmost
    // bit, which belongs to the device that sent it.
    const UINT command = (static_cast<UINT>(lParam) >> 16) & 0x7FFF;
    auto media = [this](int code, int argument) {
        CCommandMediaControlMsg m(code, argument, 0);
        Receive(&m);
    };
    auto channel = [this](int operation) {
        CCommandChannelControlMsg m(operation, 0, false);
        Receive(&m);
    };
    switch (command) {
    case 11:
        // The same key serves two purposes: during playback it sends a fast-forward pair with the
        // arguments 1 and 0, otherwise it changes the channel. Command 12 does the same with
        // rewind and channel operation 1.
        if (m_mode.IsPlaying()) {
            media(CCommandMediaControlMsg::kFastForward, 1);
            media(CCommandMediaControlMsg::kFastForward, 0);
        } else {
            channel(0);
        }
        // A nonzero result tells Windows that the key was handled, so it is not passed on.
        return 1;
    case 12:
        if (m_mode.IsPlaying()) {
            media(CCommandMediaControlMsg::kRewind, 1);
            media(CCommandMediaControlMsg::kRewind, 0);
        } else {
            channel(1);
        }
        return 1;
    case 13:
        media(CCommandMediaControlMsg::kStop, 1);
        return 1;
    case 14:
        media(m_mode.PlayKeyPauses() ? CCommandMediaControlMsg::kPause : CCommandMediaControlMsg::kPlay, 1);
        return 1;
    default:
        // Not ours: handed on, so that the system's own keys (mute, volume) still reach the shell.
        return Default();
    }
}

// Three cases: a depth of 8 or 24 bits closes the program, a running time shift is ended, and
// otherwise the device is told of the new mode. The position update at the end goes out in each
// case.
void CCommand::OnDisplayChange(UINT nBitsPerPixel, int, int) {
    if (nBitsPerPixel == 8 || nBitsPerPixel == 24) {
        TRACE_ERROR("CCommand::OnDisplayChange -> Unsupported pixel depth\n");
        m_bDisplayChanged = 1;
        // The time-shift picture is hidden and its decoding view switched off before the message
        // box holds up this handler.
        if (m_mode.IsTimeShifting()) {
            if (auto* ts = dynamic_cast<CTSVideoPlaybackDevice*>(m_pPlaybackDevice.get())) {
                ts->SetVisible(false);
                ts->ViewDecode(false);
            }
        }
        CString text;
        try {
            CResourceManager strings(1);
            text.LoadString(IDS_TW_UNSUPPORTED_DEPTH);
        } catch (const CResourceManagerException&) {
        }
        // If the resource gives no text, a built-in one is used, so the user still learns why the
        // program closes.
        if (text.IsEmpty())
            text = "Unsuported pixel depth.\nApplication will close.";
        CString title;
        GetWindowText(title);
        ::MessageBoxA(m_hWnd, text, title, MB_OK | MB_ICONSTOP | MB_SYSTEMMODAL);
        // Posted, so the close begins after this handler has returned and takes the same way as
        // the frame's own close command.
        PostMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
    } else if (m_mode.IsTimeShifting()) {
        CCommandTimeshiftStartMsg stop(false);
        Receive(&stop);
        // The remote's button is unchecked only if the stop was accepted; otherwise it would show
        // a state that does not hold.
        if (stop.IsAccepted()) {
            CRemoteUncheckTimeshiftButtonMsg uncheck;
            Dispatch(&uncheck);
        }
        // Posted so that OnVideoPosition sends the video rectangle again once this display change
        // has been dealt with.
        PostMessage(kVideoPositionMessage, 0, 0);
    } else if (m_pPlaybackDevice) {
        m_pPlaybackDevice->NotifyResSwitch();
    }
    CCommandUpdatePositionMsg update;
    Dispatch(&update);
}

void CCommand::OnActivateApp(BOOL bActive, DWORD dwThreadID) {
    CCommandActivateAppMsg m(bActive ? 1 : 0);
    Dispatch(&m);
    CFrameWnd::OnActivateApp(bActive, dwThreadID);
}

void CCommand::OnKeyUp(UINT nChar, UINT, UINT) {
    CCommandKeypadMsg m(nChar);
    Receive(&m);
}

LRESULT CCommand::OnCommandHelp(WPARAM, LPARAM) {
    if (CWinApp* app = AfxGetApp())
        app->WinHelp(0, HELP_FINDER);
    // A nonzero result tells MFC that the help request was handled.
    return TRUE;
}

LRESULT CCommand::OnBringToTop(WPARAM, LPARAM) {
    ShowWindow(SW_RESTORE);
    // Making the window topmost for a moment lifts it above the other windows; the second call
    // takes that rank away again unless the user wants it always on top. Without properties it is
    // treated as not wanted.
    if (m_pVideoWnd && m_pVideoWnd->m_hWnd) {
        ::SetWindowPos(m_pVideoWnd->m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        if (!m_pProperties || !m_pProperties->GetAlwaysOnTop())
            ::SetWindowPos(m_pVideoWnd->m_hWnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    }
    CCommandBringAppToTopMsg m(1);
    Dispatch(&m);
    return 0;
}

LRESULT CCommand::OnPlaybackEndOfFile(WPARAM, LPARAM) {
    // The end of a file that no longer plays (the live graph's end after a recording, a notice that crossed a
    // stop) starts nothing.
    if (!m_mode.IsPlaying())
        return 1;
    // A still picture's graph ends at once: the slideshow's delay, not the graph, decides when it moves on.
    if (GetTimer(kSlideshowTimer) && m_pPlaybackDevice && m_pPlaybackDevice->IsStill())
        return 1;
    // The loop setting is passed to the playlist, which reports whether there is a file to go on
    // with. With no playlist or no next file, playback is stopped.
    if (m_pPlayList && m_pPlayList->GotoNextFile(m_pPlaylistSettings->GetLoopPlayList())) {
        CCommandMediaControlMsg play(CCommandMediaControlMsg::kPlay, 1, 0);
        Receive(&play);
    } else {
        CCommandMediaControlMsg stop(CCommandMediaControlMsg::kStop, 1, 0);
        Receive(&stop);
    }
    return 1;
}

// Counts a ticket for each request posted. OnKeywordRecord uses up one ticket per message, so two
// requests allow two recordings and a third message is ignored.
void CCommand::PostKeywordRecordRequest() {
    ++m_nPendingKeywordRecords;
    PostMessage(kKeywordRecordMessage, 0, 0);
}

LRESULT CCommand::OnKeywordRecord(WPARAM wParam, LPARAM lParam) {
    // Only a request this program posted starts a recording; any other sender of the number is ignored.
    if (m_nPendingKeywordRecords <= 0 || wParam != 0 || lParam != 0) {
        TRACE_ERROR("CCommand::OnKeywordRecord -> A keyword recording that was not requested is ignored\n");
        return 0;
    }
    --m_nPendingKeywordRecords;
    CCommandMediaControlMsg record(CCommandMediaControlMsg::kRecord, 2);
    Receive(&record);
    return 0;
}

// Sends the video window's present rectangle back through the position request; without a video
// window there is nothing to place.
LRESULT CCommand::OnVideoPosition(WPARAM, LPARAM) {
    if (m_pVideoWnd) {
        const CRect& video = m_pVideoWnd->GetVideoRect();
        CCommandSetVideoPositionMsg m(video.left, video.top, video.right, video.bottom, 0);
        Receive(&m);
    }
    return 0;
}

// wParam is the program's number and lParam the tick count of the wake-up. The checks come first
// and leave what is running untouched; only when all have passed is the time shift or other
// activity stopped, the source set and the countdown started.
LRESULT CCommand::OnSchedulerRecordMsg(WPARAM wParam, LPARAM lParam) {
    const int program = static_cast<int>(wParam);
    // The wake-up comes from another process: nothing running is stopped for a program this machine does not
    // hold.
    if (!m_pCommandLine || !m_pTimerSettings ||
        !m_pTimerSettings->GetProgramList()->GetProgram(static_cast<unsigned>(program))) {
        TRACE_ERROR("CCommand::OnSchedulerRecordMsg -> No timer program %d, the wake-up (tick count %ld) is ignored\n",
                    program, static_cast<long>(lParam));
        return 1;
    }
    // What the store holds now decides, not a copy read earlier: a program disarmed since, or one without a
    // length, starts nothing.
    if (!ArmedProgramInStore(program, "CCommand::OnSchedulerRecordMsg")) {
        TRACE_ERROR("CCommand::OnSchedulerRecordMsg -> Timer program %d is not armed, the wake-up is ignored\n",
                    program);
        return 1;
    }
    // One tuner: the timer program that has it is neither stopped nor replaced; a program that starts only after
    // its end waits for it, one whose time overlaps it is missed.
    if (m_nActiveTimerProgram && m_nActiveTimerProgram != program) {
        CProgram* next = m_pTimerSettings->GetProgramList()->GetProgram(static_cast<unsigned>(program));
        // A program that starts exactly at the active one's end may wait: with an end at 21:00, a
        // start at 21:00 is queued and a start at 20:59 is missed. A repeated wake-up does not
        // enter the queue twice.
        if (!(next->GetDateTime() < m_dtActiveProgramEnd)) {
            if (std::find(m_waitingWakeUps.begin(), m_waitingWakeUps.end(), program) == m_waitingWakeUps.end())
                m_waitingWakeUps.push_back(program);
            TRACE_ERROR("CCommand::OnSchedulerRecordMsg -> Timer program %d waits for the end of program %d\n", program,
                        m_nActiveTimerProgram);
        } else {
            MissTimerProgram(static_cast<unsigned>(program), m_nActiveTimerProgram);
        }
        return 1;
    }
    if (m_nActiveTimerProgram == program && m_mode.IsRecording()) {
        TRACE_ERROR("CCommand::OnSchedulerRecordMsg -> Timer program %d records already\n", program);
        return 1;
    }
    // The command line is filled for this program before the source and channel are chosen,
    // because the steps below read the channel from it.
    m_pCommandLine->SetProgram(program);
    m_pCommandLine->SetTickCount(static_cast<int>(lParam));
    FillCommandLineInfoEx();
    CProgram* record = m_pTimerSettings->GetProgramList()->GetProgram(static_cast<unsigned>(program));
    if (m_mode.IsTimeShifting()) {
        CCommandTimeshiftStartMsg stop(false);
        Receive(&stop);
        if (stop.IsAccepted()) {
            CRemoteUncheckTimeshiftButtonMsg uncheck;
            Dispatch(&uncheck);
        }
    }
    // Asked after the time shift has been ended, so it judges the state which that stop left
    // behind.
    if (m_mode.HasSomethingToStop()) {
        CCommandMediaControlMsg stop(CCommandMediaControlMsg::kStop, 1, 0);
        Receive(&stop);
    }
    // Action 1 needs no change of source or channel here; it goes straight to the countdown.
    if (record->GetAction() != 1) {
        if (SwitchToCommandLineSource() == VideoInput::Tuner) {
            try {
                // A channel that cannot be tuned is thrown into the same handler as a failure of
                // the device: it is logged, and the countdown still starts.
                if (!IsTunableChannel(m_pCommandLine->GetChannel()))
                    throw CBaseException();
                m_pPlaybackDevice->SetChannel(m_pCommandLine->GetChannel());
            } catch (const CBaseException&) {
                TRACE_ERROR("CCommand::OnSchedulerRecordMsg -> Unable to tune channel %d\n",
                            m_pCommandLine->GetChannel());
            }
        }
    }
    StartRecordCountdown();
    return 1;
}

LRESULT CCommand::OnEpgEventMessage(WPARAM wParam, LPARAM) {
    CEpgEvent event(static_cast<int>(wParam));
    Dispatch(&event);
    return 1;
}

// Pauses for a benchmark and notes that the pause is its own. If the user had already paused,
// nothing is sent or noted, so OnBenchEnd leaves that pause alone.
LRESULT CCommand::OnBenchStart(WPARAM, LPARAM) {
    if (m_mode.IsPaused())
        return 1;
    CCommandMediaControlMsg pause(CCommandMediaControlMsg::kPause, 1, 1);
    Receive(&pause);
    m_bBenchmarkPause = 1;
    return 1;
}

// Sends the pause request a second time, but only if OnBenchStart made the pause and it still
// holds.
LRESULT CCommand::OnBenchEnd(WPARAM, LPARAM) {
    if (m_mode.IsPaused() && m_bBenchmarkPause) {
        m_bBenchmarkPause = 0;
        CCommandMediaControlMsg pause(CCommandMediaControlMsg::kPause, 1, 1);
        Receive(&pause);
    }
    return 1;
}

// The code has two meanings: 70000 says that value holds the mute state, which is stored for the
// next overlay, and other codes are the volume level itself.
int CCommand::MasterVolumeChanged(LONG code, LONG value) {
    CCommand* command = s_pCommand;
    if (!command || !command->m_pVolume)
        return 0;
    const int range = command->m_pVolume->GetVolumeMax() - command->m_pVolume->GetVolumeMin();
    if (code == 70000) {
        command->m_bMuted = value != 0 ? 1 : 0;
        return 0;
    }
    // The range is tested here because it is the divisor below.
    if (!command->m_mode.ShowsVolumeLevel() || range <= 0 || !command->m_pPlaybackDevice)
        return 0;
    // A level of 16384 in a range of 65536 gives 25 percent; fractions are cut off.
    const int percent = static_cast<int>(static_cast<double>(code) / range * 100.0);
    command->m_pPlaybackDevice->AddOverlayItem(new CVolumeOverlay(percent, command->m_bMuted, 3000));
    return 0;
}

// Marks a program that lost the tuner as missed, moves it on or disarms it, and saves it.
void CCommand::MissTimerProgram(unsigned number, int busy) {
    CProgram* program = m_pTimerSettings->GetProgramList()->GetProgram(number);
    if (!program)
        return;
    TRACE_ERROR("CCommand::OnSchedulerRecordMsg -> Timer program %u overlaps timer program %d and is missed\n", number,
                busy);
    program->SetMissed(1);
    // A series goes on with its next time; a single program stays as it was, inactive and not done.
    if (!program->MoveToNextOccurrence())
        program->SetActive(0);
    // The panels and the scheduler are told only of a change that was really saved.
    if (m_pTimerSettings->GetProgramList()->SaveProgram(number)) {
        CCommandUpdateTimerProgramMsg update(program);
        Dispatch(&update);
        NotifyScheduler(s_nUpdateProgramsMsg);
    }
    // The user is told once the wake-up has been answered.
    PostMessage(kMissedProgramMessage, number, static_cast<LPARAM>(busy));
}

// An lParam of 0 means that no other program was in the way, which selects the text for a time
// that passed unattended.
LRESULT CCommand::OnMissedProgram(WPARAM wParam, LPARAM lParam) {
    // The text names the two programs where it holds "%u" (the missed one) and "%d" (the one recording).
    std::string text;
    try {
        CResourceManager own(0);
        CString format;
        format.LoadString(lParam ? IDS_TIMER_PROGRAM_MISSED : IDS_TIMER_PROGRAM_MISSED_UNATTENDED);
        text = static_cast<LPCSTR>(format);
    } catch (const CResourceManagerException&) {
    }
    if (text.empty())
        text = lParam ? "The timer program %u was not recorded: its time overlaps timer program %d."
                      : "The timer program %u was not recorded: its time passed while neither Telvio nor the "
                        "Scheduler ran.";
    // The marks are replaced one by one and not through a format call, so a translated text may
    // hold them in either order or leave one out. Programs 7 and 3 give "The timer program 7 was
    // not recorded: its time overlaps timer program 3."
    for (const auto& [mark, value] : {std::pair<const char*, long>{"%u", static_cast<long>(wParam)},
                                      std::pair<const char*, long>{"%d", static_cast<long>(lParam)}}) {
        const size_t at = text.find(mark);
        if (at != std::string::npos)
            text.replace(at, 2, std::to_string(value));
    }
    // Over the timer panel, where the program shows as missed, or the remote: the frame stays out of sight.
    try {
        CMessageOkDlg(PanelBoxOwner(CTimerToolbox::kToolboxID), IDS_TELVIO_TITLE, CString(text.c_str()));
    } catch (const CResourceManagerException&) {
    }
    return 0;
}

// Frees the tuner and wakes the program that has waited longest; the others stay queued until the
// next program ends.
void CCommand::TimerProgramEnded() {
    m_nActiveTimerProgram = 0;
    if (m_waitingWakeUps.empty())
        return;
    const int next = m_waitingWakeUps.front();
    m_waitingWakeUps.erase(m_waitingWakeUps.begin());
    // The wake-up is posted like one from the scheduler, so the program passes all the checks
    // again and is dropped if it was disarmed while waiting. It carries the present tick count,
    // not the one it first came with.
    PostMessage(s_nWakeUpMsg, static_cast<WPARAM>(next), static_cast<LPARAM>(::GetTickCount()));
}
