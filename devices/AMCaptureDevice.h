// CAMCaptureDevice: the capture device over DirectShow, with the card's video input filter and scaler. It adds
// its filters to the graph of the playback device's graph wrapper: the live graph (video input "Out" -> scaler
// -> video renderer), and while recording a branch from the video input's "Capture" pin into a file (MJPEG or
// uncompressed into AVI, or MPEG). Tuner, captions, TV sound and the hardware feature queries are bridges to the
// filters' own interfaces. One device per process: the card API's threads reach the owner through a process-wide
// pointer that the constructor sets.
#pragma once

#include "CaptureDevice.h"
#include "CaptureKinds.h"
#include "DirectShowManager.h"
#include "DisplayFeatures.h"
#include "messaging/Receiver.h"
#include "threads/Win32CriticalSection.h"

#include <codeckit/codeckit.h>
#include <dshow/avifilters.h>
#include <dshow/axextend.h>
#include <dshow/strmif.h>
#include <vtfilters/CaptureInterfaces.h>
#include <vtfilters/ScalerInterfaces.h>

#include <atomic>

// What the device needs of the playback device that owns it: its receiver, which the card API's search and
// caption threads enter directly, and the video destination it keeps (given back after a reconnection).
class ICaptureDeviceOwner : public CReceiver {
public:
    // Deleting an owner withdraws it from those threads before any destructor runs: a message being handed to it
    // there is finished first, and none reaches it afterwards.
    void operator delete(ICaptureDeviceOwner* owner, std::destroying_delete_t);
    virtual RECT GetVideoDestination() = 0;
};

class CAMCaptureDevice : public ICaptureDevice {
public:
    // With buildNow the capture graph builder is created at once (the time-shift device builds it later).
    CAMCaptureDevice(CDirectShowManager* pManager, ICaptureDeviceOwner* pPlaybackDevice, bool buildNow);
    ~CAMCaptureDevice() override;
    CAMCaptureDevice(const CAMCaptureDevice&) = delete;
    CAMCaptureDevice& operator=(const CAMCaptureDevice&) = delete;

    // ---- the interface, in its order ----
    float GetDataRate(const VIDEOINFOHEADER* pVideo, const WAVEFORMATEX* pAudio, float quality) override;
    void CreateGraph() override;
    void DestroyGraph() override;
    void CreateOverlayWnd() override;
    void SetSource(int source) override;
    void SetStandard(int standard) override;
    int GetStandard() override;
    void SetSourcePosition(const RECT* pRect) override;
    CRect GetSourcePosition() override;
    float GetVideoProcAmp(unsigned int index) override;
    void SetVideoProcAmp(unsigned int index, float value) override;
    bool HasCapturePin() override { return m_bHasCapturePin; }
    void GetVideoCaptureFormats(CCaptureFormatMap& formats) override;
    void SetVideoCaptureFormat(const BYTE* pBlock) override;
    void SetAudioCaptureFormat(const WAVEFORMATEX* pFormat) override;
    void StartCapture(CString fileName, bool video, bool audio) override;
    void StopCapture() override;
    HRESULT GetTotalVideoDataCaptured(LONG* pTotal) override;
    unsigned int GetCaptureStatus(LONG* pCaptured, LONG* pDropped, unsigned int* pSeconds) override;
    void SetCompressionQuality(double quality) override;
    void GetStillImage(unsigned int* pSize, char* pBuffer, int width, int height) override;
    HRESULT SetBand(int band) override;
    bool GetBand() override;
    HRESULT SetChannel(int channel) override;
    int GetChannel() override;
    void GetMinMaxChannels(int* pMin, int* pMax, int band) override;
    bool AutoTune(int channel) override;
    void SetCountryCode(int code) override;
    int GetCountryCode() override;
    bool HasTVTuner() override;
    bool IsMJPEGCaptureSupported() override;
    bool IsMPEGCaptureSupported() override;
    bool GetChannelInfo(int band, int kind, char* pChannelId, int* pFrequency, int* pChannel) override;
    bool AddChannelToRegistry(int band, int channel, int frequency) override;
    bool SetFrequency(int frequency, int* pOut1, int* pOut2) override;
    bool GetFrequencyRange(int band, int* pMin, int* pMax) override;
    bool StartChannelSearch(int band, LPCSTR pName, int startFrequency) override;
    void StopChannelSearch() override;
    bool IsCCAvailable() override;
    void SetCCState(bool state) override;
    int GetCCState() override;
    void SetCCService(int service) override;
    bool UnregisterCCapCalbackRoutine() override;
    void SetTeleTextState(bool state) override;
    bool EnableEncoder(bool enable) override;
    void SetTVAudioMode(int mode) override;
    int GetTVAudioMode() override;
    int GetCurrentTVAudioMode() override;
    void SetTVAudioType(int type) override;
    int GetTVAudioType() override;
    bool HasAudioCaptureDevice() override { return m_bHasAudioInput; }
    bool IsMSPAvailable() override;
    bool GetMSPVolume(LONG* pVolume) override;
    bool SetMSPVolume(LONG volume) override;
    bool HasCompositeInput() override;
    bool HasSVideoInput() override;
    void GetAudioModeSupported(LONG* pStandardTypes) override;
    void SetCPUSpeed(unsigned int mhz) override;
    void SetOSVersion(int family) override;
    HRESULT NotifyResSwitch() override;
    void NoteGraphEvent(LONG code, LONG_PTR param1) override;
    HRESULT GetCaptureFailure() override { return m_hrCaptureFailure.load(); }

    // ---- live graph ----
    void InitCapGraphBuilder();
    // The standard the video input detects, as an AnalogVideoStandard flag.
    int GetDetectedStandard();
    // Whether the scaler shows the video through the colour-key overlay.
    bool IsUsingOverlay();
    // Reconnects the live pins after a standard change, while the video is hidden.
    void ReconnectPins();
    // The scaler's still-picture interface, without a reference of its own; null while no graph is built.
    IStillImage* GetStillImageInterface() const { return m_pStillImage; }

    // ---- recording ----
    void SetVideoCaptureFormatForReal(const BYTE* pBlock);
    void SetAudioCaptureFormatForReal(const WAVEFORMATEX* pFormat);
    void ConstructMJPEG();
    void ConstructRGB();
    void ConstructMPEG();
    void StopMJPEG();
    void StopRGB();
    void StopMPEG();
    // Whether a failure is the disk's being full, whichever filter named it.
    static bool IsDiskFull(HRESULT hr);

    // ---- tuner, captions, display features ----
    void QueryDisplayFeatures() { m_displayFeatures.QueryDisplayFeatures(); }
    // The card API's search thread, once per step; 0 stops the search.
    static int ChannelSearchCallback(DWORD context, DWORD frequency, const char* channelId, DWORD value, LONG found);
    // The card API's caption reader thread, once per block of caption characters.
    static int CCDataCallback(BYTE* characters, DWORD length, DWORD index);
    // The owner is no longer reached from the card API's threads once this returns.
    static void WithdrawOwner(ICaptureDeviceOwner* owner);

protected:
    // The graph's queued events taken while a recording is watched: a failed write ends the recording's file.
    void ReadGraphEvents();
    // Watching a recording's events from now on, with no failure seen yet (stale events dropped first).
    void WatchRecording();
    // The stop of a recording, failed or not, without reporting how it went.
    void EndCapture();
    static void RemoveIfNothingWritten(const CString& fileName);
    // A generic write failure of a recording whose disk has no room left for another second of it is the full
    // disk (not every writer passes the disk's own code on).
    void NameCaptureFailure();
    // The recording starts with its first captured picture: the fields and pictures the card counted before it
    // are not the recording's.
    void NoteCaptureStart();
    DWORD RecordedFields(DWORD fields) const;
    // A new video-input filter opens the card with its default picture: the brightness, contrast, hue and
    // saturation set on this device go to it again once a graph is built.
    void RestorePicture();

    // The owner of the one device of this process; the callbacks hand their messages to it while holding
    // OwnerSection, which its withdrawal takes too.
    static std::atomic<ICaptureDeviceOwner*> s_pPlaybackDevice;
    static CWin32CriticalSection& OwnerSection();
    // False when there is no owner to take the message.
    static bool ToOwner(CMessage* message);
    // Written by the search requests on the user-interface thread, read by the search thread.
    static std::atomic<bool> s_bSearchRunning;

    // ---- live graph ----
    CDirectShowManager* m_pManager;
    ICaptureDeviceOwner* m_pPlaybackDevice;
    // The program's folder and "_temp_.avi"; empty when that path would be too long (recording is refused then).
    CString m_strTempPath;
    CComInterfacePointer<ICaptureGraphBuilder2> m_pBuilder;
    CComInterfacePointer<IGraphBuilder> m_pGraph;
    bool m_bBuilderReady = false;
    CComInterfacePointer<IBaseFilter> m_pVideoInput;
    CComInterfacePointer<IProcAmp> m_pProcAmp;
    // The picture controls set last, by index; unset ones keep the card's default.
    float m_picture[4] = {};
    bool m_bPictureSet[4] = {};
    CComInterfacePointer<IInputChannel> m_pInputChannel;
    CComInterfacePointer<ITvTuner> m_pTvTuner;
    CComInterfacePointer<IExtendedAudio> m_pExtendedAudio;
    CComInterfacePointer<ICCap> m_pCCap;
    CComInterfacePointer<IIntakaMisc> m_pIntakaMisc;
    CComInterfacePointer<IPin> m_pCapturePin;
    bool m_bHasCapturePin = true;
    bool m_bCCAvailable = true;
    CComInterfacePointer<IBaseFilter> m_pScaler;
    CComInterfacePointer<IStillImage> m_pStillImage;
    CComInterfacePointer<IVeltraneCapabilities> m_pCapabilities;
    CComInterfacePointer<IVideoWindow> m_pVideoWindow;
    bool m_bHasAudioInput = false;
    bool m_bRecording = false;

    // ---- recording ----
    BYTE m_videoFormat[kVideoFormatBlockSize] = {};
    bool m_bVideoFormatSet = false;
    BYTE m_audioFormat[sizeof(WAVEFORMATEX)] = {};
    bool m_bAudioFormatSet = false;
    bool m_bRecordAudio = false;
    // The recording branch built last.
    RecordFormat m_nFormatType = RecordFormat::Mjpeg;
    CComInterfacePointer<IBaseFilter> m_pAviMux;
    CComInterfacePointer<IBaseFilter> m_pAviDecompressor;
    CComInterfacePointer<IFileSinkFilter2> m_pFileSink;
    CComInterfacePointer<IBaseFilter> m_pMpegFilter;
    CComInterfacePointer<IEncoderControl> m_pEncoderControl;
    CComInterfacePointer<IFileSinkFilter> m_pMpegFileSink;
    CComInterfacePointer<IBaseFilter> m_pAudioCapture;
    CComInterfacePointer<IPin> m_pAudioOutPin;
    CComInterfacePointer<IPin> m_pAudioConnectedPin;
    CComInterfacePointer<IAMDroppedFrames> m_pDroppedFrames;
    // In the low arena, so its address fits the format's 32-bit field; the capture side counts fields there.
    std::atomic<DWORD>* m_pFieldCounter = nullptr;
    DWORD m_dwCountAtStop = 0;
    LONG m_lDroppedAtStart = -1; // -1 until the first picture is captured
    LONG m_lCapturedAtStop = 0;
    LONG m_lDroppedAtStop = 0;
    unsigned int m_nCPUSpeed = 0;
    int m_nOSVersion = 0;
    // Set by the user-interface thread around a recording; the failure may come from the worker too.
    std::atomic<bool> m_bWatchingEvents{false};
    std::atomic<HRESULT> m_hrCaptureFailure{S_OK};
    bool m_bFailureTraced = false;
    bool m_bFailureNamed = false;
    CString m_strRecordFile;

    // ---- tuner ----
    // The 32-bit search context handed to the card API: a token of this device, released by the destructor.
    DWORD m_dwSearchContext = 0;

    // ---- display features ----
    CDisplayFeatures m_displayFeatures;
};
