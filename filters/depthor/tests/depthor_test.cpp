// The force-bit-depth filter between the bitmap source and the video renderer: what it lets through, what its
// output takes, that graph building never picks it, its settings interface and its "Force Bpp" page.
#include "StilloFixture.h"

#include "depthor/ForceBpp.h"
#include "stillo/Stillo.h"

#include "com/olectl.h"
#include "dshow/axextend.h"
#include "testing/Screen.h"
#include "user/controls.h"
#include "win32/registry.h"

#include <atomic>
#include <functional>
#include <thread>

namespace {

using namespace stillotest;

// Polls up to 5000 times, 2 ms apart, so it gives up after 10 seconds plus the time cond itself
// takes. The check after the loop catches a condition that came true during the last sleep. cond
// runs many times, so it must bear repetition.
bool WaitFor(const std::function<bool()>& cond) {
    for (int i = 0; i < 5000; ++i) {
        if (cond())
            return true;
        Sleep(2);
    }
    return cond();
}

// Returns GUID_NULL for an unconnected pin, which no comparison with a real subtype matches.
// ConnectionMediaType gives the caller its own format block, so the type is freed here once the
// subtype has been copied out.
GUID ConnectionSubtype(IPin* pin) {
    AM_MEDIA_TYPE mt{};
    if (FAILED(pin->ConnectionMediaType(&mt)))
        return GUID_NULL;
    GUID subtype = mt.subtype;
    FreeMediaType(mt);
    return subtype;
}

// A video type with a 16-bit header and the given subtype.
struct VideoType {
    AM_MEDIA_TYPE mt{};
    VIDEOINFOHEADER vih{};
    // pbFormat points at this object's own vih, not at allocated memory. The type must therefore
    // not be passed to FreeMediaType, and a copy of the object would still point into the
    // original.
    explicit VideoType(const GUID& subtype) {
        mt.majortype = MEDIATYPE_Video;
        mt.subtype = subtype;
        mt.formattype = FORMAT_VideoInfo;
        mt.cbFormat = sizeof vih;
        mt.pbFormat = reinterpret_cast<BYTE*>(&vih);
        // A 96 by 64 picture at 2 bytes a pixel: a row is 192 bytes, already a multiple of four,
        // so the image size is 192 * 64 = 12288 without padding.
        vih.bmiHeader = {40, 96, 64, 1, 16, BI_RGB, 96 * 64 * 2, 0, 0, 0, 0};
    }
};

class ForceBpp : public InstalledTest {
protected:
    std::string Picture(const std::string& name, const std::string& options, const std::string& format) {
        return MakePicture(name, options, format);
    }
    // The graph of a picture file's source and a ForceBpp filter, not connected.
    void Build(const std::string& name, IGraphBuilder** graph, IBaseFilter** source, IBaseFilter** force) {
        // A failed ASSERT_EQ leaves only Build, not the test that called it, so callers still have
        // to check the pins they go on to use.
        ASSERT_EQ(NewGraph(graph), S_OK);
        // Widening character by character is right only for ASCII file names.
        const std::u16string wide = u"C:\\" + std::u16string(name.begin(), name.end());
        ASSERT_EQ((*graph)->AddSourceFilter(wide.c_str(), u"Source", source), S_OK);
        ASSERT_EQ(NewFilter(CLSID_ForceBpp, force), S_OK);
        ASSERT_EQ((*graph)->AddFilter(*force, u"ForceBpp"), S_OK);
    }
};

// 16-bit 5:6:5 pictures connect directly; 24 and 32 bits only through the Colour Space Converter, as 5:6:5. The
// renderer then gets 5:6:5 and shows the picture unchanged by the filter.
TEST_F(ForceBpp, OnlyRgb565PassesTheInput) {
    // direct tells whether the source pin can join the filter without a converter in between.
    struct Case {
        const char* name;
        const char* options;
        const char* format;
        bool direct;
    } cases[] = {
        {"rgb565.bmp", "-type TrueColor -define bmp:subtype=RGB565", "BMP", true},
        {"rgb24.bmp", "-type TrueColor", "BMP3", false},
        {"rgb32.bmp", "-alpha set -type TrueColorAlpha", "BMP", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Picture(c.name, c.options, c.format);
        Ptr<IGraphBuilder> graph;
        Ptr<IBaseFilter> source, force;
        Build(c.name, graph.out(), source.out(), force.out());
        Ptr<IPin> out(PinOf(source, u"Output")), in(PinOf(force, u"In"));
        ASSERT_TRUE(out.p && in.p);
        const HRESULT direct = graph->ConnectDirect(out, in, nullptr);
        if (c.direct) {
            EXPECT_EQ(direct, S_OK);
        } else {
            // ConnectDirect may not add filters, so the two pins find no common type. Connect may,
            // and the converter it puts in between is what makes the same pins connectable.
            EXPECT_EQ(direct, VFW_E_NO_ACCEPTABLE_TYPES);
            ASSERT_EQ(graph->Connect(out, in), S_OK);
            EXPECT_TRUE(Contains(FilterClasses(graph), CLSID_Colour));
        }
        EXPECT_TRUE(IsEqualGUID(ConnectionSubtype(in), MEDIASUBTYPE_RGB565));

        Ptr<IForceBppSettings> settings;
        ASSERT_EQ(force->QueryInterface(IID_IForceBppSettings, settings.vout()), S_OK);
        Ptr<IPin> upstream, peer;
        ASSERT_EQ(settings->get_IPin(upstream.out()), S_OK);
        in->ConnectedTo(peer.out());
        // The filter must report its immediate neighbour: the source's pin in the direct case, but
        // the converter's output pin in the other two.
        EXPECT_EQ(upstream.p, peer.p);

        Ptr<IPin> forceOut(PinOf(force, u"Out"));
        ASSERT_EQ(graph->Render(forceOut), S_OK);
        Ptr<IPin> rendererIn;
        forceOut->ConnectedTo(rendererIn.out());
        ASSERT_TRUE(rendererIn.p);
        EXPECT_TRUE(IsEqualGUID(ConnectionSubtype(rendererIn), MEDIASUBTYPE_RGB565));

        // What the renderer shows is the picture as ImageMagick reads it, within 5:6:5's steps.
        Ptr<IOverlay> overlay;
        ASSERT_EQ(rendererIn->QueryInterface(IID_IOverlay, overlay.vout()), S_OK);
        HWND hwnd = nullptr;
        overlay->GetWindowHandle(&hwnd);
        Ptr<IVideoWindow> window;
        Ptr<IBasicVideo> video;
        graph->QueryInterface(IID_IVideoWindow, window.vout());
        graph->QueryInterface(IID_IBasicVideo, video.vout());
        // The window is 100 pixels larger than the picture each way, which leaves room for its
        // frame and caption. The destination is set to 96 by 64 so that the picture is drawn
        // without scaling and can be compared pixel by pixel.
        window->SetWindowPosition(0, 0, 196, 164);
        video->SetDestinationPosition(0, 0, 96, 64);
        POINT origin{0, 0};
        // The capture is of the whole screen, so the client area's corner is turned into screen
        // coordinates. A corner at (4, 23) would give the area 4, 23, 100, 87.
        ClientToScreen(hwnd, &origin);
        RECT area{origin.x, origin.y, origin.x + 96, origin.y + 64};
        // The renderer draws from its streaming thread: it is placed before the graph runs.
        Ptr<IMediaControl> control;
        graph->QueryInterface(IID_IMediaControl, control.vout());
        ASSERT_TRUE(SUCCEEDED(control->Run()));
        OAFilterState state = State_Stopped;
        // Run can return before the graph has settled. GetState waits up to 10 seconds for the
        // change to finish, so the filter's own state is read only after that.
        EXPECT_EQ(control->GetState(10000, &state), S_OK);
        FILTER_STATE own = State_Stopped;
        EXPECT_EQ(settings->get_State(&own), S_OK);
        EXPECT_EQ(own, State_Running);
        // The expected image loses its alpha channel, as a screen capture has none to compare
        // with.
        auto [converted, log] = Shell("convert '" + path + "' -alpha off 'PNG24:" + path + ".png'");
        ASSERT_EQ(converted, 0) << log;
        auto expected = telvio::testing::LoadPng(path + ".png");
        ASSERT_TRUE(expected);
        // Starts at -1 so that a loop that never compared anything cannot pass for a match.
        long differing = -1;
        // The picture reaches the screen some time after Run, so the capture is repeated until it
        // matches. Messages are pumped on each round because windows of this thread would
        // otherwise not be served while it waits.
        WaitFor([&] {
            telvio::testing::PumpMessages();
            auto shot = telvio::testing::CopySurface(*telvio::testing::CaptureScreen(), &area);
            // The tolerance of 8 is one step of a 5-bit channel, 256 / 32; the 6-bit green channel
            // has steps of 4.
            differing = telvio::testing::CompareImages(*shot, *expected, 8).differingPixels;
            return differing == 0;
        });
        EXPECT_EQ(differing, 0);
        control->Stop();
        EXPECT_EQ(settings->get_State(&own), S_OK);
        EXPECT_EQ(own, State_Stopped);
    }
}

// An upstream pin that offers only YUY2 (an AVI file's splitter) is refused directly.
TEST_F(ForceBpp, Yuy2IsRefusedDirectly) {
    const std::string avi = HostPath("drive_c/yuy2.avi");
    auto [made, log] = Shell("ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=5:duration=1 -c:v rawvideo "
                             "-pix_fmt yuyv422 -vtag YUY2 -y '" +
                             avi + "'");
    ASSERT_EQ(made, 0) << log;
    Ptr<IGraphBuilder> graph;
    ASSERT_EQ(NewGraph(graph.out()), S_OK);
    Ptr<IBaseFilter> file, splitter, force;
    ASSERT_EQ(graph->AddSourceFilter(u"C:\\yuy2.avi", u"Source", file.out()), S_OK);
    ASSERT_EQ(NewFilter(CLSID_AviSplitter, splitter.out()), S_OK);
    ASSERT_EQ(graph->AddFilter(splitter, u"Splitter"), S_OK);
    ASSERT_EQ(NewFilter(CLSID_ForceBpp, force.out()), S_OK);
    ASSERT_EQ(graph->AddFilter(force, u"ForceBpp"), S_OK);
    Ptr<IEnumPins> pins;
    Ptr<IPin> fileOut, splitIn, splitOut;
    file->EnumPins(pins.out());
    pins->Next(1, fileOut.out(), nullptr);
    splitter->EnumPins(pins.out());
    pins->Next(1, splitIn.out(), nullptr);
    ASSERT_EQ(graph->ConnectDirect(fileOut, splitIn, nullptr), S_OK);
    // The splitter makes its stream pins once its input is connected.
    splitter->EnumPins(pins.out());
    // Next returns each pin with a reference. The first output pin keeps its reference by being
    // stored straight into splitOut; the others are released here.
    for (IPin* pin = nullptr; pins->Next(1, &pin, nullptr) == S_OK;) {
        PIN_DIRECTION dir;
        pin->QueryDirection(&dir);
        if (dir == PINDIR_OUTPUT && !splitOut.p)
            splitOut.p = pin;
        else
            pin->Release();
    }
    ASSERT_TRUE(splitOut.p);
    Ptr<IPin> in(PinOf(force, u"In"));
    EXPECT_EQ(graph->ConnectDirect(splitOut, in, nullptr), VFW_E_NO_ACCEPTABLE_TYPES);
    Ptr<IPin> peer;
    // The refused attempt must leave the input unconnected, not half joined.
    EXPECT_EQ(in->ConnectedTo(peer.out()), VFW_E_NOT_CONNECTED);
    VideoType yuy2(MEDIASUBTYPE_YUY2);
    // The same refusal, asked of the pin alone: this shows that the subtype is the cause and not
    // something in the splitter.
    EXPECT_EQ(in->QueryAccept(&yuy2.mt), S_FALSE);
}

// The output takes a type only when its subtype's first 32 bits are those of the type the input took: before
// any input, only a subtype whose first 32 bits are 0.
TEST_F(ForceBpp, TheOutputTakesOnlyTheInputsSubtype) {
    Picture("rgb565.bmp", "-type TrueColor -define bmp:subtype=RGB565", "BMP");
    Ptr<IGraphBuilder> graph;
    Ptr<IBaseFilter> source, force;
    Build("rgb565.bmp", graph.out(), source.out(), force.out());
    Ptr<IPin> out(PinOf(force, u"Out"));
    ASSERT_TRUE(out.p);
    // zero has a first field of 0 but other fields that are not, so its acceptance shows that only
    // the first 32 bits count.
    VideoType rgb565(MEDIASUBTYPE_RGB565), rgb24(MEDIASUBTYPE_RGB24), zero(GUID{0, 0x524F, 0x11CE, {0x9F, 0x53}});
    // Shares its first field with MEDIASUBTYPE_RGB565 and differs in the rest, the opposite probe
    // to zero: a comparison of whole GUIDs would refuse it.
    GUID fourccShaped{0xE436EB7B, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
    VideoType rgb565AsFourcc(fourccShaped);
    // The filter's stored type is still empty, with a first field of 0, so even RGB565 is refused.
    // The pin's check returns E_INVALIDARG, which QueryAccept passes on as S_FALSE.
    EXPECT_EQ(out->QueryAccept(&rgb565.mt), S_FALSE);
    EXPECT_EQ(out->QueryAccept(&zero.mt), S_OK);

    Ptr<IPin> sourceOut(PinOf(source, u"Output")), in(PinOf(force, u"In"));
    // Connecting the input stores RGB565 in the filter, and that turns round the answers for
    // rgb565 and zero below.
    ASSERT_EQ(graph->ConnectDirect(sourceOut, in, nullptr), S_OK);
    EXPECT_EQ(out->QueryAccept(&rgb565.mt), S_OK);
    EXPECT_EQ(out->QueryAccept(&rgb565AsFourcc.mt), S_OK);
    EXPECT_EQ(out->QueryAccept(&rgb24.mt), S_FALSE);
    EXPECT_EQ(out->QueryAccept(&zero.mt), S_FALSE);

    Ptr<IBaseFilter> renderer;
    ASSERT_EQ(NewFilter(CLSID_VideoRenderer, renderer.out()), S_OK);
    ASSERT_EQ(graph->AddFilter(renderer, u"Video Renderer"), S_OK);
    Ptr<IEnumPins> pins;
    Ptr<IPin> rendererIn;
    renderer->EnumPins(pins.out());
    pins->Next(1, rendererIn.out(), nullptr);
    VideoType rgb24Full(MEDIASUBTYPE_RGB24);
    // VideoType writes 16 bits; the count is raised to go with the 24-bit subtype.
    rgb24Full.vih.bmiHeader.biBitCount = 24;
    // With a type given, only that type is tried. Which error comes back does not matter, but both
    // pins must stay free, or the next call, which leaves the choice to the pins, would fail too.
    EXPECT_NE(graph->ConnectDirect(out, rendererIn, &rgb24Full.mt), S_OK);
    EXPECT_EQ(graph->ConnectDirect(out, rendererIn, nullptr), S_OK);
    EXPECT_TRUE(IsEqualGUID(ConnectionSubtype(rendererIn), MEDIASUBTYPE_RGB565));
}

TEST_F(ForceBpp, InterfacesAndNullPointers) {
    Ptr<IBaseFilter> force;
    ASSERT_EQ(NewFilter(CLSID_ForceBpp, force.out()), S_OK);
    EXPECT_EQ(force->QueryInterface(IID_IForceBppSettings, nullptr), E_POINTER);
    Ptr<IForceBppSettings> settings;
    ASSERT_EQ(force->QueryInterface(IID_IForceBppSettings, settings.vout()), S_OK);
    EXPECT_EQ(settings->get_IPin(nullptr), E_POINTER);
    EXPECT_EQ(settings->get_State(nullptr), E_POINTER);
    // Starts as a non-null value, so the check below proves that get_IPin itself writes the null.
    IPin* none = reinterpret_cast<IPin*>(1);
    EXPECT_EQ(settings->get_IPin(&none), S_OK);
    EXPECT_EQ(none, nullptr);

    Ptr<ISpecifyPropertyPages> specify;
    ASSERT_EQ(force->QueryInterface(IID_ISpecifyPropertyPages, specify.vout()), S_OK);
    EXPECT_EQ(specify->GetPages(nullptr), E_POINTER);
    CAUUID pages{};
    ASSERT_EQ(specify->GetPages(&pages), S_OK);
    // Asserted, not just expected, because the next line reads the first element.
    ASSERT_EQ(pages.cElems, 1u);
    EXPECT_TRUE(IsEqualGUID(pages.pElems[0], CLSID_ForceBppPropertyPage));
    CoTaskMemFree(pages.pElems);

    // Pins "Input" and "Output", found by the ids "In" and "Out".
    Ptr<IEnumPins> pins;
    ASSERT_EQ(force->EnumPins(pins.out()), S_OK);
    std::vector<std::u16string> names;
    IPin* pin = nullptr;
    // Each pin adds its name and then its id, so the final list also fixes the order, input before
    // output. The pin, the filter in its info and the id string all belong to the caller and are
    // given back on each round.
    while (pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_INFO info{};
        pin->QueryPinInfo(&info);
        names.push_back(info.achName);
        if (info.pFilter)
            info.pFilter->Release();
        LPWSTR id = nullptr;
        pin->QueryId(&id);
        names.push_back(id);
        CoTaskMemFree(id);
        pin->Release();
    }
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Input", u"In", u"Output", u"Out"}));
}

// RenderFile of a picture of any depth never adds the filter: its merit is below what graph building uses.
TEST_F(ForceBpp, RenderFileNeverAddsIt) {
    // Registration keeps the merit in the filter's entry under the DirectShow filter category, so
    // this reads what DllRegisterServer left there and not the constant in the code.
    HKEY key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT,
                            "CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\"
                            "{52B77860-DC93-11CE-A099-00AA00479A58}",
                            0, KEY_READ, &key),
              ERROR_SUCCESS);
    DWORD merit = 0, size = sizeof merit;
    EXPECT_EQ(RegQueryValueExA(key, "Merit", nullptr, nullptr, reinterpret_cast<BYTE*>(&merit), &size), ERROR_SUCCESS);
    RegCloseKey(key);
    // This is MERIT_DO_NOT_USE; graph building considers only filters with a higher merit.
    EXPECT_EQ(merit, 0x00200000u);

    struct Case {
        const char* name;
        const char* options;
        const char* format;
    } cases[] = {
        {"p8.bmp", "-type Palette -compress none", "BMP3"},
        {"p16.bmp", "-type TrueColor -define bmp:subtype=RGB565", "BMP"},
        {"p24.bmp", "-type TrueColor", "BMP3"},
        {"p32.bmp", "-alpha set -type TrueColorAlpha", "BMP"},
    };
    // The 16-bit picture is the telling case: the filter would accept its type, so only the merit
    // keeps it out of the graph.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Picture(c.name, c.options, c.format);
        Ptr<IGraphBuilder> graph;
        ASSERT_EQ(NewGraph(graph.out()), S_OK);
        const std::u16string wide = u"C:\\" + std::u16string(c.name, c.name + std::strlen(c.name));
        EXPECT_EQ(graph->RenderFile(wide.c_str(), nullptr), S_OK);
        auto classes = FilterClasses(graph);
        // Finding the bitmap source shows that the list of classes was really filled, so the
        // absence checked next means something.
        EXPECT_TRUE(Contains(classes, CLSID_BitmapSource));
        EXPECT_FALSE(Contains(classes, CLSID_ForceBpp));
    }
}

// The page in a property frame: titled "Force Bpp", an empty list of media types; Apply changes nothing.
TEST_F(ForceBpp, TheForceBppPage) {
    Ptr<IPropertyPage> page;
    ASSERT_EQ(
        CoCreateInstance(CLSID_ForceBppPropertyPage, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage, page.vout()),
        S_OK);
    PROPPAGEINFO info{};
    ASSERT_EQ(page->GetPageInfo(&info), S_OK);
    EXPECT_EQ(std::u16string(info.pszTitle), u"Force Bpp");
    CoTaskMemFree(info.pszTitle);
    Ptr<IBaseFilter> notForce;
    ASSERT_EQ(NewFilter(CLSID_VideoRenderer, notForce.out()), S_OK);
    IUnknown* wrong[] = {notForce};
    // The renderer has no settings interface, so the page's OnConnect refuses it and SetObjects
    // passes the error on.
    EXPECT_EQ(page->SetObjects(1, wrong), E_NOINTERFACE);

    Ptr<IBaseFilter> force;
    ASSERT_EQ(NewFilter(CLSID_ForceBpp, force.out()), S_OK);
    const std::string shot = HostPath("forcebpp_page.png");
    std::atomic<bool> up{false};
    std::atomic<LRESULT> items{-1};
    // OleCreatePropertyFrame is modal and returns only when the frame is closed, so a second
    // thread has to find the frame, examine it and close it. It uses this function's variables by
    // reference, so it must be joined before they go away.
    std::thread user([&] {
        HWND frame = nullptr, dialog = nullptr;
        up = WaitFor([&] {
            // The frame adds " Properties" to the caption given below, and the page is a child of
            // it with the standard dialog class #32770. Waiting until the page is visible keeps
            // the screenshot from being taken too early.
            frame = FindWindowA(nullptr, "ForceBpp Properties");
            dialog = frame ? FindWindowExA(frame, nullptr, "#32770", nullptr) : nullptr;
            return dialog && IsWindowVisible(dialog);
        });
        if (up) {
            // 1000 is IDC_MEDIA_TYPES, the page's list. items starts at -1, so a count that was
            // never taken cannot look like an empty list.
            items = SendMessageA(GetDlgItem(dialog, 1000), LB_GETCOUNT, 0, 0);
            Sleep(200);
            telvio::testing::SaveWindowScreenshot(frame, shot);
        }
        // Posted even when the page did not show up in time, since the main thread would otherwise
        // stay inside the modal frame and the join would never be reached.
        if (frame)
            PostMessageA(frame, WM_CLOSE, 0, 0);
    });
    IUnknown* objects[] = {force};
    CLSID pageId = CLSID_ForceBppPropertyPage;
    EXPECT_EQ(OleCreatePropertyFrame(nullptr, 10, 10, u"ForceBpp", 1, objects, 1, &pageId, 0, 0, nullptr), S_OK);
    user.join();
    ASSERT_TRUE(up) << "the frame came up";
    EXPECT_EQ(items, 0);
    // Only shows that the screenshot is a readable image with a size; its contents are not
    // compared.
    auto [status, size] = Shell("identify -format '%wx%h' '" + shot + "'");
    EXPECT_EQ(status, 0) << size;
    EXPECT_NE(size.find('x'), std::string::npos) << size;
}

} // namespace
