// The kit's MPEG audio decoder: the splitter's "Audio" (MPEG-1/2 layer I or II) in, 16-bit PCM out. Decoded
// frames go downstream from a thread of the decoder's own, so that a renderer holding a sample (paused, or
// waiting for its time) does not hold up the splitter's other stream.
#include "codeckit/MpegAudioDecode.h"
#include "codeckit/codeckit.h"
#include "dshow/transfrm.h"
#include "dshow/vfwmsgs.h"

#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace {

const AMOVIESETUP_MEDIATYPE kInTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1AudioPayload},
                                          {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1Packet},
                                          {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG2_AUDIO}};
const AMOVIESETUP_MEDIATYPE kOutTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};
const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(u"XForm In"), FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 3, kInTypes},
    {const_cast<LPWSTR>(u"XForm Out"), FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kOutTypes}};

// One layer II frame of stereo 16-bit PCM is 4,608 bytes. The frames of one input sample (a pack's payload holds
// about four) go downstream together, as many as a sample holds (four such frames): the renderer then waits on the
// clock once for them, not once a frame. The pool holds well over a second of them.
constexpr LONG kOutBuffers = 64;
constexpr LONG kOutBufferSize = 4 * 4608;

class CZedevMpegAudioDecoder : public CTransformFilter {
public:
    CZedevMpegAudioDecoder(LPUNKNOWN pUnk, HRESULT*)
        : CTransformFilter(TEXT("Zedev MPEG Audio Decoder"), pUnk, CLSID_ZedevMpegAudioDecoder) {}
    ~CZedevMpegAudioDecoder() override { StopWorker(); }
    const AMOVIESETUP_FILTER* GetSetupData() override { return &g_ZedevMpegAudioDecoderSetup; }

    HRESULT CheckInputType(const CMediaType* mt) override {
        const GUID& s = *mt->Subtype();
        if (*mt->Type() != MEDIATYPE_Audio ||
            (s != MEDIASUBTYPE_MPEG1AudioPayload && s != MEDIASUBTYPE_MPEG1Packet && s != MEDIASUBTYPE_MPEG2_AUDIO) ||
            *mt->FormatType() != FORMAT_WaveFormatEx || mt->FormatLength() < sizeof(WAVEFORMATEX) || !mt->Format())
            return VFW_E_TYPE_NOT_ACCEPTED;
        const auto* w = reinterpret_cast<const WAVEFORMATEX*>(mt->Format());
        if (w->nChannels < 1 || w->nChannels > 2 || w->nSamplesPerSec < 8000 || w->nSamplesPerSec > 48000)
            return VFW_E_TYPE_NOT_ACCEPTED;
        return S_OK;
    }
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override {
        if (!m_pInput->IsConnected())
            return E_UNEXPECTED;
        if (iPosition < 0)
            return E_INVALIDARG;
        if (iPosition > 0)
            return VFW_S_NO_MORE_ITEMS;
        const auto* in = reinterpret_cast<const WAVEFORMATEX*>(m_pInput->CurrentMediaType().Format());
        auto* w = reinterpret_cast<WAVEFORMATEX*>(pmt->AllocFormatBuffer(sizeof(WAVEFORMATEX)));
        std::memset(w, 0, sizeof *w);
        w->wFormatTag = WAVE_FORMAT_PCM;
        w->nChannels = in->nChannels;
        w->nSamplesPerSec = in->nSamplesPerSec;
        w->wBitsPerSample = 16;
        w->nBlockAlign = static_cast<WORD>(w->nChannels * 2);
        w->nAvgBytesPerSec = w->nSamplesPerSec * w->nBlockAlign;
        pmt->SetType(&MEDIATYPE_Audio);
        pmt->SetSubtype(&MEDIASUBTYPE_PCM);
        pmt->SetFormatType(&FORMAT_WaveFormatEx);
        pmt->SetSampleSize(w->nBlockAlign);
        pmt->SetTemporalCompression(FALSE);
        return S_OK;
    }
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
        if (FAILED(CheckInputType(in)) || *out->Type() != MEDIATYPE_Audio || *out->Subtype() != MEDIASUBTYPE_PCM ||
            *out->FormatType() != FORMAT_WaveFormatEx || out->FormatLength() < sizeof(WAVEFORMATEX) || !out->Format())
            return VFW_E_TYPE_NOT_ACCEPTED;
        const auto* wi = reinterpret_cast<const WAVEFORMATEX*>(in->Format());
        const auto* wo = reinterpret_cast<const WAVEFORMATEX*>(out->Format());
        if (wo->wFormatTag != WAVE_FORMAT_PCM || wo->wBitsPerSample != 16 || wo->nChannels != wi->nChannels ||
            wo->nSamplesPerSec != wi->nSamplesPerSec || wo->nBlockAlign != wo->nChannels * 2)
            return VFW_E_TYPE_NOT_ACCEPTED;
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override {
        pProps->cBuffers = std::max<LONG>(pProps->cBuffers, kOutBuffers);
        pProps->cbBuffer = std::max<LONG>(pProps->cbBuffer, kOutBufferSize);
        pProps->cbAlign = std::max<LONG>(pProps->cbAlign, 1);
        ALLOCATOR_PROPERTIES actual;
        HRESULT hr = pAlloc->SetProperties(pProps, &actual);
        return FAILED(hr) ? hr : actual.cbBuffer < kOutBufferSize ? E_FAIL : S_OK;
    }

    HRESULT StartStreaming() override {
        const auto* w = reinterpret_cast<const WAVEFORMATEX*>(m_pOutput->CurrentMediaType().Format());
        m_decode = std::make_unique<telvio::codeckit::MpegAudioDecode>(w->nChannels, w->nSamplesPerSec);
        if (!m_decode->ok()) {
            m_decode.reset();
            return E_OUTOFMEMORY;
        }
        m_channels = w->nChannels;
        StartWorker();
        return S_OK;
    }
    HRESULT StopStreaming() override {
        StopWorker();
        m_decode.reset();
        return S_OK;
    }

    HRESULT Receive(IMediaSample* in) override {
        if (!m_decode)
            return VFW_E_WRONG_STATE;
        if (in->IsDiscontinuity() == S_OK)
            m_decode->Reset();
        BYTE* data = nullptr;
        in->GetPointer(&data);
        REFERENCE_TIME start = 0, stop = 0;
        std::int64_t time = SUCCEEDED(in->GetTime(&start, &stop)) ? start : telvio::codeckit::MpegAudioDecode::kNoTime;
        const auto hr = static_cast<HRESULT>(m_decode->Push(data, in->GetActualDataLength(), time, m_sink));
        QueuePending();
        return hr;
    }
    HRESULT EndOfStream() override {
        if (m_decode)
            m_decode->Drain(m_sink);
        QueuePending();
        // The end goes after the frames still waiting for the thread.
        {
            std::lock_guard lock(m_queueLock);
            if (m_worker.joinable()) {
                m_queue.push_back(nullptr);
                m_queueSignal.notify_all();
                return S_OK;
            }
        }
        return CTransformFilter::EndOfStream();
    }
    HRESULT BeginFlush() override {
        {
            std::lock_guard lock(m_queueLock);
            m_flushing = true;
            DropQueue();
        }
        // Downstream lets go of a sample the thread is delivering; then the thread is idle.
        HRESULT hr = CTransformFilter::BeginFlush();
        std::unique_lock lock(m_queueLock);
        m_queueSignal.wait(lock, [&] { return !m_delivering; });
        return hr;
    }
    HRESULT EndFlush() override {
        {
            CAutoLock receive(&m_csReceive);
            if (m_decode)
                m_decode->Reset();
        }
        {
            std::lock_guard lock(m_queueLock);
            m_flushing = false;
        }
        return CTransformFilter::EndFlush();
    }

private:
    void StartWorker() {
        StopWorker();
        std::lock_guard lock(m_queueLock);
        m_quit = false;
        m_flushing = false;
        m_worker = std::thread([this] { Work(); });
    }
    void StopWorker() {
        {
            std::lock_guard lock(m_queueLock);
            if (!m_worker.joinable())
                return;
            m_quit = true;
            m_queueSignal.notify_all();
        }
        m_worker.join();
        std::lock_guard lock(m_queueLock);
        DropQueue();
    }
    void DropQueue() {
        for (IMediaSample* s : m_queue)
            if (s)
                s->Release();
        m_queue.clear();
    }
    void Work() {
        std::unique_lock lock(m_queueLock);
        for (;;) {
            m_queueSignal.wait(lock, [&] { return m_quit || !m_queue.empty(); });
            if (m_quit)
                return;
            IMediaSample* sample = m_queue.front();
            m_queue.pop_front();
            m_delivering = true;
            lock.unlock();
            if (sample) {
                m_pOutput->Deliver(sample);
                sample->Release();
            } else {
                m_pOutput->DeliverEndOfStream();
            }
            lock.lock();
            m_delivering = false;
            m_queueSignal.notify_all();
        }
    }

    // A decoded frame into the output sample being filled; a frame that does not follow on from it in time, or
    // does not fit, sends that sample on first.
    HRESULT DeliverFrame(const std::int16_t* pcm, int samples, REFERENCE_TIME start, REFERENCE_TIME stop) {
        // After a seek the splitter starts before the asked time (at the pictures' group): the sound before it is
        // cut off, so that it starts with the first picture shown.
        if (stop <= 0 && start < stop)
            return S_OK;
        if (start < 0 && stop > start && samples > 0) {
            const auto skip =
                static_cast<int>(static_cast<double>(-start) * samples / static_cast<double>(stop - start));
            if (skip >= samples)
                return S_OK;
            pcm += static_cast<size_t>(skip) * static_cast<size_t>(m_channels);
            samples -= skip;
            start = 0;
        }
        LONG bytes = samples * m_channels * 2;
        if (m_pending && (start != m_pendingStop || m_pendingBytes + bytes > m_pending->GetSize()))
            QueuePending();
        if (!m_pending) {
            HRESULT hr = m_pOutput->GetDeliveryBuffer(&m_pending, nullptr, nullptr, 0);
            if (FAILED(hr))
                return hr;
            if (m_pending->GetSize() < bytes) {
                m_pending->Release();
                m_pending = nullptr;
                return E_FAIL;
            }
            m_pendingStart = start;
            m_pendingBytes = 0;
        }
        BYTE* buffer = nullptr;
        m_pending->GetPointer(&buffer);
        std::memcpy(buffer + m_pendingBytes, pcm, static_cast<size_t>(bytes));
        m_pendingBytes += bytes;
        m_pendingStop = stop;
        return S_OK;
    }

    // The sample being filled, to the thread; dropped during a flush. Called on the streaming thread only, at the
    // end of each input sample and of the stream, so nothing waits in it between them.
    void QueuePending() {
        IMediaSample* out = m_pending;
        if (!out)
            return;
        m_pending = nullptr;
        out->SetActualDataLength(m_pendingBytes);
        out->SetTime(&m_pendingStart, &m_pendingStop);
        out->SetSyncPoint(TRUE);
        std::lock_guard lock(m_queueLock);
        if (m_flushing || !m_worker.joinable()) {
            out->Release();
            return;
        }
        m_queue.push_back(out);
        m_queueSignal.notify_all();
    }

    std::unique_ptr<telvio::codeckit::MpegAudioDecode> m_decode;
    telvio::codeckit::MpegAudioDecode::Sink m_sink = [this](const std::int16_t* pcm, int samples, std::int64_t start,
                                                            std::int64_t stop) -> long {
        return DeliverFrame(pcm, samples, start, stop);
    };
    int m_channels = 2;
    IMediaSample* m_pending = nullptr; // the output sample being filled, with the time of its frames
    REFERENCE_TIME m_pendingStart = 0, m_pendingStop = 0;
    LONG m_pendingBytes = 0;

    // Decoded frames on their way downstream; a null entry is the end of the stream.
    std::mutex m_queueLock;
    std::condition_variable m_queueSignal;
    std::deque<IMediaSample*> m_queue;
    std::thread m_worker;
    bool m_quit = false;
    bool m_flushing = false;
    bool m_delivering = false;
};

} // namespace

const AMOVIESETUP_FILTER g_ZedevMpegAudioDecoderSetup = {
    &CLSID_ZedevMpegAudioDecoder, u"Zedev MPEG Audio Decoder", MERIT_NORMAL, 2, kPins, nullptr};

CUnknown* CreateZedevMpegAudioDecoder(LPUNKNOWN pUnk, HRESULT* phr) {
    return new CZedevMpegAudioDecoder(pUnk, phr);
}
