// ICaptureDevice: the one interface through which the program drives capture hardware (live graph, recording,
// picture settings, tuner, captions, TV sound, hardware features), and IVideoDataRate, the part the record
// presets use to compute data rates. Failures throw CCaptureDeviceException with the failing result unless an
// operation answers with a boolean.
#pragma once

#include "mfc/CRect.h"
#include "mfc/CString.h"

#include <dshow/amvideo.h>
#include <windows.h>

#include <map>

// Capture sources.
enum eCaptureSource { eComposite = 0, eSVideo = 1, eTuner = 2 };

// Recording format type -> the sizes offered for it, several per type, in order.
typedef std::multimap<int, VIDEO_STREAM_CONFIG_CAPS> CCaptureFormatMap;

// The 120-byte video format block of a record preset: the header, the format type and six MPEG settings.
constexpr size_t kVideoFormatBlockSize = 120;
constexpr size_t kFormatTypeOffset = 88;

class IVideoDataRate {
public:
    virtual ~IVideoDataRate() = default;
    // Megabytes (1,048,576 bytes) per second of a recording in this format; 0 with neither given.
    virtual float GetDataRate(const VIDEOINFOHEADER* pVideo, const WAVEFORMATEX* pAudio, float quality) = 0;
};

class ICaptureDevice : public IVideoDataRate {
public:
    ~ICaptureDevice() override = default;
    virtual void CreateGraph() = 0;
    virtual void DestroyGraph() = 0;
    virtual void CreateOverlayWnd() = 0;
    virtual void SetSource(int source) = 0;
    virtual int GetSource() { return m_nSource; }
    virtual void SetStandard(int standard) = 0;
    virtual int GetStandard() = 0;
    virtual void SetSourcePosition(const RECT* pRect) = 0;
    virtual CRect GetSourcePosition() = 0;
    virtual float GetVideoProcAmp(unsigned int index) = 0;
    virtual void SetVideoProcAmp(unsigned int index, float value) = 0;
    virtual bool HasCapturePin() = 0;
    virtual void GetVideoCaptureFormats(CCaptureFormatMap& formats) = 0;
    virtual void SetVideoCaptureFormat(const BYTE* pBlock) = 0;
    virtual void SetAudioCaptureFormat(const WAVEFORMATEX* pFormat) = 0;
    virtual void StartCapture(CString fileName, bool video, bool audio) = 0;
    virtual void StopCapture() = 0;
    virtual HRESULT GetTotalVideoDataCaptured(LONG* pTotal) = 0;
    virtual unsigned int GetCaptureStatus(LONG* pCaptured, LONG* pDropped, unsigned int* pSeconds) = 0;
    virtual void SetCompressionQuality(double quality) = 0;
    virtual void GetStillImage(unsigned int* pSize, char* pBuffer, int width, int height) = 0;
    virtual HRESULT SetBand(int band) = 0;
    virtual bool GetBand() = 0;
    virtual HRESULT SetChannel(int channel) = 0;
    virtual int GetChannel() = 0;
    virtual void GetMinMaxChannels(int* pMin, int* pMax, int band) = 0;
    virtual bool AutoTune(int channel) = 0;
    virtual void SetCountryCode(int code) = 0;
    virtual int GetCountryCode() = 0;
    virtual bool HasTVTuner() = 0;
    virtual bool IsMJPEGCaptureSupported() = 0;
    virtual bool IsMPEGCaptureSupported() = 0;
    virtual bool GetChannelInfo(int band, int kind, char* pChannelId, int* pFrequency, int* pChannel) = 0;
    virtual bool AddChannelToRegistry(int band, int channel, int frequency) = 0;
    virtual bool SetFrequency(int frequency, int* pOut1, int* pOut2) = 0;
    virtual bool GetFrequencyRange(int band, int* pMin, int* pMax) = 0;
    virtual bool StartChannelSearch(int band, LPCSTR pName, int startFrequency) = 0;
    virtual void StopChannelSearch() = 0;
    virtual bool IsCCAvailable() = 0;
    virtual void SetCCState(bool state) = 0;
    virtual int GetCCState() = 0;
    virtual void SetCCService(int service) = 0;
    virtual bool UnregisterCCapCalbackRoutine() = 0;
    virtual void SetTeleTextState(bool state) = 0;
    virtual bool EnableEncoder(bool enable) = 0;
    virtual void SetTVAudioMode(int mode) = 0;
    virtual int GetTVAudioMode() = 0;
    virtual int GetCurrentTVAudioMode() = 0;
    virtual void SetTVAudioType(int type) = 0;
    virtual int GetTVAudioType() = 0;
    virtual bool HasAudioCaptureDevice() = 0;
    virtual bool IsMSPAvailable() = 0;
    virtual bool GetMSPVolume(LONG* pVolume) = 0;
    virtual bool SetMSPVolume(LONG volume) = 0;
    virtual bool HasCompositeInput() = 0;
    virtual bool HasSVideoInput() = 0;
    virtual void GetAudioModeSupported(LONG* pStandardTypes) = 0;
    virtual void SetCPUSpeed(unsigned int mhz) = 0;
    virtual void SetOSVersion(int family) = 0;
    virtual HRESULT NotifyResSwitch() = 0;

    // An event of the graph the device records in, from any thread (the playback device's worker passes on
    // those it drains); a device that does not watch its recordings ignores it.
    virtual void NoteGraphEvent(LONG /*code*/, LONG_PTR /*param1*/) {}
    // Why the running or last recording failed: S_OK while it goes well; HRESULT_FROM_WIN32(ERROR_DISK_FULL)
    // when the disk refused what it wrote.
    virtual HRESULT GetCaptureFailure() { return S_OK; }

protected:
    int m_nSource = 0;
};
