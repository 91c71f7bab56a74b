// The overlay items over live video from the card, at 640 x 480, as the playback device attaches the overlay
// window to the renderer's window: through the colour-key overlay (the default display driver), and drawn into
// the card's graphic surface when the driver has no overlay. Each item's screenshot is kept in the test's prefix
// ("overlay-<class>.png"; TELVIO_KEEP_PREFIX=1 keeps the prefix).
#include "CaptureDeviceFixture.h"

#include "CCOverlayBuffer.h"
#include "CaptureSourceOverlay.h"
#include "ChannelOverlay.h"
#include "ClosedCaptioningOverlay.h"
#include "CommandMediaControlOverlay.h"
#include "FakedOverlayWnd.h"
#include "MiniRecordingResultsOverlay.h"
#include "RecordingResultsOverlay.h"
#include "SnapShotOverlay.h"
#include "SnapShotShutterOverlay.h"
#include "SnapshotDelayOverlay.h"
#include "TVAudioModeOverlay.h"
#include "TVAutoScanOverlay.h"
#include "TimerProgramOverlay.h"
#include "TrackerRectOverlay.h"
#include "VolumeOverlay.h"
#include "channels/Channel.h"

#include "resources/ResourceManager.h"

#include "ddraw/ddraw.h"

#include <functional>
#include <iostream>

namespace {

using namespace capturetest;

constexpr COLORREF kKey = RGB(0, 48, 0);

struct Case {
    const char* name;
    std::function<COverlayItem*()> make;
    COLORREF ink;        // a colour the item draws
    long least;          // at least this many pixels of it
    bool videoTextShows; // the picture's own name line (top left) stays uncovered
};

class LiveOverlay : public CaptureDeviceTest {
protected:
    // The card's overlay does not shrink the picture: a window narrower than the source's 704 pixels gets it
    // blitted, and the items go into the card's graphic surface.
    virtual SIZE Size() { return SIZE{640, 480}; }

    // The screen now; the video window's part of it is kept as a PNG under the test's folder.
    std::shared_ptr<telvio::gdi::Surface> WindowShot(const std::string& name) {
        if (!screen::SaveScreenshot(HostPath(name), &video_rect_))
            return nullptr;
        return screen::CaptureScreen();
    }
    std::string VideoText(const telvio::gdi::Surface& shot) {
        const std::ptrdiff_t pitch =
            reinterpret_cast<const std::uint8_t*>(shot.Row(1)) - reinterpret_cast<const std::uint8_t*>(shot.Row(0));
        auto* shown = reinterpret_cast<std::uint8_t*>(const_cast<std::uint32_t*>(shot.Row(video_rect_.top))) +
                      4 * video_rect_.left;
        return ReadShownText(shown, pitch, 0, Size().cx, Size().cy);
    }

    void SetUp() override {
        CaptureDeviceTest::SetUp();
        if (HasFatalFailure())
            return;
        CResourceManager table;
        table.LoadDLL(1, "C:\\Program Files\\Vorkel\\Telvio\\KestoStr.dll");
        video_rect_ = RECT{100, 100, 100 + Size().cx, 100 + Size().cy};
        MoveWindow(window_, video_rect_.left, video_rect_.top, Size().cx, Size().cy, TRUE);
        owner_.SetDestination(RECT{0, 0, Size().cx, Size().cy});
        StartLive();
        device_->SetSource(2);
        ASSERT_EQ(device_->SetChannel(3), S_OK);
        Show(300);
        ActivateOverlay();
    }
    void TearDown() override {
        if (overlay_) {
            overlay_->Disable();
            overlay_.reset();
        }
        CResourceManager table;
        table.UnloadDLL(1);
        CaptureDeviceTest::TearDown();
    }

    // As the playback device does: the renderer's window and colour key, and the overlay's way by the scaler's.
    void ActivateOverlay() {
        IBaseFilter* renderer = manager_->FindFilter("Video Renderer");
        ASSERT_NE(renderer, nullptr);
        IEnumPins* pins = nullptr;
        ASSERT_EQ(renderer->EnumPins(&pins), S_OK);
        IPin* pin = nullptr;
        IOverlay* overlay = nullptr;
        while (!overlay && pins->Next(1, &pin, nullptr) == S_OK) {
            PIN_DIRECTION direction;
            if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == PINDIR_INPUT)
                pin->QueryInterface(IID_IOverlay, reinterpret_cast<void**>(&overlay));
            pin->Release();
        }
        pins->Release();
        renderer->Release();
        ASSERT_NE(overlay, nullptr);
        ASSERT_EQ(overlay->GetWindowHandle(&video_), S_OK);
        COLORKEY key{};
        ASSERT_EQ(overlay->GetDefaultColorKey(&key), S_OK);
        overlay->Release();
        overlay_ = std::make_unique<CFakedOverlayWnd>(device_->GetStillImageInterface());
        overlay_->SetColorKey(key.LowColorValue, false);
        overlay_->Enable(video_, nullptr);
        overlay_->UseFakedOverlay(!device_->IsUsingOverlay());
    }

    std::vector<Case> Cases() {
        channel_.SetName("Metro");
        channel_.SetFavorite(1);
        channel_.SetLocked(1);
        const COLORREF green = COverlayItem::kGreen, red = RGB(255, 0, 0), black = RGB(0, 0, 0);
        return {
            {"CCaptureSourceOverlay", [] { return new CCaptureSourceOverlay(1, 3000); }, green, 2000, false},
            {"CChannelOverlay", [this] { return new CChannelOverlay(FALSE, &channel_, 3000); }, red, 300, true},
            {"CTVAudioModeOverlay", [] { return new CTVAudioModeOverlay(2, 3000); }, green, 200, true},
            {"CVolumeOverlay", [] { return new CVolumeOverlay(60, FALSE, 3000); }, green, 2000, true},
            {"CTrackerRectOverlay", [] { return new CTrackerRectOverlay(200, 150, 500, 400, 3000); },
             GetSysColor(COLOR_3DHIGHLIGHT), 300, false},
            {"CTVAutoScanOverlay", [this] { return new CTVAutoScanOverlay(&channel_, 40); }, COverlayItem::kRed, 2000,
             false},
            {"CSnapshotDelayOverlay", [] { return new CSnapshotDelayOverlay(3); }, green, 1000, true},
            {"CTimerProgramOverlay", [] { return new CTimerProgramOverlay(30); }, green, 1000, true},
            {"CRecordingResultsOverlay",
             [] {
                 return new CRecordingResultsOverlay(900, 3, 3725, "C:\\Video\\Telvio\\Metro news.avi", 3000, TRUE,
                                                     1800000, 0, TRUE);
             },
             black, 20000, false},
            {"CMiniRecordingResultsOverlay", [] { return new CMiniRecordingResultsOverlay(3, 61, 3000, FALSE, 0); },
             green, 500, true},
            {"CSnapShotOverlay", [] { return new CSnapShotOverlay("C:\\Pictures\\Telvio\\Snap0001.jpg"); }, black,
             20000, false},
            {"CSnapShotShutterOverlay", [] { return new CSnapShotShutterOverlay(50); }, black, 640 * 200, false},
            {"CCommandMediaControlOverlay", [] { return new CCommandMediaControlOverlay(3, 0, 0); }, red, 1500, true},
            {"CClosedCaptioningOverlay",
             [] {
                 auto* grid = new CCCOverlayBuffer;
                 grid->DrawText(1, 2, " WELCOME TO THE \xA7 NEWS ", 0, 7, 0);
                 grid->DrawText(1, 3, " AT SIX ", 5, 7, 1);
                 return new CClosedCaptioningOverlay(grid, 32, 4, 0, 0.75f, 0.92f, 16000);
             },
             RGB(255, 255, 255), 300, true},
        };
    }

    // Every item alone over the picture: drawn, the picture around it, and no green field anywhere.
    void ShowEveryItem(const std::string& way) {
        for (const Case& c : Cases()) {
            overlay_->Clear();
            overlay_->AddItem(c.make());
            Show(60);
            const std::string file = "overlay-" + std::string(c.name) + way + ".png";
            auto shot = WindowShot(file);
            ASSERT_NE(shot, nullptr) << file;
            std::cout << "  " << HostPath(file) << "\n";
            EXPECT_EQ(screen::CountPixels(*shot, kKey, &video_rect_), 0) << c.name << ": no key colour shows";
            EXPECT_GE(screen::CountPixels(*shot, c.ink, &video_rect_), c.least) << c.name << " is drawn";
            if (c.videoTextShows) {
                EXPECT_EQ(VideoText(*shot), "METRO 3") << c.name << ": the picture shows around it";
            }
        }
        // Taken off, the picture is whole again.
        overlay_->Clear();
        Show(60);
        auto shot = WindowShot("overlay-none" + way + ".png");
        ASSERT_NE(shot, nullptr);
        EXPECT_EQ(VideoText(*shot), "METRO 3");
        EXPECT_EQ(screen::CountPixels(*shot, kKey, &video_rect_), 0);
    }

    RECT video_rect_{};
    CChannel channel_{"Software\\Vorkel\\Telvio\\TV\\Channels", 3, 2, 69};
    HWND video_ = nullptr;
    std::unique_ptr<CFakedOverlayWnd> overlay_;
};

// At 640 x 480 the scaler blits the picture, and the items go into the card's graphic surface, which shows the
// picture wherever it holds RGB(0, 48, 0).
TEST_F(LiveOverlay, EveryItemShowsOverTheVideoFromTheCardsGraphicSurface) {
    ASSERT_FALSE(device_->IsUsingOverlay());
    ASSERT_TRUE(overlay_->IsFaked());
    ShowEveryItem("");
}

// At the source's width the card keys the picture into the overlay: the items are painted into the renderer's
// window, whose fill colour the overlay replaces by the picture.
class LiveOverlayThroughTheColourKey : public LiveOverlay {
protected:
    SIZE Size() override { return SIZE{704, 480}; }
};

TEST_F(LiveOverlayThroughTheColourKey, EveryItemShowsOverTheVideoThroughTheColourKey) {
    ASSERT_TRUE(device_->IsUsingOverlay());
    ASSERT_FALSE(overlay_->IsFaked());
    ShowEveryItem("-colourkey");
}

// A window of the normal size in the main program: full screen and back. Going full, the window grows while the
// items still go into the card's graphic surface, then the card's overlay takes the picture; coming back, the
// window shrinks while the overlay has it, then the items go into the surface again: drawn for the window as it is.
class LiveOverlayInASmallWindow : public LiveOverlay {
protected:
    SIZE Size() override { return SIZE{376, 282}; }
    void Place(RECT r) {
        MoveWindow(window_, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
        owner_.SetDestination(RECT{0, 0, r.right - r.left, r.bottom - r.top});
        manager_->SetVideoDestination(RECT{0, 0, r.right - r.left, r.bottom - r.top});
        Show(60);
        overlay_->UseFakedOverlay(!device_->IsUsingOverlay());
        Show(60);
    }
};

TEST_F(LiveOverlayInASmallWindow, TheItemsAreDrawnForTheWindowAfterFullScreenAndBack) {
    ASSERT_TRUE(overlay_->IsFaked());
    const auto results = [&](const std::string& file) {
        overlay_->Clear();
        overlay_->AddItem(new CRecordingResultsOverlay(90, 0, 3, "C:\\Video\\Telvio.avi", 3000, FALSE, 0, 0, TRUE));
        Show(60);
        return WindowShot(file);
    };
    const auto before = results("results-before.png");
    ASSERT_NE(before, nullptr);
    overlay_->Clear();
    Place(RECT{0, 0, 1024, 768});
    ASSERT_FALSE(overlay_->IsFaked());
    Place(video_rect_);
    ASSERT_TRUE(overlay_->IsFaked());
    const auto after = results("results-after.png");
    ASSERT_NE(after, nullptr);
    // The same boxes at the same places: the picture beneath moves on, so only the item's own colours count.
    for (const COLORREF ink : {COverlayItem::kGreen, RGB(0, 0, 0)}) {
        const long was = screen::CountPixels(*before, ink, &video_rect_);
        const long is = screen::CountPixels(*after, ink, &video_rect_);
        EXPECT_NEAR(is, was, was / 10) << "colour " << std::hex << ink;
    }
}

// Two items blink over the running picture; time passes, they come and go at their period, the picture runs on.
TEST_F(LiveOverlay, BlinkingItemsComeAndGoOverTheRunningPicture) {
    overlay_->AddItem(new CCommandMediaControlOverlay(CCommandMediaControlOverlay::kRecord, 0, 750));
    overlay_->AddItem(new CVolumeOverlay(80, TRUE, 0));
    auto red = [&] {
        auto shot = WindowShot("blink.png");
        return shot ? screen::CountPixels(*shot, RGB(255, 0, 0), &video_rect_) : -1;
    };
    Show(100);
    const long on = red();
    EXPECT_GT(on, 1000);
    Show(750);
    EXPECT_LT(red(), on / 10) << "blinked off";
    Show(750);
    EXPECT_GT(red(), on * 9 / 10) << "and on again";
}

} // namespace
