#include "trimora/ClipStreamPin.h"

#include "dshow/evcode.h"
#include "dshow/mtype.h"
#include "dshow/uuids.h"
#include "trimora/AviClipSource.h"
#include "win32/clock.h"
#include "win32/sync.h"

#include <cstdint>
#include <cstring>
#include <vector>

DWORD CSampleFeeder::ThreadProc() {
    CAviSegmentReader* reader = m_pPin->ClipSource()->Reader();
    const int kind = m_pPin->Kind();
    // Buffers come free one by one; the reader gets them together when it has none left to fill, so it and
    // this thread wake once for a run of buffers and not once a buffer. Only the buffer waited for in the
    // allocator is held here, and only while the reader has none.
    const HANDLE drained = reader->GetEmptyDrainedEvent(kind);
    const HANDLE waits[2] = {GetRequestHandle(), m_evCommitted};
    const HANDLE holding[2] = {GetRequestHandle(), drained};
    std::vector<IMediaSample*> taken;
    for (;;) {
        DWORD command = 0;
        if (CheckRequest(&command)) {
            Reply(command == CMD_END ? 1 : 0);
            if (command == CMD_END)
                break;
            continue;
        }
        // The reader still has buffers to fill: nothing is taken from the allocator meanwhile, so the pin's
        // streaming thread finds the free ones there when it reads for itself.
        if (WaitForSingleObject(drained, 0) != WAIT_OBJECT_0) {
            WaitForMultipleObjects(2, holding, FALSE, INFINITE);
            continue;
        }
        // A pin that reads for itself needs no reader now: the buffers stay with it for a while, and go to the
        // reader after the pause in case the pin now waits downstream. A command ends the pause.
        if (taken.empty() && m_pPin->TakeReadForItself() &&
            WaitForSingleObject(GetRequestHandle(), kSelfReadPause) == WAIT_OBJECT_0)
            continue;
        IMediaSample* sample = nullptr;
        HRESULT hr = S_OK;
        while (SUCCEEDED(hr = m_pPin->GetDeliveryBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT)))
            taken.push_back(sample);
        if (!taken.empty()) {
            if (!reader->PutEmptySamples(kind, taken.data(), taken.size()))
                for (IMediaSample* refused : taken)
                    refused->Release();
            taken.clear();
            continue;
        }
        // Every buffer is out: wait inside the allocator for the next one.
        if (hr == VFW_E_TIMEOUT) {
            hr = m_pPin->GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
            if (SUCCEEDED(hr)) {
                taken.push_back(sample);
                continue;
            }
        }
        // Nothing to fill: wait for a command, or for the pin's commit when that is what was missing.
        WaitForMultipleObjects(hr == VFW_E_NOT_COMMITTED ? 2 : 1, waits, FALSE, INFINITE);
    }
    for (IMediaSample* held : taken)
        held->Release();
    return 0;
}

CClipStreamPin::CClipStreamPin(LPCTSTR pObjectName, HRESULT* phr, CAviClipSource* pFilter, LPCWSTR pName, int kind)
    : CSourceStream(pObjectName, phr, pFilter, pName), m_pClipSource(pFilter), m_feeder(this), m_kind(kind) {
    HRESULT hr = S_OK;
    if (kind == 0)
        m_pPosition = std::make_unique<CStreamPosition>("Video position", GetOwner(), &hr, &m_cPinLock, this);
    else
        m_pPosition = std::make_unique<CPassiveStreamPosition>("Audio position", GetOwner(), &hr, &m_cPinLock, this);
}

CClipStreamPin::~CClipStreamPin() = default;

STDMETHODIMP CClipStreamPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IMediaPosition || riid == IID_IMediaSeeking) {
        if (!m_pPosition)
            return E_NOINTERFACE;
        return m_pPosition->NonDelegatingQueryInterface(riid, ppv);
    }
    return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
}

void CClipStreamPin::CurrentTime(LONGLONG* pTime) {
    CAutoLock lock(&m_cPinLock);
    *pTime = m_rtCurrent;
}

void CClipStreamPin::StopTime(LONGLONG* pTime) {
    CAutoLock lock(&m_cPinLock);
    *pTime = m_rtStop;
}

void CClipStreamPin::SetStopTime(LONGLONG stop) {
    CAutoLock lock(&m_cPinLock);
    m_rtStop = stop;
}

void CClipStreamPin::SetDuration(LONGLONG duration) {
    m_pPosition->SetDuration(duration);
}

LONG CClipStreamPin::TimeToSamples(LONGLONG time) {
    return m_pClipSource->Reader()->TimeToSamples(m_kind, time);
}

LONGLONG CClipStreamPin::SamplesToTime(LONG samples) {
    return m_pClipSource->Reader()->SamplesToTime(m_kind, samples);
}

HRESULT CClipStreamPin::SeekTo(LONGLONG start) {
    HRESULT hr = DeliverBeginFlush();
    if (FAILED(hr))
        return hr;
    hr = DeliverEndFlush();
    if (FAILED(hr))
        return hr;
    if (!m_pClipSource->SeekStreams(start))
        return E_FAIL;
    CAutoLock lock(&m_cPinLock);
    m_rtCurrent = start;
    return S_OK;
}

HRESULT CClipStreamPin::Active() {
    if (!IsConnected())
        return CSourceStream::Active();
    if (!m_pClipSource->StartStreams(m_kind))
        return E_FAIL;
    if (!m_feeder.Create())
        return E_FAIL;
    if (FAILED(CSourceStream::Active())) {
        // The graph sends no stop after a failed pause: the threads begun here end here.
        Inactive();
        return E_FAIL;
    }
    m_feeder.SetCommitted(true);
    // The first samples are read before the graph runs.
    Sleep(1000);
    return S_OK;
}

HRESULT CClipStreamPin::Inactive() {
    // Before the decommit: a feeder that finds no buffer then waits for its end command.
    m_feeder.SetCommitted(false);
    if (ThreadExists())
        Stop();
    HRESULT hr = CSourceStream::Inactive();
    if (!IsConnected())
        return hr;
    if (m_feeder.ThreadExists()) {
        m_feeder.CallWorker(CSampleFeeder::CMD_END);
        m_feeder.Close();
    }
    if (!m_pClipSource->StopStreams())
        return E_FAIL;
    return hr;
}

HRESULT CClipStreamPin::BreakConnect() {
    if (ThreadExists())
        Stop();
    return CSourceStream::BreakConnect();
}

HRESULT CClipStreamPin::DoBufferProcessingLoop() {
    CAviSegmentReader* reader = m_pClipSource->Reader();
    HANDLE handles[3] = {GetRequestHandle(), reader->GetFilledEvent(m_kind), reader->GetDoneEvent()};
    if (!handles[0] || !handles[1] || !handles[2]) {
        m_pFilter->NotifyEvent(EC_ERRORABORT, E_FAIL, 0);
        return E_FAIL;
    }
    std::vector<IMediaSample*> reclaimed;
    // The time stamps of a run count from where the last seek put the reader: the renderer adds it to report
    // the position on the timeline.
    bool segmentSent = false;
    reclaimed.reserve(static_cast<size_t>(reader->GetBufferCount(m_kind)));
    for (;;) {
        Command com;
        if (CheckRequest(&com)) {
            if (com == CMD_STOP)
                return S_FALSE;
            Reply(com == CMD_RUN || com == CMD_PAUSE ? S_OK : static_cast<DWORD>(E_UNEXPECTED));
            continue;
        }
        // Nothing read yet: this thread reads the next frame itself rather than sleep until the reader thread
        // has read it. The buffers the reader holds come back first, so that it does not read beside this
        // thread and wait for the read state at every frame; one is read into and the rest go back to the
        // allocator, else a free buffer of the allocator is read into.
        if (WaitForSingleObject(handles[1], 0) == WAIT_TIMEOUT) {
            IMediaSample* spare = nullptr;
            reclaimed.clear();
            reader->TakeEmptySamples(m_kind, &reclaimed);
            if (!reclaimed.empty()) {
                spare = reclaimed.back();
                reclaimed.pop_back();
                for (IMediaSample* unused : reclaimed)
                    unused->Release();
            } else if (FAILED(GetDeliveryBuffer(&spare, nullptr, nullptr, AM_GBF_NOWAIT))) {
                spare = nullptr;
            }
            if (reader->ReadAhead(m_kind, spare))
                m_bReadForItself.store(true, std::memory_order_relaxed);
        }
        const DWORD wake = WaitForMultipleObjects(3, handles, FALSE, INFINITE);
        if (wake == WAIT_OBJECT_0)
            continue;
        if (wake == WAIT_OBJECT_0 + 1) {
            IMediaSample* sample = nullptr;
            if (!reader->GetFilledSample(m_kind, &sample))
                continue; // taken by a stop in between
            const LONGLONG segmentStart = m_pClipSource->SeekStart();
            REFERENCE_TIME start = 0, stop = 0;
            if (SUCCEEDED(sample->GetTime(&start, &stop))) {
                CAutoLock lock(&m_cPinLock);
                m_rtCurrent = segmentStart + start;
            }
            if (!segmentSent) {
                segmentSent = true;
                LONGLONG end = 0;
                StopTime(&end);
                DeliverNewSegment(segmentStart, end, 1.0);
            }
            const HRESULT hr = Deliver(sample);
            sample->Release();
            if (hr != S_OK)
                return S_OK;
            continue;
        }
        if (wake == WAIT_OBJECT_0 + 2) {
            // A read failure ends the stream as an error, after what was read.
            if (reader->RunFailed())
                m_pFilter->NotifyEvent(EC_ERRORABORT, E_FAIL, 0);
            DeliverEndOfStream();
            WaitForSingleObject(handles[0], INFINITE);
            continue;
        }
        return E_FAIL;
    }
}

HRESULT CClipStreamPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
    CAutoLock lock(m_pClipSource->pStateLock());
    CAviSegmentReader* reader = m_pClipSource->Reader();
    // Whole cache lines a buffer: the buffers lie back to back in the allocator's block, and a read into a buffer
    // that starts inside a line copies markedly slower.
    const DWORD largest = reader->GetMaxSampleSize(m_kind);
    pProps->cbBuffer = static_cast<LONG>(largest <= 0x7FFFFFC0u ? (largest + 63) & ~63u : largest);
    pProps->cBuffers = static_cast<LONG>(reader->GetBufferCount(m_kind));
    if (pProps->cbAlign < 1)
        pProps->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual = {};
    HRESULT hr = pAlloc->SetProperties(pProps, &actual);
    if (FAILED(hr))
        return hr;
    if (actual.cBuffers < 1 || actual.cbBuffer < pProps->cbBuffer)
        return E_FAIL;
    return S_OK;
}

CClipVideoPin::CClipVideoPin(HRESULT* phr, CAviClipSource* pFilter)
    : CClipStreamPin("Video pin", phr, pFilter, u"Video", 0) {}

HRESULT CClipVideoPin::GetMediaType(CMediaType* pmt) {
    CAutoLock lock(m_pClipSource->pStateLock());
    BITMAPINFOHEADER header = {};
    if (!CAviSegmentReader::ReadVideoFormat(m_pClipSource->FileOf(0).c_str(), m_pClipSource->StreamOf(0),
                                            reinterpret_cast<BYTE*>(&header)))
        return E_FAIL;
    auto* vi = reinterpret_cast<VIDEOINFO*>(pmt->AllocFormatBuffer(sizeof(VIDEOINFO)));
    if (!vi)
        return E_OUTOFMEMORY;
    std::memset(vi, 0, sizeof(VIDEOINFO));
    vi->bmiHeader = header;
    vi->AvgTimePerFrame = SamplesToTime(1);
    pmt->SetType(&MEDIATYPE_Video);
    const GUID subtype = GetBitmapSubtype(&header);
    pmt->SetSubtype(&subtype);
    pmt->SetFormatType(&FORMAT_VideoInfo);
    pmt->SetTemporalCompression(FALSE);
    pmt->SetSampleSize(header.biSizeImage);
    return S_OK;
}

CClipAudioPin::CClipAudioPin(HRESULT* phr, CAviClipSource* pFilter)
    : CClipStreamPin("Audio pin", phr, pFilter, u"Audio", 1) {}

HRESULT CClipAudioPin::GetMediaType(CMediaType* pmt) {
    CAutoLock lock(m_pClipSource->pStateLock());
    WAVEFORMATEX format = {};
    if (!CAviSegmentReader::ReadWaveFormat(m_pClipSource->FileOf(1).c_str(), m_pClipSource->StreamOf(1),
                                           reinterpret_cast<BYTE*>(&format)))
        return E_FAIL;
    auto* wf = reinterpret_cast<WAVEFORMATEX*>(pmt->AllocFormatBuffer(sizeof(WAVEFORMATEX)));
    if (!wf)
        return E_OUTOFMEMORY;
    *wf = format;
    pmt->SetType(&MEDIATYPE_Audio);
    pmt->SetSubtype(&GUID_NULL);
    pmt->SetFormatType(&FORMAT_WaveFormatEx);
    pmt->SetTemporalCompression(FALSE);
    pmt->SetSampleSize(m_pClipSource->Reader()->GetMaxSampleSize(1));
    return S_OK;
}
