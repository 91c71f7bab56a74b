// The scaler's overlay engine over the running station: the frame-buffer path (a BMP of the block read back by
// identify), the card's flip pair, pausing the window watch, the graphic overlay's GDI object, and the clip
// changes the renderer's notify object passes on (what is hidden, what is re-applied, what stays cached).
#include "ScalerFixture.h"

#include "cardapi/vtapi.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <vector>

namespace {

using namespace scalertest;

class ScalerEngine : public ScalerTest {
protected:
    void Running() {
        BuildDisplay(where_);
        ASSERT_EQ(control_->Run(), S_OK);
        Show(200);
        ASSERT_EQ(Query(scaler_, IID_IStillImage, still_.out()), S_OK);
    }
    // Whether the card's picture covers the window's client area, or its colour key shows there.
    long KeyPixels() {
        auto shot = screen::CaptureScreen();
        return shot ? screen::CountPixels(*shot, kKey, &where_) : -1;
    }
    bool VideoShows() { return KeyPixels() == 0; }
    // The card's source rectangle in frame lines, as the cropping interface reads it back.
    RECT CardSource() {
        RECT r{};
        EXPECT_EQ(still_->GetSourceCropping(&r.left, &r.top, &r.right, &r.bottom), S_OK);
        return r;
    }

    const RECT where_{100, 100, 788, 335};
    // The whole field sits 16 pixels left of and 4 lines above the part the window shows 1:1.
    const RECT field_{100 - 16, 100 - 4, 788, 100 + 239};
    Ptr<IStillImage> still_;
};

bool Same(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// A region-data block with n rectangles tiling the window's client area in rows.
std::vector<BYTE> Region(DWORD n, RECT bound) {
    std::vector<BYTE> block(sizeof(RGNDATAHEADER) + n * sizeof(RECT));
    auto* data = reinterpret_cast<RGNDATA*>(block.data());
    data->rdh.dwSize = sizeof(RGNDATAHEADER);
    data->rdh.iType = RDH_RECTANGLES;
    data->rdh.nCount = n;
    data->rdh.nRgnSize = n * sizeof(RECT);
    data->rdh.rcBound = bound;
    auto* rects = reinterpret_cast<RECT*>(data->Buffer);
    const LONG rows = static_cast<LONG>(std::max<DWORD>(n, 1));
    const LONG h = std::max<LONG>(1, (bound.bottom - bound.top) / rows);
    for (DWORD i = 0; i < n; ++i)
        rects[i] = RECT{bound.left, bound.top + static_cast<LONG>(i) * h % (bound.bottom - bound.top), bound.right,
                        bound.top + static_cast<LONG>(i) * h % (bound.bottom - bound.top) + 1};
    return block;
}

TEST_F(ScalerEngine, EveryEngineCallFailsWhileTheInputIsNotConnected) {
    Ptr<IStillImage> idle;
    ASSERT_EQ(Query(scaler_, IID_IStillImage, idle.out()), S_OK);
    BOOL flag = TRUE;
    LONG value = 7;
    HDC dc = nullptr;
    RECT r{0, 0, 10, 10};
    std::vector<BYTE> buffer(64);
    const struct {
        const char* name;
        HRESULT result;
    } calls[] = {
        {"AllocFrameBuffer", idle->AllocFrameBuffer(320, 240)},
        {"FreeFrameBuffer", idle->FreeFrameBuffer()},
        {"IsFrameBufferMode", idle->IsFrameBufferMode(&flag)},
        {"CopyFrameBuffer", idle->CopyFrameBuffer(0, buffer.data())},
        {"PauseWatchWindow", idle->PauseWatchWindow(TRUE)},
        {"SetFirstFlip", idle->SetFirstFlip(1)},
        {"GetSecondFlip", idle->GetSecondFlip(&value)},
        {"SetGraphicOverlayState", idle->SetGraphicOverlayState(1)},
        {"GraphicGdiObject", idle->GraphicGdiObject(1, &dc, &r)},
        {"EnableOverlay", idle->EnableOverlay(TRUE)},
    };
    for (const auto& c : calls)
        EXPECT_EQ(c.result, E_FAIL) << c.name;
    EXPECT_EQ(dc, nullptr);
    // Connected upstream but without a renderer, the window watch has no window to pause.
    ASSERT_EQ(ConnectSource(scaler_), S_OK);
    EXPECT_EQ(idle->PauseWatchWindow(TRUE), E_FAIL);
}

TEST_F(ScalerEngine, TheFrameBufferHoldsTheLivePictureAsABottomUpBitmap) {
    Running();
    // 641 pixels of 3 bytes give rows of 1924 bytes, padded from 1923.
    ASSERT_EQ(still_->AllocFrameBuffer(641, 480), S_OK);
    BOOL mode = FALSE;
    ASSERT_EQ(still_->IsFrameBufferMode(&mode), S_OK);
    EXPECT_TRUE(mode);
    LONG second = -1;
    ASSERT_EQ(still_->GetSecondFlip(&second), S_OK);
    EXPECT_EQ(second, 0) << "the card reports no flip state";
    Show(200);

    constexpr size_t kPitch = 1924, kBytes = kPitch * 480;
    std::vector<BYTE> first(kBytes + 64, 0xAB), later(kBytes + 64, 0xAB);
    ASSERT_EQ(still_->CopyFrameBuffer(0, first.data()), S_OK);
    EXPECT_TRUE(std::all_of(first.begin() + kBytes, first.end(), [](BYTE b) { return b == 0xAB; }))
        << "exactly pitch x height bytes";
    std::set<std::uint32_t> colours;
    for (size_t y = 0; y < 480; y += 8)
        for (size_t x = 0; x < 641; x += 8) {
            const BYTE* p = first.data() + y * kPitch + 3 * x;
            colours.insert(static_cast<std::uint32_t>(p[0]) | p[1] << 8 | p[2] << 16);
        }
    EXPECT_GT(colours.size(), 6u) << "the test picture, not a blank block";
    Show(500);
    ASSERT_EQ(still_->CopyFrameBuffer(0, later.data()), S_OK);
    EXPECT_NE(std::memcmp(first.data(), later.data(), kBytes), 0) << "a later frame";

    // Written as a BMP (file header, info header, the block as stored), an independent reader takes it.
    const std::string bmp = HostPath("framebuffer.bmp");
    {
        BITMAPINFOHEADER h{};
        h.biSize = 40;
        h.biWidth = 641;
        h.biHeight = 480;
        h.biPlanes = 1;
        h.biBitCount = 24;
        const DWORD offset = 14 + 40, size = offset + static_cast<DWORD>(kBytes), zero = 0;
        std::ofstream file(bmp, std::ios::binary);
        file.write("BM", 2);
        file.write(reinterpret_cast<const char*>(&size), 4);
        file.write(reinterpret_cast<const char*>(&zero), 4);
        file.write(reinterpret_cast<const char*>(&offset), 4);
        file.write(reinterpret_cast<const char*>(&h), sizeof h);
        file.write(reinterpret_cast<const char*>(first.data()), static_cast<std::streamsize>(kBytes));
    }
    EXPECT_EQ(Shell("identify -format '%wx%h %z' '" + bmp + "'"), "641x480 8") << bmp;

    // Freeing the block ends the mode.
    ASSERT_EQ(still_->FreeFrameBuffer(), S_OK);
    ASSERT_EQ(still_->IsFrameBufferMode(&mode), S_OK);
    EXPECT_FALSE(mode);
    EXPECT_EQ(still_->FreeFrameBuffer(), E_FAIL) << "no block any more";
    EXPECT_EQ(still_->CopyFrameBuffer(0, first.data()), E_FAIL) << "the card has no block to copy";
}

// This card keeps no flip state (its flip entries answer success and report nothing): each set is taken, and
// both values read back as 0, the value before any read.
TEST_F(ScalerEngine, FlipsAreTakenAndReadBackAsTheCardReportsThem) {
    Running();
    const struct {
        bool first;
        LONG value;
    } steps[] = {{true, 1}, {false, 1}, {true, 0}, {false, 7}};
    for (const auto& s : steps) {
        ASSERT_EQ(s.first ? still_->SetFirstFlip(s.value) : still_->SetSecondFlip(s.value), S_OK);
        LONG first = -1, second = -1;
        ASSERT_EQ(still_->GetFirstFlip(&first), S_OK);
        ASSERT_EQ(still_->GetSecondFlip(&second), S_OK);
        EXPECT_EQ(first, 0) << (s.first ? "first " : "second ") << s.value;
        EXPECT_EQ(second, 0) << (s.first ? "first " : "second ") << s.value;
    }
    EXPECT_TRUE(VideoShows()) << "the picture stays";
}

// Pausing and resuming the watch go to the card and answer S_OK whatever it answers (a second pause or resume
// included); resumed, the picture is in the window and follows it.
TEST_F(ScalerEngine, TheWatchPausesAndResumes) {
    Running();
    ASSERT_TRUE(VideoShows());
    for (BOOL pause : {TRUE, TRUE, FALSE, FALSE}) {
        EXPECT_EQ(still_->PauseWatchWindow(pause), S_OK) << pause;
        Show(100);
    }
    EXPECT_TRUE(VideoShows()) << "resumed";
    const RECT moved{300, 400, 988, 635};
    MoveWindow(window_, moved.left, moved.top, 688, 235, TRUE);
    Show(300);
    auto shot = screen::CaptureScreen();
    ASSERT_NE(shot, nullptr);
    EXPECT_FALSE(FrameLineOn(*shot, RECT{moved.left - 16, moved.top - 4, moved.right, moved.top + 239}).empty())
        << "resumed, the picture follows the window";
}

TEST_F(ScalerEngine, TheGraphicOverlayGivesItsDrawingContextAndTakesARectangle) {
    Running();
    ASSERT_EQ(still_->SetGraphicOverlayState(1), S_OK);
    HDC dc = nullptr;
    RECT box{20, 20, 220, 120};
    ASSERT_EQ(still_->GraphicGdiObject(1, &dc, &box), S_OK);
    ASSERT_NE(dc, nullptr);
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    EXPECT_NE(FillRect(dc, &box, red), 0) << "a context one can draw into";
    DeleteObject(red);
    // A rectangle wider and taller than the source is cut to it by the card; either way the copy is taken.
    RECT huge{0, 0, 5000, 5000};
    EXPECT_EQ(still_->GraphicGdiObject(0, &dc, &huge), S_OK);
    EXPECT_EQ(still_->GraphicGdiObject(0, &dc, &box), S_OK);
    EXPECT_EQ(still_->GraphicGdiObject(0, &dc, nullptr), E_FAIL) << "no rectangle to copy";
    ASSERT_EQ(still_->SetGraphicOverlayState(0), S_OK);
    Show(100);
    EXPECT_TRUE(VideoShows());
}

TEST_F(ScalerEngine, ClipChangesHideForEmptyInputApplyChangesOnceAndKeepTheirCaches) {
    Running();
    Ptr<IPin> out(Pin(scaler_, u"Out"));
    Ptr<IOverlayNotify> notify;
    ASSERT_EQ(Query(out, IID_IOverlayNotify, notify.out()), S_OK);
    ASSERT_EQ(still_->EnableOverlay(TRUE), S_OK);
    const RECT client{where_.left, where_.top, where_.right, where_.bottom};
    const RECT source{0, 0, 688, 470}, other{8, 0, 688, 470};
    std::vector<BYTE> one = Region(1, client);
    const auto* region = reinterpret_cast<const RGNDATA*>(one.data());

    // First applied: the card takes the source as given (both fields).
    ASSERT_EQ(notify->OnClipChange(&source, &client, region), S_OK);
    Show(100);
    EXPECT_TRUE(Same(CardSource(), RECT{0, 0, 688, 470}));
    EXPECT_TRUE(VideoShows());

    // The card's source moved behind the engine's back: an identical clip change applies nothing again.
    ASSERT_EQ(still_->SetSourceCropping(0, 0, 600, 400), S_OK);
    ASSERT_EQ(notify->OnClipChange(&source, &client, region), S_OK);
    EXPECT_TRUE(Same(CardSource(), RECT{0, 0, 600, 400})) << "not re-applied";

    // Empty input hides the overlay and leaves every cache alone.
    const RECT none{0, 0, 0, 0};
    std::vector<BYTE> empty = Region(0, client);
    const struct {
        const char* name;
        const RECT* source;
        const RECT* destination;
        const RGNDATA* region;
    } hiding[] = {
        {"empty source", &none, &client, region},
        {"empty destination", &source, &none, region},
        {"no rectangles", &source, &client, reinterpret_cast<const RGNDATA*>(empty.data())},
    };
    for (const auto& h : hiding) {
        ASSERT_EQ(notify->OnClipChange(h.source, h.destination, h.region), S_OK) << h.name;
        EXPECT_TRUE(Same(CardSource(), RECT{0, 0, 600, 400})) << h.name << ": nothing applied";
        ASSERT_EQ(notify->OnClipChange(&source, &client, region), S_OK) << h.name;
        EXPECT_TRUE(Same(CardSource(), RECT{0, 0, 600, 400})) << h.name << ": the caches were kept";
    }
    Show(100);
    EXPECT_TRUE(VideoShows()) << "shown again";
    EXPECT_EQ(notify->OnClipChange(nullptr, &client, region), E_FAIL);

    // In a one-field mode the card gets halved lines, the cache the full ones: the same source is not sent
    // again, a different one is.
    ASSERT_EQ(still_->SetSourceCropping(0, 0, 688, 470), S_OK);
    Ptr<IProcAmp> amp;
    ASSERT_EQ(Query(scaler_, IID_IProcAmp, amp.out()), S_OK);
    HMODULE api = LoadLibraryA("VTAPI.dll");
    ASSERT_NE(api, nullptr);
    auto setAttribute =
        reinterpret_cast<decltype(&VTSetAttribute)>(reinterpret_cast<void*>(GetProcAddress(api, "VTSetAttribute")));
    ASSERT_NE(setAttribute, nullptr);
    Ptr<IPin> in(Pin(scaler_, u"In"));
    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(in->ConnectionMediaType(&mt), S_OK);
    const DWORD context = reinterpret_cast<VeltraneVideoFormat*>(mt.pbFormat)->deviceContext;
    FreeMediaType(mt);
    ASSERT_EQ(setAttribute(context, VTATTR_ALIAS_FIELD_MODE, 1), 0);
    LONG fields = 0;
    ASSERT_EQ(amp->GetFields(&fields), S_OK);
    ASSERT_EQ(fields, 2);
    ASSERT_EQ(notify->OnClipChange(&other, &client, region), S_OK);
    // The card holds 8, 0, 688, 235 in field lines: doubled back, 0 and 470.
    EXPECT_TRUE(Same(CardSource(), RECT{8, 0, 688, 470}));
    ASSERT_EQ(still_->SetSourceCropping(0, 0, 688, 470), S_OK);
    ASSERT_EQ(notify->OnClipChange(&other, &client, region), S_OK);
    EXPECT_TRUE(Same(CardSource(), RECT{0, 0, 688, 470})) << "the full source was cached, not re-applied";
    ASSERT_EQ(setAttribute(context, VTATTR_ALIAS_FIELD_MODE, 0), 0);
    FreeLibrary(api);

    // More rectangles than the cache holds are passed to the card on every call, identical or not.
    std::vector<BYTE> many = Region(1001, client);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(notify->OnClipChange(&source, &client, reinterpret_cast<const RGNDATA*>(many.data())), S_OK);
    ASSERT_EQ(notify->OnClipChange(&source, &client, region), S_OK);
    Show(100);
    EXPECT_TRUE(VideoShows());
}

} // namespace
