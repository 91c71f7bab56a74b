// The graph builder given what it should not get: calls out of order, null outputs, kit classes that are not
// installed. Each answers with its documented result and a trace; nothing crashes or hangs, and ReleaseGraph
// leaves no filter in a graph, no thread and no empty segment behind.
#include "lagline/TSBuilderEngine.h"
#include "testing/RunTool.h"

#include "com/objbase.h"
#include "dshow/sysfilters.h"
#include <testing/BuildPath.h>
#include <testing/Install.h>
#include <testing/Prefix.h>
#include <testing/Threads.h>
#include <win32/debug.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

class BadInput : public telvio::testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        Install();
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        CreateDirectoryA("C:\\TS", nullptr);
    }
    void TearDown() override {
        CoUninitialize();
        PrefixTest::TearDown();
    }
    static void Install() {
        std::string error;
        ASSERT_TRUE(telvio::testing::InstallPrefix(&error)) << error;
    }
    static IZedevTSBuilder* Create() {
        IUnknown* unknown = nullptr;
        if (CoCreateInstance(CLSID_ZedevTSBuilder, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER, IID_IUnknown,
                             reinterpret_cast<void**>(&unknown)) != S_OK)
            return nullptr;
        IZedevTSBuilder* builder = nullptr;
        unknown->QueryInterface(IID_IZedevTSBuilder, reinterpret_cast<void**>(&builder));
        unknown->Release();
        return builder;
    }
    static IBaseFilter* Capture() {
        IBaseFilter* capture = nullptr;
        CoCreateInstance(CLSID_VideoCaptureFixture, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                         reinterpret_cast<void**>(&capture));
        return capture;
    }
    // The device's order up to the start of recording, over the capture fixture; the results on the way.
    struct Results {
        LONG init = 99, add = 99, record = 99, play = 99;
        bool playable = false;
    };
    Results RecordAndPlay(IZedevTSBuilder* builder, IBaseFilter* capture) {
        Results r;
        builder->SetDecodeFile("C:\\TS\\Motiva.mpg");
        IGraphBuilder* graph = nullptr;
        r.init = builder->InitGraph(1, &graph);
        ENCODER_PARAMS block{};
        builder->GetEncoderParameters(&block);
        builder->SetEncoderParameters(&block);
        r.add = builder->AddSourceCapFilters(capture, nullptr);
        builder->SetMaxFileSize(100LL * 1048576);
        builder->SetVideoFormat(telvio::dshow::Fourcc('Y', 'U', 'Y', '2'), 352, 240, 4);
        builder->StopPreview();
        r.record = builder->StartTimeShiftRecord(&block, "C:\\TS\\Motiva.mpg");
        for (int polls = 0; r.record == 1 && polls < 400 && !r.playable; ++polls) {
            r.playable = builder->CanPlayFile() == 1;
            Sleep(25);
        }
        r.play = builder->PlayDecodeFile(nullptr);
        Sleep(300);
        double buffered = 0, total = 0, position = 0;
        LONG behind = 0;
        builder->GetCircularBufferState(&buffered, &total, &position, &behind);
        builder->StopDecode(0);
        builder->StopTimeShiftRecord();
        if (graph)
            graph->Release();
        return r;
    }
};

TEST_F(BadInput, CallsOutOfOrderAndNullOutputsGiveTheirResults) {
    IZedevTSBuilder* builder = Create();
    ASSERT_NE(builder, nullptr);
    IBaseFilter* capture = Capture();
    ASSERT_NE(capture, nullptr);
    // Before InitGraph: nothing to act on.
    IVideoWindow* window = reinterpret_cast<IVideoWindow*>(1);
    IMediaControl* control = reinterpret_cast<IMediaControl*>(1);
    IMediaPosition* position = reinterpret_cast<IMediaPosition*>(1);
    IGraphBuilder* graph = reinterpret_cast<IGraphBuilder*>(1);
    struct Case {
        const char* call;
        LONG result, expected;
    } cases[] = {
        {"AddSourceCapFilters before InitGraph", builder->AddSourceCapFilters(capture, nullptr), -2},
        {"AddSourceCapFilters without video", builder->AddSourceCapFilters(nullptr, nullptr), -2},
        {"GetVideoWindow", builder->GetVideoWindow(&window), -1},
        {"GetVideoWindow null", builder->GetVideoWindow(nullptr), -1},
        {"GetDecodeMediaControl", builder->GetDecodeMediaControl(&control), -1},
        {"GetDecodeMediaControl null", builder->GetDecodeMediaControl(nullptr), -1},
        {"GetDecodeMediaPosition", builder->GetDecodeMediaPosition(&position), -1},
        {"GetDecodeGraph", builder->GetDecodeGraph(&graph), -1},
        {"GetDecodeGraph null", builder->GetDecodeGraph(nullptr), -1},
        {"StartPreview", builder->StartPreview(), 0},
        {"StopPreview", builder->StopPreview(), 0},
        {"StartTimeShiftRecord", builder->StartTimeShiftRecord(nullptr, nullptr), 0},
        {"StopTimeShiftRecord", builder->StopTimeShiftRecord(), 0},
        {"GetEncoderStatus", builder->GetEncoderStatus(nullptr, nullptr, nullptr, nullptr, nullptr), -1},
        {"CanPlayFile", builder->CanPlayFile(), 0},
        {"PlayDecodeFile", builder->PlayDecodeFile(nullptr), 0},
        {"PauseDecode", builder->PauseDecode(1), 1},
        {"StopDecode", builder->StopDecode(1), 0},
        {"SetAudioFormat", builder->SetAudioFormat(2, 16, 48000), -1},
        {"GetEncoderParameters null", builder->GetEncoderParameters(nullptr), -1},
        {"SetDecodeRate", builder->SetDecodeRate(2.0), -1},
        {"GetCircularBufferState nulls", builder->GetCircularBufferState(nullptr, nullptr, nullptr, nullptr), 0},
        {"NotifySeek", builder->NotifySeek(), 0},
        {"FindPin null filter", builder->FindPin(nullptr, "Out", nullptr), 0},
        {"FindPinByCategory null out", builder->FindPinByCategory(capture, PIN_CATEGORY_CAPTURE, nullptr), -1},
        {"FindPinInterface null filter",
         builder->FindPinInterface(PIN_CATEGORY_CAPTURE, nullptr, IID_IUnknown, nullptr), E_FAIL},
        {"CreateVideoInputFilter null out", builder->CreateVideoInputFilter(0, nullptr), -1},
        {"GetVideoInputName null out", builder->GetVideoInputName(0, nullptr), 0},
        {"GetAudioFormat nulls", builder->GetAudioFormat(nullptr, nullptr, nullptr), 0},
        {"GetVideoFormat nulls", builder->GetVideoFormat(nullptr, nullptr, nullptr, nullptr), 0},
        {"ReleaseGraph before InitGraph", builder->ReleaseGraph(), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.result, c.expected) << c.call;
    EXPECT_EQ(window, nullptr);
    EXPECT_EQ(control, nullptr);
    EXPECT_EQ(position, nullptr);
    EXPECT_EQ(graph, nullptr);
    LONG channels = 0;
    builder->GetAudioFormat(&channels, nullptr, nullptr);
    EXPECT_EQ(channels, 1); // the refused format was not taken
    // InitGraph twice: the second is refused; ReleaseGraph twice is harmless.
    IGraphBuilder* record = nullptr;
    ASSERT_EQ(builder->InitGraph(1, nullptr), 0);
    EXPECT_EQ(builder->InitGraph(1, &record), -1);
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(builder->StartTimeShiftRecord(nullptr, nullptr), 0); // no source yet
    EXPECT_EQ(builder->ReleaseGraph(), 0);
    EXPECT_EQ(builder->ReleaseGraph(), 0);
    capture->Release();
    builder->Release();
}

// ReleaseGraph after a recording with playback: the capture filter is out of the record graph, the decode graph
// is gone, the threads of the run have ended and no segment is left empty; a second builder's run in the same
// process ends with as many threads as the first.
TEST_F(BadInput, ReleaseGraphLeavesNoFilterThreadOrEmptySegment) {
    int threadsAfterFirst = 0;
    for (int run = 0; run < 2; ++run) {
        IZedevTSBuilder* builder = Create();
        ASSERT_NE(builder, nullptr);
        IBaseFilter* capture = Capture();
        ASSERT_NE(capture, nullptr);
        Results r = RecordAndPlay(builder, capture);
        EXPECT_EQ(r.init, 0);
        EXPECT_EQ(r.add, 0);
        EXPECT_EQ(r.record, 1);
        EXPECT_TRUE(r.playable);
        EXPECT_EQ(r.play, 2);
        EXPECT_EQ(builder->ReleaseGraph(), 0);
        FILTER_INFO info{};
        ASSERT_EQ(capture->QueryFilterInfo(&info), S_OK);
        EXPECT_EQ(info.pGraph, nullptr) << "the capture filter is still in the record graph";
        if (info.pGraph)
            info.pGraph->Release();
        IGraphBuilder* decode = nullptr;
        EXPECT_EQ(builder->GetDecodeGraph(&decode), -1);
        capture->Release();
        builder->Release();
        struct stat st {};
        ASSERT_EQ(::stat(HostPath("drive_c/TS/Motiva.mpg").c_str(), &st), 0);
        EXPECT_GT(st.st_size, 0);
        EXPECT_NE(::stat(HostPath("drive_c/TS/Motiva.mpg.1").c_str(), &st), 0);
        // Threads that end on their own (the graphs' streaming threads) are given a moment.
        int threads = telvio::testing::ThreadCount();
        for (int i = 0; i < 1500 && run == 1 && threads > threadsAfterFirst; ++i) {
            Sleep(20);
            threads = telvio::testing::ThreadCount();
        }
        if (run == 0)
            threadsAfterFirst = threads;
        else
            EXPECT_LE(threads, threadsAfterFirst);
    }
}

// A recording whose graph cannot connect (no capture filter was added) leaves no writer open: the segments it
// made are gone and the file can be opened for writing by others.
TEST_F(BadInput, ARecordThatCannotConnectClosesTheWriter) {
    IZedevTSBuilder* builder = Create();
    ASSERT_NE(builder, nullptr);
    ASSERT_EQ(builder->InitGraph(1, nullptr), 0);
    EXPECT_EQ(builder->StartTimeShiftRecord(nullptr, "C:\\TS\\Motiva.mpg"), 0);
    struct stat st {};
    EXPECT_NE(::stat(HostPath("drive_c/TS/Motiva.mpg.1").c_str(), &st), 0) << "a writer segment is still open";
    HANDLE h =
        CreateFileA("C:\\TS\\Motiva.mpg", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    EXPECT_EQ(builder->ReleaseGraph(), 0);
    builder->Release();
}

// ReleaseGraph while a finished recording plays: the decode graph stops before the reader's segments close, so
// the pull thread never reads from a closed reader (closed first, the tsan preset reports the pull thread's read
// racing the close).
TEST_F(BadInput, ReleaseGraphWhilePlayingStopsTheDecodeGraphFirst) {
    IZedevTSBuilder* builder = Create();
    ASSERT_NE(builder, nullptr);
    IBaseFilter* capture = Capture();
    ASSERT_NE(capture, nullptr);
    Results r = RecordAndPlay(builder, capture);
    ASSERT_EQ(r.record, 1);
    ASSERT_TRUE(r.playable);
    telvio::win32::ClearDebugOutputForTesting();
    ASSERT_EQ(builder->PlayDecodeFile(nullptr), 2);
    Sleep(300);
    EXPECT_EQ(builder->ReleaseGraph(), 0);
    const std::string trace = telvio::win32::DebugOutputForTesting();
    EXPECT_EQ(trace.find("The read failed"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("Reading failed"), std::string::npos) << trace;
    capture->Release();
    builder->Release();
}

// Each kit class uninstalled in turn: the builder goes on without it with the Parts' results and a trace.
TEST_F(BadInput, KitClassesThatAreNotInstalled) {
    struct Case {
        const char* what;
        const char* clsid;
        LONG record;   // StartTimeShiftRecord
        bool playable; // CanPlayFile turned 1
        LONG play;     // PlayDecodeFile
        const char* trace;
    } cases[] = {
        {"encoder", "{A60922E2-5C63-11D2-99F8-00A0C9A3A56F}", 0, false, 0, "Cannot create the encoder"},
        {"time-shift source", "{EA94B3E2-CBEC-11D2-B261-00A0C9A3A56F}", 1, true, 1, "No time-shift source"},
        {"mixer", "{25598261-C8E7-11D3-B26D-00902752C7B4}", 1, true, 2, "No mixer"},
        {"splitter", "{CB51EFC7-40D6-11D3-B265-00A0C9A3A56F}", 1, true, 1, "No time-shift splitter"},
        // Without a decoder the chain still connects and plays its sound.
        {"MPEG-2 decoder", "{CB51EFC6-40D6-11D3-B265-00A0C9A3A56F}", 1, true, 2, "No MPEG-2 decoder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Install();
        auto removed =
            telvio::testing::RunTool(REGTOOL_PATH, {"delete", std::string("HKEY_CLASSES_ROOT\\CLSID\\") + c.clsid});
        ASSERT_EQ(removed.exitCode, 0) << removed.out << removed.err;
        telvio::win32::ClearDebugOutputForTesting();
        IZedevTSBuilder* builder = Create();
        ASSERT_NE(builder, nullptr);
        IBaseFilter* capture = Capture();
        ASSERT_NE(capture, nullptr);
        Results r = RecordAndPlay(builder, capture);
        EXPECT_EQ(r.init, 0);
        EXPECT_EQ(r.add, 0);
        EXPECT_EQ(r.record, c.record);
        EXPECT_EQ(r.playable, c.playable);
        EXPECT_EQ(r.play, c.play);
        EXPECT_EQ(builder->ReleaseGraph(), 0);
        if (c.trace) {
            EXPECT_NE(telvio::win32::DebugOutputForTesting().find(c.trace), std::string::npos);
        }
        capture->Release();
        builder->Release();
    }
}

} // namespace
