// Recording control shared by the record handler and the timers: the free-space check and the start on the
// device, the time that fits on the file's drive, and the status overlays of a recording.
#include "Command.h"

#include "KestoStrIds.h"
#include "TelvioStrIds.h"

#include "MiniRecordingResultsOverlay.h"
#include "RecordingResultsOverlay.h"
#include "VideoPlaybackDevice.h"
#include "core/Exceptions.h"
#include "core/LogError.h"
#include "messaging/WindowMessages.h"
#include "resources/ResourceManager.h"
#include "uikit/MessageOkDlg.h"

#include "RecordSettings.h"

#include <win32/paths.h>

#include <cmath>

namespace {

// The root of a file name's drive ("C:\").
CString DriveRoot(const CString& fileName) {
    if (fileName.GetLength() < 2 || fileName[1] != ':')
        return CString();
    return fileName.Left(2) + "\\";
}

} // namespace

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
    if (m_bRecording || m_bPlaying || m_pPlaybackDevice->IsPaused())
        return;
    m_bRecordVideo = videoFormat ? 1 : 0;
    if (videoFormat)
        m_pPlaybackDevice->SetVideoCaptureFormat(videoFormat);
    m_bRecordAudio = audioFormat ? 1 : 0;
    if (audioFormat)
        m_pPlaybackDevice->SetAudioCaptureFormat(audioFormat);
    const double need = 3.0 * m_pRecordSettings->GetDataRate();
    if (need > static_cast<double>(GetFreeDiskSpaceMB(m_strRecordFile))) {
        try {
            CMessageOkDlg(nullptr, IDS_ERROR_TITLE, IDS_DISK_FULL);
        } catch (const CResourceManagerException&) {
            TRACE_ERROR("CCommand::StartRecording -> Not enough free disk space to record\n");
        }
        return;
    }
    m_pPlaybackDevice->StartRecording(fileName, m_bRecordVideo != 0, m_bRecordAudio != 0);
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
    m_bRecording = 1;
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

void CCommand::RecallRecordingStatus(int lifetime, bool hint) {
    LONG captured = 0, dropped = 0;
    unsigned seconds = 0;
    COverlayItem* item = nullptr;
    try {
        m_pPlaybackDevice->GetRecordingStatus(&captured, &dropped, &seconds);
        item = new CRecordingResultsOverlay(
            captured + m_nTotalFirst, dropped + m_nTotalSecond, seconds + m_nTotalSeconds,
            m_pPlaybackDevice->GetFilename(), lifetime, m_bRecordDurationSet,
            RemainingMs(m_nRecordLengthMs, m_nAlreadyRecordedMs, seconds), lifetime == 0 ? 1 : 0, hint);
        COverlayItem* handed = item;
        item = nullptr;
        m_pPlaybackDevice->AddOverlayItem(handed);
    } catch (...) {
        delete item;
        TRACE_ERROR("CCommand::RecallRecordingStatus -> unable to show capture results after stopping\n");
    }
}

void CCommand::RecallMiniRecordingStatus(int lifetime) {
    LONG captured = 0, dropped = 0;
    unsigned seconds = 0;
    COverlayItem* item = nullptr;
    try {
        m_pPlaybackDevice->GetRecordingStatus(&captured, &dropped, &seconds);
        item = new CMiniRecordingResultsOverlay(dropped + m_nTotalSecond, seconds + m_nTotalSeconds, lifetime,
                                                m_bRecordDurationSet,
                                                RemainingMs(m_nRecordLengthMs, m_nAlreadyRecordedMs, seconds));
        COverlayItem* handed = item;
        item = nullptr;
        m_pPlaybackDevice->AddOverlayItem(handed);
    } catch (...) {
        delete item;
        TRACE_ERROR("CCommand::RecallMiniRecordingStatus -> unable to show mini-overlay\n");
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
