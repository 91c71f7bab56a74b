// Graphs through the graph manager: rendering a file by its check bytes, intelligent connect by merit, media
// control and its intermediate states, EC_COMPLETE from every renderer, seeking, and stopping with samples in
// flight.
#include "DshowTest.h"

#include "testing/Screen.h"
#include "user/winuser.h"

#include <chrono>
#include <climits>
#include <cmath>
#include <thread>

using namespace dshowtest;

namespace {

// REFERENCE_TIME counts in units of 100 nanoseconds, so one millisecond is 10,000 of them and a
// frame time of 40 * kMs is 400,000.
constexpr LONGLONG kMs = 10000;

// Gives each test one graph and three more interfaces queried from that same object, so a command
// given through one can be checked through another.
class Graphs : public DshowTest {
protected:
    void SetUp() override {
        DshowTest::SetUp();
        ASSERT_EQ(Create(CLSID_FilterGraph, IID_IGraphBuilder, graph.out()), S_OK);
        ASSERT_EQ(graph->QueryInterface(IID_IMediaControl, control.vout()), S_OK);
        ASSERT_EQ(graph->QueryInterface(IID_IMediaEventEx, events.vout()), S_OK);
        ASSERT_EQ(graph->QueryInterface(IID_IMediaSeeking, seeking.vout()), S_OK);
    }
    void TearDown() override {
        // googletest calls TearDown even after an ASSERT failed in SetUp, so control may still be
        // empty here.
        if (control)
            control->Stop();
        // Each of these four pointers holds a reference on the graph. All of them must go before
        // the object count below can be zero; the Ptr locals of the test body were released when
        // it returned.
        seeking.reset();
        events.reset();
        control.reset();
        graph.reset();
        // Everything the graph made is gone with it.
        EXPECT_EQ(CBaseObject::ObjectsActive(), 0);
        DshowTest::TearDown();
    }

    // The reference from AddSourceFilter passes to the caller, which wraps the raw pointer in a
    // Ptr. EXPECT is used because googletest's ASSERT macros only work in functions that return
    // void.
    IBaseFilter* AddSource(const std::string& file) {
        IBaseFilter* source = nullptr;
        EXPECT_EQ(graph->AddSourceFilter(Wide(file).c_str(), u"Source", &source), S_OK);
        return source;
    }

    // Create's reference goes to the caller while the graph takes its own in AddFilter, so the
    // renderer stays valid for the test even after it has been removed from the graph.
    IBaseFilter* AddRenderer(const char16_t* name = u"Video Renderer") {
        IBaseFilter* r = nullptr;
        EXPECT_EQ(Create(CLSID_VideoRenderer, IID_IBaseFilter, &r), S_OK);
        EXPECT_EQ(graph->AddFilter(r, name), S_OK);
        return r;
    }

    Ptr<IGraphBuilder> graph;
    Ptr<IMediaControl> control;
    Ptr<IMediaEventEx> events;
    Ptr<IMediaSeeking> seeking;
};

// RenderFile gets nothing but a path, so the source filter has to be found from the "TST1" bytes
// that the test module registers. The file holds 30 frames of 1 ms each.
TEST_F(Graphs, RenderFileFindsTheSourceByCheckBytesAndPlaysEveryFrame) {
    std::string file = WriteSourceFile("moving.tst", 160, 120, 30, 1 * kMs);
    ASSERT_EQ(graph->RenderFile(Wide(file).c_str(), nullptr), S_OK);
    EXPECT_TRUE(HasFilter(graph, u"Video Renderer"));

    Ptr<IBaseFilter> renderer;
    ASSERT_EQ(graph->FindFilterByName(u"Video Renderer", renderer.out()), S_OK);
    Ptr<IBasicVideo> video;
    ASSERT_EQ(graph->QueryInterface(IID_IBasicVideo, video.vout()), S_OK);
    LONG w = 0, h = 0;
    ASSERT_EQ(video->GetVideoSize(&w, &h), S_OK);
    EXPECT_EQ(w, 160);
    EXPECT_EQ(h, 120);

    ASSERT_TRUE(SUCCEEDED(control->Run()));
    LONG code = 0;
    // The media lasts only 30 ms, so running into the ten-second limit means that the end of the
    // stream never came through.
    ASSERT_EQ(events->WaitForCompletion(10000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    // The casts first go from the interface to the filter base class and from there down to the
    // renderer class, whose frame counter no COM interface offers here. All 30 frames must be
    // drawn, so dropping a late one fails the test.
    EXPECT_EQ(
        static_cast<CBaseVideoRenderer*>(static_cast<CBaseFilter*>(static_cast<IBaseFilter*>(renderer)))->FramesDrawn(),
        30);
    // Frames are numbered from 0, so the last of 30 is 29.
    EXPECT_EQ(CurrentFrame(video), 29);
    EXPECT_EQ(DrainCompletes(events), 1);
}

TEST_F(Graphs, PausedRendererShowsTheFirstFrameInItsWindow) {
    std::string file = WriteSourceFile("still.tst", 64, 48, 10, 40 * kMs);
    ASSERT_EQ(graph->RenderFile(Wide(file).c_str(), nullptr), S_OK);
    Ptr<IVideoWindow> window;
    ASSERT_EQ(graph->QueryInterface(IID_IVideoWindow, window.vout()), S_OK);
    // The window is larger than the 64x48 picture. The destination set below pins the picture
    // unscaled to the client area's corner, so a client pixel can be matched to a picture row
    // later.
    ASSERT_EQ(window->SetWindowPosition(10, 10, 200, 200), S_OK);
    Ptr<IBasicVideo> placement;
    ASSERT_EQ(graph->QueryInterface(IID_IBasicVideo, placement.vout()), S_OK);
    ASSERT_EQ(placement->SetDestinationPosition(0, 0, 64, 48), S_OK);
    control->Pause();
    OAFilterState state;
    // Pause may return before the first frame has arrived. GetState waits up to five seconds for
    // the change to finish, and the window and pixel checks depend on that.
    ASSERT_EQ(control->GetState(5000, &state), S_OK);
    EXPECT_EQ(state, State_Paused);
    // Nothing in the test shows the window, so it must have become visible on its own by the time
    // the pause is complete.
    LONG visible = 0;
    window->get_Visible(&visible);
    EXPECT_EQ(visible, OATRUE);

    Ptr<IBasicVideo> video;
    graph->QueryInterface(IID_IBasicVideo, video.vout());
    EXPECT_EQ(CurrentFrame(video), 0);
    // The window shows the frame: its bottom row is the frame number in every byte (black for frame 0), the
    // rows above carry the pattern.
    Ptr<IOverlay> overlay;
    Ptr<IBaseFilter> renderer;
    graph->FindFilterByName(u"Video Renderer", renderer.out());
    // IOverlay is asked of the renderer's input pin, not of the filter, and it is the way to the
    // window handle.
    Ptr<IPin> in(PinOf(renderer, PINDIR_INPUT));
    ASSERT_EQ(in->QueryInterface(IID_IOverlay, overlay.vout()), S_OK);
    HWND hwnd = nullptr;
    ASSERT_EQ(overlay->GetWindowHandle(&hwnd), S_OK);
    auto shot = telvio::testing::CaptureWindow(hwnd);
    ASSERT_TRUE(shot);
    // These are the numbers of the destination set above, not the real client size. The bottom
    // picture row is therefore at y = 47.
    RECT client{0, 0, 64, 48};
    POINT bottom{5, client.bottom - 1};
    ClientToScreen(hwnd, &bottom);
    EXPECT_EQ(telvio::testing::ScreenPixel(bottom.x, bottom.y) & 0xFFFFFF, 0u);
    // At y = 24 the bottom-up picture shows memory row 23. With 192 bytes a row, x = 30 starts at
    // byte 23 * 192 + 90 = 4506, and 4506 / 24 gives 187 in frame 0, so the pixel cannot be black.
    POINT middle{30, client.bottom / 2};
    ClientToScreen(hwnd, &middle);
    EXPECT_NE(telvio::testing::ScreenPixel(middle.x, middle.y) & 0xFFFFFF, 0u);
}

// Both decoders take the coded type, but the high-merit one refuses widths above 320. At 160 merit
// decides; at 640 the first choice fails and the lower one must step in, with the refused decoder
// gone from the graph again.
TEST_F(Graphs, IntelligentConnectPicksTheHigherMeritDecoderAndFallsBackWhenItRefuses) {
    struct Case {
        int width;
        const char16_t* expected;
        const char16_t* absent;
    } cases[] = {{160, u"Test Decoder High", u"Test Decoder Low"}, {640, u"Test Decoder Low", u"Test Decoder High"}};
    // Each case builds a graph of its own, so a decoder left from the first case cannot serve the
    // second.
    for (const Case& c : cases) {
        Ptr<IGraphBuilder> g;
        ASSERT_EQ(Create(CLSID_FilterGraph, IID_IGraphBuilder, g.out()), S_OK);
        std::string file = WriteSourceFile("coded.tst", c.width, 120, 3, 1 * kMs, kFourccTest);
        Ptr<IBaseFilter> source;
        ASSERT_EQ(g->AddSourceFilter(Wide(file).c_str(), u"Source", source.out()), S_OK);
        Ptr<IBaseFilter> renderer;
        ASSERT_EQ(Create(CLSID_VideoRenderer, IID_IBaseFilter, renderer.out()), S_OK);
        ASSERT_EQ(g->AddFilter(renderer, u"Video Renderer"), S_OK);
        Ptr<IPin> out(PinOf(source, PINDIR_OUTPUT));
        Ptr<IPin> in(PinOf(renderer, PINDIR_INPUT));
        // The renderer cannot take the coded type itself.
        EXPECT_TRUE(FAILED(g->ConnectDirect(out, in, nullptr)));
        // Unlike ConnectDirect, Connect may put filters in between. The names checked next tell
        // which decoder it took.
        ASSERT_EQ(g->Connect(out, in), S_OK) << c.width;
        EXPECT_TRUE(HasFilter(g, c.expected)) << c.width;
        EXPECT_FALSE(HasFilter(g, c.absent)) << c.width;
        Ptr<IMediaControl> mc;
        g->QueryInterface(IID_IMediaControl, mc.vout());
        Ptr<IMediaEventEx> ev;
        g->QueryInterface(IID_IMediaEventEx, ev.vout());
        // Running to the end shows that the inserted decoder really passes samples on and forwards
        // the end of the stream, not just that the pins agreed on a type.
        ASSERT_TRUE(SUCCEEDED(mc->Run()));
        LONG code = 0;
        EXPECT_EQ(ev->WaitForCompletion(10000, &code), S_OK);
        mc->Stop();
    }
}

// Two separate chains share one graph: 3 frames of 1 ms and 40 frames of 2 ms. The first renderer
// ends after about 3 ms and the second after about 80 ms, which leaves a clear gap in which an
// early completion would show.
TEST_F(Graphs, EcCompleteReachesTheApplicationOnceEveryRendererEnded) {
    std::string shortFile = WriteSourceFile("short.tst", 32, 32, 3, 1 * kMs);
    std::string longFile = WriteSourceFile("long.tst", 32, 32, 40, 2 * kMs);
    Ptr<IBaseFilter> a(AddSource(shortFile));
    Ptr<IBaseFilter> ra(AddRenderer(u"Renderer A"));
    Ptr<IPin> oa(PinOf(a, PINDIR_OUTPUT)), ia(PinOf(ra, PINDIR_INPUT));
    ASSERT_EQ(graph->ConnectDirect(oa, ia, nullptr), S_OK);
    // AddSource names its filter "Source" each time, so the second source is added by hand under a
    // name of its own.
    IBaseFilter* b = nullptr;
    ASSERT_EQ(graph->AddSourceFilter(Wide(longFile).c_str(), u"Source B", &b), S_OK);
    Ptr<IBaseFilter> pb(b);
    Ptr<IBaseFilter> rb(AddRenderer(u"Renderer B"));
    Ptr<IPin> ob(PinOf(b, PINDIR_OUTPUT)), ib(PinOf(rb, PINDIR_INPUT));
    ASSERT_EQ(graph->ConnectDirect(ob, ib, nullptr), S_OK);

    ASSERT_TRUE(SUCCEEDED(control->Run()));
    LONG code = 0;
    ASSERT_EQ(events->WaitForCompletion(10000, &code), S_OK);
    auto* rendererB = static_cast<CBaseRenderer*>(static_cast<CBaseFilter*>(static_cast<IBaseFilter*>(rb)));
    // Not before the longer stream ended.
    EXPECT_EQ(rendererB->SamplesRendered(), 40);
    EXPECT_EQ(DrainCompletes(events), 1);
}

// A frame count of -1 switches off the frame limit in FillBuffer, so the stream does not run out
// during the test and Stop has to interrupt live delivery.
TEST_F(Graphs, StopWhileSamplesAreInFlightEndsPromptly) {
    std::string file = WriteSourceFile("endless.tst", 320, 240, -1, 2 * kMs);
    ASSERT_EQ(graph->RenderFile(Wide(file).c_str(), nullptr), S_OK);
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(SUCCEEDED(control->Run()));
        // The wait grows from 5 to 14 ms over the rounds, so Stop meets the 2 ms frames at
        // different points of their delivery.
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + i));
        auto begin = std::chrono::steady_clock::now();
        ASSERT_EQ(control->Stop(), S_OK);
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));
        // Rounds 0, 3, 6 and 9 also stop straight after Pause without waiting for its frame, so
        // the stop can fall into an unfinished state change.
        if (i % 3 == 0) {
            ASSERT_TRUE(SUCCEEDED(control->Pause()));
            ASSERT_EQ(control->Stop(), S_OK);
        }
    }
    OAFilterState state;
    // With a timeout of 0 nothing is waited for: the graph must already be stopped.
    EXPECT_EQ(control->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
}

TEST_F(Graphs, GetStateIsIntermediateUntilTheRendererHasAFrame) {
    // The final 1 switches on the gate: the source holds back its first frame until a file with
    // ".go" added to the name exists.
    std::string file = WriteSourceFile("gated.tst", 32, 32, 5, 1 * kMs, 0, 0, 1);
    ASSERT_EQ(graph->RenderFile(Wide(file).c_str(), nullptr), S_OK);
    HRESULT hr = control->Pause();
    EXPECT_EQ(hr, S_FALSE);
    OAFilterState state = -1;
    // While the change is pending the graph already reports the state it is heading for; only the
    // return code says that it has not arrived.
    EXPECT_EQ(control->GetState(0, &state), VFW_S_STATE_INTERMEDIATE);
    EXPECT_EQ(state, State_Paused);
    // Let the first frame through.
    HANDLE go = CreateFileA((file + ".go").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    // Closing matters, not just creating: the handle was opened without sharing, and the source
    // tests for the file by opening it for reading, which fails as long as this handle is open.
    // The content is never read.
    CloseHandle(go);
    EXPECT_EQ(control->GetState(5000, &state), S_OK);
    EXPECT_EQ(state, State_Paused);
}

TEST_F(Graphs, SeekingWhilePausedShowsTheTargetFrameInMediaTimeAndInFrames) {
    // 100 frames of 10 ms make one second, or 10,000,000 units, so frame n starts at n * 100,000.
    std::string file = WriteSourceFile("seek.tst", 32, 32, 100, 10 * kMs);
    ASSERT_EQ(graph->RenderFile(Wide(file).c_str(), nullptr), S_OK);
    DWORD caps = 0;
    ASSERT_EQ(seeking->GetCapabilities(&caps), S_OK);
    EXPECT_TRUE(caps & AM_SEEKING_CanSeekAbsolute);
    LONGLONG duration = 0;
    ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, 100 * 10 * kMs);

    ASSERT_TRUE(SUCCEEDED(control->Pause()));
    OAFilterState state;
    ASSERT_EQ(control->GetState(5000, &state), S_OK);
    Ptr<IBasicVideo> video;
    graph->QueryInterface(IID_IBasicVideo, video.vout());
    EXPECT_EQ(CurrentFrame(video), 0);

    LONGLONG target = 40 * 10 * kMs;
    ASSERT_EQ(seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    // A seek while paused throws away the old frame and cues a new one, so the state must settle
    // again before the frame number is read.
    ASSERT_EQ(control->GetState(5000, &state), S_OK);
    EXPECT_EQ(CurrentFrame(video), 40);
    LONGLONG current = 0;
    ASSERT_EQ(seeking->GetCurrentPosition(&current), S_OK);
    EXPECT_EQ(current, target);

    Ptr<IMediaPosition> position;
    ASSERT_EQ(graph->QueryInterface(IID_IMediaPosition, position.vout()), S_OK);
    // 0.7 s is 7,000,000 units, the exact start of frame 70. The source rounds down, so a
    // conversion that came out one unit short would show frame 69.
    ASSERT_EQ(position->put_CurrentPosition(0.7), S_OK);
    ASSERT_EQ(control->GetState(5000, &state), S_OK);
    EXPECT_EQ(CurrentFrame(video), 70);
    REFTIME seconds = 0;
    position->get_Duration(&seconds);
    EXPECT_DOUBLE_EQ(seconds, 1.0);

    // Frames: the format goes up to the source through the renderer.
    control->Stop();
    // The graph has to be stopped for this, because the time format cannot be changed while it is
    // paused or running.
    ASSERT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_FRAME), S_OK);
    ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, 100);
    LONGLONG frame = 25;
    // This seek happens while stopped, so its frame only shows after the next Pause.
    ASSERT_EQ(seeking->SetPositions(&frame, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    ASSERT_TRUE(SUCCEEDED(control->Pause()));
    ASSERT_EQ(control->GetState(5000, &state), S_OK);
    EXPECT_EQ(CurrentFrame(video), 25);
    // IMediaPosition speaks in seconds whatever format IMediaSeeking is set to: frame 25 at 10 ms
    // is 0.25 s.
    ASSERT_EQ(position->get_CurrentPosition(&seconds), S_OK);
    EXPECT_DOUBLE_EQ(seconds, 0.25);
}

// Times that are no position are refused through both seeking interfaces and change nothing: the paused frame,
// the position and the stop stay.
TEST_F(Graphs, SeeksToNaNOrNegativeTimesAreRefusedAndLeaveThePausedFrame) {
    std::string file = WriteSourceFile("refuse.tst", 32, 32, 100, 10 * kMs);
    ASSERT_EQ(graph->RenderFile(Wide(file).c_str(), nullptr), S_OK);
    Ptr<IMediaPosition> position;
    ASSERT_EQ(graph->QueryInterface(IID_IMediaPosition, position.vout()), S_OK);
    Ptr<IBasicVideo> video;
    graph->QueryInterface(IID_IBasicVideo, video.vout());
    ASSERT_TRUE(SUCCEEDED(control->Pause()));
    ASSERT_EQ(position->put_CurrentPosition(0.4), S_OK);
    OAFilterState state;
    ASSERT_EQ(control->GetState(5000, &state), S_OK);
    ASSERT_EQ(CurrentFrame(video), 40);

    // The stop time is read here rather than assumed, to be compared with the value after the
    // refused calls.
    REFTIME stopBefore = 0;
    ASSERT_EQ(position->get_StopTime(&stopBefore), S_OK);

    const double kNaN = std::nan(""), kInf = HUGE_VAL;
    // NaN compares false with everything, so a plain test for less than zero would let it through.
    // Positive infinity is not negative either and needs its own refusal.
    for (double seconds : {kNaN, -kNaN, -0.01, -1e9, -kInf, kInf}) {
        SCOPED_TRACE(seconds);
        EXPECT_EQ(position->put_CurrentPosition(seconds), E_INVALIDARG);
        EXPECT_EQ(position->put_StopTime(seconds), E_INVALIDARG);
    }
    // The values are one unit before the start, one whole frame before it, and the lowest value of
    // the type, which would overflow if it were negated.
    for (LONGLONG units : {LONGLONG{-1}, LONGLONG{-10 * kMs}, LONGLONG{LLONG_MIN}}) {
        SCOPED_TRACE(units);
        LONGLONG at = units;
        EXPECT_EQ(seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
                  E_INVALIDARG);
    }
    ASSERT_EQ(control->GetState(5000, &state), S_OK);
    EXPECT_EQ(state, State_Paused);
    EXPECT_EQ(CurrentFrame(video), 40);
    // The presets of -1 make sure that a call which wrote nothing cannot pass.
    REFTIME now = -1, stop = -1;
    ASSERT_EQ(position->get_CurrentPosition(&now), S_OK);
    EXPECT_DOUBLE_EQ(now, 0.4);
    ASSERT_EQ(position->get_StopTime(&stop), S_OK);
    EXPECT_DOUBLE_EQ(stop, stopBefore);
    // The graph still seeks after them.
    ASSERT_EQ(position->put_CurrentPosition(0.6), S_OK);
    ASSERT_EQ(control->GetState(5000, &state), S_OK);
    EXPECT_EQ(CurrentFrame(video), 60);
}

TEST_F(Graphs, UnknownFilesAndMissingFilesFailCleanly) {
    EXPECT_TRUE(FAILED(graph->RenderFile(u"C:\\Media\\missing.tst", nullptr)));
    // A failed RenderFile must take back any filter it added on the way.
    EXPECT_TRUE(FilterNames(graph).empty());
    HANDLE h = CreateFileA("C:\\Media\\junk.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written;
    // These bytes do not begin with "TST1", so the check bytes registered by the test module do
    // not match.
    WriteFile(h, "junkjunkjunk", 12, &written, nullptr);
    CloseHandle(h);
    EXPECT_TRUE(FAILED(graph->RenderFile(u"C:\\Media\\junk.bin", nullptr)));
    EXPECT_TRUE(FilterNames(graph).empty());
}

TEST_F(Graphs, FilterNamesAreUniqueAndFiltersLeaveCleanly) {
    Ptr<IBaseFilter> a(AddRenderer(u"Same"));
    Ptr<IBaseFilter> b;
    ASSERT_EQ(Create(CLSID_VideoRenderer, IID_IBaseFilter, b.out()), S_OK);
    // This is a success code: the filter is added all the same, under a changed name, which is why
    // the graph then holds two.
    EXPECT_EQ(graph->AddFilter(b, u"Same"), VFW_S_DUPLICATE_NAME);
    EXPECT_EQ(FilterNames(graph).size(), 2u);
    Ptr<IBaseFilter> found;
    EXPECT_EQ(graph->FindFilterByName(u"Nothing", found.out()), VFW_E_NOT_FOUND);
    EXPECT_EQ(graph->RemoveFilter(a), S_OK);
    EXPECT_EQ(graph->RemoveFilter(a), VFW_E_NOT_FOUND);
    FILTER_INFO info;
    // QueryFilterInfo gives out a reference with pGraph. After the removal it is null, so there is
    // nothing to release.
    a->QueryFilterInfo(&info);
    EXPECT_EQ(info.pGraph, nullptr);
}

TEST_F(Graphs, TheGraphIsInTheRunningObjectTableWhileItLives) {
    // Counts the entries whose display name begins with "!FilterGraph " and whose object answers
    // as a graph builder, so entries of other kinds do not matter.
    auto graphsInTable = [] {
        int count = 0;
        Ptr<IRunningObjectTable> rot;
        EXPECT_EQ(GetRunningObjectTable(0, rot.out()), S_OK);
        Ptr<IEnumMoniker> e;
        rot->EnumRunning(e.out());
        IMoniker* m = nullptr;
        while (e && e->Next(1, &m, nullptr) == S_OK) {
            // Next hands over a reference with every moniker, and the Ptr releases it at the end
            // of each pass.
            Ptr<IMoniker> mm(m);
            LPOLESTR name = nullptr;
            if (SUCCEEDED(mm->GetDisplayName(nullptr, nullptr, &name))) {
                std::u16string n(name);
                CoTaskMemFree(name);
                if (n.rfind(u"!FilterGraph ", 0) == 0) {
                    // Both pointers end with the pass. A reference kept longer would hold the
                    // graph alive and with it the entry being counted.
                    Ptr<IUnknown> object;
                    if (SUCCEEDED(rot->GetObject(mm, object.out()))) {
                        Ptr<IGraphBuilder> builder;
                        if (SUCCEEDED(object->QueryInterface(IID_IGraphBuilder, builder.vout())))
                            ++count;
                    }
                }
            }
        }
        return count;
    };
    EXPECT_EQ(graphsInTable(), 1);
    {
        Ptr<IGraphBuilder> second;
        ASSERT_EQ(Create(CLSID_FilterGraph, IID_IGraphBuilder, second.out()), S_OK);
        EXPECT_EQ(graphsInTable(), 2);
    }
    // The entry must vanish with the last outside reference, so being listed in the table must not
    // itself keep a graph alive.
    EXPECT_EQ(graphsInTable(), 1);
}

} // namespace
