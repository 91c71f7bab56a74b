// A test sink that logs what reaches its input pin and can hold a sample in Receive, as a renderer holds a
// picture until its time.
#pragma once

#include "codeckit_fixtures.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace telvio::codeckittest {

// Takes every sample and logs what arrives: D data (with its start), S new segment, F / f begin / end of a
// flush, X end of stream. With holding on, Receive keeps a sample until it is released, the pin flushes or
// the filter stops.
class LoggingSinkPin : public CBaseInputPin {
public:
    LoggingSinkPin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr, const GUID& major)
        : CBaseInputPin(TEXT("logging sink input"), filter, lock, phr, u"Input"), m_major(major) {}

    HRESULT CheckMediaType(const CMediaType* pmt) override {
        return *pmt->Type() == m_major ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    STDMETHODIMP Receive(IMediaSample* sample) override {
        HRESULT hr = CBaseInputPin::Receive(sample);
        if (hr != S_OK)
            return hr;
        REFERENCE_TIME start = -1, stop = -1;
        if (FAILED(sample->GetTime(&start, &stop)))
            start = -1;
        std::unique_lock lock(m_mutex);
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        DWORD head = 0;
        for (LONG i = 0; i < 4 && i < sample->GetActualDataLength(); ++i)
            head = head << 8 | data[i];
        m_log.push_back({'D', start, head});
        if (start >= 0)
            m_lastStart = start;
        m_signal.notify_all();
        if (m_hold) {
            ++m_holding;
            m_signal.notify_all();
            m_signal.wait(lock, [&] { return !m_hold || m_released || m_flushing || m_stopped; });
            --m_holding;
            m_released = false;
        }
        return S_OK;
    }
    STDMETHODIMP EndOfStream() override { return Append('X', 0); }
    STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override {
        Append('S', start);
        return CBaseInputPin::NewSegment(start, stop, rate);
    }
    STDMETHODIMP BeginFlush() override {
        HRESULT hr = CBaseInputPin::BeginFlush();
        std::lock_guard lock(m_mutex);
        m_flushing = true;
        m_log.push_back({'F', 0, 0});
        m_signal.notify_all();
        return hr;
    }
    STDMETHODIMP EndFlush() override {
        {
            std::lock_guard lock(m_mutex);
            m_flushing = false;
            m_log.push_back({'f', 0, 0});
        }
        return CBaseInputPin::EndFlush();
    }
    HRESULT Active() override {
        std::lock_guard lock(m_mutex);
        m_stopped = false;
        return CBaseInputPin::Active();
    }
    HRESULT Inactive() override {
        {
            std::lock_guard lock(m_mutex);
            m_stopped = true;
            m_signal.notify_all();
        }
        return CBaseInputPin::Inactive();
    }

    void Hold(bool hold) {
        std::lock_guard lock(m_mutex);
        m_hold = hold;
        m_signal.notify_all();
    }
    // Lets the held sample go; the next one is held again.
    void ReleaseOne() {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_signal.notify_all();
    }
    // Each waits up to 10 s: until a sample is held; until a sample at or after the time has come; until the
    // end of the stream has come.
    bool WaitHolding() {
        return WaitFor([&] { return m_holding > 0; });
    }
    bool WaitStart(REFERENCE_TIME time) {
        return WaitFor([&] { return m_lastStart >= time; });
    }
    bool WaitEnd() {
        return WaitFor([&] { return !m_log.empty() && m_log.back().kind == 'X'; });
    }
    // Until the end of a flush has been followed by this many entries.
    bool WaitAfterFlush(size_t entries) {
        return WaitFor([&] {
            for (size_t i = 0; i < m_log.size(); ++i)
                if (m_log[i].kind == 'f')
                    return m_log.size() - i - 1 >= entries;
            return false;
        });
    }
    struct Entry {
        char kind;
        REFERENCE_TIME time;
        DWORD head = 0; // the first four bytes of a sample
    };
    std::vector<Entry> Log() {
        std::lock_guard lock(m_mutex);
        return m_log;
    }
    std::string Kinds() {
        std::lock_guard lock(m_mutex);
        std::string s;
        for (const Entry& e : m_log)
            s += e.kind;
        return s;
    }
    REFERENCE_TIME LastStart() {
        std::lock_guard lock(m_mutex);
        return m_lastStart;
    }
    void Clear() {
        std::lock_guard lock(m_mutex);
        m_log.clear();
        m_lastStart = -1;
    }

private:
    template <class Pred> bool WaitFor(Pred pred) {
        std::unique_lock lock(m_mutex);
        return m_signal.wait_for(lock, std::chrono::seconds(10), pred);
    }
    HRESULT Append(char kind, REFERENCE_TIME time) {
        std::lock_guard lock(m_mutex);
        m_log.push_back({kind, time, 0});
        m_signal.notify_all();
        return S_OK;
    }

    GUID m_major;
    std::mutex m_mutex;
    std::condition_variable m_signal;
    std::vector<Entry> m_log;
    REFERENCE_TIME m_lastStart = -1;
    bool m_hold = false;
    bool m_released = false;
    bool m_flushing = false;
    bool m_stopped = true;
    int m_holding = 0;
};

class LoggingSink : public CBaseFilter {
public:
    LoggingSink(HRESULT* phr, const GUID& major)
        : CBaseFilter(TEXT("Logging Sink"), nullptr, &m_lock, CLSID_TestCounterSource, phr),
          m_pin(this, &m_lock, phr, major) {}
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
    LoggingSinkPin& pin() { return m_pin; }

private:
    CCritSec m_lock;
    LoggingSinkPin m_pin;
};

} // namespace telvio::codeckittest
