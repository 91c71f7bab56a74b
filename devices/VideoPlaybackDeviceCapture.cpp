// The capture-device operations of the playback device: each is passed on to the capture device after a guard
// on the device's mode and source. None takes the device lock.
#include "VideoPlaybackDevice.h"

#include "CCParser.h"

#include "core/Exceptions.h"
#include "core/LogError.h"
#include "registry/RegistryPersistence.h"
#include "threads/Win32AutoLock.h"

#include <dshow/amvideo.h>

#include <cstring>

// Throws before anything reaches the capture device. m_bPlaybackMode is initialised to true, so
// live operations are refused until something has cleared it. The text goes through "%s" so that a
// percent sign in it is never read as a format.
void CVideoPlaybackDevice::RefuseUnlessLive(const char* trace) {
    if (m_bPlaybackMode) {
        TRACE_ERROR("%s", trace);
        throw CVideoPlaybackDeviceException();
    }
}

void CVideoPlaybackDevice::RefuseUnlessTuner(const char* trace) {
    // The mode is tested first: in playback mode the short circuit skips Capture(), which throws
    // by itself when there is no capture device.
    if (m_bPlaybackMode || Capture().GetSource() != eTuner) {
        TRACE_ERROR("%s", trace);
        throw CVideoPlaybackDeviceException();
    }
}

namespace {

// The four characters in memory order, lowest byte first: 0x59, 0x55, 0x59, 0x32 give 0x32595559,
// the form in which biCompression holds a FOURCC.
constexpr DWORD kYUY2 = 'Y' | ('U' << 8) | ('Y' << 16) | (static_cast<DWORD>('2') << 24);
// Shared by the guards of SetFrequency, GetFrequencyRange and StartChannelSearch, so the trace
// alone doesn't tell which of them refused.
constexpr const char* kNotTunerSource = "CVideoPlaybackDevice::GetChannelInfo-> Current source is not TV Tuner";

} // namespace

// Has no mode guard: during playback the answer is still about the capture hardware, not about the
// file being played.
bool CVideoPlaybackDevice::IsAudioPresent() {
    return Capture().HasAudioCaptureDevice();
}

bool CVideoPlaybackDevice::GetBand() {
    RefuseUnlessLive("CVideoPlaybackDevice::GetBand -> not in TV Tuner mode");
    return Capture().GetBand();
}

void CVideoPlaybackDevice::SetStandard(int standard) {
    RefuseUnlessLive("CVideoPlaybackDevice::SetStandard -> not in Live video mode");
    Capture().SetStandard(standard);
}

int CVideoPlaybackDevice::GetStandard() {
    RefuseUnlessLive("CVideoPlaybackDevice::GetStandard -> not in Live video mode");
    return Capture().GetStandard();
}

int CVideoPlaybackDevice::GetMinChannel(int band) {
    RefuseUnlessLive("CVideoPlaybackDevice::GetMinChannel -> not in TV Tuner mode");
    int minimum = 0;
    int maximum = 0;
    // One call yields both ends of the band's range and the upper one is dropped here;
    // GetMaxChannel does the reverse. An end the device leaves unwritten reads as 0.
    Capture().GetMinMaxChannels(&minimum, &maximum, band);
    return minimum;
}

int CVideoPlaybackDevice::GetMaxChannel(int band) {
    RefuseUnlessLive("CVideoPlaybackDevice::GetMaxChannel -> not in TV Tuner mode");
    int minimum = 0;
    int maximum = 0;
    Capture().GetMinMaxChannels(&minimum, &maximum, band);
    return maximum;
}

int CVideoPlaybackDevice::GetChannel() {
    RefuseUnlessTuner("CVideoPlaybackDevice::GetChannel -> not in TV Tuner mode");
    return Capture().GetChannel();
}

// Takes one of three ways. If the start already shows this channel, nothing is sent to the tuner.
// If the joined start tune was for this channel, its result is reused. Otherwise the card is tuned
// now. With a start tune on 5, SetChannel(5) returns that tune's result, while SetChannel(7) waits
// for it to end and then tunes 7.
HRESULT CVideoPlaybackDevice::SetChannel(int channel) {
    RefuseUnlessTuner("CVideoPlaybackDevice::SetChannel -> not in TV Tuner mode");
    StartTune start;
    bool shown = false;
    {
        // Covers the start's state and the join only. The lock is released before the card is
        // tuned below, so a slow tuning doesn't hold up the worker, which needs this lock to read
        // the graph.
        CWin32AutoLock lock(&m_lock);
        if (m_bStartShown && channel == m_startTuneResult.channel) {
            // The start's channel shows already and settles on the tuner; the start's thread finishes that by
            // itself, so the program goes on meanwhile. Its answer is not kept for a later tuning.
            m_bStartShown = false;
            // The shortcut serves once: with the flag cleared, a second call for the same channel
            // takes the join path.
            m_startTuneResult.channel = 0;
            shown = true;
        } else {
            start = JoinStartTune();
        }
    }
    if (shown) {
        // The same bookkeeping as after a real tuning, but without run(), since the picture is
        // already running.
        m_nChannel = channel;
        m_pCCParser->Reset();
        return S_OK;
    }
    // The live video the start left stopped runs once the channel is on the tuner, whatever the tuning answered.
    const auto run = [&] {
        // Does nothing unless the start's switch left its run to this tuning. It takes the lock
        // itself because the block above has already let go of it.
        if (start.deferred) {
            CWin32AutoLock lock(&m_lock);
            RunLiveLocked();
        }
    };
    HRESULT hr = S_OK;
    try {
        // The start's tune of the same channel is this tuning: the tuner has settled on it.
        hr = start.tuned && start.channel == channel ? start.result : Capture().SetChannel(channel);
    } catch (...) {
        // An exception skips the lines below, so m_nChannel keeps the earlier channel and the
        // parser isn't reset, yet a deferred picture still starts.
        run();
        throw;
    }
    // Reached with a failing hr too: the requested channel is recorded whatever the HRESULT says,
    // and the caller learns of the failure from the return value alone.
    m_nChannel = channel;
    m_pCCParser->Reset();
    run();
    return hr;
}

bool CVideoPlaybackDevice::AutoTune(int channel) {
    RefuseUnlessTuner("CVideoPlaybackDevice::AutoTune -> not in TV Tuner mode");
    return Capture().AutoTune(channel);
}

bool CVideoPlaybackDevice::GetChannelInfo(int band, int kind, char* pChannelId, int* pFrequency, int* pChannel) {
    return Capture().GetChannelInfo(band, kind, pChannelId, pFrequency, pChannel);
}

bool CVideoPlaybackDevice::AddChannelToRegistry(int band, int channel, int frequency) {
    return Capture().AddChannelToRegistry(band, channel, frequency);
}

bool CVideoPlaybackDevice::SetFrequency(int frequency, int* pOut1, int* pOut2) {
    // The same condition as RefuseUnlessTuner, but the exception is a CCaptureDeviceException
    // carrying E_FAIL. GetFrequencyRange and StartChannelSearch do likewise, so callers of these
    // three must be ready for that type.
    if (m_bPlaybackMode || Capture().GetSource() != eTuner) {
        TRACE_ERROR("%s", kNotTunerSource);
        throw CCaptureDeviceException(E_FAIL);
    }
    return Capture().SetFrequency(frequency, pOut1, pOut2);
}

bool CVideoPlaybackDevice::GetFrequencyRange(int band, int* pMin, int* pMax) {
    if (m_bPlaybackMode || Capture().GetSource() != eTuner) {
        TRACE_ERROR("%s", kNotTunerSource);
        throw CCaptureDeviceException(E_FAIL);
    }
    return Capture().GetFrequencyRange(band, pMin, pMax);
}

bool CVideoPlaybackDevice::StartChannelSearch(int band, LPCSTR pName, int startFrequency) {
    if (m_bPlaybackMode || Capture().GetSource() != eTuner) {
        TRACE_ERROR("%s", kNotTunerSource);
        throw CCaptureDeviceException(E_FAIL);
    }
    return Capture().StartChannelSearch(band, pName, startFrequency);
}

// Unlike StartChannelSearch it has no guard, so a search can still be ended after the mode or the
// source has changed.
void CVideoPlaybackDevice::StopChannelSearch() {
    Capture().StopChannelSearch();
}

float CVideoPlaybackDevice::GetVideoProcAmp(unsigned int index) {
    RefuseUnlessLive("CVideoPlaybackDevice::GetVideoProcAmp -> not available in playback mode");
    return Capture().GetVideoProcAmp(index);
}

void CVideoPlaybackDevice::SetVideoProcAmp(unsigned int index, float value) {
    RefuseUnlessLive("CVideoPlaybackDevice::SetVideoProcAmp -> not available in playback mode");
    Capture().SetVideoProcAmp(index, value);
}

void CVideoPlaybackDevice::GetRecordingFormats(CCaptureFormatMap& formats) {
    RefuseUnlessLive("CVideoPlaybackDevice::GetRecordingFormats");
    Capture().GetVideoCaptureFormats(formats);
}

// pBlock must point to at least a whole VIDEOINFOHEADER, since that many bytes are read whatever
// the format.
void CVideoPlaybackDevice::SetVideoCaptureFormat(const BYTE* pBlock) {
    RefuseUnlessLive("CVideoPlaybackDevice::SetRecordingFormat -> not available in playback mode");
    Capture().SetVideoCaptureFormat(pBlock);
    VIDEOINFOHEADER header;
    // Copied rather than cast, because a BYTE pointer promises no alignment for the structure.
    std::memcpy(&header, pBlock, sizeof header);
    // Remembered for StartRecording. If the device throws on the format, this line isn't reached
    // and the flag still describes the earlier one.
    m_bYUY2Recording = header.bmiHeader.biCompression == kYUY2;
}

void CVideoPlaybackDevice::SetAudioCaptureFormat(const WAVEFORMATEX* pFormat) {
    RefuseUnlessLive("CVideoPlaybackDevice::SetAudioRecordingFormat -> not available in playback mode");
    Capture().SetAudioCaptureFormat(pFormat);
}

void CVideoPlaybackDevice::StartRecording(CString fileName, bool video, bool audio) {
    // For YUY2 the faked overlay goes off before the capture starts; SetOverlayMode sets the
    // overlay again once it runs.
    if (m_bYUY2Recording)
        SetFakedOverlay(false);
    Capture().StartCapture(fileName, video, audio);
    SetOverlayMode();
    // Only the name needs the lock. It is stored after StartCapture has returned, so a start that
    // throws leaves the previous file name in place.
    CWin32AutoLock lock(&m_lock);
    m_fileName = fileName;
}

void CVideoPlaybackDevice::StopRecording() {
    // A recording that failed is stopped whole before the failure is thrown: the overlay follows either way.
    try {
        Capture().StopCapture();
    } catch (...) {
        SetOverlayMode();
        throw;
    }
    SetOverlayMode();
}

HRESULT CVideoPlaybackDevice::GetTotalVideoDataCaptured(LONG* pTotal) {
    return Capture().GetTotalVideoDataCaptured(pTotal);
}

unsigned int CVideoPlaybackDevice::GetRecordingStatus(LONG* pCaptured, LONG* pDropped, unsigned int* pSeconds) {
    return Capture().GetCaptureStatus(pCaptured, pDropped, pSeconds);
}

HRESULT CVideoPlaybackDevice::GetRecordingFailure() {
    // Tests the pointer instead of calling Capture(), so asking before a capture device exists
    // gives S_OK and no exception.
    return m_pCaptureDevice ? m_pCaptureDevice->GetCaptureFailure() : S_OK;
}

void CVideoPlaybackDevice::SetRecordingQuality(double quality) {
    Capture().SetCompressionQuality(quality);
}

void CVideoPlaybackDevice::ShowCC(bool show) {
    RefuseUnlessLive("CVideoPlaybackDevice::ShowCC -> not available in playback mode");
    // Set before the device is told, so the relay to the renderer is open before captions are
    // turned on and closed before they are turned off. The flag is atomic because the caption
    // thread reads it.
    m_bCCShown = show;
    Capture().SetCCState(show);
}

void CVideoPlaybackDevice::SetCCService(int service) {
    RefuseUnlessLive("CVideoPlaybackDevice::SetCCService -> not available in playback mode");
    // Device and parser must follow the same service. The device goes first, so if it throws the
    // parser stays on the old one.
    Capture().SetCCService(service);
    m_pCCParser->SetCCService(service);
}

void CVideoPlaybackDevice::SetTeleTextState(bool state) {
    Capture().SetTeleTextState(state);
}

bool CVideoPlaybackDevice::UnregisterCCapCalbackRoutine() {
    return Capture().UnregisterCCapCalbackRoutine();
}

bool CVideoPlaybackDevice::EnableTVOut(bool enable) {
    return Capture().EnableEncoder(enable);
}

void CVideoPlaybackDevice::GetMSPVolume(LONG* pVolume) {
    // Without an MSP this returns normally and leaves *pVolume untouched, so the caller should
    // give it a value beforehand.
    if (!Capture().IsMSPAvailable()) {
        TRACE_ERROR("CVideoPlaybackDevice::GetMSPVolume -> MSP not available on this board");
        return;
    }
    Capture().GetMSPVolume(pVolume);
}

void CVideoPlaybackDevice::SetMSPVolume(LONG volume) {
    // A missing MSP is traced and the volume dropped; the caller gets no exception.
    if (!Capture().IsMSPAvailable()) {
        TRACE_ERROR("CVideoPlaybackDevice::SetMSPVolume -> MSP not available on this board");
        return;
    }
    Capture().SetMSPVolume(volume);
}

void CVideoPlaybackDevice::SetTVAudioMode(int mode) {
    RefuseUnlessTuner("CVideoPlaybackDevice::SetTVAudioMode -> not in TV-tuner mode");
    Capture().SetTVAudioMode(mode);
}

int CVideoPlaybackDevice::GetCurrentTVAudioMode() {
    RefuseUnlessTuner("CVideoPlaybackDevice::GetCurrentTVAudioMode -> not in TV-tuner mode");
    return Capture().GetCurrentTVAudioMode();
}

void CVideoPlaybackDevice::SetTVAudioType(int type) {
    RefuseUnlessTuner("CVideoPlaybackDevice::SetTVAudioType -> not in TV-tuner mode");
    Capture().SetTVAudioType(type);
}

void CVideoPlaybackDevice::SetCountryCode(LPCSTR pKey, LPCSTR pValueName) {
    CRegistryPersistence<long> code(HKEY_LOCAL_MACHINE, pKey, pValueName, 1);
    // The inner cast reads the value through the registry object's conversion to long, the outer
    // one narrows it to the int the device takes.
    Capture().SetCountryCode(static_cast<int>(static_cast<long>(code)));
}

// This and the capability queries below carry no mode guard, so they can be asked during playback.
// They do need a capture device, as Capture() throws without one.
bool CVideoPlaybackDevice::HasTVTuner() {
    return Capture().HasTVTuner();
}

bool CVideoPlaybackDevice::IsMJPEGCaptureSupported() {
    return Capture().IsMJPEGCaptureSupported();
}

bool CVideoPlaybackDevice::IsMPEGCaptureSupported() {
    return Capture().IsMPEGCaptureSupported();
}

bool CVideoPlaybackDevice::IsMSPAvailable() {
    return Capture().IsMSPAvailable();
}

bool CVideoPlaybackDevice::HasCompositeInput() {
    return Capture().HasCompositeInput();
}

bool CVideoPlaybackDevice::HasSVideoInput() {
    return Capture().HasSVideoInput();
}

bool CVideoPlaybackDevice::IsCCAvailable() {
    return Capture().IsCCAvailable();
}

bool CVideoPlaybackDevice::HasCapturePin() {
    return Capture().HasCapturePin();
}

void CVideoPlaybackDevice::SetCPUSpeed(unsigned int mhz) {
    // Needs the capture device but not live mode, so it can be set before the first switch to live
    // video.
    Capture().SetCPUSpeed(mhz);
}

void CVideoPlaybackDevice::SetOSVersion(int version) {
    Capture().SetOSVersion(version);
}

HRESULT CVideoPlaybackDevice::NotifyResSwitch() {
    return Capture().NotifyResSwitch();
}
