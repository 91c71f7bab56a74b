// The bitmap source: registration and the check bytes by which RenderFile picks it, the picture on the video
// renderer's window, what Load refuses, the samples it delivers and a second Load.
#include "StilloFixture.h"

#include "BmpSource.h"
#include "BmpStream.h"

#include "dshow/axextend.h"
#include "dshow/streams.h"
#include "testing/Screen.h"
#include "win32/module.h"
#include "win32/registry.h"

#include <cstring>

namespace {

using namespace stillotest;

// Written for the registry tool, which takes the root key as text; the registry calls below take
// HKEY_CLASSES_ROOT and a path without it.
constexpr const char* kTypeKey =
    "HKCR\\Media Type\\{FD4D3506-D38D-11D1-9D0F-0060082860C6}\\{FD4D3506-D38D-11D1-9D0F-0060082860C6}";

// Turns each char into one UTF-16 unit, which is right for ASCII only; the names passed here are
// ASCII.
std::u16string Wide(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// A bitmap file of our own making: a 40-byte header, colours and pixel bytes, every field settable.
struct Bmp {
    // The defaults make a valid picture of 4 by 2 pixels: a line is 4 * 3 = 12 bytes, already a
    // multiple of 4, so two lines fill the 24 bytes of pixels. 0x4D42 is stored low byte first and
    // so reads "BM"; 54 is 14 + 40, the end of both headers.
    BmpFileHeader file{0x4D42, 0, 0, 0, 54};
    BITMAPINFOHEADER info{40, 4, 2, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    std::vector<BYTE> extra; // masks or colours after the header
    std::vector<BYTE> pixels = std::vector<BYTE>(24, 0x5A);
    // Joins headers, extra and pixels in file order. The file header goes in last, since its
    // offset and size depend on what was appended, and it is a copy, so the fields a test has set
    // stay as they are. Just 40 bytes of info are written whatever biSize says: a test with a
    // longer header supplies the rest in extra.
    std::vector<BYTE> Bytes() const {
        BmpFileHeader f = file;
        std::vector<BYTE> out(14 + 40);
        std::memcpy(out.data() + 14, &info, 40);
        out.insert(out.end(), extra.begin(), extra.end());
        // 54 stands for an offset the test left alone and becomes the real start of the pixels,
        // for example 64 with 10 bytes of extra. Another value, such as 0xFFFFFFF0, is written
        // unchanged.
        if (f.bfOffBits == 54)
            f.bfOffBits = static_cast<DWORD>(out.size());
        out.insert(out.end(), pixels.begin(), pixels.end());
        // Counts the file as built here; bytes that a test cuts off afterwards stay in the count.
        f.bfSize = static_cast<DWORD>(out.size());
        std::memcpy(out.data(), &f, 14);
        return out;
    }
};

// Helpers for a filter used alone and for one in a graph. To compare the screen, call
// ShowAtOwnSize, Play, DifferenceFromPng and Stop in that order; to compare the renderer's own
// copy, call Cue and then RenderedImage.
class BitmapSource : public InstalledTest {
protected:
    HRESULT LoadFile(IBaseFilter* filter, const char16_t* name) {
        Ptr<IFileSourceFilter> source;
        HRESULT hr = filter->QueryInterface(IID_IFileSourceFilter, source.vout());
        return FAILED(hr) ? hr : source->Load(name, nullptr);
    }
    // Walks the enumerator one pin at a time until Next stops returning S_OK. A pin comes with a
    // reference of its own, which has to be released here or it would leak.
    int PinCount(IBaseFilter* filter) {
        Ptr<IEnumPins> pins;
        filter->EnumPins(pins.out());
        int n = 0;
        IPin* pin = nullptr;
        while (pins->Next(1, &pin, nullptr) == S_OK) {
            ++n;
            pin->Release();
        }
        return n;
    }
    // The renderer of a graph built by RenderFile, placed so that its window shows the picture at its own size
    // at the top left of its client area; the screen rectangle of that area.
    RECT ShowAtOwnSize(IGraphBuilder* graph, LONG width, LONG height) {
        Ptr<IBaseFilter> renderer;
        EXPECT_EQ(graph->FindFilterByName(u"Video Renderer", renderer.out()), S_OK);
        Ptr<IPin> in(PinOf(renderer, u"In"));
        // If no pin goes by the name "In", the renderer's first pin is taken instead.
        if (!in.p) {
            Ptr<IEnumPins> pins;
            renderer->EnumPins(pins.out());
            pins->Next(1, in.out(), nullptr);
        }
        Ptr<IOverlay> overlay;
        EXPECT_EQ(in->QueryInterface(IID_IOverlay, overlay.vout()), S_OK);
        HWND hwnd = nullptr;
        overlay->GetWindowHandle(&hwnd);
        Ptr<IVideoWindow> window;
        Ptr<IBasicVideo> video;
        graph->QueryInterface(IID_IVideoWindow, window.vout());
        graph->QueryInterface(IID_IBasicVideo, video.vout());
        // The extra 100 pixels each way leave room for the frame and title bar, so that the client
        // area can hold the picture unscaled: 96 by 64 gets a window of 196 by 164.
        EXPECT_EQ(window->SetWindowPosition(0, 0, width + 100, height + 100), S_OK);
        EXPECT_EQ(video->SetDestinationPosition(0, 0, width, height), S_OK);
        POINT origin{0, 0};
        // The destination rectangle starts at client point 0,0, so this point in screen
        // coordinates is the picture's top left corner.
        ClientToScreen(hwnd, &origin);
        return RECT{origin.x, origin.y, origin.x + width, origin.y + height};
    }
    // The 24-bit picture the renderer holds (its current image, without the header), checked to be of the size.
    std::vector<BYTE> RenderedImage(IGraphBuilder* graph, LONG width, LONG height) {
        Ptr<IBasicVideo> video;
        graph->QueryInterface(IID_IBasicVideo, video.vout());
        LONG size = 0;
        // Without a buffer GetCurrentImage reports just the size needed, header included. A
        // failure gives an empty vector, which callers have to check before they trust a
        // comparison.
        if (!video.p || video->GetCurrentImage(&size, nullptr) != S_OK || size < LONG(sizeof(BITMAPINFOHEADER)))
            return {};
        // LONG elements give the header its 4-byte alignment. The byte count is rounded up to
        // whole elements: 45 bytes would take 12.
        std::vector<LONG> buffer((static_cast<size_t>(size) + 3) / 4);
        if (video->GetCurrentImage(&size, buffer.data()) != S_OK)
            return {};
        const auto* header = reinterpret_cast<const BITMAPINFOHEADER*>(buffer.data());
        EXPECT_EQ(header->biWidth, width);
        // A positive height means that lines run from the bottom up, which is why callers look for
        // line y at row height - 1 - y.
        EXPECT_EQ(header->biHeight, height);
        EXPECT_EQ(header->biBitCount, 24);
        const BYTE* bits = reinterpret_cast<const BYTE*>(buffer.data()) + sizeof(BITMAPINFOHEADER);
        return std::vector<BYTE>(bits, bits + (size - LONG(sizeof(BITMAPINFOHEADER))));
    }
    // The graph paused (with the picture in the renderer: a run may report its state before the sample has
    // come) or running, and settled there.
    void Settle(IGraphBuilder* graph, OAFilterState wanted) {
        Ptr<IMediaControl> control;
        graph->QueryInterface(IID_IMediaControl, control.vout());
        // Pause and Run may return S_FALSE while the change is still under way, so any success
        // code will do; GetState then waits up to 10000 ms for the state itself. A failed ASSERT
        // leaves only this helper, and the calling test goes on.
        ASSERT_TRUE(SUCCEEDED(wanted == State_Paused ? control->Pause() : control->Run()));
        OAFilterState state = State_Stopped;
        EXPECT_EQ(control->GetState(10000, &state), S_OK);
        EXPECT_EQ(state, wanted);
    }
    void Cue(IGraphBuilder* graph) { Settle(graph, State_Paused); }
    void Play(IGraphBuilder* graph) {
        Settle(graph, State_Running);
        telvio::testing::PumpMessages();
    }
    void Stop(IGraphBuilder* graph) {
        Ptr<IMediaControl> control;
        graph->QueryInterface(IID_IMediaControl, control.vout());
        control->Stop();
    }
    // Pixels of the screen area that differ from the PNG by more than the tolerance; the screenshot is saved as
    // PNG in the prefix and read back by ImageMagick as well.
    long DifferenceFromPng(const RECT& area, const std::string& png, int tolerance, const std::string& shotName) {
        const std::string shot = HostPath(shotName);
        auto b = telvio::testing::LoadPng(png);
        // An unreadable PNG gives -1, which cannot be a count of pixels, so a caller that expects
        // 0 fails.
        if (!b)
            return -1;
        telvio::testing::ImageDifference d;
        // The streaming thread draws the picture soon after the graph runs.
        for (int attempt = 0; attempt < 250; ++attempt) {
            // Up to 250 attempts with 20 ms after each give the picture about 5 seconds to appear.
            // A match ends the wait early; otherwise the last comparison is the one reported.
            telvio::testing::PumpMessages();
            EXPECT_TRUE(telvio::testing::SaveScreenshot(shot, &area));
            auto a = telvio::testing::LoadPng(shot);
            if (!a)
                return -1;
            d = telvio::testing::CompareImages(*a, *b, tolerance);
            if (d.sameSize && d.differingPixels == 0)
                break;
            Sleep(20);
        }
        // Shell adds error output to the text, so a warning from ImageMagick fails the size
        // comparison as well as a wrong size would.
        auto [status, size] = Shell("identify -format '%wx%h' '" + shot + "'");
        EXPECT_EQ(size, std::to_string(area.right - area.left) + "x" + std::to_string(area.bottom - area.top));
        EXPECT_TRUE(d.sameSize);
        return d.differingPixels;
    }
};

// Follows the registration from the installed entries, through a RenderFile that depends on them,
// to DllUnregisterServer, after which the same RenderFile and the same creation by class id must
// fail.
TEST_F(BitmapSource, RenderFilePicksItByTheCheckBytesUntilItIsUnregistered) {
    auto [dumped, dump] = Shell(std::string("'") + REGTOOL_PATH + "' dump '" + kTypeKey + "'");
    EXPECT_EQ(dumped, 0) << dump;
    EXPECT_NE(dump.find("0,2,,424D"), std::string::npos) << dump;
    EXPECT_NE(dump.find("Source Filter"), std::string::npos) << dump;
    EXPECT_NE(dump.find("{FD4D3506-D38D-11D1-9D0F-0060082860C6}"), std::string::npos) << dump;

    HKEY instance;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT,
                            "CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\"
                            "{FD4D3506-D38D-11D1-9D0F-0060082860C6}\\Pins\\Output",
                            0, KEY_READ, &instance),
              ERROR_SUCCESS);
    DWORD direction = 0, size = sizeof direction;
    EXPECT_EQ(RegQueryValueExA(instance, "Direction", nullptr, nullptr, reinterpret_cast<BYTE*>(&direction), &size),
              ERROR_SUCCESS);
    // 1 is PINDIR_OUTPUT.
    EXPECT_EQ(direction, 1u);
    RegCloseKey(instance);
    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT,
                            "CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\"
                            "{FD4D3506-D38D-11D1-9D0F-0060082860C6}",
                            0, KEY_READ, &instance),
              ERROR_SUCCESS);
    DWORD merit = 0;
    // The query writes the length it read into size, so size is set again before it serves for
    // another value.
    size = sizeof merit;
    EXPECT_EQ(RegQueryValueExA(instance, "Merit", nullptr, nullptr, reinterpret_cast<BYTE*>(&merit), &size),
              ERROR_SUCCESS);
    // This is MERIT_NORMAL on DirectShow's scale.
    EXPECT_EQ(merit, 0x00600000u);
    RegCloseKey(instance);

    // No extension names it: only the first two bytes can choose the source.
    MakePicture("picture", "-type TrueColor");
    Shell("mv '" + HostPath("drive_c/picture") + "' '" + HostPath("drive_c/picture.pic") + "'");
    {
        // These pointers live in a block of their own, so the graph and both filters are released
        // before the module is unregistered.
        Ptr<IGraphBuilder> graph;
        ASSERT_EQ(NewGraph(graph.out()), S_OK);
        ASSERT_EQ(graph->RenderFile(u"C:\\picture.pic", nullptr), S_OK);
        auto classes = FilterClasses(graph);
        EXPECT_TRUE(Contains(classes, CLSID_BitmapSource));
        EXPECT_TRUE(Contains(classes, CLSID_VideoRenderer));
        // Two filters mean that the source's pin is connected straight to the renderer, with no
        // converter between them.
        EXPECT_EQ(classes.size(), 2u);
        Ptr<IBaseFilter> source;
        // RenderFile gives the source filter the file's path as its name; the test of a second
        // Load finds its filter in the same way.
        EXPECT_EQ(graph->FindFilterByName(u"C:\\picture.pic", source.out()), S_OK);
        Ptr<IBaseFilter> byClass;
        ASSERT_EQ(NewFilter(CLSID_BitmapSource, byClass.out()), S_OK);
    }

    HMODULE module = LoadLibraryA("C:\\Program Files\\Vorkel\\Telvio\\Stillo.ax");
    ASSERT_NE(module, nullptr) << GetLastError();
    auto unregister =
        reinterpret_cast<HRESULT (*)()>(reinterpret_cast<void*>(GetProcAddress(module, "DllUnregisterServer")));
    ASSERT_NE(unregister, nullptr);
    EXPECT_EQ(unregister(), S_OK);
    FreeLibrary(module);

    // Dumps the parent key, not kTypeKey: unregistering deletes the subtype's key first and then
    // this one, so the tool must find neither.
    auto [gone, after] =
        Shell(std::string("'") + REGTOOL_PATH + "' dump 'HKCR\\Media Type\\{FD4D3506-D38D-11D1-9D0F-0060082860C6}'");
    EXPECT_NE(gone, 0) << after;
    Ptr<IGraphBuilder> graph;
    ASSERT_EQ(NewGraph(graph.out()), S_OK);
    EXPECT_NE(graph->RenderFile(u"C:\\picture.pic", nullptr), S_OK);
    // The failed RenderFile must not leave the filter behind in the graph either.
    EXPECT_FALSE(Contains(FilterClasses(graph), CLSID_BitmapSource));
    Ptr<IBaseFilter> byClass;
    EXPECT_NE(NewFilter(CLSID_BitmapSource, byClass.out()), S_OK);
}

// Each picture as RenderFile shows it matches what ImageMagick reads from the file (16-bit colours widen by
// shifting, so they may be a little darker).
TEST_F(BitmapSource, TheRendererWindowShowsThePicture) {
    // The tolerance of 8 covers 5-bit colours widened by a shift: the brightest, 31, becomes 31 *
    // 8 = 248 where scaling to the full range gives 255, a difference of 7.
    struct Case {
        const char* name;
        const char* options;
        const char* format;
        int tolerance;
    } cases[] = {
        {"rgb24.bmp", "-type TrueColor", "BMP3", 0},
        {"palette8.bmp", "-type Palette -compress none", "BMP3", 0},
        {"rgb32v5.bmp", "-alpha set -type TrueColorAlpha", "BMP", 0},
        {"rgb565v5.bmp", "-type TrueColor -define bmp:subtype=RGB565", "BMP", 8},
        {"mono1.bmp", "-monochrome -type Bilevel", "BMP3", 0},
        {"palette4.bmp", "-colors 16 -type Palette -compress none", "BMP3", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = HostPath(std::string("drive_c/") + c.name);
        auto [status, out] = Shell(std::string("convert -size 96x64 gradient:red-blue -fill yellow -draw "
                                               "'rectangle 10,6 40,20' ") +
                                   c.options + " '" + c.format + ":" + path + "'");
        ASSERT_EQ(status, 0) << out;
        // The reference is made from the bitmap file, not from the drawing, so colours lost when
        // ImageMagick reduced the picture are missing on both sides and do not count as
        // differences.
        const std::string png = AsPng(path);
        // A new graph for each file holds a single renderer, so the lookup by name in
        // ShowAtOwnSize finds the right one.
        Ptr<IGraphBuilder> graph;
        ASSERT_EQ(NewGraph(graph.out()), S_OK);
        ASSERT_EQ(graph->RenderFile(Wide(std::string("C:\\") + c.name).c_str(), nullptr), S_OK);
        RECT area = ShowAtOwnSize(graph, 96, 64);
        Play(graph);
        EXPECT_EQ(DifferenceFromPng(area, png, c.tolerance, std::string(c.name) + ".shot.png"), 0);
        Stop(graph);
    }
}

// Pictures of every depth and extreme shapes that the image reader opens: each is loaded and renders, and the
// picture it delivers holds the pixels ImageMagick reads, spread to 8 bits where the file has fewer.
TEST_F(BitmapSource, EveryDepthAndShapeRendersWithItsPixels) {
    // Widths that do not fill whole 4-byte groups test the line padding on both sides of the
    // spreading: 333 pixels of 4 bits take 167 bytes in the file, padded to 168, but 333 bytes,
    // padded to 336, once they are 8 bits each.
    struct Case {
        const char* name;
        const char* make; // ImageMagick's picture and options
        const char* format;
        LONG width, height;
        WORD bits; // as delivered
    } cases[] = {
        {"wide1.bmp", "-size 10000x1 gradient:black-white -monochrome -type Bilevel", "BMP3", 10000, 1, 8},
        {"wide4.bmp", "-size 333x3 gradient:red-blue -colors 12 -type Palette -compress none", "BMP3", 333, 3, 8},
        {"wide24.bmp", "-size 10000x1 gradient:red-blue -type TrueColor", "BMP3", 10000, 1, 24},
        {"one.bmp", "-size 1x1 xc:orange -type TrueColor", "BMP3", 1, 1, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = HostPath(std::string("drive_c/") + c.name);
        auto [status, out] = Shell(std::string("convert ") + c.make + " '" + c.format + ":" + path + "'");
        ASSERT_EQ(status, 0) << out;
        // Gives the pixels as decimal text, three numbers each in the order red, green, blue, from
        // the top line down. The -v keeps od from folding repeated lines into an asterisk, which
        // would end the parsing below too early.
        auto [rgbStatus, rgb] = Shell("convert '" + path + "' -alpha off -depth 8 rgb:- | od -An -v -tu1");
        ASSERT_EQ(rgbStatus, 0);
        std::vector<int> expected;
        std::istringstream values(rgb);
        for (int v; values >> v;)
            expected.push_back(v);
        // The status above is that of od, the last command of the pipe, so a failed convert shows
        // up here as a wrong count; 333 by 3 pixels must give 2997 values.
        ASSERT_EQ(expected.size(), static_cast<size_t>(c.width * c.height * 3));

        HRESULT hr = S_OK;
        CUnknown* object = CBmpSource::CreateInstance(nullptr, &hr);
        ASSERT_TRUE(object && SUCCEEDED(hr));
        // This reference belongs to the test and is given back at the end of the pass. It also
        // keeps info valid, which points into the filter's own media type.
        object->NonDelegatingAddRef();
        auto* filter = static_cast<CBmpSource*>(object);
        ASSERT_EQ(filter->Load(Wide(std::string("C:\\") + c.name).c_str(), nullptr), S_OK);
        const VIDEOINFO* info = filter->Info();
        EXPECT_EQ(info->bmiHeader.biWidth, c.width);
        EXPECT_EQ(info->bmiHeader.biBitCount, c.bits);
        // Rounds the line up to a multiple of 4 bytes: one pixel of 24 bits takes 3 bytes and is
        // stored in 4.
        const LONG stride = (c.width * c.bits / 8 + 3) & ~3;
        ASSERT_EQ(info->bmiHeader.biSizeImage, static_cast<DWORD>(stride * c.height));
        std::vector<BYTE> picture(info->bmiHeader.biSizeImage);
        // Called directly and without a lock, which works because the filter is in no graph yet
        // and no streaming thread can be reading the file.
        ASSERT_EQ(filter->ReadPicture(picture.data(), static_cast<LONG>(picture.size())), S_OK);
        int wrong = 0;
        for (LONG y = 0; y < c.height; ++y)
            for (LONG x = 0; x < c.width; ++x) {
                const BYTE* p = picture.data() + (c.height - 1 - y) * stride + x * c.bits / 8;
                // At 8 bits the byte is an index into the colour table. A table entry begins with
                // blue, green and red, just like a 24-bit pixel, so one pointer serves both
                // depths.
                const BYTE* bgr = c.bits == 8 ? &info->bmiColors[*p].rgbBlue : p;
                const size_t at = static_cast<size_t>((y * c.width + x) * 3);
                // The bitmap has blue first and the expected values red first, so the indexes
                // cross. A pixel adds 1 however many of its colours differ.
                wrong += bgr[2] != expected[at] || bgr[1] != expected[at + 1] || bgr[0] != expected[at + 2];
            }
        EXPECT_EQ(wrong, 0);
        // And the graph manager renders it: the renderer's picture holds the same pixels.
        Ptr<IGraphBuilder> graph;
        ASSERT_EQ(NewGraph(graph.out()), S_OK);
        ASSERT_EQ(graph->AddFilter(filter, u"Bitmap Source"), S_OK);
        // Rendering starts from the pin of the filter loaded above, so the check bytes play no
        // part here.
        EXPECT_EQ(graph->Render(filter->GetPin(0)), S_OK);
        Cue(graph);
        std::vector<BYTE> shown = RenderedImage(graph, c.width, c.height);
        Play(graph);
        // The renderer's image has 24 bits whatever the pin delivered: 333 pixels take 999 bytes,
        // padded to 1000.
        const LONG shownStride = (c.width * 3 + 3) & ~3;
        wrong = 0;
        for (LONG y = 0; y < c.height && !shown.empty(); ++y)
            for (LONG x = 0; x < c.width; ++x) {
                const BYTE* bgr = shown.data() + (c.height - 1 - y) * shownStride + x * 3;
                const size_t at = static_cast<size_t>((y * c.width + x) * 3);
                wrong += bgr[2] != expected[at] || bgr[1] != expected[at + 1] || bgr[0] != expected[at + 2];
            }
        // An empty image skips the loop above and leaves wrong at 0, so it needs a check of its
        // own.
        EXPECT_FALSE(shown.empty());
        EXPECT_EQ(wrong, 0);
        Stop(graph);
        object->NonDelegatingRelease();
    }
}

// A 65535-pixel-wide picture, written by hand (ImageMagick will not make it): it renders whole.
TEST_F(BitmapSource, APictureAsWideAsItsHeaderAllowsRendersWhole) {
    Bmp bmp;
    bmp.info.biWidth = 65535;
    bmp.info.biHeight = 1;
    // 65535 * 3 = 196605 bytes, padded to 196608. The header's biSizeImage stays 0, so the filter
    // has to work this size out itself.
    const LONG stride = (65535 * 3 + 3) & ~3;
    bmp.pixels.assign(static_cast<size_t>(stride), 0);
    for (LONG x = 0; x < 65535; ++x) {
        // Blue and green hold the low and high byte of x, so each pixel tells its position and a
        // shifted or repeated stretch cannot match. Pixel 258 holds 2, 1 and 14, the last being
        // 1806 modulo 256.
        bmp.pixels[x * 3] = static_cast<BYTE>(x);
        bmp.pixels[x * 3 + 1] = static_cast<BYTE>(x >> 8);
        bmp.pixels[x * 3 + 2] = static_cast<BYTE>(x * 7);
    }
    WriteFile("widest.bmp", bmp.Bytes());
    auto [status, out] = Shell("identify -format '%w %h' '" + HostPath("drive_c/widest.bmp") + "'");
    if (status == 0) { // where ImageMagick's policy lets it read so wide a file
        EXPECT_EQ(out, "65535 1");
    }
    Ptr<IGraphBuilder> graph;
    ASSERT_EQ(NewGraph(graph.out()), S_OK);
    ASSERT_EQ(graph->RenderFile(u"C:\\widest.bmp", nullptr), S_OK);
    Cue(graph);
    std::vector<BYTE> shown = RenderedImage(graph, 65535, 1);
    // Has to come before the comparison, which reads from shown without a bound of its own.
    ASSERT_EQ(shown.size(), static_cast<size_t>(stride));
    // Leaves out the 3 padding bytes at the end of the line, which carry no pixel.
    EXPECT_TRUE(std::equal(bmp.pixels.begin(), bmp.pixels.begin() + 65535 * 3, shown.begin()));
    Stop(graph);
}

TEST_F(BitmapSource, LoadRefusesFilesWhoseHeadersDoNotFit) {
    // With the pixels cleared the file has 54 bytes, and a cut of 20 leaves 34, less than the two
    // headers. An image size of 25 is one more than the 24 bytes present, and 16 is less than two
    // lines of 12.
    struct Case {
        const char* what;
        void (*change)(Bmp&);
        size_t cut = 0; // bytes cut off the end
    } cases[] = {
        {"truncated pixels", [](Bmp&) {}, 5},
        {"truncated header", [](Bmp& b) { b.pixels.clear(); }, 20},
        {"not BM", [](Bmp& b) { b.file.bfType = 0x4142; }},
        {"core header", [](Bmp& b) { b.info.biSize = 12; }},
        {"header past the file", [](Bmp& b) { b.info.biSize = 4000; }},
        {"zero width", [](Bmp& b) { b.info.biWidth = 0; }},
        {"negative width", [](Bmp& b) { b.info.biWidth = -4; }},
        {"zero height", [](Bmp& b) { b.info.biHeight = 0; }},
        {"unknown bit count", [](Bmp& b) { b.info.biBitCount = 7; }},
        {"oversized",
         [](Bmp& b) {
             // A single line of this width would take more than 6 billion bytes, so the size fits
             // in 32 bits for neither a line nor the picture.
             b.info.biWidth = 0x7FFFFFFF;
             b.info.biHeight = 0x7FFFFFFF;
         }},
        {"wrapping size",
         [](Bmp& b) {
             // A line is 0x40000000 * 3 = 0xC0000000 bytes, and four lines are 0x300000000, whose
             // low 32 bits are 0. A size worked out in 32 bits would seem to fit the file.
             b.info.biWidth = 0x40000000;
             b.info.biHeight = 4;
         }},
        {"most negative height", [](Bmp& b) { b.info.biHeight = static_cast<LONG>(0x80000000u); }},
        {"image size past the file", [](Bmp& b) { b.info.biSizeImage = 25; }},
        {"image size short of the lines", [](Bmp& b) { b.info.biSizeImage = 16; }},
        {"offset past the file", [](Bmp& b) { b.file.bfOffBits = 0xFFFFFFF0u; }},
        {"colours past the file",
         [](Bmp& b) {
             // The 200 colours need 800 bytes behind the header, where just 8 follow. Those 8
             // would hold both lines of 4 pixels, so it is the colour table that does not fit.
             b.info.biBitCount = 8;
             b.info.biClrUsed = 200;
             b.pixels.resize(8);
         }},
        {"masks past the file",
         [](Bmp& b) {
             // The three masks need 12 bytes behind the header; 4 follow it, and the cut leaves 2.
             b.info.biBitCount = 16;
             b.info.biCompression = BI_BITFIELDS;
             b.pixels.resize(4);
         },
         2},
    };
    // The unchanged default file has to load and give one pin; otherwise the refusals below could
    // come from Bmp itself and not from the change in each case.
    Ptr<IBaseFilter> good;
    ASSERT_EQ(NewFilter(CLSID_BitmapSource, good.out()), S_OK);
    WriteFile("good.bmp", Bmp().Bytes());
    EXPECT_EQ(LoadFile(good, u"C:\\good.bmp"), S_OK);
    EXPECT_EQ(PinCount(good), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bmp bmp;
        c.change(bmp);
        std::vector<BYTE> bytes = bmp.Bytes();
        // The minimum keeps the subtraction from wrapping round if a cut is longer than the file.
        bytes.resize(bytes.size() - std::min(c.cut, bytes.size()));
        WriteFile("bad.bmp", bytes);
        Ptr<IBaseFilter> filter;
        ASSERT_EQ(NewFilter(CLSID_BitmapSource, filter.out()), S_OK);
        EXPECT_EQ(LoadFile(filter, u"C:\\bad.bmp"), E_FAIL);
        EXPECT_EQ(PinCount(filter), 0);
        Ptr<IFileSourceFilter> source;
        ASSERT_EQ(filter->QueryInterface(IID_IFileSourceFilter, source.vout()), S_OK);
        LPOLESTR name = nullptr;
        EXPECT_EQ(source->GetCurFile(&name, nullptr), E_FAIL);
        // A refused file leaves the filter as it was: a good file loads next.
        EXPECT_EQ(source->Load(u"C:\\good.bmp", nullptr), S_OK);
    }

    Ptr<IBaseFilter> filter;
    ASSERT_EQ(NewFilter(CLSID_BitmapSource, filter.out()), S_OK);
    Ptr<IFileSourceFilter> source;
    ASSERT_EQ(filter->QueryInterface(IID_IFileSourceFilter, source.vout()), S_OK);
    EXPECT_EQ(source->Load(u"C:\\missing.bmp", nullptr), E_FAIL);
    // 300 characters do not fit the filter's name buffer of MAX_PATH, 260. The result differs from
    // the E_FAIL of a missing file, so the two refusals can be told apart.
    EXPECT_EQ(source->Load(std::u16string(300, u'a').c_str(), nullptr), E_INVALIDARG);
    EXPECT_EQ(source->Load(nullptr, nullptr), E_POINTER);
    EXPECT_EQ(source->GetCurFile(nullptr, nullptr), E_POINTER);
    EXPECT_EQ(filter->QueryInterface(IID_IFileSourceFilter, nullptr), E_POINTER);
    EXPECT_EQ(PinCount(filter), 0);
}

// What Load reads into the stream's type: colour tables by bit count and biClrUsed, masks from behind the first
// 40 bytes of a longer header, and the picture size when the header leaves it 0.
TEST_F(BitmapSource, TheTypeCarriesTheHeaderColoursAndMasks) {
    // The cases with colours fill their tables with bytes other than 0, so that an entry read from
    // the file can be told from one left untouched.
    struct Case {
        const char* what;
        void (*make)(Bmp&);
        GUID subtype;
        DWORD sizeImage;
        int colours; // entries read; the one after them stays 0
    } cases[] = {
        {"24 bits, no colours, size computed",
         [](Bmp& b) {
             // A line of 100 * 3 = 300 bytes needs no padding, and ten of them make the 3000
             // expected.
             b.info.biWidth = 100;
             b.info.biHeight = 10;
             b.pixels.assign(3000, 1);
         },
         MEDIASUBTYPE_RGB24, 3000, 0},
        {"8 bits, biClrUsed 0: 256 colours",
         [](Bmp& b) {
             b.info.biBitCount = 8;
             b.extra.resize(1024);
             // i / 4 is the number of the entry, and the rest keeps its bytes between 1 and 250:
             // entry 255, the last, gets 255 % 250 + 1 = 6 and not 0.
             for (size_t i = 0; i < 1024; ++i)
                 b.extra[i] = BYTE(i / 4 % 250 + 1);
             b.pixels.assign(8, 3);
         },
         MEDIASUBTYPE_RGB8, 8, 256},
        // Fewer than 8 bits a pixel go out spread to 8, over the same colours.
        {"4 bits, biClrUsed 16",
         [](Bmp& b) {
             // Four pixels take 2 bytes in the file, padded to 4, and 4 bytes once spread to 8
             // bits, so the picture has 8 bytes before and after.
             b.info.biBitCount = 4;
             b.info.biClrUsed = 16;
             b.extra.resize(64, 9);
             b.pixels.assign(8, 3);
         },
         MEDIASUBTYPE_RGB8, 8, 16},
        {"top-down 24 bits", [](Bmp& b) { b.info.biHeight = -2; }, MEDIASUBTYPE_RGB24, 24, 0},
        {"16 bits 5:6:5 behind a 108-byte header",
         [](Bmp& b) {
             // The 68 bytes of extra complete the header to 108, with the masks in the first 12 of
             // them. A line is 4 * 2 = 8 bytes, which makes 16 for the two.
             b.info.biSize = 108;
             b.info.biBitCount = 16;
             b.info.biCompression = BI_BITFIELDS;
             b.extra.assign(68, 0);
             const DWORD masks[3] = {0xF800, 0x07E0, 0x001F};
             std::memcpy(b.extra.data(), masks, 12);
             b.pixels.assign(16, 7);
         },
         MEDIASUBTYPE_RGB565, 16, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bmp bmp;
        c.make(bmp);
        WriteFile("edge.bmp", bmp.Bytes());
        Ptr<IBaseFilter> filter;
        ASSERT_EQ(NewFilter(CLSID_BitmapSource, filter.out()), S_OK);
        Ptr<IFileSourceFilter> source;
        ASSERT_EQ(filter->QueryInterface(IID_IFileSourceFilter, source.vout()), S_OK);
        ASSERT_EQ(source->Load(u"C:\\edge.bmp", nullptr), S_OK);
        LPOLESTR name = nullptr;
        AM_MEDIA_TYPE mt{};
        ASSERT_EQ(source->GetCurFile(&name, &mt), S_OK);
        EXPECT_EQ(std::u16string(name), u"C:\\edge.bmp");
        // The name and the format block belong to the caller: the name is freed here, the block by
        // FreeMediaType at the end of the pass.
        CoTaskMemFree(name);
        EXPECT_TRUE(IsEqualGUID(mt.majortype, MEDIATYPE_Video));
        EXPECT_TRUE(IsEqualGUID(mt.subtype, c.subtype));
        EXPECT_TRUE(IsEqualGUID(mt.formattype, FORMAT_VideoInfo));
        // A whole VIDEOINFO is expected even from a file without colours; its table has 256
        // entries, so the indexes used below stay inside it.
        ASSERT_EQ(mt.cbFormat, sizeof(VIDEOINFO));
        const auto* info = reinterpret_cast<const VIDEOINFO*>(mt.pbFormat);
        // Also holds for the file with the 108-byte header: the type carries the plain 40-byte
        // one.
        EXPECT_EQ(info->bmiHeader.biSize, 40u);
        EXPECT_EQ(info->bmiHeader.biSizeImage, c.sizeImage);
        EXPECT_EQ(mt.lSampleSize, c.sizeImage);
        EXPECT_FALSE(mt.bTemporalCompression);
        if (c.colours > 0) {
            // The last entry read must not be 0 and the one after it must be, which fixes the
            // count from both sides: entries 15 and 16 for 16 colours. With 256 there is no entry
            // after the last.
            EXPECT_NE(std::memcmp(&info->bmiColors[c.colours - 1], "\0\0\0\0", 4), 0);
            if (c.colours < 256) {
                EXPECT_EQ(std::memcmp(&info->bmiColors[c.colours], "\0\0\0\0", 4), 0);
            }
        }
        FreeMediaType(mt);
    }
}

// The pin's samples: exactly the picture's bytes from bfOffBits, whatever the buffer's size, each lasting
// 0x1111111111111111 and following the last.
TEST_F(BitmapSource, SamplesCarryThePictureBytesOneAfterTheOther) {
    Bmp bmp;
    // Gives 1, 8, 15 and so on up to 23 * 7 + 1 = 162. No value repeats, so bytes read from a
    // wrong offset cannot match.
    for (size_t i = 0; i < bmp.pixels.size(); ++i)
        bmp.pixels[i] = static_cast<BYTE>(i * 7 + 1);
    // Moves the pixels from offset 54 to 64. The filling, 238, is above the largest pixel byte, so
    // a read that ignores bfOffBits is noticed.
    bmp.extra.assign(10, 0xEE); // a gap before the pixels
    WriteFile("samples.bmp", bmp.Bytes());
    HRESULT hr = S_OK;
    CUnknown* object = CBmpSource::CreateInstance(nullptr, &hr);
    ASSERT_TRUE(object && SUCCEEDED(hr));
    object->NonDelegatingAddRef();
    auto* filter = static_cast<CBmpSource*>(object);
    ASSERT_EQ(filter->Load(u"C:\\samples.bmp", nullptr), S_OK);
    // The test takes the place of the streaming thread and calls the pin in its order: buffer
    // size, commit, OnThreadCreate, then FillBuffer for each sample.
    auto* pin = static_cast<CBmpStream*>(filter->GetPin(0));
    ASSERT_NE(pin, nullptr);
    {
        Ptr<IMemAllocator> allocator;
        ASSERT_EQ(CreateMemoryAllocator(allocator.out()), S_OK);
        // Asks for an alignment of 64 alone. DecideBufferSize keeps it and fills in one buffer of
        // 24 bytes, which the allocator then rounds up to 64.
        ALLOCATOR_PROPERTIES request{0, 0, 64, 0};
        ASSERT_EQ(pin->DecideBufferSize(allocator, &request), S_OK);
        ALLOCATOR_PROPERTIES props{};
        allocator->GetProperties(&props);
        EXPECT_EQ(props.cBuffers, 1);
        EXPECT_EQ(props.cbBuffer, 64) << "aligned past the picture's 24 bytes";
        ASSERT_EQ(allocator->Commit(), S_OK);
        ASSERT_EQ(pin->OnThreadCreate(), S_OK);
        REFERENCE_TIME lastStop = 0;
        // The allocator has a single buffer, so the sample must be released at the end of a pass
        // or the next GetBuffer would wait for it. As the same buffer returns, FillBuffer reads
        // the file in the first pass only, and the later passes check that the bytes are still
        // there.
        for (int n = 0; n < 3; ++n) {
            SCOPED_TRACE(n);
            Ptr<IMediaSample> sample;
            ASSERT_EQ(allocator->GetBuffer(sample.out(), nullptr, nullptr, 0), S_OK);
            BYTE* data = nullptr;
            sample->GetPointer(&data);
            ASSERT_EQ(pin->FillBuffer(sample), S_OK);
            EXPECT_EQ(sample->GetActualDataLength(), 24);
            EXPECT_EQ(std::memcmp(data, bmp.pixels.data(), 24), 0);
            REFERENCE_TIME start = -1, stop = -1;
            ASSERT_EQ(sample->GetTime(&start, &stop), S_OK);
            // The starts are 0, 0x1111111111111111 and 0x2222222222222222, with no gap or overlap.
            EXPECT_EQ(start, lastStop);
            EXPECT_EQ(stop - start, 0x1111111111111111LL);
            // These calls answer with S_OK for yes and S_FALSE for no, so a test for mere success
            // would not tell the two apart.
            EXPECT_EQ(sample->IsSyncPoint(), S_OK);
            EXPECT_EQ(sample->IsPreroll(), S_FALSE);
            EXPECT_EQ(sample->IsDiscontinuity(), S_FALSE);
            lastStop = stop;
        }
        EXPECT_EQ(pin->Notify(nullptr, Quality{}), E_NOTIMPL);
        allocator->Decommit();
    }
    object->NonDelegatingRelease();
}

// A filter that shows a picture refuses another file, and goes on showing the first, also after a new start.
TEST_F(BitmapSource, ASecondLoadIsRefusedAndTheFirstPicturePlaysOn) {
    const std::string first = MakePicture("first.bmp", "-type TrueColor");
    const std::string png = AsPng(first);
    {
        // Same size as the first picture but plain green, so it cannot pass for the first in
        // either comparison.
        auto [status, out] =
            Shell("convert -size 96x64 xc:green -type TrueColor 'BMP3:" + HostPath("drive_c/second.bmp") + "'");
        ASSERT_EQ(status, 0) << out;
    }
    Ptr<IGraphBuilder> graph;
    ASSERT_EQ(NewGraph(graph.out()), S_OK);
    ASSERT_EQ(graph->RenderFile(u"C:\\first.bmp", nullptr), S_OK);
    RECT area = ShowAtOwnSize(graph, 96, 64);
    Play(graph);
    EXPECT_EQ(DifferenceFromPng(area, png, 0, "first.png"), 0);

    Ptr<IBaseFilter> source;
    ASSERT_EQ(graph->FindFilterByName(u"C:\\first.bmp", source.out()), S_OK);
    Ptr<IFileSourceFilter> file;
    ASSERT_EQ(source->QueryInterface(IID_IFileSourceFilter, file.vout()), S_OK);
    // The second file is valid, and the code is not the E_FAIL of a bad one: the refusal comes
    // from the filter already having a picture.
    EXPECT_EQ(file->Load(u"C:\\second.bmp", nullptr), E_UNEXPECTED);
    LPOLESTR name = nullptr;
    ASSERT_EQ(file->GetCurFile(&name, nullptr), S_OK);
    EXPECT_EQ(std::u16string(name), u"C:\\first.bmp");
    CoTaskMemFree(name);
    // The new start runs OnThreadCreate again, which forgets the filled buffer. The picture is
    // therefore read from the file once more, and the first file must still be readable after the
    // refused Load.
    Stop(graph);
    Play(graph);
    EXPECT_EQ(DifferenceFromPng(area, png, 0, "again.png"), 0);
    Stop(graph);
}

} // namespace
