// The graph wrapper over the media framework's real graph and system filters: filters by name and refused
// names, clean-up of a graph larger than a batch, pins by the start of their names, connections and their
// result codes, devices by friendly name, rendering, running and the video window.
#include "DirectShowManager.h"
#include "DshowTest.h"

#include "testing/Sound.h"
#include "user/winuser.h"

#include <win32/debug.h>

#include <string>

using namespace dshowtest;

namespace {

// The tests drive a CDirectShowManager and judge it from outside: by the filter names read from
// its graph, by the HRESULT its exception carries, or by the value a call returns. Thrown turns a
// throwing call into a comparable code, Renderer supplies filters to add, and Count shows what a
// call left in the graph. Every test builds its own manager, so graphs do not carry over, but the
// steps inside a test build on each other and depend on their order.
class GraphWrapper : public DshowTest {
protected:
    // S_OK means the call returned normally. Any other exception type passes through and fails the
    // test. The plain function pointer admits only lambdas without captures, hence the manager as
    // a parameter.
    static HRESULT Thrown(void (*f)(CDirectShowManager&), CDirectShowManager& m) {
        try {
            f(m);
        } catch (const CDirectShowManagerException& e) {
            return e.GetHResult();
        }
        return S_OK;
    }
    static size_t Count(CDirectShowManager& m) {
        CComInterfacePointer<IGraphBuilder> g(m.GetGraphBuilder());
        return FilterNames(g).size();
    }
    // Static, so that the captureless lambdas can call it. Each caller puts the raw pointer
    // straight into a CComInterfacePointer.
    static IBaseFilter* Renderer() {
        IBaseFilter* f = nullptr;
        Create(CLSID_VideoRenderer, IID_IBaseFilter, &f);
        return f;
    }
};

TEST_F(GraphWrapper, BadFilterAndFileNamesAreRefusedWithoutTouchingTheGraph) {
    CDirectShowManager m;
    // The long file name has 9 + 252 + 4 = 265 characters, the long filter name 261, one past the
    // limit.
    struct Case {
        const char* what;
        void (*call)(CDirectShowManager&);
        HRESULT expected;
    } cases[] = {
        {"empty filter name",
         [](CDirectShowManager& g) {
             CComInterfacePointer<IBaseFilter> r(Renderer());
             g.AddFilter(r, "");
         },
         E_INVALIDARG},
        {"filter name over 260 characters",
         [](CDirectShowManager& g) {
             CComInterfacePointer<IBaseFilter> r(Renderer());
             g.AddFilter(r, std::string(261, 'r').c_str());
         },
         E_INVALIDARG},
        {"empty file name", [](CDirectShowManager& g) { g.RenderFile(""); }, E_INVALIDARG},
        {"file name over 260 characters",
         [](CDirectShowManager& g) { g.RenderFile(("C:\\Media\\" + std::string(252, 'f') + ".tst").c_str()); },
         E_INVALIDARG},
        {"empty name to find", [](CDirectShowManager& g) { g.FindFilter(""); }, E_INVALIDARG},
        {"a file that is not there", [](CDirectShowManager& g) { g.RenderFile("C:\\Media\\none.tst"); }, E_FAIL},
    };
    for (const Case& c : cases) {
        HRESULT hr = Thrown(c.call, m);
        // E_FAIL in the table stands for any failure code; the other codes must match exactly.
        if (c.expected == E_FAIL)
            EXPECT_TRUE(FAILED(hr)) << c.what;
        else
            EXPECT_EQ(hr, c.expected) << c.what;
        // All cases share one manager, so a filter left behind by a refused call would show here.
        EXPECT_EQ(Count(m), 0u) << c.what;
    }
    // A name of exactly 260 characters is taken whole.
    CComInterfacePointer<IBaseFilter> r(Renderer());
    std::string longest(260, 'x');
    // A byte outside ASCII at the limit: the name must survive conversion to the graph's wide
    // strings for the search below to match it.
    longest[0] = '\xE9'; // code page 1252
    m.AddFilter(r, longest.c_str());
    CComInterfacePointer<IBaseFilter> found(m.FindFilter(longest.c_str()));
    EXPECT_EQ(static_cast<IBaseFilter*>(found), static_cast<IBaseFilter*>(r));
    // An unknown name gives null, while an empty one throws.
    EXPECT_EQ(m.FindFilter("nobody"), nullptr);
}

TEST_F(GraphWrapper, CleanUpEmptiesAGraphLargerThanOneBatch) {
    CDirectShowManager m;
    // A filter enumerator goes out of sync once the graph changes, so removal must keep going
    // correctly past its first batch.
    for (int i = 0; i < 25; ++i) {
        CComInterfacePointer<IBaseFilter> r(Renderer());
        m.AddFilter(r, ("Renderer " + std::to_string(i)).c_str());
    }
    ASSERT_EQ(Count(m), 25u);
    m.RemoveAllFilters();
    EXPECT_EQ(Count(m), 0u);

    // A rendered file: every connection undone, then every filter gone; a filter without pins goes at once.
    WriteSourceFile("clip.tst", 64, 48, 30, 400000);
    m.RenderFile("C:\\Media\\clip.tst");
    ASSERT_EQ(Count(m), 2u);
    // Needed before RemoveUnconnectedFilters, which would otherwise meet two filters still joined
    // to each other.
    m.DisconnectAllPins();
    EXPECT_EQ(Count(m), 2u);
    m.RemoveUnconnectedFilters();
    EXPECT_EQ(Count(m), 0u);
}

TEST_F(GraphWrapper, PinsByTheStartOfTheirNamesAndTheConnectionResults) {
    CDirectShowManager m;
    std::string file = WriteSourceFile("pins.tst", 64, 48, 30, 400000);
    CComInterfacePointer<IGraphBuilder> g(m.GetGraphBuilder());
    CComInterfacePointer<IBaseFilter> source;
    // The temporary string from Wide lives until the end of the full expression, so its pointer
    // holds for this call but must not be kept.
    ASSERT_EQ(g->AddSourceFilter(reinterpret_cast<LPCWSTR>(Wide(file).c_str()), u"Source", &source), S_OK);
    CComInterfacePointer<IBaseFilter> renderer(Renderer());
    m.AddFilter(renderer, "Video Renderer");

    // Matches the start of the pin's name without regard to case; true limits the search to
    // unconnected pins.
    CComInterfacePointer<IPin> in(m.FindPin(renderer, u"inP", true));
    ASSERT_TRUE(in);
    EXPECT_EQ(m.FindPin(renderer, u"Output", false), nullptr);

    // The calls below repair one field at a time, so each gets further: no input filter -5, no
    // output pin -4, no input pin -3, no agreed type 0, connected 1.
    FilterConnection c{source, u"Out", nullptr, u"In", GUID_NULL, TRUE, GUID_NULL};
    EXPECT_EQ(m.ConnectFilterAToFilterB(c), -5);
    c.pInputFilter = renderer;
    c.pOutputPin = u"Nothing";
    EXPECT_EQ(m.ConnectFilterAToFilterB(c), -4);
    c.pOutputPin = u"Out";
    c.pInputPin = u"Nothing";
    EXPECT_EQ(m.ConnectFilterAToFilterB(c), -3);
    c.pInputPin = u"In";
    c.majorType = MEDIATYPE_Audio; // the source offers no sound
    EXPECT_EQ(m.ConnectFilterAToFilterB(c), 0);
    c.majorType = MEDIATYPE_Video;
    EXPECT_EQ(m.ConnectFilterAToFilterB(c), 1);
    // Both ends are connected now: the search for free pins finds none.
    EXPECT_EQ(m.FindPin(renderer, u"In", true), nullptr);
    // Both pins are taken, yet the result is -4 and not -3: the output pin is looked up first.
    EXPECT_EQ(m.ConnectFilterAToFilterB(c), -4);

    EXPECT_FALSE(m.DisconnectPin(renderer, u"Nothing"));
    // Frees the source's end too, or the last connection below could not succeed.
    EXPECT_TRUE(m.DisconnectPin(renderer, u"In"));
    EXPECT_FALSE(m.DisconnectPin(renderer, u"In")); // no peer any more
    EXPECT_FALSE(m.ConnectFilterMedia(nullptr, u"Out", renderer, u"In", nullptr));
    EXPECT_FALSE(m.ConnectFilterMedia(source, u"Nothing", renderer, u"In", nullptr));
    EXPECT_TRUE(m.ConnectFilterMedia(source, u"out", renderer, u"in", nullptr));
}

TEST_F(GraphWrapper, DevicesByFriendlyName) {
    CDirectShowManager m;
    // An empty name takes the first device of the category.
    CComInterfacePointer<IBaseFilter> first(m.CreateFilterFromFriendlyName("", CLSID_AudioInputDeviceCategory));
    ASSERT_TRUE(first);
    CComInterfacePointer<IBaseFilter> named(m.CreateFilterFromFriendlyName("LINE in", CLSID_AudioInputDeviceCategory));
    EXPECT_TRUE(named);
    // Unlike pins, devices need the whole name, though case is ignored.
    EXPECT_EQ(m.CreateFilterFromFriendlyName("Line", CLSID_AudioInputDeviceCategory), nullptr);
    EXPECT_EQ(m.CreateFilterFromFriendlyName("Line In", CLSID_VideoInputDeviceCategory), nullptr);
    telvio::testing::SetSoundCardLayout(telvio::testing::SoundCardLayout::NoCard);
    EXPECT_EQ(m.CreateFilterFromFriendlyName("", CLSID_AudioInputDeviceCategory), nullptr);
}

TEST_F(GraphWrapper, RunningPositionAndTheVideoWindow) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "GraphWrapperTest";
    RegisterClassA(&wc);
    HWND owner = CreateWindowExA(0, "GraphWrapperTest", "owner", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr, nullptr,
                                 nullptr, nullptr);
    ASSERT_TRUE(owner);
    ShowWindow(owner, SW_SHOW);
    {
        CDirectShowManager m;
        EXPECT_NO_THROW(m.Stop());  // already stopped: nothing to do
        EXPECT_NO_THROW(m.Seek(3)); // nothing to seek in an empty graph
        WriteSourceFile("play.tst", 64, 48, 50, 400000);
        m.RenderFile("C:\\Media\\play.tst");
        // Frame time is in units of 100 ns: 400000 is 40 ms, so 50 frames last 2.0 s at 25 per
        // second.
        EXPECT_NEAR(m.GetDuration(), 2.0, 0.01);
        EXPECT_NEAR(m.GetFrameRate(), 25.0, 0.01);
        LONG w = 0, h = 0;
        m.GetOriginalVideoSize(&w, &h);
        EXPECT_EQ(w, 64);
        EXPECT_EQ(h, 48);

        EXPECT_EQ(m.GetVideoParent(), nullptr);
        m.SetVideoParent(owner);
        EXPECT_EQ(m.GetVideoParent(), owner);
        m.SetVideoDestination(RECT{10, 20, 110, 95});
        RECT r = m.GetVideoDestination();
        EXPECT_EQ(r.left, 10);
        EXPECT_EQ(r.top, 20);
        // Right and bottom come back as edges, not as the width 100 and height 75.
        EXPECT_EQ(r.right, 110);
        EXPECT_EQ(r.bottom, 95);
        m.SetVisible(false);
        EXPECT_FALSE(m.IsVisible());
        m.SetVisible(true);
        EXPECT_TRUE(m.IsVisible());
        m.SetVideoSource(RECT{0, 0, 32, 24});
        RECT s = m.GetVideoSource();
        EXPECT_EQ(s.right, 32);
        EXPECT_EQ(s.bottom, 24);
        // An empty rectangle restores the whole picture, 64 wide.
        m.SetVideoSource(RECT{});
        EXPECT_EQ(m.GetVideoSource().right, 64);

        // Paused, the position cannot run on between the seek and the reading.
        m.Pause();
        m.Seek(1.0);
        EXPECT_NEAR(m.GetPosition(), 1.0, 0.05);
        m.Start();
        m.Stop();
        LONG size = 0;
        // A null buffer asks only for the size: at least 40 + 64 * 48 * 3 = 9256 bytes, more if
        // the pixels are wider than 24 bits.
        m.GetStillImage(&size, nullptr);
        EXPECT_GE(size, static_cast<LONG>(sizeof(BITMAPINFOHEADER) + 64 * 48 * 3));

        // One picture: no second window, both left alone while time shift does not run.
        m.SetTimeshiftPIPParents(false, owner, nullptr);
        EXPECT_EQ(m.GetPIPMode(), 2);
        m.SetTimeshiftPIPParents(true, owner, owner);
        EXPECT_EQ(m.GetPIPMode(), 0);
        m.SetTimeshiftPIPParents(false, owner, nullptr);
    }
    DestroyWindow(owner);
}

} // namespace

TEST_F(GraphWrapper, APositionReadThatFailsEndsItsTraceLine) {
    CDirectShowManager m; // nothing in the graph answers a position
    // Cleared after construction, so only traces of the two failing calls are searched.
    telvio::win32::ClearDebugOutputForTesting();
    EXPECT_NE(Thrown([](CDirectShowManager& g) { g.GetPosition(); }, m), S_OK);
    // This second failure supplies the "ERR: " that must follow the position's trace.
    EXPECT_NE(Thrown([](CDirectShowManager& g) { g.RenderFile(""); }, m), S_OK);
    const std::string out = telvio::win32::DebugOutputForTesting();
    const size_t at = out.find("CDirectShowManager::GetPosition -> HRESULT = ");
    ASSERT_NE(at, std::string::npos) << out;
    // Starting at the position's trace skips earlier matches and keeps next - 1 inside the string.
    const size_t next = out.find("ERR: ", at);
    ASSERT_NE(next, std::string::npos) << out;
    EXPECT_EQ(out[next - 1], '\n') << "the next trace starts a line of its own: " << out;
}
