// The thumbnail player on a machine whose card plays MJPEG itself: a "dmb1" clip renders through the card's
// MJPEG decoder and scaler, which put the picture on the screen past the renderer. Show frame pauses on the
// frame asked (read back from the counter cells in the paused image), and its waits end when that frame is
// there, not on their time-outs: virtual time stands still while it waits.
#include "ClipFixtures.h"
#include "com/objbase.h"
#include "mfc/COleControlContainer.h"
#include "mfc/CWnd.h"
#include "testing/Install.h"
#include "testing/Prefix.h"
#include "testing/Screen.h"
#include "testing/StillTimeWatchdog.h"
#include "win32/clock.h"
#include "wrappers/Pictra.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

constexpr int kFrames = 50; // 2 s at 25 frames/s

class PictraCardPlaybackTest : public telvio::testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        std::string error;
        ASSERT_TRUE(telvio::testing::InstallPrefix(&error)) << error;
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        AfxEnableControlContainer();
        CreateDirectoryA("C:\\Media", nullptr);
        ASSERT_TRUE(host_.CreateEx(0, AfxRegisterWndClass(0), "Host", WS_POPUP | WS_VISIBLE, 100, 100, 400, 300,
                                   nullptr, nullptr));
        player_ = std::make_unique<CPictra>();
        ASSERT_TRUE(player_->Create(nullptr, "", WS_CHILD | WS_VISIBLE, CRect(10, 10, 186, 154), &host_, 100));
        telvio::testing::PumpMessages();
    }
    void TearDown() override {
        player_.reset();
        if (host_.m_hWnd)
            host_.DestroyWindow();
        CWnd::DeleteTempMap();
        CoFreeUnusedLibraries();
        CoUninitialize();
        PrefixTest::TearDown();
    }
    // The frame number in the paused image; -1 when there is none or it does not read.
    int PausedFrame() {
        LONG size = 0;
        if (!player_->GetCurrentImage(&size, nullptr) || size <= static_cast<LONG>(sizeof(BITMAPINFOHEADER)))
            return -1;
        std::vector<LONG> dib(static_cast<size_t>(size + 3) / 4);
        if (!player_->GetCurrentImage(&size, dib.data()))
            return -1;
        char letter = 0;
        int frame = -1;
        const bool read = cliptest::ReadCellsOfDib(dib.data(), static_cast<size_t>(size), &letter, &frame);
        return read && letter == 'H' ? frame : -1;
    }

    CWnd host_;
    std::unique_ptr<CPictra> player_;
};

TEST_F(PictraCardPlaybackTest, ShowFrameShowsTheFrameAskedOnceItIsThereNotOnATimeOut) {
    ASSERT_TRUE(cliptest::WriteClipAvi("C:\\Media\\card.avi", 'H', kFrames, true, 720, 480, 25, 1));
    // Loading opens the card, whose set-up waits in real time.
    player_->SetFilename("C:\\Media\\card.avi");

    telvio::win32::clock::EnableVirtualTimeForTesting();
    const telvio::testing::StillTimeWatchdog watchdog; // fails a wait that lasts to its time-out
    // From Stop, then seeks while paused: the first, the last, one in the middle, and back to the first.
    const struct {
        double time;
        int frame;
    } cases[] = {{0.0, 0}, {1.96, 49}, {1.0, 25}, {2.0 + 0.4, 10}, {0.0, 0}};
    for (const auto& c : cases) {
        const DWORD before = GetTickCount();
        EXPECT_TRUE(player_->ShowFrame(c.time)) << c.time;
        EXPECT_LT(GetTickCount() - before, 1000u) << c.time; // the waits' time-outs are 5 s
        EXPECT_EQ(PausedFrame(), c.frame) << c.time;
    }
    LONG size = 0;
    EXPECT_TRUE(player_->GetCurrentImage(&size, nullptr));
    EXPECT_EQ(size, static_cast<LONG>(sizeof(BITMAPINFOHEADER)) + 720 * 480 * 3);
}

// Playing drops the paused picture (the card shows the stream itself); a pause while playing holds the frame
// the card shows; stopping and a new file while paused leave nothing waiting, and the control goes with its
// graph.
TEST_F(PictraCardPlaybackTest, PlayStopAndANewFileAfterAPausedFrame) {
    ASSERT_TRUE(cliptest::WriteClipAvi("C:\\Media\\card.avi", 'H', kFrames, true, 720, 480, 25, 1));
    player_->SetFilename("C:\\Media\\card.avi");
    ASSERT_TRUE(player_->ShowFrame(1.0));
    EXPECT_EQ(PausedFrame(), 25);
    ASSERT_TRUE(player_->Play(FALSE));
    LONG size = 0;
    EXPECT_FALSE(player_->GetCurrentImage(&size, nullptr)); // playing: no paused image
    // Paused while playing: the frame the card shows, one from the second played on.
    ASSERT_TRUE(player_->Pause());
    const int held = PausedFrame();
    EXPECT_GE(held, 25);
    EXPECT_LT(held, kFrames);
    ASSERT_TRUE(player_->Stop());
    ASSERT_TRUE(player_->ShowFrame(0.4));
    EXPECT_EQ(PausedFrame(), 10);
    player_->SetFilename("C:\\Media\\card.avi");
    ASSERT_TRUE(player_->ShowFrame(1.2));
    EXPECT_EQ(PausedFrame(), 30);
    player_->DestroyWindow();
    player_.reset();
}

} // namespace
