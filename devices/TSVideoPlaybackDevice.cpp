/*
 * Moves the machine between the live graph and the time-shift graph, and between the live and the
 * delayed picture within the latter. StartTimeShift builds the graph and starts the recording;
 * StartDecode comes later, once UpdateStatus gives nonzero, and parks the decoder at the live
 * point. From then on m_bDecodedView, m_bAtLive and m_bPaused decide how a pause, replay, step or
 * seek is carried out. The manager places and shows the pictures, while the capture device behind
 * TS() moves the decoder.
 */
#include "TSVideoPlaybackDevice.h"

#include "core/Exceptions.h"
#include "core/LogError.h"
#include "threads/Win32AutoLock.h"

#include "mfc/CWnd.h"

#include <algorithm>

namespace {

constexpr const char* kTimeShiftFileName = "VorkelTimeShift.mpg";
// Seconds inside the oldest end of the buffer where play resumes after the writer overwrote the paused picture.
constexpr double kOverwrittenMargin = 2.0;

} // namespace

CTSVideoPlaybackDevice::CTSVideoPlaybackDevice(CDispatcher* pOwner) : CVideoPlaybackDevice(pOwner) {}

CTSVideoPlaybackDevice::~CTSVideoPlaybackDevice() = default;

// Takes the place of the base's version, so that the base's live code drives the time-shift device
// too. It must run before the other calls: until then TS() throws.
void CTSVideoPlaybackDevice::Initialize() {
    m_pCaptureDevice = std::make_unique<CTSAMCaptureDevice>(&m_manager, this);
}

CTSAMCaptureDevice& CTSVideoPlaybackDevice::TS() {
    // The cast gives null both for a device of another type and for none at all, so one test
    // covers both.
    auto* ts = dynamic_cast<CTSAMCaptureDevice*>(m_pCaptureDevice.get());
    if (!ts) {
        TRACE_ERROR("CTSVideoPlaybackDevice -> no time-shift capture device\n");
        throw CVideoPlaybackDeviceException();
    }
    return *ts;
}

HWND CTSVideoPlaybackDevice::MainWindow() const {
    return m_pVideoParent ? m_pVideoParent->GetSafeHwnd() : nullptr;
}

HWND CTSVideoPlaybackDevice::PIPWindow() const {
    return m_pPIPWnd ? m_pPIPWnd->GetSafeHwnd() : nullptr;
}

// ---- time shift ----

bool CTSVideoPlaybackDevice::StartTimeShift() {
    JoinStartTune(); // a start's tune still settling ends before the graph is rebuilt
    CTSAMCaptureDevice& ts = TS();
    // Overlay, picture and graph go down in this order before InitTimeShift replaces the graph
    // they belong to.
    ActivateOverlay(false);
    m_manager.SetVisible(false);
    m_manager.Stop();
    try {
        ts.InitTimeShift();
    } catch (...) {
        // The live graph is already gone: put it back before the caller hears of the failure.
        StopTimeShift(false);
        throw;
    }
    // The second way to fail: no exception, only the flag. The live picture is put back here too,
    // and the caller gets false instead of a throw.
    if (ts.IsGraphFailed()) {
        StopTimeShift(false);
        return false;
    }
    m_manager.SetVideoParent(MainWindow());
    m_manager.SetVideoDestination(m_destination);
    // The source chosen for the live graph is carried over; a channel means something for the
    // tuner alone.
    ts.SetTSSource(ts.GetSource());
    if (ts.GetSource() == eTuner)
        ts.SetChannel(m_nChannel);
    ts.StartTimeShift();
    ActivateOverlay(true);
    m_manager.SetVisible(true);
    m_manager.Start();
    m_runEvent.Set();
    m_manager.SetTimeShiftActive(true);
    return true;
}

// With keepDown false the live picture comes back, which StartTimeShift also uses to recover; with
// true the video stays down.
void CTSVideoPlaybackDevice::StopTimeShift(bool keepDown) {
    JoinStartTune(); // a start's tune still settling ends before the graph is rebuilt
    CTSAMCaptureDevice& ts = TS();
    ActivateOverlay(false);
    // This does nothing while picture in picture is on, so the parents and flags of that mode are
    // reset separately below.
    if (m_bDecodedView)
        ViewDecode(false);
    // Picture in picture goes with the decode graph; flags left set would keep the view switch off for good.
    if (PIPOn())
        m_manager.SetTimeshiftPIPParents(false, nullptr, nullptr);
    m_bPIPDelayedInMain = m_bPIPLiveInMain = false;
    m_bAtLive = false;
    ts.StopTimeShift(keepDown);
    if (!keepDown) {
        ActivateOverlay(true);
        m_manager.SetTimeShiftActive(false);
        m_manager.SetDecodedView(false);
        m_manager.SetVisible(false);
        m_manager.SetVideoParent(MainWindow());
        m_manager.SetVisible(true);
        m_manager.SetVideoDestination(m_destination);
        // The device is not in playback mode here, so this selects the source, tunes if it is the
        // tuner, and runs the live graph again.
        SwitchToVideoMode(ts.GetSource());
        SetOverlayMode();
        m_bDecodedView = false;
        m_bPaused = false;
        if (!ts.IsGraphFailed())
            SetTask();
    } else {
        m_manager.SetTimeShiftActive(false);
        m_bDecodedView = false;
        m_bPaused = false;
        // Makes the base's destructor leave the video's parent window alone.
        m_bKeepParent = true;
    }
}

int CTSVideoPlaybackDevice::UpdateStatus() {
    return TS().CanPlayFile();
}

void CTSVideoPlaybackDevice::StartDecode(int) {
    CTSAMCaptureDevice& ts = TS();
    // The same test as UpdateStatus. When it fails the view stays as it was, so the call can be
    // repeated later.
    if (ts.CanPlayFile()) {
        ts.StartDecode();
        // The decode graph settles on the file before it is paused at the live point.
        Sleep(500);
        // Mode 1 goes together with m_bAtLive, here and in TimeShiftPreview; the freezes at the
        // live point in PauseDecode pass 0.
        ts.PauseDecode(1);
        ViewDecode(true);
        m_bAtLive = true;
    } else {
        TRACE_ERROR("CTSVideoPlaybackDevice::StartDecode -> Not enough info available to start the decoder\n");
    }
    m_bPaused = false;
}

void CTSVideoPlaybackDevice::ViewDecode(bool showDecoded) {
    if (PIPOn() || m_bDecodedView == showDecoded)
        return;
    // The video is hidden and without a parent while the view changes, then gets window and place
    // again. The flag is set last, so an exception on the way leaves it at the old view.
    m_manager.SetVisible(false);
    m_manager.SetVideoParent(nullptr);
    m_manager.SetDecodedView(showDecoded);
    m_manager.SetVideoParent(MainWindow());
    m_manager.SetVideoDestination(m_destination);
    m_manager.SetVisible(true);
    m_bDecodedView = showDecoded;
}

// Works as a toggle over four states: delayed picture playing, decoder parked at live, paused, and
// live picture viewed. Only the first uses the mode given; the third resumes, and the others
// freeze the picture at the live point.
void CTSVideoPlaybackDevice::PauseDecode(int mode) {
    CTSAMCaptureDevice& ts = TS();
    if (m_bDecodedView && !m_bPaused && !m_bAtLive) {
        ts.PauseDecode(mode);
        m_bPaused = true;
    } else if (m_bDecodedView && !m_bPaused && m_bAtLive) {
        // Hidden until the frozen picture is ready, so the decoder's jump to live is not seen.
        m_manager.SetVisible(false);
        ts.StartDecode();
        ts.PositionDecodeToLive();
        // The decoder reaches the live point before its picture is frozen.
        Sleep(300);
        ts.PauseDecode(0);
        m_manager.SetVisible(true);
        m_bPaused = true;
        m_bAtLive = false;
    } else if (m_bDecodedView && m_bPaused) {
        ts.StartDecode();
        // Paused longer than the buffer holds: the writer has overwritten the picture's place, and the reader
        // would go on with whatever lies there now. Play goes on from the oldest pictures held instead, a little
        // inside the window: its edge moves on as fast as the pictures play.
        double buffered = 0, live = 0, position = 0;
        int outOfRange = 0;
        ts.GetCircularBufferState(&buffered, &live, &position, &outOfRange);
        // With 600 seconds buffered and live at 1000 the oldest picture is at 400, and play
        // resumes at 402. With only 3 seconds buffered half of them is less than the margin, so it
        // resumes at 998.5.
        if (outOfRange)
            ts.SetDecodePosition(live - buffered + std::min(kOverwrittenMargin, buffered / 2));
        m_bPaused = false;
    } else {
        ViewDecode(true);
        ts.PositionDecodeToLive();
        ts.PauseDecode(0);
        m_bPaused = true;
    }
}

void CTSVideoPlaybackDevice::TimeShiftPreview() {
    TS().PauseDecode(1);
    m_bAtLive = true;
    m_bDecodedView = true;
}

void CTSVideoPlaybackDevice::InstantReplay() {
    CTSAMCaptureDevice& ts = TS();
    if (m_bDecodedView && !m_bAtLive) {
        ts.InstantReplay();
    } else if (m_bDecodedView) {
        // A parked decoder must run before it is moved. Clearing m_bAtLive sends the next replay
        // to InstantReplay instead of measuring from live again.
        ts.StartDecode();
        ts.InstantReplayFromLive();
        m_bAtLive = false;
    } else {
        ViewDecode(true);
        ts.InstantReplayFromLive();
    }
}

void CTSVideoPlaybackDevice::BackStep() {
    CTSAMCaptureDevice& ts = TS();
    if (m_bDecodedView && !m_bAtLive) {
        ts.BackStep();
    } else if (m_bDecodedView) {
        ts.StartDecode();
        ts.BackStepFromLive();
        m_bAtLive = false;
    } else {
        ViewDecode(true);
        ts.BackStepFromLive();
    }
    // A step taken while paused ends paused, and m_bPaused stays set, so the next PauseDecode
    // resumes play.
    if (m_bPaused)
        ts.Pause();
}

void CTSVideoPlaybackDevice::ForwardStep() {
    // Nothing lies ahead of the live point, so there is no step to take from it.
    if (!m_bDecodedView || m_bAtLive)
        return;
    CTSAMCaptureDevice& ts = TS();
    ts.ForwardStep();
    if (m_bPaused)
        ts.Pause();
}

void CTSVideoPlaybackDevice::SetDecodePosition(double seconds) {
    CTSAMCaptureDevice& ts = TS();
    if (m_bDecodedView && !m_bAtLive) {
        ts.SetDecodePosition(seconds);
    } else if (m_bDecodedView) {
        ts.StartDecode();
        ts.SetDecodePosition(seconds);
        m_bAtLive = false;
    } else {
        // The position is set before the view switches, so the delayed picture comes up at its
        // target. Seconds are on the scale of the positions GetCircularBufferState gives.
        ts.SetDecodePosition(seconds);
        ViewDecode(true);
    }
    if (m_bPaused)
        ts.Pause();
}

void CTSVideoPlaybackDevice::GetCircularBufferState(double* pBuffered, double* pLive, double* pPosition,
                                                    int* pOutOfRange) {
    // Read into a local so that the limit below works even when the caller passes no pLive. With
    // live at 120.00 a position of 120.03 is reported as 120.00.
    double live = 0;
    TS().GetCircularBufferState(pBuffered, &live, pPosition, pOutOfRange);
    if (pLive)
        *pLive = live;
    // The decoder's clock runs on a picture's length past the last one encoded; nothing plays past live.
    if (pPosition && *pPosition > live)
        *pPosition = live;
}

void CTSVideoPlaybackDevice::GetTotalBufferTime(unsigned int* pSeconds) {
    TS().GetTotalBufferTime(pSeconds);
}

HRESULT CTSVideoPlaybackDevice::GetTimeShiftFailure() {
    return TS().GetTimeShiftFailure();
}

// ---- settings ----

void CTSVideoPlaybackDevice::SetTimeShiftFile(CString folder) {
    const std::string base(static_cast<LPCSTR>(folder));
    const std::string path = base + (!base.empty() && base.back() == '\\' ? "" : "\\") + kTimeShiftFileName;
    TS().SetTimeShiftFile(CString(path.c_str()));
}

void CTSVideoPlaybackDevice::SetStepTime(unsigned int seconds) {
    TS().SetStepTime(seconds);
}

void CTSVideoPlaybackDevice::SetTSDiskSpace(unsigned int megabytes) {
    // Widened before the multiplication: 4096 megabytes are 2^32 bytes, which would wrap to 0 in
    // 32 bits.
    m_bufferSize = static_cast<std::uint64_t>(megabytes) * 1024 * 1024;
    TS().SetBufferSize(m_bufferSize);
}

void CTSVideoPlaybackDevice::SetInstantReplayDelay(unsigned int seconds) {
    TS().SetInstantReplayDelay(seconds);
}

void CTSVideoPlaybackDevice::SetTimeShiftParameters(const BYTE* pBlock, int width, int height) {
    TS().SetTimeShiftParameters(pBlock, width, height);
}

CString CTSVideoPlaybackDevice::GetTimeShiftFile() {
    return TS().GetTimeShiftFile();
}

// ---- picture in picture ----

void CTSVideoPlaybackDevice::SetPIPVideoDestination(const RECT* pRect) {
    m_pipDestination = *pRect;
    m_manager.SetPIPVideoDestination(m_pipDestination);
}

void CTSVideoPlaybackDevice::EnablePIP(bool enable) {
    if (enable) {
        m_manager.SetVisible(false);
        m_manager.SetVideoParent(nullptr);
        // The main window keeps the picture it had and the small window gets the other one.
        if (m_bDecodedView) {
            m_manager.SetTimeshiftPIPParents(true, MainWindow(), PIPWindow());
            m_bPIPDelayedInMain = true;
            m_bPIPLiveInMain = false;
        } else {
            m_manager.SetTimeshiftPIPParents(false, MainWindow(), PIPWindow());
            m_bPIPDelayedInMain = false;
            m_bPIPLiveInMain = true;
        }
        m_manager.SetVisible(true);
        // Set in both layouts, because the delayed picture is now on screen in one of the windows
        // and pause, step and seek must act on it.
        m_bDecodedView = true;
        return;
    }
    m_manager.SetVisible(false);
    m_manager.SetTimeshiftPIPParents(false, nullptr, nullptr);
    // The flags tell which picture the main window goes back to. The manager is called directly,
    // since ViewDecode refuses to act while either flag is set.
    if (m_bPIPDelayedInMain) {
        m_manager.SetDecodedView(true);
        m_manager.SetVideoParent(MainWindow());
        m_manager.SetVideoDestination(m_destination);
        m_bDecodedView = true;
    } else if (m_bPIPLiveInMain) {
        m_manager.SetDecodedView(false);
        m_manager.SetVideoParent(MainWindow());
        m_manager.SetVideoDestination(m_destination);
        m_bDecodedView = false;
    } else {
        TRACE_ERROR("CTSVideoPlaybackDevice::EnablePIP -> Error disabling PIP\n");
    }
    m_manager.SetVisible(true);
    m_bPIPDelayedInMain = false;
    m_bPIPLiveInMain = false;
}

void CTSVideoPlaybackDevice::SwapPIP() {
    m_manager.SetVisible(false);
    m_manager.SetVideoParent(nullptr);
    // The present layout is asked of the manager, not taken from the flags. Both branches set a
    // flag without testing PIPOn(), so this is for use while picture in picture is showing.
    if (m_manager.GetPIPMode() != 0) {
        m_manager.SetTimeshiftPIPParents(false, nullptr, nullptr);
        m_manager.SetTimeshiftPIPParents(true, MainWindow(), PIPWindow());
        m_manager.SetVideoDestination(m_destination);
        m_bPIPDelayedInMain = true;
        m_bPIPLiveInMain = false;
    } else {
        m_manager.SetDecodedView(false);
        m_manager.SetTimeshiftPIPParents(false, nullptr, nullptr);
        m_manager.SetTimeshiftPIPParents(false, MainWindow(), PIPWindow());
        m_manager.SetVideoDestination(m_destination);
        m_bPIPDelayedInMain = false;
        m_bPIPLiveInMain = true;
    }
    m_manager.SetVisible(true);
}
