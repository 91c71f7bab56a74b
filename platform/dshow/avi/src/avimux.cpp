// AVI Mux: one input pin per stream (a new free pin appears whenever one is connected) and one output pin that
// writes an OpenDML AVI file (with the AVI 1.0 idx1 when the compatibility index is on) through the
// downstream pin's IStream. The file is finished when every stream has ended or when the filter stops.
//
// With a master stream the file ends where the master ends, and the other streams are cut there: a sample of
// theirs is held until the master has covered its time (or has ended, and then what lies past the master's end
// is dropped, a sound sample across it shortened), so what comes in the file does not depend on which stream's
// thread ran ahead. After the master's end the file waits for the others to reach it (or end).
#include "dshow/amfilter.h"
#include "dshow/avifilters.h"
#include "dshow/axextend.h"
#include "dshow/evcode.h"
#include "dshow/vfwmsgs.h"

#include "avi/writer.h"
#include "com/oleidl.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <numeric>
#include <vector>

namespace {

namespace avi = telvio::avi;

const AMOVIESETUP_MEDIATYPE kMuxInTypes[] = {{&MEDIATYPE_Video, &GUID_NULL}, {&MEDIATYPE_Audio, &GUID_NULL}};
const AMOVIESETUP_MEDIATYPE kMuxOutTypes[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_Avi}};
const AMOVIESETUP_PIN kMuxPins[] = {
    {const_cast<LPWSTR>(u"Input 01"), FALSE, FALSE, FALSE, TRUE, &GUID_NULL, nullptr, 2, kMuxInTypes},
    {const_cast<LPWSTR>(u"AVI Out"), FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kMuxOutTypes}};

// Frame rates written as the usual ratios when the frame time is theirs.
void RateOf(REFERENCE_TIME frameTime, std::uint32_t* scale, std::uint32_t* rate) {
    static const std::uint32_t common[][2] = {{1001, 30000}, {1001, 24000}, {1001, 60000}, {1, 25}, {1, 30},
                                              {1, 24},       {1, 50},       {1, 60},       {1, 15}, {1, 10}};
    for (const auto& c : common) {
        double t = 1e7 * c[0] / c[1];
        if (std::abs(t - static_cast<double>(frameTime)) <= 1.0) {
            *scale = c[0];
            *rate = c[1];
            return;
        }
    }
    std::uint64_t s = frameTime > 0 ? static_cast<std::uint64_t>(frameTime) : 333667;
    std::uint64_t r = 10000000;
    std::uint64_t g = std::gcd(s, r);
    *scale = static_cast<std::uint32_t>(std::min<std::uint64_t>(s / g, 0xFFFFFFFFu));
    *rate = static_cast<std::uint32_t>(r / g);
}

// The receive lock as a lockable, for the wait of a held stream.
struct CritLock {
    CCritSec& section;
    void lock() { section.Lock(); }
    void unlock() { section.Unlock(); }
};

// Writes through the downstream pin's IStream, keeping the code of the last write it refused.
class StreamSink : public avi::ByteSink {
public:
    explicit StreamSink(IStream* stream) : m_stream(stream) {}
    using avi::ByteSink::WriteAt;
    bool WriteAt(std::uint64_t offset, const avi::Piece* pieces, std::size_t count) override {
        if (offset != m_position) {
            LARGE_INTEGER to;
            to.QuadPart = static_cast<LONGLONG>(offset);
            if (HRESULT hr = m_stream->Seek(to, STREAM_SEEK_SET, nullptr); FAILED(hr))
                return Refused(hr);
            m_position = offset;
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (!pieces[i].length)
                continue;
            ULONG written = 0;
            HRESULT hr = m_stream->Write(pieces[i].data, static_cast<ULONG>(pieces[i].length), &written);
            if (FAILED(hr) || written != pieces[i].length) {
                m_position = ~0ull;
                return Refused(FAILED(hr) ? hr : STG_E_MEDIUMFULL);
            }
            m_position += written;
        }
        return true;
    }
    // The code of the refused write since the last call, or `otherwise` when none was (the writer's own limits).
    HRESULT TakeFailure(HRESULT otherwise) {
        HRESULT hr = m_failure;
        m_failure = S_OK;
        return FAILED(hr) ? hr : otherwise;
    }

private:
    bool Refused(HRESULT hr) {
        m_failure = hr;
        return false;
    }

    IStream* m_stream;
    std::uint64_t m_position = 0;
    HRESULT m_failure = S_OK;
};

class CAviMux;

class CAviMuxInput : public CBaseInputPin {
public:
    CAviMuxInput(CAviMux* mux, CCritSec* lock, HRESULT* phr, LPCWSTR name, int number);

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    HRESULT BreakConnect() override;
    STDMETHODIMP Receive(IMediaSample* pSample) override;
    // With a master stream, the other streams wait for it.
    STDMETHODIMP ReceiveCanBlock() override;
    STDMETHODIMP EndOfStream() override;

    int number() const { return m_number; }
    bool ended = false;
    int stream = -1;                 // in the writer
    std::uint64_t framesWritten = 0; // video: chunks, for dropped-frame filling
    REFERENCE_TIME firstStart = -1;
    REFERENCE_TIME covered = 0; // the latest end of a sample received

private:
    CAviMux* m_pMux;
    int m_number;
};

class CAviMuxOutput : public CBaseOutputPin {
public:
    CAviMuxOutput(CAviMux* mux, CCritSec* lock, HRESULT* phr);

    HRESULT CheckMediaType(const CMediaType* pmt) override {
        return IsEqualGUID(*pmt->Type(), MEDIATYPE_Stream) &&
                       (IsEqualGUID(*pmt->Subtype(), MEDIASUBTYPE_Avi) || IsEqualGUID(*pmt->Subtype(), GUID_NULL))
                   ? S_OK
                   : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override {
        if (iPosition < 0)
            return E_INVALIDARG;
        if (iPosition > 0)
            return VFW_S_NO_MORE_ITEMS;
        pmt->InitMediaType();
        pmt->SetType(&MEDIATYPE_Stream);
        pmt->SetSubtype(&MEDIASUBTYPE_Avi);
        return S_OK;
    }
    HRESULT CheckConnect(IPin* pPin) override {
        // The writer patches headers, so it needs the downstream IStream.
        IStream* stream = nullptr;
        if (FAILED(pPin->QueryInterface(IID_IStream, reinterpret_cast<void**>(&stream))))
            return E_NOINTERFACE;
        stream->Release();
        return CBaseOutputPin::CheckConnect(pPin);
    }
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override {
        pProps->cBuffers = std::max<LONG>(pProps->cBuffers, 1);
        pProps->cbBuffer = std::max<LONG>(pProps->cbBuffer, 65536);
        pProps->cbAlign = std::max<LONG>(pProps->cbAlign, 1);
        ALLOCATOR_PROPERTIES actual;
        return pAlloc->SetProperties(pProps, &actual);
    }
    IStream* Stream() {
        IStream* s = nullptr;
        if (m_Connected)
            m_Connected->QueryInterface(IID_IStream, reinterpret_cast<void**>(&s));
        return s;
    }
};

class CAviMux : public CBaseFilter, public IConfigAviMux, public IConfigInterleaving {
public:
    CAviMux(LPUNKNOWN pUnk, HRESULT* phr)
        : CBaseFilter(TEXT("AVI Mux"), pUnk, &m_csFilter, CLSID_AviDest, phr), m_output(this, &m_csFilter, phr) {
        AddInput(phr);
    }
    ~CAviMux() override {
        ReleaseStream();
        for (auto* p : m_inputs)
            delete p;
    }

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IConfigAviMux)
            return GetInterface(static_cast<IConfigAviMux*>(this), ppv);
        if (riid == IID_IConfigInterleaving)
            return GetInterface(static_cast<IConfigInterleaving*>(this), ppv);
        return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
    }

    int GetPinCount() override { return static_cast<int>(m_inputs.size()) + 1; }
    CBasePin* GetPin(int n) override {
        if (n >= 0 && n < static_cast<int>(m_inputs.size()))
            return m_inputs[n];
        return n == static_cast<int>(m_inputs.size()) ? &m_output : nullptr;
    }
    const AMOVIESETUP_FILTER* GetSetupData() override { return &g_AviMuxSetup; }

    // Every run from Stopped writes a new file.
    STDMETHODIMP Pause() override {
        CAutoLock lock(&m_csFilter);
        if (m_State == State_Stopped)
            Reset();
        return CBaseFilter::Pause();
    }
    STDMETHODIMP Stop() override {
        {
            CAutoLock lock(&m_csFilter);
            CAutoLock receive(&m_csReceive);
            FinishFile();
            m_progress.notify_all();
        }
        return CBaseFilter::Stop();
    }

    // IConfigAviMux
    STDMETHODIMP SetMasterStream(LONG iStream) override {
        CAutoLock lock(&m_csFilter);
        if (m_State != State_Stopped)
            return VFW_E_WRONG_STATE;
        if (iStream < -1)
            return E_INVALIDARG;
        m_master = iStream;
        return S_OK;
    }
    STDMETHODIMP GetMasterStream(LONG* pStream) override {
        if (!pStream)
            return E_POINTER;
        *pStream = m_master;
        return S_OK;
    }
    STDMETHODIMP SetOutputCompatibilityIndex(BOOL fOldIndex) override {
        CAutoLock lock(&m_csFilter);
        if (m_State != State_Stopped)
            return VFW_E_WRONG_STATE;
        m_oldIndex = fOldIndex != FALSE;
        return S_OK;
    }
    STDMETHODIMP GetOutputCompatibilityIndex(BOOL* pfOldIndex) override {
        if (!pfOldIndex)
            return E_POINTER;
        *pfOldIndex = m_oldIndex;
        return S_OK;
    }
    // IConfigInterleaving
    STDMETHODIMP put_Mode(InterleavingMode mode) override {
        if (mode < INTERLEAVE_NONE || mode > INTERLEAVE_NONE_BUFFERED)
            return E_INVALIDARG;
        CAutoLock lock(&m_csFilter);
        if (m_State != State_Stopped)
            return VFW_E_WRONG_STATE;
        m_mode = mode;
        return S_OK;
    }
    STDMETHODIMP get_Mode(InterleavingMode* pMode) override {
        if (!pMode)
            return E_POINTER;
        *pMode = m_mode;
        return S_OK;
    }
    STDMETHODIMP put_Interleaving(const REFERENCE_TIME* prtInterleave, const REFERENCE_TIME* prtPreroll) override {
        CAutoLock lock(&m_csFilter);
        if (prtInterleave) {
            if (*prtInterleave <= 0)
                return E_INVALIDARG;
            m_interleave = *prtInterleave;
        }
        if (prtPreroll) {
            if (*prtPreroll < 0)
                return E_INVALIDARG;
            m_preroll = *prtPreroll;
        }
        return S_OK;
    }
    STDMETHODIMP get_Interleaving(REFERENCE_TIME* prtInterleave, REFERENCE_TIME* prtPreroll) override {
        if (prtInterleave)
            *prtInterleave = m_interleave;
        if (prtPreroll)
            *prtPreroll = m_preroll;
        return S_OK;
    }

    // ---- called by the pins
    void InputConnected() {
        // Keep one free input.
        for (auto* p : m_inputs)
            if (!p->IsConnected())
                return;
        HRESULT hr = S_OK;
        AddInput(&hr);
    }
    // The writer holds the downstream stream (and so the downstream filter) only while a file is open.
    void ReleaseStream() {
        m_writer.reset();
        m_sink.reset();
        if (m_stream) {
            m_stream->Release();
            m_stream = nullptr;
        }
    }
    void Reset() {
        CAutoLock receive(&m_csReceive);
        ReleaseStream();
        m_failed = false;
        m_finished = false;
        m_queue.clear();
        m_held.clear();
        m_masterEnded = false;
        m_cut = 0;
        m_early.clear();
        m_pictureSeen = false;
        m_firstPicture = 0;
        for (auto* p : m_inputs) {
            p->ended = false;
            p->stream = -1;
            p->framesWritten = 0;
            p->firstStart = -1;
            p->covered = 0;
        }
    }
    HRESULT Receive(CAviMuxInput* pin, IMediaSample* sample) {
        CritLock section{m_csReceive};
        std::unique_lock<CritLock> lock(section);
        if (m_failed || m_finished)
            return m_failed ? E_FAIL : S_FALSE;
        if (!m_writer) {
            HRESULT hr = StartFile();
            if (FAILED(hr))
                return Fail(hr);
        }
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        LONG length = std::max<LONG>(sample->GetActualDataLength(), 0);
        Queued q;
        q.pin = pin;
        q.key = sample->IsSyncPoint() == S_OK;
        q.hasTime = SUCCEEDED(sample->GetTime(&q.start, &q.stop));
        q.stop = EndOf(pin, q, static_cast<std::size_t>(length));
        // Sound recorded before the recording's first picture has no picture beside it: it waits for that
        // picture and goes as far as it reaches back, so that both tracks start at the same moment.
        if (q.hasTime && IsSound(pin) && SoundWaitsForPicture()) {
            // A source far ahead of the pictures waits for them, as a held stream waits for its master.
            m_progress.wait(lock, [&] {
                return m_failed || m_finished || m_pictureSeen || !SoundWaitsForPicture() || m_early.empty() ||
                       q.stop - m_early.front().start <= kHeldSpan;
            });
            if (m_failed || m_finished)
                return m_failed ? E_FAIL : S_FALSE;
            if (!m_pictureSeen && SoundWaitsForPicture()) {
                q.data.assign(data, data + length);
                m_early.push_back(std::move(q));
                return S_OK;
            }
            if (q.start < m_firstPicture) {
                const std::size_t skip = std::min<std::size_t>(length, SoundBytes(pin, m_firstPicture - q.start));
                data += skip;
                length -= static_cast<LONG>(skip);
                q.start = m_firstPicture;
                if (length == 0 || q.stop <= q.start)
                    return S_OK;
            }
        }
        if (q.hasTime || pin == MasterPin())
            pin->covered = std::max(pin->covered, q.stop);
        CAviMuxInput* master = MasterPin();
        if (master && pin != master && q.hasTime) {
            // Past what the master has covered: held, and while too much is held, the stream waits for it.
            m_progress.wait(lock, [&] { return m_failed || m_finished || m_masterEnded || !HeldFull(master); });
            if (m_failed || m_finished)
                return m_failed ? E_FAIL : S_FALSE;
            q.data.assign(data, data + length);
            m_held.push_back(std::move(q));
            HRESULT hr = ReleaseHeld();
            return FAILED(hr) ? hr : FinishAfterMaster(lock);
        }
        HRESULT hr = S_OK;
        if (m_mode == INTERLEAVE_FULL) {
            q.data.assign(data, data + length);
            m_queue.push_back(std::move(q));
            hr = Drain(false);
        } else if (!WriteOne(pin, data, static_cast<std::size_t>(length), q.key, q.hasTime, q.start)) {
            hr = Fail(WriteFailure()); // capture order: written as they come, straight from the sample
        }
        if (pin == master && SUCCEEDED(hr)) {
            hr = ReleaseHeld();
            m_progress.notify_all();
        }
        if (SUCCEEDED(hr) && q.hasTime && !m_pictureSeen &&
            IsEqualGUID(*pin->CurrentMediaType().Type(), MEDIATYPE_Video)) {
            m_pictureSeen = true;
            m_firstPicture = q.start;
            hr = PassEarlySound(true);
            m_progress.notify_all();
        }
        return hr;
    }
    HRESULT EndOfStream(CAviMuxInput* pin) {
        CritLock section{m_csReceive};
        std::unique_lock<CritLock> lock(section);
        pin->ended = true;
        // The pictures ended before the first one: the sound goes whole.
        if (!m_pictureSeen && !m_early.empty() && !SoundWaitsForPicture()) {
            PassEarlySound(false);
            m_progress.notify_all();
        }
        CAviMuxInput* master = MasterPin();
        if (master) {
            if (pin == master && !m_masterEnded) {
                m_masterEnded = true;
                m_cut = master->covered;
                ReleaseHeld();
            }
            m_progress.notify_all();
            return FinishAfterMaster(lock);
        }
        // The master stream's end is the file's end; without one, the last stream's.
        bool all = (m_master >= 0 && pin->number() - 1 == m_master) ||
                   std::all_of(m_inputs.begin(), m_inputs.end(),
                               [](CAviMuxInput* p) { return !p->IsConnected() || p->ended; });
        if (!all || m_finished)
            return S_OK;
        FinishFile();
        lock.unlock();
        m_output.DeliverEndOfStream();
        return S_OK;
    }

private:
    struct Queued {
        CAviMuxInput* pin;
        std::vector<std::uint8_t> data;
        bool key = true, hasTime = false;
        REFERENCE_TIME start = 0, stop = 0;
    };

    // A held stream waits once this much of its time lies past what the master has covered.
    static constexpr REFERENCE_TIME kHeldSpan = 2 * UNITS;
    static constexpr std::size_t kHeldBytes = 32u << 20;

    // The connected input of the master stream, if any.
    CAviMuxInput* MasterPin() const {
        if (m_master < 0 || m_master >= static_cast<LONG>(m_inputs.size()))
            return nullptr;
        CAviMuxInput* pin = m_inputs[static_cast<std::size_t>(m_master)];
        return pin->IsConnected() ? pin : nullptr;
    }

    // Where a sample ends: its stop time when it has one after its start, else its length in time (a frame;
    // the bytes of sound), counted on from the samples before when it has no time at all.
    static REFERENCE_TIME EndOf(CAviMuxInput* pin, const Queued& q, std::size_t length) {
        const CMediaType& mt = pin->CurrentMediaType();
        REFERENCE_TIME span = 0;
        if (IsEqualGUID(*mt.Type(), MEDIATYPE_Video)) {
            span = reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format())->AvgTimePerFrame;
        } else {
            DWORD rate = reinterpret_cast<const WAVEFORMATEX*>(mt.Format())->nAvgBytesPerSec;
            span = rate ? static_cast<REFERENCE_TIME>(length) * UNITS / rate : 0;
        }
        if (!q.hasTime)
            return pin->covered + span;
        return q.stop > q.start ? q.stop : q.start + span;
    }

    static bool IsSound(CAviMuxInput* pin) { return IsEqualGUID(*pin->CurrentMediaType().Type(), MEDIATYPE_Audio); }
    // Whole sound blocks in `span`.
    static std::size_t SoundBytes(CAviMuxInput* pin, REFERENCE_TIME span) {
        const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(pin->CurrentMediaType().Format());
        const std::uint64_t align = wfx->nBlockAlign ? wfx->nBlockAlign : 1;
        return static_cast<std::size_t>(static_cast<std::uint64_t>(std::max<REFERENCE_TIME>(span, 0)) *
                                        wfx->nAvgBytesPerSec / UNITS / align * align);
    }
    // A file with a picture stream still waiting for its first picture.
    bool SoundWaitsForPicture() const {
        return m_pictureSeen || std::any_of(m_inputs.begin(), m_inputs.end(), [](CAviMuxInput* p) {
                   return p->IsConnected() && !p->ended && IsEqualGUID(*p->CurrentMediaType().Type(), MEDIATYPE_Video);
               });
    }
    // Under the receive lock: the sound that waited for the first picture, from that picture on when `cut`
    // (all of it when no picture came), into the file the way the stream's later samples go.
    HRESULT PassEarlySound(bool cut) {
        HRESULT result = S_OK;
        CAviMuxInput* master = MasterPin();
        for (Queued& q : m_early) {
            if (cut && q.stop <= m_firstPicture)
                continue;
            if (cut && q.start < m_firstPicture) {
                const std::size_t skip = std::min(q.data.size(), SoundBytes(q.pin, m_firstPicture - q.start));
                q.data.erase(q.data.begin(), q.data.begin() + static_cast<std::ptrdiff_t>(skip));
                q.start = m_firstPicture;
            }
            q.pin->covered = std::max(q.pin->covered, q.stop);
            if (master && q.pin != master)
                m_held.push_back(std::move(q));
            else if (m_mode == INTERLEAVE_FULL)
                m_queue.push_back(std::move(q));
            else if (!WriteOne(q) && SUCCEEDED(result))
                result = Fail(WriteFailure());
        }
        m_early.clear();
        if (SUCCEEDED(result))
            result = m_mode == INTERLEAVE_FULL ? Drain(false) : ReleaseHeld();
        if (master && SUCCEEDED(result) && m_mode == INTERLEAVE_FULL)
            result = ReleaseHeld();
        return result;
    }

    bool HeldFull(CAviMuxInput* master) const {
        std::size_t bytes = 0;
        for (const Queued& q : m_held)
            bytes += q.data.size();
        return !m_held.empty() && (m_held.back().stop - master->covered > kHeldSpan || bytes > kHeldBytes);
    }

    // Under the receive lock: the held samples the master now covers go on to the file; once it has ended, the
    // rest is cut at its end.
    HRESULT ReleaseHeld() {
        CAviMuxInput* master = MasterPin();
        if (!master)
            return S_OK;
        const REFERENCE_TIME reach = m_masterEnded ? m_cut : master->covered;
        HRESULT result = S_OK;
        for (auto it = m_held.begin(); it != m_held.end();) {
            if (!m_masterEnded && it->stop > reach) {
                ++it;
                continue;
            }
            Queued q = std::move(*it);
            it = m_held.erase(it);
            if (q.start >= reach)
                continue;
            if (q.stop > reach && IsSound(q.pin)) {
                q.data.resize(std::min(q.data.size(), SoundBytes(q.pin, reach - q.start)));
                q.stop = reach;
            }
            if (m_mode == INTERLEAVE_FULL) {
                m_queue.push_back(std::move(q));
            } else if (!WriteOne(q) && SUCCEEDED(result)) {
                result = Fail(WriteFailure());
            }
        }
        if (m_mode == INTERLEAVE_FULL && SUCCEEDED(result))
            result = Drain(false);
        return result;
    }

    // Under the receive lock, which it lets go of: after the master's end, the file is finished once every other
    // stream has reached that end or ended, and the end of the stream goes downstream.
    HRESULT FinishAfterMaster(std::unique_lock<CritLock>& lock) {
        if (!m_masterEnded || m_finished || m_failed)
            return m_failed ? E_FAIL : m_finished ? S_FALSE : S_OK;
        CAviMuxInput* master = MasterPin();
        for (CAviMuxInput* p : m_inputs)
            if (p != master && p->IsConnected() && !p->ended && p->covered < m_cut)
                return S_OK;
        FinishFile();
        m_progress.notify_all();
        lock.unlock();
        m_output.DeliverEndOfStream();
        return S_FALSE;
    }

    void AddInput(HRESULT* phr) {
        int n = static_cast<int>(m_inputs.size()) + 1;
        char16_t name[16];
        char narrow[32];
        std::snprintf(narrow, sizeof narrow, "Input %02d", n % 100);
        for (int i = 0; i < 16; ++i)
            name[i] = static_cast<char16_t>(narrow[i]);
        m_inputs.push_back(new CAviMuxInput(this, &m_csFilter, phr, name, n));
        IncrementPinVersion();
    }

    HRESULT Fail(HRESULT hr) {
        m_failed = true;
        NotifyEvent(EC_ERRORABORT, hr, 0);
        return hr;
    }
    // What a write the writer refused failed with: the disk's own code when the file refused it.
    HRESULT WriteFailure() { return m_sink ? m_sink->TakeFailure(E_FAIL) : E_FAIL; }

    HRESULT StartFile() {
        m_stream = m_output.Stream();
        if (!m_stream)
            return VFW_E_NOT_CONNECTED;
        m_sink = std::make_unique<StreamSink>(m_stream);
        avi::WriterOptions options;
        options.legacyIndex = m_oldIndex;
        m_writer = std::make_unique<avi::Writer>(*m_sink, options);
        for (auto* p : m_inputs) {
            if (!p->IsConnected())
                continue;
            const CMediaType& mt = p->CurrentMediaType();
            avi::StreamFormat f;
            if (IsEqualGUID(*mt.Type(), MEDIATYPE_Video)) {
                auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format());
                f.fccType = avi::kStreamVideo;
                f.fccHandler = vih->bmiHeader.biCompression;
                RateOf(vih->AvgTimePerFrame, &f.scale, &f.rate);
                f.frameRight = static_cast<std::int16_t>(vih->bmiHeader.biWidth);
                f.frameBottom = static_cast<std::int16_t>(std::abs(vih->bmiHeader.biHeight));
                auto b = reinterpret_cast<const std::uint8_t*>(&vih->bmiHeader);
                f.format.assign(b, b + (mt.FormatLength() - offsetof(VIDEOINFOHEADER, bmiHeader)));
            } else {
                auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(mt.Format());
                f.fccType = avi::kStreamAudio;
                f.sampleSize = wfx->nBlockAlign ? wfx->nBlockAlign : 1;
                f.scale = f.sampleSize;
                f.rate = wfx->nAvgBytesPerSec ? wfx->nAvgBytesPerSec : wfx->nSamplesPerSec * f.sampleSize;
                auto b = mt.Format();
                f.format.assign(b, b + mt.FormatLength());
            }
            p->stream = m_writer->AddStream(f);
        }
        if (!m_writer->Begin())
            return WriteFailure();
        return S_OK;
    }

    bool WriteOne(const Queued& q) { return WriteOne(q.pin, q.data.data(), q.data.size(), q.key, q.hasTime, q.start); }
    bool WriteOne(CAviMuxInput* pin, const BYTE* data, std::size_t size, bool key, bool hasTime, REFERENCE_TIME start) {
        if (pin->stream < 0)
            return false;
        const CMediaType& mt = pin->CurrentMediaType();
        if (IsEqualGUID(*mt.Type(), MEDIATYPE_Video) && hasTime) {
            // Frames the source dropped become empty chunks, so that every frame keeps its time.
            auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format());
            if (pin->firstStart < 0)
                pin->firstStart = start;
            if (vih->AvgTimePerFrame > 0) {
                std::int64_t expected = (start - pin->firstStart + vih->AvgTimePerFrame / 2) / vih->AvgTimePerFrame;
                for (int i = 0; static_cast<std::int64_t>(pin->framesWritten) < expected && i < 1000; ++i) {
                    if (!m_writer->WriteChunk(pin->stream, nullptr, 0, false))
                        return false;
                    ++pin->framesWritten;
                }
            }
        }
        if (!m_writer->WriteChunk(pin->stream, data, size, key))
            return false;
        ++pin->framesWritten;
        return true;
    }

    // Full interleave: the earliest sample goes first once every live stream has one waiting, or when the
    // queue holds more than the interleave span.
    HRESULT Drain(bool all) {
        while (!m_queue.empty()) {
            bool ready = all;
            if (!ready) {
                ready = true;
                for (auto* p : m_inputs)
                    if (p->IsConnected() && !p->ended &&
                        std::none_of(m_queue.begin(), m_queue.end(), [p](const Queued& q) { return q.pin == p; }))
                        ready = false;
                if (!ready && m_queue.size() > 64)
                    ready = true;
            }
            if (!ready)
                break;
            auto first = std::min_element(m_queue.begin(), m_queue.end(),
                                          [](const Queued& a, const Queued& b) { return a.start < b.start; });
            bool ok = WriteOne(*first);
            m_queue.erase(first);
            if (!ok)
                return Fail(WriteFailure());
        }
        return S_OK;
    }

    // Under the receive lock. After a refused write the file is finished all the same (sizes, headers and, where
    // it fits, the index), with nothing more of the streams: what the disk took before the refusal stays whole.
    void FinishFile() {
        if (!m_writer || m_finished)
            return;
        ULARGE_INTEGER size;
        if (m_failed) {
            m_queue.clear();
            m_held.clear();
            m_early.clear();
            // What a refused write left past the last whole chunk goes, and gives its room to the index.
            size.QuadPart = m_writer->size();
            m_stream->SetSize(size);
        } else {
            // Stopped before the master ended: the master's end so far is where the others are cut.
            if (CAviMuxInput* master = MasterPin(); master && !m_masterEnded) {
                m_masterEnded = true;
                m_cut = master->covered;
            }
            if (!m_pictureSeen)
                PassEarlySound(false);
            ReleaseHeld();
            Drain(true);
        }
        m_finished = true;
        // One abort per recording: a file that failed already says so.
        if (!m_writer->Finish() && !m_failed)
            Fail(WriteFailure());
        size.QuadPart = m_writer->size();
        m_stream->SetSize(size);
        m_stream->Commit(0);
        ReleaseStream();
    }

    CCritSec m_csFilter;
    CCritSec m_csReceive;
    std::vector<CAviMuxInput*> m_inputs;
    CAviMuxOutput m_output;
    LONG m_master = -1;
    bool m_oldIndex = true;
    InterleavingMode m_mode = INTERLEAVE_CAPTURE;
    REFERENCE_TIME m_interleave = UNITS, m_preroll = 0;
    IStream* m_stream = nullptr;
    std::unique_ptr<StreamSink> m_sink;
    std::unique_ptr<avi::Writer> m_writer;
    std::deque<Queued> m_queue;
    std::deque<Queued> m_held;  // samples of the other streams past what the master has covered
    std::deque<Queued> m_early; // sound before the first picture, waiting for it
    bool m_pictureSeen = false;
    REFERENCE_TIME m_firstPicture = 0;
    bool m_masterEnded = false;
    REFERENCE_TIME m_cut = 0; // the master's end, once it has ended
    std::condition_variable_any m_progress;
    bool m_failed = false, m_finished = false;

    friend class CAviMuxInput;
};

CAviMuxOutput::CAviMuxOutput(CAviMux* mux, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin(TEXT("AVI Mux output"), mux, lock, phr, u"AVI Out") {}

CAviMuxInput::CAviMuxInput(CAviMux* mux, CCritSec* lock, HRESULT* phr, LPCWSTR name, int number)
    : CBaseInputPin(TEXT("AVI Mux input"), mux, lock, phr, name), m_pMux(mux), m_number(number) {}

HRESULT CAviMuxInput::CheckMediaType(const CMediaType* pmt) {
    if (IsEqualGUID(*pmt->Type(), MEDIATYPE_Video)) {
        if (!IsEqualGUID(*pmt->FormatType(), FORMAT_VideoInfo) || pmt->FormatLength() < sizeof(VIDEOINFOHEADER))
            return VFW_E_TYPE_NOT_ACCEPTED;
        auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(pmt->Format());
        if (vih->bmiHeader.biWidth <= 0 || vih->bmiHeader.biHeight == 0)
            return VFW_E_TYPE_NOT_ACCEPTED;
        return S_OK;
    }
    if (IsEqualGUID(*pmt->Type(), MEDIATYPE_Audio)) {
        if (!IsEqualGUID(*pmt->FormatType(), FORMAT_WaveFormatEx) || pmt->FormatLength() < 16)
            return VFW_E_TYPE_NOT_ACCEPTED;
        return S_OK;
    }
    return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CAviMuxInput::CompleteConnect(IPin* pReceivePin) {
    HRESULT hr = CBaseInputPin::CompleteConnect(pReceivePin);
    if (SUCCEEDED(hr))
        m_pMux->InputConnected();
    return hr;
}

HRESULT CAviMuxInput::BreakConnect() {
    return CBaseInputPin::BreakConnect();
}

STDMETHODIMP CAviMuxInput::Receive(IMediaSample* pSample) {
    HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK)
        return hr;
    return m_pMux->Receive(this, pSample);
}

STDMETHODIMP CAviMuxInput::ReceiveCanBlock() {
    LONG master = -1;
    m_pMux->GetMasterStream(&master);
    return master >= 0 ? S_OK : CBaseInputPin::ReceiveCanBlock();
}

STDMETHODIMP CAviMuxInput::EndOfStream() {
    HRESULT hr = CheckStreaming();
    if (hr != S_OK)
        return hr;
    return m_pMux->EndOfStream(this);
}

} // namespace

const AMOVIESETUP_FILTER g_AviMuxSetup = {&CLSID_AviDest, u"AVI Mux", MERIT_DO_NOT_USE, 2, kMuxPins, nullptr};

CUnknown* CreateAviMux(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* f = new CAviMux(pUnk, phr);
    if (phr && FAILED(*phr)) {
        delete f;
        return nullptr;
    }
    return f;
}
