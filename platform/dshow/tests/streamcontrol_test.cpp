// CBaseStreamControl: start and stop times decide which samples flow, and the graph hears the changes.
#include "DshowTest.h"

using namespace dshowtest;

namespace {

class StreamControl : public DshowTest {};

// A pin's stream control answers IUnknown through its pin; this one lives on the stack.
struct LocalStreamControl : CBaseStreamControl {
    // COM requires the out pointer to be null when the interface is refused.
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are fixed because the object's scope ends its life; a Release that deleted it
    // would free stack memory.
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
};

TEST_F(StreamControl, StartAndStopTimesDecideWhichSamplesFlow) {
    Ptr<IGraphBuilder> graph;
    ASSERT_EQ(Create(CLSID_FilterGraph, IID_IGraphBuilder, graph.out()), S_OK);
    Ptr<IMediaEventSink> sink;
    ASSERT_EQ(graph->QueryInterface(IID_IMediaEventSink, sink.vout()), S_OK);
    Ptr<IMediaEventEx> events;
    ASSERT_EQ(graph->QueryInterface(IID_IMediaEventEx, events.vout()), S_OK);

    IMemAllocator* alloc = nullptr;
    ASSERT_EQ(CreateMemoryAllocator(&alloc), S_OK);
    // The pool has a single 16-byte buffer, so the whole test works with one sample that is
    // stamped anew for each check.
    ALLOCATOR_PROPERTIES req{1, 16, 1, 0}, actual{};
    alloc->SetProperties(&req, &actual);
    alloc->Commit();
    IMediaSample* sample = nullptr;
    ASSERT_EQ(alloc->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    // Stamps the shared sample with t to t + 10 and returns it, so each call overwrites the time
    // of the one before.
    auto at = [&](REFERENCE_TIME t) {
        REFERENCE_TIME stop = t + 10;
        sample->SetTime(&t, &stop);
        return sample;
    };

    LocalStreamControl control;
    control.SetFilterGraph(sink);
    // The run starts at 0 and the filter counts as running from here on, so the times below are
    // plain stream times.
    control.NotifyFilterState(State_Running, 0);
    EXPECT_EQ(control.CheckStreamState(at(0)), CBaseStreamControl::STREAM_FLOWING);

    // Stop at 100: samples from 100 on are dropped, and the graph hears it once.
    REFERENCE_TIME stopAt = 100, startAt = 300;
    // The cookie 7, and 9 for the start below, come back as the second event parameter and tell
    // which request an event answers.
    ASSERT_EQ(control.StopAt(&stopAt, FALSE, 7), S_OK);
    AM_STREAM_INFO info{};
    ASSERT_EQ(control.GetInfo(&info), S_OK);
    EXPECT_TRUE(info.dwFlags & AM_STREAM_INFO_STOP_DEFINED);
    EXPECT_EQ(control.CheckStreamState(at(50)), CBaseStreamControl::STREAM_FLOWING);
    EXPECT_EQ(control.CheckStreamState(at(100)), CBaseStreamControl::STREAM_DISCARDING);
    EXPECT_EQ(control.CheckStreamState(at(150)), CBaseStreamControl::STREAM_DISCARDING);
    // The start is asked for while samples are being dropped. The one at 200 is still too early,
    // and the one at 300 falls exactly on the time and flows.
    ASSERT_EQ(control.StartAt(&startAt, 9), S_OK);
    EXPECT_EQ(control.CheckStreamState(at(200)), CBaseStreamControl::STREAM_DISCARDING);
    EXPECT_EQ(control.CheckStreamState(at(300)), CBaseStreamControl::STREAM_FLOWING);

    LONG code;
    LONG_PTR p1, p2;
    ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
    EXPECT_EQ(code, EC_STREAM_CONTROL_STOPPED);
    EXPECT_EQ(p2, 7);
    ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
    EXPECT_EQ(code, EC_STREAM_CONTROL_STARTED);
    EXPECT_EQ(p2, 9);
    // The zero timeout makes an empty queue answer E_ABORT at once. This proves that the further
    // dropped samples, at 150 and 200, raised no events of their own.
    EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), E_ABORT);

    // Stop now (no time) and start now.
    ASSERT_EQ(control.StopAt(nullptr, FALSE, 1), S_OK);
    // Without a time the change applies to the next sample checked, whatever its stamp.
    EXPECT_EQ(control.CheckStreamState(at(400)), CBaseStreamControl::STREAM_DISCARDING);
    ASSERT_EQ(control.StartAt(nullptr, 2), S_OK);
    EXPECT_EQ(control.CheckStreamState(at(410)), CBaseStreamControl::STREAM_FLOWING);
    control.Flushing(TRUE);
    // The stream was started again above, so only the flush can be the reason for dropping this
    // sample.
    EXPECT_EQ(control.CheckStreamState(at(420)), CBaseStreamControl::STREAM_DISCARDING);
    control.Flushing(FALSE);

    // The sample goes back to its pool before the test gives up its reference to the allocator.
    sample->Release();
    alloc->Release();
    control.SetFilterGraph(nullptr);
}

} // namespace
