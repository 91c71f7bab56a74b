// Recording control shared by the record handler and the timers: the free-space check and the start on the
// device, the time that fits on the file's drive, and the status overlays of a recording.
#include "Command.h"

#include "KestoStrIds.h"
#include "TelvioIds.h"
#include "TelvioStrIds.h"

#include "MiniRecordingResultsOverlay.h"
#include "RecordingResultsOverlay.h"
#include "VideoPlaybackDevice.h"
#include "core/Exceptions.h"
#include "core/LogError.h"
#include "messaging/WindowMessages.h"
#include "remotes/BigRemote.h"
#include "resources/ResourceManager.h"
#include "uikit/MessageOkDlg.h"

#include "CommandLineInfoEx.h"
#include "PlayList.h"
#include "PlaylistSettings.h"
#include "Program.h"
#include "ProgramList.h"
#include "RecordSettings.h"
#include "RecordToolbox.h"
#include "TimerProgramOverlay.h"
#include "TimerSettings.h"
#include "captions/CCSettings.h"
#include "channels/ChannelList.h"
#include "messaging/ChannelMessages.h"
#include "messaging/ControllerRequestMessages.h"
#include "messaging/PanelMessages.h"
#include "messaging/PlaybackMessages.h"
#include "registry/Properties.h"
#include "uikit/Toolbox.h"
#include "videownd/VideoWnd.h"

#include <user/winuser.h>

#include <win32/paths.h>

#include <cmath>
#include <cstring>

namespace {

// The root of a file name's drive ("C:\").
CString DriveRoot(const CString& fileName) {
    if (fileName.GetLength() < 2 || fileName[1] != ':')
        return CString();
    return fileName.Left(2) + "\\";
}

bool IsDirectory(const CString& path) {
    const DWORD attributes = ::GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Characters no file name may hold.
bool HasForbiddenCharacter(const CString& name) {
    for (int i = 0; i < name.GetLength(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 32 || std::strchr("<>:\"/\\|?*", c))
            return true;
    }
    return false;
}

// Why no new file of this name can be written: a text of the program's own resources (0 when it can be written)
// and what the text names (the drive, the folder or the name). The drive is asked first, so a missing drive or a
// read-only one is not told as a lack of space; then the file is created for real and removed, so what the
// drive answers decides.
// The full path of a usable file name, or empty: too long a path or name, no name, a character no name holds.
CString UsablePath(const CString& fileName) {
    char full[MAX_PATH] = {};
    const DWORD length = ::GetFullPathNameA(fileName, sizeof full, full, nullptr);
    const CString path = full;
    const int slash = path.ReverseFind('\\');
    const CString name = slash >= 0 ? path.Mid(slash + 1) : path;
    if (fileName.IsEmpty() || length == 0 || length >= sizeof full || name.IsEmpty() || name.GetLength() > 255 ||
        HasForbiddenCharacter(name))
        return CString();
    return path;
}

UINT WhyNotWritable(const CString& fileName, ULONGLONG bytesNeeded, CString& subject) {
    const CString path = UsablePath(fileName);
    subject = fileName;
    if (path.IsEmpty())
        return IDS_FILE_BAD_NAME;
    const int slash = path.ReverseFind('\\');
    const CString name = path.Mid(slash + 1);
    const CString root = DriveRoot(path);
    subject = root.IsEmpty() ? path : root.Left(2);
    if (root.IsEmpty() || ::GetDriveTypeA(root) == DRIVE_NO_ROOT_DIR || !IsDirectory(root))
        return IDS_FILE_NO_DRIVE;
    DWORD flags = 0;
    if (::GetVolumeInformationA(root, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
        (flags & FILE_READ_ONLY_VOLUME))
        return IDS_FILE_READ_ONLY;
    const CString folder = path.Left(slash);
    subject = folder;
    if (folder.GetLength() > 2 && !IsDirectory(folder))
        return IDS_FILE_NO_FOLDER;
    const HANDLE probe = ::CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        subject = root.Left(2);
        switch (error) {
        case ERROR_WRITE_PROTECT:
            return IDS_FILE_READ_ONLY;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return IDS_FILE_DISK_FULL;
        case ERROR_PATH_NOT_FOUND:
            subject = folder;
            return IDS_FILE_NO_FOLDER;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_FILENAME_EXCED_RANGE:
            subject = name;
            return IDS_FILE_BAD_NAME;
        default:
            subject = path;
            return IDS_FILE_NOT_WRITABLE;
        }
    }
    ::CloseHandle(probe);
    ::DeleteFileA(path);
    ULARGE_INTEGER available{}, total{}, free{};
    subject = root.Left(2);
    if (bytesNeeded && ::GetDiskFreeSpaceExA(root, &available, &total, &free) && available.QuadPart < bytesNeeded)
        return IDS_FILE_DISK_FULL;
    return 0;
}

} // namespace

CWnd* CCommand::PanelBoxOwner(int toolboxId) {
    CToolbox* panel = FindToolbox(toolboxId);
    if (panel && panel->m_hWnd && panel->IsWindowVisible())
        return panel;
    // The frame stays out of sight: the remote the user pressed is where the box is seen.
    if (m_pBigRemote && m_pBigRemote->m_hWnd && m_pBigRemote->IsWindowVisible())
        return m_pBigRemote.get();
    return this;
}

CWnd* CCommand::BoxCentre() {
    if (m_pVideoWnd && m_pVideoWnd->m_hWnd && m_pVideoWnd->IsWindowVisible() && !m_pVideoWnd->IsIconic())
        return m_pVideoWnd.get();
    if (m_pBigRemote && m_pBigRemote->m_hWnd && m_pBigRemote->IsWindowVisible() && !m_pBigRemote->IsIconic())
        return m_pBigRemote.get();
    return nullptr;
}

bool CCommand::RefuseUnwritableFile(const CString& fileName, ULONGLONG bytesNeeded, UINT leadId, int toolboxId) {
    CString subject;
    const UINT reasonId = WhyNotWritable(fileName, bytesNeeded, subject);
    if (!reasonId)
        return false;
    TellRefusal(leadId, reasonId, subject, toolboxId);
    return true;
}

bool CCommand::RefuseUnusableName(const CString& fileName, UINT leadId, int toolboxId) {
    if (!UsablePath(fileName).IsEmpty())
        return false;
    TellRefusal(leadId, IDS_FILE_BAD_NAME, fileName, toolboxId);
    return true;
}

void CCommand::TellRefusal(UINT leadId, UINT reasonId, const CString& subject, int toolboxId) {
    CString lead, reason;
    try {
        CResourceManager own(0);
        lead.LoadString(leadId);
        reason.LoadString(reasonId);
    } catch (const CResourceManagerException&) {
    }
    // The name goes in as it is: a "%" in it is no format.
    const int at = reason.Find("%s");
    if (at >= 0)
        reason = reason.Left(at) + "\"" + subject + "\"" + reason.Mid(at + 2);
    TRACE_ERROR("CCommand::Receive -> %s %s\n", static_cast<LPCSTR>(lead), static_cast<LPCSTR>(reason));
    try {
        CMessageOkDlg(PanelBoxOwner(toolboxId), IDS_ERROR_TITLE, lead + "\n" + reason);
    } catch (const CResourceManagerException&) {
    }
}

ULONGLONG CCommand::GetFreeDiskSpaceMB(const CString& fileName) {
    const CString root = DriveRoot(fileName);
    if (root.IsEmpty())
        return 0;
    ULARGE_INTEGER available{}, total{}, free{};
    ULONGLONG bytes = 0;
    if (::GetDiskFreeSpaceExA(root, &available, &total, &free)) {
        bytes = available.QuadPart;
    } else if (::GetLastError() == ERROR_CALL_NOT_IMPLEMENTED) {
        DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
        if (!::GetDiskFreeSpaceA(root, &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters))
            return 0;
        bytes = static_cast<ULONGLONG>(sectorsPerCluster) * bytesPerSector * freeClusters;
    } else {
        return 0;
    }
    return bytes / 1024 / 1024;
}

bool CCommand::DurationFits(ULONGLONG freeMB, double dataRate, unsigned& duration) {
    if (!(dataRate > 0.0)) {
        duration = 0;
        return false;
    }
    const double seconds = std::floor(static_cast<double>(freeMB) / dataRate);
    const unsigned fits = seconds >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<unsigned>(seconds);
    if (fits >= duration)
        return true;
    duration = fits;
    return false;
}

bool CCommand::IsDurationValid(const CString& fileName, unsigned& duration) {
    return DurationFits(GetFreeDiskSpaceMB(fileName), m_pRecordSettings->GetDataRate(), duration);
}

void CCommand::StartRecording(const CString& fileName, const BYTE* videoFormat, const WAVEFORMATEX* audioFormat,
                              unsigned duration) {
    if (!m_mode.CanRecord() || m_pPlaybackDevice->IsPaused())
        return;
    m_bRecordVideo = videoFormat ? 1 : 0;
    if (videoFormat)
        m_pPlaybackDevice->SetVideoCaptureFormat(videoFormat);
    m_bRecordAudio = audioFormat ? 1 : 0;
    if (audioFormat)
        m_pPlaybackDevice->SetAudioCaptureFormat(audioFormat);
    // A file that cannot be written at all is told with its reason before any lack of space.
    if (RefuseUnwritableFile(m_strRecordFile, 0, IDS_RECORDING_REFUSED, CRecordToolbox::kToolboxID))
        return;
    const double need = 3.0 * m_pRecordSettings->GetDataRate();
    if (need > static_cast<double>(GetFreeDiskSpaceMB(m_strRecordFile))) {
        TellRefusal(IDS_RECORDING_REFUSED, IDS_FILE_DISK_FULL, DriveRoot(m_strRecordFile).Left(2),
                    CRecordToolbox::kToolboxID);
        return;
    }
    m_pPlaybackDevice->StartRecording(fileName, m_bRecordVideo != 0, m_bRecordAudio != 0);
    m_hrRecordingFailure = S_OK;
    if (duration) {
        StartTimedRecordingTimer(duration * 1000, kTimedRecording);
        if (!GetTimer(kTimedRecordingTimer)) {
            TRACE_ERROR("CCommand::StartRecording -> unable to start timed recording, no more timers available\n");
            m_pPlaybackDevice->StopRecording();
            return;
        }
        m_bRecordDurationSet = 1;
        m_nRecordLengthMs = static_cast<LONGLONG>(duration) * 1000;
        m_nAlreadyRecordedMs = 0;
    }
    CCommandBlockInputMsg block(1);
    Dispatch(&block);
    m_mode.SetRecording(true);
    if (!GetTimer(kRecordStatusTimer)) {
        StartTimer(kRecordStatusTimer, 100);
        m_nFullStatusLimit = kFullStatusTicks;
        m_nStatusTicks = 0;
        m_bMiniStatus = 0;
    }
}

// What remains of a timed recording (ms): its length and the time recorded before the length was last set,
// less the time recorded now.
static unsigned RemainingMs(LONGLONG lengthMs, LONGLONG alreadyMs, unsigned seconds) {
    const LONGLONG remaining = lengthMs + alreadyMs - static_cast<LONGLONG>(seconds) * 1000;
    return remaining > 0 ? static_cast<unsigned>(remaining) : 0;
}

// Reads the recording's status and hands the device the overlay made of it; false when either step fails.
template <class MakeOverlay> static bool ShowStatusOverlay(CVideoPlaybackDevice& device, MakeOverlay make) {
    LONG captured = 0, dropped = 0;
    unsigned seconds = 0;
    COverlayItem* item = nullptr;
    try {
        device.GetRecordingStatus(&captured, &dropped, &seconds);
        item = make(captured, dropped, seconds);
        COverlayItem* handed = item;
        item = nullptr;
        device.AddOverlayItem(handed);
        return true;
    } catch (...) {
        delete item;
        return false;
    }
}

void CCommand::RecallRecordingStatus(int lifetime, bool hint) {
    const bool shown = ShowStatusOverlay(*m_pPlaybackDevice, [&](LONG captured, LONG dropped, unsigned seconds) {
        return new CRecordingResultsOverlay(
            captured + m_nTotalFirst, dropped + m_nTotalSecond, seconds + m_nTotalSeconds,
            m_pPlaybackDevice->GetFilename(), lifetime, m_bRecordDurationSet,
            RemainingMs(m_nRecordLengthMs, m_nAlreadyRecordedMs, seconds), lifetime == 0 ? 1 : 0, hint);
    });
    // The status of a recording whose file failed is the first to tell: the recording ends here.
    if (!shown) {
        TRACE_ERROR("CCommand::RecallRecordingStatus -> unable to show capture results after stopping\n");
        EndRecordingIfFailed();
    }
}

void CCommand::RecallMiniRecordingStatus(int lifetime) {
    const bool shown = ShowStatusOverlay(*m_pPlaybackDevice, [&](LONG, LONG dropped, unsigned seconds) {
        return new CMiniRecordingResultsOverlay(dropped + m_nTotalSecond, seconds + m_nTotalSeconds, lifetime,
                                                m_bRecordDurationSet,
                                                RemainingMs(m_nRecordLengthMs, m_nAlreadyRecordedMs, seconds));
    });
    if (!shown) {
        TRACE_ERROR("CCommand::RecallMiniRecordingStatus -> unable to show mini-overlay\n");
        EndRecordingIfFailed();
    }
}

// Timer 130: about five seconds of the full status, then the small one.
void CCommand::OnRecordStatusTimer() {
    if (m_nFullStatusLimit != 0 && m_nStatusTicks > m_nFullStatusLimit) {
        StopTimer(kRecordStatusTimer);
        StartTimer(kRecordStatusTimer, 100);
        m_nFullStatusLimit = 0;
        m_bMiniStatus = 1;
    }
    if (m_bMiniStatus) {
        RecallMiniRecordingStatus(500);
    } else {
        RecallRecordingStatus(500, false);
        ++m_nStatusTicks;
    }
}

CProgram* CCommand::ArmedProgramInStore(int number, const char* caller) {
    CProgram* program =
        m_pTimerSettings ? m_pTimerSettings->GetProgramList()->GetProgram(static_cast<unsigned>(number)) : nullptr;
    if (!program)
        return nullptr;
    // Another process (the scheduler, another copy of this program) may have changed the record since it was
    // read: what the store holds now decides.
    try {
        program->UpdateFromRegistry();
    } catch (const CBaseException&) {
        TRACE_ERROR("%s -> The stored record of timer program %d cannot be read, it is not started\n", caller, number);
        return nullptr;
    }
    const char* fault = CProgramList::FaultOfArmedProgram(*program);
    if (!fault && program->GetAction() != CProgram::kWatch && program->GetInputType() == CProgram::kTuner &&
        !IsTunableChannel(static_cast<int>(program->GetChannel())))
        fault = "its channel is out of range";
    if (fault) {
        TRACE_ERROR("%s -> Timer program %d is refused: %s\n", caller, number, fault);
        return nullptr;
    }
    return program;
}

// The command line's program: its duration, input and, for the tuner, channel. False when no program carries
// the number (deleted after the request was made) or the store does not hold it armed and fit to run.
bool CCommand::FillCommandLineInfoEx() {
    if (!m_pCommandLine || !m_pTimerSettings)
        return false;
    CProgram* program = ArmedProgramInStore(m_pCommandLine->GetProgram(), "CCommand::FillCommandLineInfoEx");
    if (!program)
        return false;
    m_pCommandLine->SetRecordDuration(static_cast<int>(program->GetDuration()));
    m_pCommandLine->SetSource(static_cast<int>(program->GetInputType()));
    if (InputOf(static_cast<int>(program->GetInputType())) == VideoInput::Tuner)
        m_pCommandLine->SetChannel(static_cast<int>(program->GetChannel()));
    return true;
}

void CCommand::StartRecordCountdown() {
    CProgram* program =
        m_pTimerSettings->GetProgramList()->GetProgram(static_cast<unsigned>(m_pCommandLine->GetProgram()));
    if (!program) {
        TRACE_ERROR("CCommand::StartRecordCountdown -> No timer program %d\n", m_pCommandLine->GetProgram());
        return;
    }
    bool late = true;
    const COleDateTimeSpan span = program->GetDateTime() - COleDateTime::GetCurrentTime();
    if (span.GetTotalSeconds() > 0) {
        const LONGLONG ms = static_cast<LONGLONG>(span.GetTotalSeconds()) * 1000;
        const LONGLONG remaining = static_cast<LONGLONG>(static_cast<DWORD>(m_pCommandLine->GetTickCount())) + ms -
                                   static_cast<LONGLONG>(::GetTickCount());
        if (remaining > 0) {
            m_nRecordCountdown = static_cast<int>(remaining / 1000);
            late = false;
        }
    }
    m_nActiveTimerProgram = m_pCommandLine->GetProgram();
    m_dtActiveProgramEnd = program->GetDateTime() + COleDateTimeSpan(0, 0, static_cast<int>(program->GetDuration()), 0);
    StopTimer(kCountdownTimer);
    if (late) {
        TRACE_ERROR("CCommand::StartRecordCountdown -> The recording will start after the record time\n");
        m_nRecordCountdown = 0;
        StartTimer(kCountdownTimer, 1);
    } else {
        StartTimer(kCountdownTimer, 1000);
    }
}

// Timer 190: Escape cancels (the program moves on as if it had run); at 0 the program starts.
void CCommand::OnCountdownTimer() {
    if (::GetAsyncKeyState(VK_ESCAPE) < 0) {
        StopTimer(kCountdownTimer);
        UpdateProgramList();
        TimerProgramEnded();
        return;
    }
    try {
        if (m_nRecordCountdown > 0) {
            m_pPlaybackDevice->AddOverlayItem(new CTimerProgramOverlay(m_nRecordCountdown));
            --m_nRecordCountdown;
            return;
        }
        StopTimer(kCountdownTimer);
        StartTimerProgram();
    } catch (const CBaseException&) {
        TRACE_ERROR("CCommand::OnTimer -> The timer program cannot be started\n");
    }
}

void CCommand::StartTimerProgram() {
    // The program may have been disarmed or changed elsewhere while it counted down.
    CProgram* program = ArmedProgramInStore(m_pCommandLine->GetProgram(), "CCommand::StartTimerProgram");
    if (!program) {
        TRACE_ERROR("CCommand::StartTimerProgram -> No armed timer program %d, nothing is started\n",
                    m_pCommandLine->GetProgram());
        TimerProgramEnded();
        return;
    }
    m_pCommandLine->SetRecordDuration(static_cast<int>(program->GetDuration()));
    switch (program->GetAction()) {
    case 0: {
        CCommandMediaControlMsg record(CCommandMediaControlMsg::kRecord, 1);
        Receive(&record);
        if (record.IsAccepted()) {
            program->SetMissed(0);
            UpdateProgramList();
        }
        // The program holds the tuner until its recording stops.
        if (!m_mode.IsRecording())
            TimerProgramEnded();
        break;
    }
    case 1: {
        if (SwitchToCommandLineSource() == VideoInput::Tuner) {
            if (IsTunableChannel(m_pCommandLine->GetChannel()))
                m_pPlaybackDevice->SetChannel(m_pCommandLine->GetChannel());
            else
                TRACE_ERROR("CCommand::StartTimerProgram -> Channel %d is out of range\n",
                            m_pCommandLine->GetChannel());
        }
        ShowWindow(SW_RESTORE);
        if (m_pVideoWnd && m_pVideoWnd->m_hWnd)
            ::SetWindowPos(m_pVideoWnd->m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        UpdateProgramList();
        if (m_pVideoWnd && m_pVideoWnd->m_hWnd && !m_pProperties->GetAlwaysOnTop())
            ::SetWindowPos(m_pVideoWnd->m_hWnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        TimerProgramEnded();
        break;
    }
    default: {
        CCCSettings captions(m_strDocumentsFolder);
        captions.SetFileName(program->GetFileName());
        CCommandSetupCCMsg start(CCommandSetupCCMsg::kExport, 1);
        Receive(&start);
        StartTimedRecordingTimer(program->GetDuration() * 60000, kTimedCaptions);
        if (GetTimer(kTimedRecordingTimer)) {
            UpdateProgramList();
        } else {
            TRACE_ERROR("CCommand::Receive -> unable to start timed recording of CC, no more timers available\n");
            CCommandSetupCCMsg stop(CCommandSetupCCMsg::kExport, 0);
            Receive(&stop);
            CCommandSetupCCMsg relayed(CCommandSetupCCMsg::kExport, 0);
            Dispatch(&relayed);
        }
        break;
    }
    }
}

void CCommand::UpdateProgramList() {
    const unsigned number = static_cast<unsigned>(m_pCommandLine->GetProgram());
    if (m_pTimerSettings->UpdateProgramAfterRecording(number)) {
        CCommandUpdateTimerProgramMsg update(m_pTimerSettings->GetProgramList()->GetProgram(number));
        Dispatch(&update);
        NotifyScheduler(s_nUpdateProgramsMsg);
    } else {
        TRACE_ERROR("CCommand::UpdateProgramList->Unable to update the program\n");
    }
}

// The file named on the command line: a playlist is loaded and shown, a media file played.
void CCommand::OpenFile() {
    const CString file = m_pCommandLine->m_strFileName;
    const CString extension = file.Right(3);
    if (extension == "mpf" || extension == "MPF") {
        m_pPlayList->SetFileName(file);
        m_pPlaylistSettings->SetFilename(m_pPlayList->GetFileName());
        CCommandLineOpenMsg open(file);
        Dispatch(&open);
        try {
            m_pPlayList->Load();
        } catch (const CBaseException&) {
            TRACE_ERROR("CCommand::Init -> Trying to load with an empty filename\n");
        }
        m_pPlayList->Shuffle(m_pPlaylistSettings->GetShufflePlayList());
        CToolboxShowMsg show(1, 1);
        Dispatch(&show);
        return;
    }
    if (extension == "avi" || extension == "AVI" || extension == "mpg" || extension == "MPG") {
        m_pPlayList->NewPlaylist();
        m_pPlaylistSettings->SetFilename(m_pPlayList->GetFileName());
        CCommandLineOpenMsg open(file);
        Dispatch(&open);
        if (m_pPlayList->AddFile(file, false)) {
            CToolboxShowMsg show(1, 1);
            Dispatch(&show);
            // The controller plays it: the panels only show what a play did, and relay none. Not a key on the
            // live picture either, which with time shift on demand would start time shift instead.
            CCommandMediaControlMsg play(CCommandMediaControlMsg::kPlay, 1, 1);
            Receive(&play);
        } else {
            try {
                CResourceManager strings(1);
                CString text;
                text.LoadString(IDS_FILE_NOT_ADDED);
                CMessageOkDlg(this, IDS_ERROR_TITLE, file + "\n" + text);
            } catch (const CResourceManagerException&) {
            }
        }
        return;
    }
    CString name = file.Mid(file.ReverseFind('\\') + 1);
    if (name.GetLength() > 35)
        name = name.Left(15) + "..." + name.Right(15);
    try {
        CResourceManager strings(1);
        CString text;
        text.LoadString(IDS_FILE_TYPE_REFUSED);
        CMessageOkDlg(this, IDS_ERROR_TITLE, name + "\n" + text);
    } catch (const CResourceManagerException&) {
    }
}

// The command line's video input (the tuner falls back to composite on a board without one), the panels told;
// on the tuner the channel list moves to the command line's channel. The device is tuned by the caller.
std::optional<VideoInput> CCommand::SwitchToCommandLineSource() {
    int source = m_pCommandLine->GetSource();
    if (InputOf(source) == VideoInput::Tuner && !m_pPlaybackDevice->HasTVTuner())
        source = ToNumber(VideoInput::Composite);
    m_pPlaybackDevice->SwitchToVideoMode(source);
    CCommandSetSourceMsg set(source, 0);
    Dispatch(&set);
    if (InputOf(source) == VideoInput::Tuner && m_pChannelList &&
        m_pChannelList->SetChannel(m_pCommandLine->GetChannel()))
        m_pCurrentChannel = m_pChannelList->GetCurrentChannel();
    return InputOf(source);
}
