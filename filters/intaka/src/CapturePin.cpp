#include "CapturePin.h"

#include "CaptureRequest.h"
#include "CardApi.h"
#include "SurfaceAllocator.h"
#include "VideoInputFilter.h"
#include "vtfilters/LinkType.h"
#include "win32/virtualmem.h"

#include <cmath>
#include <cstring>

namespace {

constexpr LONGLONG kDefaultFrameTime = 333667;
constexpr DWORD kExtendedMark = 1508978;
constexpr DWORD kExtendedBiSize = 144;
constexpr ULONG kExtendedLength = 96;
// How long a start waits for the card to take its first buffer, which it does at once when it takes any.
constexpr DWORD kFirstBufferWait = 1000;

GUID FourccSubtype(DWORD fourcc) {
    return GUID{fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

LONG Dmb1BufferSize(LONG width, LONG height) {
    return ((width * 24 + 31) / 32) * 4 * std::abs(height);
}

const VIDEOINFOHEADER* Header(const CMediaType& mt) {
    return reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format());
}

bool Is60Hz(LONG height) {
    return height == 120 || height == 240 || height == 480;
}

bool Is50Hz(LONG height) {
    return height == 144 || height == 288 || height == 576;
}

// A counter the pin may write: a 32-bit cell inside one of this process's live low-arena blocks, as the main
// program allocates it. dwBitErrorRate also carries real bit error rates, which are no address.
bool IsOwnCounter(DWORD address) {
    const auto* cell = reinterpret_cast<const void*>(static_cast<ULONG_PTR>(address));
    return address != 0 && address % alignof(DWORD) == 0 && telvio::win32::IsLowArenaRange(cell, sizeof(DWORD));
}

} // namespace

CCapturePin::CCapturePin(CVideoInputFilter* filter, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin(NAME("Capture"), filter, lock, phr, u"Capture"), m_StreamControl(static_cast<IPin*>(this)),
      m_pVideoFilter(filter), m_Engine(filter->Device().Context()) {
    m_MjpegCapable = filter->Device().HasMjpeg();
    m_CardStarved = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (m_CardStarved == nullptr && phr != nullptr && SUCCEEDED(*phr))
        *phr = E_OUTOFMEMORY;
}

CCapturePin::~CCapturePin() {
    StopThreads();
    DrainQueue();
    if (m_pSurfaceAllocator != nullptr)
        m_pSurfaceAllocator->Release();
    if (m_CardStarved != nullptr)
        CloseHandle(m_CardStarved);
}

STDMETHODIMP CCapturePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IKsPropertySet))
        return GetInterface(static_cast<IKsPropertySet*>(&m_KsPropertySet), ppv);
    if (IsEqualIID(riid, IID_IAMDroppedFrames))
        return GetInterface(static_cast<IAMDroppedFrames*>(&m_DroppedFrames), ppv);
    if (IsEqualIID(riid, IID_IAMStreamConfig))
        return GetInterface(static_cast<IAMStreamConfig*>(&m_StreamConfig), ppv);
    if (IsEqualIID(riid, IID_IAMStreamControl))
        return GetInterface(static_cast<IAMStreamControl*>(&m_StreamControl), ppv);
    if (IsEqualIID(riid, IID_IAMVideoCompression))
        return GetInterface(static_cast<IAMVideoCompression*>(&m_VideoCompression), ppv);
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CCapturePin::Notify(IBaseFilter*, Quality) {
    return S_OK;
}

// ---- media types ----

bool CCapturePin::Compressed() const {
    const VIDEOINFOHEADER* vih = m_mt.IsValid() ? Header(m_mt) : nullptr;
    return vih != nullptr ? vih->bmiHeader.biCompression == FOURCC_dmb1 : m_MjpegCapable != 0;
}

HRESULT CCapturePin::DefaultType(CMediaType* pmt) const {
    pmt->ResetFormatBuffer();
    pmt->InitMediaType();
    pmt->SetType(&MEDIATYPE_Video);
    pmt->SetFormatType(&FORMAT_VideoInfo);
    pmt->SetTemporalCompression(FALSE);
    pmt->SetVariableSize();
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(pmt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    if (vih == nullptr)
        return E_OUTOFMEMORY;
    vih->AvgTimePerFrame = kDefaultFrameTime;
    BITMAPINFOHEADER& bmi = vih->bmiHeader;
    bmi.biSize = 40;
    bmi.biWidth = 352;
    bmi.biHeight = 480;
    bmi.biPlanes = 1;
    if (m_MjpegCapable != 0) {
        bmi.biCompression = FOURCC_dmb1;
        bmi.biBitCount = 24;
        bmi.biSizeImage = 506880;
    } else {
        bmi.biCompression = FOURCC_YUY2;
        bmi.biBitCount = 16;
        bmi.biSizeImage = 337920;
    }
    const GUID subtype = FourccSubtype(bmi.biCompression);
    pmt->SetSubtype(&subtype);
    return S_OK;
}

HRESULT CCapturePin::GetMediaType(int iPosition, CMediaType* pmt) {
    if (iPosition < 0)
        return E_INVALIDARG;
    if (iPosition > 0)
        return VFW_S_NO_MORE_ITEMS;
    CAutoLock lock(m_pLock);
    if (m_mt.IsValid()) {
        *pmt = m_mt;
        return S_OK;
    }
    return DefaultType(pmt);
}

HRESULT CCapturePin::CheckMediaType(const CMediaType* pmt) {
    CAutoLock lock(m_pLock);
    if (!IsEqualGUID(*pmt->Type(), MEDIATYPE_Video))
        return E_INVALIDARG;
    const DWORD first = pmt->Subtype()->Data1;
    if (first != FOURCC_dmb1 && first != FOURCC_YUY2 && first != SUBTYPE_RGB565_DATA1)
        return E_INVALIDARG;
    // The fields read below must lie inside the block.
    if (pmt->Format() == nullptr || pmt->FormatLength() < sizeof(VIDEOINFOHEADER))
        return E_INVALIDARG;
    const VIDEOINFOHEADER* vih = Header(*pmt);
    if (vih->AvgTimePerFrame < 333333 || vih->AvgTimePerFrame > 10000000)
        return E_INVALIDARG;
    if (vih->bmiHeader.biWidth < 32 || vih->bmiHeader.biWidth > 704)
        return E_INVALIDARG;
    if (vih->bmiHeader.biHeight < 24 || vih->bmiHeader.biHeight > 704)
        return E_INVALIDARG;
    return S_OK;
}

HRESULT CCapturePin::SetMediaType(const CMediaType* pmt) {
    if (pmt->Format() == nullptr || pmt->FormatLength() < sizeof(VIDEOINFOHEADER))
        return E_INVALIDARG;
    CMediaType mt(*pmt);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.Format());
    BITMAPINFOHEADER& bmi = vih->bmiHeader;
    if (m_MjpegCapable == 0 && bmi.biCompression == FOURCC_dmb1)
        return E_FAIL;
    bmi.biSizeImage = bmi.biCompression == FOURCC_dmb1 ? Dmb1BufferSize(bmi.biWidth, bmi.biHeight)
                                                       : static_cast<DWORD>(bmi.biWidth * bmi.biHeight * 2);
    m_FrameDuration = vih->AvgTimePerFrame;
    return CBaseOutputPin::SetMediaType(&mt);
}

HRESULT CCapturePin::BreakConnect() {
    const HRESULT hr = CBaseOutputPin::BreakConnect();
    if (FAILED(hr))
        return hr;
    CAutoLock lock(m_pLock);
    if (m_pSurfaceAllocator != nullptr) {
        m_pSurfaceAllocator->Release();
        m_pSurfaceAllocator = nullptr;
    }
    m_AllocatorType.ResetFormatBuffer();
    m_AllocatorType.InitMediaType();
    return hr;
}

// ---- allocators ----

HRESULT CCapturePin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* request) {
    CAutoLock lock(m_pLock);
    if (!m_mt.IsValid())
        return E_UNEXPECTED;
    request->cBuffers = 12;
    request->cbBuffer = static_cast<LONG>(Header(m_mt)->bmiHeader.biSizeImage);
    request->cbAlign = 2;
    request->cbPrefix = 0;
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = pAlloc->SetProperties(request, &actual);
    if (FAILED(hr))
        return hr;
    if (actual.cbBuffer < request->cbBuffer)
        return E_FAIL;
    return S_OK;
}

HRESULT CCapturePin::InitAllocator(IMemAllocator** ppAlloc) {
    if (Compressed())
        return CBaseOutputPin::InitAllocator(ppAlloc);
    CAutoLock lock(m_pLock);
    const BITMAPINFOHEADER& bmi = Header(m_mt)->bmiHeader;
    const DWORD fourcc = m_mt.Subtype()->Data1;
    if (m_pSurfaceAllocator == nullptr) {
        HRESULT hr = S_OK;
        auto* allocator = new (std::nothrow)
            CSurfaceAllocator(m_pVideoFilter->Device().Context(), fourcc, bmi.biWidth, bmi.biHeight, &hr);
        if (allocator == nullptr)
            return E_OUTOFMEMORY;
        if (FAILED(hr)) {
            delete allocator;
            return hr;
        }
        allocator->NonDelegatingAddRef();
        m_pSurfaceAllocator = allocator;
    } else {
        m_pSurfaceAllocator->SetPicture(fourcc, bmi.biWidth, bmi.biHeight);
    }
    return m_pSurfaceAllocator->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(ppAlloc));
}

HRESULT CCapturePin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) {
    if (!pPin)
        return E_POINTER;
    CMediaType mt;
    HRESULT hr = GetMediaType(0, &mt);
    if (FAILED(hr))
        return hr;
    const bool compressed = Header(mt)->bmiHeader.biCompression == FOURCC_dmb1;
    if (compressed) {
        hr = CBaseOutputPin::DecideAllocator(pPin, ppAlloc);
    } else {
        *ppAlloc = nullptr;
        hr = InitAllocator(ppAlloc);
        if (SUCCEEDED(hr)) {
            ALLOCATOR_PROPERTIES request{};
            hr = DecideBufferSize(*ppAlloc, &request);
        }
        if (SUCCEEDED(hr))
            hr = pPin->NotifyAllocator(*ppAlloc, TRUE);
        if (FAILED(hr) && *ppAlloc != nullptr) {
            (*ppAlloc)->Release();
            *ppAlloc = nullptr;
        }
    }
    if (SUCCEEDED(hr))
        m_AllocatorType = mt;
    return hr;
}

bool CCapturePin::AllocatorOutdated() const {
    return !m_AllocatorType.IsValid() || m_AllocatorType != m_mt;
}

// ---- stream start and end ----

HRESULT CCapturePin::Active() {
    CAutoLock lock(m_pLock);
    if (!IsStopped())
        return S_FALSE;
    if (!IsConnected())
        return S_OK;
    // A format set since the allocator was made applies now, with buffers of its own size.
    if (AllocatorOutdated() && m_pInputPin != nullptr) {
        if (m_pAllocator != nullptr) {
            m_pAllocator->Release();
            m_pAllocator = nullptr;
        }
        const HRESULT hr = DecideAllocator(m_pInputPin, &m_pAllocator);
        if (FAILED(hr))
            return hr;
        m_AnnounceType = true;
    }
    HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr))
        return hr;
    m_StreamType = m_mt;
    m_StreamCounter = m_CounterAddress;
    m_Discontinuity = true;
    m_Dropped = 0;
    m_Delivered = 0;
    m_DeliveredBytes = 0;
    m_PreviousFrame = 0;
    m_FrameSeen = false;
    m_Origin = kNoOrigin;
    m_FieldCount = 0;

    const VIDEOINFOHEADER& vih = *Header(m_mt);
    const LONG height = vih.bmiHeader.biHeight;
    // A picture of a full frame's lines takes both fields, a smaller one a single field.
    const LONG pictureFields = height == 480 || height == 576 ? 2 : 1;
    if (Is60Hz(height)) {
        m_FieldsPerFrame = static_cast<double>(m_FrameDuration) / 166666;
        m_PictureSpan = pictureFields * 166833;
    } else if (Is50Hz(height)) {
        m_FieldsPerFrame = static_cast<double>(m_FrameDuration) / 200000;
        m_PictureSpan = pictureFields * 200000;
    } else {
        CBaseOutputPin::Inactive();
        return E_FAIL;
    }
    // Nothing may reach the card when it cannot be set up for this stream.
    hr = m_Engine.Configure(vih, m_Quality, m_StreamCounter);
    if (FAILED(hr)) {
        CBaseOutputPin::Inactive();
        return hr;
    }

    m_pQueueThread = new (std::nothrow) CCaptureThread(this, CCaptureThread::QueueStep);
    if (m_pQueueThread == nullptr || !m_pQueueThread->Create()) {
        delete m_pQueueThread;
        m_pQueueThread = nullptr;
        AbortStart();
        return E_FAIL;
    }
    DWORD reply = m_pQueueThread->CallWorker(CCaptureThread::CMD_INIT);
    if (SUCCEEDED(static_cast<HRESULT>(reply)))
        reply = m_pQueueThread->CallWorker(CCaptureThread::CMD_PAUSE);
    if (FAILED(static_cast<HRESULT>(reply))) {
        AbortStart();
        return static_cast<HRESULT>(reply);
    }
    // The card holds at least one buffer before the stream starts. A card that takes none (its surfaces were
    // lost, its codec refuses) would otherwise hold the filter lock, and with it the graph, for ever.
    if (WaitForSingleObject(m_Queue.HasItemsEvent(), kFirstBufferWait) != WAIT_OBJECT_0) {
        AbortStart();
        return VFW_E_TIMEOUT;
    }

    m_pCompletionThread = new (std::nothrow) CCaptureThread(this, CCaptureThread::CompletionStep);
    if (m_pCompletionThread == nullptr || !m_pCompletionThread->Create()) {
        delete m_pCompletionThread;
        m_pCompletionThread = nullptr;
        AbortStart();
        return E_FAIL;
    }
    reply = m_pCompletionThread->CallWorker(CCaptureThread::CMD_INIT);
    if (SUCCEEDED(static_cast<HRESULT>(reply)))
        reply = m_pCompletionThread->CallWorker(CCaptureThread::CMD_PAUSE);
    if (FAILED(static_cast<HRESULT>(reply))) {
        AbortStart();
        return static_cast<HRESULT>(reply);
    }
    m_Engine.Start();
    return S_OK;
}

// Undoes a start that failed half-way, in the order of a stream end: the decommit frees a queue thread blocked on
// the allocator, the engine gives back what the card holds, then the threads end and the queue empties.
void CCapturePin::AbortStart() {
    CBaseOutputPin::Inactive();
    if (m_Engine.Configured()) {
        m_Engine.Halt();
        m_Engine.Stop();
    }
    StopThreads();
    DrainQueue();
}

HRESULT CCapturePin::StopThreads() {
    HRESULT result = S_OK;
    for (CCaptureThread** thread : {&m_pQueueThread, &m_pCompletionThread}) {
        if (*thread == nullptr)
            continue;
        HRESULT hr = static_cast<HRESULT>((*thread)->CallWorker(CCaptureThread::CMD_STOP));
        if (SUCCEEDED(hr))
            hr = static_cast<HRESULT>((*thread)->CallWorker(CCaptureThread::CMD_EXIT));
        if (FAILED(hr) && SUCCEEDED(result))
            result = hr;
        (*thread)->Close();
        delete *thread;
        *thread = nullptr;
    }
    return result;
}

void CCapturePin::DrainQueue() {
    while (CCaptureRequest* request = m_Queue.Pop())
        CCaptureRequest::Destroy(request);
    m_Requests.Clear();
}

HRESULT CCapturePin::Inactive() {
    CAutoLock lock(m_pLock);
    if (!IsConnected())
        return S_OK;
    const HRESULT hr = CBaseOutputPin::Inactive();
    if (FAILED(hr))
        return hr;
    if (m_Engine.Configured()) {
        m_Engine.Halt();
        m_Engine.Stop();
    }
    const HRESULT threads = StopThreads();
    DrainQueue();
    return threads;
}

// ---- the workers ----

bool CCapturePin::QueueSample(IMediaSample* sample) {
    CCaptureRequest* request = m_Requests.Take(sample);
    if (request == nullptr) {
        sample->Release();
        return false;
    }
    CAutoLock lock(&m_QueueLock);
    if (!m_Engine.Queue(request)) {
        m_Requests.Give(request);
        return false;
    }
    m_Queue.Push(request);
    return true;
}

void CCapturePin::Refill() {
    IMediaSample* sample = nullptr;
    while (SUCCEEDED(GetDeliveryBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT)))
        if (!QueueSample(sample))
            break;
    if (m_Queue.Count() == 0)
        SetEvent(m_CardStarved);
}

// While the card holds buffers the completion thread gives each free sample back as it finishes a frame, so this
// thread is not woken for every sample that comes free. It waits on the allocator only when the card holds none
// (at the start, or with every sample held downstream or refused by the card).
HRESULT CCapturePin::QueueStep(CCaptureThread* thread) {
    IMediaSample* sample = nullptr;
    if (m_Queue.Count() > 0) {
        if (FAILED(GetDeliveryBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT))) {
            HANDLE waits[2] = {thread->GetRequestHandle(), m_CardStarved};
            WaitForMultipleObjects(2, waits, FALSE, INFINITE);
            return S_OK;
        }
    } else if (FAILED(GetDeliveryBuffer(&sample, nullptr, nullptr, 0))) {
        Sleep(1);
        return S_OK;
    }
    // A card that refuses every buffer is not asked again at once, which would spin.
    if (!QueueSample(sample))
        Sleep(1);
    return S_OK;
}

HRESULT CCapturePin::CompletionStep(CCaptureThread* thread) {
    bool completed = false;
    const HRESULT hr = CompleteFrame(thread, &completed);
    if (completed)
        Refill();
    return hr;
}

HRESULT CCapturePin::CompleteFrame(CCaptureThread* thread, bool* completed) {
    HANDLE waits[2] = {thread->GetRequestHandle(), m_Queue.HasItemsEvent()};
    // The card nearly always holds a buffer: the queue is looked at before it is waited for. A command is seen
    // by the wait for the buffer as well.
    CCaptureRequest* request = m_Queue.Peek();
    if (request == nullptr) {
        if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1)
            return S_OK;
        request = m_Queue.Peek();
        if (request == nullptr)
            return S_OK;
    }
    waits[1] = request->event;
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1)
        return S_OK;
    m_Queue.Pop();
    *completed = true;
    // When the card gave the frame back: its last field has just ended.
    CRefTime arrived;
    const bool clocked = m_pVideoFilter->StreamTime(arrived) == S_OK;

    FILTER_STATE state = State_Stopped;
    const HRESULT stateResult = m_pVideoFilter->GetState(INFINITE, &state);
    if (SUCCEEDED(stateResult) && state != State_Running) {
        m_Requests.Give(request);
        return S_OK;
    }
    const bool compressed = m_Engine.GetMode() == CCaptureEngine::Compressed;
    const VIDEOINFOHEADER& stream = m_Engine.Header();
    // A buffer the card gave back with an error or without a frame goes back to the pool.
    if (compressed && (request->overlapped.Internal != 0 || request->descriptor.DataLength == 0 ||
                       request->descriptor.DataLength > request->descriptor.BufferSize)) {
        m_Requests.Give(request);
        return S_OK;
    }

    std::uint64_t frame = 0;
    if (compressed) {
        frame = request->descriptor.TimeStamp / 2;
    } else {
        DWORD count = 0;
        g_card.GetBufferCount(m_pVideoFilter->Device().Context(), &count);
        m_FieldCount = count;
        // The caller reads its counter without a lock: one 32-bit store, only while the block is still its own.
        if (m_StreamCounter != 0 && IsOwnCounter(m_StreamCounter))
            __atomic_store_n(reinterpret_cast<DWORD*>(static_cast<ULONG_PTR>(m_StreamCounter)), m_FieldCount,
                             __ATOMIC_RELEASE);
        frame = static_cast<std::uint64_t>(m_FieldCount / m_FieldsPerFrame);
    }
    if (m_FrameSeen && frame == m_PreviousFrame + 2)
        frame = m_PreviousFrame + 1; // a gap of exactly one frame is no drop
    else if (m_FrameSeen && frame <= m_PreviousFrame)
        frame = m_PreviousFrame + 1;

    IMediaSample* sample = request->sample;
    const LONGLONG duration = stream.AvgTimePerFrame;
    // The frames count on from the card's counter; the first one of a run places them on the stream's time,
    // where its picture began, so that a muxer can set the sound of the same moment beside it. A compressed
    // picture comes back at the end of its own fields; an uncompressed one is counted a frame behind.
    if (m_Origin == kNoOrigin && clocked)
        m_Origin =
            arrived.m_time - (compressed ? m_PictureSpan : duration) - static_cast<REFERENCE_TIME>(frame) * duration;
    REFERENCE_TIME start = (m_Origin == kNoOrigin ? 0 : m_Origin) + static_cast<REFERENCE_TIME>(frame) * duration;
    REFERENCE_TIME stop = start + duration;
    sample->SetTime(&start, &stop);

    HRESULT result = stateResult;
    if (m_StreamControl.CheckStreamState(sample) != CBaseStreamControl::STREAM_FLOWING) {
        m_Discontinuity = true;
    } else {
        if (m_Discontinuity) {
            sample->SetDiscontinuity(TRUE);
            m_Discontinuity = false;
        }
        if (m_AnnounceType) {
            sample->SetMediaType(&m_StreamType);
            m_AnnounceType = false;
        }
        sample->SetPreroll(FALSE);
        sample->SetSyncPoint(TRUE);
        LONGLONG mediaStart = static_cast<LONGLONG>(frame), mediaStop = mediaStart + 1;
        sample->SetMediaTime(&mediaStart, &mediaStop);
        if (frame > m_PreviousFrame)
            m_Dropped += static_cast<std::uint32_t>(frame - m_PreviousFrame - 1);
        m_PreviousFrame = frame;
        m_FrameSeen = true;
        const LONG length = compressed ? static_cast<LONG>(request->descriptor.DataLength)
                                       : stream.bmiHeader.biWidth * stream.bmiHeader.biHeight * 2;
        sample->SetActualDataLength(length);
        result = Deliver(sample);
        // Only a sample taken counts: a writer that has closed its file at a stop answers S_FALSE and drops it.
        if (result == S_OK) {
            ++m_Delivered;
            m_DeliveredBytes += static_cast<std::uint64_t>(length);
        }
    }
    m_Requests.Give(request);
    return result;
}

// ---- IAMStreamConfig ----

HRESULT CCapturePin::SetFormat(AM_MEDIA_TYPE* pmt) {
    if (pmt == nullptr)
        return E_POINTER;
    CMediaType copy(*pmt);
    HRESULT hr = CheckMediaType(&copy);
    if (FAILED(hr))
        return hr;
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(copy.Format());
    DWORD counter = 0;
    bool counterGiven = false;
    if (IsEqualGUID(*copy.FormatType(), FORMAT_VideoInfo)) {
        counter = vih->dwBitErrorRate;
        counterGiven = true;
    }
    if (vih->bmiHeader.biSize == kExtendedBiSize &&
        static_cast<DWORD>(vih->AvgTimePerFrame & 0xFFFFFFFF) == kExtendedMark) {
        if (copy.FormatLength() < kExtendedLength)
            return E_INVALIDARG;
        std::memcpy(&counter, copy.Format() + 92, 4);
        counterGiven = true;
        copy.ReallocFormatBuffer(sizeof(VIDEOINFOHEADER));
        reinterpret_cast<VIDEOINFOHEADER*>(copy.Format())->bmiHeader.biSize = 40;
    } else if (copy.FormatLength() > sizeof(VIDEOINFOHEADER)) {
        copy.ReallocFormatBuffer(sizeof(VIDEOINFOHEADER));
    }
    // Anything but one of our own counters is not written to: the stream then runs without one.
    if (counterGiven && !IsOwnCounter(counter))
        counter = 0;
    CAutoLock lock(m_pLock);
    if (!m_mt.IsValid() || copy != m_mt) {
        if (IsConnected() && GetConnected()->QueryAccept(&copy) != S_OK)
            return E_INVALIDARG;
        hr = SetMediaType(&copy);
        if (FAILED(hr))
            return hr;
    }
    // Only an accepted format changes the counter.
    if (counterGiven)
        m_CounterAddress = counter;
    return S_OK;
}

HRESULT CCapturePin::GetFormat(AM_MEDIA_TYPE** ppmt) {
    if (ppmt == nullptr)
        return E_POINTER;
    auto* record = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (record == nullptr)
        return E_OUTOFMEMORY;
    std::memset(record, 0, sizeof *record);
    CMediaType mt;
    HRESULT hr = GetMediaType(0, &mt);
    if (SUCCEEDED(hr))
        hr = CopyMediaType(record, &mt);
    if (FAILED(hr)) {
        CoTaskMemFree(record);
        return hr;
    }
    *ppmt = record;
    return S_OK;
}

// ---- IAMDroppedFrames ----

HRESULT CCapturePin::GetNumDropped(LONG* dropped) {
    if (dropped == nullptr)
        return E_POINTER;
    *dropped = static_cast<LONG>(static_cast<std::uint32_t>(m_Dropped.load()));
    return S_OK;
}

HRESULT CCapturePin::GetNumNotDropped(LONG* delivered) {
    if (delivered == nullptr)
        return E_POINTER;
    *delivered = static_cast<LONG>(static_cast<std::uint32_t>(m_Delivered.load()));
    return S_OK;
}

HRESULT CCapturePin::GetAverageFrameSize(LONG* size) {
    if (size == nullptr)
        return E_POINTER;
    const std::uint64_t frames = m_Delivered.load();
    *size = frames == 0 ? 0 : static_cast<LONG>(m_DeliveredBytes.load() / frames);
    return S_OK;
}

// ---- IAMVideoCompression ----

HRESULT CCapturePin::PutQuality(double quality) {
    if (!(quality >= 0.0 && quality <= 1.0))
        return E_INVALIDARG;
    m_Quality = quality;
    return S_OK;
}

HRESULT CCapturePin::GetQuality(double* quality) {
    if (quality == nullptr)
        return E_POINTER;
    *quality = m_Quality;
    return S_OK;
}

// ---- IKsPropertySet ----

HRESULT CCapturePin::KsGet(REFGUID set, DWORD id, LPVOID data, DWORD length, DWORD* returned) {
    if (!IsEqualGUID(set, AMPROPSETID_Pin))
        return E_PROP_SET_UNSUPPORTED;
    if (id != AMPROPERTY_PIN_CATEGORY)
        return E_PROP_ID_UNSUPPORTED;
    if (data == nullptr && returned == nullptr)
        return E_POINTER;
    if (returned != nullptr)
        *returned = sizeof(GUID);
    if (data == nullptr)
        return S_OK;
    if (length < sizeof(GUID))
        return E_UNEXPECTED;
    std::memcpy(data, &PIN_CATEGORY_CAPTURE, sizeof(GUID));
    return S_OK;
}

HRESULT CCapturePin::KsQuerySupported(REFGUID set, DWORD id, DWORD* support) {
    if (!IsEqualGUID(set, AMPROPSETID_Pin))
        return E_PROP_SET_UNSUPPORTED;
    if (id != AMPROPERTY_PIN_CATEGORY)
        return E_PROP_ID_UNSUPPORTED;
    if (support != nullptr)
        *support = KSPROPERTY_SUPPORT_GET;
    return S_OK;
}
