/*
 * Reads samples from an AVI stream on the worker thread, stamps them with times and delivers them
 * downstream. The position object hands over a span through SetStream; FillBuffer plays it from
 * m_lCurrent and, once outside it, calls the position's Advance for the next one. The video pin
 * then moves m_lCurrent further to drop frames, while the audio pin resamples by dropping or
 * repeating blocks when the rate is not 1. Span, rate and place are shared by the worker, seeks
 * and quality notices, and m_cPinLock guards them; the position object is given the same lock.
 */
#include "orvis/AviStreamPin.h"

#include "dshow/evcode.h"
#include "dshow/mtype.h"
#include "dshow/uuids.h"
#include "orvis/ClipStreamPosition.h"

#include <cmath>
#include <cstring>
#include <utility>

CAviStreamPin::CAviStreamPin(LPCTSTR pObjectName, HRESULT* phr, CSource* pFilter, LPCWSTR pName)
    : CSourceStream(pObjectName, phr, pFilter, pName) {}

CAviStreamPin::~CAviStreamPin() {
    // The worker goes first: it reads through the position's stream.
    if (CAMThread::ThreadExists()) {
        // Stop gets the worker out of the playing loop, exit ends its thread procedure, and Close
        // waits for the thread to be gone.
        CallWorker(CMD_STOP);
        CallWorker(CMD_EXIT);
        Close();
    }
    m_pPosition.reset();
    if (m_pStream)
        AVIStreamRelease(m_pStream);
}

STDMETHODIMP CAviStreamPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IMediaPosition || riid == IID_IMediaSeeking) {
        if (!m_pPosition)
            return E_NOINTERFACE;
        // The position has the pin's owner as its outer unknown, so its ordinary QueryInterface
        // would come back here without end; the non-delegating one answers directly.
        return m_pPosition->NonDelegatingQueryInterface(riid, ppv);
    }
    return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
}

void CAviStreamPin::CurrentTime(LONGLONG* pTime) {
    *pTime = m_pPosition ? m_pPosition->SamplesToTime(m_lCurrent) : 0;
}

void CAviStreamPin::StopTime(LONGLONG* pTime) {
    *pTime = 0;
}

LONG CAviStreamPin::TimeToSamples(LONGLONG time) {
    // The position is made in the derived constructor, so there may be none yet.
    return m_pPosition ? m_pPosition->TimeToSamples(time) : 0;
}

LONGLONG CAviStreamPin::SamplesToTime(LONG samples) {
    return m_pPosition ? m_pPosition->SamplesToTime(samples) : 0;
}

bool CAviStreamPin::IsKeyFrame(LONG sample) const {
    // The backward search includes the sample itself: with key frames at 0 and 15, 15 finds 15 and
    // is one, 16 finds 15 and is not.
    return m_pStream && AVIStreamFindSample(m_pStream, sample, FIND_PREV | FIND_KEY) == sample;
}

// Sets m_lCurrent from the span, so the span, rate and samples per read must be set first. Forward
// it takes the first key frame at or after m_lFirst: with keys at 0, 15 and 30 and a span from 10,
// play begins at 15. Backward it searches down from the last read of the span. Without a key frame
// the starting point itself is used.
void CAviStreamPin::PlaceAtKeyFrame() {
    if (!m_pStream)
        return;
    if (m_dRate > 0) {
        const LONG key = AVIStreamFindSample(m_pStream, m_lFirst, FIND_NEXT | FIND_KEY);
        m_lCurrent = key >= 0 ? key : m_lFirst;
    } else {
        const LONG from = m_lEnd - m_lSamplesPerRead;
        const LONG key = AVIStreamFindSample(m_pStream, from, FIND_PREV | FIND_KEY);
        m_lCurrent = key >= 0 ? key : from;
    }
}

HRESULT CAviStreamPin::SetStream(PAVISTREAM pStream, LONG bufferSize, LONG samplesPerRead, LONGLONG timeOffset,
                                 LONG first, LONG end, double rate, bool flush) {
    CAutoLock lock(&m_cPinLock);
    // FillBuffer divides by the rate, so 0 is refused. An empty span, end equal to first, is
    // allowed: FillBuffer then goes straight on to Advance.
    if (end < first || rate == 0)
        return E_FAIL;
    // The new reference is taken before the old one is dropped, so passing the current stream
    // again cannot free it.
    if (pStream)
        AVIStreamAddRef(pStream);
    if (m_pStream)
        AVIStreamRelease(m_pStream);
    m_pStream = pStream;
    m_lBufferSize = bufferSize;
    // At least 1, so that a read can make progress.
    m_lSamplesPerRead = std::max<LONG>(1, samplesPerRead);
    m_lFirst = first;
    m_lEnd = end;
    m_dRate = rate;
    PlaceAtKeyFrame();
    // A flush marks a jump: queued data is thrown away and the stamps start again from 0 in a new
    // segment. Without it the span follows on from the one before, and timeOffset places its
    // stamps after those already sent.
    if (flush) {
        HRESULT hr = DeliverBeginFlush();
        if (SUCCEEDED(hr))
            hr = DeliverEndFlush();
        m_bDiscontinuity = true;
        m_bNewSegment = true;
        m_rtOffset = 0;
        // An unconnected pin has nobody to flush, which is no failure.
        if (FAILED(hr) && hr != VFW_E_NOT_CONNECTED)
            return hr;
    } else {
        m_rtOffset = timeOffset;
    }
    // The cast is valid because the video pin sets m_bVideo before a stream can arrive. Buffer
    // size and rate may both have changed, so the conversion buffer is sized anew.
    if (!m_bVideo)
        return static_cast<CAviAudioPin*>(this)->ResizeConversion();
    return S_OK;
}

HRESULT CAviStreamPin::SetRate(double rate) {
    CAutoLock lock(&m_cPinLock);
    if (rate == 0)
        return E_FAIL;
    m_dRate = rate;
    return S_OK;
}

// A new worker starts at the beginning of the span, wherever the last one stopped.
HRESULT CAviStreamPin::OnThreadCreate() {
    CAutoLock lock(&m_cPinLock);
    PlaceAtKeyFrame();
    m_bDiscontinuity = true;
    m_bNewSegment = true;
    m_rtOffset = 0;
    return S_OK;
}

HRESULT CAviStreamPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
    CAutoLock lock(&m_cPinLock);
    pProps->cBuffers = 16;
    pProps->cbBuffer = m_lBufferSize;
    if (pProps->cbAlign < 1)
        pProps->cbAlign = 1;
    // The allocator may settle on other values than those asked for; a buffer smaller than
    // m_lBufferSize could not hold a full read.
    ALLOCATOR_PROPERTIES actual = {};
    HRESULT hr = pAlloc->SetProperties(pProps, &actual);
    if (FAILED(hr))
        return hr;
    return actual.cbBuffer < m_lBufferSize || actual.cBuffers < 1 ? E_FAIL : S_OK;
}

HRESULT CAviStreamPin::GetMediaType(CMediaType* pmt) {
    CAutoLock lock(&m_cPinLock);
    if (!m_pStream)
        return E_FAIL;
    // The first call, without a buffer, just asks for the size of the format.
    LONG size = 0;
    if (AVIStreamReadFormat(m_pStream, 0, nullptr, &size) != AVIERR_OK || size <= 0)
        return E_FAIL;
    if (m_bVideo) {
        auto* vi = reinterpret_cast<VIDEOINFO*>(pmt->AllocFormatBuffer(sizeof(VIDEOINFO)));
        if (!vi)
            return E_OUTOFMEMORY;
        std::memset(vi, 0, sizeof(VIDEOINFO));
        // A format longer than the room behind the VIDEOINFO header fields is cut, so that it
        // cannot run over the block.
        LONG take = std::min<LONG>(size, static_cast<LONG>(sizeof(VIDEOINFO) - offsetof(VIDEOINFO, bmiHeader)));
        if (AVIStreamReadFormat(m_pStream, 0, &vi->bmiHeader, &take) != AVIERR_OK)
            return E_FAIL;
        // The length of one frame in 100 ns units, 400,000 at 25 frames a second.
        vi->AvgTimePerFrame = SamplesToTime(1);
        pmt->SetType(&MEDIATYPE_Video);
        const GUID subtype = GetBitmapSubtype(&vi->bmiHeader);
        pmt->SetSubtype(&subtype);
        pmt->SetFormatType(&FORMAT_VideoInfo);
        pmt->SetSampleSize(vi->bmiHeader.biSizeImage);
    } else {
        BYTE* format = pmt->AllocFormatBuffer(static_cast<ULONG>(size));
        if (!format)
            return E_OUTOFMEMORY;
        if (AVIStreamReadFormat(m_pStream, 0, format, &size) != AVIERR_OK)
            return E_FAIL;
        pmt->SetType(&MEDIATYPE_Audio);
        pmt->SetSubtype(&GUID_NULL);
        pmt->SetFormatType(&FORMAT_WaveFormatEx);
        pmt->SetSampleSize(static_cast<ULONG>(m_lBufferSize));
    }
    pmt->SetTemporalCompression(FALSE);
    return S_OK;
}

// Backward, the block read ends at the current sample: at 20 with a count of 4 it covers 17 to 20.
// The caller must hold the lock and have a stream.
HRESULT CAviStreamPin::ReadSamples(BYTE* pBuffer, LONG cbBuffer, LONG* pBytes, LONG* pSamples) {
    const LONG left = m_dRate > 0 ? m_lEnd - m_lCurrent : m_lCurrent - m_lFirst;
    const LONG count = std::min(m_lSamplesPerRead, left);
    const LONG from = m_dRate > 0 ? m_lCurrent : m_lCurrent - count + 1;
    if (AVIStreamRead(m_pStream, from, count, pBuffer, cbBuffer, pBytes, pSamples) != AVIERR_OK)
        return E_FAIL;
    return S_OK;
}

HRESULT CAviStreamPin::FillBuffer(IMediaSample* pSample) {
    // Held across Advance and the read, so a seek cannot change the span halfway. The position may
    // call SetStream meanwhile, since the same thread can enter the lock again.
    CAutoLock lock(&m_cPinLock);
    // Advance returns 1 when nothing is left, which becomes S_FALSE, the end of stream. If it
    // succeeds but the place still lies outside the span, that counts as the end too.
    if (!m_pStream || m_lCurrent < m_lFirst || m_lCurrent >= m_lEnd) {
        const HRESULT hr = m_pPosition ? m_pPosition->Advance() : E_FAIL;
        if (hr == 1)
            return S_FALSE;
        if (FAILED(hr))
            return hr;
        if (m_lCurrent < m_lFirst || m_lCurrent >= m_lEnd)
            return S_FALSE;
    }
    BYTE* data = nullptr;
    pSample->GetPointer(&data);
    LONG bytes = 0, samples = 0;
    HRESULT hr = ReadSamples(data, pSample->GetSize(), &bytes, &samples);
    if (FAILED(hr))
        return hr;
    pSample->SetActualDataLength(bytes);
    const LONG c = m_lCurrent;
    const LONG next = m_dRate > 0 ? c + samples : c - samples;
    const double rate = std::fabs(m_dRate);
    // Stamps are measured from the edge where play enters the span, so they rise in both
    // directions. At 25 frames a second, rate 2 and offset 0, sample 110 of a span from 100 starts
    // at 10 * 400,000 / 2 = 2,000,000 and stops at 2,200,000.
    LONGLONG start = 0, stop = 0;
    if (m_dRate > 0) {
        start = m_rtOffset + static_cast<LONGLONG>(SamplesToTime(c - m_lFirst) / rate);
        stop = m_rtOffset + static_cast<LONGLONG>(SamplesToTime(next - m_lFirst) / rate);
    } else {
        start = m_rtOffset + static_cast<LONGLONG>(SamplesToTime(m_lEnd - c) / rate);
        stop = m_rtOffset + static_cast<LONGLONG>(SamplesToTime(m_lEnd - next) / rate);
    }
    pSample->SetTime(&start, &stop);
    pSample->SetSyncPoint(IsKeyFrame(c));
    pSample->SetPreroll(FALSE);
    pSample->SetDiscontinuity(m_bDiscontinuity);
    m_bDiscontinuity = false;
    // AfterFill adds its skip to the new place, so this must come first. The next stamp is
    // computed from where play really lands, so dropped frames leave a gap and do not shift the
    // timing.
    m_lCurrent = next;
    AfterFill();
    return S_OK;
}

// Runs on the worker until a stop command, an error or a refusal from downstream. The pin lock is
// not held while delivering, so a blocked renderer does not hold up seeks.
HRESULT CAviStreamPin::DoBufferProcessingLoop() {
    Command com;
    OnThreadStartPlay();
    for (;;) {
        while (!CheckRequest(&com)) {
            IMediaSample* pSample = nullptr;
            HRESULT hr = GetDeliveryBuffer(&pSample, nullptr, nullptr, 0);
            if (FAILED(hr)) {
                // Without a buffer, waiting briefly on the request handle avoids a busy loop and
                // still lets a command through at once.
                WaitForSingleObject(GetRequestHandle(), 1);
                continue;
            }
            hr = FillBuffer(pSample);
            if (hr == S_OK) {
                // The time stamps count from the window's start: the renderer adds it to report the position.
                bool segment = false;
                LONGLONG start = 0, stop = 0;
                double rate = 1.0;
                {
                    // Flag and window are taken together under the lock, so a seek cannot mix old
                    // and new values. The segment must go out before its first sample.
                    CAutoLock lock(&m_cPinLock);
                    segment = std::exchange(m_bNewSegment, false) && m_pPosition;
                    if (segment) {
                        start = m_pPosition->WindowStart();
                        stop = m_pPosition->WindowStop();
                        rate = m_pPosition->WindowRate();
                    }
                }
                if (segment)
                    DeliverNewSegment(start, stop, rate);
                hr = Deliver(pSample);
                pSample->Release();
                // Anything but S_OK means downstream takes no more, for instance during a flush;
                // the thread goes back to waiting for a command.
                if (hr != S_OK)
                    return S_OK;
            } else if (hr == S_FALSE) {
                // The end: wait in the loop for what the graph says next.
                pSample->Release();
                DeliverEndOfStream();
                // Without this wait the loop would fill again and send a second end of stream.
                WaitForSingleObject(GetRequestHandle(), INFINITE);
            } else {
                // The error first: the end of stream lets the renderer report a completion.
                pSample->Release();
                m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
                DeliverEndOfStream();
                return hr;
            }
        }
        // The stop is left unanswered on purpose: the request stays pending, and the base class's
        // thread procedure picks it up and replies.
        if (com == CMD_STOP)
            return S_FALSE;
        Reply(com == CMD_RUN || com == CMD_PAUSE ? S_OK : static_cast<DWORD>(E_UNEXPECTED));
    }
}

CAviVideoPin::CAviVideoPin(HRESULT* phr, CSource* pFilter, LPCWSTR pName, IClipList* pList)
    : CAviStreamPin("Video pin", phr, pFilter, pName) {
    // Must precede Initialize: while it is false, SetStream treats the pin as an audio pin.
    m_bVideo = true;
    HRESULT hr = S_OK;
    m_pPosition = std::make_unique<CClipVideoPosition>(&hr, &m_cPinLock, this, GetOwner(), pList);
    hr = m_pPosition->Initialize();
    if (phr && FAILED(hr))
        *phr = hr;
}

// A Proportion under 1000 asks for fewer frames. 400 gives a ratio of 2.5: one frame is skipped
// after each fill and the fraction 0.5 adds another every second time, so single-frame reads
// advance by 2, 3, 2, 3. From 1000 up nothing is skipped.
STDMETHODIMP CAviVideoPin::Notify(IBaseFilter*, Quality q) {
    CAutoLock lock(&m_cPinLock);
    m_dSkipAccumulator = 0;
    if (q.Proportion > 0 && q.Proportion < 1000) {
        const double ratio = 1000.0 / q.Proportion;
        m_lFramesToSkip = static_cast<LONG>(ratio) - 1;
        m_dSkipFraction = ratio - static_cast<LONG>(ratio);
    } else {
        m_lFramesToSkip = 0;
        m_dSkipFraction = 0;
    }
    // Lateness is made up by jumping in the direction of play. 800,000 units late at 25 frames a
    // second is 2 frames at rate 1 and 4 at rate 2. A jump past the span is caught by FillBuffer,
    // which then advances.
    if (q.Late > 0) {
        const LONG n = TimeToSamples(static_cast<LONGLONG>(q.Late * std::fabs(m_dRate)));
        m_lCurrent += m_dRate > 0 ? n : -n;
    }
    return S_OK;
}

HRESULT CAviVideoPin::OnThreadCreate() {
    // Skips asked for during the last play must not carry over into a new one.
    m_dSkipFraction = m_dSkipAccumulator = 0;
    m_lFramesToSkip = 0;
    return CAviStreamPin::OnThreadCreate();
}

// Called by FillBuffer with the lock held. The accumulator carries the fraction between fills, and
// a full 1 is paid out as one more skipped read.
void CAviVideoPin::AfterFill() {
    LONG k = m_lFramesToSkip;
    m_dSkipAccumulator += m_dSkipFraction;
    if (m_dSkipAccumulator >= 1) {
        m_dSkipAccumulator -= 1;
        ++k;
    }
    m_lCurrent += (m_dRate > 0 ? k : -k) * m_lSamplesPerRead;
}

CAviAudioPin::CAviAudioPin(HRESULT* phr, CSource* pFilter, LPCWSTR pName, IClipList* pList)
    : CAviStreamPin("Audio pin", phr, pFilter, pName) {
    HRESULT hr = S_OK;
    m_pPosition = std::make_unique<CClipAudioPosition>(&hr, &m_cPinLock, this, GetOwner(), pList);
    hr = m_pPosition->Initialize();
    if (phr && FAILED(hr))
        *phr = hr;
}

// Makes room for the source data behind one output buffer, in whole blocks rounded up: 1000 bytes
// with blocks of 4 at rate 1.5 need 375 blocks, 1500 bytes. A sample size of 0 means samples of
// varying size, which cannot be picked block by block, so it fails.
HRESULT CAviAudioPin::ResizeConversion() {
    if (!m_pStream)
        return S_OK;
    AVISTREAMINFOA info = {};
    if (AVIStreamInfoA(m_pStream, &info, sizeof info) != AVIERR_OK || info.dwSampleSize == 0)
        return E_FAIL;
    m_lBlockSize = static_cast<LONG>(info.dwSampleSize);
    const double blocks = std::ceil(std::fabs(m_dRate) * (static_cast<double>(m_lBufferSize) / m_lBlockSize));
    m_conversion.resize(static_cast<size_t>(blocks) * static_cast<size_t>(m_lBlockSize));
    return S_OK;
}

HRESULT CAviAudioPin::ReadSamples(BYTE* pBuffer, LONG cbBuffer, LONG* pBytes, LONG* pSamples) {
    // At normal speed the data goes straight into the output buffer.
    if (m_dRate == 1.0)
        return CAviStreamPin::ReadSamples(pBuffer, cbBuffer, pBytes, pSamples);
    const double rate = std::fabs(m_dRate);
    const LONG left = m_dRate > 0 ? m_lEnd - m_lCurrent : m_lCurrent - m_lFirst;
    // Reads as much source as the output will stand for at this rate, but not beyond the span.
    const LONG n = std::min(static_cast<LONG>(rate * m_lSamplesPerRead), left);
    const LONG from = m_dRate > 0 ? m_lCurrent : m_lCurrent - n + 1;
    LONG bytes = 0, samples = 0;
    if (n <= 0 || m_conversion.empty() ||
        AVIStreamRead(m_pStream, from, n, m_conversion.data(), static_cast<LONG>(m_conversion.size()), &bytes,
                      &samples) != AVIERR_OK)
        return E_FAIL;
    const LONG blocks = bytes / m_lBlockSize;
    const LONG step = static_cast<LONG>(rate);
    const double fractionStep = rate - step;
    // Carries the part of the rate below one block. At rate 1.5, blocks 0, 1, 2, 4, 5 are copied
    // out of six; at 0.5 the step is 0 and blocks repeat as 0, 0, 0, 1, 1, 2, 2.
    double fraction = 0;
    LONG produced = 0;
    for (LONG i = 0; i < blocks && produced + m_lBlockSize <= cbBuffer;) {
        // Backward, blocks are taken from the end of the data; the bytes within a block keep their
        // order.
        const LONG block = m_dRate > 0 ? i : blocks - 1 - i;
        std::memcpy(pBuffer + produced, m_conversion.data() + static_cast<size_t>(block) * m_lBlockSize,
                    static_cast<size_t>(m_lBlockSize));
        produced += m_lBlockSize;
        LONG advance = step;
        if (fraction >= 1) {
            fraction -= 1;
            ++advance;
        }
        fraction += fractionStep;
        i += advance;
    }
    // The byte count is what was written, but the sample count is what was read from the source:
    // FillBuffer moves on by it and divides by the rate for the stamps.
    if (produced == 0)
        return E_FAIL;
    *pBytes = produced;
    *pSamples = samples;
    return S_OK;
}
