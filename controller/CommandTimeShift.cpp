// Time shift: the start and stop on the time-shift device with the free-space check, the moves of the decoding
// point (live, instant replay, the bar, the transport keys inside the buffer), the settings handed to the device,
// and the timers that wait for the first decodable data and move the bar.
#include "Command.h"

#include "KestoStrIds.h"
#include "TelvioStrIds.h"

#include "TSVideoPlaybackDevice.h"
#include "TimeShiftSettings.h"
#include "VolumeOutMaster.h"
#include "core/Exceptions.h"
#include "core/LogError.h"
#include "messaging/ChannelMessages.h"
#include "messaging/ControllerRequestMessages.h"
#include "messaging/PanelMessages.h"
#include "messaging/PlaybackMessages.h"
#include "messaging/WindowMessages.h"
#include "registry/Properties.h"
#include "remotes/BigRemote.h"
#include "resources/ResourceManager.h"
#include "uikit/MessageOkDlg.h"
#include "uikit/WaitDialog.h"
#include "videownd/VideoWnd.h"

#include "TimerSettings.h"

#include <win32/paths.h>

namespace {

// Drives the buffered playback through the device TimeShiftDevice finds and keeps mode, sound
// line, wait dialog and input lock in step with it. A start locks input and leaves the wait dialog
// up; OnTimeShiftReadyTimer later starts decoding and releases both, while OnTimeShiftBarTimer
// reports the position. Both timers also ask EndTimeShiftIfFailed, which sends a stop through the
// same handler a user's stop takes. The jumps, the transport keys and picture-in-picture move the
// decoding point and choose the sound to match the main picture. Device exceptions end in the log
// here, so a handler must leave its state usable after one.
constexpr int kTimeShiftToolbox = 13, kTimeShiftBar = 14;
constexpr ULONGLONG kMinimumFreeMB = 99;

} // namespace

// Yields null both when there is no playback device and when the current one is of another type,
// which is why handlers test the result before using it. The pointer is borrowed:
// m_pPlaybackDevice keeps the ownership.
CTSVideoPlaybackDevice* CCommand::TimeShiftDevice() const {
    return dynamic_cast<CTSVideoPlaybackDevice*>(m_pPlaybackDevice.get());
}

// Sound to the wave-out line, which carries the time-shifted sound.
void CCommand::SoundToWaveOut() {
    // The order matters: DisableLine follows a call whose first argument is false, and the last
    // call passes true. SoundToSelectedLine is the mirror image, so a change to one sequence
    // normally needs its counterpart in the other.
    m_pVolume->UseWaveOutLine(true, true, true);
    m_pVolume->UseWaveOutLine(false, false, true);
    m_pVolume->DisableLine();
    m_pVolume->UseWaveOutLine(true, false, true);
}

// Sound back to the selected line, which carries the live sound.
void CCommand::SoundToSelectedLine() {
    m_pVolume->UseWaveOutLine(false, true, true);
    m_pVolume->UseWaveOutLine(true, false, true);
    m_pVolume->DisableLine();
    m_pVolume->UseWaveOutLine(false, false, true);
}

// May be called with no dialog open, since deleting null does nothing. The null left behind also
// tells OnTimeShiftReadyTimer that there is no dialog to close and no input lock to release.
void CCommand::DeleteWaitDialog() {
    delete m_pWaitDialog;
    m_pWaitDialog = nullptr;
}

// Handles both directions: GetStart true starts, false stops. The message is accepted once the
// start has succeeded or the stop has run, and EndTimeShiftIfFailed relies on that answer.
void CCommand::HandleCommandTimeshiftStartMsg(CCommandTimeshiftStartMsg* message) {
    CTSVideoPlaybackDevice* ts = TimeShiftDevice();
    if (!ts)
        return;
    {
        // The current settings are handed to the device first, so the start works with the path
        // and size that the free-space check below reads.
        CTimeshiftSettingChangedMsg settings;
        Receive(&settings);
    }
    CRect screen;
    m_pVideoWnd->GetWindowRect(&screen);
    const CPoint centre = screen.CenterPoint();
    if (message->GetStart()) {
        if (!m_mode.CanStartTimeShift())
            return;
        ULARGE_INTEGER available{}, total{}, free{};
        ULONGLONG freeMB = 0;
        // If the query fails, freeMB stays 0 and the start is refused below. The available figure
        // is used because it honours the user's disk quota, unlike the total free space.
        if (::GetDiskFreeSpaceExA(m_pTimeShiftSettings->GetPath(), &available, &total, &free))
            freeMB = available.QuadPart / 1024 / 1024;
        // Two limits apply: 99 MB is refused and 100 MB passes the first test, but with a file
        // size of 2000 MB the second still refuses anything under 2000. Toolbox 13 is opened
        // instead of starting.
        if (freeMB <= kMinimumFreeMB || freeMB < m_pTimeShiftSettings->GetFileSize()) {
            CToolboxShowMsg show(kTimeShiftToolbox, 1);
            Dispatch(&show);
            return;
        }
        // Only a notice: once the dialog closes, the start goes on. A missing string resource must
        // not prevent it either, hence the empty catch.
        if (m_pTimerSettings && m_pTimerSettings->CheckForActivePrograms()) {
            try {
                CMessageOkDlg(this, IDS_TELVIO_TITLE, IDS_TIMESHIFT_TIMER_ACTIVE);
            } catch (const CResourceManagerException&) {
            }
        }
        {
            CCommandTVOutMsg off(0);
            Receive(&off);
        }
        // The start is announced before the device is asked, so the failure branch has to take it
        // back with a 0, along with the TV output, the input lock and the dialog.
        CTimeshiftStartMsg started(1);
        Dispatch(&started);
        CCommandLockInputMsg lock(1);
        Dispatch(&lock);
        DeleteWaitDialog();
        m_pWaitDialog = new CWaitDialog(centre.x, centre.y);
        // Stays false when StartTimeShift throws, so an exception and a plain refusal share one
        // failure branch.
        bool ok = false;
        try {
            ok = ts->StartTimeShift();
        } catch (const CBaseException&) {
            TRACE_ERROR("CCommand::Receive -> Unable to start time shift\n");
        }
        if (ok) {
            m_mode.SetTimeShifting(true);
            m_nTimeShiftDecodeStarts = 0;
            m_fTimeShiftWait = 0.0f;
            // The period has to agree with the 0.25 seconds that OnTimeShiftReadyTimer adds on
            // each tick; change both together. The wait dialog and the input lock stay in place
            // until that timer finds the buffer ready.
            StartTimer(kTimeShiftReadyTimer, 250);
            StartTimer(kTimeShiftBarTimer, 1000);
            const bool muted = m_bMuted != 0;
            m_pVolume->UseWaveOutLine(true, false, false);
            m_pVolume->DisableLine();
            m_pVolume->UseWaveOutLine(false, false, false);
            // A user who had muted the sound keeps it muted when the line changes.
            if (muted)
                m_pVolume->DisableLine();
            else
                m_pVolume->EnableLine();
            unsigned seconds = 0;
            ts->GetTotalBufferTime(&seconds);
            CTimeshiftUpdateMaxTimeMsg length(static_cast<int>(seconds));
            Dispatch(&length);
            message->SetAccepted();
        } else {
            CTimeshiftStartMsg stopped(0);
            Dispatch(&stopped);
            CCommandTVOutMsg on(1);
            Receive(&on);
            CCommandLockInputMsg unlock(0);
            Dispatch(&unlock);
            DeleteWaitDialog();
            try {
                CMessageOkDlg(m_pBigRemote.get(), IDS_ERROR_TITLE, IDS_TIMESHIFT_START_FAILED);
            } catch (const CResourceManagerException&) {
            }
        }
        return;
    }
    // Picture-in-picture has to go while the mode still says time shifting, because
    // HandleCommandPIPMsg refuses otherwise. Receive does the work here and Dispatch then tells
    // the other listeners.
    if (m_mode.IsPIP()) {
        CCommandPIPMsg off(0, false);
        Receive(&off);
        Dispatch(&off);
    }
    {
        CCommandLockInputMsg lock(1);
        Dispatch(&lock);
    }
    DeleteWaitDialog();
    m_pWaitDialog = new CWaitDialog(centre.x, centre.y);
    try {
        ts->StopTimeShift(m_bDisplayChanged != 0);
    } catch (const CBaseException&) {
        TRACE_ERROR("CCommand::Receive -> Unable to stop time shift\n");
    }
    // Reached after an exception too: mode, timers, sound and input lock are restored even if the
    // device could not stop properly.
    m_mode.SetTimeShifting(false);
    StopTimer(kTimeShiftReadyTimer);
    StopTimer(kTimeShiftBarTimer);
    DeleteWaitDialog();
    m_pVolume->UseWaveOutLine(false, true, true);
    m_pVolume->UseWaveOutLine(true, false, true);
    m_pVolume->EnableLine();
    m_pVolume->UseWaveOutLine(false, false, true);
    CTimeshiftStartMsg stopped(0);
    Dispatch(&stopped);
    message->SetAccepted();
    // Comes after StopTimeShift, as Windows does not delete a file that is still open without
    // delete sharing. A failure is only logged and the stop still counts as done.
    if (!::DeleteFileA(ts->GetTimeShiftFile()))
        TRACE_ERROR("Command::Receive -> Unable to delete the time shift buffer\n");
    CCommandLockInputMsg unlock(0);
    Dispatch(&unlock);
    CToolboxShowMsg hideBar(kTimeShiftBar, 0);
    Dispatch(&hideBar);
    CCommandTVOutMsg on(1);
    Receive(&on);
}

// Nothing is read from the message; the values come from m_pTimeShiftSettings. That lets the start
// handler send an empty one to itself as a way of refreshing the device.
void CCommand::HandleTimeshiftSettingChangedMsg(CTimeshiftSettingChangedMsg*) {
    CTSVideoPlaybackDevice* ts = TimeShiftDevice();
    if (!ts)
        return;
    ts->SetTimeShiftFile(m_pTimeShiftSettings->GetPath());
    ts->SetStepTime(static_cast<unsigned>(m_pTimeShiftSettings->GetStepDelay()));
    ts->SetTSDiskSpace(static_cast<unsigned>(m_pTimeShiftSettings->GetFileSize()));
    ts->SetInstantReplayDelay(static_cast<unsigned>(m_pTimeShiftSettings->GetInstantReplay()));
    BYTE block[96] = {};
    int width = 0, height = 0;
    m_pTimeShiftSettings->GetTSEncoderParams(block, &width, &height);
    ts->SetTimeShiftParameters(block, width, height);
}

void CCommand::HandleCommandTimeshiftJumpToLiveMsg(CCommandTimeshiftJumpToLiveMsg*) {
    CTSVideoPlaybackDevice* ts = TimeShiftDevice();
    if (!ts || !m_mode.IsTimeShifting())
        return;
    try {
        // Pause works as a toggle, so sending it while paused releases the pause before the jump.
        if (ts->IsDecodePaused())
            SendMediaControl(CCommandMediaControlMsg::kPause, 1, 0);
        // Go by the use, not the name: a true IsDecodeRunning goes with the live picture, as
        // OnTimeShiftBarTimer then puts the bar at its end. The sound is therefore switched only
        // when coming from the delayed picture, and in picture-in-picture only when the two are
        // swapped.
        if (!ts->IsDecodeRunning() && (!m_mode.IsPIP() || ts->IsPIPSwapped()))
            SoundToSelectedLine();
        ts->TimeShiftPreview();
    } catch (const CBaseException&) {
        TRACE_ERROR("CCommand::Receive -> Unable to jump to live\n");
    }
}

void CCommand::HandleCommandTimeshiftInstantReplayMsg(CCommandTimeshiftInstantReplayMsg*) {
    CTSVideoPlaybackDevice* ts = TimeShiftDevice();
    if (!ts || !m_mode.IsTimeShifting())
        return;
    try {
        if (!m_mode.IsPIP() || ts->IsPIPSwapped())
            SoundToWaveOut();
        if (ts->IsDecodePaused())
            SendMediaControl(CCommandMediaControlMsg::kPause, 1, 0);
        ts->InstantReplay();
    } catch (const CBaseException&) {
        TRACE_ERROR("CCommand::Receive -> Unable to replay\n");
    }
}

void CCommand::HandleTimeshiftNewPositionMsg(CTimeshiftNewPositionMsg* message) {
    CTSVideoPlaybackDevice* ts = TimeShiftDevice();
    if (!ts || !m_mode.IsTimeShifting())
        return;
    try {
        double buffered = 0, live = 0, position = 0;
        int outOfRange = 0;
        ts->GetCircularBufferState(&buffered, &live, &position, &outOfRange);
        if (ts->IsDecodeRunning())
            SoundToWaveOut();
        // The bar counts from the oldest picture held, the device on its own time scale. With live
        // at 600, 200 buffered and a bar position of 50, the decoding point becomes 600 - 200 + 50
        // = 450.
        ts->SetDecodePosition(live - buffered + message->GetPosition());
    } catch (const CBaseException&) {
        TRACE_ERROR("CCommand::Receive -> Unable to move in the time-shift buffer\n");
    }
}

void CCommand::HandleCommandCheckTimeShiftAudioMsg(CCommandCheckTimeShiftAudioMsg* message) {
    message->SetVolumeControl(m_pProperties->GetVolumeControl());
    message->SetAccepted();
}

// The transport keys inside the buffer; each is relayed, also after a failure.
void CCommand::HandleTimeShiftTransport(CCommandMediaControlMsg* message) {
    // To be called only while the playback device is a time-shift device, since the result of the
    // cast is used directly.
    CTSVideoPlaybackDevice* ts = TimeShiftDevice();
    try {
        switch (message->GetCommand()) {
        case CCommandMediaControlMsg::kPlay:
            // Play is accepted only when it releases a pause; in other states it is relayed
            // unaccepted.
            if (ts->IsDecodeViewed() && ts->IsDecodePaused()) {
                ts->PauseDecode(0);
                message->SetAccepted();
            }
            break;
        case CCommandMediaControlMsg::kPause:
            if (!m_mode.IsPIP() || ts->IsPIPSwapped())
                SoundToWaveOut();
            ts->PauseDecode(0);
            // PauseDecode has just toggled the state, so the message is accepted when the picture
            // is now paused and left unaccepted when the key resumed play.
            if (ts->IsDecodePaused())
                message->SetAccepted();
            break;
        case CCommandMediaControlMsg::kRewind:
            if (!m_mode.IsPIP() || ts->IsPIPSwapped())
                SoundToWaveOut();
            if (message->GetArgument())
                ts->BackStep();
            break;
        case CCommandMediaControlMsg::kFastForward:
            if (message->GetArgument())
                ts->ForwardStep();
            break;
        default: // Stop and Record change nothing inside the buffer
            break;
        }
    } catch (const CBaseException&) {
        TRACE_ERROR("CCommand::Receive -> Unable to start playback\n");
        // Only a failed Play changes what is shown: playback in progress is stopped, otherwise the
        // stored input comes back. The other keys leave the picture as the failure left it.
        if (message->GetCommand() == CCommandMediaControlMsg::kPlay) {
            if (m_mode.IsPlaying())
                SendMediaControl(CCommandMediaControlMsg::kStop, 1, 0);
            else
                m_pPlaybackDevice->SwitchToVideoMode(m_mode.StoredInput());
        }
    }
    Dispatch(message);
}

// A buffer whose file was refused a block (a full disk) never grows again: time shift ends, the live picture
// comes back and the user is told why. Before decoding began the wait would otherwise never end.
bool CCommand::EndTimeShiftIfFailed() {
    CTSVideoPlaybackDevice* ts = TimeShiftDevice();
    if (!ts || !m_mode.IsTimeShifting())
        return false;
    const HRESULT failure = ts->GetTimeShiftFailure();
    if (failure == S_OK)
        return false;
    // Cleared so that a pending pause does not carry over into the next time shift.
    m_bPauseWhenTimeShiftReady = 0;
    CCommandTimeshiftStartMsg stop(false);
    Receive(&stop);
    // The user did not press the button this time, so the remote is told to release it.
    if (stop.IsAccepted()) {
        CRemoteUncheckTimeshiftButtonMsg uncheck;
        Dispatch(&uncheck);
    }
    const bool diskFull = failure == HRESULT_FROM_WIN32(ERROR_DISK_FULL) ||
                          failure == HRESULT_FROM_WIN32(ERROR_HANDLE_DISK_FULL) || failure == STG_E_MEDIUMFULL;
    // Shown last, when the stop has already closed the wait dialog and unlocked the input. The
    // true returned afterwards makes the timer handlers leave at once, as their timers are
    // stopped.
    try {
        CMessageOkDlg(m_pBigRemote.get(), IDS_ERROR_TITLE, diskFull ? IDS_TIMESHIFT_DISK_FULL : IDS_TIMESHIFT_FAILED);
    } catch (const CResourceManagerException&) {
    }
    return true;
}

// Timer 200: waits until the buffer can be decoded, then decodes behind live.
void CCommand::OnTimeShiftReadyTimer() {
    CTSVideoPlaybackDevice* ts = TimeShiftDevice();
    if (!ts || !m_mode.IsTimeShifting()) {
        StopTimer(kTimeShiftReadyTimer);
        return;
    }
    // Counted before the readiness test, so the current tick is included. Ten ticks make 2.5
    // seconds, and StartDecode below receives 2 because the fraction is cut off.
    m_fTimeShiftWait += 0.25f;
    try {
        if (EndTimeShiftIfFailed())
            return;
        if (!ts->UpdateStatus())
            return;
        // Stopped before decoding starts, so that a later tick cannot start it a second time.
        StopTimer(kTimeShiftReadyTimer);
        ++m_nTimeShiftDecodeStarts;
        ts->StartDecode(static_cast<int>(m_fTimeShiftWait));
        if (m_pWaitDialog) {
            DeleteWaitDialog();
            CCommandLockInputMsg unlock(0);
            Dispatch(&unlock);
            CToolboxShowMsg bar(kTimeShiftBar, 1);
            Dispatch(&bar);
        }
        if (m_bPauseWhenTimeShiftReady) {
            m_bPauseWhenTimeShiftReady = 0;
            SendMediaControl(CCommandMediaControlMsg::kPause, 1, 0);
        }
    } catch (const CBaseException&) {
        TRACE_ERROR("CCommand::OnTimer -> The time-shift buffer cannot be decoded\n");
    }
}

// Timer 201: the bar's position and length.
void CCommand::OnTimeShiftBarTimer() {
    CTSVideoPlaybackDevice* ts = TimeShiftDevice();
    if (!ts || !m_mode.IsTimeShifting()) {
        StopTimer(kTimeShiftBarTimer);
        return;
    }
    try {
        if (EndTimeShiftIfFailed())
            return;
        double length = 0, encoder = 0, decoder = 0;
        int overwritten = 0;
        ts->GetCircularBufferState(&length, &encoder, &decoder, &overwritten);
        // The buffer is circular, so during a long pause the encoder ends up overwriting the
        // paused point. The pause is then released by sending the toggle.
        if (ts->IsDecodePaused() && overwritten) {
            SendMediaControl(CCommandMediaControlMsg::kPause, 1, 0);
            // The resume moved play to the oldest pictures held: the bar shows where it went, not where it was.
            ts->GetCircularBufferState(&length, &encoder, &decoder, &overwritten);
        }
        const int bar = static_cast<int>(length);
        // Undoes the sum in HandleTimeshiftNewPositionMsg: with length 200, encoder 600 and
        // decoder 450, the delay is 150 and the bar stands at 50. With the live picture it stands
        // at its full length.
        const int position = ts->IsDecodeRunning() ? bar : static_cast<int>(length - (encoder - decoder));
        CTimeshiftUpdateProgressbarMsg update(position, bar);
        Dispatch(&update);
    } catch (const CBaseException&) {
        TRACE_ERROR("CCommand::OnTimer -> The time-shift bar cannot be updated\n");
    }
}

// Live and delayed pictures side by side, only while time shift is on.
void CCommand::HandleCommandPIPMsg(CCommandPIPMsg* message) {
    CTSVideoPlaybackDevice* ts = TimeShiftDevice();
    if (!ts || !m_mode.IsTimeShifting()) {
        TRACE_ERROR("CCommand::Receive -> Cannot enable Picture-In-Picture, not timeshifting!\n");
        return;
    }
    try {
        if (message->GetOperation() == 0 && message->IsOn()) {
            CVideoWndCreatePIPWndMsg create;
            Dispatch(&create);
            // Another object has to create the window and accept the message; the device gets its
            // parent window before picture-in-picture is enabled.
            if (create.IsAccepted()) {
                ts->SetPIPParent(create.GetWindow());
                ts->EnablePIP(true);
                ts->SetVideoDestination(CRect(ts->GetVideoDestination()), false);
                m_pVideoWnd->EnablePIP(true);
                m_mode.SetPIP(true);
                message->SetAccepted();
            } else {
                TRACE_ERROR("Failed to create the PIP window!\n");
            }
            if (!ts->IsPIPSwapped()) {
                m_pVolume->UseWaveOutLine(true, false, true);
                m_pVolume->DisableLine();
                m_pVolume->UseWaveOutLine(false, false, true);
            }
        } else if (message->GetOperation() == 0) {
            if (!m_mode.IsPIP()) {
                TRACE_ERROR("CCommand::Receive -> Cannot disable PIP since it is not enabled\n");
                return;
            }
            // Asked before picture-in-picture is taken down, because the choice between returning
            // to live and staying in the delayed picture depends on it further on.
            const bool swapped = ts->IsPIPSwapped();
            ts->SetPIPParent(nullptr);
            m_pVideoWnd->EnablePIP(false);
            ts->EnablePIP(false);
            CVideoWndDestroyPIPWndMsg destroy;
            Dispatch(&destroy);
            m_mode.SetPIP(false);
            message->SetAccepted();
            // The video is hidden while the view changes and shown again once the right picture is
            // selected.
            ts->SetVisible(false);
            ts->ViewDecode(true);
            if (!swapped) {
                ts->TimeShiftPreview();
                m_pVolume->UseWaveOutLine(true, false, true);
                m_pVolume->DisableLine();
                m_pVolume->UseWaveOutLine(false, false, true);
            }
            ts->SetVisible(true);
            if (!ts->IsDecodeRunning()) {
                m_pVolume->UseWaveOutLine(false, false, true);
                m_pVolume->DisableLine();
                m_pVolume->UseWaveOutLine(true, false, true);
            }
        } else if (message->GetOperation() == 1 && m_mode.IsPIP()) {
            m_pVideoWnd->EnablePIP(false);
            ts->SwapPIP();
            m_pVideoWnd->EnablePIP(true);
            // Sound follows the main picture: the wave-out line when the swap has put a delayed
            // picture there, otherwise the selected line.
            if (ts->IsPIPSwapped() && !ts->IsDecodeRunning())
                SoundToWaveOut();
            else
                SoundToSelectedLine();
            message->SetAccepted();
        }
    } catch (const CBaseException&) {
        TRACE_ERROR("CCommand::Receive -> Picture-in-picture failed\n");
    }
}
