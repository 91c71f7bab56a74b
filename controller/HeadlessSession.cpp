// The scripted session, in tenths of a second: tune channel 3, a screenshot, record five seconds, a snapshot,
// pause and resume (in the time-shift buffer when the machine carries time shift, else the live picture), three
// seconds of the recording played back, and close.
#include "HeadlessSession.h"

#include "Command.h"

#include "TSVideoPlaybackDevice.h"
#include "VideoPlaybackDevice.h"
#include "messaging/ChannelMessages.h"
#include "messaging/ControllerRequestMessages.h"
#include "messaging/PlaybackMessages.h"

#include "PlayList.h"

#include "desktop/desktop.h"
#include "gdi/surface.h"
#include "mfc/CWinApp.h"

#include <user/winuser.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The timer callback is static and receives no object, so it reaches the session's state here.
CHeadlessSession g_session;

// Ticks of 100 ms, counted once the main window exists: kRecord to kStopRecord is 50 ticks, five
// seconds. kDecodeWait counts waiting ticks in m_decodeWait instead, so its being equal to kResume
// has no effect.
enum : DWORD {
    kTune = 5,
    kShot = 20,
    kRecord = 25,
    kStopRecord = 75,
    kSnapshot = 80,
    kPause = 110,
    kResume = 150,
    kEndPause = 180,
    kPlay = 190,
    kStopPlay = 220,
    kEnd = 230,
    kDecodeWait = 150,
};

} // namespace

void CHeadlessSession::Start() {
    const char* session = std::getenv("TELVIO_SESSION");
    if (!session || telvio::desktop::HasDisplayWindow())
        return;
    // The picture's path is all that follows the first colon, so later colons stay in it:
    // "20:a:b.png" gives "a:b.png". Without a colon, or with nothing after it, no session starts.
    const char* colon = std::strchr(session, ':');
    if (!colon || !colon[1])
        return;
    g_session.m_strPicture = colon + 1;
    g_session.m_closeAt = kEnd;
    // Without a window the system picks the timer's id and ignores the 0 passed, so the returned
    // id must be kept for KillTimer. Ticks arrive only while this thread dispatches messages.
    g_session.m_timer = ::SetTimer(nullptr, 0, 100, &CHeadlessSession::Tick);
}

void CALLBACK CHeadlessSession::Tick(HWND, UINT, UINT_PTR, DWORD) {
    CWinApp* app = AfxGetApp();
    auto* command = app ? dynamic_cast<CCommand*>(app->m_pMainWnd) : nullptr;
    // Once the main window is gone no request can be delivered, so the rest of the script is
    // dropped.
    if (!command || !command->m_hWnd) {
        ::KillTimer(nullptr, g_session.m_timer);
        return;
    }
    // The script's clock does not advance during the wait, so later steps move by its length: 20
    // waiting ticks put the resume two seconds later.
    if (g_session.WaitForDecoding(command))
        return;
    ++g_session.m_ticks;
    g_session.Step(command);
}

// Time shift decodes its buffer a few seconds after it starts: the script stands still until then (15 seconds at
// most) and pauses the delayed picture, so the pause lasts as long as the script says.
bool CHeadlessSession::WaitForDecoding(CCommand* command) {
    if (!m_bPauseWhenDecoding)
        return false;
    auto* ts = dynamic_cast<CTSVideoPlaybackDevice*>(command->GetPlaybackDevice());
    // Time shift that is not running by the tick after the request cancels the pause, and the
    // script goes on without it.
    if (!ts || !command->IsTimeShifting()) {
        m_bPauseWhenDecoding = false;
        return false;
    }
    if (!ts->IsDecodeViewed()) {
        // The 150th tick without decoding gives up; the script then continues with nothing paused.
        if (++m_decodeWait < kDecodeWait)
            return true;
        m_bPauseWhenDecoding = false;
        std::printf("Session: the time-shift buffer did not decode\n");
        std::fflush(stdout);
        return false;
    }
    m_bPauseWhenDecoding = false;
    std::printf("Session: time shift, paused\n");
    std::fflush(stdout);
    Media(command, CCommandMediaControlMsg::kPause, 1, 0);
    return false;
}

void CHeadlessSession::Media(CCommand* command, int code, int first, int second) {
    CCommandMediaControlMsg m(code, first, second);
    command->Receive(&m);
}

void CHeadlessSession::Report(const CString& file) {
    if (file.IsEmpty())
        return;
    std::printf("File: %s\n", static_cast<LPCSTR>(file));
    // Output to a pipe or file is buffered, so without the flush a reader would get the line late.
    std::fflush(stdout);
}

void CHeadlessSession::Screenshot() {
    auto screen = telvio::desktop::Composite();
    // The screen is composed before the GDI lock is taken; the lock is then held while the picture
    // is written.
    auto lock = telvio::gdi::LockGdi();
    if (screen && telvio::gdi::WritePng(*screen, m_strPicture))
        std::printf("Screenshot: %s\n", m_strPicture.c_str());
    else
        std::printf("The screenshot could not be written to %s\n", m_strPicture.c_str());
    std::fflush(stdout);
}

void CHeadlessSession::Step(CCommand* command) {
    // Each call brings a tick count one higher, so a step runs exactly once, and ticks between
    // steps fall to the default.
    switch (m_ticks) {
    case kTune: {
        std::printf("Session: tuning channel 3\n");
        CCommandChannelControlMsg tune(CCommandChannelControlMsg::kGoTo, 3, false);
        command->Receive(&tune);
        break;
    }
    case kShot:
        Screenshot();
        break;
    case kRecord:
        std::printf("Session: recording five seconds\n");
        Media(command, CCommandMediaControlMsg::kRecord, 1, 1);
        break;
    case kStopRecord:
        if (command->IsRecording()) {
            // The name is taken while the recording still runs and reported after the stop
            // request. If no recording started it stays empty, which makes kPlay skip the
            // playback.
            m_strRecording = command->GetRecordFile();
            Media(command, CCommandMediaControlMsg::kStop, 1, 0);
            Report(m_strRecording);
        } else {
            std::printf("Session: the recording did not start\n");
        }
        break;
    case kSnapshot:
        std::printf("Session: a snapshot\n");
        {
            CCommandSnapshotMsg snapshot;
            command->Receive(&snapshot);
        }
        break;
    case kPause:
        // Kept for kResume, which must follow the same branch as this pause.
        m_bTimeShift = command->IsTimeShiftCapable();
        if (m_bTimeShift) {
            // The remote's time-shift button, which starts it whatever the start-up setting (the play key does
            // only on demand, else it plays the last recording); the pause follows once decoding runs.
            CCommandTimeshiftStartMsg start(true);
            command->Receive(&start);
            m_bPauseWhenDecoding = true;
            m_decodeWait = 0;
        } else {
            std::printf("Session: this machine carries no time shift; the live picture is paused\n");
            Media(command, CCommandMediaControlMsg::kPause, 1, 1);
        }
        break;
    case kResume:
        if (m_bTimeShift)
            std::printf(command->IsTimeShifting() ? "Session: time shift runs; resumed\n"
                                                  : "Session: time shift did not start\n");
        else
            std::printf("Session: resumed\n");
        // Time shift resumes with a play request. The live picture gets the pause request that
        // held it once more, and only while the program is paused.
        if (m_bTimeShift && command->IsTimeShifting())
            Media(command, CCommandMediaControlMsg::kPlay, 1, 0);
        else if (command->IsPaused())
            Media(command, CCommandMediaControlMsg::kPause, 1, 1);
        break;
    case kEndPause:
        if (command->IsTimeShifting()) {
            CCommandTimeshiftStartMsg stop(false);
            command->Receive(&stop);
        }
        break;
    case kPlay:
        // Playback needs the recording to be in the playlist; otherwise the step passes silently,
        // and kStopPlay sends a stop only if something plays.
        if (command->GetPlayList() && !m_strRecording.IsEmpty() && command->GetPlayList()->SearchFile(m_strRecording)) {
            std::printf("Session: playing the recording back\n");
            // Made current first, so that the play request takes this file.
            command->GetPlayList()->SetCurrentFile(m_strRecording);
            Media(command, CCommandMediaControlMsg::kPlay, 1, 0);
        }
        break;
    case kStopPlay:
        if (command->IsPlaying())
            Media(command, CCommandMediaControlMsg::kStop, 1, 0);
        // The snapshot asked for at tick 80 is listed only here, at least 14 seconds later.
        Report(command->GetSnapshotFile());
        break;
    default:
        break;
    }
    std::fflush(stdout);
    // Tick 230 is the first to pass, 23 seconds of script plus any wait for decoding.
    if (m_ticks < m_closeAt)
        return;
    ::KillTimer(nullptr, m_timer);
    m_timer = 0;
    std::printf("Session: closing\n");
    std::fflush(stdout);
    // Posted, not sent, so this callback returns before the window handles the close.
    command->PostMessage(WM_CLOSE, 0, 0);
}
