// CCommand: the hidden main frame of the program. It owns the devices, the video window, the volume object and
// the settings, hears every request of the user interface on its receiver, and turns timers, hot keys and window
// messages into those same requests. Its frame never reaches the screen.
#pragma once

#include "ProgramMode.h"

#include "messaging/Dispatcher.h"
#include "messaging/Receiver.h"
#include "registry/RegistryPersistence.h"
#include "resources/BitmapDLLInfo.h"

#include "mfc/CFrameWnd.h"
#include "mfc/CRect.h"
#include "mfc/CSize.h"
#include "mfc/CString.h"

#include <windows.h>

#include "mfc/COleDateTime.h"

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <typeindex>
#include <vector>

class CBigRemote;
class CChannel;
class CChannelList;
class CCommandLineInfoEx;
class CEPGSettings;
class CEPGToolbox;
class CHotKeyManager;
class CMessage;
class CMiniRemote;
class CProgram;
class CProgressBar;
class CProperties;
class CSidePanel;
class CSplashWnd;
class CTVPreview;
class CVideoPlaybackDevice;
class CVideoWnd;
class CVolumeOutMaster;
class CWaitDialog;

class CCCEngine;
class CCCKeywordDetectionMsg;
class CCCSettings;
class CCommandLoadPresetMsg;
class CCommandProcAmpControlMsg;
class CCommandSetupCCMsg;
class CCommandSnapshotMsg;
class CCommandSnapshotQualityMsg;
class CCommandUnregisterCCapCallbackRoutineMsg;
class CCommandUpdateQckTimerProgramMsg;
class CCommandUpdateSchedulerProgramMsg;
class CImageSettings;
class CSnapshotSettings;

class CChannelOverlay;
class CCommandChannelControlMsg;
class CCommandCloseMsg;
class CCommandMinimizeAppMsg;
class CCommandQueryAudioModeMsg;
class CCommandSetVideoPositionMsg;
class CCommandSidePanelInstanceMsg;
class CCommandTVAudioMsg;
class CCommandTVOutMsg;
class CCommandTVPreviewMsg;
class CMiniRemoteSetOrientationMsg;
class CTrackerRectOverlay;
class CVideoWndDockingMsg;

class CCommandAddPlaylistFileMsg;
class CCommandFileInformationMsg;
class CCommandKeypadMsg;
class CCommandMediaControlMsg;
class CCommandMovePlaylistFilesMsg;
class CCommandQueryCaptureFormatMsg;
class CCommandQueryCaptureSourcesMsg;
class CCommandQuerySourceAspectRatioMsg;
class CCommandSeekMsg;
class CPlayList;
class CPlaybackPositionMsg;
class CPlaylistSettings;
class CPlaylistSettingsMsg;
class CRecordSettings;
class CTimeShiftSettings;
class CTimerSettings;
class CTSVideoPlaybackDevice;
class CCommandCheckTimeShiftAudioMsg;
class CCommandTimeshiftInstantReplayMsg;
class CCommandTimeshiftJumpToLiveMsg;
class CCommandTimeshiftStartMsg;
class CTimeshiftNewPositionMsg;
class CCommandPIPMsg;
class CTimeshiftSettingChangedMsg;
class CCommandInputStandardMsg;
class CTVAutoScanProgressMsg;
class CCommandResetChannelsMsg;
class CCommandSetSourceMsg;
class CTVAutoScanMsg;
class CRequestChannelsRangeMsg;
class CRequestChannelInfoMsg;
class CCommandQueryFrequencyMsg;
class CCommandStartSearchFrequencyMsg;
class CCommandStopSearchFrequencyMsg;
class CCommandSetFrequencyMsg;
class CCommandAddChannelStateMsg;
class CCommandAddNewChannelMsg;
class CCommandQueryBandMsg;
class CCommandQueryMinMaxChannel;
class CCommandQueryFrequencyRangeMsg;

class CCCEngine;
class CCCSettings;
class CImageSettings;
class CSnapshotSettings;
class CToolbox;
class CTVSettings;
class CCommandCropPanZoomMsg;
class CCommandNewLookMsg;
class CCommandQueryToolboxesMsg;
class CCommandRecallInfoMsg;
class CCommandRemoveOverlayMsg;
class CCommandSetOriginalVideoSizeMsg;
class CCommandSetPIPVideoPositionMsg;
class CCommandSetVideoWindowMsg;
class CCommandShowSidePanelMsg;
class CCommandVolumeControlMsg;
class CSetVolumeControlMsg;
class CToolboxShowMsg;
class CVideoWndBorderMsg;
class CCommandUseFavoritesMsg;
class CCommandUncheckFavoriteButtonMsg;

class CCommand : public CFrameWnd, public CDispatcher, public CReceiver {
    DECLARE_DYNCREATE(CCommand)

public:
    // The timers of the frame; the identifier is the timer number.
    enum Timer : UINT_PTR {
        kSlideshowTimer = 100,
        kSnapshotDelayTimer = 110,
        kChannelDigitsTimer = 120,
        kRecordStatusTimer = 130,
        kTimedRecordingTimer = 150,
        kFreeSpaceTimer = 170,
        kShutterTimer = 180,
        kCountdownTimer = 190,
        kTimeShiftReadyTimer = 200,
        kTimeShiftBarTimer = 201,
        // Hands on what waited for a message box once the box has ended.
        kDeferredTimer = 210,
    };
    // What a timed recording (timer 150) was started for.
    enum TimedRecordingKind { kTimedNothing = 0, kTimedRecording = 1, kTimedCaptions = 2 };

    static constexpr UINT kBringToTopMessage = WM_USER;          // 1024
    static constexpr UINT kEndOfFileMessage = WM_USER + 100;     // 1124
    static constexpr UINT kKeywordRecordMessage = WM_USER + 120; // 1144
    static constexpr UINT kVideoPositionMessage = WM_USER + 130; // 1154
    // A timer program missed for another that had the tuner (program number, the other's number).
    static constexpr UINT kMissedProgramMessage = WM_USER + 140; // 1164
    // The next message that waited for the handlers and boxes to end is carried out (one each turn).
    static constexpr UINT kReplayHeldMessage = WM_USER + 150; // 1174
    // A close request that waited (wParam: synchronous) is made again.
    static constexpr UINT kHeldCloseRequestMessage = WM_USER + 151; // 1175
    static constexpr int kHiddenPosition = -10000;
    static constexpr int kFullStatusTicks = 50;
    // An AVI part is closed at this size (MB), below the 2 GB limit of the format's older readers.
    static constexpr LONGLONG kAviSplitMB = 1950;
    static constexpr unsigned kMpegSplitSeconds = 43200;
    static constexpr unsigned kMpegSplitRearmSeconds = 3600;

    // The display driver's identification (escape 0x8009): its signature and the chips it drives.
    static constexpr DWORD kDisplayEscape = 0x8009;
    static constexpr DWORD kDriverSignature = 0x4B56544C;
    static constexpr DWORD kMinimumDriverVersion = 5;
    static constexpr DWORD kFirstFamilyChips[2] = {0x7E1A0D04, 0x7E1A0D05};
    static constexpr DWORD kSecondFamilyChip = 0x7E1A0D06;

    // The processor's name from its vendor code (2 Intel, 3 AMD), family and model; the clock is corrected
    // for the names that need it.
    static CString CPUName(unsigned vendor, unsigned family, unsigned model);
    static unsigned CorrectedClock(const CString& name, unsigned mhz);
    // Whether time shift is offered with a second-family chip and this processor.
    static bool IsTimeShiftProcessor(const CString& name, unsigned mhz);
    // The channel number of the keypad digits, the first element the units digit.
    static int ConvertDigits2Channel(const std::list<int>& digits);

    // The six registered messages, shared with the companion programs.
    static UINT s_nUpdateProgramsMsg;
    static UINT s_nWakeUpMsg;
    static UINT s_nNewLookMsg;
    static UINT s_nBenchStartMsg;
    static UINT s_nBenchEndMsg;
    static UINT s_nEpgEventMsg;
    // The one controller of the process (the volume callback reaches it through this).
    static CCommand* s_pCommand;
    static std::vector<const char*>* s_routeLog;

    CCommand();
    explicit CCommand(CCommandLineInfoEx* pCommandLine);
    ~CCommand() override;

    void Receive(CMessage* message) override;

    // The routing table: each row binds a request's exact run-time type to the handler that takes it. A type
    // with no row goes on to the receivers of the controller's dispatcher.
    struct Route {
        std::type_index type;
        const char* handler;
        void (*invoke)(CCommand& command, CMessage* message);
    };
    static const std::vector<Route>& RoutingTable();
    // While set, every routed request appends its row's handler name, in the order the handlers are entered.
    static void LogRoutesForTesting(std::vector<const char*>* log) { s_routeLog = log; }

    // A recording of kind 2 for a caption keyword: the one road by which message 1144 is accepted.
    void PostKeywordRecordRequest();
    // Starts timer 150 for what it ends.
    void StartTimedRecordingTimer(UINT milliseconds, TimedRecordingKind kind);
    // The AVI split rule: the file being written has reached the split size.
    static bool IsAviSplitDue(LONGLONG fileBytes);

    // State other parts read.
    bool IsHardwareSupported() const { return !m_bInsufficientHardware; }
    bool IsTimeShiftCapable() const { return m_bTimeShiftCapable != 0; }
    bool HasDisplayFeature() const { return m_bDisplayFeature != 0; }
    bool IsFirstFamilyChip() const { return m_bFirstFamilyChip != 0; }
    bool IsSecondFamilyChip() const { return m_bSecondFamilyChip != 0; }
    int GetOSFamily() const { return m_nOSFamily; }
    const CString& GetCPUName() const { return m_strCPUName; }
    unsigned GetCPUSpeed() const { return m_nCPUSpeed; }
    const CString& GetLookFile() const { return m_strLookFile; }
    const CString& GetLookName() const { return m_strLookName; }
    const CString& GetProgramFolder() const { return m_strProgramFolder; }
    const CString& GetDocumentsFolder() const { return m_strDocumentsFolder; }
    CVideoWnd* GetVideoWnd() const { return m_pVideoWnd.get(); }
    CBigRemote* GetBigRemote() const { return m_pBigRemote.get(); }
    CMiniRemote* GetMiniRemote() const { return m_pMiniRemote.get(); }
    CVideoPlaybackDevice* GetPlaybackDevice() const { return m_pPlaybackDevice.get(); }
    CTVPreview* GetTVPreview() const { return m_pTVPreview.get(); }
    bool IsTVPreview() const { return m_mode.IsTVPreview(); }
    CChannelList* GetChannelList() const { return m_pChannelList; }
    CVolumeOutMaster* GetVolume() const { return m_pVolume.get(); }
    CHotKeyManager* GetHotKeyManager() const { return m_pHotKeyManager.get(); }
    CEPGToolbox* GetEPGToolbox() const { return m_pEPGToolbox; }
    bool IsMachineKeyWritable() const { return m_bMachineKeyWritable != 0; }
    bool IsEuropeanMode() const { return m_bEuropeanMode != 0; }
    bool IsMuted() const { return m_bMuted != 0; }
    bool IsTVOut() const { return m_bTVOut != 0; }
    UINT_PTR GetTimer(UINT_PTR id) const;
    int GetVideoInput() const { return m_mode.StoredInput(); }
    const ProgramMode& GetMode() const { return m_mode; }
    int GetRecordCountdown() const { return m_nRecordCountdown; }
    // The timer program counted down or running now (0: none), and the ones whose wake-up waits for its end.
    int GetActiveTimerProgram() const { return m_nActiveTimerProgram; }
    const std::vector<int>& GetWaitingTimerPrograms() const { return m_waitingWakeUps; }

    // The checks of the display hardware and the processor.
    bool IsHardwareInsufficient();
    HDC CreateDisplayDC(DWORD index);
    bool IsPixelDepthSupported();
    bool DetectCPU();
    void EnableTvOut(bool enable);

    // Recording control: the free-space check, the start, and the time that fits on the file's drive.
    void StartRecording(const CString& fileName, const BYTE* videoFormat, const WAVEFORMATEX* audioFormat,
                        unsigned duration);
    bool IsDurationValid(const CString& fileName, unsigned& duration);
    // Whether a recording of the duration (seconds) fits in the free megabytes at the data rate (MB/s); else the
    // duration is lowered to what fits. A rate that is not positive tells nothing: nothing is said to fit.
    static bool DurationFits(ULONGLONG freeMB, double dataRate, unsigned& duration);
    static ULONGLONG GetFreeDiskSpaceMB(const CString& fileName);
    // When no new file of this name can be written (no such drive, a read-only one, no such folder, an unusable
    // name, too little space for bytesNeeded), tells the user why in a box over the panel (the lead text first)
    // and writes the same line to the log; true then.
    bool RefuseUnwritableFile(const CString& fileName, ULONGLONG bytesNeeded, UINT leadId, int toolboxId);
    // The same for a name that no file can have (before it is numbered).
    bool RefuseUnusableName(const CString& fileName, UINT leadId, int toolboxId);
    // The box and the log line of a refusal: the lead text, then the reason with its subject in quotes.
    void TellRefusal(UINT leadId, UINT reasonId, const CString& subject, int toolboxId);
    // The panel when it is shown, else the frame: what a box about the panel's request is opened over.
    CWnd* PanelBoxOwner(int toolboxId);
    // What the frame's boxes are centred over, the frame never being on screen: the video window when it is
    // shown, else the big remote, else nothing.
    CWnd* BoxCentre();
    void RecallRecordingStatus(int lifetime, bool hint);
    void RecallMiniRecordingStatus(int lifetime);
    CRecordSettings* GetRecordSettings() const { return m_pRecordSettings.get(); }
    CPlayList* GetPlayList() const { return m_pPlayList.get(); }
    CPlaylistSettings* GetPlaylistSettings() const { return m_pPlaylistSettings.get(); }
    CTimeShiftSettings* GetTimeShiftSettings() const { return m_pTimeShiftSettings.get(); }
    CTimerSettings* GetTimerSettings() const { return m_pTimerSettings.get(); }
    bool IsRecording() const { return m_mode.IsRecording(); }
    bool IsTimeShifting() const { return m_mode.IsTimeShifting(); }
    bool HasWaitDialog() const { return m_pWaitDialog != nullptr; }
    bool IsPIP() const { return m_mode.IsPIP(); }
    bool IsPlaying() const { return m_mode.IsPlaying(); }
    bool IsPaused() const { return m_mode.IsPaused(); }
    const CString& GetRecordFile() const { return m_strRecordFile; }
    // The planned length of a timed recording (ms), 0 without one.
    LONGLONG GetRecordLengthMs() const { return m_bRecordDurationSet ? m_nRecordLengthMs : 0; }
    // What ended the last recording early (a refused write), S_OK when it ended as asked.
    HRESULT GetRecordingFailure() const { return m_hrRecordingFailure; }

    // The volume object's change callback.
    static int MasterVolumeChanged(LONG code, LONG value);

    // Snapshots: the picture's longest side either way, the stride of a DIB row, the size written for a file
    // name ("jpg" rounds up to whole JPEG blocks), the 16-bit colour conversion and the two-pass scaler.
    static constexpr LONG kMaxSnapshotSide = 4096;
    static DWORD DibStride(LONG width, WORD bitCount);
    static CSize SnapshotTargetSize(CSize size, const CString& fileName);
    static void ConvertBitfieldsTo24(const BYTE* source, DWORD stride, LONG width, LONG height, const DWORD masks[3],
                                     BYTE* target);
    static BYTE* ScaleTo(const BYTE* source, UINT srcWidth, UINT srcHeight, UINT dstWidth, UINT dstHeight);
    void Snapshot();
    const CString& GetSnapshotFile() const { return m_strSnapshotFile; }

    // Handlers reached through the window messages (public for the tests that deliver them).
    afx_msg void OnTimer(UINT_PTR nIDEvent) override;
    afx_msg void OnHotKey(UINT nHotKeyId, UINT nKey1, UINT nKey2) override;
    afx_msg LRESULT OnWMAppCommand(WPARAM wParam, LPARAM lParam);
    afx_msg void OnDisplayChange(UINT nBitsPerPixel, int cx, int cy) override;
    // The card takes channel numbers of 16 bits: a larger one would tune another channel.
    static bool IsTunableChannel(int channel) { return channel > 0 && channel <= 0xFFFF; }
    static int StoredLastChannel();
    // The channel a start shows before the channel list is made: the stored one when it may be tuned and is not
    // locked, else 0.
    static int StoredStartChannel();
    // Whether a modal box or dialog of this thread waits for the user.
    static bool IsModalBoxUp();
    // The messages held back while a box is up, in arrival order.
    size_t GetDeferredCount() const { return m_deferred.size(); }
    // Whether a message that would take the program down (or start something) must wait now: a modal loop runs,
    // or another thread's send reaches a handler of the frame that is waiting inside an outer one.
    bool MustHoldNow() const;

protected:
    afx_msg int OnCreate(LPCREATESTRUCT lpCreateStruct) override;
    afx_msg void OnClose() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    afx_msg void OnEnable(BOOL bEnable) override;
    afx_msg BOOL OnQueryEndSession() override;
    afx_msg void OnEndSession(BOOL bEnding) override;
    // Keeps the frame at its hidden place (the frame's WM_WINDOWPOSCHANGING).
    afx_msg void OnWindowPosChanging(WINDOWPOS* lpwndpos) override;
    afx_msg void OnActivateApp(BOOL bActive, DWORD dwThreadID) override;
    afx_msg void OnKeyUp(UINT nChar, UINT nRepCnt, UINT nFlags) override;
    afx_msg LRESULT OnCommandHelp(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnBringToTop(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnPlaybackEndOfFile(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnKeywordRecord(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnVideoPosition(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnSchedulerRecordMsg(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnMissedProgram(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnEpgEventMessage(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnBenchStart(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnBenchEnd(WPARAM wParam, LPARAM lParam);
    DECLARE_MESSAGE_MAP()

private:
    // Start-up steps, in the constructor's order.
    void InitDLLs();
    void InitVariables();
    void CreateVideoWindow();
    void CreateAudioDevices();
    void InitAudiVolume();
    void CreateVideoDevices();
    void CreateToolboxes();
    void CreateRemotes();
    void Init();
    void InitUI();
    bool RegisterMediaKeys(const CString& title, const CString& modulePath);
    void ProgressText(UINT stringId);
    void ShutDown();
    void NotifyScheduler(UINT message);
    // The overlays of the source and the channel.
    void RecallTVInfo();
    void RecallInputInfo();
    void FreeOwnedObjects();

    // Handlers of the routing table built here.
    void HandleCommandCloseMsg(CCommandCloseMsg* message);
    void HandleCommandSetVideoPositionMsg(CCommandSetVideoPositionMsg* message);
    void HandleCommandTVOutMsg(CCommandTVOutMsg* message);
    void HandleCommandMinimizeAppMsg(CCommandMinimizeAppMsg* message);
    void HandleTrackerRectOverlay(CTrackerRectOverlay* item);
    void HandleCommandSidePanelInstanceMsg(CCommandSidePanelInstanceMsg* message);
    void HandleCommandTVPreviewMsg(CCommandTVPreviewMsg* message);
    void HandleCommandChannelControlMsg(CCommandChannelControlMsg* message);
    // Tunes the device to a channel of the list with the sound held off meanwhile, and makes it current.
    void TuneChannel(CChannel* channel);
    // The TV settings' "Favorites": channel steps and the preview keep to the favourite channels.
    bool FavoritesOnly() const;
    void HandleCommandUseFavoritesMsg(CCommandUseFavoritesMsg* message);
    void HandleCommandUncheckFavoriteButtonMsg(CCommandUncheckFavoriteButtonMsg* message);
    void HandleChannelOverlay(CChannelOverlay* item);
    void HandleVideoWndDockingMsg(CVideoWndDockingMsg* message);
    void HandleMiniRemoteSetOrientationMsg(CMiniRemoteSetOrientationMsg* message);
    void HandleCommandQueryAudioModeMsg(CCommandQueryAudioModeMsg* message);
    void HandleCommandTVAudioMsg(CCommandTVAudioMsg* message);

    // Media control and transport.
    void HandleCommandMediaControlMsg(CCommandMediaControlMsg* message);
    void HandlePlayMsg(CCommandMediaControlMsg* message);
    void HandlePauseMsg(CCommandMediaControlMsg* message);
    void HandleStopMsg(CCommandMediaControlMsg* message);
    void HandleRewindMsg(CCommandMediaControlMsg* message);
    void HandleFForwardMsg(CCommandMediaControlMsg* message);
    void HandleRecordMsg(CCommandMediaControlMsg* message);
    void HandleCommandSeekMsg(CCommandSeekMsg* message);
    void HandlePlaybackPositionMsg(CPlaybackPositionMsg* message);
    void HandleCommandAddPlaylistFileMsg(CCommandAddPlaylistFileMsg* message);
    void HandleCommandMovePlaylistFilesMsg(CCommandMovePlaylistFilesMsg* message);
    void HandlePlaylistSettingsMsg(CPlaylistSettingsMsg* message);
    void ToggleMediaSymbol(int kind);
    void SendMediaControl(int command, int first, int second);
    void RecordingStopped(bool joinsPlaylist = true);
    // A recording or time shift that its device reports failed (a refused write) is ended, with its message.
    bool EndRecordingIfFailed();
    void EndFailedRecording(HRESULT failure, bool joinsPlaylist);
    void ShowRecordingFailure(HRESULT failure);
    bool EndTimeShiftIfFailed();
    // Keypad.
    void HandleCommandKeypadMsg(CCommandKeypadMsg* message);
    // Queries.
    void HandleCommandQueryCaptureSourcesMsg(CCommandQueryCaptureSourcesMsg* message);
    void HandleCommandQueryCaptureFormatMsg(CCommandQueryCaptureFormatMsg* message);
    void HandleCommandQuerySourceAspectRatioMsg(CCommandQuerySourceAspectRatioMsg* message);
    void HandleCommandFileInformationMsg(CCommandFileInformationMsg* message);
    void OnRecordStatusTimer();
    // The timer-program road: the command line's program counted down, started and moved on.
    bool FillCommandLineInfoEx();
    // The program with the number as the store holds it now, when it is armed and every field is in range; else
    // null, traced under the caller's name.
    CProgram* ArmedProgramInStore(int number, const char* caller);
    void StartRecordCountdown();
    // Switches to the command line's video input and moves the channel list to its channel; answers the input.
    std::optional<VideoInput> SwitchToCommandLineSource();
    void OnCountdownTimer();
    void StartTimerProgram();
    void UpdateProgramList();
    void OpenFile();
    // Time shift.
    CTSVideoPlaybackDevice* TimeShiftDevice() const;
    void SoundToWaveOut();
    void SoundToSelectedLine();
    void DeleteWaitDialog();
    void HandleCommandTimeshiftStartMsg(CCommandTimeshiftStartMsg* message);
    void HandleTimeshiftSettingChangedMsg(CTimeshiftSettingChangedMsg* message);
    void HandleCommandTimeshiftJumpToLiveMsg(CCommandTimeshiftJumpToLiveMsg* message);
    void HandleCommandTimeshiftInstantReplayMsg(CCommandTimeshiftInstantReplayMsg* message);
    void HandleTimeshiftNewPositionMsg(CTimeshiftNewPositionMsg* message);
    void HandleCommandCheckTimeShiftAudioMsg(CCommandCheckTimeShiftAudioMsg* message);
    void HandleTimeShiftTransport(CCommandMediaControlMsg* message);
    void HandleCommandPIPMsg(CCommandPIPMsg* message);
    void OnTimeShiftReadyTimer();
    void OnTimeShiftBarTimer();
    // Inputs, standard, scan and the add-channel requests.
    void RefreshCaptureFormats();
    void HandleCommandInputStandardMsg(CCommandInputStandardMsg* message);
    void HandleTVAutoScanProgressMsg(CTVAutoScanProgressMsg* message);
    void HandleCommandResetChannelsMsg(CCommandResetChannelsMsg* message);
    void HandleCommandSetSourceMsg(CCommandSetSourceMsg* message);
    void HandleTVAutoScanMsg(CTVAutoScanMsg* message);
    void HandleRequestChannelsRangeMsg(CRequestChannelsRangeMsg* message);
    void HandleRequestChannelInfoMsg(CRequestChannelInfoMsg* message);
    void HandleCommandQueryFrequencyMsg(CCommandQueryFrequencyMsg* message);
    void HandleCommandStartSearchFrequencyMsg(CCommandStartSearchFrequencyMsg* message);
    void HandleCommandStopSearchFrequencyMsg(CCommandStopSearchFrequencyMsg* message);
    void HandleCommandSetFrequencyMsg(CCommandSetFrequencyMsg* message);
    void HandleCommandAddChannelStateMsg(CCommandAddChannelStateMsg* message);
    void HandleCommandAddNewChannelMsg(CCommandAddNewChannelMsg* message);
    void HandleCommandQueryBandMsg(CCommandQueryBandMsg* message);
    void HandleCommandQueryMinMaxChannel(CCommandQueryMinMaxChannel* message);
    void HandleCommandQueryFrequencyRangeMsg(CCommandQueryFrequencyRangeMsg* message);
    void HandleCommandSnapshotMsg(CCommandSnapshotMsg* message);
    void HandleCommandSnapshotQualityMsg(CCommandSnapshotQualityMsg* message);
    void HandleCommandProcAmpControlMsg(CCommandProcAmpControlMsg* message);
    void HandleCommandLoadPresetMsg(CCommandLoadPresetMsg* message);
    void HandleCommandSetupCCMsg(CCommandSetupCCMsg* message);
    void HandleCCKeywordDetectionMsg(CCCKeywordDetectionMsg* message);
    void HandleCommandUpdateSchedulerProgramMsg(CCommandUpdateSchedulerProgramMsg* message);
    void HandleCommandUpdateQckTimerProgramMsg(CCommandUpdateQckTimerProgramMsg* message);
    void HandleCommandUnregisterCCapCallbackRoutineMsg(CCommandUnregisterCCapCallbackRoutineMsg* message);
    void OnSnapshotDelayTimer();
    void OnShutterTimer();

    void StartTimer(UINT_PTR id, UINT milliseconds);
    void StopTimer(UINT_PTR id);
    // A file name's size on disk in bytes; -1 when it cannot be read.
    static LONGLONG FileBytes(const CString& fileName);
    void OnFreeSpaceTimer();
    void SplitRecording(unsigned seconds, LONG first, LONG second);
    void OnTimedRecordingTimer();
    void OnSlideshowTimer();
    bool IsHeldUnderBox(UINT message) const;
    // One tuner: the timer program that has it goes on; another whose time overlaps it is missed.
    void TimerProgramEnded();
    void MissTimerProgram(unsigned number, int busy);
    void OnDeferredTimer();
    void OnHandlersReturned() override;
    // Holds a message for later; it is carried out when no handler of the frame and no box is left.
    void Hold(UINT message, WPARAM wParam, LPARAM lParam);
    void ReplayNextHeldLater();
    afx_msg LRESULT OnReplayHeld(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnHeldCloseRequest(WPARAM wParam, LPARAM lParam);
    // The session ends: every box of this thread is cancelled, so that the handlers under them come back.
    static void CancelModalBoxes();
    CString FontPath() const;

    // What runs now and the stored input; every handler's "may I act now?" is one of its questions.
    ProgramMode m_mode;
    CRegistryPersistence<CString> m_strBitmapsDLL;
    CString m_strLookFile;
    CString m_strLookName;
    CRect m_rcSourceVideo;
    std::list<int> m_digits;

    BYTE m_bTimeShiftCapable = 0;
    BYTE m_bRecordDurationSet = 0;
    BYTE m_bMuted = 0;
    BYTE m_bEuropeanMode = 0;
    BYTE m_bShutterClosing = 0;
    BYTE m_bRecordVideo = 0;
    BYTE m_bRecordAudio = 0;
    BYTE m_bResultsOverlayShown = 0;
    BYTE m_bMiniStatus = 0;
    BYTE m_bDisplayFeature = 0;
    BYTE m_bFirstFamilyChip = 0;
    BYTE m_bSecondFamilyChip = 0;
    BYTE m_bBenchmarkPause = 0;
    BYTE m_bFirstSplitDone = 0;
    BYTE m_bHotKeyDigit = 0;
    BYTE m_bMachineKeyWritable = 0;
    BYTE m_bPauseWhenTimeShiftReady = 0;
    BYTE m_bSynchronousClose = 0;
    BYTE m_bDisplayChanged = 0;
    BYTE m_bMpegSplitGuard = 0;
    BYTE m_bTVOut = 0;
    bool m_bInsufficientHardware = true;

    int m_nOSFamily = -1;
    std::map<UINT_PTR, UINT_PTR> m_timers;
    struct DeferredMessage {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };
    std::vector<DeferredMessage> m_deferred;
    BYTE m_bReplayPosted = 0;
    // Set when the end of the session waits: boxes opened meanwhile are cancelled as they come.
    BYTE m_bSessionEnding = 0;
    int m_nActiveTimerProgram = 0;
    COleDateTime m_dtActiveProgramEnd;
    std::vector<int> m_waitingWakeUps;
    // The windows a box owned by the frame disabled, enabled again when it ends.
    std::vector<HWND> m_modalDisabled;
    int m_nFullStatusLimit = 0;
    int m_nStatusTicks = 0;
    int m_nSnapshotCountdown = 0;
    int m_nRecordCountdown = 0;
    LONGLONG m_nAlreadyRecordedMs = 0;
    LONGLONG m_nRecordLengthMs = 0;
    float m_fTimeShiftWait = 0.0f;
    int m_nShutterValue = 0;
    unsigned m_nTotalSeconds = 0;
    LONG m_nTotalFirst = 0;
    LONG m_nTotalSecond = 0;
    TimedRecordingKind m_eTimedRecordingKind = kTimedNothing;
    // Counted on the caption thread that reports a keyword, taken on the user-interface thread.
    std::atomic<int> m_nPendingKeywordRecords{0};
    // What the record request gives the free-space watch: the data rate (MB/s) and the preset's video type.
    double m_dRecordDataRate = 0.0;
    HRESULT m_hrRecordingFailure = S_OK;
    RecordFormat m_nRecordVideoType = RecordFormat::Mjpeg;

    CString m_strCPUName;
    unsigned m_nCPUSpeed = 0;
    CString m_strRecordFile;
    CString m_strDocumentsFolder;
    CString m_strProgramFolder;
    CString m_strSnapshotFile;
    CString m_strRecordBaseName;
    CString m_strFirstSplitFile;

    std::unique_ptr<CVideoWnd> m_pVideoWnd;
    std::unique_ptr<CBigRemote> m_pBigRemote;
    std::unique_ptr<CMiniRemote> m_pMiniRemote;
    std::unique_ptr<CSidePanel> m_pSidePanel;
    std::unique_ptr<CProgressBar> m_pProgressBar;
    std::unique_ptr<CVolumeOutMaster> m_pVolume;
    std::unique_ptr<CVideoPlaybackDevice> m_pPlaybackDevice;
    std::unique_ptr<CProperties> m_pProperties;
    std::unique_ptr<CHotKeyManager> m_pHotKeyManager;
    // The TV settings' channel list.
    CChannelList* m_pChannelList = nullptr;
    // Made at the first preview request and kept to the end; destroyed before the window and the device.
    std::unique_ptr<CTVPreview> m_pTVPreview;
    int m_nChannelBeforePreview = 0;
    // The program-guide settings; the guide window is one of the panels.
    std::unique_ptr<CEPGSettings> m_pEPGSettings;
    CEPGToolbox* m_pEPGToolbox = nullptr;
    CChannel* m_pCurrentChannel = nullptr;
    CSplashWnd* m_pSplash = nullptr;
    std::map<CString, DWORD> m_mixerLines;
    CWaitDialog* m_pWaitDialog = nullptr;
    CCommandLineInfoEx* m_pCommandLine = nullptr;
    // The recording, playlist, timer-program and time-shift settings, and the playlist itself.
    std::unique_ptr<CRecordSettings> m_pRecordSettings;
    std::unique_ptr<CPlaylistSettings> m_pPlaylistSettings;
    std::unique_ptr<CPlayList> m_pPlayList;
    std::unique_ptr<CTimeShiftSettings> m_pTimeShiftSettings;
    std::unique_ptr<CTimerSettings> m_pTimerSettings;
    int m_nSlideCounter = 0;
    BYTE m_bCropPanZoom = 0;
    int m_nTimeShiftDecodeStarts = 0;
    CRegistryPersistence<bool> m_bShowSplash;
    CRegistryPersistence<unsigned int> m_nTimeshiftAVSync;

    // The panels with their settings, and the video window, panel, look and volume requests.
public:
    const std::vector<std::unique_ptr<CToolbox>>& GetToolboxes() const { return m_toolboxes; }
    CToolbox* FindToolbox(int id) const;
    CTVSettings* GetTVSettings() const { return m_pTVSettings.get(); }
    CSnapshotSettings* GetSnapshotSettings() const { return m_pSnapshotSettings.get(); }
    CCCSettings* GetCCSettings() const { return m_pCCSettings.get(); }
    CImageSettings* GetImageSettings() const { return m_pImageSettings.get(); }
    CCCEngine* GetCCEngine() const { return m_pCCEngine.get(); }
    CSidePanel* GetSidePanel() const { return m_pSidePanel.get(); }
    const CRect& GetCropping() const { return m_rcCropping; }
    bool IsCropPanZoom() const { return m_bCropPanZoom != 0; }
    // The louder or softer level from the volume control's bounds; the increment is a 25th of the range, or the
    // control's smallest step when that is larger.
    static unsigned VolumeIncrement(int steps, int minimum, int maximum);
    static int NextVolume(bool louder, int level, int minimum, int maximum, unsigned increment);
    // The zoomed source rectangle of an action rectangle drawn on the video rectangle, its width a multiple of 4.
    static CRect ZoomRect(const CRect& cropping, const CRect& video, const CRect& action);

private:
    void AddToolbox(std::unique_ptr<CToolbox> toolbox, bool hearsDevice);
    void FreeToolboxes();
    void HandleCommandSetVideoWindowMsg(CCommandSetVideoWindowMsg* message);
    void HandleCommandSetPIPVideoPositionMsg(CCommandSetPIPVideoPositionMsg* message);
    void HandleCommandCropPanZoomMsg(CCommandCropPanZoomMsg* message);
    void HandleCommandSetOriginalVideoSizeMsg(CCommandSetOriginalVideoSizeMsg* message);
    void HandleVideoWndBorderMsg(CVideoWndBorderMsg* message);
    void HandleToolboxShowMsg(CToolboxShowMsg* message);
    void HandleCommandShowSidePanelMsg(CCommandShowSidePanelMsg* message);
    void HandleCommandNewLookMsg(CCommandNewLookMsg* message);
    void HandleCommandRecallInfoMsg(CCommandRecallInfoMsg* message);
    void HandleCommandRemoveOverlayMsg(CCommandRemoveOverlayMsg* message);
    void HandleCommandVolumeControlMsg(CCommandVolumeControlMsg* message);
    void HandleSetVolumeControlMsg(CSetVolumeControlMsg* message);
    void HandleCommandQueryToolboxesMsg(CCommandQueryToolboxesMsg* message);

    std::unique_ptr<CSnapshotSettings> m_pSnapshotSettings;
    std::unique_ptr<CTVSettings> m_pTVSettings;
    std::unique_ptr<CCCSettings> m_pCCSettings;
    std::unique_ptr<CImageSettings> m_pImageSettings;
    std::unique_ptr<CCCEngine> m_pCCEngine;
    std::vector<std::unique_ptr<CToolbox>> m_toolboxes;
    // What the properties panel shows as the current look (it keeps a reference).
    CBitmapDLLInfo m_currentLook;
    CRect m_rcCropping;
    CRect m_rcUncropped;
};
