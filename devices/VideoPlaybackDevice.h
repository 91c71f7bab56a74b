// CVideoPlaybackDevice: the one video device of the program. It shows live video through its capture device or
// plays a file in the same graph wrapper, forwards the capture, tuner, caption and audio operations, carries
// the overlay window, relays caption and channel-search messages, keeps the screen saver and the display's
// power saving off while it exists, and runs a worker that watches the graph's events.
//
// Threads: every operation is the user-interface thread's (the thread that constructs the device). The worker
// reads the graph under the device lock and hands its position and end-of-file notices to a message-only window
// of the constructing thread, which dispatches them there, with no lock held; so a Stop at the moment a file
// ends never meets the worker inside a lock. No message is dispatched while the device lock is held. The card
// API's caption reader enters Receive with caption data: the parser, the relay of its messages and the
// renderer's handlers run on that thread, without the device lock; the renderer's timer and its items stay on
// the user-interface thread.
//
// Destruction: only the constructing thread destroys the device, and only once every thread of its owner that
// calls into it (a caller of Stop or GetPosition) has returned for good: the device cannot wait for callers it
// does not know. The destructor ends and joins the worker itself, the card API's callbacks end with the capture
// graph it takes down and the capture device it deletes, and the notices still queued for the notice window are
// dropped with the window. The caption parser and renderer go last, after the graph wrapper, once no caption
// delivery can reach them.
#pragma once

#include "AMCaptureDevice.h"
#include "CaptureDevice.h"
#include "DirectShowManager.h"
#include "NoticeQueue.h"
#include "overlay/OverlayItemSink.h"

#include "messaging/Dispatcher.h"
#include "threads/MFCThread.h"
#include "threads/Win32CriticalSection.h"
#include "threads/Win32Event.h"
#include "threads/Win32HandleSyncObject.h"

#include "mfc/CRect.h"
#include "mfc/CString.h"

#include <dshow/control.h>
#include <windows.h>

#include <atomic>
#include <deque>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

class CWnd;
class COverlayItem;
class CFakedOverlayWnd;
class CCCParser;
class CCCOverlayEngine;

class CVideoPlaybackDevice : public CDispatcher,
                             public ICaptureDeviceOwner,
                             public CMFCThread,
                             public COverlayItemSink {
public:
    // The end-of-playback message posted to the registered windows.
    static constexpr UINT kEndOfFileMessage = WM_USER + 100;

    explicit CVideoPlaybackDevice(CDispatcher* pOwner);
    ~CVideoPlaybackDevice() override;
    CVideoPlaybackDevice(const CVideoPlaybackDevice&) = delete;
    CVideoPlaybackDevice& operator=(const CVideoPlaybackDevice&) = delete;

    virtual void Initialize();

    // ---- set-up ----
    void RegisterToMessage(HWND hWnd, UINT message);
    bool PostRegisteredMessage(UINT message, WPARAM wParam, LPARAM lParam);
    IVideoDataRate* GetDataRateInterface();
    void SetVideoParent(CWnd* pParent);
    void SetTVPreviewMode(bool preview) { m_bTVPreview = preview; }
    void SetCCCapture(bool capture) { m_bCCDataWanted = capture; }
    void SetCurrentChannel(int channel) { m_nChannel = channel; }
    // The program's start: the next switch to the tuner tunes on a thread of the device, so that the tuner
    // settles while the program makes its panels; the live video runs once that tune is done and the program
    // tunes its channel (SetChannel) or switches again.
    void BeginStart() { m_bStartPending = true; }

    // ---- playback ----
    void Load(CString fileName);
    void Start();
    bool Pause(bool toggle);
    void Stop();
    void Seek(double seconds);
    double GetPosition();
    double GetDuration();
    double GetFrameRate();
    CString GetFilename();
    bool IsVideoPresent();
    bool IsStill();
    bool IsPaused();
    bool IsPlaybackMode();

    // ---- video window and picture ----
    CSize GetOriginalVideoSize();
    CRect GetVideoSource();
    void SetVideoSource(CRect rect);
    RECT GetVideoDestination() override;
    void SetVideoDestination(CRect rect, bool overlayOnly);
    void SetVisible(bool visible);
    void GetStillImage(unsigned int* pSize, char* pBuffer, int width, int height);

    // ---- overlay ----
    void ActivateOverlay(bool on);
    void EnableOverlay(bool enable);
    void AddOverlayItem(COverlayItem* pItem) override;
    void SetOverlayMode();
    COLORREF GetOverlayColorKey();
    bool IsOverlayActive() const { return m_bOverlayActive; }

    // ---- live video ----
    void SwitchToVideoMode(int source);

    // ---- capture-device operations ----
    bool IsAudioPresent();
    bool GetBand();
    void SetStandard(int standard);
    int GetStandard();
    int GetMinChannel(int band);
    int GetMaxChannel(int band);
    int GetChannel();
    HRESULT SetChannel(int channel);
    bool AutoTune(int channel);
    bool GetChannelInfo(int band, int kind, char* pChannelId, int* pFrequency, int* pChannel);
    bool AddChannelToRegistry(int band, int channel, int frequency);
    bool SetFrequency(int frequency, int* pOut1, int* pOut2);
    bool GetFrequencyRange(int band, int* pMin, int* pMax);
    bool StartChannelSearch(int band, LPCSTR pName, int startFrequency);
    void StopChannelSearch();
    float GetVideoProcAmp(unsigned int index);
    void SetVideoProcAmp(unsigned int index, float value);
    void GetRecordingFormats(CCaptureFormatMap& formats);
    void SetVideoCaptureFormat(const BYTE* pBlock);
    void SetAudioCaptureFormat(const WAVEFORMATEX* pFormat);
    void StartRecording(CString fileName, bool video, bool audio);
    void StopRecording();
    HRESULT GetTotalVideoDataCaptured(LONG* pTotal);
    unsigned int GetRecordingStatus(LONG* pCaptured, LONG* pDropped, unsigned int* pSeconds);
    // What ended the running recording's file early (a refused write), S_OK while it is written.
    HRESULT GetRecordingFailure();
    void SetRecordingQuality(double quality);
    void ShowCC(bool show);
    void SetCCService(int service);
    void SetTeleTextState(bool state);
    bool UnregisterCCapCalbackRoutine();
    bool EnableTVOut(bool enable);
    void GetMSPVolume(LONG* pVolume);
    void SetMSPVolume(LONG volume);
    void SetTVAudioMode(int mode);
    int GetCurrentTVAudioMode();
    void SetTVAudioType(int type);
    void SetCountryCode(LPCSTR pKey, LPCSTR pValueName);
    bool HasTVTuner();
    bool IsMJPEGCaptureSupported();
    bool IsMPEGCaptureSupported();
    bool IsMSPAvailable();
    bool HasCompositeInput();
    bool HasSVideoInput();
    bool IsCCAvailable();
    bool HasCapturePin();
    void SetCPUSpeed(unsigned int mhz);
    void SetOSVersion(int version);
    HRESULT NotifyResSwitch();

    // ---- messages ----
    void Receive(CMessage* message) override;

    // ---- worker ----
    // Re-arms the worker on the current graph (after the graph builder changed): a command the worker carries
    // out on its own thread; returns once it has (or once the worker has ended).
    void SetTask();
    DWORD Task() override;

protected:
    // What the caller dispatches once it has let go of the device lock.
    struct Notices {
        bool position = false;
        double value = 0.0;
    };

    void LoadLocked(const CString& fileName, Notices& notices);
    void StopLocked(Notices& notices);
    void SeekLocked(double seconds, Notices& notices);
    void SwitchToVideoModeLocked(int source, Notices& notices);
    // The end of a switch to an input: the picture shown and the graph running.
    void RunLiveLocked();
    // The start's tune, waited for. Its answer counts for SetChannel only when it reached the card.
    struct StartTune {
        bool deferred = false; // the start's switch left its run to the program's tune
        bool tuned = false;
        int channel = 0;
        HRESULT result = S_OK;
    };
    StartTune JoinStartTune();
    void DispatchNotices(const Notices& notices);
    // The capture device, or the device exception when Initialize has not made one.
    ICaptureDevice& Capture();
    CAMCaptureDevice* AMCapture();
    void RefuseUnlessLive(const char* trace);
    void RefuseUnlessTuner(const char* trace);
    // The overlay window's items go; nothing without a window.
    void ClearOverlayItems();
    void DeleteOverlayWnd();
    // UseFakedOverlay on the overlay window, when there is one.
    void SetFakedOverlay(bool on);

    // Relays a caption message of the parser or the renderer once: to the device's receivers, and to the
    // renderer while captions are shown.
    template <class Caption> void RelayCaption(CMessage* message, Caption* caption);

    // ---- worker ----
    // The worker's own re-arm: drops the previous graph's event interfaces and takes the current graph's.
    void ArmWorker();
    // The notice window's handling of the worker's posts, on the user-interface thread.
    static LRESULT CALLBACK NoticeWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
    void OnWorkerPosition(double position, unsigned generation);
    void OnWorkerEndOfFile(unsigned generation);
    // Caption blocks of the card's reader thread wait here for the user-interface thread (see Receive).
    void QueueCaptionData(CMessage* message);
    void OnCaptionNotice();
    void FreeQueuedCaptions();
    // A message for the device's receivers: dispatched at once on the user-interface thread, else queued for it
    // (the card's search thread must never wait for the dispatcher's mutex: a request handler that holds it may
    // be waiting for that thread to end).
    void DispatchOnDeviceThread(std::unique_ptr<CMessage> message);
    void OnRelayNotice();
    // A new playback run: notices of earlier runs still queued are dropped.
    void NewRun() { ++m_runGeneration; }

    CWnd* m_pVideoParent = nullptr;
    std::atomic<bool> m_bPlaybackMode{true};
    CRect m_destination;
    CString m_fileName;
    double m_savedPosition = 0.0;
    int m_nChannel = 3;
    bool m_bStartPending = false;
    bool m_bStartDeferred = false;
    // The start's channel was settling on the tuner at the switch: the start's thread finishes that settling
    // through the card API alone, and the picture runs as soon as it is placed (m_bStartShown).
    bool m_bStartSettling = false;
    bool m_bStartShown = false;
    ULONGLONG m_startSwitchedAt = 0;
    // Written by the start's tune thread, read once it has been joined.
    std::thread m_startTune;
    StartTune m_startTuneResult;
    bool m_bSeekable = false;
    bool m_bHasVideo = false;
    std::atomic<bool> m_bStill{false};
    std::atomic<bool> m_bCCDataWanted{false};
    bool m_bPaused = false;
    bool m_bOverlayItemsEnabled = true;
    bool m_bOverlayActive = false;
    // Read by the caption thread's relay.
    std::atomic<bool> m_bCCShown{false};
    std::atomic<bool> m_bTVPreview{false};
    BOOL m_screenSaverState = FALSE;
    BOOL m_lowPowerState = FALSE;
    BOOL m_powerOffState = FALSE;
    bool m_bYUY2Recording = false;
    bool m_bKeepParent = false;
    // The caption parser and renderer outlive the graph wrapper: the card's caption reader, which queues its
    // blocks through Receive, surely ends only once the graph's filters have gone.
    std::unique_ptr<CCCParser> m_pCCParser;
    std::unique_ptr<CCCOverlayEngine> m_pCCRenderer;
    CDirectShowManager m_manager;
    std::unique_ptr<ICaptureDevice> m_pCaptureDevice;
    CFakedOverlayWnd* m_pOverlayWnd = nullptr; // owned
    std::vector<std::pair<HWND, UINT>> m_registeredWindows;
    CWin32CriticalSection m_lock;
    CWin32Event m_runEvent{true};
    CWin32Event m_stopEvent{true};
    CWin32Event m_exitEvent{true};
    // The re-arm command and its acknowledgement.
    CWin32Event m_armEvent{true};
    CWin32Event m_armedEvent{true};
    CWin32HandleSyncObject* m_idleWaitList[3] = {};
    CWin32HandleSyncObject* m_runningWaitList[5] = {};
    CComInterfacePointer<IGraphBuilder> m_pEventGraph;
    CComInterfacePointer<IMediaEvent> m_pMediaEvent;
    HANDLE m_hMediaEvent = nullptr;
    // Made, replaced and deleted by the worker only (and by the destructor once the worker has ended).
    std::unique_ptr<CWin32HandleSyncObject> m_pMediaEventWait;
    // The message-only window of the constructing thread that the worker's notices go through.
    HWND m_hNoticeWnd = nullptr;
    std::atomic<unsigned> m_runGeneration{0};
    // The constructing (user-interface) thread, which parses the captions.
    DWORD m_threadId = 0;
    // The caption blocks of the worker and the messages of DispatchOnDeviceThread, for this thread.
    CNoticeQueue<BSTR> m_queuedCaptions;
    CNoticeQueue<std::unique_ptr<CMessage>> m_queuedRelays;
};
