// The kit's playback filters registered and found by the graph manager: RenderFile of an encoded ".mpg" builds
// File Source (Async) -> Zedev MPEG Splitter -> Zedev MPEG-2 decoder -> Video Renderer, and the renderer's
// window shows the right frame numbers (read from a screenshot).
#include "codeckit_fixtures.h"

#include "com/objbase.h"
#include "dshow/control.h"
#include "dshow/evcode.h"
#include "dshow/sysfilters.h"
#include "testing/Prefix.h"
#include "testing/Screen.h"
#include "win32/module.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace telvio::codeckittest;

namespace {

HRESULT RegisterModule(const char* windowsPath, const char* hostPath) {
    CreateDirectoryA("C:\\Media", nullptr);
    if (telvio::win32::InstallModuleLink(windowsPath, hostPath) == telvio::win32::LinkResult::Failed)
        return E_FAIL;
    HMODULE module = LoadLibraryA(windowsPath);
    if (!module)
        return E_FAIL;
    using Entry = HRESULT (*)();
    auto entry = reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(module, "DllRegisterServer")));
    HRESULT hr = entry ? entry() : E_FAIL;
    FreeLibrary(module);
    return hr;
}

template <class I> I* Query(IUnknown* u, REFIID iid) {
    I* i = nullptr;
    u->QueryInterface(iid, reinterpret_cast<void**>(&i));
    return i;
}

class Rendering : public telvio::testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        ASSERT_EQ(RegisterModule("C:\\Media\\tvdshow.ax", DSHOW_FILTERS_PATH), S_OK);
        ASSERT_EQ(RegisterModule("C:\\Media\\ZedevMpeg.ax", PLAYBACK_MODULE_PATH), S_OK);
    }
    void TearDown() override {
        CoFreeUnusedLibraries();
        CoUninitialize();
        PrefixTest::TearDown();
    }
};

// The decoder's pictures through the Zedev Mixer into the Video Renderer, as the time-shift view has them: the
// file rendered, then the mixer put between the decoder and the renderer. The renderer and the mixer come back
// (with references); the window shows the picture 1:1 at the screen's corner.
struct MixedView {
    IGraphBuilder* graph = nullptr;
    IBaseFilter* mixer = nullptr;
    IBaseFilter* renderer = nullptr;
    IVuzidEzera* live = nullptr;
    HWND window = nullptr;
    void Release() {
        live->Release();
        mixer->Release();
        renderer->Release();
        if (graph)
            graph->Release();
    }
};

void BuildMixedView(const char16_t* file, MixedView* view) {
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               reinterpret_cast<void**>(&view->graph)),
              S_OK);
    ASSERT_EQ(view->graph->RenderFile(reinterpret_cast<LPCWSTR>(file), nullptr), S_OK);
    ASSERT_EQ(view->graph->FindFilterByName(reinterpret_cast<LPCWSTR>(u"Video Renderer"), &view->renderer), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_ZedevMixer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&view->mixer)),
              S_OK);
    view->live = Query<IVuzidEzera>(view->mixer, IID_IVuzidEzera);
    ASSERT_NE(view->live, nullptr);
    ASSERT_EQ(view->graph->AddFilter(view->mixer, reinterpret_cast<LPCWSTR>(u"Zedev Mixer")), S_OK);
    IPin* rendererIn = NthPin(view->renderer, PINDIR_INPUT);
    IPin* decoderOut = nullptr;
    ASSERT_EQ(rendererIn->ConnectedTo(&decoderOut), S_OK);
    view->graph->Disconnect(decoderOut);
    view->graph->Disconnect(rendererIn);
    IPin* mixerIn = NthPin(view->mixer, PINDIR_INPUT);
    IPin* mixerOut = NthPin(view->mixer, PINDIR_OUTPUT);
    EXPECT_EQ(view->graph->ConnectDirect(decoderOut, mixerIn, nullptr), S_OK);
    EXPECT_EQ(view->graph->ConnectDirect(mixerOut, rendererIn, nullptr), S_OK);
    // The live pictures are the capture's: YUY2 at the picture's size, where the decoder gives RGB32.
    EXPECT_EQ(view->live->SetFormat(kWidth, kHeight, telvio::dshow::Fourcc('Y', 'U', 'Y', '2')), S_OK);
    auto* overlay = Query<IOverlay>(rendererIn, IID_IOverlay);
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->GetWindowHandle(&view->window), S_OK);
    overlay->Release();
    mixerOut->Release();
    mixerIn->Release();
    decoderOut->Release();
    rendererIn->Release();
    auto* window = Query<IVideoWindow>(view->graph, IID_IVideoWindow);
    window->put_WindowStyle(WS_POPUP);
    window->SetWindowPosition(0, 0, kWidth, kHeight);
    window->Release();
}

std::vector<BYTE> LivePicture(long n) {
    std::vector<BYTE> picture(static_cast<size_t>(kWidth) * kHeight * 2);
    CounterVideoPin::Draw(picture.data(), n);
    return picture;
}

// The counter picture of frame n in another layout the capture may give (FourCC 0: 24-bit RGB, bottom-up).
std::vector<BYTE> LivePictureAs(DWORD fourcc, long n) {
    const std::vector<BYTE> yuy2 = LivePicture(n);
    auto luma = [&](int x, int y) { return yuy2[(static_cast<size_t>(y) * kWidth + x) * 2]; };
    std::vector<BYTE> out;
    if (fourcc == 0) {
        const size_t stride = static_cast<size_t>(kWidth) * 3;
        out.resize(stride * kHeight);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                std::memset(&out[(kHeight - 1 - y) * stride + x * 3], luma(x, y), 3);
    } else if (fourcc == telvio::dshow::Fourcc('U', 'Y', 'V', 'Y')) {
        out.resize(yuy2.size());
        for (size_t i = 0; i < yuy2.size(); i += 2) {
            out[i] = yuy2[i + 1];
            out[i + 1] = yuy2[i];
        }
    } else { // I420, YV12: the luma plane, then two neutral chroma planes
        out.assign(static_cast<size_t>(kWidth) * kHeight * 3 / 2, 128);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                out[static_cast<size_t>(y) * kWidth + x] = luma(x, y);
    }
    return out;
}

// The frame number in the renderer's window (its client area shows the picture 1:1).
long FrameInWindow(HWND hwnd, const std::string& shotPath) {
    EXPECT_TRUE(telvio::testing::SaveWindowScreenshot(hwnd, shotPath));
    auto shot = telvio::testing::LoadPng(shotPath);
    if (!shot || shot->Width() < kWidth || shot->Height() < kBlockTop + kBlock)
        return -1;
    return ReadFrameNumber([&](int x, int y) { return static_cast<int>((shot->Pixel(x, y) >> 8) & 0xFF); });
}

TEST_F(Rendering, RenderFileOfAnMpgPlaysThroughSplitterAndDecoderIntoTheVideoRenderer) {
    ENCODER_STATUS status{};
    ASSERT_TRUE(EncodeCounterFile(u"C:\\Media\\clip.mpg", 45, &status));

    IGraphBuilder* graph = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               reinterpret_cast<void**>(&graph)),
              S_OK);
    HRESULT hr = graph->RenderFile(reinterpret_cast<LPCWSTR>(u"C:\\Media\\clip.mpg"), nullptr);
    // Both streams are rendered: the sound goes through the kit's audio decoder into the Audio Renderer.
    ASSERT_EQ(hr, S_OK) << std::hex << hr;
    IBaseFilter* splitter = nullptr;
    EXPECT_EQ(graph->FindFilterByName(reinterpret_cast<LPCWSTR>(u"Zedev MPEG Splitter"), &splitter), S_OK);
    IBaseFilter* renderer = nullptr;
    ASSERT_EQ(graph->FindFilterByName(reinterpret_cast<LPCWSTR>(u"Video Renderer"), &renderer), S_OK);

    auto* window = Query<IVideoWindow>(graph, IID_IVideoWindow);
    ASSERT_NE(window, nullptr);
    window->put_WindowStyle(WS_POPUP);
    window->SetWindowPosition(0, 0, kWidth, kHeight);
    auto* control = Query<IMediaControl>(graph, IID_IMediaControl);
    auto* events = Query<IMediaEventEx>(graph, IID_IMediaEventEx);

    // Paused, the window shows the first picture.
    control->Pause();
    OAFilterState state;
    ASSERT_EQ(control->GetState(10000, &state), S_OK);
    IPin* in = NthPin(renderer, PINDIR_INPUT);
    auto* overlay = Query<IOverlay>(in, IID_IOverlay);
    HWND hwnd = nullptr;
    ASSERT_EQ(overlay->GetWindowHandle(&hwnd), S_OK);
    EXPECT_EQ(FrameInWindow(hwnd, prefix_ + "/first.png"), 0);

    // Played to the end, it shows the last.
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    LONG code = 0;
    EXPECT_EQ(events->WaitForCompletion(20000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_EQ(FrameInWindow(hwnd, prefix_ + "/last.png"), 44);
    control->Stop();

    // A seek to the middle shows a picture from there: the splitter restarts at the proportional byte position
    // and the decoder resumes at the next group.
    auto* position = Query<IMediaPosition>(graph, IID_IMediaPosition);
    ASSERT_NE(position, nullptr);
    REFTIME length = 0;
    EXPECT_EQ(position->get_Duration(&length), S_OK);
    EXPECT_NEAR(length, 1.5, 0.3);
    EXPECT_EQ(position->put_CurrentPosition(0.75), S_OK);
    control->Pause();
    ASSERT_EQ(control->GetState(10000, &state), S_OK);
    long middle = FrameInWindow(hwnd, prefix_ + "/middle.png");
    EXPECT_GE(middle, 12);
    EXPECT_LE(middle, 36);
    control->Stop();
    position->Release();

    overlay->Release();
    in->Release();
    events->Release();
    control->Release();
    window->Release();
    renderer->Release();
    if (splitter)
        splitter->Release();
    graph->Release();
}

// The renderer's current image (IBasicVideo, what a snapshot takes): its frame number, or -1.
long FrameInCurrentImage(IBaseFilter* renderer) {
    auto* basic = Query<IBasicVideo>(renderer, IID_IBasicVideo);
    LONG size = 0;
    if (!basic || basic->GetCurrentImage(&size, nullptr) != S_OK ||
        size < static_cast<LONG>(sizeof(BITMAPINFOHEADER))) {
        if (basic)
            basic->Release();
        return -1;
    }
    std::vector<BYTE> dib(static_cast<size_t>(size));
    const HRESULT hr = basic->GetCurrentImage(&size, reinterpret_cast<LONG*>(dib.data()));
    basic->Release();
    BITMAPINFOHEADER header{};
    std::memcpy(&header, dib.data(), sizeof header);
    if (hr != S_OK || header.biBitCount != 24 || header.biWidth != kWidth || header.biHeight != kHeight)
        return -1;
    const size_t stride = (static_cast<size_t>(kWidth) * 3 + 3) & ~size_t{3};
    const BYTE* bits = dib.data() + sizeof header;
    return ReadFrameNumber([&](int x, int y) { return bits[(kHeight - 1 - y) * stride + x * 3 + 1]; });
}

// While live is set the mixer's live pictures are what the window shows, the playback graph paused (at the live
// edge of time shift) or stopped; with live off they are not shown.
TEST_F(Rendering, LivePicturesThroughTheMixerReachTheRenderersWindowWhileThePlaybackIsPaused) {
    ENCODER_STATUS status{};
    ASSERT_TRUE(EncodeCounterFile(u"C:\\Media\\clip.mpg", 45, &status));
    MixedView view;
    BuildMixedView(u"C:\\Media\\clip.mpg", &view);
    ASSERT_FALSE(HasFatalFailure());
    auto* control = Query<IMediaControl>(view.graph, IID_IMediaControl);
    control->Pause();
    OAFilterState state;
    ASSERT_EQ(control->GetState(10000, &state), S_OK);
    EXPECT_EQ(FrameInWindow(view.window, prefix_ + "/cued.png"), 0);

    struct Step {
        const char* what;
        bool live;
        long delivered;
        long shown;
    } steps[] = {
        {"live, paused", true, 9, 9},
        {"the next live picture", true, 23, 23},
        {"live off", false, 30, 23},
        {"live again", true, 31, 31},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(view.live->SetLive(step.live ? 1 : 0), S_OK);
        std::vector<BYTE> picture = LivePicture(step.delivered);
        EXPECT_EQ(view.live->DeliverLive(picture.data(), static_cast<LONG>(picture.size()), 0), S_OK);
        EXPECT_EQ(FrameInWindow(view.window, prefix_ + "/live.png"), step.shown) << step.what;
        EXPECT_EQ(FrameInCurrentImage(view.renderer), step.shown) << step.what;
    }

    // Each layout a capture may give is converted to the connection's.
    const struct {
        const char* name;
        DWORD fourcc;
    } layouts[] = {{"UYVY", telvio::dshow::Fourcc('U', 'Y', 'V', 'Y')},
                   {"I420", telvio::dshow::Fourcc('I', '4', '2', '0')},
                   {"YV12", telvio::dshow::Fourcc('Y', 'V', '1', '2')},
                   {"RGB24", 0}};
    long n = 100;
    for (const auto& layout : layouts) {
        EXPECT_EQ(view.live->SetFormat(kWidth, kHeight, layout.fourcc), S_OK);
        std::vector<BYTE> picture = LivePictureAs(layout.fourcc, ++n);
        EXPECT_EQ(view.live->DeliverLive(picture.data(), static_cast<LONG>(picture.size()), 0), S_OK);
        EXPECT_EQ(FrameInWindow(view.window, prefix_ + "/layout.png"), n) << layout.name;
    }
    EXPECT_EQ(view.live->SetFormat(kWidth, kHeight, telvio::dshow::Fourcc('Y', 'U', 'Y', '2')), S_OK);

    // Stopped, the same.
    control->Stop();
    std::vector<BYTE> picture = LivePicture(40);
    EXPECT_EQ(view.live->DeliverLive(picture.data(), static_cast<LONG>(picture.size()), 0), S_OK);
    EXPECT_EQ(FrameInWindow(view.window, prefix_ + "/stopped.png"), 40);
    // A picture of another size than the format set is not shown.
    EXPECT_EQ(view.live->DeliverLive(picture.data(), static_cast<LONG>(picture.size() / 2), 0), S_OK);
    EXPECT_EQ(FrameInWindow(view.window, prefix_ + "/short.png"), 40);
    control->Release();
    view.Release();
}

// The encoder's thread keeps delivering while the playback graph is paused, stopped, taken apart and released:
// no picture waits for the graph, and the renderer goes when the graph lets it go (the mixer, which the encoder
// holds, lives on without it).
TEST_F(Rendering, LivePicturesMayKeepComingWhileThePlaybackGraphIsTakenApart) {
    ENCODER_STATUS status{};
    ASSERT_TRUE(EncodeCounterFile(u"C:\\Media\\clip.mpg", 45, &status));
    MixedView view;
    BuildMixedView(u"C:\\Media\\clip.mpg", &view);
    ASSERT_FALSE(HasFatalFailure());
    view.live->SetLive(1);
    std::atomic<bool> done{false};
    std::atomic<long> delivered{0};
    std::thread encoder([&] {
        std::vector<BYTE> picture = LivePicture(5);
        while (!done.load()) {
            view.live->DeliverLive(picture.data(), static_cast<LONG>(picture.size()), 0);
            ++delivered;
        }
    });
    auto* control = Query<IMediaControl>(view.graph, IID_IMediaControl);
    control->Pause();
    OAFilterState state;
    EXPECT_EQ(control->GetState(10000, &state), S_OK);
    const long paused = delivered.load();
    for (int i = 0; i < 400 && delivered.load() < paused + 20; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(delivered.load(), paused + 20) << "the deliveries wait for the paused graph";
    control->Run();
    control->Stop();
    control->Release();
    IPin* mixerOut = NthPin(view.mixer, PINDIR_OUTPUT);
    view.graph->Disconnect(mixerOut);
    mixerOut->Release();
    view.graph->RemoveFilter(view.renderer);
    view.renderer->Release();
    view.renderer = nullptr;
    view.graph->RemoveFilter(view.mixer);
    view.graph->Release();
    view.graph = nullptr;
    const long apart = delivered.load();
    for (int i = 0; i < 400 && delivered.load() < apart + 20; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    done = true;
    encoder.join();
    EXPECT_GE(delivered.load(), apart + 20);
    LONGLONG count = 0;
    view.live->GetLiveCount(&count);
    EXPECT_EQ(count, delivered.load());
    view.live->Release();
    view.mixer->Release();
}

} // namespace
