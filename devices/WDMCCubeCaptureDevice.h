// CWDMCCubeCaptureDevice: the capture device of a Nubis DVstria board driven by WDM filters found by their
// friendly names; records through the Nubis multiplexer into a file and shows video through the Overlay Mixer.
// The program does not create one; operations this board does not offer are traced and answer false.
#pragma once

#include "CaptureDevice.h"
#include "DirectShowManager.h"

#include <dshow/axextend.h>

// Implements the general capture interface on a DirectShow graph whose parts stay in members
// between calls. The builder, capture filter, multiplexer and file writer belong to the graph,
// while the crossbar, tuner, stream settings and picture settings are control interfaces kept
// beside them. Formats, quality and recording times are plain values, so they can exist apart from
// a graph. A few calls are answered inline from fields or constants and do not reach a driver.
class CWDMCCubeCaptureDevice : public ICaptureDevice {
public:
    explicit CWDMCCubeCaptureDevice(CDirectShowManager* pManager);
    ~CWDMCCubeCaptureDevice() override;

    float GetDataRate(const VIDEOINFOHEADER* pVideo, const WAVEFORMATEX* pAudio, float quality) override;
    void CreateGraph() override;
    void DestroyGraph() override;
    void CreateOverlayWnd() override {}
    void SetSource(int source) override;
    // Answers from the inherited m_nSource without asking the crossbar, so it tells what was last
    // remembered, not what the hardware routes now.
    int GetSource() override { return m_nSource; }
    void SetStandard(int standard) override;
    int GetStandard() override;
    void SetSourcePosition(const RECT* pRect) override;
    CRect GetSourcePosition() override;
    float GetVideoProcAmp(unsigned int index) override;
    void SetVideoProcAmp(unsigned int index, float value) override;
    bool HasCapturePin() override;
    void GetVideoCaptureFormats(CCaptureFormatMap& formats) override;
    void SetVideoCaptureFormat(const BYTE* pBlock) override;
    void SetAudioCaptureFormat(const WAVEFORMATEX* pFormat) override;
    void StartCapture(CString fileName, bool video, bool audio) override;
    void StopCapture() override;
    HRESULT GetTotalVideoDataCaptured(LONG* pTotal) override;
    unsigned int GetCaptureStatus(LONG* pCaptured, LONG* pDropped, unsigned int* pSeconds) override;
    void SetCompressionQuality(double quality) override;
    void GetStillImage(unsigned int* pSize, char* pBuffer, int width, int height) override;
    // Success here is an HRESULT, where S_OK is 0, while GetBand and AutoTune answer bool. Testing
    // this result as a bool turns success into false; use SUCCEEDED or FAILED.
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
    void SetCCState(bool) override {}
    // Reads 0 even right after SetCCState(true), since that call drops its argument.
    int GetCCState() override { return 0; }
    void SetCCService(int) override {}
    bool UnregisterCCapCalbackRoutine() override;
    void SetTeleTextState(bool state) override;
    bool EnableEncoder(bool enable) override;
    void SetTVAudioMode(int mode) override;
    int GetTVAudioMode() override;
    int GetCurrentTVAudioMode() override;
    void SetTVAudioType(int type) override;
    int GetTVAudioType() override;
    bool HasAudioCaptureDevice() override { return m_bHasAudio; }
    bool IsMSPAvailable() override;
    bool GetMSPVolume(LONG* pVolume) override;
    bool SetMSPVolume(LONG volume) override;
    bool HasCompositeInput() override;
    bool HasSVideoInput() override;
    void GetAudioModeSupported(LONG* pStandardTypes) override;
    void SetCPUSpeed(unsigned int mhz) override;
    void SetOSVersion(int family) override;
    HRESULT NotifyResSwitch() override;

    void SetVideoCaptureFormatForReal(const BYTE* pBlock);
    void SetAudioCaptureFormatForReal(const WAVEFORMATEX* pFormat);
    void SetCaptureResolution(LONG width, LONG height);
    // Stores the result of the tuner's auto-tune (no caller).
    void SaveAutoTune();

private:
    void RequireTuner();
    // T and iid are passed separately and the compiler does not compare them, so a call must name
    // the same interface in both. A mismatch would put the wrong function table behind the holder.
    template <class T> void FindCaptureInterface(REFIID iid, CComInterfacePointer<T>& holder, const GUID& category);

    CDirectShowManager* m_pManager;
    // Members are destroyed in reverse order of declaration, so whatever the holders still have
    // after the destructor's body goes from m_pProcAmp back to m_pBuilder.
    CComInterfacePointer<ICaptureGraphBuilder2> m_pBuilder;
    CComInterfacePointer<IBaseFilter> m_pCaptureFilter;
    CComInterfacePointer<IAMStreamConfig> m_pVideoConfig;
    CComInterfacePointer<IAMStreamConfig> m_pAudioConfig;
    CComInterfacePointer<IBaseFilter> m_pFileWriter;
    CComInterfacePointer<IBaseFilter> m_pMux;
    CComInterfacePointer<IAMCrossbar> m_pCrossbar;
    CComInterfacePointer<IAMTVTuner> m_pTuner;
    CComInterfacePointer<IAMVideoProcAmp> m_pProcAmp;
    bool m_bRecording = false;
    // Unsigned 32-bit values: stop minus start stays right across one wrap, as 0x00000100 minus
    // 0xFFFFFF00 gives 0x200.
    DWORD m_dwStartTime = 0;
    DWORD m_dwStopTime = 0;
    double m_dQuality = 1.0;
    BYTE m_videoFormat[kVideoFormatBlockSize] = {};
    // Tells a stored format from the zero-filled start value of m_videoFormat, which by itself
    // cannot show that nothing was set.
    bool m_bVideoFormatSet = false;
    // Room for the fixed WAVEFORMATEX only: the extra bytes that a format with a non-zero cbSize
    // carries behind it do not fit.
    BYTE m_audioFormat[sizeof(WAVEFORMATEX)] = {};
    bool m_bAudioFormatSet = false;
    bool m_bHasAudio = true;
};
