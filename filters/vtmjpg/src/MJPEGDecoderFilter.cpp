/*
 * Feeds MJPEG frames from the input pin to the card's codec instead of decoding them into output
 * samples. Connecting the input creates the device, whose context goes into the output media type
 * together with the filter's link token. Receive paces the frames, and QueueSample hands them to
 * the device and to m_queue, from which the completion thread releases them. The output pin
 * carries just the cue pictures for a paused graph. Stopping keeps a fixed order: the device
 * finishes its frames, the queue runs empty, then the thread is told to exit.
 */
#include "MJPEGDecoderFilter.h"

#include "CardApi.h"
#include "dshow/vfwmsgs.h"
#include "vtmjpg/MJPEGDecoder.h"

#include <cstring>
#include <new>

namespace {

const AMOVIESETUP_MEDIATYPE kInTypes[] = {{&MEDIATYPE_Video, &GUID_NULL}};
const AMOVIESETUP_MEDIATYPE kOutTypes[] = {{&MEDIATYPE_VeltraneVideo, &MEDIASUBTYPE_VeltraneMJPEG}};
const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(u"XForm In"), FALSE, FALSE, FALSE, FALSE, &GUID_NULL, const_cast<LPWSTR>(u"XForm Out"), 1,
     kInTypes},
    {const_cast<LPWSTR>(u"XForm Out"), FALSE, TRUE, FALSE, FALSE, &GUID_NULL, const_cast<LPWSTR>(u"XForm In"), 1,
     kOutTypes},
};

constexpr LONG kBoard = 0;
constexpr LONG kQueueLimit = 55;
constexpr LONG kLateFramesDropped = 16;
constexpr DWORD kRunWaitMilliseconds = 1000;

bool Is625Lines(LONG height) {
    return height == 144 || height == 288 || height == 576;
}

} // namespace

const AMOVIESETUP_FILTER g_MJPEGDecoderSetup = {
    &CLSID_MJPEGDecoderFilter, u"Veltrane MJPEG Video Decoder", 0x00900000, 2, kPins, nullptr};

// ---- input pin ----

CMJPEGDecoderInputPin::CMJPEGDecoderInputPin(CMJPEGDecoderFilter* filter, HRESULT* phr)
    : CTransformInputPin(NAME("MJPEG decoder input"), filter, phr, u"XForm In") {}

// ---- filter ----

CUnknown* CMJPEGDecoderFilter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    // Bound before the filter exists, because CheckInputType calls through g_api without testing
    // it.
    if (!BindDecoderCardApi()) {
        *phr = E_FAIL;
        return nullptr;
    }
    auto* filter = new (std::nothrow) CMJPEGDecoderFilter(pUnk, phr);
    if (filter == nullptr) {
        *phr = E_OUTOFMEMORY;
        return nullptr;
    }
    if (FAILED(*phr)) {
        delete filter;
        return nullptr;
    }
    return filter;
}

CMJPEGDecoderFilter::CMJPEGDecoderFilter(LPUNKNOWN pUnk, HRESULT* phr)
    : CTransformFilter(NAME("Veltrane MJPEG Video Decoder"), pUnk, CLSID_MJPEGDecoderFilter),
      m_pLink(vtfilters::CreateLinkToken()) {
    if (m_pLink == nullptr || !m_queue.Valid())
        *phr = E_OUTOFMEMORY;
}

CMJPEGDecoderFilter::~CMJPEGDecoderFilter() {
    // The codec first: its stop finishes every queued frame, so the completion thread can drain the queue.
    if (m_pDevice != nullptr)
        m_pDevice->Stop();
    if (m_thread.ThreadExists()) {
        WaitForSingleObject(m_queue.EmptyEvent(), INFINITE);
        m_thread.CallWorker(CMJPEGCompletionThread::kExit);
        m_thread.Close();
    }
    delete m_pDevice;
    m_pDevice = nullptr;
    vtfilters::ReleaseLinkToken(m_pLink);
}

const AMOVIESETUP_FILTER* CMJPEGDecoderFilter::GetSetupData() {
    return &g_MJPEGDecoderSetup;
}

CTransformInputPin* CMJPEGDecoderFilter::MakeInputPin(HRESULT* phr) {
    return new (std::nothrow) CMJPEGDecoderInputPin(this, phr);
}

CTransformOutputPin* CMJPEGDecoderFilter::MakeOutputPin(HRESULT* phr) {
    return new (std::nothrow) CTransformOutputPin(NAME("MJPEG decoder output"), this, phr, u"XForm Out");
}

HRESULT CMJPEGDecoderFilter::CheckInputType(const CMediaType* mtIn) {
    VTBoardInfo info{};
    g_api.GetBoardInfo(kBoard, &info);
    if (info.DesktopBpp <= 8)
        return E_INVALIDARG;
    if (!IsEqualGUID(*mtIn->FormatType(), FORMAT_VideoInfo) || !IsEqualGUID(*mtIn->Type(), MEDIATYPE_Video) ||
        mtIn->Subtype()->Data1 != FOURCC_dmb1 || mtIn->FormatLength() == 0 || mtIn->Format() == nullptr)
        return E_INVALIDARG;
    // Accepting a type also stores its format block: a longer one is cut to the buffer, a shorter
    // one leaves zeros after it.
    const ULONG length = mtIn->FormatLength() < sizeof m_inputFormat ? mtIn->FormatLength() : sizeof m_inputFormat;
    std::memset(m_inputFormat, 0, sizeof m_inputFormat);
    std::memcpy(m_inputFormat, mtIn->Format(), length);
    return S_OK;
}

HRESULT CMJPEGDecoderFilter::CheckTransform(const CMediaType*, const CMediaType* mtOut) {
    if (!IsEqualGUID(*mtOut->Type(), MEDIATYPE_VeltraneVideo) ||
        !IsEqualGUID(*mtOut->Subtype(), MEDIASUBTYPE_VeltraneMJPEG) ||
        !IsEqualGUID(*mtOut->FormatType(), FORMAT_VeltraneVideo) ||
        mtOut->FormatLength() < sizeof(VeltraneVideoFormat) || mtOut->Format() == nullptr)
        return E_INVALIDARG;
    VeltraneVideoFormat f;
    std::memcpy(&f, mtOut->Format(), sizeof f);
    // The token must be this filter's own, and the device context must be set. GetMediaType writes
    // context 0 while there is no device, so the output cannot connect before the input has.
    if (f.width != 704 || f.deviceContext == 0 || f.linkToken != m_pLink->token)
        return E_FAIL;
    return S_OK;
}

HRESULT CMJPEGDecoderFilter::GetMediaType(int iPosition, CMediaType* pmt) {
    if (iPosition != 0)
        return E_INVALIDARG;
    pmt->InitMediaType();
    pmt->SetType(&MEDIATYPE_VeltraneVideo);
    pmt->SetSubtype(&MEDIASUBTYPE_VeltraneMJPEG);
    pmt->SetFormatType(&FORMAT_VeltraneVideo);
    pmt->SetTemporalCompression(FALSE);
    auto* f = reinterpret_cast<VeltraneVideoFormat*>(pmt->AllocFormatBuffer(sizeof(VeltraneVideoFormat)));
    if (f == nullptr)
        return E_OUTOFMEMORY;
    f->width = 704;
    // Inputs of 144, 288 or 576 lines are shown as 576, all others as 480: 288 gives 576, 240
    // gives 480.
    f->height = Is625Lines(InputFormat().bmiHeader.biHeight) ? 576 : 480;
    f->deviceContext = m_pDevice != nullptr ? m_pDevice->Context() : 0;
    f->linkToken = m_pLink->token;
    return S_OK;
}

HRESULT CMJPEGDecoderFilter::DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pprop) {
    // Frames reach the card through the queue and cues use m_cue's own allocator, so the output's
    // allocator needs only one token buffer of one byte.
    pprop->cBuffers = 1;
    pprop->cbBuffer = 1;
    if (pprop->cbAlign == 0)
        pprop->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = pAllocator->SetProperties(pprop, &actual);
    if (FAILED(hr))
        return hr;
    if (actual.cBuffers < 1 || actual.cbBuffer < 1)
        return E_INVALIDARG;
    return S_OK;
}

HRESULT CMJPEGDecoderFilter::CompleteConnect(PIN_DIRECTION direction, IPin* pPin) {
    if (direction == PINDIR_INPUT) {
        const REFERENCE_TIME frameTime = InputFormat().AvgTimePerFrame;
        // The nearest whole rate, halves up: 333667 gives 30, 400000 gives 25.
        const LONG rate = frameTime > 0 ? static_cast<LONG>((20000000 + frameTime) / (2 * frameTime)) : 0;
        if (m_pDevice != nullptr) {
            delete m_pDevice;
            m_pDevice = nullptr;
        }
        HRESULT hr = S_OK;
        m_pDevice = new (std::nothrow) CMJPEGDevice(kBoard, &hr);
        if (m_pDevice == nullptr)
            return E_OUTOFMEMORY;
        if (FAILED(hr)) {
            delete m_pDevice;
            m_pDevice = nullptr;
            return hr;
        }
        m_pDevice->Start(InputFormat().bmiHeader.biWidth, InputFormat().bmiHeader.biHeight, rate);
    }
    return CTransformFilter::CompleteConnect(direction, pPin);
}

HRESULT CMJPEGDecoderFilter::BreakConnect(PIN_DIRECTION direction) {
    if (direction == PINDIR_INPUT) {
        // The output type carries the context of the device about to be deleted, so the output
        // connection is broken first, at both ends.
        if (m_pOutput != nullptr && m_pOutput->IsConnected() && m_pGraph != nullptr) {
            IPin* peer = m_pOutput->GetConnected();
            // Disconnecting our pin drops its reference to the peer; this extra one keeps the peer
            // alive for the second Disconnect.
            peer->AddRef();
            m_pGraph->Disconnect(m_pOutput);
            m_pGraph->Disconnect(peer);
            peer->Release();
        }
        if (m_pDevice != nullptr) {
            m_pDevice->Stop();
            delete m_pDevice;
            m_pDevice = nullptr;
        }
    }
    return CTransformFilter::BreakConnect(direction);
}

HRESULT CMJPEGDecoderFilter::StartStreaming() {
    CAutoLock lock(&m_csFilter);
    m_queue.SetLimit(kQueueLimit);
    if (!m_thread.Create())
        return E_FAIL;
    // Without a decompressor a pause still completes, with no picture.
    m_cue.Begin(InputFormat().bmiHeader);
    return S_OK;
}

HRESULT CMJPEGDecoderFilter::StopStreaming() {
    CAutoLock lock(&m_csFilter);
    CAutoLock receive(&m_csReceive);
    if (m_pDevice == nullptr)
        return E_FAIL;
    // The wait below relies on the halted device finishing its frames, so when halting fails the
    // method returns with the thread still running.
    const HRESULT hr = m_pDevice->Halt();
    if (FAILED(hr))
        return hr;
    WaitForSingleObject(m_queue.EmptyEvent(), INFINITE);
    m_thread.CallWorker(CMJPEGCompletionThread::kExit);
    m_thread.Close();
    m_cue.End();
    return S_OK;
}

void CMJPEGDecoderFilter::DeliverCue(IMediaSample* sample) {
    // An empty cue is delivered as well: it lets the pause complete downstream without a picture.
    // Only a missing sample sends nothing.
    IMediaSample* cue = m_cue.Decode(sample);
    if (cue == nullptr)
        return;
    m_pOutput->Deliver(cue);
    cue->Release();
}

HRESULT CMJPEGDecoderFilter::QueueSample(IMediaSample* sample) {
    WaitForSingleObject(m_queue.BelowLimitEvent(), INFINITE);
    CMJPEGRequest* request = m_queue.NewRequest(sample);
    if (request == nullptr)
        return E_OUTOFMEMORY;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    const LONG length = sample->GetActualDataLength();
    MJPEG_BUFFER_DESCRIPTOR& d = request->descriptor;
    d.Size = sizeof d;
    d.One = 1;
    d.Inner = 124;
    d.Buffer = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(data));
    d.BufferSize = static_cast<ULONG>(length);
    d.DataLength = static_cast<ULONG>(length);
    d.BufferAgain = d.Buffer;
    d.FieldsPerFrame = static_cast<ULONG>(m_pDevice->FieldsPerFrame());
    // The device gets the request first; if it refuses, nothing was queued and no reference taken,
    // so recycling the request is enough.
    if (FAILED(m_pDevice->QueueFrame(request))) {
        m_queue.Recycle(request);
        return E_FAIL;
    }
    // Taken before Append, because the completion thread may release the sample as soon as the
    // request is on the queue. A repeated sample gets one reference for each request.
    sample->AddRef();
    m_queue.Append(request);
    return S_OK;
}

HRESULT CMJPEGDecoderFilter::Receive(IMediaSample* pSample) {
    if (m_pInput->IsFlushing() || pSample->IsPreroll() == S_OK || pSample->GetActualDataLength() <= 0)
        return S_OK;
    if (m_pDevice == nullptr)
        return E_FAIL;
    // The codec reads the frame through a 32-bit address: a buffer that does not lie whole below 4 GiB is
    // refused, never cut.
    BYTE* data = nullptr;
    if (FAILED(pSample->GetPointer(&data)) || data == nullptr)
        return E_FAIL;
    const ULONG_PTR first = reinterpret_cast<ULONG_PTR>(data);
    // The end may touch 4 GiB exactly: address 0xFFFFF000 with 0x1000 bytes passes, with 0x1001 it
    // is refused.
    if (first > 0xFFFFFFFFu ||
        static_cast<ULONGLONG>(first) + static_cast<ULONG>(pSample->GetActualDataLength()) > 0x100000000ull)
        return E_FAIL;
    // Set only while paused (Run and Stop clear it).
    if (m_bCuePending.exchange(false))
        DeliverCue(pSample);

    if (m_State == State_Running) {
        CRefTime now;
        REFERENCE_TIME start = 0, stop = 0;
        if (SUCCEEDED(StreamTime(now)) && SUCCEEDED(pSample->GetTime(&start, &stop))) {
            // A frame queued now has to wait behind those already queued, so it is measured
            // against stream time plus the queue's latency.
            REFERENCE_TIME ahead = static_cast<REFERENCE_TIME>(now) + m_queue.Latency();
            if (stop < ahead) {
                // Proportion 1000 asks upstream for no change of rate; the third value says by how
                // much the frame's end has been missed.
                Quality q{Famine, 1000, ahead - stop, stop};
                m_pInput->PassNotify(q);
                // Up to 15 late frames in a row are dropped; the 16th is queued all the same and
                // resets the count, so a constantly late stream still shows a picture now and
                // then.
                if (++m_lateFrames < kLateFramesDropped)
                    return S_OK;
            }
            m_lateFrames = 0;
            if (SUCCEEDED(StreamTime(now)))
                ahead = static_cast<REFERENCE_TIME>(now) + m_queue.Latency();
            const REFERENCE_TIME duration = stop - start;
            if (start > ahead && duration != 0) {
                // An early frame is repeated to fill the gap. With 2000000 units to go and a
                // duration of 400000, n is 5 - 2 = 3, and with the call after the loop the frame
                // is queued four times. A gap under three durations gives zero or less and no
                // repeats.
                LONGLONG n = (start - ahead) / duration - 2;
                for (; n > 0; --n) {
                    const HRESULT hr = QueueSample(pSample);
                    if (FAILED(hr))
                        return hr;
                }
            }
        }
    }
    const HRESULT hr = QueueSample(pSample);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CMJPEGDecoderFilter::EndOfStream() {
    CAutoLock receive(&m_csReceive);
    // The end is passed on only when every queued frame has been finished; the receive lock keeps
    // new ones from joining meanwhile.
    WaitForSingleObject(m_queue.EmptyEvent(), INFINITE);
    return CTransformFilter::EndOfStream();
}

HRESULT CMJPEGDecoderFilter::BeginFlush() {
    const HRESULT hr = CTransformFilter::BeginFlush();
    if (FAILED(hr))
        return hr;
    // No receive lock is taken here: a Receive waiting for queue room may hold it, and it is this
    // flush that makes room.
    return m_pDevice != nullptr ? m_pDevice->Flush() : E_FAIL;
}

HRESULT CMJPEGDecoderFilter::EndFlush() {
    CAutoLock receive(&m_csReceive);
    if (m_pDevice == nullptr)
        return E_FAIL;
    // Flushes again for a frame that a Receive already under way queued after BeginFlush.
    const HRESULT hr = m_pDevice->Flush();
    if (FAILED(hr))
        return hr;
    WaitForSingleObject(m_queue.EmptyEvent(), INFINITE);
    // A seek while paused: the first frame after it is the one to show. Armed under the receive lock, so no
    // frame of the old position takes it.
    if (m_State == State_Paused)
        m_bCuePending = true;
    return CTransformFilter::EndFlush();
}

STDMETHODIMP CMJPEGDecoderFilter::Stop() {
    CAutoLock lock(&m_csFilter);
    if (m_pDevice == nullptr)
        return E_FAIL;
    m_bCuePending = false;
    // Done before the base class's Stop, which takes the receive lock: a Receive waiting for queue
    // room holds that lock until the flush lets frames finish.
    m_pDevice->Flush();
    const HRESULT hr = CTransformFilter::Stop();
    if (m_pDevice != nullptr)
        m_pDevice->Halt();
    return hr;
}

STDMETHODIMP CMJPEGDecoderFilter::Pause() {
    CAutoLock lock(&m_csFilter);
    // From Stop the first frame received shows the paused position; from Run the frame the card shows, the head
    // of the queue, or when the card has played every frame it was given, the next one to come.
    const bool fromRun = m_State == State_Running;
    // Set before the base class starts the pins, since the first frame may arrive before its Pause
    // returns.
    if (m_State == State_Stopped)
        m_bCuePending = true;
    const HRESULT hr = CTransformFilter::Pause();
    if (FAILED(hr))
        return hr;
    const HRESULT paused = m_pDevice != nullptr ? m_pDevice->Pause() : E_FAIL;
    if (fromRun && m_pOutput != nullptr && m_pOutput->IsConnected()) {
        if (IMediaSample* shown = m_queue.HeadSample()) {
            DeliverCue(shown);
            // HeadSample hands over a reference, so the frame stays valid even if the completion
            // thread releases its own meanwhile.
            shown->Release();
        } else {
            m_bCuePending = true;
        }
    }
    return paused;
}

STDMETHODIMP CMJPEGDecoderFilter::Run(REFERENCE_TIME tStart) {
    CAutoLock lock(&m_csFilter);
    m_bCuePending = false;
    HRESULT hr = CBaseFilter::Run(tStart);
    if (FAILED(hr))
        return hr;
    if (m_pDevice == nullptr)
        return E_FAIL;
    // The device starts only with a frame in hand: if none is queued within a second, Run fails.
    if (WaitForSingleObject(m_queue.HasItemsEvent(), kRunWaitMilliseconds) != WAIT_OBJECT_0)
        return E_FAIL;
    Sleep(0);
    return m_pDevice->Run();
}
