// The splitter base's input pin and its pull thread.
#include "codeckit/SplitterInputPin.h"

#include "SplitterLimits.h"

#include "codeckit/BaseSplitter.h"
#include "codeckit/codeckit.h"
#include "dshow/evcode.h"
#include "dshow/vfwmsgs.h"

#include <algorithm>
#include <vector>

using telvio::codeckit::splitter::kReadSize;

namespace {

// Reads the connected source through IAsyncReader on a worker thread and passes the bytes to the
// filter's parser. When m_pPull is set, that object does the reading, and the methods here just
// forward position, start and stop to it. Otherwise CallWorker sends commands to ThreadProc, which
// runs Pull until the input ends, a read fails, the parser declines data or another command
// arrives. m_llStart carries the start position from a seek to the next pull.
constexpr DWORD kGrowWaitMs = 60;

} // namespace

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
    // The query gives a reference that m_pReader then owns. A reader left from an earlier
    // connection attempt is released first, or it would leak.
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
    // Reading must stop before the reader is released, because both the worker and Inactive use
    // m_pReader.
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

// Activation starts no reading; StartPull does that separately.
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
    // Returns as soon as the thread has accepted the command, not when the pull is done. A pull
    // already under way notices the request, returns, and is started afresh from m_llStart.
    CallWorker(CMD_RUN);
    return S_OK;
}

HRESULT CSplitterInputPin::Inactive() {
    if (m_pPull)
        return m_pPull->StopReading();
    if (!ThreadExists())
        return S_FALSE;
    // The flush releases a SyncRead in which the thread may be blocked; without it CallWorker
    // could wait on that read. Flushing ends only after the thread has answered, so it cannot
    // block in another read in between.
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
    // The thread still exists after it has reached the end of the input, so a seek from there
    // resumes reading too. With no thread, only the position is kept for the next StartPull.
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
    // Cleared before restarting, so a second call without a new StopForSeek does nothing.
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
        // The reply comes before the command is carried out, so a caller of CMD_RUN is not held
        // for the whole pull. CMD_STOP needs no branch: its being answered at all proves that Pull
        // has returned.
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
    // QueryPinInfo adds a reference to pFilter, which is released below. A source without
    // ITimeShiftFileSource counts as not growing.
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
        // CheckRequest only peeks; the command stays pending for GetRequest in ThreadProc.
        if (CheckRequest(&cmd))
            return;
        LONGLONG total = 0, available = 0;
        if (FAILED(m_pReader->Length(&total, &available)))
            total = 0;
        // A failed Length gives a total of 0 and so lands here as well. A growing file is polled
        // until more data appears, with the request check run on each round.
        if (position >= total) {
            if (UpstreamGrowing()) {
                Sleep(kGrowWaitMs);
                continue;
            }
            m_splitter->EndOfInput();
            return;
        }
        // The last read is cut to what remains: with a total of 150000 and position 131072, n is
        // 18928.
        LONG n = static_cast<LONG>(std::min<LONGLONG>(kReadSize, total - position));
        HRESULT hr = m_pReader->SyncRead(position, n, buffer.data());
        if (FAILED(hr)) {
            // VFW_E_WRONG_STATE is not reported as a playback error; the input is ended in either
            // case.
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
