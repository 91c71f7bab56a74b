// The audio system filters: the Audio Renderer (a sink that plays PCM through the wave mapper's wave-out device at
// the pace of the reference clock, so that it reaches the machine's speakers through the mixer's wave-out line)
// and the audio capture filter of the audio input category (16-bit PCM recorded through the wave mapper's wave-in
// device).
#include "dshow/axextend.h"
#include "dshow/control.h"
#include "dshow/evcode.h"
#include "dshow/renbase.h"
#include "dshow/source.h"
#include "dshow/strmcfg.h"
#include "dshow/sysfilters.h"
#include "dshow/testhooks_audio.h"
#include "dshow/uuids.h"
#include "mm/mmsystem.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace {

const AMOVIESETUP_MEDIATYPE kPcm[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};
const AMOVIESETUP_PIN kRendererPins[] = {
    {const_cast<LPWSTR>(u"Audio Input pin (rendered)"), TRUE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kPcm}};
const AMOVIESETUP_PIN kCapturePins[] = {
    {const_cast<LPWSTR>(u"Capture"), FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kPcm}};

bool ValidPcm(const WAVEFORMATEX& w) {
    return w.wFormatTag == WAVE_FORMAT_PCM && w.nChannels >= 1 && w.nChannels <= 8 &&
           (w.wBitsPerSample == 8 || w.wBitsPerSample == 16) && w.nSamplesPerSec >= 1000 &&
           w.nSamplesPerSec <= 192000 && w.nBlockAlign == w.nChannels * w.wBitsPerSample / 8 &&
           w.nAvgBytesPerSec == w.nSamplesPerSec * w.nBlockAlign;
}

// The renderer's wave-out device: each sample is written as it is rendered, so the device plays it at its time;
// paused with the filter, emptied by a flush or a stop. Its buffers are the player's own copies, given back by
// the device when played (no callback: their flags are read on the next write).
class WaveOutPlayer {
public:
    ~WaveOutPlayer() { Close(); }

    // A format the device cannot play leaves the player closed: the samples are then only consumed.
    void Open(const WAVEFORMATEX& format) {
        std::lock_guard lock(m_lock);
        CloseLocked();
        WAVEFORMATEX w = format;
        w.cbSize = 0;
        if (waveOutOpen(&m_out, WAVE_MAPPER, &w, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) {
            m_out = nullptr;
            return;
        }
        m_format = w;
        // Nothing plays before the filter runs.
        waveOutPause(m_out);
    }
    void Close() {
        std::lock_guard lock(m_lock);
        CloseLocked();
    }
    void Pause() {
        std::lock_guard lock(m_lock);
        if (m_out)
            waveOutPause(m_out);
    }
    void Restart() {
        std::lock_guard lock(m_lock);
        if (m_out)
            waveOutRestart(m_out);
    }
    // What was written and not yet played is dropped; the device stays paused when `paused`.
    void Flush(bool paused) {
        std::lock_guard lock(m_lock);
        if (!m_out)
            return;
        waveOutReset(m_out);
        if (paused)
            waveOutPause(m_out);
        Reclaim();
    }
    // `volume` in hundredths of a decibel (0 full, -10000 silent), `balance` -10000 (left only) .. 10000.
    void Write(const BYTE* data, size_t size, LONG volume, LONG balance) {
        std::lock_guard lock(m_lock);
        if (!m_out || !data || m_format.nBlockAlign == 0)
            return;
        Reclaim();
        size -= size % m_format.nBlockAlign;
        // A graph without a clock renders faster than the device plays: beyond a few seconds queued, drop.
        if (size == 0 || m_queuedBytes + size > 4 * static_cast<size_t>(m_format.nAvgBytesPerSec))
            return;
        auto buffer = std::make_unique<Buffer>();
        buffer->data.assign(data, data + size);
        Scale(buffer->data, volume, balance);
        buffer->header.lpData = reinterpret_cast<LPSTR>(buffer->data.data());
        buffer->header.dwBufferLength = static_cast<DWORD>(size);
        if (waveOutPrepareHeader(m_out, &buffer->header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR)
            return;
        if (waveOutWrite(m_out, &buffer->header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
            waveOutUnprepareHeader(m_out, &buffer->header, sizeof(WAVEHDR));
            return;
        }
        m_queuedBytes += size;
        m_buffers.push_back(std::move(buffer));
    }

private:
    struct Buffer {
        WAVEHDR header{};
        std::vector<BYTE> data;
    };

    static double Gain(LONG hundredthsDb) {
        return hundredthsDb <= -10000 ? 0.0 : std::pow(10.0, hundredthsDb / 2000.0);
    }
    void Scale(std::vector<BYTE>& data, LONG volume, LONG balance) const {
        const double gain = Gain(volume);
        double gains[2] = {gain * Gain(std::min<LONG>(0, -balance)), gain * Gain(std::min<LONG>(0, balance))};
        if (gains[0] == 1.0 && gains[1] == 1.0)
            return;
        const int channels = m_format.nChannels;
        if (m_format.wBitsPerSample == 16) {
            for (size_t i = 0; i + 1 < data.size(); i += 2) {
                std::int16_t s;
                std::memcpy(&s, &data[i], sizeof s);
                const double g = channels == 2 ? gains[(i / 2) % 2] : std::min(gains[0], gains[1]);
                s = static_cast<std::int16_t>(std::lround(s * g));
                std::memcpy(&data[i], &s, sizeof s);
            }
        } else {
            for (size_t i = 0; i < data.size(); ++i) {
                const double g = channels == 2 ? gains[i % 2] : std::min(gains[0], gains[1]);
                data[i] = static_cast<BYTE>(128 + std::lround((static_cast<int>(data[i]) - 128) * g));
            }
        }
    }
    // Lock held: the buffers the device has played go. The device marks a buffer done from its own thread, in
    // one store of the flags.
    static bool Done(WAVEHDR& h) {
        return (std::atomic_ref<DWORD>(h.dwFlags).load(std::memory_order_acquire) & WHDR_DONE) != 0;
    }
    void Reclaim() {
        while (!m_buffers.empty() && Done(m_buffers.front()->header)) {
            waveOutUnprepareHeader(m_out, &m_buffers.front()->header, sizeof(WAVEHDR));
            m_queuedBytes -= m_buffers.front()->header.dwBufferLength;
            m_buffers.pop_front();
        }
    }
    void CloseLocked() {
        if (!m_out)
            return;
        waveOutReset(m_out);
        Reclaim();
        waveOutClose(m_out);
        m_out = nullptr;
        m_buffers.clear();
        m_queuedBytes = 0;
    }

    std::mutex m_lock;
    HWAVEOUT m_out = nullptr;
    WAVEFORMATEX m_format{};
    std::deque<std::unique_ptr<Buffer>> m_buffers;
    size_t m_queuedBytes = 0;
};

class CAudioRenderer : public CBaseRenderer, public IBasicAudio {
public:
    CAudioRenderer(LPUNKNOWN pUnk, HRESULT* phr) : CBaseRenderer(CLSID_AudioRender, "Audio Renderer", pUnk, phr) {}
    ~CAudioRenderer() override { m_player.Close(); }

    STDMETHODIMP Pause() override {
        const bool leavingRun = m_State == State_Running;
        HRESULT hr = CBaseRenderer::Pause();
        if (SUCCEEDED(hr) && leavingRun)
            m_player.Pause();
        return hr;
    }
    STDMETHODIMP Run(REFERENCE_TIME tStart) override {
        HRESULT hr = CBaseRenderer::Run(tStart);
        if (SUCCEEDED(hr))
            m_player.Restart();
        return hr;
    }
    HRESULT BeginFlush() override {
        HRESULT hr = CBaseRenderer::BeginFlush();
        m_player.Flush(m_State != State_Running);
        return hr;
    }
    HRESULT OnStopStreaming() override {
        m_player.Close();
        return CBaseRenderer::OnStopStreaming();
    }

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IBasicAudio))
            return GetInterface(static_cast<IBasicAudio*>(this), ppv);
        return CBaseRenderer::NonDelegatingQueryInterface(riid, ppv);
    }

    HRESULT CheckMediaType(const CMediaType* pmt) override {
        if (!IsEqualGUID(*pmt->Type(), MEDIATYPE_Audio) || !IsEqualGUID(*pmt->FormatType(), FORMAT_WaveFormatEx) ||
            pmt->FormatLength() < sizeof(WAVEFORMATEX) || !pmt->Format())
            return E_INVALIDARG;
        return ValidPcm(*reinterpret_cast<const WAVEFORMATEX*>(pmt->Format())) ? S_OK : E_INVALIDARG;
    }

    HRESULT DoRenderSample(IMediaSample* pSample) override {
        LONG n = pSample->GetActualDataLength();
        m_bytesRendered += n;
        BYTE* data = nullptr;
        pSample->GetPointer(&data);
        // What was played goes to the host file a test named (read from another process) and to the
        // renderer's own record (read in this process).
        if (data && n > 0) {
            telvio::dshow::RecordPlayedAudio(data, static_cast<std::size_t>(n));
            m_player.Write(data, static_cast<size_t>(n), m_volume.load(), m_balance.load());
        }
        REFERENCE_TIME start = 0, stop = 0;
        bool timed = SUCCEEDED(pSample->GetTime(&start, &stop));
        std::lock_guard lock(m_recordLock);
        m_record.bytes += n;
        ++m_record.samples;
        if (timed) {
            if (m_record.samples == 1)
                m_record.firstStart = start;
            m_record.lastStop = stop;
        }
        size_t room = kRecordLimit - std::min(kRecordLimit, m_record.pcm.size());
        if (data && n > 0)
            m_record.pcm.insert(m_record.pcm.end(), data, data + std::min(room, static_cast<size_t>(n)));
        return S_OK;
    }
    HRESULT OnStartStreaming() override {
        std::lock_guard lock(m_recordLock);
        m_record = {};
        const CMediaType& mt = m_pInputPin->CurrentMediaType();
        if (mt.Format() && mt.FormatLength() >= sizeof(WAVEFORMATEX)) {
            const auto* w = reinterpret_cast<const WAVEFORMATEX*>(mt.Format());
            m_record.channels = w->nChannels;
            m_record.samplesPerSec = static_cast<LONG>(w->nSamplesPerSec);
            m_record.bitsPerSample = w->wBitsPerSample;
            m_player.Open(*w);
        }
        return CBaseRenderer::OnStartStreaming();
    }
    telvio::dshow::AudioRendererRecord Record() {
        std::lock_guard lock(m_recordLock);
        return m_record;
    }

    // IDispatch
    STDMETHODIMP GetTypeInfoCount(UINT* p) override { return telvio::dshow::NoTypeInfo(p); }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }
    // IBasicAudio
    STDMETHODIMP put_Volume(LONG v) override {
        if (v < -10000 || v > 0)
            return E_INVALIDARG;
        m_volume = v;
        return S_OK;
    }
    STDMETHODIMP get_Volume(LONG* v) override {
        if (!v)
            return E_POINTER;
        *v = m_volume;
        return S_OK;
    }
    STDMETHODIMP put_Balance(LONG b) override {
        if (b < -10000 || b > 10000)
            return E_INVALIDARG;
        m_balance = b;
        return S_OK;
    }
    STDMETHODIMP get_Balance(LONG* b) override {
        if (!b)
            return E_POINTER;
        *b = m_balance;
        return S_OK;
    }

private:
    static constexpr size_t kRecordLimit = 32u << 20;
    std::atomic<LONG> m_volume{0};
    std::atomic<LONG> m_balance{0};
    LONGLONG m_bytesRendered = 0;
    WaveOutPlayer m_player;
    std::mutex m_recordLock;
    telvio::dshow::AudioRendererRecord m_record;
};

class CAudioCapture;

// A live source: pieces of 100 ms recorded by wave in, stamped with the stream time at which they were captured
// (the recording starts when the filter first runs; its first sample is the stream time of wave in's start, so
// that a muxer can set it against the pictures of the same moment); nothing is recorded while paused (the filter cannot
// cue). Leaving run, the recording stops and what it holds goes out before the pause completes, the piece being filled
// too, so that a recording's sound lasts until its stop (a running graph pauses its sources before it stops), when the
// pin downstream takes it without waiting (a renderer would hold it for a run to come).
class CAudioCapturePin : public CSourceStream, public CBaseStreamConfig, public IKsPropertySet {
public:
    CAudioCapturePin(HRESULT* phr, CSource* filter)
        : CSourceStream("Audio capture pin", phr, filter, u"Capture"),
          CBaseStreamConfig(sizeof(AUDIO_STREAM_CONFIG_CAPS)) {
        m_format = {WAVE_FORMAT_PCM, 2, 44100, 44100 * 4, 4, 16, 0};
    }
    ~CAudioCapturePin() override { CloseWaveIn(); }

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IAMStreamConfig))
            return GetInterface(static_cast<IAMStreamConfig*>(this), ppv);
        if (IsEqualIID(riid, IID_IKsPropertySet))
            return GetInterface(static_cast<IKsPropertySet*>(this), ppv);
        return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
    }

    HRESULT GetMediaType(CMediaType* pmt) override {
        CAutoLock lock(&m_formatLock);
        pmt->SetType(&MEDIATYPE_Audio);
        pmt->SetSubtype(&MEDIASUBTYPE_PCM);
        pmt->SetFormatType(&FORMAT_WaveFormatEx);
        if (!pmt->SetFormat(reinterpret_cast<const BYTE*>(&m_format), sizeof m_format))
            return E_OUTOFMEMORY;
        pmt->SetSampleSize(m_format.nBlockAlign);
        pmt->SetTemporalCompression(FALSE);
        return S_OK;
    }

    HRESULT CheckMediaType(const CMediaType* pmt) override {
        if (!IsEqualGUID(*pmt->Type(), MEDIATYPE_Audio) || !IsEqualGUID(*pmt->FormatType(), FORMAT_WaveFormatEx) ||
            pmt->FormatLength() < sizeof(WAVEFORMATEX))
            return E_INVALIDARG;
        const auto* w = reinterpret_cast<const WAVEFORMATEX*>(pmt->Format());
        return ValidPcm(*w) && w->wBitsPerSample == 16 ? S_OK : E_INVALIDARG;
    }

    HRESULT SetMediaType(const CMediaType* pmt) override {
        HRESULT hr = CSourceStream::SetMediaType(pmt);
        if (SUCCEEDED(hr)) {
            CAutoLock lock(&m_formatLock);
            std::memcpy(&m_format, pmt->Format(), sizeof m_format);
            m_format.cbSize = 0;
        }
        return hr;
    }

    LONG PieceBytes() {
        CAutoLock lock(&m_formatLock);
        return static_cast<LONG>(m_format.nAvgBytesPerSec / 10 / m_format.nBlockAlign * m_format.nBlockAlign);
    }

    HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) override {
        ALLOCATOR_PROPERTIES req = *props, actual{};
        req.cBuffers = req.cBuffers < 4 ? 4 : req.cBuffers;
        req.cbBuffer = req.cbBuffer < PieceBytes() ? PieceBytes() : req.cbBuffer;
        req.cbAlign = req.cbAlign < 1 ? 1 : req.cbAlign;
        HRESULT hr = alloc->SetProperties(&req, &actual);
        return FAILED(hr) ? hr : actual.cbBuffer < PieceBytes() ? E_FAIL : S_OK;
    }

    // The wave-in device opens with the streaming thread (pause), so that a missing or busy device fails the
    // state change; it records from the first run on.
    HRESULT OnThreadCreate() override {
        WAVEFORMATEX format;
        {
            CAutoLock lock(&m_formatLock);
            format = m_format;
        }
        m_done = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        if (!m_done)
            return E_OUTOFMEMORY;
        HWAVEIN in = nullptr;
        {
            std::lock_guard lock(m_readyLock);
            m_ready = 0;
        }
        MMRESULT r = waveInOpen(&in, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(&CAudioCapturePin::WaveInDone),
                                reinterpret_cast<DWORD_PTR>(this), CALLBACK_FUNCTION);
        if (r != MMSYSERR_NOERROR) {
            CloseHandle(m_done);
            m_done = nullptr;
            return r == WAVERR_BADFORMAT ? VFW_E_TYPE_NOT_ACCEPTED : VFW_E_NO_CAPTURE_HARDWARE;
        }
        m_in = in;
        const LONG piece = PieceBytes();
        for (Piece& p : m_pieces) {
            p.data.assign(static_cast<size_t>(piece), 0);
            p.header = WAVEHDR{};
            p.header.lpData = reinterpret_cast<LPSTR>(p.data.data());
            p.header.dwBufferLength = static_cast<DWORD>(piece);
            if (waveInPrepareHeader(m_in, &p.header, sizeof p.header) != MMSYSERR_NOERROR ||
                waveInAddBuffer(m_in, &p.header, sizeof p.header) != MMSYSERR_NOERROR) {
                CloseWaveIn();
                return E_FAIL;
            }
        }
        m_next = 0;
        m_started = false;
        return S_OK;
    }

    HRESULT OnThreadDestroy() override {
        CloseWaveIn();
        return S_OK;
    }

    HRESULT OnThreadStartPlay() override {
        m_captured = 0;
        m_origin = 0;
        return S_OK;
    }
    REFERENCE_TIME BytesPerSecond() {
        CAutoLock lock(&m_formatLock);
        return m_format.nAvgBytesPerSec;
    }

    // The base loop would take a delivery buffer first; here a sample is only taken once a piece has come back
    // recorded, so that a pause or stop never has to deliver a piece that was not heard.
    HRESULT DoBufferProcessingLoop() override {
        OnThreadStartPlay();
        for (;;) {
            Command com;
            if (CheckRequest(&com)) {
                if (com == CMD_STOP)
                    return S_FALSE;
                if (com == CMD_PAUSE && m_started) {
                    m_started = false;
                    waveInStop(m_in);
                    if (m_pInputPin && m_pInputPin->ReceiveCanBlock() == S_FALSE)
                        DeliverRecorded();
                }
                // A run starts the recording before it is answered: the sound's time 0 is the run's start.
                const bool started = com != CMD_RUN || StartRecording();
                Reply(com == CMD_RUN || com == CMD_PAUSE ? S_OK : static_cast<DWORD>(E_UNEXPECTED));
                if (!started)
                    return RecordingFailed();
                continue;
            }
            FILTER_STATE state;
            m_pFilter->GetState(0, &state);
            if (!StartRecording())
                return RecordingFailed();
            if (state != State_Running || !TakeRecorded()) {
                HANDLE waits[2] = {GetRequestHandle(), m_done};
                WaitForMultipleObjects(2, waits, FALSE, 100);
                continue;
            }
            HRESULT hr = DeliverPiece();
            if (hr == VFW_E_NOT_COMMITTED) {
                // Decommitted: wait for the command that follows (stop), without spinning.
                WaitForSingleObject(GetRequestHandle(), 1);
                continue;
            }
            if (hr != S_OK)
                return S_OK;
        }
    }

    // Starts wave in when the filter runs and it has not started; false when it does not start.
    bool StartRecording() {
        FILTER_STATE state;
        m_pFilter->GetState(0, &state);
        if (state == State_Running && !m_started) {
            // Wave in records from its start on: what comes next is that moment of the stream, whatever was
            // recorded before a pause. The time is read first: the start's own work (queueing its first
            // event) would make it late.
            CRefTime now;
            const bool timed = m_pFilter->StreamTime(now) == S_OK;
            m_started = waveInStart(m_in) == MMSYSERR_NOERROR;
            const REFERENCE_TIME rate = BytesPerSecond();
            if (m_started && timed && rate > 0)
                m_origin = now.m_time - m_captured * UNITS / rate;
            return m_started;
        }
        return true;
    }
    HRESULT RecordingFailed() {
        DeliverEndOfStream();
        m_pFilter->NotifyEvent(EC_ERRORABORT, E_FAIL, 0);
        return E_FAIL;
    }

    // The oldest recorded piece (taken) into a sample downstream; VFW_E_NOT_COMMITTED when there is no buffer.
    HRESULT DeliverPiece() {
        IMediaSample* pSample = nullptr;
        if (FAILED(GetDeliveryBuffer(&pSample, nullptr, nullptr, 0))) {
            // The piece goes back to wave in unheard rather than being counted again.
            waveInAddBuffer(m_in, &m_pieces[m_next].header, sizeof(WAVEHDR));
            m_next = (m_next + 1) % kPieces;
            return VFW_E_NOT_COMMITTED;
        }
        FillBuffer(pSample);
        HRESULT hr = Deliver(pSample);
        pSample->Release();
        return hr;
    }

    // Every piece wave in has handed back, on the streaming thread.
    void DeliverRecorded() {
        while (TakeRecorded())
            if (DeliverPiece() != S_OK)
                break;
    }

    // Copies the oldest recorded piece into the sample and queues the piece again.
    HRESULT FillBuffer(IMediaSample* pSample) override {
        const REFERENCE_TIME rate = BytesPerSecond();
        Piece& piece = m_pieces[m_next];
        const LONG bytes = static_cast<LONG>(piece.header.dwBytesRecorded);
        BYTE* data = nullptr;
        pSample->GetPointer(&data);
        const LONG room = pSample->GetSize();
        const LONG n = bytes < room ? bytes : room;
        std::memcpy(data, piece.data.data(), static_cast<size_t>(n));
        REFERENCE_TIME start = m_origin + m_captured * UNITS / rate;
        REFERENCE_TIME stop = m_origin + (m_captured + n) * UNITS / rate;
        pSample->SetActualDataLength(n);
        pSample->SetTime(&start, &stop);
        pSample->SetSyncPoint(TRUE);
        pSample->SetDiscontinuity(m_captured == 0);
        m_captured += n;
        waveInAddBuffer(m_in, &piece.header, sizeof piece.header);
        m_next = (m_next + 1) % kPieces;
        return S_OK;
    }

    // IAMStreamConfig
    HRESULT GetConfigFormat(CMediaType* pmt) override { return GetMediaType(pmt); }
    HRESULT CheckConfigFormat(const CMediaType* pmt) override { return CheckMediaType(pmt); }
    HRESULT SetConfigFormat(const CMediaType* pmt) override {
        const bool connected = IsConnected();
        if (connected && GetConnected()->QueryAccept(pmt) != S_OK)
            return VFW_E_INVALIDMEDIATYPE;
        CAutoLock lock(&m_formatLock);
        std::memcpy(&m_format, pmt->Format(), sizeof m_format);
        m_format.cbSize = 0;
        if (connected)
            m_pFilter->ReconnectPin(this, pmt);
        return S_OK;
    }
    int GetConfigCapsCount() override { return 1; }
    void GetConfigCaps(int, BYTE* pSCC) override {
        AUDIO_STREAM_CONFIG_CAPS caps{MEDIATYPE_Audio, 1, 2, 1, 16, 16, 8, 8000, 48000, 1};
        std::memcpy(pSCC, &caps, sizeof caps);
    }
    // IKsPropertySet: the pin's category.
    STDMETHODIMP Set(REFGUID, DWORD, LPVOID, DWORD, LPVOID, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Get(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data, DWORD cb, DWORD* returned) override {
        if (!IsEqualGUID(set, AMPROPSETID_Pin))
            return E_PROP_SET_UNSUPPORTED;
        if (id != AMPROPERTY_PIN_CATEGORY)
            return E_PROP_ID_UNSUPPORTED;
        if (!data && !returned)
            return E_POINTER;
        if (returned)
            *returned = sizeof(GUID);
        if (!data)
            return S_OK;
        if (cb < sizeof(GUID))
            return E_UNEXPECTED;
        std::memcpy(data, &PIN_CATEGORY_CAPTURE, sizeof(GUID));
        return S_OK;
    }
    STDMETHODIMP QuerySupported(REFGUID set, DWORD id, DWORD* support) override {
        if (!IsEqualGUID(set, AMPROPSETID_Pin))
            return E_PROP_SET_UNSUPPORTED;
        if (id != AMPROPERTY_PIN_CATEGORY)
            return E_PROP_ID_UNSUPPORTED;
        if (support)
            *support = KSPROPERTY_SUPPORT_GET;
        return S_OK;
    }

private:
    static constexpr int kPieces = 4;
    struct Piece {
        std::vector<BYTE> data;
        WAVEHDR header{};
    };

    // Wave in hands the pieces back in the order they were queued; counting them is enough to know the
    // oldest one is done, without reading its flags while the device writes them.
    static void CALLBACK WaveInDone(HWAVEIN, UINT message, DWORD_PTR instance, DWORD_PTR, DWORD_PTR) {
        if (message != WIM_DATA)
            return;
        auto* self = reinterpret_cast<CAudioCapturePin*>(instance);
        std::lock_guard lock(self->m_readyLock);
        ++self->m_ready;
        if (self->m_done)
            SetEvent(self->m_done);
    }
    bool TakeRecorded() {
        std::lock_guard lock(m_readyLock);
        if (m_ready == 0)
            return false;
        --m_ready;
        return true;
    }

    void CloseWaveIn() {
        if (m_in) {
            waveInReset(m_in);
            for (Piece& p : m_pieces)
                waveInUnprepareHeader(m_in, &p.header, sizeof p.header);
            waveInClose(m_in);
            m_in = nullptr;
        }
        std::lock_guard lock(m_readyLock);
        if (m_done)
            CloseHandle(m_done);
        m_done = nullptr;
    }

    CCritSec m_formatLock;
    WAVEFORMATEX m_format;
    LONGLONG m_captured = 0;
    REFERENCE_TIME m_origin = 0; // the stream time of the first byte counted in m_captured
    // The streaming thread's own, between its creation and its end.
    HWAVEIN m_in = nullptr;
    HANDLE m_done = nullptr;
    Piece m_pieces[kPieces];
    std::mutex m_readyLock;
    int m_ready = 0; // pieces recorded and not yet delivered
    int m_next = 0;
    bool m_started = false;
};

class CAudioCapture : public CSource {
public:
    CAudioCapture(LPUNKNOWN pUnk, HRESULT* phr) : CSource("Audio capture", pUnk, CLSID_AudioRecord, phr) {
        m_pin = new CAudioCapturePin(phr, this);
    }
    // From run, the pin's thread stops recording and hands on what it holds (once the state says paused, so
    // that it does not start again).
    STDMETHODIMP Pause() override {
        const bool leavingRun = m_State == State_Running;
        HRESULT hr = CSource::Pause();
        if (SUCCEEDED(hr) && leavingRun && m_pin->ThreadExists())
            m_pin->Pause();
        return hr;
    }
    // The recording starts with the run, not when the pin's thread next looks.
    STDMETHODIMP Run(REFERENCE_TIME tStart) override {
        HRESULT hr = CSource::Run(tStart);
        if (SUCCEEDED(hr) && m_pin->ThreadExists())
            m_pin->Run();
        return hr;
    }
    // A live source cannot cue data while paused.
    STDMETHODIMP GetState(DWORD dw, FILTER_STATE* State) override {
        HRESULT hr = CSource::GetState(dw, State);
        return SUCCEEDED(hr) && *State == State_Paused ? VFW_S_CANT_CUE : hr;
    }

private:
    CAudioCapturePin* m_pin;
};

} // namespace

const AMOVIESETUP_FILTER g_AudioRendererSetup = {
    &CLSID_AudioRender, u"Audio Renderer", MERIT_PREFERRED, 1, kRendererPins, nullptr};
const AMOVIESETUP_FILTER g_AudioCaptureSetup = {
    &CLSID_AudioRecord, u"Line In", MERIT_DO_NOT_USE, 1, kCapturePins, &CLSID_AudioInputDeviceCategory};

CUnknown* CreateAudioRenderer(LPUNKNOWN pUnk, HRESULT* phr) {
    return new CAudioRenderer(pUnk, phr);
}

namespace telvio::dshow {
AudioRendererRecord AudioRendererPlayed(IBaseFilter* renderer) {
    return static_cast<CAudioRenderer*>(static_cast<CBaseFilter*>(renderer))->Record();
}
} // namespace telvio::dshow

CUnknown* CreateAudioCapture(LPUNKNOWN pUnk, HRESULT* phr) {
    return new CAudioCapture(pUnk, phr);
}
