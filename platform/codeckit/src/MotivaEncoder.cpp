// The MPEG encoder filter: a video and an audio input pin into the encoder core, the multiplexed stream out of
// its output pin, into the sink file, or to an output callback; IEncoderControl drives the runs.
#include "codeckit/EncoderCore.h"
#include "codeckit/EncoderOutputStage.h"
#include "codeckit/ZMXConfig.h"
#include "codeckit/codeckit.h"
#include "dshow/amfilter.h"
#include "dshow/evcode.h"
#include "dshow/vfwmsgs.h"

#include "util.h"

#include <windows.h>

#include <cstring>
#include <string>

using telvio::codeckit::CEncoderCore;

namespace {

const AMOVIESETUP_MEDIATYPE kVideoTypes[] = {{&MEDIATYPE_Video, &GUID_NULL}};
const AMOVIESETUP_MEDIATYPE kAudioTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};
const AMOVIESETUP_MEDIATYPE kOutTypes[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG2_PROGRAM}};
const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(u"Video"), FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kVideoTypes},
    {const_cast<LPWSTR>(u"Audio"), FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kAudioTypes},
    {const_cast<LPWSTR>(u"Output"), FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kOutTypes}};

class CMotivaEncoder;

class CEncoderInputPin : public CBaseInputPin {
public:
    CEncoderInputPin(CMotivaEncoder* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name, bool video);
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    STDMETHODIMP Receive(IMediaSample* pSample) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override { return CBaseInputPin::BeginFlush(); }
    STDMETHODIMP EndFlush() override { return CBaseInputPin::EndFlush(); }
    HRESULT Active() override {
        m_ended = false;
        return CBaseInputPin::Active();
    }
    bool Ended() const { return m_ended || !IsConnected(); }

private:
    CMotivaEncoder* m_encoder;
    bool m_video;
    bool m_ended = false;
};

class CEncoderOutputPin : public CBaseOutputPin {
public:
    CEncoderOutputPin(CMotivaEncoder* filter, CCritSec* lock, HRESULT* phr)
        : CBaseOutputPin(TEXT("encoder output"), reinterpret_cast<CBaseFilter*>(filter), lock, phr, u"Output") {}
    HRESULT CheckMediaType(const CMediaType* pmt) override {
        return *pmt->Type() == MEDIATYPE_Stream ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override {
        pProps->cBuffers = std::max<LONG>(pProps->cBuffers, 8);
        pProps->cbBuffer = std::max<LONG>(pProps->cbBuffer, 65536);
        pProps->cbAlign = std::max<LONG>(pProps->cbAlign, 1);
        ALLOCATOR_PROPERTIES actual;
        HRESULT hr = pAlloc->SetProperties(pProps, &actual);
        return FAILED(hr) ? hr : actual.cbBuffer < 4096 ? E_FAIL : S_OK;
    }
};

class CMotivaEncoder : public CBaseFilter, public IEncoderControl, public IFileSinkFilter, private IEncoderOutputRoutes {
public:
    CMotivaEncoder(LPUNKNOWN pUnk, HRESULT* phr, std::unique_ptr<CEncoderOutputStage> stage)
        : CBaseFilter(TEXT("Motiva MPEG Encoder"), pUnk, &m_filterLock, CLSID_MotivaEncoder, phr),
          m_video(this, &m_filterLock, phr, u"Video", true), m_audio(this, &m_filterLock, phr, u"Audio", false),
          m_output(this, &m_filterLock, phr), m_params(telvio::codeckit::DefaultEncoderParams()),
          m_stage(stage ? std::move(stage) : std::make_unique<CEncoderOutputStage>()) {
        LoadProfile();
        m_core.SetMuxHandler(&CMotivaEncoder::OnMux, this);
        m_core.SetAudioStreamHandler(&CMotivaEncoder::OnAudioStream, this);
        m_core.SetVideoStreamHandler(&CMotivaEncoder::OnVideoStream, this);
    }
    ~CMotivaEncoder() override {
        m_core.Stop();
        CloseFile();
        if (m_mixer)
            m_mixer->Release();
    }

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IEncoderControl)
            return GetInterface(static_cast<IEncoderControl*>(this), ppv);
        if (riid == IID_IFileSinkFilter)
            return GetInterface(static_cast<IFileSinkFilter*>(this), ppv);
        return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
    }
    int GetPinCount() override { return 3; }
    CBasePin* GetPin(int n) override {
        return n == 0   ? static_cast<CBasePin*>(&m_video)
               : n == 1 ? static_cast<CBasePin*>(&m_audio)
               : n == 2 ? static_cast<CBasePin*>(&m_output)
                        : nullptr;
    }
    const AMOVIESETUP_FILTER* GetSetupData() override { return &g_MotivaEncoderSetup; }

    STDMETHODIMP Stop() override {
        HRESULT hr = CBaseFilter::Stop();
        EndRun();
        return hr;
    }

    // IFileSinkFilter
    STDMETHODIMP SetFileName(LPCOLESTR pszFileName, const AM_MEDIA_TYPE*) override {
        if (!pszFileName)
            return E_POINTER;
        std::lock_guard lock(m_runLock);
        m_fileName = telvio::codeckit::WideName(pszFileName);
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
        std::lock_guard lock(m_runLock);
        m_mode = mode;
        return S_OK;
    }
    STDMETHODIMP GetStatus(ENCODER_STATUS* status) override {
        if (!status)
            return E_POINTER;
        auto c = m_core.Counters();
        std::memset(status, 0, sizeof *status);
        status->state = m_core.IsRunning() ? 2 : m_mode == 2 ? 1 : 0;
        status->mode = m_mode;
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
        if (params->framesInGroup < 1 || params->framesInSubgroup < 1 || params->bitRate <= 0)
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
        *mode = m_mode;
        return S_OK;
    }
    STDMETHODIMP SetMixer(IVuzidEzera* mixer) override {
        std::lock_guard lock(m_mixerLock);
        if (mixer == m_mixer)
            return S_OK;
        if (mixer) {
            mixer->AddRef();
            mixer->SetLive(1);
        }
        if (m_mixer) {
            m_mixer->SetLive(0);
            m_mixer->Release();
        }
        m_mixer = mixer;
        return S_OK;
    }
    STDMETHODIMP StartEncoding() override {
        EndRun();
        std::lock_guard lock(m_runLock);
        m_startRequested = true;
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
    STDMETHODIMP SetFrameCallback(LONG value, void* context) override {
        std::lock_guard lock(m_runLock);
        m_frameValue = value;
        m_frameContext = context;
        return S_OK;
    }
    STDMETHODIMP PauseLive(LONG paused) override {
        if (paused != 0 && paused != 1)
            return E_INVALIDARG;
        m_livePaused = paused != 0;
        return S_OK;
    }

    // From the pins (streaming threads).
    HRESULT ReceiveVideo(IMediaSample* sample) {
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        LONG bytes = sample->GetActualDataLength();
        REFERENCE_TIME start = -1, stop = -1;
        bool timed = SUCCEEDED(sample->GetTime(&start, &stop)) && start >= 0;
        {
            std::lock_guard lock(m_mixerLock);
            if (m_mixer && !m_livePaused)
                m_mixer->DeliverLive(data, bytes, timed ? start : 0);
        }
        if (m_mode != 0)
            return S_OK;
        if (!EnsureRunning())
            return S_OK;
        if (!m_core.PutVideo(data, bytes, timed ? start : -1))
            NotifyEvent(EC_ERRORABORT, E_FAIL, 0);
        return S_OK;
    }
    HRESULT ReceiveAudio(IMediaSample* sample) {
        if (m_mode != 0 || !EnsureRunning())
            return S_OK;
        const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(m_audio.CurrentMediaType().Format());
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        LONG bytes = sample->GetActualDataLength();
        if (!wfx || wfx->nBlockAlign == 0)
            return S_OK;
        m_core.PutAudio(reinterpret_cast<const std::int16_t*>(data), bytes / wfx->nBlockAlign);
        return S_OK;
    }
    void InputEnded() {
        if (!m_video.Ended() || !m_audio.Ended())
            return;
        EndRun();
        if (m_output.IsConnected())
            m_output.DeliverEndOfStream();
        NotifyEvent(EC_COMPLETE, S_OK, 0);
    }

private:
    // The settings library's profile of this process, when its names are set and it holds records.
    void LoadProfile() {
        ZMX_AUDIO_PARAMS_ audio{};
        ZMX_VIDEO_PARAMS_ video{};
        ZMX_BITRATE_CONTROL_PARAMS_ rate{};
        if (!RetrieveAudioAndVideoParams(&audio, &video) || video.framesInGroup < 1 || video.bitRate <= 0)
            return;
        m_params.framesInGroup = video.framesInGroup;
        m_params.framesInSubgroup = std::max(video.framesInSubgroup, 1);
        m_params.mpeg1 = video.mpeg1;
        m_params.frameRateCode = video.frameRateCode;
        m_params.bitRate = video.bitRate;
        m_params.mePerformance = video.mePerformance;
        m_params.profile = video.profile;
        m_params.level = video.level;
        m_params.aspectRatio = video.aspectRatio;
        m_params.videoFormat = video.videoFormat;
        m_params.audioMode = audio.mode;
        m_params.audioBitRateIndex = audio.bitRateIndex;
        m_params.audioFrequency = audio.frequency;
        if (RetrieveBitRateParams(&rate))
            m_params.vbr = rate.Constant == 2 ? 1 : 0;
    }
    bool EnsureRunning() {
        std::lock_guard lock(m_runLock);
        if (m_core.IsRunning())
            return true;
        if (m_failed)
            return false;
        if (!m_video.IsConnected())
            return false;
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
        m_piecesOut = 0;
        m_piecesBytes = 0;
        m_stage->RunStarting();
        bool toCallback;
        {
            std::lock_guard out(m_outLock);
            toCallback = m_callback != nullptr;
        }
        if (!toCallback && !m_output.IsConnected() && !m_fileName.empty()) {
            m_file = CreateFileA(telvio::codeckit::NarrowName(m_fileName).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                 nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (m_file == INVALID_HANDLE_VALUE) {
                m_failed = true;
                NotifyEvent(EC_ERRORABORT, HRESULT_FROM_WIN32(GetLastError()), 0);
                return false;
            }
        }
        if (!m_core.Start(m_params, video, audio)) {
            m_failed = true;
            CloseFile();
            NotifyEvent(EC_ERRORABORT, E_INVALIDARG, 0);
            return false;
        }
        m_startRequested = false;
        return true;
    }
    void EndRun() {
        if (m_core.IsRunning())
            m_stage->RunStopping();
        m_core.Stop();
        std::lock_guard lock(m_runLock);
        CloseFile();
        m_failed = false;
    }
    void CloseFile() {
        if (m_file != INVALID_HANDLE_VALUE)
            CloseHandle(m_file);
        m_file = INVALID_HANDLE_VALUE;
    }

    // The core's handlers (under the core's lock, on the feeding thread) pass each piece to the output stage.
    static int OnMux(const std::uint8_t* data, std::int32_t bits, void* context) {
        auto* self = static_cast<CMotivaEncoder*>(context);
        std::lock_guard lock(self->m_outLock);
        ++self->m_piecesOut;
        return self->m_stage->Multiplexed(*self, data, bits);
    }
    static int OnAudioStream(const std::uint8_t* data, std::int32_t bytes, void* context) {
        auto* self = static_cast<CMotivaEncoder*>(context);
        std::lock_guard lock(self->m_outLock);
        return self->m_stage->Elementary(*self, 0, data, bytes);
    }
    static int OnVideoStream(const std::uint8_t* data, std::int32_t bytes, void* context) {
        auto* self = static_cast<CMotivaEncoder*>(context);
        std::lock_guard lock(self->m_outLock);
        return self->m_stage->Elementary(*self, 1, data, bytes);
    }
    // IEncoderOutputRoutes
    ENCODER_OUTPUT_CALLBACK OutputCallback(void** context) override {
        *context = m_callbackContext;
        return m_callback;
    }
    ENCODER_OUTPUT_CALLBACK StreamHandler(int output, void** context) override {
        *context = output == 0 ? m_audioContext : m_videoContext;
        return output == 0 ? m_audioHandler : m_videoHandler;
    }
    int DeliverOwn(const BYTE* data, LONG bytes) override {
        if (m_output.IsConnected())
            return DeliverPiece(data, bytes);
        if (m_file != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            if (!WriteFile(m_file, data, static_cast<DWORD>(bytes), &written, nullptr) ||
                written != static_cast<DWORD>(bytes)) {
                NotifyEvent(EC_ERRORABORT, HRESULT_FROM_WIN32(GetLastError()), 0);
                return -1;
            }
        }
        return 0;
    }
    int DeliverPiece(const std::uint8_t* data, LONG bytes) {
        while (bytes > 0) {
            IMediaSample* sample = nullptr;
            if (FAILED(m_output.GetDeliveryBuffer(&sample, nullptr, nullptr, 0)))
                return -1;
            BYTE* buffer = nullptr;
            sample->GetPointer(&buffer);
            LONG n = std::min(bytes, sample->GetSize());
            std::memcpy(buffer, data, static_cast<std::size_t>(n));
            sample->SetActualDataLength(n);
            // Stream samples carry their byte offset as their times (what a file writer places them by).
            REFERENCE_TIME start = m_piecesBytes, stop = m_piecesBytes + n;
            sample->SetTime(&start, &stop);
            m_piecesBytes += n;
            HRESULT hr = m_output.Deliver(sample);
            sample->Release();
            if (hr != S_OK)
                return -1;
            data += n;
            bytes -= n;
        }
        return 0;
    }

    CCritSec m_filterLock;
    CEncoderInputPin m_video;
    CEncoderInputPin m_audio;
    CEncoderOutputPin m_output;
    CEncoderCore m_core;
    std::recursive_mutex m_runLock;
    std::mutex m_mixerLock;
    // The output routes; taken inside the core's lock by its handlers, never around a core call.
    std::recursive_mutex m_outLock;
    ENCODER_PARAMS m_params;
    std::atomic<LONG> m_mode{0};
    std::u16string m_fileName;
    HANDLE m_file = INVALID_HANDLE_VALUE;
    bool m_failed = false;
    bool m_startRequested = false;
    std::atomic<bool> m_livePaused{false};
    IVuzidEzera* m_mixer = nullptr;
    ENCODER_OUTPUT_CALLBACK m_callback = nullptr;
    void* m_callbackContext = nullptr;
    ENCODER_OUTPUT_CALLBACK m_audioHandler = nullptr;
    void* m_audioContext = nullptr;
    ENCODER_OUTPUT_CALLBACK m_videoHandler = nullptr;
    void* m_videoContext = nullptr;
    LONG m_frameValue = 0;
    void* m_frameContext = nullptr;
    std::int64_t m_piecesOut = 0;
    REFERENCE_TIME m_piecesBytes = 0;
    std::unique_ptr<CEncoderOutputStage> m_stage;
};

CEncoderInputPin::CEncoderInputPin(CMotivaEncoder* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name, bool video)
    : CBaseInputPin(TEXT("encoder input"), filter, lock, phr, name), m_encoder(filter), m_video(video) {}

HRESULT CEncoderInputPin::CheckMediaType(const CMediaType* pmt) {
    if (m_video) {
        if (*pmt->Type() != MEDIATYPE_Video || *pmt->FormatType() != FORMAT_VideoInfo ||
            pmt->FormatLength() < sizeof(VIDEOINFOHEADER))
            return VFW_E_TYPE_NOT_ACCEPTED;
        const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(pmt->Format());
        const BITMAPINFOHEADER& b = vih->bmiHeader;
        int h = b.biHeight < 0 ? -b.biHeight : b.biHeight;
        if (!telvio::codeckit::IsSupportedFourcc(b.biCompression, b.biBitCount) || b.biWidth < 16 || h < 16 ||
            b.biWidth > 4096 || h > 4096 || (b.biWidth & 1) || (h & 1))
            return VFW_E_TYPE_NOT_ACCEPTED;
        return S_OK;
    }
    if (*pmt->Type() != MEDIATYPE_Audio || *pmt->Subtype() != MEDIASUBTYPE_PCM ||
        *pmt->FormatType() != FORMAT_WaveFormatEx || pmt->FormatLength() < sizeof(WAVEFORMATEX))
        return VFW_E_TYPE_NOT_ACCEPTED;
    const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(pmt->Format());
    if (wfx->wBitsPerSample != 16 || wfx->nChannels < 1 || wfx->nChannels > 2 ||
        wfx->nBlockAlign != wfx->nChannels * 2 || wfx->nSamplesPerSec < 8000 || wfx->nSamplesPerSec > 192000)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

STDMETHODIMP CEncoderInputPin::Receive(IMediaSample* pSample) {
    HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK)
        return hr;
    return m_video ? m_encoder->ReceiveVideo(pSample) : m_encoder->ReceiveAudio(pSample);
}

STDMETHODIMP CEncoderInputPin::EndOfStream() {
    m_ended = true;
    m_encoder->InputEnded();
    return S_OK;
}

HRESULT CEncoderOutputPin::GetMediaType(int iPosition, CMediaType* pmt) {
    if (iPosition < 0)
        return E_INVALIDARG;
    if (iPosition > 0)
        return VFW_S_NO_MORE_ITEMS;
    pmt->InitMediaType();
    pmt->SetType(&MEDIATYPE_Stream);
    pmt->SetSubtype(&MEDIASUBTYPE_MPEG2_PROGRAM);
    return S_OK;
}

} // namespace

const AMOVIESETUP_FILTER g_MotivaEncoderSetup = {
    &CLSID_MotivaEncoder, u"Motiva MPEG Encoder", MERIT_DO_NOT_USE, 3, kPins, nullptr};

int CEncoderOutputStage::Multiplexed(IEncoderOutputRoutes& routes, const BYTE* data, LONG bits) {
    LONG bytes = bits / 8;
    void* context = nullptr;
    if (ENCODER_OUTPUT_CALLBACK callback = routes.OutputCallback(&context)) {
        callback(data, bytes, context);
        return 0;
    }
    return routes.DeliverOwn(data, bytes);
}

int CEncoderOutputStage::Elementary(IEncoderOutputRoutes& routes, int output, const BYTE* data, LONG bytes) {
    void* context = nullptr;
    if (ENCODER_OUTPUT_CALLBACK handler = routes.StreamHandler(output, &context))
        handler(data, bytes, context);
    return 0;
}

CUnknown* CreateMotivaEncoderWithStage(LPUNKNOWN pUnk, HRESULT* phr, std::unique_ptr<CEncoderOutputStage> stage) {
    return new CMotivaEncoder(pUnk, phr, std::move(stage));
}

CUnknown* CreateMotivaEncoder(LPUNKNOWN pUnk, HRESULT* phr) {
    return new CMotivaEncoder(pUnk, phr, nullptr);
}
