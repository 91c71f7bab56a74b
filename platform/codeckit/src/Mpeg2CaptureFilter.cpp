// The MPEG-2 capture filter: YUY2 pictures and 16-bit PCM in, the kit's encoder core in between, an MPEG-2
// program stream out into the file that IFileSinkFilter names (or to an output callback). A run is readied by
// IEncoderControl::StartEncoding and begins at the next sample; naming another file, stopping the filter,
// StopEncoding or the end of both inputs end it and close its file.
#include "codeckit/EncoderCore.h"
#include "codeckit/Mpeg2Capture.h"
#include "codeckit/codeckit.h"
#include "dshow/amfilter.h"
#include "dshow/evcode.h"
#include "dshow/vfwmsgs.h"

#include "util.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

using telvio::codeckit::CEncoderCore;

namespace {

constexpr std::uint32_t kYuy2 = 0x32595559;

const AMOVIESETUP_MEDIATYPE kVideoTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2}};
const AMOVIESETUP_MEDIATYPE kAudioTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};
const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(u"Video"), TRUE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kVideoTypes},
    {const_cast<LPWSTR>(u"Audio"), TRUE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kAudioTypes}};

class CMpeg2Capture;

class CCaptureInputPin : public CBaseInputPin {
public:
    CCaptureInputPin(CMpeg2Capture* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name, bool video);
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
    STDMETHODIMP Receive(IMediaSample* pSample) override;
    STDMETHODIMP EndOfStream() override;
    HRESULT Active() override {
        m_ended = false;
        return CBaseInputPin::Active();
    }
    bool Ended() const { return m_ended || !IsConnected(); }

private:
    CMpeg2Capture* m_owner;
    bool m_video;
    std::atomic<bool> m_ended{false};
};

class CMpeg2Capture : public CBaseFilter, public IEncoderControl, public IFileSinkFilter {
public:
    CMpeg2Capture(LPUNKNOWN pUnk, HRESULT* phr)
        : CBaseFilter(TEXT("MPEG-2 Capture"), pUnk, &m_filterLock, CLSID_Mpeg2CaptureFilter, phr),
          m_video(this, &m_filterLock, phr, u"Video", true), m_audio(this, &m_filterLock, phr, u"Audio", false),
          m_params(telvio::codeckit::DefaultEncoderParams()) {
        m_core.SetMuxHandler(&CMpeg2Capture::OnMux, this);
        m_core.SetAudioStreamHandler(&CMpeg2Capture::OnAudioStream, this);
        m_core.SetVideoStreamHandler(&CMpeg2Capture::OnVideoStream, this);
    }
    ~CMpeg2Capture() override { EndRun(); }

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IEncoderControl)
            return GetInterface(static_cast<IEncoderControl*>(this), ppv);
        if (riid == IID_IFileSinkFilter)
            return GetInterface(static_cast<IFileSinkFilter*>(this), ppv);
        return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
    }
    int GetPinCount() override { return 2; }
    CBasePin* GetPin(int n) override {
        return n == 0 ? static_cast<CBasePin*>(&m_video) : n == 1 ? static_cast<CBasePin*>(&m_audio) : nullptr;
    }
    const AMOVIESETUP_FILTER* GetSetupData() override { return &g_Mpeg2CaptureSetup; }

    STDMETHODIMP Stop() override {
        HRESULT hr = CBaseFilter::Stop();
        EndRun();
        return hr;
    }

    // IFileSinkFilter: a new name ends the run into the old file.
    STDMETHODIMP SetFileName(LPCOLESTR pszFileName, const AM_MEDIA_TYPE*) override {
        if (!pszFileName)
            return E_POINTER;
        std::u16string name = telvio::codeckit::WideName(pszFileName);
        if (name.empty() || name.size() > MAX_PATH)
            return E_INVALIDARG;
        EndRun();
        std::lock_guard lock(m_runLock);
        m_fileName = std::move(name);
        return S_OK;
    }
    STDMETHODIMP GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override {
        if (!ppszFileName)
            return E_POINTER;
        std::lock_guard lock(m_runLock);
        if (pmt) {
            std::memset(pmt, 0, sizeof *pmt);
            pmt->majortype = MEDIATYPE_Stream;
            pmt->subtype = MEDIASUBTYPE_MPEG2_PROGRAM;
        }
        if (m_fileName.empty()) {
            *ppszFileName = nullptr;
            return E_FAIL;
        }
        return AMGetWideString(reinterpret_cast<LPCWSTR>(m_fileName.c_str()), ppszFileName);
    }

    // IEncoderControl
    STDMETHODIMP SetMode(LONG mode) override {
        // This filter only records; preview belongs to the encoder filter with its mixer.
        if (mode != 0)
            return E_INVALIDARG;
        return S_OK;
    }
    STDMETHODIMP GetStatus(ENCODER_STATUS* status) override {
        if (!status)
            return E_POINTER;
        auto c = m_core.Counters();
        std::memset(status, 0, sizeof *status);
        status->state = m_core.IsRunning() ? 2 : 0;
        status->bytesOut = c.bytesOut;
        status->framesEncoded = c.framesEncoded;
        status->framesInserted = c.framesInserted;
        status->framesEncoded2 = c.framesEncoded;
        status->streamTimeMs = m_core.StreamTimeMs();
        return S_OK;
    }
    STDMETHODIMP SetParameters(const ENCODER_PARAMS* params) override {
        if (!params)
            return E_POINTER;
        if (params->framesInGroup < 1 || params->framesInSubgroup < 1 ||
            params->framesInGroup % params->framesInSubgroup != 0 || params->bitRate <= 0)
            return E_INVALIDARG;
        std::lock_guard lock(m_runLock);
        m_params = *params;
        return S_OK;
    }
    STDMETHODIMP GetParameters(ENCODER_PARAMS* params) override {
        if (!params)
            return E_POINTER;
        std::lock_guard lock(m_runLock);
        *params = m_params;
        return S_OK;
    }
    STDMETHODIMP SetAudioStreamHandler(ENCODER_OUTPUT_CALLBACK handler, void* context) override {
        std::lock_guard lock(m_outLock);
        m_audioHandler = handler;
        m_audioContext = context;
        return S_OK;
    }
    STDMETHODIMP SetVideoStreamHandler(ENCODER_OUTPUT_CALLBACK handler, void* context) override {
        std::lock_guard lock(m_outLock);
        m_videoHandler = handler;
        m_videoContext = context;
        return S_OK;
    }
    STDMETHODIMP GetMode(LONG* mode) override {
        if (!mode)
            return E_POINTER;
        *mode = 0;
        return S_OK;
    }
    STDMETHODIMP SetMixer(IVuzidEzera*) override { return E_NOTIMPL; }
    STDMETHODIMP StartEncoding() override {
        EndRun();
        std::lock_guard lock(m_runLock);
        m_armed = true;
        return S_OK;
    }
    STDMETHODIMP StopEncoding() override {
        EndRun();
        return S_OK;
    }
    STDMETHODIMP SetOutputCallback(ENCODER_OUTPUT_CALLBACK callback, void* context) override {
        std::lock_guard lock(m_outLock);
        m_callback = callback;
        m_callbackContext = callback ? context : nullptr;
        return S_OK;
    }
    STDMETHODIMP SetFrameCallback(LONG, void*) override { return E_NOTIMPL; }
    STDMETHODIMP PauseLive(LONG) override { return E_NOTIMPL; }

    // From the pins (streaming threads).
    HRESULT ReceiveVideo(IMediaSample* sample) {
        if (!EnsureRunning())
            return S_OK;
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        REFERENCE_TIME start = -1, stop = -1;
        bool timed = SUCCEEDED(sample->GetTime(&start, &stop)) && start >= 0;
        if (!m_core.PutVideo(data, sample->GetActualDataLength(), timed ? start : -1) && m_core.IsRunning())
            NotifyEvent(EC_ERRORABORT, E_FAIL, 0);
        return S_OK;
    }
    HRESULT ReceiveAudio(IMediaSample* sample) {
        // A readied run begins with the first sample of either stream.
        if (!EnsureRunning())
            return S_OK;
        const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(m_audio.CurrentMediaType().Format());
        if (!wfx || wfx->nBlockAlign == 0)
            return S_OK;
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        m_core.PutAudio(reinterpret_cast<const std::int16_t*>(data), sample->GetActualDataLength() / wfx->nBlockAlign);
        return S_OK;
    }
    void InputEnded() {
        if (!m_video.Ended() || !m_audio.Ended())
            return;
        EndRun();
        NotifyEvent(EC_COMPLETE, S_OK, 0);
    }

private:
    bool EnsureRunning() {
        std::lock_guard lock(m_runLock);
        if (m_core.IsRunning())
            return true;
        if (!m_armed || !m_video.IsConnected())
            return false;
        m_armed = false;
        const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(m_video.CurrentMediaType().Format());
        telvio::codeckit::VideoInput video;
        video.fourcc = vih->bmiHeader.biCompression;
        video.bitCount = vih->bmiHeader.biBitCount;
        video.width = vih->bmiHeader.biWidth;
        video.height = vih->bmiHeader.biHeight < 0 ? -vih->bmiHeader.biHeight : vih->bmiHeader.biHeight;
        telvio::codeckit::AudioInput audio;
        if (m_audio.IsConnected()) {
            const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(m_audio.CurrentMediaType().Format());
            audio.channels = wfx->nChannels;
            audio.samplesPerSecond = static_cast<int>(wfx->nSamplesPerSec);
        }
        bool toCallback;
        {
            std::lock_guard out(m_outLock);
            toCallback = m_callback != nullptr;
        }
        if (!toCallback) {
            if (m_fileName.empty())
                return false;
            HANDLE file = CreateFileA(telvio::codeckit::NarrowName(m_fileName).c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file == INVALID_HANDLE_VALUE) {
                NotifyEvent(EC_ERRORABORT, HRESULT_FROM_WIN32(GetLastError()), 0);
                return false;
            }
            std::lock_guard out(m_outLock);
            m_file = file;
        }
        if (!m_core.Start(m_params, video, audio)) {
            CloseFile();
            NotifyEvent(EC_ERRORABORT, E_INVALIDARG, 0);
            return false;
        }
        return true;
    }
    void EndRun() {
        {
            std::lock_guard lock(m_runLock);
            m_armed = false;
        }
        m_core.Stop();
        CloseFile();
    }
    void CloseFile() {
        std::lock_guard out(m_outLock);
        if (m_file != INVALID_HANDLE_VALUE)
            CloseHandle(m_file);
        m_file = INVALID_HANDLE_VALUE;
    }

    // The core's handlers (under the core's lock, on the feeding thread).
    static int OnMux(const std::uint8_t* data, std::int32_t bits, void* context) {
        auto* self = static_cast<CMpeg2Capture*>(context);
        const DWORD bytes = static_cast<DWORD>(bits / 8);
        std::lock_guard lock(self->m_outLock);
        if (self->m_callback) {
            self->m_callback(data, static_cast<LONG>(bytes), self->m_callbackContext);
            return 0;
        }
        if (self->m_file != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            if (!WriteFile(self->m_file, data, bytes, &written, nullptr) || written != bytes)
                self->NotifyEvent(EC_ERRORABORT, HRESULT_FROM_WIN32(GetLastError()), 0);
        }
        return 0;
    }
    static int OnAudioStream(const std::uint8_t* data, std::int32_t bytes, void* context) {
        auto* self = static_cast<CMpeg2Capture*>(context);
        std::lock_guard lock(self->m_outLock);
        if (self->m_audioHandler)
            self->m_audioHandler(data, bytes, self->m_audioContext);
        return 0;
    }
    static int OnVideoStream(const std::uint8_t* data, std::int32_t bytes, void* context) {
        auto* self = static_cast<CMpeg2Capture*>(context);
        std::lock_guard lock(self->m_outLock);
        if (self->m_videoHandler)
            self->m_videoHandler(data, bytes, self->m_videoContext);
        return 0;
    }

    CCritSec m_filterLock;
    CCaptureInputPin m_video;
    CCaptureInputPin m_audio;
    CEncoderCore m_core;
    // The run's state: parameters, file name, armed flag. Never held around a core call that writes.
    std::recursive_mutex m_runLock;
    // The output routes and the file; taken inside the core's lock by its handlers.
    std::recursive_mutex m_outLock;
    ENCODER_PARAMS m_params;
    std::u16string m_fileName;
    bool m_armed = false;
    HANDLE m_file = INVALID_HANDLE_VALUE;
    ENCODER_OUTPUT_CALLBACK m_callback = nullptr;
    void* m_callbackContext = nullptr;
    ENCODER_OUTPUT_CALLBACK m_audioHandler = nullptr;
    void* m_audioContext = nullptr;
    ENCODER_OUTPUT_CALLBACK m_videoHandler = nullptr;
    void* m_videoContext = nullptr;
};

CCaptureInputPin::CCaptureInputPin(CMpeg2Capture* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name, bool video)
    : CBaseInputPin(TEXT("MPEG-2 capture input"), filter, lock, phr, name), m_owner(filter), m_video(video) {}

HRESULT CCaptureInputPin::CheckMediaType(const CMediaType* pmt) {
    if (m_video) {
        if (*pmt->Type() != MEDIATYPE_Video || *pmt->FormatType() != FORMAT_VideoInfo ||
            pmt->FormatLength() < sizeof(VIDEOINFOHEADER) || !pmt->Format())
            return VFW_E_TYPE_NOT_ACCEPTED;
        const BITMAPINFOHEADER& b = reinterpret_cast<const VIDEOINFOHEADER*>(pmt->Format())->bmiHeader;
        int h = b.biHeight < 0 ? -b.biHeight : b.biHeight;
        if (b.biCompression != kYuy2 || b.biBitCount != 16 || b.biWidth < 16 || h < 16 || b.biWidth > 1920 ||
            h > 1152 || (b.biWidth & 1) || (h & 1))
            return VFW_E_TYPE_NOT_ACCEPTED;
        return S_OK;
    }
    if (*pmt->Type() != MEDIATYPE_Audio || *pmt->Subtype() != MEDIASUBTYPE_PCM ||
        *pmt->FormatType() != FORMAT_WaveFormatEx || pmt->FormatLength() < sizeof(WAVEFORMATEX) || !pmt->Format())
        return VFW_E_TYPE_NOT_ACCEPTED;
    const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(pmt->Format());
    if (wfx->wBitsPerSample != 16 || wfx->nChannels < 1 || wfx->nChannels > 2 ||
        wfx->nBlockAlign != wfx->nChannels * 2 || wfx->nSamplesPerSec < 8000 || wfx->nSamplesPerSec > 48000)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

// The types offered to intelligent connection: only the major type and subtype matter.
HRESULT CCaptureInputPin::GetMediaType(int iPosition, CMediaType* pmt) {
    if (iPosition < 0)
        return E_INVALIDARG;
    if (iPosition > 0)
        return VFW_S_NO_MORE_ITEMS;
    pmt->InitMediaType();
    pmt->SetType(m_video ? &MEDIATYPE_Video : &MEDIATYPE_Audio);
    pmt->SetSubtype(m_video ? &MEDIASUBTYPE_YUY2 : &MEDIASUBTYPE_PCM);
    return S_OK;
}

STDMETHODIMP CCaptureInputPin::Receive(IMediaSample* pSample) {
    HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK)
        return hr;
    return m_video ? m_owner->ReceiveVideo(pSample) : m_owner->ReceiveAudio(pSample);
}

STDMETHODIMP CCaptureInputPin::EndOfStream() {
    m_ended = true;
    m_owner->InputEnded();
    return S_OK;
}

} // namespace

const AMOVIESETUP_FILTER g_Mpeg2CaptureSetup = {
    &CLSID_Mpeg2CaptureFilter, u"MPEG-2 Capture", MERIT_DO_NOT_USE, 2, kPins, nullptr};

CUnknown* CreateMpeg2Capture(LPUNKNOWN pUnk, HRESULT* phr) {
    return new CMpeg2Capture(pUnk, phr);
}
