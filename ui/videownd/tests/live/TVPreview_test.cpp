// The channel-preview mosaic over the simulated tuner: the playback device tunes and grabs for the preview's
// worker, the video window paints the cells and hands the preview its clicks, wheel turns and keys. A logging
// receiver takes the controller's place on the preview's dispatcher.
#include "LiveVideoFixture.h"

#include "channels/Channel.h"
#include "channels/ChannelList.h"
#include "videownd/TVPreview.h"

#include "messaging/ChannelMessages.h"
#include "messaging/WindowMessages.h"
#include "threads/Win32AutoLock.h"

#include <algorithm>
#include <cstdlib>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <typeinfo>

namespace {

const char kChannelsKey[] = "Software\\Vorkel\\Telvio\\TV\\Channels";

// What the preview asks of the controller, in order: the message's type and its one value.
class ControllerLog : public CReceiver {
public:
    struct Entry {
        std::type_index type = typeid(void);
        int value = 0;
        int second = 0;
    };
    ~ControllerLog() override { RemoveFromAllDispatchers(); }
    void Receive(CMessage* message) override {
        Entry e;
        e.type = typeid(*message);
        if (e.type == typeid(CCommandTVOutMsg))
            e.value = static_cast<CCommandTVOutMsg*>(message)->GetTVOut();
        else if (e.type == typeid(CCommandVolumeControlMsg))
            e.value = static_cast<CCommandVolumeControlMsg*>(message)->GetCommand();
        else if (e.type == typeid(CCommandTVPreviewMsg))
            e.value = static_cast<CCommandTVPreviewMsg*>(message)->GetValue();
        else if (e.type == typeid(CCommandChannelControlMsg)) {
            e.value = static_cast<CCommandChannelControlMsg*>(message)->GetCommand();
            e.second = static_cast<CCommandChannelControlMsg*>(message)->GetNumber();
        }
        entries.push_back(e);
    }
    std::vector<Entry> entries;
};

// The preview with its device lock in the test's reach, to hold the worker between two refreshes.
class PeekPreview : public CTVPreview {
public:
    using CTVPreview::CTVPreview;
    CWin32Mutex& DeviceLock() { return m_deviceLock; }
};

// Another thread that takes the preview's device, the worker's way, until released.
class DeviceUser {
public:
    explicit DeviceUser(PeekPreview& preview)
        : thread_([this, &preview] {
              CWin32AutoLock hold(&preview.DeviceLock());
              held_.set_value();
              release_.get_future().wait();
          }) {
        held_.get_future().wait();
    }
    ~DeviceUser() { Release(); }
    DeviceUser(const DeviceUser&) = delete;
    DeviceUser& operator=(const DeviceUser&) = delete;
    void Release() {
        if (!thread_.joinable())
            return;
        release_.set_value();
        thread_.join();
    }

private:
    std::promise<void> held_, release_;
    std::thread thread_;
};

class TVPreviewLive : public livetest::LiveVideoTest {
protected:
    void SetUp() override {
        LiveVideoTest::SetUp();
        if (HasFatalFailure())
            return;
        MakeVideoWindow();
        PlayLiveVideo();
        video_->ShowWindow(SW_SHOW);
        const int band = pb_->GetBand() ? 1 : 0;
        maxChannel_ = pb_->GetMaxChannel(band);
        // One channel past the tuner's band: it cannot be tuned.
        channels_ = std::make_unique<CChannelList>(kChannelsKey, static_cast<unsigned>(pb_->GetMinChannel(band)),
                                                   static_cast<unsigned>(maxChannel_ + 1), false, 0);
    }
    void TearDown() override {
        // The worker may be waiting for a field: time moves while it is joined.
        preview_.reset();
        channels_.reset();
        LiveVideoTest::TearDown();
    }

    // Only these channels are tuned; every other is not In Memory.
    void Tune(const std::set<int>& numbers, const std::set<int>& favorites = {}) {
        for (CChannel* c = channels_->GetFirstChannel(); c; c = channels_->GetNextChannel()) {
            c->SetInMemory(numbers.count(c->GetChannelNumber()) ? 1 : 0);
            c->SetFavorite(favorites.count(c->GetChannelNumber()) ? 1 : 0);
        }
    }

    // The preview opened as the controller opens it, on a video area of that size.
    PeekPreview& Open(bool favoritesOnly, int width = 900, int height = 600) {
        video_->SetVideoWindowSize(width, height, false);
        pb_->SetTVPreviewMode(true);
        preview_ = std::make_unique<PeekPreview>(&controller_, pb_.get(), video_.get(), channels_.get(), false);
        log_.AddToDispatcher(preview_.get());
        CCommandTVPreviewMsg open(CCommandTVPreviewMsg::kOpen);
        open.SetPreview(preview_.get());
        video_->Receive(&open);
        preview_->Activate(favoritesOnly);
        return *preview_;
    }

    // Virtual time passing with the window's messages handled a few at a time: the worker invalidates cells as
    // fast as it refreshes them, so a pump that waits for an empty queue may never return when painting is slow.
    static void Pump() {
        MSG msg;
        for (int i = 0; i < 50 && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    void Pass(DWORD milliseconds) {
        for (DWORD t = 0; t < milliseconds; t += 20) {
            Pump();
            Sleep(20);
        }
        Pump();
    }
    template <class F> bool WaitFor(F condition, DWORD milliseconds) {
        for (DWORD t = 0; t < milliseconds; t += 20) {
            if (condition())
                return true;
            Pass(20);
        }
        return condition();
    }

    // Every shown cell has had its pass (a still, or the placeholder for a channel that gives none).
    bool AllRefreshed(int expected) {
        return WaitFor([&] { return preview_->GetThumbnailCount() >= expected; }, 8000);
    }

    // The tuner's channel, read as one of the device's users: the worker may be tuning.
    int TunedChannel() {
        CWin32AutoLock device(&preview_->DeviceLock());
        return pb_->GetChannel();
    }

    // A cell's centre in the window's client coordinates.
    CPoint Centre(int cell) { return preview_->GetChannelRectangle(cell).CenterPoint(); }

    CRect OnScreen(CRect r) {
        video_->ClientToScreen(&r);
        return r;
    }

    // Whether the label colour shows near a cell's bottom-right corner.
    static bool Labelled(const telvio::gdi::Surface& s, const CRect& cell) {
        for (int y = cell.bottom - 20; y < cell.bottom - 2; ++y)
            for (int x = cell.right - 40; x < cell.right - 2; ++x)
                if (telvio::gdi::ColorFromPixel(s.Pixel(x, y)) == CTVPreview::kLabelColour)
                    return true;
        return false;
    }

    std::vector<ControllerLog::Entry> Sent() {
        auto out = log_.entries;
        log_.entries.clear();
        return out;
    }

    std::unique_ptr<CChannelList> channels_;
    std::unique_ptr<PeekPreview> preview_;
    ControllerLog log_;
    int maxChannel_ = 0;
};

// ---- the layout, as a table

TEST(TVPreviewLayout, GridByChannelCountAndAreaWithoutDivisionByZero) {
    const struct {
        int width, height, sourceWidth, sourceHeight, channels, favorites;
        bool favoritesOnly;
        int columns, rows;
    } cases[] = {
        // Wider than the picture: the rows decide; 4 channels take 2 rows, as many columns as fit.
        {900, 600, 688, 470, 4, 0, false, 2, 2},
        {1400, 400, 688, 470, 4, 0, false, 4, 2},
        {600, 400, 688, 470, 9, 0, false, 3, 3},
        {900, 600, 688, 470, 25, 0, false, 5, 5},
        // Beyond 25 channels: min(6, H / 80) rows.
        {900, 600, 688, 470, 30, 0, false, 6, 6},
        {900, 400, 688, 470, 30, 0, false, 6, 5},
        {900, 240, 688, 470, 30, 0, false, 6, 3},
        // Favourites only with few favourites: the grid of the favourites.
        {900, 600, 688, 470, 30, 3, true, 2, 2},
        // Taller than the picture: the columns decide, min(6, W / 100) beyond 25.
        {400, 900, 688, 470, 30, 0, false, 4, 6},
        {300, 900, 688, 470, 4, 0, false, 2, 6},
        // Too small for two cells either way: one row or one column, never a division by zero.
        {100, 70, 688, 470, 30, 0, false, 1, 1},
        {70, 100, 688, 470, 30, 0, false, 1, 2},
        {5, 3, 688, 470, 30, 0, false, 1, 1},
        // A source without a size takes 4:3.
        {800, 600, 0, 0, 4, 0, false, 2, 2},
        {0, 600, 688, 470, 4, 0, false, 0, 0},
        {800, 0, 688, 470, 4, 0, false, 0, 0},
    };
    for (const auto& c : cases) {
        const auto l = CTVPreview::ComputeLayout(c.width, c.height, c.sourceWidth, c.sourceHeight, c.channels,
                                                 c.favorites, c.favoritesOnly);
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", " << c.channels << " channels");
        EXPECT_EQ(l.columns, c.columns);
        EXPECT_EQ(l.rows, c.rows);
        if (l.columns == 0)
            continue;
        EXPECT_GE(l.cellWidth, 1);
        EXPECT_GE(l.cellHeight, 1);
        EXPECT_GE(l.horizontalGap, 0);
        EXPECT_GE(l.verticalGap, 0);
        // The deciding direction fits the area, the other fits its whole cells.
        EXPECT_LE(l.columns * l.cellWidth + (l.columns - 1) * l.horizontalGap, std::max(c.width, l.cellWidth));
        EXPECT_LE(l.rows * l.cellHeight + (l.rows - 1) * l.verticalGap, std::max(c.height, l.cellHeight));
    }
}

// ---- the mosaic on the default world

TEST_F(TVPreviewLive, EachCellShowsItsStationLabelledWithItsNumber) {
    // The last channel lies past the tuner's band: it gives no still and keeps the placeholder.
    Tune({3, 5, 13, maxChannel_ + 1});
    CTVPreview& preview = Open(false);
    EXPECT_EQ(preview.GetRows(), 2) << "4 channels in an area wider than the picture";
    EXPECT_EQ(preview.GetColumns(), 2);
    ASSERT_EQ(preview.GetCellCount(), 4);
    EXPECT_EQ(preview.GetVisibleChannelNumbers(), (std::vector<int>{3, 5, 13, maxChannel_ + 1}));
    ASSERT_TRUE(AllRefreshed(3));
    // Further passes over every cell: the untunable one never gets a still.
    Pass(1000);
    EXPECT_EQ(preview.GetThumbnailCount(), 3);
    auto shot = Keep("tvpreview-mosaic");
    ASSERT_NE(shot, nullptr);
    const char* stations[] = {"METRO 3", "VALLEY 5", "SUMMIT 13"};
    const CSize size = preview.GetCellSize();
    const std::ptrdiff_t pitch =
        reinterpret_cast<const std::uint8_t*>(shot->Row(1)) - reinterpret_cast<const std::uint8_t*>(shot->Row(0));
    for (int cell = 0; cell < 4; ++cell) {
        const CRect r = OnScreen(preview.GetChannelRectangle(cell));
        EXPECT_TRUE(Labelled(*shot, r)) << "cell " << cell;
        if (cell < 3) {
            auto* shown = reinterpret_cast<std::uint8_t*>(const_cast<std::uint32_t*>(shot->Row(r.top))) + 4 * r.left;
            EXPECT_EQ(ReadShownText(shown, pitch, 0, size.cx, size.cy), stations[cell]) << "cell " << cell;
        } else {
            // The placeholder is a picture, not the black of an empty cell.
            int lit = 0;
            for (int y = r.top + 5; y < r.bottom - 25; y += 5)
                for (int x = r.left + 5; x < r.right - 45; x += 5)
                    lit += (shot->Pixel(x, y) & 0xFFFFFF) != 0;
            EXPECT_GT(lit, 100);
        }
    }
}

TEST_F(TVPreviewLive, ASingleFavouriteClearsFavouritesOnlyAfterTheFirstLayout) {
    std::set<int> twelve;
    for (int n = 2; n <= 13; ++n)
        twelve.insert(n);
    Tune(twelve, {5});
    CTVPreview& preview = Open(true);
    EXPECT_FALSE(preview.IsFavoritesOnly());
    EXPECT_EQ(preview.GetPreviewChannelNumbers().size(), 12u) << "every tuned channel";
    EXPECT_EQ(preview.GetRows(), 2) << "the first layout was made for one favourite";
    preview.Deactivate();

    Tune(twelve, {5, 7});
    preview.Activate(true);
    EXPECT_TRUE(preview.IsFavoritesOnly());
    EXPECT_EQ(preview.GetPreviewChannelNumbers(), (std::vector<int>{5, 7}));
    EXPECT_EQ(preview.GetCellCount(), 2);
    EXPECT_TRUE(preview.IsWorkerRunning()) << "a second activation starts a worker of its own";
}

TEST_F(TVPreviewLive, ScrollingByWheelAndKeysStopsAtBothEnds) {
    std::set<int> forty;
    for (int n = 2; n <= 41; ++n)
        forty.insert(n);
    Tune(forty);
    CTVPreview& preview = Open(false, 900, 300);
    const int columns = preview.GetColumns(), cells = preview.GetCellCount();
    ASSERT_GT(columns, 0);
    ASSERT_LT(cells, 40);
    Sent();
    const HWND wnd = video_->GetSafeHwnd();
    const auto wheel = [&](int notches) {
        ::SendMessageA(wnd, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(static_cast<short>(notches * 120))), 0);
    };

    wheel(1);
    EXPECT_EQ(preview.GetFirstVisible(), 0) << "up at the top does nothing";
    wheel(-1);
    // One row down, or as far as the last channel allows.
    EXPECT_EQ(preview.GetFirstVisible(), std::min(columns, 40 - cells));
    EXPECT_EQ(preview.GetLastVisible(), preview.GetFirstVisible() + cells - 1);
    wheel(-100);
    EXPECT_EQ(preview.GetLastVisible(), 39) << "down stops at the last channel";
    EXPECT_EQ(preview.GetFirstVisible(), 40 - cells);
    const int first = preview.GetFirstVisible();
    wheel(-1);
    EXPECT_EQ(preview.GetFirstVisible(), first) << "down at the end does nothing";
    const std::vector<int> visible = preview.GetVisibleChannelNumbers();
    ASSERT_EQ(static_cast<int>(visible.size()), cells);
    EXPECT_EQ(visible.back(), 41);
    // The up arrow with a repeat count of 100 goes back to the top.
    ::SendMessageA(wnd, WM_KEYUP, VK_UP, 100);
    EXPECT_EQ(preview.GetFirstVisible(), 0);
    EXPECT_EQ(preview.GetVisibleChannelNumbers().front(), 2);
    EXPECT_TRUE(Sent().empty()) << "scrolling without a live cell asks nothing of the controller";
    EXPECT_TRUE(AllRefreshed(1)) << "the worker goes on after scrolling";
}

TEST_F(TVPreviewLive, AbsurdWindowSizesLeaveASaneGridAndTheWorkerGoesOn) {
    std::set<int> forty;
    for (int n = 2; n <= 41; ++n)
        forty.insert(n);
    Tune(forty);
    CTVPreview& preview = Open(false);
    ASSERT_TRUE(AllRefreshed(1));
    const CSize sizes[] = {{1, 1}, {0, 0}, {40000, 30000}, {6000, 40}, {40, 6000}, {100, 70}};
    for (const CSize& size : sizes) {
        SCOPED_TRACE(testing::Message() << size.cx << " x " << size.cy);
        // Straight to the window, past the size requests' own limits.
        video_->SetWindowPos(nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        Pass(100);
        const int cells = preview.GetCellCount();
        EXPECT_GE(cells, 0);
        EXPECT_LE(cells, std::min(CTVPreview::kMaxCells, preview.GetColumns() * preview.GetRows()));
        EXPECT_LE(preview.GetColumns(), CTVPreview::kMaxGrid);
        EXPECT_LE(preview.GetRows(), CTVPreview::kMaxGrid);
        if (cells > 0) {
            EXPECT_GE(preview.GetCellSize().cx, 1);
            EXPECT_GE(preview.GetCellSize().cy, 1);
            EXPECT_EQ(preview.GetLastVisible() - preview.GetFirstVisible() + 1, cells);
        }
        EXPECT_TRUE(preview.IsWorkerRunning());
    }
    video_->SetVideoWindowSize(900, 600, false);
    Pass(100);
    ASSERT_GE(preview.GetCellCount(), 4);
    EXPECT_TRUE(AllRefreshed(4)) << "the cells of the grid back at its size get their stills";
}

TEST_F(TVPreviewLive, ARightClickPlaysTheCellLiveAndASecondOneReturnsItToStills) {
    Tune({3, 5, 13, maxChannel_ + 1});
    CTVPreview& preview = Open(false);
    ASSERT_TRUE(AllRefreshed(3));
    Sent();
    const HWND wnd = video_->GetSafeHwnd();
    const CPoint p = Centre(2);
    ::SendMessageA(wnd, WM_RBUTTONUP, 0, MAKELPARAM(p.x, p.y));
    EXPECT_EQ(preview.GetLiveCell(), 2);
    EXPECT_EQ(TunedChannel(), 13);
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].type, typeid(CCommandTVOutMsg));
    EXPECT_EQ(sent[0].value, 1);
    EXPECT_EQ(sent[1].type, typeid(CCommandVolumeControlMsg));
    EXPECT_EQ(sent[1].value, CCommandVolumeControlMsg::kSoundOn);
    // While it is live the worker leaves the tuner alone.
    Pass(1000);
    EXPECT_EQ(TunedChannel(), 13);

    ::SendMessageA(wnd, WM_RBUTTONUP, 0, MAKELPARAM(p.x, p.y));
    EXPECT_EQ(preview.GetLiveCell(), -1);
    sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].type, typeid(CCommandTVOutMsg));
    EXPECT_EQ(sent[0].value, 0);
    EXPECT_EQ(sent[1].value, CCommandVolumeControlMsg::kMute);
    EXPECT_TRUE(WaitFor([&] { return TunedChannel() != 13; }, 5000)) << "the refresh goes on from that cell";
}

TEST_F(TVPreviewLive, ARightDoubleClickEndsThePreviewAndAsksForThatChannel) {
    Tune({3, 5, 13, maxChannel_ + 1});
    CTVPreview& preview = Open(false);
    Pass(200);
    Sent();
    const CPoint p = Centre(3);
    ::SendMessageA(video_->GetSafeHwnd(), WM_RBUTTONDBLCLK, 0, MAKELPARAM(p.x, p.y));
    EXPECT_FALSE(preview.IsWorkerRunning());
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].type, typeid(CCommandTVPreviewMsg));
    EXPECT_EQ(sent[0].value, CCommandTVPreviewMsg::kCloseKeepChannel);
    EXPECT_EQ(sent[1].type, typeid(CCommandChannelControlMsg));
    EXPECT_EQ(sent[1].value, CCommandChannelControlMsg::kGoTo);
    EXPECT_EQ(sent[1].second, maxChannel_ + 1);
}

// ---- the worker and the user-interface thread

TEST_F(TVPreviewLive, ACloseInsideADeliveryWaitsForTheWorkerOnlyForABoundedTime) {
    Tune({3, 5, 13, maxChannel_ + 1});
    PeekPreview& preview = Open(false);
    ASSERT_TRUE(AllRefreshed(3));
    // Another thread holds the device: the worker's next pass cannot begin.
    DeviceUser holder(preview);
    // Virtual time moves once every other thread is blocked: the worker is then waiting for the lock.
    Sleep(20);
    const int tuned = pb_->GetChannel();
    CCommandTVPreviewMsg close(CCommandTVPreviewMsg::kCloseAndReturn);
    controller_.Dispatch(&close);
    EXPECT_TRUE(close.IsAccepted());
    EXPECT_TRUE(preview.IsWorkerRunning()) << "the close came back while the worker still waits";
    holder.Release();
    EXPECT_TRUE(WaitFor([&] { return !preview.IsWorkerRunning(); }, 3000));
    EXPECT_EQ(TunedChannel(), tuned) << "a worker told to stop tunes nothing more";
    preview.Deactivate();
    EXPECT_EQ(preview.GetThumbnailCount(), 0);
}

TEST_F(TVPreviewLive, TheWindowPaintsWhileTheDeviceIsBusy) {
    Tune({3, 5, 13, maxChannel_ + 1});
    PeekPreview& preview = Open(false);
    ASSERT_TRUE(AllRefreshed(3));
    // Another thread is the device's user, as the worker is over a tune and a grab.
    DeviceUser holder(preview);
    // A paint on this thread meanwhile: every cell with its picture and its number.
    video_->Invalidate();
    video_->UpdateWindow();
    auto shot = Keep("tvpreview-busy");
    holder.Release();
    ASSERT_NE(shot, nullptr);
    for (int cell = 0; cell < 4; ++cell)
        EXPECT_TRUE(Labelled(*shot, OnScreen(preview.GetChannelRectangle(cell)))) << "cell " << cell;
}

TEST_F(TVPreviewLive, ActivationsAndDestructionMeetARefreshingWorker) {
    Tune({3, 5, 13, maxChannel_ + 1});
    CTVPreview& preview = Open(false);
    for (int round = 0; round < 3; ++round) {
        Pass(150 + 70 * round);
        preview.Deactivate();
        EXPECT_FALSE(preview.IsWorkerRunning());
        preview.Activate(false);
        EXPECT_TRUE(preview.IsWorkerRunning());
    }
    Pass(120);
    // The window forgets the preview (as the controller's close tells it), then the preview goes with its
    // worker in the middle of a pass: the destructor joins it first.
    CCommandTVPreviewMsg ended(CCommandTVPreviewMsg::kCloseKeepChannel);
    video_->Receive(&ended);
    ASSERT_TRUE(preview.IsWorkerRunning());
    preview_.reset();
    Pass(100);
}

} // namespace
