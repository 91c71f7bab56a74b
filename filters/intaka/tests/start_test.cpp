// A start the card cannot serve: the downstream filter's allocator hands out buffers the card cannot address (an
// outside filter whose memory lies above 4 GiB), so the card takes none of them and the start must not wait for
// ever under the filter lock.
#include "IntakaFixture.h"

#include "dshow/amfilter.h"
#include "dshow/amvideo.h"
#include "dshow/axextend.h"

#include <memory>
#include <vector>

namespace {

using namespace intakatest;

// Samples in ordinary heap memory, which lies above 4 GiB in this process.
class HeapAllocator : public CBaseAllocator {
public:
    // Passes phr to the base class, which reports a failed construction through it.
    explicit HeapAllocator(HRESULT* phr) : CBaseAllocator(TEXT("heap allocator"), nullptr, phr) {}
    // Free does nothing, so the samples and their memory go here. A base destructor would come too
    // late, as this part of the object is gone by then.
    ~HeapAllocator() override { Drop(); }

protected:
    // The base Alloc checks the properties and answers S_FALSE when they have not changed since
    // the last allocation. Memory still held is then reused and S_OK returned; otherwise the old
    // samples are dropped and a new set is made.
    HRESULT Alloc() override {
        HRESULT hr = CBaseAllocator::Alloc();
        if (FAILED(hr))
            return hr;
        if (hr == S_FALSE && !m_memory.empty())
            return S_OK;
        // Drop locks m_mutex itself, and one thread cannot lock a std::mutex twice, so this has to
        // come before the guard below.
        Drop();
        // One block holds m_lCount slots of prefix plus data. With a size of 100 and a prefix of
        // 8, sample 1 points at 108 * 1 + 8 = 116 and has its own 8 prefix bytes in front of it.
        m_memory.assign(static_cast<size_t>(m_lSize + m_lPrefix) * static_cast<size_t>(m_lCount), 0);
        std::lock_guard<std::mutex> guard(m_mutex);
        for (LONG i = 0; i < m_lCount; ++i) {
            HRESULT shr = S_OK;
            AddFree(new CMediaSample(TEXT("heap sample"), this, &shr,
                                     m_memory.data() + static_cast<size_t>(m_lSize + m_lPrefix) * i + m_lPrefix,
                                     m_lSize));
            ++m_lAllocated;
        }
        m_bChanged = FALSE;
        return S_OK;
    }
    // Keeps the block over a decommit, so that Alloc can reuse it while the properties stay the
    // same.
    void Free() override {}

private:
    // Deletes the samples on the free list before the block they point into. A sample still out
    // with a caller is not on that list, so all must be back by now.
    void Drop() {
        std::lock_guard<std::mutex> guard(m_mutex);
        while (CMediaSample* s = RemoveFree()) {
            delete s;
            --m_lAllocated;
        }
        m_memory.clear();
    }
    std::vector<BYTE> m_memory;
};

// Answers a request for an allocator with the heap allocator and counts the samples that the base
// class accepts.
class HeapSinkPin : public CBaseInputPin {
public:
    HeapSinkPin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr)
        : CBaseInputPin(TEXT("heap sink input"), filter, lock, phr, u"In") {
        auto* allocator = new HeapAllocator(phr);
        // A new object starts without references. This one is the pin's own and is given back in
        // the destructor.
        allocator->NonDelegatingAddRef();
        m_allocator = allocator;
    }
    ~HeapSinkPin() override { m_allocator->Release(); }
    HRESULT CheckMediaType(const CMediaType* pmt) override {
        return *pmt->Type() == MEDIATYPE_Video ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override {
        if (!ppAllocator)
            return E_POINTER;
        m_allocator->AddRef();
        *ppAllocator = m_allocator;
        return S_OK;
    }
    STDMETHODIMP Receive(IMediaSample* sample) override {
        const HRESULT hr = CBaseInputPin::Receive(sample);
        if (hr == S_OK)
            ++m_received;
        return hr;
    }
    std::atomic<int> m_received{0};

private:
    IMemAllocator* m_allocator = nullptr;
};

// Holds its single pin by value, so the pin lives exactly as long as the filter.
class HeapSink : public CBaseFilter {
public:
    explicit HeapSink(HRESULT* phr)
        : CBaseFilter(TEXT("Heap Sink"), nullptr, &m_lock, GUID_NULL, phr), m_pin(this, &m_lock, phr) {}
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
    HeapSinkPin& Input() { return m_pin; }

private:
    CCritSec m_lock;
    HeapSinkPin m_pin;
};

class Start : public IntakaTest {};

TEST_F(Start, AStartTheCardTakesNoBufferForFailsInBoundedTimeAndLeavesTheFilterStopped) {
    Ptr<IBaseFilter> filter;
    ASSERT_EQ(CreateFilter(filter.out()), S_OK);
    Ptr<IPin> capture(Pin(filter, u"Capture"));
    Ptr<IAMStreamConfig> config;
    ASSERT_EQ(Query(capture, IID_IAMStreamConfig, config.out()), S_OK);
    Format f(FOURCC_dmb1, 352, 240, 333667, 24);
    if (config->SetFormat(&f.mt) != S_OK)
        GTEST_SKIP() << "no hardware MJPEG on this board";

    HRESULT hr = S_OK;
    auto* sink = new HeapSink(&hr);
    ASSERT_EQ(hr, S_OK);
    // The filter also starts without references, so one is taken before it is handed to a smart
    // pointer and the graph.
    sink->NonDelegatingAddRef();
    Ptr<IBaseFilter> sinkFilter(static_cast<IBaseFilter*>(sink));
    Ptr<IGraphBuilder> graph;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.vout()),
              S_OK);
    ASSERT_EQ(graph->AddFilter(filter, u"Video Input"), S_OK);
    ASSERT_EQ(graph->AddFilter(sinkFilter, u"Heap Sink"), S_OK);
    ASSERT_EQ(graph->ConnectDirect(capture, &sink->Input(), nullptr), S_OK);
    Ptr<IMediaControl> control;
    ASSERT_EQ(Query(graph, IID_IMediaControl, control.out()), S_OK);

    const DWORD start = GetTickCount();
    EXPECT_TRUE(FAILED(control->Pause()));
    // The unsigned difference survives a wrap of the tick count: from 0xFFFFFFF0 to 0x10 it still
    // gives 32 ms.
    EXPECT_LE(GetTickCount() - start, 2000u) << "the start gives up";
    // Preset to a state the test does not expect, so a GetState that wrote nothing would be
    // noticed.
    FILTER_STATE state = State_Running;
    EXPECT_EQ(filter->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
    EXPECT_EQ(control->Stop(), S_OK);
    // The failed start released the filter lock and every buffer: the graph is usable and can be taken apart.
    EXPECT_EQ(graph->Disconnect(capture), S_OK);
    EXPECT_EQ(sink->Input().m_received.load(), 0);
    time_.Stop();
    control.reset();
    graph.reset();
    time_.Start();
}

} // namespace
