// The system filters beyond the renderer: the Line 21 decoder's captions, the overlay connection of the
// Overlay Mixer and the Video Renderer, and the DV fixtures' pins.
#include "DshowTest.h"
#include "dshow/picturesink.h"

#include "testing/Screen.h"
#include "user/windowmanager.h"
#include "user/winuser.h"

#include <cstring>
#include <vector>

using namespace dshowtest;

namespace {

// One millisecond in the 100 ns units of REFERENCE_TIME.
constexpr LONGLONG kMs = 10000;

// Gives a 7-bit value odd parity by setting the top bit when the count of ones is even. 0x14 has
// two ones and becomes 0x94, 0x20 has one and stays, and 0 becomes 0x80.
BYTE Odd(BYTE b) {
    int ones = 0;
    for (int i = 0; i < 7; ++i)
        ones += (b >> i) & 1;
    return static_cast<BYTE>(b | (ones % 2 ? 0 : 0x80));
}

// Line 21 byte pairs, one pair per sample, from a list.
class CaptionStream : public CSourceStream {
public:
    CaptionStream(HRESULT* phr, CSource* f, std::vector<BYTE> pairs)
        : CSourceStream("captions", phr, f, u"Output"), m_pairs(std::move(pairs)) {}
    HRESULT GetMediaType(CMediaType* mt) override {
        mt->InitMediaType();
        mt->SetType(&MEDIATYPE_AUXLine21Data);
        mt->SetSubtype(&MEDIASUBTYPE_Line21_BytePair);
        // Caption bytes need no format block; the fixed sample size of 2 describes them fully.
        mt->SetFormatType(&FORMAT_None);
        mt->SetSampleSize(2);
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* p) override {
        // Two buffers of one byte pair each are asked for, whatever the other side proposed.
        ALLOCATOR_PROPERTIES req{2, 2, 1, 0}, actual{};
        (void)p;
        return a->SetProperties(&req, &actual);
    }
    HRESULT FillBuffer(IMediaSample* s) override {
        // Looking one byte ahead means a lone last byte is not sent. S_FALSE tells the base class
        // that the stream has ended.
        if (m_pos + 1 >= m_pairs.size())
            return S_FALSE;
        BYTE* d = nullptr;
        s->GetPointer(&d);
        d[0] = Odd(m_pairs[m_pos]);
        d[1] = Odd(m_pairs[m_pos + 1]);
        // Pair n lasts from n to n + 1 ms: with m_pos at 6 the sample is pair 3 and runs from 3 to
        // 4 ms.
        REFERENCE_TIME t0 = static_cast<REFERENCE_TIME>(m_pos / 2) * kMs, t1 = t0 + kMs;
        s->SetTime(&t0, &t1);
        s->SetActualDataLength(2);
        m_pos += 2;
        return S_OK;
    }

private:
    std::vector<BYTE> m_pairs;
    size_t m_pos = 0;
};

class CaptionSource : public CSource {
public:
    CaptionSource(std::vector<BYTE> pairs, HRESULT* phr) : CSource("caption source", nullptr, GUID_NULL, phr) {
        // The pointer is not kept because the CSourceStream constructor adds the pin to its
        // source, which deletes it when it goes.
        new CaptionStream(phr, this, std::move(pairs));
    }
};

// One 32-bit picture of 8 x 4, bottom-up or top-down: row r (counted from the top) is RGB(40 r, 200, 10 r).
class PictureStream : public CSourceStream {
public:
    PictureStream(HRESULT* phr, CSource* f, bool topDown)
        : CSourceStream("picture", phr, f, u"Output"), m_topDown(topDown) {}
    HRESULT GetMediaType(CMediaType* mt) override {
        mt->InitMediaType();
        mt->SetType(&MEDIATYPE_Video);
        mt->SetSubtype(&MEDIASUBTYPE_RGB32);
        mt->SetFormatType(&FORMAT_VideoInfo);
        // The block is cleared before it is filled, so the rectangles and rates that are not set
        // below are zero.
        auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
        *vih = VIDEOINFOHEADER{};
        // 400000 units of 100 ns are 40 ms, or 25 pictures a second.
        vih->AvgTimePerFrame = 400000;
        vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        vih->bmiHeader.biWidth = 8;
        // A negative height marks a picture stored top row first. The image size below stays 128
        // bytes either way.
        vih->bmiHeader.biHeight = m_topDown ? -4 : 4;
        vih->bmiHeader.biPlanes = 1;
        vih->bmiHeader.biBitCount = 32;
        vih->bmiHeader.biCompression = BI_RGB;
        vih->bmiHeader.biSizeImage = 8 * 4 * 4;
        mt->SetSampleSize(8 * 4 * 4);
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES*) override {
        ALLOCATOR_PROPERTIES req{1, 8 * 4 * 4, 1, 0}, actual{};
        return a->SetProperties(&req, &actual);
    }
    HRESULT FillBuffer(IMediaSample* s) override {
        // There is one picture for the life of the pin: nothing sets the flag back, so each test
        // pass makes a new source.
        if (m_sent)
            return S_FALSE;
        BYTE* d = nullptr;
        s->GetPointer(&d);
        for (int row = 0; row < 4; ++row) {
            // A line is 8 pixels of 4 bytes, or 32. Row 0 starts at byte 0 when top-down and at 3
            // x 32 = 96 when bottom-up.
            BYTE* line = d + 32 * (m_topDown ? row : 3 - row);
            for (int x = 0; x < 8; ++x) {
                line[4 * x] = static_cast<BYTE>(10 * row);     // blue
                line[4 * x + 1] = 200;                         // green
                line[4 * x + 2] = static_cast<BYTE>(40 * row); // red
                // A value other than zero, so a conversion to 24 bits that carried this byte along
                // would give wrong colours.
                line[4 * x + 3] = 0xAB;                        // the unused byte
            }
        }
        REFERENCE_TIME t0 = 0, t1 = 400000;
        s->SetTime(&t0, &t1);
        s->SetActualDataLength(8 * 4 * 4);
        m_sent = true;
        return S_OK;
    }

private:
    bool m_topDown;
    bool m_sent = false;
};

class PictureSource : public CSource {
public:
    PictureSource(bool topDown, HRESULT* phr) : CSource("picture source", nullptr, GUID_NULL, phr) {
        new PictureStream(phr, this, topDown);
    }
};

// Pictures of 8 x 4 in one colour each, picture i in RGB(30 i, 100, 200 - 30 i), 40 ms apart, from a pool of
// the given number of buffers.
class ColourStream : public CSourceStream {
public:
    ColourStream(HRESULT* phr, CSource* f, LONG pool, int pictures)
        : CSourceStream("colours", phr, f, u"Output"), m_pool(pool), m_pictures(pictures) {}
    // Static, so that a test can work out the colour it expects without the stream. Picture 4 is
    // RGB(120, 100, 80). The index must stay at 6 or below, since at 7 the blue part would be
    // negative.
    static COLORREF Colour(int i) { return RGB(30 * i, 100, 200 - 30 * i); }
    HRESULT GetMediaType(CMediaType* mt) override {
        mt->InitMediaType();
        mt->SetType(&MEDIATYPE_Video);
        mt->SetSubtype(&MEDIASUBTYPE_RGB32);
        mt->SetFormatType(&FORMAT_VideoInfo);
        auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
        *vih = VIDEOINFOHEADER{};
        vih->AvgTimePerFrame = 400000;
        // The height is positive, so the picture is bottom-up, which does not show in a picture of
        // one colour.
        vih->bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 8, 4, 1, 32, BI_RGB, 8 * 4 * 4, 0, 0, 0, 0};
        mt->SetSampleSize(8 * 4 * 4);
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES*) override {
        // The pool size is what the test varies. The count granted in actual is not looked at
        // here.
        ALLOCATOR_PROPERTIES req{m_pool, 8 * 4 * 4, 1, 0}, actual{};
        return a->SetProperties(&req, &actual);
    }
    HRESULT FillBuffer(IMediaSample* s) override {
        if (m_sent == m_pictures)
            return S_FALSE;
        BYTE* d = nullptr;
        s->GetPointer(&d);
        const COLORREF c = Colour(m_sent);
        // All 32 pixels of the 8 x 4 picture are filled in memory order blue, green, red, the
        // reverse of the order in which RGB takes them.
        for (int px = 0; px < 32; ++px) {
            d[4 * px] = GetBValue(c);
            d[4 * px + 1] = GetGValue(c);
            d[4 * px + 2] = GetRValue(c);
            d[4 * px + 3] = 0;
        }
        // The LL suffix makes the product 64-bit. Picture 4 runs from 160 to 200 ms.
        REFERENCE_TIME t0 = m_sent * 400000LL, t1 = t0 + 400000;
        s->SetTime(&t0, &t1);
        s->SetActualDataLength(8 * 4 * 4);
        ++m_sent;
        return S_OK;
    }
    // Hands out the base class's pointer without adding a reference, so the caller must not
    // release it and may use it only while the pin holds its allocator.
    IMemAllocator* Pool() const { return m_pAllocator; }

private:
    LONG m_pool;
    int m_pictures;
    int m_sent = 0;
};

class ColourSource : public CSource {
public:
    ColourSource(LONG pool, int pictures, HRESULT* phr) : CSource("colour source", nullptr, GUID_NULL, phr) {
        // The base class owns the pin; m_stream is a plain pointer to it, valid as long as the
        // source lives.
        m_stream = new ColourStream(phr, this, pool, pictures);
    }
    ColourStream* Stream() const { return m_stream; }

private:
    ColourStream* m_stream;
};

// Pads to an even length, so that the control code that follows starts on a pair boundary. "HELLO"
// becomes six bytes, and the zero at its end goes out as 0x80 once parity is added.
std::vector<BYTE> Text(const char* s) {
    std::vector<BYTE> v(s, s + std::strlen(s));
    if (v.size() % 2)
        v.push_back(0);
    return v;
}

// The left operand is taken by value and extended, so a chain of + leaves the named code lists
// unchanged.
std::vector<BYTE> operator+(std::vector<BYTE> a, const std::vector<BYTE>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class SystemFilters : public DshowTest {
protected:
    // Graphs, filters and pins held by the test body are released before this runs, so the count
    // must be back to zero.
    void TearDown() override {
        EXPECT_EQ(CBaseObject::ObjectsActive(), 0);
        DshowTest::TearDown();
    }
    // A new graph rendering the source's output into a Video Renderer whose window is at (20, 20), 200 x 200.
    static bool RenderIntoWindow(CSource* source, LPCWSTR name, Ptr<IGraphBuilder>& graph) {
        // A new source has no references yet, and this query takes the first. Once AddFilter has
        // succeeded, the graph's reference keeps the source alive after src goes out of scope; on
        // an earlier failure src is the last holder.
        Ptr<IBaseFilter> src;
        source->NonDelegatingQueryInterface(IID_IBaseFilter, src.vout());
        if (Create(CLSID_FilterGraph, IID_IGraphBuilder, graph.out()) != S_OK || graph->AddFilter(src, name) != S_OK)
            return false;
        Ptr<IPin> out(PinOf(src, PINDIR_OUTPUT));
        Ptr<IVideoWindow> window;
        // The order matters: the renderer joins the graph during Render, and only then is there a
        // window to place.
        return graph->Render(out) == S_OK && graph->QueryInterface(IID_IVideoWindow, window.vout()) == S_OK &&
               window->SetWindowPosition(20, 20, 200, 200) == S_OK;
    }
    // Finds the renderer by the name it has in the graph and asks its input pin for the window
    // through IOverlay. The result is null when there is no such pin or interface.
    static HWND RendererWindow(IGraphBuilder* graph) {
        Ptr<IBaseFilter> renderer;
        graph->FindFilterByName(u"Video Renderer", renderer.out());
        Ptr<IPin> in(PinOf(renderer, PINDIR_INPUT));
        Ptr<IOverlay> overlay;
        HWND hwnd = nullptr;
        if (in && in->QueryInterface(IID_IOverlay, overlay.vout()) == S_OK)
            overlay->GetWindowHandle(&hwnd);
        return hwnd;
    }
};

// Sends a pop-on caption and then roll-up text through a source, the decoder and a renderer. It
// runs them to the end and checks the decoder's text first, then the picture the renderer was left
// with.
TEST_F(SystemFilters, Line21DecoderShowsPopOnAndRollUpCaptions) {
    // Pop-on: load "HELLO" off screen, then end of caption shows it; each control code is sent twice.
    std::vector<BYTE> rcl = {0x14, 0x20, 0x14, 0x20}, eoc = {0x14, 0x2F, 0x14, 0x2F};
    std::vector<BYTE> pac = {0x14, 0x70, 0x14, 0x70}; // row 15, column 0
    std::vector<BYTE> ru2 = {0x14, 0x25, 0x14, 0x25}, cr = {0x14, 0x2D, 0x14, 0x2D};
    // The stream is 17 pairs, or 17 ms. Roll-up mode shows two rows: the carriage return moves ONE
    // to the upper row, TWO is written below it, and HELLO is no longer on display.
    std::vector<BYTE> stream = rcl + pac + Text("HELLO") + eoc + ru2 + Text("ONE") + cr + Text("TWO");

    Ptr<IGraphBuilder> graph;
    ASSERT_EQ(Create(CLSID_FilterGraph, IID_IGraphBuilder, graph.out()), S_OK);
    HRESULT hr = S_OK;
    auto* source = new CaptionSource(stream, &hr);
    Ptr<IBaseFilter> src;
    source->NonDelegatingQueryInterface(IID_IBaseFilter, src.vout());
    ASSERT_EQ(graph->AddFilter(src, u"Captions"), S_OK);
    Ptr<IBaseFilter> decoder;
    ASSERT_EQ(Create(CLSID_Line21Decoder, IID_IBaseFilter, decoder.out()), S_OK);
    ASSERT_EQ(graph->AddFilter(decoder, u"Line 21 Decoder"), S_OK);
    Ptr<IAMLine21Decoder> l21;
    ASSERT_EQ(decoder->QueryInterface(IID_IAMLine21Decoder, l21.vout()), S_OK);
    AM_LINE21_CCSTATE state;
    ASSERT_EQ(l21->GetServiceState(&state), S_OK);
    EXPECT_EQ(state, AM_L21_CCSTATE_On);
    // An unknown service number must be refused, and a valid choice must still work afterwards.
    EXPECT_EQ(l21->SetCurrentService(static_cast<AM_LINE21_CCSERVICE>(99)), E_INVALIDARG);
    EXPECT_EQ(l21->SetCurrentService(AM_L21_CCSERVICE_Caption1), S_OK);

    Ptr<IPin> out(PinOf(src, PINDIR_OUTPUT)), in(PinOf(decoder, PINDIR_INPUT));
    // A direct connection adds no filter in between, so the decoder itself has to take the byte
    // pairs.
    ASSERT_EQ(graph->ConnectDirect(out, in, nullptr), S_OK);
    Ptr<IPin> decoded(PinOf(decoder, PINDIR_OUTPUT));
    ASSERT_EQ(graph->Render(decoded), S_OK);
    EXPECT_TRUE(HasFilter(graph, u"Video Renderer"));

    Ptr<IMediaControl> control;
    graph->QueryInterface(IID_IMediaControl, control.vout());
    Ptr<IMediaEventEx> events;
    graph->QueryInterface(IID_IMediaEventEx, events.vout());
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    LONG code;
    // The captions are decoded while the graph runs, so the text is complete only after the stream
    // has ended.
    ASSERT_EQ(events->WaitForCompletion(10000, &code), S_OK);
    EXPECT_EQ(telvio::dshow::Line21DisplayedText(decoder), "ONE\nTWO");

    // The last frame has white caption text on the background.
    Ptr<IBasicVideo> video;
    graph->QueryInterface(IID_IBasicVideo, video.vout());
    LONG size = 0;
    // A null buffer asks for the size alone, header included.
    ASSERT_EQ(video->GetCurrentImage(&size, nullptr), S_OK);
    std::vector<BYTE> image(static_cast<size_t>(size));
    ASSERT_EQ(video->GetCurrentImage(&size, reinterpret_cast<LONG*>(image.data())), S_OK);
    long white = 0;
    // Pixels are read as three bytes straight after the header. A 320-pixel row takes 960 bytes, a
    // multiple of four, so no padding shifts the later rows out of step.
    for (size_t i = sizeof(BITMAPINFOHEADER); i + 2 < image.size(); i += 3)
        white += image[i] == 255 && image[i + 1] == 255 && image[i + 2] == 255;
    EXPECT_GT(white, 10);
    control->Stop();

    // The output format can still be asked for with the captions off and the graph stopped.
    ASSERT_EQ(l21->SetServiceState(AM_L21_CCSTATE_Off), S_OK);
    BITMAPINFOHEADER header{};
    ASSERT_EQ(l21->GetOutputFormat(&header), S_OK);
    EXPECT_EQ(header.biWidth, 320);
}

// A 32-bit picture, bottom-up or top-down, is shown right side up in the renderer's window, and its current image
// is the 24-bit bottom-up picture without the unused byte.
TEST_F(SystemFilters, VideoRendererShowsA32BitPictureAndGivesItAs24Bits) {
    for (bool topDown : {false, true}) {
        SCOPED_TRACE(topDown ? "top-down" : "bottom-up");
        Ptr<IGraphBuilder> graph;
        HRESULT hr = S_OK;
        ASSERT_TRUE(RenderIntoWindow(new PictureSource(topDown, &hr), u"Picture", graph));
        Ptr<IBasicVideo> placement;
        ASSERT_EQ(graph->QueryInterface(IID_IBasicVideo, placement.vout()), S_OK);
        // At 8 x 4 the picture is drawn without stretching, so a client coordinate in the window
        // is a pixel of the picture.
        ASSERT_EQ(placement->SetDestinationPosition(0, 0, 8, 4), S_OK);
        Ptr<IMediaControl> control;
        graph->QueryInterface(IID_IMediaControl, control.vout());
        control->Pause();
        OAFilterState state;
        // Pausing returns before the picture has arrived. This waits up to 5 seconds for the
        // renderer to hold it.
        ASSERT_EQ(control->GetState(5000, &state), S_OK);

        Ptr<IBasicVideo> video;
        graph->QueryInterface(IID_IBasicVideo, video.vout());
        LONG size = 0;
        ASSERT_EQ(video->GetCurrentImage(&size, nullptr), S_OK);
        // Eight pixels of 3 bytes make 24-byte rows that need no padding, so the image is 40 + 96
        // = 136 bytes.
        ASSERT_EQ(size, static_cast<LONG>(sizeof(BITMAPINFOHEADER) + 24 * 4));
        std::vector<BYTE> image(static_cast<size_t>(size));
        ASSERT_EQ(video->GetCurrentImage(&size, reinterpret_cast<LONG*>(image.data())), S_OK);
        BITMAPINFOHEADER header{};
        std::memcpy(&header, image.data(), sizeof header);
        EXPECT_EQ(header.biBitCount, 24);
        EXPECT_EQ(header.biHeight, 4);
        for (int row = 0; row < 4; ++row) { // stored bottom row first
            // The top row is stored last, at 3 x 24 = 72 bytes past the header. Row 3 lies at the
            // start and reads blue 30, green 200, red 120.
            const BYTE* px = image.data() + sizeof header + 24 * (3 - row);
            EXPECT_EQ(px[0], 10 * row) << row;
            EXPECT_EQ(px[1], 200) << row;
            EXPECT_EQ(px[2], 40 * row) << row;
        }

        HWND hwnd = RendererWindow(graph);
        ASSERT_NE(hwnd, nullptr);
        ASSERT_TRUE(telvio::testing::CaptureWindow(hwnd));
        for (int row = 0; row < 4; ++row) {
            POINT at{3, row};
            ClientToScreen(hwnd, &at);
            // The mask drops the top byte, which a colour made by RGB leaves at zero.
            EXPECT_EQ(telvio::testing::ScreenPixel(at.x, at.y) & 0xFFFFFF, RGB(40 * row, 200, 10 * row)) << row;
        }
        control->Stop();
    }
}

// A picture handed to the renderer's input pin from outside the stream is drawn at once, the graph paused (its
// streaming thread holding the cued sample), and is the current image; one it cannot show changes nothing.
TEST_F(SystemFilters, VideoRendererShowsAPictureHandedInOutsideTheStream) {
    // A renderer outside a graph serves the first case: with its pin unconnected it refuses a
    // picture, even one of valid size.
    Ptr<IBaseFilter> lone;
    ASSERT_EQ(Create(CLSID_VideoRenderer, IID_IBaseFilter, lone.out()), S_OK);
    Ptr<IPin> loneIn(PinOf(lone, PINDIR_INPUT));
    Ptr<IVideoPictureSink> unconnected;
    ASSERT_EQ(loneIn->QueryInterface(IID_IVideoPictureSink, unconnected.vout()), S_OK);
    std::vector<BYTE> picture(8 * 4 * 4);
    for (size_t i = 0; i < picture.size(); i += 4) { // blue, green, red, unused
        picture[i] = 30;
        picture[i + 1] = 60;
        picture[i + 2] = 90;
    }
    EXPECT_EQ(unconnected->ShowPicture(picture.data(), static_cast<LONG>(picture.size())), VFW_E_NOT_CONNECTED);

    Ptr<IGraphBuilder> graph;
    HRESULT hr = S_OK;
    ASSERT_TRUE(RenderIntoWindow(new PictureSource(false, &hr), u"Picture", graph));
    Ptr<IBasicVideo> video;
    ASSERT_EQ(graph->QueryInterface(IID_IBasicVideo, video.vout()), S_OK);
    ASSERT_EQ(video->SetDestinationPosition(0, 0, 8, 4), S_OK);
    Ptr<IMediaControl> control;
    graph->QueryInterface(IID_IMediaControl, control.vout());
    control->Pause();
    OAFilterState state;
    ASSERT_EQ(control->GetState(5000, &state), S_OK);
    Ptr<IBaseFilter> renderer;
    ASSERT_EQ(graph->FindFilterByName(u"Video Renderer", renderer.out()), S_OK);
    Ptr<IPin> in(PinOf(renderer, PINDIR_INPUT));
    Ptr<IVideoPictureSink> sink;
    ASSERT_EQ(in->QueryInterface(IID_IVideoPictureSink, sink.vout()), S_OK);
    HWND hwnd = RendererWindow(graph);
    ASSERT_NE(hwnd, nullptr);
    auto screen = [&](int x, int y) {
        POINT at{x, y};
        ClientToScreen(hwnd, &at);
        return telvio::testing::ScreenPixel(at.x, at.y) & 0xFFFFFF;
    };
    // Reads pixel 5 of the first stored row as a COLORREF. The pictures handed in have one colour
    // throughout, so the choice of pixel does not matter.
    auto image = [&] {
        LONG size = 0;
        std::vector<BYTE> dib(sizeof(BITMAPINFOHEADER) + 24 * 4);
        size = static_cast<LONG>(dib.size());
        EXPECT_EQ(video->GetCurrentImage(&size, reinterpret_cast<LONG*>(dib.data())), S_OK);
        const BYTE* px = dib.data() + sizeof(BITMAPINFOHEADER) + 3 * 5;
        return RGB(px[2], px[1], px[0]);
    };
    // Row 2 of the cued picture is RGB(80, 200, 20). It has to differ from the colour handed in,
    // or the checks below could pass without anything being drawn.
    const COLORREF cued = screen(5, 2);
    ASSERT_NE(cued, RGB(90, 60, 30));

    // One byte short of the 128 the connected format needs; this and the null picture must leave
    // the screen as it was.
    EXPECT_EQ(sink->ShowPicture(picture.data(), static_cast<LONG>(picture.size()) - 1), E_INVALIDARG);
    EXPECT_EQ(sink->ShowPicture(nullptr, 0), E_POINTER);
    EXPECT_EQ(screen(5, 2), cued);
    EXPECT_EQ(sink->ShowPicture(picture.data(), static_cast<LONG>(picture.size())), S_OK);
    EXPECT_EQ(screen(5, 2), RGB(90, 60, 30));
    EXPECT_EQ(image(), RGB(90, 60, 30));
    // Stopped, the picture stays and another is shown the same way.
    control->Stop();
    EXPECT_EQ(image(), RGB(90, 60, 30));
    for (size_t i = 0; i < picture.size(); i += 4)
        picture[i] = 200;
    // Only the blue bytes were changed, so the expected colour goes from RGB(90, 60, 30) to
    // RGB(90, 60, 200). The pin is still connected after the stop, which is why the picture is
    // taken.
    EXPECT_EQ(sink->ShowPicture(picture.data(), static_cast<LONG>(picture.size())), S_OK);
    EXPECT_EQ(screen(5, 2), RGB(90, 60, 200));
    EXPECT_EQ(image(), RGB(90, 60, 200));
}

namespace {
// A global, because the window procedure is a plain function and the test has to read its count.
UINT g_drained = 0;
LRESULT CALLBACK DrainProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_LBUTTONDBLCLK)
        ++g_drained;
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}
} // namespace

// A double click on the picture reaches the window that takes the renderer's mouse messages.
TEST_F(SystemFilters, DoubleClickOnTheRendererWindowReachesItsMessageDrain) {
    Ptr<IBaseFilter> renderer;
    ASSERT_EQ(Create(CLSID_VideoRenderer, IID_IBaseFilter, renderer.out()), S_OK);
    Ptr<IVideoWindow> window;
    ASSERT_EQ(renderer->QueryInterface(IID_IVideoWindow, window.vout()), S_OK);
    // The class lacks CS_DBLCLKS, so Windows would not turn clicks on this window into double
    // clicks. A counted message must have been passed on by the renderer.
    WNDCLASSA wc{};
    wc.lpfnWndProc = &DrainProc;
    wc.lpszClassName = "TelvioDrain";
    RegisterClassA(&wc);
    g_drained = 0;
    HWND drain = CreateWindowExA(0, "TelvioDrain", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(drain, nullptr);
    ASSERT_EQ(window->put_MessageDrain(reinterpret_cast<OAHWND>(drain)), S_OK);
    ASSERT_EQ(window->SetWindowPosition(100, 100, 200, 150), S_OK);
    ASSERT_EQ(window->put_Visible(OATRUE), S_OK);
    // Messages from showing the window are handled first, so that the clicks meet a window already
    // in place.
    telvio::testing::PumpMessages();
    // The window covers x 100 to 300 and y 100 to 250 on the screen, so this point is inside it
    // and far from the 10 x 10 drain window in the corner.
    const POINT at{200, 170};
    // The second press at the same point is the one that becomes a double click, hence a count of
    // one for two clicks.
    for (int click = 0; click < 2; ++click) {
        telvio::user::InjectMouseButton(telvio::user::MouseButton::Left, true, at);
        telvio::user::InjectMouseButton(telvio::user::MouseButton::Left, false, at);
    }
    telvio::testing::PumpMessages();
    EXPECT_EQ(g_drained, 1u);
    window->put_Visible(OAFALSE);
    // The drain is taken off the renderer before its window is destroyed, so no message goes to a
    // dead handle.
    window->put_MessageDrain(0);
    DestroyWindow(drain);
}

TEST_F(SystemFilters, OverlayMixerKeysTheRendererWindowAndDrawsThePicture) {
    Ptr<IGraphBuilder> graph;
    ASSERT_EQ(Create(CLSID_FilterGraph, IID_IGraphBuilder, graph.out()), S_OK);
    std::string file = WriteSourceFile("mixer.tst", 64, 48, 5, 1 * kMs);
    Ptr<IBaseFilter> source;
    ASSERT_EQ(graph->AddSourceFilter(Wide(file).c_str(), u"Source", source.out()), S_OK);
    Ptr<IBaseFilter> mixer, renderer;
    ASSERT_EQ(Create(CLSID_OverlayMixer, IID_IBaseFilter, mixer.out()), S_OK);
    ASSERT_EQ(Create(CLSID_VideoRenderer, IID_IBaseFilter, renderer.out()), S_OK);
    graph->AddFilter(mixer, u"Overlay Mixer");
    graph->AddFilter(renderer, u"Video Renderer");
    Ptr<IPin> so(PinOf(source, PINDIR_OUTPUT)), mi;
    // Pins are found by their identifiers and joined directly, so no other filter can come between
    // the mixer and the renderer.
    ASSERT_EQ(mixer->FindPin(u"Input0", mi.out()), S_OK);
    ASSERT_EQ(graph->ConnectDirect(so, mi, nullptr), S_OK);
    Ptr<IPin> mo, ri;
    ASSERT_EQ(mixer->FindPin(u"Output", mo.out()), S_OK);
    ASSERT_EQ(renderer->FindPin(u"In", ri.out()), S_OK);
    ASSERT_EQ(graph->ConnectDirect(mo, ri, nullptr), S_OK);

    Ptr<IOverlay> overlay;
    ASSERT_EQ(ri->QueryInterface(IID_IOverlay, overlay.vout()), S_OK);
    Ptr<IMediaControl> control;
    graph->QueryInterface(IID_IMediaControl, control.vout());
    ASSERT_TRUE(SUCCEEDED(control->Pause()));
    COLORKEY key{};
    ASSERT_EQ(overlay->GetColorKey(&key), S_OK);
    EXPECT_EQ(key.LowColorValue, RGB(16, 0, 16));
    RECT srcRect, destRect;
    // The pin allocates the clip list and the caller frees it, here with CoTaskMemFree. One
    // rectangle means the visible part of the window is in one piece.
    RGNDATA* region = nullptr;
    ASSERT_EQ(overlay->GetClipList(&srcRect, &destRect, &region), S_OK);
    ASSERT_NE(region, nullptr);
    EXPECT_EQ(region->rdh.nCount, 1u);
    EXPECT_EQ(srcRect.right, 64);
    CoTaskMemFree(region);
    // An overlay connection has no picture to give.
    Ptr<IBasicVideo> video;
    renderer->QueryInterface(IID_IBasicVideo, video.vout());
    LONG size = 0;
    // Even asking for the size fails, because no samples reach the renderer over this connection.
    EXPECT_EQ(video->GetCurrentImage(&size, nullptr), VFW_E_NOT_SAMPLE_CONNECTION);
    // Nor does it take one from outside the stream.
    Ptr<IVideoPictureSink> sink;
    ASSERT_EQ(ri->QueryInterface(IID_IVideoPictureSink, sink.vout()), S_OK);
    // The buffer has the full size of a 64 x 48 picture at 32 bits, so its length gives no reason
    // for the refusal.
    const BYTE picture[64 * 48 * 4] = {};
    EXPECT_EQ(sink->ShowPicture(picture, sizeof picture), VFW_E_NOT_SAMPLE_CONNECTION);
    control->Stop();
}

TEST_F(SystemFilters, DvFixturesHaveThePinsTheRecordGraphUses) {
    Ptr<IBaseFilter> splitter, decoder;
    ASSERT_EQ(Create(CLSID_DVSplitter, IID_IBaseFilter, splitter.out()), S_OK);
    ASSERT_EQ(Create(CLSID_DVDecoderFixture, IID_IBaseFilter, decoder.out()), S_OK);
    Ptr<IPin> pin;
    EXPECT_EQ(splitter->FindPin(u"DVVidOut0", pin.out()), S_OK);
    EXPECT_EQ(splitter->FindPin(u"AudOut00", pin.out()), S_OK);
    Ptr<IPin> decoderIn(PinOf(decoder, PINDIR_INPUT)), decoderOut(PinOf(decoder, PINDIR_OUTPUT));
    PIN_INFO info;
    decoderOut->QueryPinInfo(&info);
    // QueryPinInfo adds a reference to the filter it returns. Kept, it would leave the decoder
    // alive and fail the count in TearDown.
    info.pFilter->Release();
    EXPECT_EQ(std::u16string(info.achName), u"XForm Out");

    Ptr<IGraphBuilder> graph;
    ASSERT_EQ(Create(CLSID_FilterGraph, IID_IGraphBuilder, graph.out()), S_OK);
    graph->AddFilter(splitter, u"DV Splitter");
    graph->AddFilter(decoder, u"DV Decoder");
    Ptr<IPin> video;
    ASSERT_EQ(splitter->FindPin(u"DVVidOut0", video.out()), S_OK);
    // The splitter offers its video only as DV, which the decoder takes.
    AM_MEDIA_TYPE* mt = nullptr;
    Ptr<IEnumMediaTypes> types;
    ASSERT_EQ(video->EnumMediaTypes(types.out()), S_OK);
    // Only the first type offered is tried. The block belongs to the caller and is deleted after
    // the query.
    ASSERT_EQ(types->Next(1, &mt, nullptr), S_OK);
    EXPECT_EQ(decoderIn->QueryAccept(mt), S_OK);
    DeleteMediaType(mt);
}

} // namespace

// The renderer draws a 32-bit picture from its sample while the pool has buffers to spare, and copies it out of a
// smaller pool, which keeping the sample would starve. Either way the last picture is what the window shows, also
// repainted after the stop, and every buffer is back in its pool then, so the pool can be set up again.
TEST_F(SystemFilters, VideoRendererKeepsTheLastPictureWithoutStarvingThePool) {
    constexpr int kPictures = 5;
    // Each pool size gets its own graph and source, so a buffer held back in one pass cannot
    // affect the next.
    for (LONG pool : {1, 2, 3, 4}) {
        SCOPED_TRACE(pool);
        Ptr<IGraphBuilder> graph;
        HRESULT hr = S_OK;
        // The plain pointer is kept to reach the pool at the end; it stays valid because the graph
        // holds the source until the pass is over.
        auto* source = new ColourSource(pool, kPictures, &hr);
        ASSERT_TRUE(RenderIntoWindow(source, u"Colours", graph));
        Ptr<IMediaControl> control;
        graph->QueryInterface(IID_IMediaControl, control.vout());
        Ptr<IMediaEvent> events;
        graph->QueryInterface(IID_IMediaEvent, events.vout());
        ASSERT_EQ(control->Run(), S_OK);
        LONG code = 0;
        ASSERT_EQ(events->WaitForCompletion(10000, &code), S_OK);
        EXPECT_EQ(code, EC_COMPLETE);

        HWND hwnd = RendererWindow(graph);
        ASSERT_NE(hwnd, nullptr);
        // No destination is set here and each picture has one colour, so a point well inside the
        // picture is enough.
        auto shown = [&] {
            EXPECT_TRUE(telvio::testing::CaptureWindow(hwnd));
            POINT at{100, 80};
            ClientToScreen(hwnd, &at);
            return telvio::testing::ScreenPixel(at.x, at.y) & 0xFFFFFF;
        };
        const COLORREF last = ColourStream::Colour(kPictures - 1);
        EXPECT_EQ(shown(), last);

        control->Stop();
        // Erasing the background and repainting at once means the colour can come only from a
        // picture the renderer has kept.
        InvalidateRect(hwnd, nullptr, TRUE);
        UpdateWindow(hwnd);
        EXPECT_EQ(shown(), last);
        Ptr<IBasicVideo> video;
        graph->QueryInterface(IID_IBasicVideo, video.vout());
        std::vector<BYTE> image(sizeof(BITMAPINFOHEADER) + 24 * 4);
        LONG size = static_cast<LONG>(image.size());
        // The current image must also survive the stop, when the buffers have gone back to their
        // pool.
        ASSERT_EQ(video->GetCurrentImage(&size, reinterpret_cast<LONG*>(image.data())), S_OK);
        const BYTE* px = image.data() + sizeof(BITMAPINFOHEADER);
        EXPECT_EQ(RGB(px[2], px[1], px[0]), last);
        // Properties are refused while a sample of the pool is still out.
        ALLOCATOR_PROPERTIES again{pool + 1, 8 * 4 * 4, 1, 0}, actual{};
        ASSERT_NE(source->Stream()->Pool(), nullptr);
        // The allocator accepts new properties only when it is decommitted and has all its buffers
        // back, so S_OK shows that the renderer kept none of them.
        EXPECT_EQ(source->Stream()->Pool()->SetProperties(&again, &actual), S_OK);
    }
}
