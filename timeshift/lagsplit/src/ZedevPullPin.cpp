#include "lagsplit/ZedevPullPin.h"

#include "dshow/vfwmsgs.h"
#include "timeshift/Trace.h"

#include <windows.h>

namespace {
constexpr LONGLONG kUnits = 10000000;
}

HRESULT CZedevPullPin::Connect(IUnknown* pUnk, IMemAllocator* pAlloc, BOOL bSync) {
    HRESULT hr = CPullPin::Connect(pUnk, pAlloc, bSync);
    if (SUCCEEDED(hr)) {
        CAutoLock times(&m_TimesLock);
        m_tConnectLength = m_tDuration;
    }
    return hr;
}

HRESULT CZedevPullPin::DecideAllocator(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
    ALLOCATOR_PROPERTIES request{};
    if (!pProps) {
        request.cBuffers = 3;
        request.cbBuffer = 65536;
        request.cbAlign = 1;
        request.cbPrefix = 0;
        pProps = &request;
    }
    return CPullPin::DecideAllocator(pAlloc, pProps);
}

// Also called by the worker while the application thread holds the state lock (a seek waiting for the
// worker), so only the times' own lock is taken; the reader stays while a worker exists.
HRESULT CZedevPullPin::Duration(REFERENCE_TIME* pDuration) {
    IAsyncReader* reader = m_pReader;
    if (!reader)
        return VFW_E_NOT_CONNECTED;
    LONGLONG total = 0, available = 0;
    HRESULT hr = reader->Length(&total, &available);
    if (FAILED(hr))
        return hr;
    CAutoLock lock(&m_TimesLock);
    m_tDuration = m_tStop = total * kUnits;
    if (pDuration)
        *pDuration = m_tDuration;
    return S_OK;
}

HRESULT CZedevPullPin::Active() {
    Duration(nullptr);
    return CPullPin::Active();
}

void CZedevPullPin::Process() {
    REFERENCE_TIME duration = 0;
    if (FAILED(Duration(&duration)))
        return;
    REFERENCE_TIME start, connectLength;
    {
        CAutoLock lock(&m_TimesLock);
        start = m_tStart;
        connectLength = m_tConnectLength;
    }
    // A start beyond the length ends a file that never grew; a growing file is waited for below.
    if (start > duration && duration == connectLength) {
        EndOfStream();
        return;
    }
    ALLOCATOR_PROPERTIES props{};
    m_pAlloc->GetProperties(&props);
    LONGLONG align = props.cbAlign > 0 ? props.cbAlign : 1;
    LONGLONG startByte = start / kUnits / align * align;
    REFERENCE_TIME tStart = startByte * kUnits;
    REFERENCE_TIME tCurrent = tStart;
    REFERENCE_TIME tStop = duration;
    REFERENCE_TIME tAlignStop = (duration / kUnits + align - 1) / align * align * kUnits;
    PassStarting(startByte);
    bool first = true;
    for (;;) {
        DWORD cmd;
        if (CheckRequest(&cmd))
            return;
        IMediaSample* sample = nullptr;
        HRESULT hr = m_pAlloc->GetBuffer(&sample, nullptr, nullptr, 0);
        if (FAILED(hr)) {
            timeshift::Trace("CZedevPullPin::Process -> No buffer (%08X)\n", static_cast<unsigned>(hr));
            OnError(hr);
            return;
        }
        REFERENCE_TIME tStopThis = tCurrent + sample->GetSize() * kUnits;
        while (tStopThis > tAlignStop) {
            REFERENCE_TIME now = 0;
            if (FAILED(Duration(&now))) {
                sample->Release();
                return;
            }
            tAlignStop = now;
            if (CheckRequest(&cmd)) {
                sample->Release();
                return;
            }
            if (now == connectLength) {
                // The file never grew: its last, shorter buffer is delivered before the end.
                if (now > tCurrent) {
                    tStopThis = now;
                    break;
                }
                sample->Release();
                EndOfStream();
                return;
            }
            if (tStopThis <= tAlignStop)
                break;
            // 60 ms, or less when a command arrives (a seek or stop ends the waiting pass at once), or, with a
            // growth wait, when the source holds the whole buffer.
            TS_GROWTH_WAIT wait;
            void* context;
            {
                CAutoLock lock(&m_TimesLock);
                wait = m_growthWait;
                context = m_growthContext;
            }
            if (wait)
                wait(tStopThis / kUnits, GetRequestHandle(), kWaitMs, context);
            else
                WaitForSingleObject(GetRequestHandle(), kWaitMs);
        }
        if (tStop < tStopThis)
            tStop = tStopThis;
        REFERENCE_TIME ts = tCurrent, te = tStopThis;
        sample->SetTime(&ts, &te);
        tCurrent = tStopThis;
        if (first) {
            sample->SetDiscontinuity(TRUE);
            first = false;
        }
        hr = m_pReader->SyncReadAligned(sample);
        if (FAILED(hr)) {
            timeshift::Trace("CZedevPullPin::Process -> The read failed (%08X)\n", static_cast<unsigned>(hr));
            sample->Release();
            OnError(hr);
            return;
        }
        REFERENCE_TIME rs = ts - tStart, re = te - tStart;
        sample->SetTime(&rs, &re);
        hr = Receive(sample);
        sample->Release();
        if (hr != S_OK) {
            timeshift::Trace("CZedevPullPin::Process -> Delivery ended (%08X)\n", static_cast<unsigned>(hr));
            if (FAILED(hr))
                OnError(hr);
            return;
        }
    }
}
