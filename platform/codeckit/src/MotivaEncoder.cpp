// The MPEG encoder filter: a video and an audio input pin into the encoder core, the multiplexed stream out of
// its output pin, into the sink file, or to an output callback; IEncoderControl drives the runs.
#include "EncoderFilterBase.h"

#include "codeckit/EncoderOutputStage.h"
#include "codeckit/ZMXConfig.h"
#include "codeckit/codeckit.h"
#include "dshow/amfilter.h"
#include "dshow/evcode.h"
#include "dshow/vfwmsgs.h"

#include <windows.h>

#include <cstring>
#include <string>

namespace {

// Starts a run from the first sample that needs one and chooses where its output goes.
// ReceiveVideo and ReceiveAudio call EnsureRunning, which opens a sink file only if neither a
// callback nor a connected output pin takes the stream, then starts the core. Pieces come back
// through Multiplexed and Elementary to the CEncoderOutputStage, which asks the filter for its
// routes: the callback first, then DeliverOwn with the pin before the file. A failed start sets
// m_failed, and samples are then dropped until EndRun clears it. The mixer gets its pictures apart
// from all this, whether or not a run is on.
const AMOVIESETUP_MEDIATYPE kVideoTypes[] = {{&MEDIATYPE_Video, &GUID_NULL}};
const AMOVIESETUP_MEDIATYPE kAudioTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};
const AMOVIESETUP_MEDIATYPE kOutTypes[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG2_PROGRAM}};
// The entries stand in the order of GetPin's indices, and the second flag marks the output pin.
const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(u"Video"), FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kVideoTypes},
    {const_cast<LPWSTR>(u"Audio"), FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kAudioTypes},
    {const_cast<LPWSTR>(u"Output"), FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kOutTypes}};

class CMotivaEncoder;

// Accepts any subtype of the stream major type, but proposes just the program stream.
class CEncoderOutputPin : public CBaseOutputPin {
public:
    CEncoderOutputPin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr)
        : CBaseOutputPin(TEXT("encoder output"), filter, lock, phr, u"Output") {}
    HRESULT CheckMediaType(const CMediaType* pmt) override {
        return *pmt->Type() == MEDIATYPE_Stream ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override {
        // The values are raised, never lowered: a request for 4 buffers of 100000 bytes becomes 8
        // of 100000. An alignment of 0 becomes 1.
        pProps->cBuffers = std::max<LONG>(pProps->cBuffers, 8);
        pProps->cbBuffer = std::max<LONG>(pProps->cbBuffer, 65536);
        pProps->cbAlign = std::max<LONG>(pProps->cbAlign, 1);
        ALLOCATOR_PROPERTIES actual;
        HRESULT hr = pAlloc->SetProperties(pProps, &actual);
        // The allocator may grant less than was asked. Smaller buffers still work because
        // DeliverPiece splits the data, down to the limit of 4096 bytes set here.
        return FAILED(hr) ? hr : actual.cbBuffer < 4096 ? E_FAIL : S_OK;
    }
};

class CMotivaEncoder : public CEncoderFilterBase, private IEncoderOutputRoutes {
public:
    // A null stage is replaced by the default one, so m_stage can be used without a test. The null
    // subtypes mean that the input pins leave their proposals to the base class.
    CMotivaEncoder(LPUNKNOWN pUnk, HRESULT* phr, std::unique_ptr<CEncoderOutputStage> stage)
        : CEncoderFilterBase(TEXT("Motiva MPEG Encoder"), pUnk, CLSID_MotivaEncoder, phr, nullptr, nullptr),
          m_output(this, &m_filterLock, phr),
          m_stage(stage ? std::move(stage) : std::make_unique<CEncoderOutputStage>()) {
        LoadProfile();
    }
    ~CMotivaEncoder() override {
        // Needed here because m_stage and m_output, which the core's handlers reach through
        // Multiplexed, no longer exist when the base destructor runs.
        m_core.Stop();
        CloseFile();
        if (m_mixer)
            m_mixer->Release();
    }

    int GetPinCount() override { return 3; }
    CBasePin* GetPin(int n) override {
        return n == 0   ? static_cast<CBasePin*>(&m_videoPin)
               : n == 1 ? static_cast<CBasePin*>(&m_audioPin)
               : n == 2 ? static_cast<CBasePin*>(&m_output)
                        : nullptr;
    }
    const AMOVIESETUP_FILTER* GetSetupData() override { return &g_MotivaEncoderSetup; }

    // IEncoderControl: what only this filter has, the mode, the mixer and the frame callback.
    STDMETHODIMP SetMode(LONG mode) override {
        std::lock_guard lock(m_runLock);
        // A change during a run does not end it: with a mode other than 0, samples simply stop
        // reaching the core.
        m_mode = mode;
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
        // Without this return, setting the same mixer again would switch it live and then, as the
        // old one, off.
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

    HRESULT CheckInputType(bool video, const CMediaType* pmt) override;
    HRESULT ReceiveVideo(IMediaSample* sample) override {
        {
            // Held through DeliverLive so that SetMixer cannot release the mixer in mid-call, and
            // dropped before encoding starts.
            std::lock_guard lock(m_mixerLock);
            if (m_mixer && !m_livePaused) {
                BYTE* data = nullptr;
                sample->GetPointer(&data);
                REFERENCE_TIME start = -1, stop = -1;
                const bool timed = SUCCEEDED(sample->GetTime(&start, &stop)) && start >= 0;
                // A picture without a usable time goes to the mixer as 0, whereas PutVideo gives
                // the core -1.
                m_mixer->DeliverLive(data, sample->GetActualDataLength(), timed ? start : 0);
            }
        }
        if (m_mode != 0)
            return S_OK;
        if (!EnsureRunning())
            return S_OK;
        // A refusal is reported as an event, while the S_OK below keeps the upstream filter
        // delivering.
        if (!PutVideo(sample))
            NotifyEvent(EC_ERRORABORT, E_FAIL, 0);
        return S_OK;
    }
    HRESULT ReceiveAudio(IMediaSample* sample) override {
        // Audio can start the run as well as video, whichever arrives first, provided the video
        // pin is connected.
        if (m_mode != 0 || !EnsureRunning())
            return S_OK;
        PutAudio(sample);
        return S_OK;
    }

private:
    void EndOutputs() override {
        if (m_output.IsConnected())
            m_output.DeliverEndOfStream();
    }
    // The settings library's profile of this process, when its names are set and it holds records.
    void LoadProfile() {
        ZMX_AUDIO_PARAMS_ audio{};
        ZMX_VIDEO_PARAMS_ video{};
        ZMX_BITRATE_CONTROL_PARAMS_ rate{};
        // Returning here leaves the defaults set by the base constructor in place.
        if (!RetrieveAudioAndVideoParams(&audio, &video) || video.framesInGroup < 1 || video.bitRate <= 0)
            return;
        m_params.framesInGroup = video.framesInGroup;
        // These values bypass SetParameters, so its lower bound is kept here: 0 becomes 1.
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
    // A run starts with the first sample of a stopped core, readied or not.
    bool EnsureRunning() {
        // Held from the test through Start, so the video and audio threads cannot both start the
        // run.
        std::lock_guard lock(m_runLock);
        if (m_core.IsRunning())
            return true;
        // Stops each further sample from retrying the start and sending another abort event.
        if (m_failed)
            return false;
        // A sample still in Receive when Stop ended the run starts no new one: it would reset the counters and
        // write past the end the caller was told of.
        if (IsStopped())
            return false;
        if (!m_videoPin.IsConnected())
            return false;
        telvio::codeckit::VideoInput video;
        telvio::codeckit::AudioInput audio;
        InputFormats(&video, &audio);
        m_piecesOut = 0;
        // The offset restarts with each run, so the first output sample begins at 0.
        m_piecesBytes = 0;
        // Comes before the file is opened and the core started, so the stage also hears of a run
        // that then fails to start.
        m_stage->RunStarting();
        // Decided once per run: if the callback is removed later, no file is opened in its place.
        if (!HasOutputCallback() && !m_output.IsConnected() && !m_fileName.empty()) {
            HANDLE file = CreateSinkFile();
            if (file == INVALID_HANDLE_VALUE) {
                m_failed = true;
                return false;
            }
            std::lock_guard out(m_outLock);
            // Set before Start, so the file is ready for the core's first piece.
            m_file = file;
        }
        if (!m_core.Start(m_params, video, audio)) {
            m_failed = true;
            // Closes the file just created, which stays on disk.
            CloseFile();
            NotifyEvent(EC_ERRORABORT, E_INVALIDARG, 0);
            return false;
        }
        m_armed = false;
        return true;
    }
    void EndRun() override {
        // EndRun is also called with nothing running, so the stage is told only of a real run, and
        // before the core stops.
        if (m_core.IsRunning())
            m_stage->RunStopping();
        CEncoderFilterBase::EndRun();
        std::lock_guard lock(m_runLock);
        // Gives the next run a fresh try after a failed start.
        m_failed = false;
    }

    // Each piece of the core goes to the output stage.
    int Multiplexed(const BYTE* data, std::int32_t bits) override {
        ++m_piecesOut;
        return m_stage->Multiplexed(*this, data, bits);
    }
    int Elementary(int output, const BYTE* data, std::int32_t bytes) override {
        return m_stage->Elementary(*this, output, data, bytes);
    }
    // IEncoderOutputRoutes
    ENCODER_OUTPUT_CALLBACK OutputCallback(void** context) override {
        *context = m_callbackContext;
        // Read without locking because the core's handlers already hold m_outLock when the stage
        // asks; the same goes for StreamHandler.
        return m_callback;
    }
    ENCODER_OUTPUT_CALLBACK StreamHandler(int output, void** context) override {
        *context = output == 0 ? m_audioContext : m_videoContext;
        return output == 0 ? m_audioHandler : m_videoHandler;
    }
    int DeliverOwn(const BYTE* data, LONG bytes) override {
        // A connected pin takes precedence over the file. With neither, the piece is dropped and 0
        // is returned, so the core does not see an error.
        if (m_output.IsConnected())
            return DeliverPiece(data, bytes);
        if (m_file != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            // A write that succeeds but stores fewer bytes than asked also counts as a failure.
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
            // Waits for a free buffer and fails once the allocator is decommitted, as when the
            // filter stops.
            if (FAILED(m_output.GetDeliveryBuffer(&sample, nullptr, nullptr, 0)))
                return -1;
            BYTE* buffer = nullptr;
            sample->GetPointer(&buffer);
            // A piece larger than the buffer is split: 100000 bytes into 65536-byte buffers give
            // samples of 65536 and 34464, timed 0 to 65536 and 65536 to 100000 at the start of a
            // run.
            LONG n = std::min(bytes, sample->GetSize());
            std::memcpy(buffer, data, static_cast<std::size_t>(n));
            sample->SetActualDataLength(n);
            // Stream samples carry their byte offset as their times (what a file writer places them by).
            REFERENCE_TIME start = m_piecesBytes, stop = m_piecesBytes + n;
            sample->SetTime(&start, &stop);
            m_piecesBytes += n;
            HRESULT hr = m_output.Deliver(sample);
            // Released before the result is tested, so a refused sample goes back to the allocator
            // too.
            sample->Release();
            // S_FALSE from downstream means it wants no more data, so it ends the piece like an
            // error.
            if (hr != S_OK)
                return -1;
            data += n;
            bytes -= n;
        }
        return 0;
    }

    CEncoderOutputPin m_output;
    std::mutex m_mixerLock;
    std::atomic<LONG> m_mode{0};
    // Guarded by m_runLock.
    bool m_failed = false;
    std::atomic<bool> m_livePaused{false};
    // Holds one reference, taken in SetMixer; used under m_mixerLock while the filter is live.
    IVuzidEzera* m_mixer = nullptr;
    LONG m_frameValue = 0;
    void* m_frameContext = nullptr;
    std::int64_t m_piecesOut = 0;
    REFERENCE_TIME m_piecesBytes = 0;
    std::unique_ptr<CEncoderOutputStage> m_stage;
};

HRESULT CMotivaEncoder::CheckInputType(bool video, const CMediaType* pmt) {
    if (!video)
        return CheckPcm(pmt, 192000);
    const BITMAPINFOHEADER* b = VideoHeader(pmt);
    // The null test comes first, since VideoHeader returns null for a type it cannot read. A
    // supported format at 1920 x 1080 passes; a width of 4098 does not.
    return b && telvio::codeckit::IsSupportedFourcc(b->biCompression, b->biBitCount) && EvenSize(*b, 4096, 4096)
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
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

// This merit keeps intelligent connection from choosing the filter by itself; a graph has to add
// it explicitly.
const AMOVIESETUP_FILTER g_MotivaEncoderSetup = {
    &CLSID_MotivaEncoder, u"Motiva MPEG Encoder", MERIT_DO_NOT_USE, 3, kPins, nullptr};

int CEncoderOutputStage::Multiplexed(IEncoderOutputRoutes& routes, const BYTE* data, LONG bits) {
    // The core counts in bits: 16384 become 2048 bytes, and a remainder under 8 bits is dropped.
    LONG bytes = bits / 8;
    void* context = nullptr;
    // A callback takes the piece instead of the pin or file, and its result is not passed on.
    if (ENCODER_OUTPUT_CALLBACK callback = routes.OutputCallback(&context)) {
        callback(data, bytes, context);
        return 0;
    }
    return routes.DeliverOwn(data, bytes);
}

int CEncoderOutputStage::Elementary(IEncoderOutputRoutes& routes, int output, const BYTE* data, LONG bytes) {
    void* context = nullptr;
    // A piece without a handler is dropped, and the core still gets 0.
    if (ENCODER_OUTPUT_CALLBACK handler = routes.StreamHandler(output, &context))
        handler(data, bytes, context);
    return 0;
}

CUnknown* CreateMotivaEncoderWithStage(LPUNKNOWN pUnk, HRESULT* phr, std::unique_ptr<CEncoderOutputStage> stage) {
    // The filter takes ownership of the stage. The new object starts with no references, so the
    // caller must add the first.
    return new CMotivaEncoder(pUnk, phr, std::move(stage));
}

CUnknown* CreateMotivaEncoder(LPUNKNOWN pUnk, HRESULT* phr) {
    return new CMotivaEncoder(pUnk, phr, nullptr);
}
