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

} // namespace
