// What the clip-source filters' tests play through: a video cut list over the cell-coded AVI files, and a graph of
// the graph manager's holding the source filter and a sink, output to input.
#pragma once

#include "ClipFixtures.h"
#include "clistel/ClipList.h"
#include "clistel/VideoClipElement.h"
#include "direct_graph.h"
#include "dshow/control.h"
#include "dshow/sysfilters.h"
#include "graph_fixtures.h"
#include "testing/ComPtr.h"

#include <initializer_list>
#include <tuple>

namespace cliptest {

// A video list of one element a segment, {file, first frame, frame after the last}; the caller releases it.
inline CClipList* VideoList(std::initializer_list<std::tuple<const char16_t*, int, int>> segments) {
    HRESULT hr = S_OK;
    auto* list = new CClipList("Video Trimora", &hr);
    list->AddRef();
    for (const auto& [file, in, out] : segments)
        list->Append(new CVideoClipElement("Video Element", &hr, FrameTime(out) - FrameTime(in), file, FrameTime(in),
                                           FrameTime(out), 0, FALSE));
    return list;
}

// A source filter and a sink in a graph of their own. The caller keeps its source; the graph holds the sink.
// Taken apart (stopped, disconnected, both filters removed) by TakeApart() or at the end of its scope, so that a
// test that stops half-way leaves no streaming thread behind.
class SinkGraph {
public:
    SinkGraph() = default;
    ~SinkGraph() { TakeApart(); }
    SinkGraph(const SinkGraph&) = delete;
    SinkGraph& operator=(const SinkGraph&) = delete;

    // Adds both filters and connects the source's output straight to the sink's input.
    HRESULT Connect(IBaseFilter* source, CUnknown* sinkObject) {
        HRESULT hr = S_OK;
        CUnknown* graphObject = CreateFilterGraph(nullptr, &hr);
        if (!graphObject ||
            FAILED(graphObject->NonDelegatingQueryInterface(IID_IGraphBuilder, reinterpret_cast<void**>(&graph))))
            return E_FAIL;
        source_ = source;
        sink_ = telvio::dshowtest::AsFilter(sinkObject);
        if (FAILED(hr = graph->AddFilter(source_, u"Source")) || FAILED(hr = graph->AddFilter(sink_, u"Sink")))
            return hr;
        out = telvio::dshowtest::FindPinOf(source_, PINDIR_OUTPUT);
        in = telvio::dshowtest::FindPinOf(sink_, PINDIR_INPUT);
        if (!out || !in)
            return E_FAIL;
        if (FAILED(hr = graph->ConnectDirect(out, in, nullptr)))
            return hr;
        control = telvio::testing::Query<IMediaControl>(graph, IID_IMediaControl);
        return control ? S_OK : E_NOINTERFACE;
    }

    void TakeApart() {
        if (!graph)
            return;
        if (control) {
            control->Stop();
            control->Release();
            control = nullptr;
        }
        if (out) {
            graph->Disconnect(out);
            out->Release();
            out = nullptr;
        }
        if (in) {
            graph->Disconnect(in);
            in->Release();
            in = nullptr;
        }
        if (sink_) {
            graph->RemoveFilter(sink_);
            sink_->Release();
            sink_ = nullptr;
        }
        if (source_) {
            graph->RemoveFilter(source_);
            source_ = nullptr;
        }
        graph->Release();
        graph = nullptr;
    }

    IGraphBuilder* graph = nullptr;
    IPin* out = nullptr; // the source's output
    IPin* in = nullptr;  // the sink's input
    IMediaControl* control = nullptr;

private:
    IBaseFilter* source_ = nullptr;
    IBaseFilter* sink_ = nullptr;
};

} // namespace cliptest
