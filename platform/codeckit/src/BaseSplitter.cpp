// The kit's MPEG splitter base.
#include "codeckit/BaseSplitter.h"
#include "codeckit/SequentialAllocator.h"
#include "codeckit/codeckit.h"
#include "dshow/evcode.h"
#include "dshow/vfwmsgs.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

using telvio::codeckit::PesPacket;

namespace {

constexpr LONG kReadSize = 65536;
constexpr LONG kOutputBuffers = 16;
constexpr LONG kOutputBufferKib = 64;
constexpr LONG kProbeSize = 1 << 20;
constexpr DWORD kGrowWaitMs = 60;

// Stretches of the stream read to find its times: its last bytes for the end (widened while they hold no stamp),
// a window at each step of a seek's search, and the bytes before a seek's position for its group's start.
constexpr LONG kTailSize = 256 << 10;
constexpr LONG kTailLimit = 4 << 20;
constexpr LONG kSeekWindow = 64 << 10;
constexpr LONG kGroupSearch = 1 << 20;
constexpr LONG kGroupSearchLimit = 8 << 20;
constexpr LONGLONG kPtsMask = (LONGLONG{1} << 33) - 1;

// Reads [from, from + n) of the stream; empty when it cannot.
std::vector<BYTE> ReadStretch(IAsyncReader* reader, LONGLONG from, LONGLONG n) {
    std::vector<BYTE> data(static_cast<size_t>(std::max<LONGLONG>(n, 0)));
    if (data.empty() || FAILED(reader->SyncRead(from, static_cast<LONG>(n), data.data())))
        data.clear();
    return data;
}

// Seeking of an output pin: the splitter's duration and a byte-proportional seek.
class CSplitterSeeking : public CPosPassThru {
public:
    CSplitterSeeking(CBaseSplitterFilter* splitter, LPUNKNOWN pUnk, HRESULT* phr, IPin* pin)
        : CPosPassThru(TEXT("splitter seeking"), pUnk, phr, pin), m_splitter(splitter) {}
    STDMETHODIMP GetCapabilities(DWORD* caps) override {
        if (!caps)
            return E_POINTER;
        *caps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
                AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetDuration;
        return S_OK;
    }
    STDMETHODIMP CheckCapabilities(DWORD* caps) override {
        if (!caps)
            return E_POINTER;
        DWORD mine = 0;
        GetCapabilities(&mine);
        DWORD asked = *caps;
        *caps &= mine;
        return *caps == asked ? S_OK : *caps ? S_FALSE : E_FAIL;
    }
    STDMETHODIMP IsFormatSupported(const GUID* format) override {
        return format && *format == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
    }
    STDMETHODIMP QueryPreferredFormat(GUID* format) override {
        if (!format)
            return E_POINTER;
        *format = TIME_FORMAT_MEDIA_TIME;
        return S_OK;
    }
    STDMETHODIMP GetTimeFormat(GUID* format) override { return QueryPreferredFormat(format); }
    STDMETHODIMP IsUsingTimeFormat(const GUID* format) override { return IsFormatSupported(format); }
    STDMETHODIMP SetTimeFormat(const GUID* format) override {
        return format && *format == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
    }
    STDMETHODIMP GetDuration(LONGLONG* d) override {
        if (!d)
            return E_POINTER;
        *d = m_splitter->GetDuration();
        return S_OK;
    }
    STDMETHODIMP GetStopPosition(LONGLONG* s) override { return GetDuration(s); }
    STDMETHODIMP GetCurrentPosition(LONGLONG* c) override {
        if (!c)
            return E_POINTER;
        *c = m_current;
        return S_OK;
    }
    STDMETHODIMP GetPositions(LONGLONG* c, LONGLONG* s) override {
        if (c)
            *c = m_current;
        if (s)
            *s = m_splitter->GetDuration();
        return S_OK;
    }
    STDMETHODIMP GetAvailable(LONGLONG* e, LONGLONG* l) override {
        if (e)
            *e = 0;
        if (l)
            *l = m_splitter->GetDuration();
        return S_OK;
    }
    STDMETHODIMP ConvertTimeFormat(LONGLONG* target, const GUID* tf, LONGLONG source, const GUID* sf) override {
        if (!target)
            return E_POINTER;
        if ((tf && *tf != TIME_FORMAT_MEDIA_TIME) || (sf && *sf != TIME_FORMAT_MEDIA_TIME))
            return E_INVALIDARG;
        *target = source;
        return S_OK;
    }
    STDMETHODIMP SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override {
        (void)stop;
        (void)stopFlags;
        if ((currentFlags & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_NoPositioning)
            return S_OK;
        if (!current)
            return E_POINTER;
        LONGLONG target = *current;
        if ((currentFlags & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_RelativePositioning)
            target += m_current;
        if (target < 0)
            target = 0;
        m_current = target;
        return m_splitter->SeekTime(target);
    }

private:
    CBaseSplitterFilter* m_splitter;
    LONGLONG m_current = 0;
};

} // namespace

CMpegParser::CMpegParser() = default;

// ---- output pin ----

CSplitterOutputPin::CSplitterOutputPin(CBaseSplitterFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name,
                                       const CMediaType& mt)
    : CBaseOutputPin(TEXT("splitter output"), filter, lock, phr, name), m_splitter(filter), m_type(mt),
      m_queue(std::make_unique<CDeliveryQueue>(this)) {}

CSplitterOutputPin::~CSplitterOutputPin() {
    m_queue.reset();
    if (m_pPosition)
        m_pPosition->Release();
}

STDMETHODIMP CSplitterOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IMediaSeeking || riid == IID_IMediaPosition) {
        if (!m_pPosition) {
            HRESULT hr = S_OK;
            m_pPosition = m_splitter->CreateSeeking(this, GetOwner(), &hr);
            if (!m_pPosition)
                return E_OUTOFMEMORY;
        }
        return m_pPosition->QueryInterface(riid, ppv);
    }
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CSplitterOutputPin::CheckMediaType(const CMediaType* pmt) {
    return *pmt->Type() == *m_type.Type() && *pmt->Subtype() == *m_type.Subtype() ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CSplitterOutputPin::GetMediaType(int iPosition, CMediaType* pmt) {
    if (iPosition < 0)
        return E_INVALIDARG;
    if (iPosition > 0)
        return VFW_S_NO_MORE_ITEMS;
    *pmt = m_type;
    return S_OK;
}

HRESULT CSplitterOutputPin::InitAllocator(IMemAllocator** ppAlloc) {
    HRESULT hr = CreateSequentialAllocator(ppAlloc);
    if (FAILED(hr))
        return hr;
    ISequentialAllocator* props = nullptr;
    if (SUCCEEDED((*ppAlloc)->QueryInterface(IID_ISequentialAllocator, reinterpret_cast<void**>(&props)))) {
        props->SetBufferSize(kOutputBufferKib);
        props->Release();
    }
    return S_OK;
}

HRESULT CSplitterOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) {
    if (!pPin || !ppAlloc)
        return E_POINTER;
    *ppAlloc = nullptr;
    ALLOCATOR_PROPERTIES prop{};
    pPin->GetAllocatorRequirements(&prop);
    if (prop.cbAlign == 0)
        prop.cbAlign = 1;
    HRESULT hr = InitAllocator(ppAlloc);
    if (SUCCEEDED(hr)) {
        hr = DecideBufferSize(*ppAlloc, &prop);
        if (SUCCEEDED(hr))
            hr = pPin->NotifyAllocator(*ppAlloc, FALSE);
        if (SUCCEEDED(hr))
            return S_OK;
        (*ppAlloc)->Release();
        *ppAlloc = nullptr;
    }
    return CBaseOutputPin::DecideAllocator(pPin, ppAlloc);
}

HRESULT CSplitterOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
    pProps->cBuffers = std::max<LONG>(pProps->cBuffers, kOutputBuffers);
    pProps->cbBuffer = std::max<LONG>(pProps->cbBuffer, kReadSize);
    pProps->cbAlign = std::max<LONG>(pProps->cbAlign, 1);
    ALLOCATOR_PROPERTIES actual;
    HRESULT hr = pAlloc->SetProperties(pProps, &actual);
    return FAILED(hr) ? hr : actual.cbBuffer < 2048 ? E_FAIL : S_OK;
}

// ---- the output pins' delivery queue ----

class CSplitterOutputPin::CDeliveryQueue {
public:
    // A payload, the end of the stream or a new segment, in the order the reading thread gave them.
    struct Item {
        enum Kind { kData, kEnd, kSegment } kind = kData;
        std::vector<BYTE> data;
        REFERENCE_TIME start = 0, stop = 0;
        double rate = 1.0;
        bool timed = false, discontinuity = false;
    };

    explicit CDeliveryQueue(CSplitterOutputPin* pin) : m_pin(pin) {}
    ~CDeliveryQueue() { Stop(); }
    CDeliveryQueue(const CDeliveryQueue&) = delete;
    CDeliveryQueue& operator=(const CDeliveryQueue&) = delete;

    // On the application thread (the pin's Active).
    void Start() {
        Stop();
        std::lock_guard lock(m_lock);
        m_running = true;
        m_quit = false;
        m_flushing = false;
        m_result = S_OK;
        m_thread = std::thread([this] { Work(); });
    }

    // Drops what waits and releases a reader waiting for room; the join waits for a delivery in progress. The
    // thread object is taken under the lock, so two stops never join one thread.
    void Stop() {
        std::thread thread;
        {
            std::lock_guard lock(m_lock);
            if (!m_running)
                return;
            m_running = false;
            m_quit = true;
            m_items.clear();
            m_bytes = 0;
            thread = std::move(m_thread);
            m_signal.notify_all();
        }
        thread.join();
    }

    HRESULT Payload(const BYTE* data, size_t size, REFERENCE_TIME start, bool timed, bool discontinuity) {
        Item item;
        item.kind = Item::kData;
        item.data.assign(data, data + size);
        item.start = start;
        item.timed = timed;
        item.discontinuity = discontinuity;
        std::unique_lock lock(m_lock);
        m_signal.wait(lock, [&] { return !Accepting() || m_result != S_OK || HasRoom(item); });
        if (HRESULT hr = Refusal(); hr != S_OK)
            return hr;
        m_bytes += size;
        m_items.push_back(std::move(item));
        m_signal.notify_all();
        return S_OK;
    }

    // False when the thread does not run: the caller delivers directly.
    bool Control(Item&& item, HRESULT* hr) {
        std::lock_guard lock(m_lock);
        if (!m_running)
            return false;
        // What comes during a flush belongs to the stream before it.
        *hr = m_flushing ? S_FALSE : S_OK;
        if (!m_flushing) {
            m_items.push_back(std::move(item));
            m_signal.notify_all();
        }
        return true;
    }

    void BeginFlush() {
        std::lock_guard lock(m_lock);
        m_flushing = true;
        m_items.clear();
        m_bytes = 0;
        m_signal.notify_all();
    }

    // Once downstream has begun to flush (so a blocked delivery has returned): the thread is then idle.
    void WaitIdle() {
        std::unique_lock lock(m_lock);
        m_signal.wait(lock, [&] { return !m_delivering; });
    }

    void EndFlush() {
        std::lock_guard lock(m_lock);
        m_flushing = false;
        m_result = S_OK;
        m_signal.notify_all();
    }

    size_t Bytes() {
        std::lock_guard lock(m_lock);
        return m_bytes;
    }

private:
    bool Accepting() const { return m_running && !m_flushing; }
    bool HasRoom(const Item& next) const {
        if (m_bytes >= kQueueLimit)
            return false;
        if (!next.timed)
            return true;
        for (const Item& queued : m_items)
            if (queued.kind == Item::kData && queued.timed)
                return next.start - queued.start <= kQueueSpan;
        return true;
    }
    HRESULT Refusal() const {
        if (!m_running)
            return VFW_E_WRONG_STATE;
        if (m_flushing)
            return S_FALSE;
        return m_result;
    }

    void Work() {
        std::unique_lock lock(m_lock);
        for (;;) {
            m_signal.wait(lock, [&] { return m_quit || (!m_flushing && !m_items.empty()); });
            if (m_quit)
                return;
            Item item = std::move(m_items.front());
            m_items.pop_front();
            m_bytes -= item.data.size();
            // After a refusal the data goes no further; the end and new segments still do.
            const bool deliver = item.kind != Item::kData || m_result == S_OK;
            m_delivering = true;
            m_signal.notify_all();
            lock.unlock();
            HRESULT hr = deliver ? Deliver(item) : S_OK;
            lock.lock();
            m_delivering = false;
            // What downstream answered while flushing or stopping says nothing of the stream after it.
            if (item.kind == Item::kData && hr != S_OK && !m_flushing && !m_quit && m_result == S_OK)
                m_result = hr;
            m_signal.notify_all();
        }
    }

    HRESULT Deliver(const Item& item) {
        switch (item.kind) {
        case Item::kEnd:
            return m_pin->CBaseOutputPin::DeliverEndOfStream();
        case Item::kSegment:
            return m_pin->CBaseOutputPin::DeliverNewSegment(item.start, item.stop, item.rate);
        case Item::kData:
            break;
        }
        const BYTE* data = item.data.data();
        size_t size = item.data.size();
        bool first = true;
        while (size > 0) {
            IMediaSample* sample = nullptr;
            HRESULT hr = m_pin->GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
            if (FAILED(hr))
                return hr;
            BYTE* buffer = nullptr;
            sample->GetPointer(&buffer);
            size_t n = std::min(size, static_cast<size_t>(sample->GetSize()));
            std::memcpy(buffer, data, n);
            sample->SetActualDataLength(static_cast<LONG>(n));
            if (first && item.timed) {
                REFERENCE_TIME start = item.start, stop = item.start + 1;
                sample->SetTime(&start, &stop);
                sample->SetSyncPoint(TRUE);
            }
            if (first && item.discontinuity)
                sample->SetDiscontinuity(TRUE);
            hr = m_pin->Deliver(sample);
            sample->Release();
            if (hr != S_OK)
                return hr;
            data += n;
            size -= n;
            first = false;
        }
        return S_OK;
    }

    CSplitterOutputPin* m_pin;
    std::mutex m_lock;
    std::condition_variable m_signal;
    std::deque<Item> m_items;
    size_t m_bytes = 0;
    std::thread m_thread;   // touched only on the application thread's Start and (under the lock) Stop
    bool m_running = false; // between Start and Stop: the queue takes what comes
    bool m_quit = false;    // tells the thread to leave
    bool m_flushing = false;
    bool m_delivering = false;
    HRESULT m_result = S_OK; // the first refusal from downstream since the start or the last flush
};

HRESULT CSplitterOutputPin::Active() {
    HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr))
        return hr;
    m_queue->Start();
    return S_OK;
}

HRESULT CSplitterOutputPin::Inactive() {
    // The decommit releases the thread where it waits for a buffer; the join then waits only for a delivery
    // that downstream, stopped first, has already let go.
    HRESULT hr = CBaseOutputPin::Inactive();
    m_queue->Stop();
    return hr;
}

HRESULT CSplitterOutputPin::BreakConnect() {
    m_queue->Stop();
    return CBaseOutputPin::BreakConnect();
}

HRESULT CSplitterOutputPin::DeliverPayload(const BYTE* data, size_t size, REFERENCE_TIME start, bool timed,
                                           bool discontinuity) {
    if (!IsConnected())
        return S_OK;
    return m_queue->Payload(data, size, start, timed, discontinuity);
}

HRESULT CSplitterOutputPin::DeliverEndOfStream() {
    CDeliveryQueue::Item item;
    item.kind = CDeliveryQueue::Item::kEnd;
    HRESULT hr = S_OK;
    return m_queue->Control(std::move(item), &hr) ? hr : CBaseOutputPin::DeliverEndOfStream();
}

HRESULT CSplitterOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    CDeliveryQueue::Item item;
    item.kind = CDeliveryQueue::Item::kSegment;
    item.start = tStart;
    item.stop = tStop;
    item.rate = dRate;
    HRESULT hr = S_OK;
    return m_queue->Control(std::move(item), &hr) ? hr : CBaseOutputPin::DeliverNewSegment(tStart, tStop, dRate);
}

HRESULT CSplitterOutputPin::DeliverBeginFlush() {
    m_queue->BeginFlush();
    HRESULT hr = CBaseOutputPin::DeliverBeginFlush();
    m_queue->WaitIdle();
    return hr;
}

HRESULT CSplitterOutputPin::DeliverEndFlush() {
    // Nothing reaches downstream between its end of flush and the queue's: the reading thread is stopped
    // during a seek, and the delivery thread was idle and has found the queue empty.
    m_queue->WaitIdle();
    HRESULT hr = CBaseOutputPin::DeliverEndFlush();
    m_queue->EndFlush();
    return hr;
}

size_t CSplitterOutputPin::QueuedBytes() const {
    return m_queue->Bytes();
}

// ---- input pin ----

CSplitterInputPin::CSplitterInputPin(CBaseSplitterFilter* filter, CCritSec* lock, HRESULT* phr)
    : CBasePin(TEXT("splitter input"), filter, lock, phr, u"Input", PINDIR_INPUT), m_splitter(filter) {}

CSplitterInputPin::~CSplitterInputPin() {
    if (ThreadExists()) {
        CallWorker(CMD_EXIT);
        Close();
    }
    if (m_pReader)
        m_pReader->Release();
}

HRESULT CSplitterInputPin::CheckMediaType(const CMediaType* pmt) {
    return m_splitter->CheckInputType(pmt);
}

HRESULT CSplitterInputPin::CheckConnect(IPin* pPin) {
    HRESULT hr = CBasePin::CheckConnect(pPin);
    if (FAILED(hr))
        return hr;
    IAsyncReader* reader = nullptr;
    hr = pPin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader));
    if (FAILED(hr))
        return VFW_E_NO_TRANSPORT;
    if (m_pReader)
        m_pReader->Release();
    m_pReader = reader;
    return S_OK;
}

HRESULT CSplitterInputPin::CompleteConnect(IPin* pReceivePin) {
    HRESULT hr = CBasePin::CompleteConnect(pReceivePin);
    if (FAILED(hr))
        return hr;
    m_llStart = 0;
    if (m_pPull && FAILED(hr = m_pPull->ConnectReader(pReceivePin)))
        return hr;
    hr = m_splitter->CompleteConnect(pReceivePin);
    if (FAILED(hr) && m_pPull)
        m_pPull->DisconnectReader();
    return hr;
}

HRESULT CSplitterInputPin::BreakConnect() {
    Inactive();
    if (m_pPull)
        m_pPull->DisconnectReader();
    m_splitter->BreakConnect();
    if (m_pReader) {
        m_pReader->Release();
        m_pReader = nullptr;
    }
    return CBasePin::BreakConnect();
}

HRESULT CSplitterInputPin::Active() {
    return m_pReader ? S_OK : VFW_E_NOT_CONNECTED;
}

HRESULT CSplitterInputPin::StartPull() {
    if (!m_pReader)
        return VFW_E_NOT_CONNECTED;
    if (m_pPull) {
        m_pPull->SeekReading(m_llStart);
        return m_pPull->StartReading();
    }
    if (!ThreadExists() && !Create())
        return E_FAIL;
    CallWorker(CMD_RUN);
    return S_OK;
}

HRESULT CSplitterInputPin::Inactive() {
    if (m_pPull)
        return m_pPull->StopReading();
    if (!ThreadExists())
        return S_FALSE;
    m_pReader->BeginFlush();
    CallWorker(CMD_EXIT);
    m_pReader->EndFlush();
    Close();
    return S_OK;
}

void CSplitterInputPin::StopForSeek(LONGLONG position, bool reading) {
    if (m_pPull) {
        m_llStart = position;
        m_bResume = reading;
        if (reading)
            m_pPull->StopReading();
        else
            m_pPull->SeekReading(position);
        return;
    }
    m_bResume = ThreadExists();
    if (m_bResume) {
        m_pReader->BeginFlush();
        CallWorker(CMD_STOP);
        m_pReader->EndFlush();
    }
    // Only once the thread has answered the stop: a pull it began reads the start without a lock.
    m_llStart = position;
}

HRESULT CSplitterInputPin::ResumeAfterSeek() {
    if (!m_bResume)
        return S_OK;
    m_bResume = false;
    if (m_pPull) {
        HRESULT hr = m_pPull->SeekReading(m_llStart);
        return FAILED(hr) ? hr : m_pPull->StartReading();
    }
    CallWorker(CMD_RUN);
    return S_OK;
}

DWORD CSplitterInputPin::ThreadProc() {
    for (;;) {
        DWORD cmd = GetRequest();
        Reply(S_OK);
        if (cmd == CMD_EXIT)
            return 0;
        if (cmd == CMD_RUN)
            Pull();
    }
}

bool CSplitterInputPin::UpstreamGrowing() {
    IPin* peer = GetConnected();
    if (!peer)
        return false;
    PIN_INFO info{};
    if (FAILED(peer->QueryPinInfo(&info)) || !info.pFilter)
        return false;
    ITimeShiftFileSource* source = nullptr;
    LONG growing = 0;
    if (SUCCEEDED(info.pFilter->QueryInterface(IID_ITimeShiftFileSource, reinterpret_cast<void**>(&source)))) {
        source->IsGrowing(&growing);
        source->Release();
    }
    info.pFilter->Release();
    return growing != 0;
}

void CSplitterInputPin::Pull() {
    std::vector<BYTE> buffer(kReadSize);
    LONGLONG position = m_llStart;
    bool discontinuity = true;
    m_splitter->Parser()->Reset(position);
    for (;;) {
        DWORD cmd;
        if (CheckRequest(&cmd))
            return;
        LONGLONG total = 0, available = 0;
        if (FAILED(m_pReader->Length(&total, &available)))
            total = 0;
        if (position >= total) {
            if (UpstreamGrowing()) {
                Sleep(kGrowWaitMs);
                continue;
            }
            m_splitter->EndOfInput();
            return;
        }
        LONG n = static_cast<LONG>(std::min<LONGLONG>(kReadSize, total - position));
        HRESULT hr = m_pReader->SyncRead(position, n, buffer.data());
        if (FAILED(hr)) {
            if (hr != VFW_E_WRONG_STATE)
                m_splitter->NotifyEvent(EC_ERRORABORT, hr, 0);
            m_splitter->EndOfInput();
            return;
        }
        position += n;
        if (m_splitter->Parse(buffer.data(), static_cast<size_t>(n), discontinuity) != S_OK)
            return; // downstream is stopping or refused the data
        discontinuity = false;
    }
}

// ---- filter ----

CBaseSplitterFilter::CBaseSplitterFilter(LPCTSTR pName, LPUNKNOWN pUnk, REFCLSID clsid, HRESULT* phr)
    : CBaseFilter(pName, pUnk, &m_csFilter, clsid, phr), m_input(this, &m_csFilter, phr) {}

CBaseSplitterFilter::~CBaseSplitterFilter() {
    m_input.Inactive();
    delete m_pVideo;
    delete m_pAudio;
    m_retiredPins.clear();
}

int CBaseSplitterFilter::GetPinCount() {
    return 1 + (m_pVideo ? 1 : 0) + (m_pAudio ? 1 : 0);
}

CBasePin* CBaseSplitterFilter::GetPin(int n) {
    if (n == 0)
        return &m_input;
    if (n == 1 && m_pVideo)
        return m_pVideo;
    if ((n == 1 && !m_pVideo) || n == 2)
        return m_pAudio;
    return nullptr;
}

HRESULT CBaseSplitterFilter::CheckInputType(const CMediaType* pmt) {
    if (*pmt->Type() != MEDIATYPE_Stream)
        return S_FALSE;
    const GUID& s = *pmt->Subtype();
    if (s == MEDIASUBTYPE_MPEG1VideoCD) {
        m_bVideoCD = true;
        m_bMpeg2 = false;
        return S_OK;
    }
    if (s == MEDIASUBTYPE_MPEG1System || s == MEDIASUBTYPE_MPEG2_PROGRAM || s == GUID_NULL) {
        m_bVideoCD = false;
        return S_OK;
    }
    return S_FALSE;
}

CMpegParser* CBaseSplitterFilter::CreateParser() {
    return new CMpegParser();
}

HRESULT CBaseSplitterFilter::CompleteConnect(IPin*) {
    IAsyncReader* reader = m_input.Reader();
    if (!reader)
        return E_UNEXPECTED;
    m_pParser.reset(CreateParser());
    LONGLONG total = 0, available = 0;
    reader->Length(&total, &available);
    LONG n = static_cast<LONG>(std::min<LONGLONG>(kProbeSize, total));
    std::vector<BYTE> start(static_cast<size_t>(std::max<LONG>(n, 0)));
    if (n <= 0 || FAILED(reader->SyncRead(0, n, start.data())))
        return VFW_E_TYPE_NOT_ACCEPTED;
    CMpegParser& parser = *m_pParser;
    std::vector<BYTE> video;
    telvio::codeckit::AudioFrameInfo audio;
    parser.Reset();
    parser.Stream().Push(start.data(), start.size(), [&](const PesPacket& p) {
        if (p.hasPts && parser.m_llFirstPts < 0)
            parser.m_llFirstPts = p.pts;
        if (p.streamId >= 0xE0 && p.streamId <= 0xEF) {
            parser.m_bHasVideo = true;
            if (video.size() < 65536)
                video.insert(video.end(), p.data, p.data + p.size);
        } else if (p.streamId >= 0xC0 && p.streamId <= 0xDF && !parser.m_bHasAudio) {
            parser.m_bHasAudio = telvio::codeckit::ParseAudioFrameHeader(p.data, p.size, &audio);
        }
    });
    if (parser.Stream().Packs() == 0)
        return VFW_E_TYPE_NOT_ACCEPTED;
    m_bMpeg2 = parser.Stream().IsMpeg2();
    telvio::codeckit::SequenceInfo seq;
    seq.width = 720;
    seq.height = 480;
    seq.frameRateCode = 4;
    telvio::codeckit::ParseSequenceHeader(video.data(), video.size(), &seq);
    parser.m_sequence = seq;
    int num = 30000, den = 1001;
    static const int kNum[9] = {30000, 24000, 24, 25, 30000, 30, 50, 60000, 60};
    static const int kDen[9] = {1001, 1001, 1, 1, 1001, 1, 1, 1001, 1};
    if (seq.frameRateCode >= 1 && seq.frameRateCode <= 8) {
        num = kNum[seq.frameRateCode];
        den = kDen[seq.frameRateCode];
    }
    parser.m_fFrameRate = static_cast<float>(num) / static_cast<float>(den);
    parser.m_nAudioRate = audio.rate ? audio.rate : 44100;
    parser.m_nAudioChannels = audio.channels ? audio.channels : 2;
    parser.m_nAudioFrameSamples = audio.samplesPerFrame ? audio.samplesPerFrame : 1152;
    // Time 0 is the earliest of the streams' first stamps (the sound may start before the pictures).
    telvio::codeckit::StreamTimes head = telvio::codeckit::ScanTimes(start.data(), start.size());
    if (head.video && head.audio)
        parser.m_llFirstPts =
            telvio::codeckit::PtsDelta(head.firstAudio, head.firstVideo) < 0 ? head.firstAudio : head.firstVideo;
    else if (head.video || head.audio)
        parser.m_llFirstPts = head.video ? head.firstVideo : head.firstAudio;
    // The mux rate in the pack headers is an upper bound the multiplexer promised, often far above the rate of
    // the data: the duration comes from the stamps where the stream has them, the mux rate only where not.
    parser.m_llBitRate = parser.Stream().MuxRate() * 8;
    parser.m_llTimedLength = -1;
    // The kit's own measure, whatever a splitter built on the base makes of its duration.
    LONGLONG duration = CBaseSplitterFilter::GetDuration();
    if (duration >= 10000000 && parser.m_llEndPts >= 0)
        parser.m_llBitRate =
            static_cast<LONGLONG>(static_cast<double>(total) * 8 * 1e7 / static_cast<double>(duration));
    parser.m_lFrameCount = CBaseSplitterFilter::GetFrameCount();
    parser.Reset();
    HRESULT hr = CreateOutputPins();
    if (FAILED(hr))
        return hr;
    return S_OK;
}

HRESULT CBaseSplitterFilter::CreateOutputPins() {
    CMpegParser& parser = *m_pParser;
    HRESULT hr = S_OK;
    CMediaType vt;
    vt.SetType(&MEDIATYPE_Video);
    vt.SetSubtype(parser.m_sequence.mpeg2 || m_bMpeg2 ? &MEDIASUBTYPE_MPEG2_VIDEO : &MEDIASUBTYPE_MPEG1Payload);
    vt.SetFormatType(&FORMAT_VideoInfo);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(vt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    std::memset(vih, 0, sizeof *vih);
    vih->AvgTimePerFrame = static_cast<REFERENCE_TIME>(10000000.0 / parser.m_fFrameRate);
    vih->dwBitRate = static_cast<DWORD>(parser.m_sequence.bitRate);
    vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih->bmiHeader.biWidth = parser.m_sequence.width;
    vih->bmiHeader.biHeight = parser.m_sequence.height;
    vih->bmiHeader.biPlanes = 1;
    vih->bmiHeader.biBitCount = 12;
    vih->bmiHeader.biCompression = telvio::dshow::Fourcc('M', 'P', 'G', '2');
    m_pVideo = new CSplitterOutputPin(this, &m_csFilter, &hr, u"Video", vt);
    if (parser.m_bHasAudio) {
        CMediaType at;
        at.SetType(&MEDIATYPE_Audio);
        at.SetSubtype(&MEDIASUBTYPE_MPEG1AudioPayload);
        at.SetFormatType(&FORMAT_WaveFormatEx);
        auto* wfx = reinterpret_cast<WAVEFORMATEX*>(at.AllocFormatBuffer(sizeof(WAVEFORMATEX)));
        std::memset(wfx, 0, sizeof *wfx);
        wfx->wFormatTag = 0x50;
        wfx->nChannels = static_cast<WORD>(parser.m_nAudioChannels);
        wfx->nSamplesPerSec = static_cast<DWORD>(parser.m_nAudioRate);
        wfx->nBlockAlign = 1;
        m_pAudio = new CSplitterOutputPin(this, &m_csFilter, &hr, u"Audio", at);
    }
    IncrementPinVersion();
    return hr;
}

HRESULT CBaseSplitterFilter::BreakConnect() {
    for (CSplitterOutputPin** pin : {&m_pVideo, &m_pAudio}) {
        if (!*pin)
            continue;
        IPin* peer = (*pin)->GetConnected();
        if (peer) {
            peer->AddRef();
            peer->Disconnect();
            (*pin)->Disconnect();
            peer->Release();
        }
        m_retiredPins.emplace_back(*pin);
        *pin = nullptr;
    }
    m_pParser.reset();
    IncrementPinVersion();
    return S_OK;
}

IUnknown* CBaseSplitterFilter::CreateSeeking(CSplitterOutputPin* pin, LPUNKNOWN owner, HRESULT* phr) {
    auto* seeking = new CSplitterSeeking(this, owner, phr, pin);
    IUnknown* inner = seeking->GetInner();
    inner->AddRef();
    return inner;
}

bool CBaseSplitterFilter::MeasureEnd(IAsyncReader* reader, LONGLONG total) {
    CMpegParser& parser = *m_pParser;
    parser.m_llTimedLength = total;
    parser.m_llEndPts = -1;
    for (LONGLONG window = kTailSize;; window *= 4) {
        LONGLONG from = std::max<LONGLONG>(0, total - window);
        std::vector<BYTE> tail = ReadStretch(reader, from, total - from);
        telvio::codeckit::StreamTimes t = telvio::codeckit::ScanTimes(tail.data(), tail.size());
        if (t.video || t.audio) {
            // A stamp is where its picture or sound frame starts: the stream ends one frame later.
            LONGLONG end = -1;
            if (t.video && parser.m_fFrameRate > 0)
                end = t.lastVideo + std::llround(90000.0 / parser.m_fFrameRate);
            if (t.audio && parser.m_nAudioRate > 0) {
                LONGLONG audioEnd = t.lastAudio + LONGLONG{90000} * parser.m_nAudioFrameSamples / parser.m_nAudioRate;
                if (end < 0 || telvio::codeckit::PtsDelta(audioEnd, end) > 0)
                    end = audioEnd;
            }
            parser.m_llEndPts = end & kPtsMask;
            return true;
        }
        if (from == 0 || window >= kTailLimit)
            return false;
    }
}

LONGLONG CBaseSplitterFilter::GetDuration() {
    if (!m_pParser)
        return 0;
    CAutoLock lock(&m_csDuration);
    CMpegParser& parser = *m_pParser;
    IAsyncReader* reader = m_input.Reader();
    LONGLONG total = 0, available = 0;
    if (!reader || FAILED(reader->Length(&total, &available)) || total <= 0)
        return parser.m_llDuration;
    // Measured again whenever the length changed, so that the duration follows a file that grows.
    if (parser.m_llFirstPts >= 0 && total != parser.m_llTimedLength)
        MeasureEnd(reader, total);
    LONGLONG span = parser.m_llFirstPts >= 0 && parser.m_llEndPts >= 0
                        ? telvio::codeckit::PtsDelta(parser.m_llEndPts, parser.m_llFirstPts)
                        : 0;
    if (span > 0)
        parser.m_llDuration = span * 1000 / 9;
    else if (parser.m_llBitRate > 0)
        parser.m_llDuration =
            static_cast<LONGLONG>(static_cast<double>(total) * 8 * 10000000 / static_cast<double>(parser.m_llBitRate));
    return parser.m_llDuration;
}

LONG CBaseSplitterFilter::GetFrameCount() {
    if (!m_pParser)
        return 0;
    // Rounded: a duration of whole frames is that many frames, whatever the float rate's last digit.
    m_pParser->m_lFrameCount =
        static_cast<LONG>(std::llround(GetFrameRate() * static_cast<double>(GetDuration()) * 1e-7));
    return m_pParser->m_lFrameCount;
}

float CBaseSplitterFilter::GetFrameRate() {
    return m_pParser ? m_pParser->m_fFrameRate : 0;
}

HRESULT CBaseSplitterFilter::DeliverPacket(const PesPacket& packet) {
    CSplitterOutputPin* pin = nullptr;
    if (packet.streamId >= 0xE0 && packet.streamId <= 0xEF)
        pin = m_pVideo;
    else if (packet.streamId >= 0xC0 && packet.streamId <= 0xDF)
        pin = m_pAudio;
    if (!pin)
        return S_OK;
    REFERENCE_TIME start = 0;
    bool timed = packet.hasPts && m_pParser->m_llFirstPts >= 0;
    if (timed)
        start = telvio::codeckit::PtsDelta(packet.pts, m_pParser->m_llFirstPts) * 1000 / 9 - m_rtSegmentStart;
    HRESULT hr = pin->DeliverPayload(packet.data, packet.size, start, timed, m_bDiscontinuity);
    return hr;
}

HRESULT CBaseSplitterFilter::Parse(const BYTE* data, size_t size, bool discontinuity) {
    if (!m_pParser)
        return E_UNEXPECTED;
    if (discontinuity)
        m_bDiscontinuity = true;
    HRESULT result = S_OK;
    m_pParser->Stream().Push(data, size, [&](const PesPacket& p) {
        if (result != S_OK)
            return;
        if (p.hasPts && m_pParser->m_llFirstPts < 0)
            m_pParser->m_llFirstPts = p.pts;
        result = DeliverPacket(p);
        m_bDiscontinuity = false;
    });
    return result;
}

void CBaseSplitterFilter::EndOfInput() {
    DeliverEndOfStream();
}

HRESULT CBaseSplitterFilter::DeliverEndOfStream() {
    for (CSplitterOutputPin* pin : {m_pVideo, m_pAudio})
        if (pin && pin->IsConnected())
            pin->DeliverEndOfStream();
    return S_OK;
}

HRESULT CBaseSplitterFilter::DeliverNewSegment(REFERENCE_TIME start) {
    for (CSplitterOutputPin* pin : {m_pVideo, m_pAudio})
        if (pin && pin->IsConnected())
            pin->DeliverNewSegment(start, MAX_TIME, 1.0);
    return S_OK;
}

HRESULT CBaseSplitterFilter::SeekTime(REFERENCE_TIME start) {
    CAutoLock lock(&m_csFilter);
    if (!m_input.Reader() || !m_pParser)
        return VFW_E_NOT_CONNECTED;
    LONGLONG total = 0, available = 0;
    m_input.Reader()->Length(&total, &available);
    LONGLONG position = 0;
    if (m_pParser->m_llFirstPts >= 0 && (m_pParser->m_bHasVideo || m_pParser->m_bHasAudio)) {
        position = PositionOfTime(m_input.Reader(), total, start);
    } else {
        LONGLONG duration = GetDuration();
        position = duration > 0 ? static_cast<LONGLONG>(static_cast<double>(start) / duration * total) : 0;
    }
    position = std::clamp<LONGLONG>(position, 0, total);
    return SeekToByte(start, position);
}

LONGLONG CBaseSplitterFilter::PositionOfTime(IAsyncReader* reader, LONGLONG total, REFERENCE_TIME start) {
    using telvio::codeckit::PtsDelta;
    if (start <= 0)
        return 0;
    const CMpegParser& parser = *m_pParser;
    const LONGLONG target = (parser.m_llFirstPts + start * 9 / 1000) & kPtsMask;
    // The first stamp of the pictures (of the sound in a stream without pictures) read from a position.
    auto timeAt = [&](LONGLONG at, LONGLONG* pts) {
        std::vector<BYTE> window = ReadStretch(reader, at, std::min<LONGLONG>(kSeekWindow, total - at));
        telvio::codeckit::StreamTimes t = telvio::codeckit::ScanTimes(window.data(), window.size());
        if (parser.m_bHasVideo ? !t.video : !t.audio)
            return false;
        *pts = parser.m_bHasVideo ? t.firstVideo : t.firstAudio;
        return true;
    };
    // The last position whose data starts at or before the time; a stretch without stamps counts as after.
    LONGLONG lo = 0, hi = total;
    for (int step = 0; step < 64 && hi - lo > kSeekWindow; ++step) {
        LONGLONG mid = lo + (hi - lo) / 2, pts = 0;
        if (timeAt(mid, &pts) && PtsDelta(pts, target) <= 0)
            lo = mid;
        else
            hi = mid;
    }
    // Decoding can start only at a group of pictures: back to the last one that starts at or before the time.
    if (parser.m_bHasVideo)
        for (LONGLONG back = kGroupSearch;; back *= 2) {
            LONGLONG from = std::max<LONGLONG>(0, lo - back);
            LONGLONG to = std::min<LONGLONG>(total, lo + 2 * kSeekWindow);
            std::vector<BYTE> window = ReadStretch(reader, from, to - from);
            std::int64_t at = telvio::codeckit::FindGroupBefore(window.data(), window.size(), target);
            if (at >= 0)
                return from + at;
            if (from == 0 || back >= kGroupSearchLimit)
                break;
        }
    return lo;
}

HRESULT CBaseSplitterFilter::SeekToByte(REFERENCE_TIME start, LONGLONG position) {
    CAutoLock lock(&m_csFilter);
    if (!m_input.Reader() || !m_pParser)
        return VFW_E_NOT_CONNECTED;
    bool running = !IsStopped();
    if (running)
        for (CSplitterOutputPin* pin : {m_pVideo, m_pAudio})
            if (pin && pin->IsConnected())
                pin->DeliverBeginFlush();
    // Times after the seek count from the requested start.
    m_rtSegmentStart = start;
    m_input.StopForSeek(position, running);
    if (running)
        for (CSplitterOutputPin* pin : {m_pVideo, m_pAudio})
            if (pin && pin->IsConnected())
                pin->DeliverEndFlush();
    DeliverNewSegment(start);
    // Reading starts again only now: a packet read before the end of the flush would be refused downstream and
    // end the reading, and one before the new segment would carry the old segment's times.
    return m_input.ResumeAfterSeek();
}

STDMETHODIMP CBaseSplitterFilter::Pause() {
    CAutoLock lock(&m_csFilter);
    bool starting = m_State == State_Stopped;
    if (starting)
        m_bDiscontinuity = true;
    HRESULT hr = CBaseFilter::Pause();
    // Reading starts once every output pin has its allocator committed.
    if (SUCCEEDED(hr) && starting && m_input.IsConnected())
        hr = m_input.StartPull();
    return hr;
}

STDMETHODIMP CBaseSplitterFilter::Stop() {
    CAutoLock lock(&m_csFilter);
    // Outputs first: a pull thread waiting for a buffer is released by the decommit.
    for (CSplitterOutputPin* pin : {m_pVideo, m_pAudio})
        if (pin && pin->IsConnected())
            pin->Inactive();
    m_input.Inactive();
    return CBaseFilter::Stop();
}
