// AVI Splitter: parses the file it reads through the upstream IAsyncReader with the platform's AVI reader and
// delivers each stream on an output pin of its own ("Stream 00", ...), from a streaming thread per pin.
// Seeking goes by the index: every pin starts again at the key frame at or before the new position; the
// frames up to the position are marked preroll.
#include "dshow/amfilter.h"
#include "dshow/avifilters.h"
#include "dshow/evcode.h"
#include "dshow/source.h"
#include "dshow/vfwmsgs.h"

#include "avi/reader.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

namespace avi = telvio::avi;

const AMOVIESETUP_MEDIATYPE kSplitterInTypes[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_Avi}};
// GUID_NULL as subtype stands for any subtype; the real one is built in
// CAviStreamPin::GetMediaType from the format stored in the file.
const AMOVIESETUP_MEDIATYPE kSplitterOutTypes[] = {{&MEDIATYPE_Video, &GUID_NULL}, {&MEDIATYPE_Audio, &GUID_NULL}};
// The output entry has bMany set because a file gives one pin for each stream that can be played.
// "Output" is a name for registration; the pins themselves are named in Parse. The counts 1 and 2
// before the type arrays must match the lengths of those arrays.
const AMOVIESETUP_PIN kSplitterPins[] = {
    {const_cast<LPWSTR>(u"input pin"), FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kSplitterInTypes},
    {const_cast<LPWSTR>(u"Output"), FALSE, TRUE, FALSE, TRUE, &GUID_NULL, nullptr, 2, kSplitterOutTypes}};

// The upstream reader as a byte source for the AVI reader.
class AsyncSource : public avi::ByteSource {
public:
    // Takes the smaller of the total and the available length, so that the reader isn't offered
    // bytes the upstream filter doesn't have yet. If Length fails the size stays 0, and ReadAt
    // then refuses every read of one byte or more.
    explicit AsyncSource(IAsyncReader* reader) : m_reader(reader) {
        LONGLONG total = 0, available = 0;
        if (SUCCEEDED(m_reader->Length(&total, &available)))
            m_size = static_cast<std::uint64_t>(std::max<LONGLONG>(0, std::min(total, available)));
    }
    std::uint64_t Size() override { return m_size; }
    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t length) override {
        // Written as a subtraction because offset + length could wrap round; the first test makes
        // sure that m_size - offset can't.
        if (offset > m_size || length > m_size - offset)
            return false;
        auto out = static_cast<BYTE*>(buffer);
        while (length > 0) {
            // SyncRead takes its length as a LONG, so a long read goes in parts of at most
            // 0x10000000 bytes (256 MiB). A read of 600 MiB becomes parts of 256, 256 and 88 MiB.
            LONG part = static_cast<LONG>(std::min<std::size_t>(length, 0x10000000));
            // The test is for S_OK and not SUCCEEDED: S_FALSE, which SyncRead returns when it got
            // fewer bytes than asked, is a success code but would leave part of the buffer
            // unfilled.
            if (m_reader->SyncRead(static_cast<LONGLONG>(offset), part, out) != S_OK)
                return false;
            out += part;
            offset += static_cast<std::uint64_t>(part);
            length -= static_cast<std::size_t>(part);
        }
        return true;
    }

private:
    // Not reference counted. The connection of the input pin keeps the reader alive, so this
    // object must go before that connection does; BreakConnect sees to it through RemoveOutputs.
    IAsyncReader* m_reader;
    std::uint64_t m_size = 0;
};

class CAviSplitter;

// The input pin gets no samples: it finds IAsyncReader on the upstream pin and hands it to the
// filter, which pulls the data itself. Connecting it creates the output pins and disconnecting it
// removes them, so the outputs exist only while a parsed file is connected.
class CAviSplitterInput : public CBasePin {
public:
    CAviSplitterInput(CAviSplitter* filter, CCritSec* lock, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* pmt) override {
        if (!IsEqualGUID(*pmt->Type(), MEDIATYPE_Stream))
            return VFW_E_TYPE_NOT_ACCEPTED;
        // GUID_NULL is let through for a source that knows it has a byte stream but not which
        // kind. Parse decides later from the content, and its failure makes the connection fail.
        return IsEqualGUID(*pmt->Subtype(), MEDIASUBTYPE_Avi) || IsEqualGUID(*pmt->Subtype(), GUID_NULL)
                   ? S_OK
                   : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT CheckConnect(IPin* pPin) override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    HRESULT BreakConnect() override;
    STDMETHODIMP BeginFlush() override { return S_OK; }
    STDMETHODIMP EndFlush() override { return S_OK; }

private:
    CAviSplitter* m_pSplitter;
};

// One stream of the file. The pin's thread calls FillBuffer again and again, and that walks the
// stream's index with m_next. The position, stop and rate belong to the filter, so a seek through
// one pin moves the others as well; the time format is the pin's own.
class CAviStreamPin : public CSourceStream, public IMediaSeeking {
public:
    CAviStreamPin(CAviSplitter* filter, HRESULT* phr, LPCWSTR name, std::size_t stream);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IMediaSeeking)
            return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
        return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
    }

    HRESULT GetMediaType(CMediaType* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override;
    HRESULT FillBuffer(IMediaSample* pSample) override;
    HRESULT OnThreadStartPlay() override;
    HRESULT OnThreadCreate() override;

    // IMediaSeeking (the filter keeps one position for all pins).
    STDMETHODIMP GetCapabilities(DWORD* pCapabilities) override;
    STDMETHODIMP CheckCapabilities(DWORD* pCapabilities) override;
    STDMETHODIMP IsFormatSupported(const GUID* pFormat) override;
    STDMETHODIMP QueryPreferredFormat(GUID* pFormat) override;
    STDMETHODIMP GetTimeFormat(GUID* pFormat) override;
    STDMETHODIMP IsUsingTimeFormat(const GUID* pFormat) override;
    STDMETHODIMP SetTimeFormat(const GUID* pFormat) override;
    STDMETHODIMP GetDuration(LONGLONG* pDuration) override;
    STDMETHODIMP GetStopPosition(LONGLONG* pStop) override;
    STDMETHODIMP GetCurrentPosition(LONGLONG* pCurrent) override;
    STDMETHODIMP ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                   const GUID* pSourceFormat) override;
    STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) override;
    STDMETHODIMP GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
    STDMETHODIMP GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
    STDMETHODIMP SetRate(double dRate) override;
    STDMETHODIMP GetRate(double* pdRate) override;
    STDMETHODIMP GetPreroll(LONGLONG* pllPreroll) override;

    // Around a seek: Halt flushes downstream and stops the thread; Resume starts again at the filter's start.
    void Halt();
    void Resume(bool active);
    std::size_t stream() const { return m_stream; }

private:
    const avi::ReaderStream& Stream() const;
    REFERENCE_TIME EntryTime(std::size_t n) const;
    std::size_t EntryAt(REFERENCE_TIME t) const;
    bool IsFrameFormat() const;

    CAviSplitter* m_pSplitter;
    std::size_t m_stream;
    // The index entry FillBuffer looks at next. After a seek it can lie before m_target, as
    // decoding has to begin at a key frame.
    std::size_t m_next = 0;
    std::size_t m_target = 0; // first entry that is not preroll
    bool m_discontinuity = true;
    // Set by Halt and used up by Resume: tells whether there was a thread to stop, and so whether
    // a flush has been begun that must be ended.
    bool m_halted = false;
    GUID m_timeFormat = TIME_FORMAT_MEDIA_TIME;
};

// Owns the parsed file, the output pins and the one playback position they share. Connecting the
// input runs Parse, which opens the reader and adds a pin per usable stream. Each pin's thread
// then reads its chunks through reader() under ReadLock(). Two more locks have separate jobs:
// m_csSeek lets one seek run at a time, and m_positionMutex guards what PlayedTo computes with.
// Reader and source live from a successful Parse to RemoveOutputs, and reader() and Duration()
// must not be called outside that span.
class CAviSplitter : public CSource {
public:
    CAviSplitter(LPUNKNOWN pUnk, HRESULT* phr)
        : CSource(TEXT("AVI Splitter"), pUnk, CLSID_AviSplitter, phr), m_input(this, &m_cStateLock, phr) {}
    // RemoveOutputs moves the current pins to m_retired, so the loop after it frees them together
    // with those of earlier files, each once.
    ~CAviSplitter() override {
        RemoveOutputs();
        for (CSourceStream* pin : m_retired)
            delete pin;
    }

    // The input pin is not in CSource's list, so it is added here as pin 0 and the outputs move up
    // by one: GetPin(1) is m_paStreams[0]. m_iPins counts the outputs alone.
    int GetPinCount() override { return CSource::GetPinCount() + 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_input : CSource::GetPin(n - 1); }
    const AMOVIESETUP_FILTER* GetSetupData() override { return &g_AviSplitterSetup; }

    HRESULT Parse(IAsyncReader* reader) {
        // Clears what an earlier file left, so that the pins added below are the only ones and
        // m_iPins == 0 further down means that this file gave none.
        RemoveOutputs();
        m_source = std::make_unique<AsyncSource>(reader);
        m_reader = std::make_unique<avi::Reader>();
        if (!m_reader->Open(*m_source)) {
            std::string text = "AVI Splitter: " + m_reader->error() + "\n";
            OutputDebugStringA(text.c_str());
            m_reader.reset();
            m_source.reset();
            return VFW_E_INVALID_FILE_FORMAT;
        }
        m_start = 0;
        m_stop = m_duration = Duration();
        HRESULT hr = S_OK;
        for (std::size_t s = 0; s < m_reader->streams().size(); ++s) {
            const auto& st = m_reader->streams()[s];
            // A stream without a format can't be given a media type, and one without index entries
            // has nothing to deliver. Such streams get no pin, but their numbers stay used: if
            // stream 1 is left out, the pins are "Stream 00" and "Stream 02".
            if (!(st.IsVideo() || st.IsAudio()) || st.format.empty() || st.index.empty())
                continue;
            char narrow[32];
            std::snprintf(narrow, sizeof narrow, "Stream %02u", static_cast<unsigned>(s % 100));
            char16_t name[16];
            for (int i = 0; i < 16; ++i)
                name[i] = static_cast<char16_t>(narrow[i]);
            new CAviStreamPin(this, &hr, name, s); // adds itself to the filter
            if (FAILED(hr))
                break;
        }
        // Either all usable streams get their pin or the file is refused. A pin that fails part of
        // the way through takes the ones before it along, and RemoveOutputs also closes the
        // reader.
        if (FAILED(hr) || m_iPins == 0) {
            RemoveOutputs();
            return FAILED(hr) ? hr : VFW_E_INVALID_FILE_FORMAT;
        }
        // Tells enumerators made before the file was opened that their list of pins is out of
        // date.
        IncrementPinVersion();
        return S_OK;
    }
    // Undoes Parse. It works from the last pin down, and RemovePin lowers m_iPins, which ends the
    // loop. With no pins and no reader it does no harm, so Parse, BreakConnect and the destructor
    // can all call it without asking first.
    void RemoveOutputs() {
        while (m_iPins > 0) {
            CSourceStream* pin = m_paStreams[m_iPins - 1];
            if (IPin* peer = pin->GetConnected()) {
                // Each side of a connection keeps its own pointer to the other, so both have to be
                // told.
                peer->Disconnect();
                pin->Disconnect();
            }
            // Out of the filter's pins, but kept until the filter goes: whoever enumerated the pins may still hold
            // this one (a pin's references are the filter's).
            RemovePin(pin);
            m_retired.push_back(pin);
        }
        // The reader was opened on *m_source and is dropped before it. The members are declared in
        // the order that gives the same sequence on destruction.
        m_reader.reset();
        m_source.reset();
        IncrementPinVersion();
    }

    avi::Reader& reader() { return *m_reader; }
    CCritSec* ReadLock() { return &m_csRead; }
    // Rounded as the entries' times are, so that the duration converts back to the stream's whole frame count.
    REFERENCE_TIME Duration() const {
        // The longest stream sets the duration, with streams that got no pin counted too. 250
        // frames at rate 25 and scale 1 give 250 * 1e7 / 25 = 100,000,000 units of 100 ns, which
        // is 10 seconds. A rate of 0 is passed over, as it would be the divisor.
        REFERENCE_TIME longest = 0;
        for (const auto& s : m_reader->streams())
            if (s.header.rate)
                longest = std::max<REFERENCE_TIME>(
                    longest, static_cast<REFERENCE_TIME>(s.SampleCount() * 1e7 * s.header.scale / s.header.rate + 0.5));
        return longest;
    }

    // Seeking: every pin flushes and stops; then the new range is taken and the pins go on from it. The
    // range changes only while no pin thread reads it.
    HRESULT Seek(REFERENCE_TIME start, REFERENCE_TIME stop, bool setStart, bool setStop) {
        // Every output pin offers IMediaSeeking, so seeks can arrive through several pins at once.
        // They must not mix, because Halt leaves its result in m_halted for the Resume of the same
        // seek.
        CAutoLock lock(&m_csSeek);
        if (!setStart && !setStop)
            return S_OK;
        bool active = m_State != State_Stopped;
        for (int i = 0; i < m_iPins; ++i)
            static_cast<CAviStreamPin*>(m_paStreams[i])->Halt();
        {
            std::lock_guard<std::mutex> guard(m_positionMutex);
            if (setStop)
                m_stop = std::clamp<REFERENCE_TIME>(stop, 0, m_duration);
            if (setStart) {
                m_start = std::clamp<REFERENCE_TIME>(start, 0, m_duration);
                // The graph starts its stream time again with the new segment.
                m_held = 0;
            }
        }
        for (int i = 0; i < m_iPins; ++i)
            static_cast<CAviStreamPin*>(m_paStreams[i])->Resume(active);
        return S_OK;
    }
    // Where playback stands in media time: the segment's start plus the stream time the graph has run since, at
    // the rate, held while paused and never past the stop. The pictures may leave the graph before a renderer
    // (a card that decodes and shows them), so nothing downstream can tell; the graph runs by its stream time.
    REFERENCE_TIME PlayedTo() {
        std::lock_guard<std::mutex> guard(m_positionMutex);
        // With a start of 20 s, 3 s of stream time and a rate of 2 the position is 26 s. The upper
        // bound is the larger of start and stop, so a stop set before the start gives the start.
        const REFERENCE_TIME at = m_start + static_cast<REFERENCE_TIME>(static_cast<double>(Elapsed()) * m_rate);
        return std::clamp<REFERENCE_TIME>(at, 0, std::max(m_start, m_stop));
    }
    STDMETHODIMP Run(REFERENCE_TIME tStart) override {
        CAutoLock lock(&m_cStateLock);
        HRESULT hr = CSource::Run(tStart);
        if (SUCCEEDED(hr)) {
            // Set after the base class has run: until then StreamTime has no start time for this
            // run to count from.
            std::lock_guard<std::mutex> guard(m_positionMutex);
            m_running = true;
        }
        return hr;
    }
    STDMETHODIMP Pause() override {
        CAutoLock lock(&m_cStateLock);
        {
            std::lock_guard<std::mutex> guard(m_positionMutex);
            // Has to come before m_running is cleared, since Elapsed asks the clock only while
            // that is set. If the filter wasn't running, this puts the held value back unchanged.
            // The mutex is let go before the base class call, so a position query needn't wait for
            // the pins' threads to start.
            m_held = Elapsed();
            m_running = false;
        }
        return CSource::Pause();
    }
    STDMETHODIMP Stop() override {
        CAutoLock lock(&m_cStateLock);
        {
            std::lock_guard<std::mutex> guard(m_positionMutex);
            // A stop ends the run of stream time, so the position reported afterwards is the start
            // of the segment again.
            m_held = 0;
            m_running = false;
        }
        return CSource::Stop();
    }
    REFERENCE_TIME start() const { return m_start; }
    REFERENCE_TIME stop() const { return m_stop; }
    REFERENCE_TIME duration() const { return m_duration; }
    double rate() const { return m_rate; }
    HRESULT SetRate(double r) {
        // FillBuffer divides sample times by the rate, so 0 can't be allowed, and a negative rate
        // would mean playing backwards, which the walk through the index doesn't do.
        if (r <= 0)
            return E_INVALIDARG;
        m_rate = r;
        return S_OK;
    }
    bool HasReader() const { return m_reader != nullptr; }

private:
    CAviSplitterInput m_input;
    std::unique_ptr<AsyncSource> m_source;
    std::unique_ptr<avi::Reader> m_reader;
    CCritSec m_csRead; // the reader's file position is shared by the pins' threads
    CCritSec m_csSeek;
    std::vector<CSourceStream*> m_retired; // output pins of an earlier file, deleted with the filter
    REFERENCE_TIME m_start = 0, m_stop = 0, m_duration = 0;
    double m_rate = 1.0;

    // The stream time run in the current segment (with the position mutex held).
    REFERENCE_TIME Elapsed() {
        // The stream time is below 0 for a moment after Run, as the graph sets the start a little
        // ahead of the clock; this counts as 0. If the filter has no clock StreamTime fails, and
        // the held value is given instead.
        CRefTime now;
        if (m_running && SUCCEEDED(StreamTime(now)))
            return std::max<REFERENCE_TIME>(0, now);
        return m_held;
    }
    std::mutex m_positionMutex; // the segment's range and the stream time held
    bool m_running = false;
    REFERENCE_TIME m_held = 0;
};

CAviSplitterInput::CAviSplitterInput(CAviSplitter* filter, CCritSec* lock, HRESULT* phr)
    : CBasePin(TEXT("AVI Splitter input"), filter, lock, phr, u"input pin", PINDIR_INPUT), m_pSplitter(filter) {}

// Looks for IAsyncReader early, so that a pin which can't be read from is turned down before media
// types are tried. The reference is given back at once; CompleteConnect asks for its own.
HRESULT CAviSplitterInput::CheckConnect(IPin* pPin) {
    IAsyncReader* reader = nullptr;
    if (FAILED(pPin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader))))
        return E_NOINTERFACE;
    reader->Release();
    return CBasePin::CheckConnect(pPin);
}

HRESULT CAviSplitterInput::CompleteConnect(IPin* pReceivePin) {
    IAsyncReader* reader = nullptr;
    if (FAILED(pReceivePin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader))))
        return E_NOINTERFACE;
    // The reader is held by the connection; the parsed file keeps only the raw pointer while connected.
    HRESULT hr = m_pSplitter->Parse(reader);
    reader->Release();
    return hr;
}

HRESULT CAviSplitterInput::BreakConnect() {
    // Must come before the base class: the source holds the upstream reader without a reference,
    // and the output pins depend on the parsed file.
    m_pSplitter->RemoveOutputs();
    return CBasePin::BreakConnect();
}

CAviStreamPin::CAviStreamPin(CAviSplitter* filter, HRESULT* phr, LPCWSTR name, std::size_t stream)
    : CSourceStream(TEXT("AVI stream"), phr, filter, name), m_pSplitter(filter), m_stream(stream) {}

const avi::ReaderStream& CAviStreamPin::Stream() const {
    return m_pSplitter->reader().streams()[m_stream];
}

// The start of entry n in units of 100 ns. With sampleSize 0 an entry is one sample: entry 3 at 25
// per second starts at 1,200,000. Otherwise the bytes before the entry are counted: 176,400 bytes
// of 4-byte samples at 44,100 per second are 44,100 samples, or 10,000,000. n may equal the number
// of entries and then gives the end of the last one, so bytesBefore needs one element more than
// index.
REFERENCE_TIME CAviStreamPin::EntryTime(std::size_t n) const {
    const auto& s = Stream();
    if (!s.header.rate)
        return 0;
    double samples =
        s.header.sampleSize ? static_cast<double>(s.bytesBefore[n]) / s.header.sampleSize : static_cast<double>(n);
    return static_cast<REFERENCE_TIME>(samples * 1e7 * s.header.scale / s.header.rate + 0.5);
}

// The reverse of EntryTime: the entry that is playing at time t, which must not be negative. When
// entries are single samples, a time at or past the end gives the entry count, one past the last;
// when they are counted in bytes, it gives the last entry.
std::size_t CAviStreamPin::EntryAt(REFERENCE_TIME t) const {
    const auto& s = Stream();
    std::size_t count = s.index.size();
    if (!s.header.rate || !s.header.scale || count == 0)
        return 0;
    double samples = static_cast<double>(t) * s.header.rate / (1e7 * s.header.scale);
    // The 1e-6 makes up for the rounding in EntryTime. At rate 30000 and scale 1001, entry 2
    // starts at 667,333.33, stored as 667,333; turned back this is 1.999999001 samples, which
    // would be cut to entry 1 without the addition.
    if (s.header.sampleSize == 0)
        return std::min<std::size_t>(static_cast<std::size_t>(samples + 1e-6), count);
    // Cutting to whole samples before multiplying keeps the byte position on a sample boundary.
    std::uint64_t byte = static_cast<std::uint64_t>(samples) * s.header.sampleSize;
    // Finds the first entry that starts after the byte; the one before it holds the byte. With
    // starts 0, 100, 200 and a total of 300, byte 150 stops at 200 and gives entry 1. The total at
    // the end is left out of the search, so the result can't go past the last entry.
    auto it = std::upper_bound(s.bytesBefore.begin(), s.bytesBefore.end() - 1, byte);
    return static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, (it - s.bytesBefore.begin()) - 1));
}

// Goes by sampleSize and not by the kind of stream, so audio whose entries are single samples also
// counts as frames.
bool CAviStreamPin::IsFrameFormat() const {
    return Stream().header.sampleSize == 0;
}

HRESULT CAviStreamPin::GetMediaType(CMediaType* pmt) {
    const auto& s = Stream();
    pmt->InitMediaType();
    if (s.IsVideo()) {
        if (s.format.size() < sizeof(BITMAPINFOHEADER))
            return VFW_E_INVALID_FILE_FORMAT;
        // The whole stored format is copied, since colour masks, a palette or a codec's own data
        // may follow the BITMAPINFOHEADER. biSize is then set to the plain header's size; what
        // follows is covered by the length of the format block.
        ULONG length = static_cast<ULONG>(offsetof(VIDEOINFOHEADER, bmiHeader) + s.format.size());
        auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(pmt->AllocFormatBuffer(length));
        if (!vih)
            return E_OUTOFMEMORY;
        std::memcpy(&vih->bmiHeader, s.format.data(), s.format.size());
        vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        if (s.header.rate)
            vih->AvgTimePerFrame = static_cast<REFERENCE_TIME>(1e7 * s.header.scale / s.header.rate + 0.5);
        const BITMAPINFOHEADER& bi = vih->bmiHeader;
        // Uncompressed video may leave biSizeImage at 0, so it is worked out here. For compressed
        // formats the stored value is passed on.
        if (bi.biSizeImage == 0 && bi.biCompression == BI_RGB)
            vih->bmiHeader.biSizeImage = GetBitmapSize(&bi);
        pmt->SetType(&MEDIATYPE_Video);
        GUID subtype = GetBitmapSubtype(&bi);
        pmt->SetSubtype(&subtype);
        pmt->SetFormatType(&FORMAT_VideoInfo);
        pmt->SetTemporalCompression(bi.biCompression != BI_RGB);
        if (bi.biCompression == BI_RGB)
            pmt->SetSampleSize(GetBitmapSize(&bi));
        else
            pmt->SetVariableSize();
        return S_OK;
    }
    // Audio: a WAVEFORMATEX of at least 18 bytes.
    ULONG length = static_cast<ULONG>(std::max<std::size_t>(s.format.size(), sizeof(WAVEFORMATEX)));
    BYTE* f = pmt->AllocFormatBuffer(length);
    if (!f)
        return E_OUTOFMEMORY;
    std::memcpy(f, s.format.data(), s.format.size());
    auto* wfx = reinterpret_cast<WAVEFORMATEX*>(f);
    if (s.format.size() < sizeof(WAVEFORMATEX))
        wfx->cbSize = 0;
    pmt->SetType(&MEDIATYPE_Audio);
    // Audio subtypes are the format tag put into the first field of a fixed GUID, so the tag gives
    // the subtype without a table.
    FOURCCMap subtype(static_cast<DWORD>(wfx->wFormatTag));
    pmt->SetSubtype(&subtype);
    pmt->SetFormatType(&FORMAT_WaveFormatEx);
    // A sample size of 0 would declare samples of variable size, so a block size of 0 is replaced
    // by 1.
    pmt->SetSampleSize(wfx->nBlockAlign ? wfx->nBlockAlign : 1);
    return S_OK;
}

// A buffer must hold the largest chunk of the stream, as FillBuffer reads each chunk whole into
// one sample. For chunks of 3,000, 52,000 and 0 bytes it is at least 52,000. What downstream has
// asked for is raised where needed but never lowered.
HRESULT CAviStreamPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
    std::uint32_t largest = 0;
    for (const auto& e : Stream().index)
        largest = std::max(largest, e.size);
    pProps->cBuffers = std::max<LONG>(pProps->cBuffers, Stream().IsVideo() ? 4 : 8);
    pProps->cbBuffer = std::max<LONG>(pProps->cbBuffer, static_cast<LONG>(largest ? largest : 1));
    pProps->cbAlign = std::max<LONG>(pProps->cbAlign, 1);
    ALLOCATOR_PROPERTIES actual;
    HRESULT hr = pAlloc->SetProperties(pProps, &actual);
    if (FAILED(hr))
        return hr;
    return actual.cbBuffer < pProps->cbBuffer ? E_FAIL : S_OK;
}

// Places the pin at the filter's start. It runs when the thread is created and also from Resume,
// where the thread is waiting or doesn't exist. If the start falls on entry 57 and the key frame
// before it is 48, m_next is 48 and entries 48 to 56 are read ahead of the target. When no key
// frame is found, reading begins at the target itself.
HRESULT CAviStreamPin::OnThreadCreate() {
    CAutoLock lock(m_pSplitter->ReadLock());
    std::size_t target = EntryAt(m_pSplitter->start());
    std::int64_t key = m_pSplitter->reader().KeyFrame(m_stream, static_cast<std::int64_t>(target), false);
    m_target = target;
    m_next = key >= 0 ? static_cast<std::size_t>(key) : target;
    m_discontinuity = true;
    return S_OK;
}

HRESULT CAviStreamPin::OnThreadStartPlay() {
    // Goes out before the first sample, because the times in FillBuffer are counted from this
    // segment's start.
    return DeliverNewSegment(m_pSplitter->start(), m_pSplitter->stop(), m_pSplitter->rate());
}

void CAviStreamPin::Halt() {
    m_halted = ThreadExists();
    if (!m_halted)
        return;
    // The flush comes first: the thread may be blocked in a call downstream, and Stop waits for
    // the thread to answer. Stop ends the delivery loop but not the thread, which then waits for
    // Resume.
    DeliverBeginFlush();
    Stop();
}

void CAviStreamPin::Resume(bool active) {
    // The new place is set before the thread runs again. This is done for a pin without a thread
    // too, and the flush is ended before Run so that downstream accepts the new samples.
    OnThreadCreate();
    if (!m_halted)
        return;
    m_halted = false;
    DeliverEndFlush();
    if (active)
        Run();
}

// Delivers the next chunk that isn't empty. S_FALSE, at the end of the index or at the stop time,
// makes the base class send end of stream. The lock is held throughout, since the pins' threads
// share one reader.
HRESULT CAviStreamPin::FillBuffer(IMediaSample* pSample) {
    CAutoLock lock(m_pSplitter->ReadLock());
    const auto& s = Stream();
    REFERENCE_TIME base = m_pSplitter->start();
    for (;;) {
        if (m_next >= s.index.size() || EntryTime(m_next) >= m_pSplitter->stop())
            return S_FALSE;
        std::size_t n = m_next++;
        if (s.index[n].size == 0)
            continue; // a dropped frame: the next one keeps its own time
        BYTE* buffer = nullptr;
        pSample->GetPointer(&buffer);
        std::uint32_t read = 0;
        if (!m_pSplitter->reader().ReadChunk(m_stream, n, buffer, static_cast<std::size_t>(pSample->GetSize()), &read))
            return E_FAIL;
        pSample->SetActualDataLength(static_cast<LONG>(read));
        double rate = m_pSplitter->rate();
        // Times count from the segment's start and are shrunk or stretched by the rate. At 25
        // frames per second with the start at frame 57 (22,800,000), frame 48 (19,200,000) gets
        // -3,600,000, or -1,800,000 at a rate of 2.
        REFERENCE_TIME start = static_cast<REFERENCE_TIME>((EntryTime(n) - base) / rate);
        REFERENCE_TIME end = static_cast<REFERENCE_TIME>((EntryTime(n + 1) - base) / rate);
        pSample->SetTime(&start, &end);
        if (IsFrameFormat()) {
            // The media time carries the frame number, here the entry's place in the index. Chunks
            // counted in bytes get none.
            LONGLONG m0 = static_cast<LONGLONG>(n), m1 = m0 + 1;
            pSample->SetMediaTime(&m0, &m1);
        }
        pSample->SetSyncPoint(s.index[n].key ? TRUE : FALSE);
        // Preroll frames are decoded because later ones depend on them, but aren't shown.
        pSample->SetPreroll(n < m_target && IsFrameFormat() ? TRUE : FALSE);
        // Marks the first sample after each new placement, where the data doesn't follow on from
        // what was sent before.
        pSample->SetDiscontinuity(m_discontinuity ? TRUE : FALSE);
        m_discontinuity = false;
        return S_OK;
    }
}

STDMETHODIMP CAviStreamPin::GetCapabilities(DWORD* pCapabilities) {
    if (!pCapabilities)
        return E_POINTER;
    *pCapabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
                     AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;
    return S_OK;
}
STDMETHODIMP CAviStreamPin::CheckCapabilities(DWORD* pCapabilities) {
    if (!pCapabilities)
        return E_POINTER;
    DWORD have = 0;
    GetCapabilities(&have);
    DWORD asked = *pCapabilities;
    *pCapabilities &= have;
    // S_OK if everything asked for is there, S_FALSE if a part is, E_FAIL if nothing is. Asking
    // for nothing counts as fully met.
    return *pCapabilities == asked ? S_OK : (*pCapabilities ? S_FALSE : E_FAIL);
}
STDMETHODIMP CAviStreamPin::IsFormatSupported(const GUID* pFormat) {
    if (!pFormat)
        return E_POINTER;
    // Frames are offered only where one index entry is one frame; in streams counted in bytes an
    // entry number means nothing to a caller.
    return *pFormat == TIME_FORMAT_MEDIA_TIME || (*pFormat == TIME_FORMAT_FRAME && IsFrameFormat()) ? S_OK : S_FALSE;
}
STDMETHODIMP CAviStreamPin::QueryPreferredFormat(GUID* pFormat) {
    if (!pFormat)
        return E_POINTER;
    *pFormat = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}
STDMETHODIMP CAviStreamPin::GetTimeFormat(GUID* pFormat) {
    if (!pFormat)
        return E_POINTER;
    *pFormat = m_timeFormat;
    return S_OK;
}
STDMETHODIMP CAviStreamPin::IsUsingTimeFormat(const GUID* pFormat) {
    if (!pFormat)
        return E_POINTER;
    return *pFormat == m_timeFormat ? S_OK : S_FALSE;
}
STDMETHODIMP CAviStreamPin::SetTimeFormat(const GUID* pFormat) {
    if (!pFormat)
        return E_POINTER;
    if (IsFormatSupported(pFormat) != S_OK)
        return E_INVALIDARG;
    m_timeFormat = *pFormat;
    return S_OK;
}
STDMETHODIMP CAviStreamPin::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                              const GUID* pSourceFormat) {
    if (!pTarget)
        return E_POINTER;
    // A null format means the pin's current one. Once both formats are accepted and differ, one is
    // frames and the other media time, so the two branches below cover every case.
    const GUID& from = pSourceFormat ? *pSourceFormat : m_timeFormat;
    const GUID& to = pTargetFormat ? *pTargetFormat : m_timeFormat;
    if (IsFormatSupported(&from) != S_OK || IsFormatSupported(&to) != S_OK)
        return E_INVALIDARG;
    if (from == to) {
        *pTarget = Source;
        return S_OK;
    }
    if (from == TIME_FORMAT_FRAME) {
        // The entry count itself is let through, as EntryTime turns it into the end of the stream.
        Source = std::clamp<LONGLONG>(Source, 0, static_cast<LONGLONG>(Stream().index.size()));
        *pTarget = EntryTime(static_cast<std::size_t>(Source));
    } else {
        *pTarget = static_cast<LONGLONG>(EntryAt(Source));
    }
    return S_OK;
}
STDMETHODIMP CAviStreamPin::GetDuration(LONGLONG* pDuration) {
    if (!pDuration)
        return E_POINTER;
    // The filter keeps its times in media time; this and the position queries below turn them into
    // the format chosen for the pin.
    return ConvertTimeFormat(pDuration, &m_timeFormat, m_pSplitter->duration(), &TIME_FORMAT_MEDIA_TIME);
}
STDMETHODIMP CAviStreamPin::GetStopPosition(LONGLONG* pStop) {
    if (!pStop)
        return E_POINTER;
    return ConvertTimeFormat(pStop, &m_timeFormat, m_pSplitter->stop(), &TIME_FORMAT_MEDIA_TIME);
}
STDMETHODIMP CAviStreamPin::GetCurrentPosition(LONGLONG* pCurrent) {
    if (!pCurrent)
        return E_POINTER;
    return ConvertTimeFormat(pCurrent, &m_timeFormat, m_pSplitter->PlayedTo(), &TIME_FORMAT_MEDIA_TIME);
}
STDMETHODIMP CAviStreamPin::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) {
    DWORD startMode = dwCurrentFlags & AM_SEEKING_PositioningBitsMask;
    DWORD stopMode = dwStopFlags & AM_SEEKING_PositioningBitsMask;
    if ((startMode && !pCurrent) || (stopMode && !pStop))
        return E_POINTER;
    // Turns a caller's value from the pin's format into media time. At 25 frames per second, frame
    // 57 becomes 22,800,000.
    auto toTime = [&](LONGLONG value) {
        LONGLONG t = value;
        ConvertTimeFormat(&t, &TIME_FORMAT_MEDIA_TIME, value, &m_timeFormat);
        return t;
    };
    REFERENCE_TIME start = m_pSplitter->start(), stop = m_pSplitter->stop();
    if (startMode == AM_SEEKING_AbsolutePositioning)
        start = toTime(*pCurrent);
    else if (startMode == AM_SEEKING_RelativePositioning)
        start += toTime(*pCurrent);
    // A relative stop counts from the old stop, an incremental one from the start just worked out,
    // so the start has to be settled first. A new start of 10 s with an increment of 5 s stops at
    // 15 s.
    if (stopMode == AM_SEEKING_AbsolutePositioning)
        stop = toTime(*pStop);
    else if (stopMode == AM_SEEKING_RelativePositioning)
        stop += toTime(*pStop);
    else if (stopMode == AM_SEEKING_IncrementalPositioning)
        stop = start + toTime(*pStop);
    HRESULT hr = m_pSplitter->Seek(start, stop, startMode != 0, stopMode != 0);
    // Read back from the filter and not copied from the request, because Seek limits both values
    // to the range from 0 to the duration.
    if (SUCCEEDED(hr) && (dwCurrentFlags & AM_SEEKING_ReturnTime) && pCurrent)
        GetCurrentPosition(pCurrent);
    if (SUCCEEDED(hr) && (dwStopFlags & AM_SEEKING_ReturnTime) && pStop)
        GetStopPosition(pStop);
    return hr;
}
STDMETHODIMP CAviStreamPin::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
    if (pCurrent)
        GetCurrentPosition(pCurrent);
    if (pStop)
        GetStopPosition(pStop);
    return S_OK;
}
STDMETHODIMP CAviStreamPin::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
    // The whole file can be reached at any time, so the range doesn't depend on the position.
    if (pEarliest)
        *pEarliest = 0;
    if (pLatest)
        GetDuration(pLatest);
    return S_OK;
}
STDMETHODIMP CAviStreamPin::SetRate(double dRate) {
    return m_pSplitter->SetRate(dRate);
}
STDMETHODIMP CAviStreamPin::GetRate(double* pdRate) {
    if (!pdRate)
        return E_POINTER;
    *pdRate = m_pSplitter->rate();
    return S_OK;
}
STDMETHODIMP CAviStreamPin::GetPreroll(LONGLONG* pllPreroll) {
    if (!pllPreroll)
        return E_POINTER;
    *pllPreroll = 0;
    return S_OK;
}

} // namespace

const AMOVIESETUP_FILTER g_AviSplitterSetup = {&CLSID_AviSplitter, u"AVI Splitter", MERIT_NORMAL, 2,
                                               kSplitterPins,      nullptr};

CUnknown* CreateAviSplitter(LPUNKNOWN pUnk, HRESULT* phr) {
    // The constructor reports failure through phr and not by an exception, so a half-built filter
    // has to be deleted here.
    auto* f = new CAviSplitter(pUnk, phr);
    if (phr && FAILED(*phr)) {
        delete f;
        return nullptr;
    }
    return f;
}
