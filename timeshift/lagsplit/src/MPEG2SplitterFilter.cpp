/*
 * Splits a growing MPEG program stream and seeks in it through a process-wide table of group
 * positions. The encoder's side fills that table through AddGopIndexEntry, which also publishes a
 * duration that GetDuration hands to the parser. The pull pin reads the upstream file on its own
 * thread: PassStarting resets the parser and sets the wait for a sequence header, then Receive
 * feeds the bytes to Parse. A seek goes from SeekToIndexed to the start of the enclosing pack,
 * with the restart of reading held back until the seek is finished. Atomics carry what crosses
 * between the encoder's, application's and reading threads.
 */
#include "lagsplit/MPEG2SplitterFilter.h"

#include "codeckit/SequentialAllocator.h"
#include "codeckit/codeckit.h"
#include "com/guid.h"
#include "dshow/evcode.h"
#include "dshow/vfwmsgs.h"
#include "lagsplit/MpegPosPassThru.h"
#include "lagsplit/StreamScan.h"
#include "timeshift/Trace.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Factor between bytes and the pull pin's byte time: byte 2048 is passed on as 20,480,000,000.
constexpr LONGLONG kUnits = 10000000;
constexpr LONG kDetectSize = 65536;
// How far before an indexed position SeekToIndexed looks for the start of its pack.
constexpr LONG kPackSearch = 65536;

// Shared by every splitter in the process. Slot n holds the byte position given with number n;
// slot 0 is kept at 0.
std::atomic<LONGLONG> g_index[CMPEG2SplitterFilter::kIndexCapacity];
// The number last given to AddGopIndexEntry, not a tally of calls: entry 0 sets it back to 0 while
// the old positions stay in the slots above.
std::atomic<LONGLONG> g_indexCount{0};

const AMOVIESETUP_MEDIATYPE kInTypes[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG2_PROGRAM},
                                          {&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG1System}};
const AMOVIESETUP_MEDIATYPE kVideoTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG2_VIDEO}};
const AMOVIESETUP_MEDIATYPE kAudioTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1AudioPayload}};
// The counts 2, 1 and 1 must match the lengths of the type arrays, since the setup structures
// carry bare pointers. The same holds for the 3 pins in the filter's own entry.
const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(u"Input"), FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 2, kInTypes},
    {const_cast<LPWSTR>(u"Zedev MPEG Splitter (Time Shift) Video Output"), FALSE, TRUE, FALSE, FALSE, &GUID_NULL,
     nullptr, 1, kVideoTypes},
    {const_cast<LPWSTR>(u"Zedev MPEG Splitter (Time Shift) Audio Output"), FALSE, TRUE, FALSE, FALSE, &GUID_NULL,
     nullptr, 1, kAudioTypes}};

} // namespace

// MERIT_DO_NOT_USE keeps automatic graph building from picking this filter: a graph gets it only
// by asking for its class.
const AMOVIESETUP_FILTER g_MPEG2SplitterSetup = {
    &CLSID_ZedevTSSplitter, u"Zedev MPEG Splitter (Time Shift)", MERIT_DO_NOT_USE, 3, kPins, nullptr};

CUnknown* CreateMPEG2SplitterFilter(LPUNKNOWN pUnk, HRESULT* phr) {
    return new CMPEG2SplitterFilter(pUnk, phr);
}

// ---- pull pin ----

HRESULT CImplPullPin::DecideAllocator(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
    // Without a request from the caller, ask for 16 buffers of 65,536 bytes, 1 MiB in all. The
    // local structure lives until the base call below returns.
    ALLOCATOR_PROPERTIES request{};
    if (!pProps) {
        request.cBuffers = kBuffers;
        request.cbBuffer = kBufferKib * 1024;
        request.cbAlign = 1;
        pProps = &request;
    }
    return CZedevPullPin::DecideAllocator(pAlloc, pProps);
}

HRESULT CImplPullPin::ConnectReader(IPin* upstream) {
    // A connection that failed after the reader was taken leaves it here.
    Disconnect();
    IMemAllocator* allocator = nullptr;
    HRESULT hr = CreateSequentialAllocator(&allocator);
    if (FAILED(hr))
        return hr;
    ISequentialAllocator* sequential = nullptr;
    if (SUCCEEDED(allocator->QueryInterface(IID_ISequentialAllocator, reinterpret_cast<void**>(&sequential)))) {
        // This call takes KiB (64), whereas DecideAllocator asks for the same size in bytes
        // (65,536).
        sequential->SetBufferSize(kBufferKib);
        sequential->Release();
    }
    hr = Connect(upstream, allocator, TRUE);
    // The local reference is given up whether Connect succeeded or not.
    allocator->Release();
    return hr;
}

HRESULT CImplPullPin::SeekReading(LONGLONG position) {
    REFERENCE_TIME duration = 0;
    Duration(&duration);
    bool paused = false;
    // While the hold is on, the restart argument is false, so a reading thread that was running
    // stays paused and is reported in paused.
    HRESULT hr = Seek(position * kUnits, duration, !m_hold, &paused);
    // Adding to the flag instead of overwriting it keeps an earlier pause on record when several
    // seeks fall under one hold.
    m_restartPending = m_restartPending || paused;
    return hr;
}

void CImplPullPin::ReleaseRestart() {
    // The hold is cleared first, so later seeks restart reading by themselves. Restart is called
    // only if a held seek really paused the thread.
    m_hold = false;
    if (m_restartPending) {
        m_restartPending = false;
        Restart();
    }
}

HRESULT CImplPullPin::Receive(IMediaSample* pSample) {
    BYTE* data = nullptr;
    pSample->GetPointer(&data);
    LONG n = pSample->GetActualDataLength();
    // A negative length is raised to 0, as it would turn into a huge size_t. IsDiscontinuity
    // answers no with S_FALSE, which is also a success code, hence the comparison with S_OK.
    return m_splitter->Parse(data, static_cast<size_t>(std::max<LONG>(n, 0)), pSample->IsDiscontinuity() == S_OK);
}

HRESULT CImplPullPin::EndOfStream() {
    m_splitter->EndOfInput();
    return S_OK;
}

void CImplPullPin::OnError(HRESULT hr) {
    // A graph that is stopping takes the outputs' allocators away: that is no error of the stream.
    if (hr == VFW_E_WRONG_STATE || hr == VFW_E_NOT_COMMITTED || !IsRunning() || m_splitter->Stopping())
        return;
    timeshift::Trace("CZedevPullPin::Process -> Reading failed (%08X)\n", static_cast<unsigned>(hr));
    // Only a failure code aborts the graph; the input is ended in either case.
    if (FAILED(hr))
        m_splitter->NotifyEvent(EC_ERRORABORT, hr, 0);
    EndOfStream();
}

void CImplPullPin::PassStarting(LONGLONG startByte) {
    timeshift::Trace("CZedevPullPin::Process -> reading from %lld\n", static_cast<long long>(startByte));
    m_splitter->ReadingFrom(startByte);
}

// ---- filter ----

CMPEG2SplitterFilter::CMPEG2SplitterFilter(LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseSplitterFilter(TEXT("Zedev MPEG Splitter"), pUnk, CLSID_ZedevTSSplitter, phr), m_pull(this) {
    // The input pin gets a plain pointer to a member of this filter, which the destructor has to
    // take back.
    m_input.SetPull(&m_pull);
}

CMPEG2SplitterFilter::~CMPEG2SplitterFilter() {
    // The pull pin goes before the base: the input pin must not reach it afterwards.
    m_pull.Disconnect();
    m_input.SetPull(nullptr);
}

STDMETHODIMP CMPEG2SplitterFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    // The casts choose the right base of this multiply inherited object; a plain this would be
    // ambiguous or give the wrong vtable.
    if (riid == IID_IMotivaTSSplitter)
        return GetInterface(static_cast<IMotivaTSSplitter*>(this), ppv);
    if (riid == IID_IMotivaTSGrowth)
        return GetInterface(static_cast<IMotivaTSGrowth*>(this), ppv);
    return CBaseSplitterFilter::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CMPEG2SplitterFilter::SetGrowthWait(TS_GROWTH_WAIT wait, void* context) {
    m_pull.SetGrowthWait(wait, context);
    return S_OK;
}

const AMOVIESETUP_FILTER* CMPEG2SplitterFilter::GetSetupData() {
    return &g_MPEG2SplitterSetup;
}

LONGLONG CMPEG2SplitterFilter::IndexCount() {
    return g_indexCount.load(std::memory_order_acquire);
}

LONGLONG CMPEG2SplitterFilter::IndexEntry(LONGLONG k) {
    // The limit is the table's size, not the current count: a caller must compare k with
    // IndexCount() itself, or it may get 0 or a position left from an earlier recording.
    if (k <= 0 || k >= kIndexCapacity)
        return 0;
    return g_index[k].load(std::memory_order_acquire);
}

STDMETHODIMP CMPEG2SplitterFilter::SetStreamValues(LONG first, LONG second) {
    m_lValues[0] = first;
    m_lValues[1] = second;
    return S_OK;
}

STDMETHODIMP CMPEG2SplitterFilter::AddGopIndexEntry(LONG n, LONGLONG position) {
    g_index[0].store(0, std::memory_order_relaxed);
    // Beyond the table's end the last entry stands for every later group.
    if (n < 0 || n >= kIndexCapacity)
        return S_OK;
    // The position goes in before the count, both with release order. A reader that sees count n
    // through IndexCount() therefore also finds slot n filled; the other way round it could read
    // an old position.
    g_index[n].store(position, std::memory_order_release);
    g_indexCount.store(n, std::memory_order_release);
    // The parser's duration belongs to the application thread: the index's is published here and taken over
    // there.
    float rate = m_fIndexFrameRate.load();
    // A group counts as 12 frames: entry 250 at 25 frames per second gives 250 × 12 / 25 = 120 s,
    // stored as 1,200,000,000. With no frame rate known yet, the published duration stays as it
    // was; entry 0 clears it.
    if (rate != 0 && n != 0)
        m_llIndexDuration.store(static_cast<LONGLONG>(12.0 * n / rate * 10000000.0), std::memory_order_release);
    else if (n == 0)
        m_llIndexDuration.store(0, std::memory_order_release);
    return S_OK;
}

HRESULT CMPEG2SplitterFilter::CompleteConnect(IPin* pPin) {
    HRESULT hr = CBaseSplitterFilter::CompleteConnect(pPin);
    // An index filled before the connection drives the duration from the start.
    LONGLONG count = IndexCount();
    if (SUCCEEDED(hr) && m_pParser) {
        // AddGopIndexEntry runs on the encoder's thread and uses this atomic copy, so it need not
        // touch the parser.
        m_fIndexFrameRate.store(m_pParser->m_fFrameRate);
        if (count != 0 && m_pParser->m_fFrameRate != 0)
            m_llIndexDuration.store(static_cast<LONGLONG>(12.0 * double(count) / m_pParser->m_fFrameRate * 10000000.0));
    }
    return hr;
}

bool CMPEG2SplitterFilter::DetectMpeg2() {
    IAsyncReader* reader = m_input.Reader();
    if (!reader)
        return false;
    LONGLONG total = 0, available = 0;
    if (FAILED(reader->Length(&total, &available)))
        return false;
    // A file shorter than 64 KiB is read whole: 10,000 bytes give n = 10,000. The minimum also
    // keeps the cast to LONG in range. An empty file counts as not MPEG-2.
    LONG n = static_cast<LONG>(std::min<LONGLONG>(kDetectSize, total));
    if (n <= 0)
        return false;
    std::vector<BYTE> data(static_cast<size_t>(n));
    if (FAILED(reader->SyncRead(0, n, data.data())))
        return false;
    return lagsplit::HasMpeg2Extension(data.data(), data.size());
}

// Besides answering, this sets m_bMpeg2 and m_bVideoCD for the accepted type. S_FALSE means
// refusal although it is a success code, so SUCCEEDED is the wrong test for the result.
HRESULT CMPEG2SplitterFilter::CheckInputType(const CMediaType* pmt) {
    try {
        if (*pmt->Type() != MEDIATYPE_Stream)
            return S_FALSE;
        const GUID& s = *pmt->Subtype();
        if (s == MEDIASUBTYPE_MPEG1VideoCD) {
            m_bVideoCD = true;
            m_bMpeg2 = false;
            return S_OK;
        }
        if (s == MEDIASUBTYPE_MPEG1System || s == MEDIASUBTYPE_MPEG1Video) {
            m_bVideoCD = false;
            m_bMpeg2 = false;
            return S_OK;
        }
        // Here the bytes decide, not the declared type: a program stream with no extension code
        // found is still accepted, but with m_bMpeg2 false.
        if (s == MEDIASUBTYPE_MPEG2_PROGRAM || s == GUID_NULL) {
            m_bMpeg2 = DetectMpeg2();
            m_bVideoCD = false;
            return S_OK;
        }
        return S_FALSE;
    } catch (...) {
        // An exception, such as a failed allocation of the detection buffer, must not cross into
        // the caller; it becomes a refusal.
        return S_FALSE;
    }
}

bool CMPEG2SplitterFilter::UpstreamIsTimeShiftSource() {
    IPin* peer = m_input.GetConnected();
    if (!peer)
        return false;
    PIN_INFO info{};
    if (FAILED(peer->QueryPinInfo(&info)) || !info.pFilter)
        return false;
    CLSID clsid{};
    bool match = false;
    if (SUCCEEDED(info.pFilter->GetClassID(&clsid)))
        match = telvio::com::GuidToString(clsid).find("{EA94B3E2-CBEC-11D2-B261-00A0C9A3A56F}") != std::string::npos;
    // QueryPinInfo hands out a counted reference to the filter, which has to be released whatever
    // GetClassID said.
    info.pFilter->Release();
    return match;
}

// The index comes first, then length divided by bit rate for a time-shift source, then whatever
// the parser already holds. The result is written back to the parser, so it also remains the
// answer after disconnection.
LONGLONG CMPEG2SplitterFilter::GetDuration() {
    if (!m_input.IsConnected() || !m_pParser)
        return m_pParser ? m_pParser->m_llDuration : 0;
    if (IndexCount() != 0) {
        // Zero here means entries exist but no frame rate has turned them into a time; the
        // parser's own value then stands.
        LONGLONG fromIndex = m_llIndexDuration.load(std::memory_order_acquire);
        if (fromIndex != 0)
            m_pParser->m_llDuration = fromIndex;
        return m_pParser->m_llDuration;
    }
    // For example, 50,000,000 bytes at 8,000,000 bits per second are 1,000,000 bytes per second,
    // so 50 s or 500,000,000 units.
    if (UpstreamIsTimeShiftSource()) {
        LONGLONG length = 0;
        IAsyncReader* reader = m_input.Reader();
        // Below 8 bits per second the bytes per second would be 0: the duration stays as it is.
        if (reader && SUCCEEDED(reader->Length(&length, &length)) && m_pParser->m_llBitRate >= 8)
            m_pParser->m_llDuration =
                static_cast<LONGLONG>(double(length) / double(m_pParser->m_llBitRate / 8) * 10000000.0);
    }
    return m_pParser->m_llDuration;
}

LONG CMPEG2SplitterFilter::GetFrameCount() {
    if (!m_pParser)
        return 0;
    // The factor turns 100 ns units into seconds: 25 frames per second over 1,200,000,000 units
    // gives 3000 frames, the 250 groups of 12.
    m_pParser->m_lFrameCount = static_cast<LONG>(double(GetFrameRate()) * double(GetDuration()) * 0.0000001);
    return m_pParser->m_lFrameCount;
}

HRESULT CMPEG2SplitterFilter::BreakConnect() {
    // With the rate at 0, entries that arrive while disconnected still fill the index but publish
    // no new duration; CompleteConnect catches up from the count.
    m_fIndexFrameRate.store(0);
    return CBaseSplitterFilter::BreakConnect();
}

IUnknown* CMPEG2SplitterFilter::CreateSeeking(CSplitterOutputPin* pin, LPUNKNOWN owner, HRESULT* phr) {
    // The video pin's seeking object starts the new segment; the audio pin's only moves the input.
    bool segment = pin == m_pVideo;
    auto* seeking = new MpegPosPassThru(this, owner, phr, pin, segment);
    IUnknown* inner = seeking->GetInner();
    // The caller receives the inner unknown with a reference of its own, which it must release to
    // free the seeking object.
    inner->AddRef();
    return inner;
}

bool CMPEG2SplitterFilter::RunningStreamTime(REFERENCE_TIME* time) {
    CRefTime now;
    if (!Running() || FAILED(StreamTime(now)))
        return false;
    *time = now;
    return true;
}

REFERENCE_TIME CMPEG2SplitterFilter::PullDuration() {
    // This is a length in bytes times 10,000,000, not a playing time, so it must not be compared
    // with GetDuration().
    REFERENCE_TIME d = 0;
    m_pull.Duration(&d);
    return d;
}

// Each reading pass resets the parser on the pull thread; from here only while no pass runs.
void CMPEG2SplitterFilter::ResetParser() {
    if (m_pParser && !m_pull.IsRunning())
        m_pParser->Reset();
}

bool CMPEG2SplitterFilter::HasStreamTimes() const {
    // A negative first time stamp means none has been found yet.
    return m_pParser && m_pParser->m_llFirstPts >= 0 && (m_pParser->m_bHasVideo || m_pParser->m_bHasAudio);
}

LONGLONG CMPEG2SplitterFilter::GroupBefore(REFERENCE_TIME start) {
    CAutoLock lock(&m_csFilter);
    IAsyncReader* reader = m_input.Reader();
    if (!reader || !m_pParser)
        return 0;
    LONGLONG total = 0, available = 0;
    reader->Length(&total, &available);
    // The estimate is held within the file; if the length could not be read and total is still 0,
    // the result is 0.
    return std::clamp<LONGLONG>(PositionOfTime(reader, total, start), 0, total);
}

HRESULT CMPEG2SplitterFilter::SeekToIndexed(REFERENCE_TIME start, LONGLONG position, LONGLONG) {
    IAsyncReader* reader = m_input.Reader();
    if (!reader || !m_pParser)
        return VFW_E_NOT_CONNECTED;
    // Keeps the position asked for, not the pack start that reading really begins at.
    m_llSeekPosition.store(position);
    // An index entry points at the sequence header inside a pack: the pack's own start lies before it.
    LONGLONG packStart = position;
    LONGLONG from = std::max<LONGLONG>(0, position - kPackSearch);
    // The 4 extra bytes let a start code that begins exactly at the position fit in the window.
    // Position 100,000 gives from = 34,464 and n = 65,540; a pack found at offset 60,000 then puts
    // packStart at 94,464.
    LONG n = static_cast<LONG>(position - from + 4);
    LONGLONG total = 0, available = 0;
    reader->Length(&total, &available);
    // Position 0 has nothing before it, and a window past the end of the file could not be filled.
    // In these cases, or when the read or the search fails, reading starts at the position itself.
    if (position > 0 && position + 4 <= total) {
        std::vector<BYTE> window(static_cast<size_t>(n));
        if (SUCCEEDED(reader->SyncRead(from, n, window.data()))) {
            std::ptrdiff_t at = lagsplit::LastPackStart(window.data(), window.size(), size_t(position - from));
            if (at >= 0)
                packStart = from + at;
        }
    }
    // Reading at the new position starts only once downstream has been flushed and has the new segment:
    // what the thread delivered in between would be thrown away with the flush (the group's first pictures).
    m_pull.HoldRestart();
    HRESULT hr = SeekToByte(start, packStart);
    // Runs before hr is looked at, so a failed seek cannot leave the hold on and the reading
    // thread paused.
    m_pull.ReleaseRestart();
    return hr;
}

// On the reading thread, as each pass starts: the pass before, which might still have cleared a flag set from
// the application thread, has ended.
void CMPEG2SplitterFilter::ReadingFrom(LONGLONG startByte) {
    // The parser learns the byte the pass starts at, and drops what was left of the pass before.
    if (m_pParser)
        m_pParser->Reset(startByte);
    m_bWaitSequence.store(true);
}

HRESULT CMPEG2SplitterFilter::DeliverPacket(const telvio::codeckit::PesPacket& packet) {
    bool video = packet.streamId >= 0xE0 && packet.streamId <= 0xEF;
    // Only video waits for the header; audio packets of the same pass go through at once.
    if (video && m_bWaitSequence.load()) {
        std::ptrdiff_t at = lagsplit::FirstSequenceHeader(packet.data, packet.size);
        if (at < 0)
            return S_OK;
        // Later video packets of this pass now go through whole, until ReadingFrom sets the flag
        // again.
        m_bWaitSequence.store(false);
        telvio::codeckit::PesPacket rest = packet;
        // With the header at offset 300 of a 2000-byte payload, 1700 bytes go on, without a time
        // stamp. Only the copy is changed; the bytes themselves stay in the caller's buffer.
        rest.data += at;
        rest.size -= static_cast<size_t>(at);
        // The packet's time belongs to a picture before the header.
        rest.hasPts = at == 0 && packet.hasPts;
        return CBaseSplitterFilter::DeliverPacket(rest);
    }
    return CBaseSplitterFilter::DeliverPacket(packet);
}
