// The scaler as its users meet it: installed by the install step, created by class id beside the video-input
// filter, its pin "Out" feeding the scaler and the scaler the Video Renderer, on the headless desktop.
#pragma once

#include "IntakaFixture.h"
#include "PictureLines.h"

#include "desktop/desktop.h"
#include "dshow/amvideo.h"
#include "dshow/mtype.h"
#include "gdi/wingdi.h"
#include "sim/signal/TestPicture.h"
#include "testing/Probe.h"
#include "testing/Screen.h"
#include "user/winuser.h"
#include "vtfilters/ScalerInterfaces.h"

#include <string>

namespace scalertest {

using namespace intakatest;
namespace screen = telvio::testing;

// The renderer's colour key. A pixel of this colour in a screenshot means the video does not cover
// that spot, so tests count it and expect 0.
inline constexpr COLORREF kKey = RGB(0, 0x30, 0);

using picturelines::FrameLineOn;
using picturelines::FrameNumber;

inline std::string Shell(const std::string& command) {
    return telvio::testing::RunCommand(command);
}

class ScalerTest : public IntakaTest {
protected:
    void SetUp() override {
        IntakaTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so it has to be
        // asked for here before going on.
        if (HasFatalFailure())
            return;
        if (WithSource()) {
            ASSERT_EQ(CreateFilter(source_.out()), S_OK);
        }
        telvio::desktop::Start();
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph_.vout()),
                  S_OK);
        if (source_.p) {
            ASSERT_EQ(graph_->AddFilter(source_, u"Video Input"), S_OK);
        }
        ASSERT_EQ(CreateScaler(scaler_.out()), S_OK);
        ASSERT_EQ(graph_->AddFilter(scaler_, u"Scaler"), S_OK);
        graph_->QueryInterface(IID_IMediaControl, control_.vout());
    }
    // Also runs after a SetUp that stopped half way, hence the null check. The graph is stopped
    // while its filters are still held, and the graph itself is released last; messages left by
    // the closing windows are pumped before the base class tears down.
    void TearDown() override {
        if (control_.p)
            control_->Stop();
        control_.reset();
        renderer_.reset();
        scaler_.reset();
        source_.reset();
        graph_.reset();
        screen::PumpMessages();
        IntakaTest::TearDown();
    }

    // An override that returns false leaves source_ null, so such a fixture must not call
    // ConnectSource or BuildDisplay.
    virtual bool WithSource() { return true; }
    HRESULT CreateScaler(IBaseFilter** filter) {
        return CoCreateInstance(CLSID_ScalerFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(filter));
    }
    // ConnectDirect puts no other filter in between, and the null type leaves the choice of media
    // type to the two pins.
    HRESULT ConnectSource(IBaseFilter* scaler) {
        Ptr<IPin> out(Pin(source_, u"Out")), in(Pin(scaler, u"In"));
        return graph_->ConnectDirect(out, in, nullptr);
    }
    // Out -> Scaler -> Video Renderer, the renderer's window a bare popup with its client at `where`.
    void BuildDisplay(RECT where) {
        ASSERT_EQ(ConnectSource(scaler_), S_OK);
        ASSERT_EQ(
            CoCreateInstance(CLSID_VideoRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, renderer_.vout()),
            S_OK);
        ASSERT_EQ(graph_->AddFilter(renderer_, u"Video Renderer"), S_OK);
        Ptr<IPin> out(Pin(scaler_, u"Out")), in(Pin(renderer_, u"In"));
        ASSERT_EQ(graph_->ConnectDirect(out, in, nullptr), S_OK);
        Ptr<IVideoWindow> window;
        ASSERT_EQ(Query(graph_, IID_IVideoWindow, window.out()), S_OK);
        // Without border or caption the client area equals the window rectangle, so {100, 100,
        // 788, 335} gives a client of exactly 688 x 235 at that place.
        ASSERT_EQ(window->put_WindowStyle(WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN), S_OK);
        ASSERT_EQ(window->SetWindowPosition(where.left, where.top, where.right - where.left, where.bottom - where.top),
                  S_OK);
        Ptr<IOverlay> overlay;
        ASSERT_EQ(Query(in, IID_IOverlay, overlay.out()), S_OK);
        ASSERT_EQ(overlay->GetWindowHandle(&window_), S_OK);
    }
    // Uses EXPECT because ASSERT cannot stand in a function that returns a value; after a failed
    // query the caller still gets `out` back.
    template <class I> Ptr<I>& Interface(REFIID iid, Ptr<I>& out) {
        EXPECT_EQ(Query(scaler_, iid, out.out()), S_OK);
        return out;
    }
    // Lets the card show some fields, with the windows' threads pumped.
    void Show(DWORD milliseconds) {
        // Show(200) makes ten rounds of pumping and sleeping 20 ms, then pumps once more for what
        // arrived during the last sleep.
        for (DWORD t = 0; t < milliseconds; t += 20) {
            screen::PumpMessages();
            Sleep(20);
        }
        screen::PumpMessages();
    }

    Ptr<IGraphBuilder> graph_;
    Ptr<IMediaControl> control_;
    Ptr<IBaseFilter> source_, scaler_, renderer_;
    HWND window_ = nullptr;
};

} // namespace scalertest
