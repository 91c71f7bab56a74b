// The AVI source filter in a graph: a video cut list of two files played into a sink, and its refusals.
#include "orvis/AviFileSource.h"

#include "ClipFixtures.h"
#include "clistel/ClipList.h"
#include "clistel/VideoClipElement.h"
#include "dshow/control.h"
#include "dshow/sysfilters.h"
#include "graph_fixtures.h"
#include "testing/Prefix.h"
#include "win32/file.h"

#include <gtest/gtest.h>

using namespace telvio::dshowtest;

namespace {

LONGLONG FrameTime(int frame) {
    return static_cast<LONGLONG>(frame * 1e7 / 29.97);
}

template <class T> T* Query(IUnknown* from, REFIID iid) {
    T* out = nullptr;
    from->QueryInterface(iid, reinterpret_cast<void**>(&out));
    return out;
}

std::pair<char, int> CellsOf(const std::vector<BYTE>& frame) {
    std::vector<std::uint32_t> line(cliptest::kWidth);
    for (int x = 0; x < cliptest::kWidth; ++x) {
        const BYTE v = frame[(static_cast<size_t>(cliptest::kHeight / 2) * cliptest::kWidth + x) * 2];
        line[x] = v | (v << 8) | (v << 16);
    }
    char letter = 0;
    int number = -1;
    cliptest::ReadCells(line.data(), cliptest::kWidth, 0, 0, cliptest::kWidth, 1, &letter, &number);
    return {letter, number};
}

class AviSourceGraph : public telvio::testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        CreateDirectoryA("C:\\clips", nullptr);
        ASSERT_TRUE(cliptest::WriteClipAvi("C:\\clips\\a.avi", 'a', 70, false));
        ASSERT_TRUE(cliptest::WriteClipAvi("C:\\clips\\b.avi", 'b', 50, false));
    }
    CClipList* List(std::initializer_list<std::tuple<const char16_t*, int, int>> segments) {
        HRESULT hr = S_OK;
        auto* list = new CClipList("Video Trimora", &hr);
        list->AddRef();
        for (const auto& [file, in, out] : segments)
            list->Append(new CVideoClipElement("Video Element", &hr, FrameTime(out) - FrameTime(in), file,
                                               FrameTime(in), FrameTime(out), 0, FALSE));
        return list;
    }
};

TEST_F(AviSourceGraph, PlaysTheElementsOfAVideoListOneAfterAnother) {
    CClipList* list = List({{u"C:\\clips\\a.avi", 30, 60}, {u"C:\\clips\\b.avi", 0, 45}});
    HRESULT hr = S_OK;
    IBaseFilter* source = AsFilter(CAviFileSource::CreateInstance(nullptr, &hr));
    auto* clips = Query<IClipListSource>(source, IID_IClipListSource);
    AM_MEDIA_TYPE mt{};
    mt.majortype = MEDIATYPE_Video;
    ASSERT_EQ(clips->SetClipList(list, &mt), S_OK);
    EXPECT_EQ(clips->SetClipList(list, &mt), E_FAIL);
    auto* file = Query<IFileSourceFilter>(source, IID_IFileSourceFilter);
    EXPECT_EQ(file->Load(u"C:\\clips\\a.avi", nullptr), E_FAIL);
    file->Release();

    CUnknown* graphObject = CreateFilterGraph(nullptr, &hr);
    IGraphBuilder* graph = nullptr;
    ASSERT_EQ(graphObject->NonDelegatingQueryInterface(IID_IGraphBuilder, reinterpret_cast<void**>(&graph)), S_OK);
    auto* sinkObject = new TestSink(&hr);
    IBaseFilter* sink = AsFilter(sinkObject);
    ASSERT_EQ(graph->AddFilter(source, u"Source"), S_OK);
    ASSERT_EQ(graph->AddFilter(sink, u"Sink"), S_OK);
    IPin* out = FindPinOf(source, PINDIR_OUTPUT);
    IPin* in = FindPinOf(sink, PINDIR_INPUT);
    ASSERT_EQ(graph->ConnectDirect(out, in, nullptr), S_OK);
    auto* control = Query<IMediaControl>(graph, IID_IMediaControl);
    ASSERT_EQ(control->Run(), S_OK);
    EXPECT_TRUE(sinkObject->pin().WaitEnded(20000));
    EXPECT_EQ(sinkObject->pin().received.load(), 75);
    EXPECT_EQ(CellsOf(sinkObject->pin().first), std::make_pair('a', 30));
    EXPECT_EQ(CellsOf(sinkObject->pin().last), std::make_pair('b', 44));
    ASSERT_EQ(control->Stop(), S_OK);

    // A seek into the second element, while stopped, starts there.
    auto* seeking = Query<IMediaSeeking>(out, IID_IMediaSeeking);
    LONGLONG at = FrameTime(40);
    ASSERT_EQ(seeking->SetPositions(&at, 1, nullptr, 0), S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    EXPECT_TRUE(sinkObject->pin().WaitEnded(20000));
    EXPECT_EQ(CellsOf(sinkObject->pin().first), std::make_pair('b', 10));
    ASSERT_EQ(control->Stop(), S_OK);
    seeking->Release();

    control->Release();
    graph->Disconnect(out);
    graph->Disconnect(in);
    out->Release();
    in->Release();
    graph->RemoveFilter(sink);
    graph->RemoveFilter(source);
    sink->Release();
    graph->Release();
    clips->SetClipList(nullptr, &mt);
    clips->Release();
    source->Release();
    list->Release();
}

TEST_F(AviSourceGraph, AMissingFirstFileIsRefused) {
    CClipList* list = List({{u"C:\\clips\\none.avi", 0, 10}});
    HRESULT hr = S_OK;
    IBaseFilter* source = AsFilter(CAviFileSource::CreateInstance(nullptr, &hr));
    auto* clips = Query<IClipListSource>(source, IID_IClipListSource);
    AM_MEDIA_TYPE mt{};
    mt.majortype = MEDIATYPE_Video;
    EXPECT_EQ(clips->SetClipList(list, &mt), E_FAIL);
    clips->Release();
    source->Release();
    list->Release();
}

} // namespace
