// The AVI filters under the graph manager: a synthetic source into an AVI file, with the graph's run, its
// EC_COMPLETE (from the file writer) and its stop.
#include "dshow/avifilters.h"
#include "dshow/control.h"
#include "dshow/evcode.h"
#include "dshow/sysfilters.h"
#include "graph_fixtures.h"

#include "avi_probe.h"
#include "testing/Prefix.h"

#include <gtest/gtest.h>

using namespace telvio::dshowtest;
using telvio::avitest::ProbeStream;

namespace {

class AviGraphManager : public telvio::testing::PrefixTest {};

template <class T> T* Query(IUnknown* from, REFIID iid) {
    T* out = nullptr;
    from->QueryInterface(iid, reinterpret_cast<void**>(&out));
    return out;
}

IBaseFilter* Create(CUnknown* (*create)(LPUNKNOWN, HRESULT*)) {
    HRESULT hr = S_OK;
    return AsFilter(create(nullptr, &hr));
}

} // namespace

TEST_F(AviGraphManager, SourceIntoAviFileCompletes) {
    HRESULT hr = S_OK;
    CUnknown* graphObject = CreateFilterGraph(nullptr, &hr);
    ASSERT_TRUE(graphObject);
    IGraphBuilder* graph = nullptr;
    ASSERT_EQ(graphObject->NonDelegatingQueryInterface(IID_IGraphBuilder, reinterpret_cast<void**>(&graph)), S_OK);
    IBaseFilter* source = AsFilter(new TestVideoSource(352, 240, 0x32595559, 90, 333667, &hr));
    IBaseFilter* mux = Create(CreateAviMux);
    IBaseFilter* writer = Create(CreateFileWriter);
    ASSERT_EQ(graph->AddFilter(source, u"Source"), S_OK);
    ASSERT_EQ(graph->AddFilter(mux, u"AVI Mux"), S_OK);
    ASSERT_EQ(graph->AddFilter(writer, u"File Writer"), S_OK);
    auto* sink = Query<IFileSinkFilter2>(writer, IID_IFileSinkFilter2);
    ASSERT_EQ(sink->SetFileName(u"C:\\rec.avi", nullptr), S_OK);
    ASSERT_EQ(sink->SetMode(AM_FILE_OVERWRITE), S_OK);
    IPin* out = FindPinOf(source, PINDIR_OUTPUT);
    IPin* in = FindPinOf(mux, PINDIR_INPUT);
    ASSERT_EQ(graph->ConnectDirect(out, in, nullptr), S_OK);
    out->Release();
    in->Release();
    out = FindPinOf(mux, PINDIR_OUTPUT);
    in = FindPinOf(writer, PINDIR_INPUT);
    ASSERT_EQ(graph->ConnectDirect(out, in, nullptr), S_OK);
    out->Release();
    in->Release();

    auto* control = Query<IMediaControl>(graph, IID_IMediaControl);
    auto* events = Query<IMediaEventEx>(graph, IID_IMediaEventEx);
    ASSERT_TRUE(control && events);
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    LONG code = 0;
    EXPECT_EQ(events->WaitForCompletion(20000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_EQ(control->Stop(), S_OK);
    // Another name closes the recorded file.
    EXPECT_EQ(sink->SetFileName(u"C:\\_temp_.avi", nullptr), S_OK);
    LPOLESTR name = nullptr;
    ASSERT_EQ(sink->GetCurFile(&name, nullptr), S_OK);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(name)), u"C:\\_temp_.avi");
    CoTaskMemFree(name);

    sink->Release();
    events->Release();
    control->Release();
    graph->RemoveFilter(writer);
    graph->RemoveFilter(mux);
    graph->RemoveFilter(source);
    writer->Release();
    mux->Release();
    source->Release();
    graph->Release();

    auto v = ProbeStream(HostPath("drive_c/rec.avi"), 0, true);
    EXPECT_EQ(v["nb_read_frames"], "90") << v["error"];
    EXPECT_EQ(v["codec_tag_string"], "YUY2");
    EXPECT_EQ(v["width"], "352");
    EXPECT_EQ(v["r_frame_rate"], "30000/1001");
}
