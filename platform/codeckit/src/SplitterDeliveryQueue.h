// The queue and delivery thread of one output pin of the splitter base.
#pragma once

#include "codeckit/SplitterOutputPin.h"
#include "dshow/vfwmsgs.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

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
        // Into a buffer an earlier payload left; copied outside the lock, which the thread then finds free.
        {
            std::lock_guard lock(m_lock);
            if (!m_spare.empty()) {
                item.data = std::move(m_spare.back());
                m_spare.pop_back();
            }
        }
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
            if (item.kind == Item::kData && m_spare.size() < kSpareBuffers) {
                item.data.clear();
                m_spare.push_back(std::move(item.data));
            }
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

    static constexpr size_t kSpareBuffers = 32;

    CSplitterOutputPin* m_pin;
    std::mutex m_lock;
    std::condition_variable m_signal;
    std::deque<Item> m_items;
    std::vector<std::vector<BYTE>> m_spare; // payload buffers delivered, kept for the next payloads
    size_t m_bytes = 0;
    std::thread m_thread;   // touched only on the application thread's Start and (under the lock) Stop
    bool m_running = false; // between Start and Stop: the queue takes what comes
    bool m_quit = false;    // tells the thread to leave
    bool m_flushing = false;
    bool m_delivering = false;
    HRESULT m_result = S_OK; // the first refusal from downstream since the start or the last flush
};
