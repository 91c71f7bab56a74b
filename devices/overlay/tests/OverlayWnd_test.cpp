// The overlay window's rules over a plain video window: toggles, replacement, exclusivity, the ten-item limit,
// timer ids, draw order, captions and the failures it reports.
#include "OverlayFixture.h"

#include "CCOverlayBuffer.h"
#include "CaptureSourceOverlay.h"
#include "ChannelOverlay.h"
#include "ClosedCaptioningOverlay.h"
#include "CommandMediaControlOverlay.h"
#include "MiniRecordingResultsOverlay.h"
#include "RecordingResultsOverlay.h"
#include "SnapShotOverlay.h"
#include "SnapShotShutterOverlay.h"
#include "SnapshotDelayOverlay.h"
#include "TVAudioModeOverlay.h"
#include "TimerProgramOverlay.h"
#include "TrackerRectOverlay.h"
#include "VolumeOverlay.h"

#include "dshow/sysfilters.h"
#include "dshow/testhooks_line21.h"
#include "dshow/uuids.h"

#include <atomic>
#include <thread>

using namespace overlaytest;

namespace {

COverlayItem* Pause() {
    return new CCommandMediaControlOverlay(CCommandMediaControlOverlay::kPause, 0, 750);
}
COverlayItem* Record() {
    return new CCommandMediaControlOverlay(CCommandMediaControlOverlay::kRecord, 0, 750);
}
COverlayItem* Volume() {
    return new CVolumeOverlay(50, FALSE, 3000);
}
COverlayItem* Captions() {
    auto* grid = new CCCOverlayBuffer;
    grid->DrawText(1, 1, "CAPTION", 0, 7, 0);
    return new CClosedCaptioningOverlay(grid, 32, 4, 0, 0.75f, 0.92f, 16000);
}

// The captions' state as the line-21 decoder reports it.
AM_LINE21_CCSTATE StateOf(IAMLine21Decoder* decoder) {
    AM_LINE21_CCSTATE state = AM_L21_CCSTATE_Off;
    EXPECT_EQ(decoder->GetServiceState(&state), S_OK);
    return state;
}

} // namespace

class OverlayRules : public OverlayTest {};

// A transport symbol of lifetime 0 is a toggle: a second one of its class takes the first off and is dropped
// itself; the next one shows. While shown it blinks every 750 ms.
TEST_F(OverlayRules, TransportSymbolsToggleAndBlink) {
    Attach();
    overlay_->AddItem(Record());
    ASSERT_EQ(Held<CCommandMediaControlOverlay>().size(), 1u);
    overlay_->AddItem(Pause());
    EXPECT_EQ(overlay_->GetItemCount(), 0) << "pause toggles record off and shows nothing";
    overlay_->AddItem(Pause());
    const std::vector<DWORD> shown = Held<CCommandMediaControlOverlay>();
    ASSERT_EQ(shown.size(), 1u) << "a second pause shows";
    const COverlayItem* pause = overlay_->GetItem(shown[0]);
    EXPECT_GE(pause->GetBlinkTimerID(), COverlayWnd::kFirstBlinkTimerID);
    std::vector<BYTE> seen;
    for (int i = 0; i < 4; ++i) {
        Pump(750);
        seen.push_back(overlay_->GetItem(shown[0])->IsVisible());
    }
    EXPECT_EQ(seen, (std::vector<BYTE>{0, 1, 0, 1})) << "the visible flag flips at every blink tick";
    Pump(3000);
    EXPECT_EQ(overlay_->GetItemCount(), 1) << "lifetime 0: it stays";
}

// A newer volume item replaces the shown one and its 3000 ms start again.
TEST_F(OverlayRules, VolumeReplacesAndRestartsItsLife) {
    Attach();
    overlay_->AddItem(Volume());
    const std::vector<DWORD> first = Held<CVolumeOverlay>();
    ASSERT_EQ(first.size(), 1u);
    Pump(2000);
    overlay_->AddItem(Volume());
    const std::vector<DWORD> second = Held<CVolumeOverlay>();
    ASSERT_EQ(second.size(), 1u) << "replaced, not added";
    EXPECT_NE(second[0], first[0]);
    Pump(1500);
    EXPECT_EQ(Held<CVolumeOverlay>(), second) << "the first one's 3000 ms have passed; the new one stays";
    Pump(1600);
    EXPECT_TRUE(Held<CVolumeOverlay>().empty()) << "3000 ms after it was added, it is gone";
}

// An exclusive item clears every timed item but keeps a blinking symbol of lifetime 0; the next item of any class
// removes it.
TEST_F(OverlayRules, AnExclusiveSnapshotClearsTimedItemsButKeepsBlinkingSymbols) {
    Attach();
    overlay_->AddItem(Volume());
    overlay_->AddItem(new CChannelOverlay(12, 1500));
    overlay_->AddItem(new CTimerProgramOverlay(30));
    overlay_->AddItem(Pause());
    ASSERT_EQ(overlay_->GetItemCount(), 4);

    overlay_->AddItem(new CSnapShotOverlay("C:\\Pictures\\Snap0001.jpg"));
    EXPECT_TRUE(Held<CVolumeOverlay>().empty());
    EXPECT_TRUE(Held<CChannelOverlay>().empty());
    EXPECT_TRUE(Held<CTimerProgramOverlay>().empty());
    EXPECT_EQ(Held<CCommandMediaControlOverlay>().size(), 1u) << "the blinking pause stays";
    EXPECT_EQ(Held<CSnapShotOverlay>().size(), 1u);

    overlay_->AddItem(new CChannelOverlay(7, 1500));
    EXPECT_TRUE(Held<CSnapShotOverlay>().empty()) << "the next item removes the exclusive one";
    EXPECT_EQ(Held<CChannelOverlay>().size(), 1u);
    EXPECT_EQ(Held<CCommandMediaControlOverlay>().size(), 1u);

    // The removed items' life timers still fire; they find nothing and leave the rest alone.
    Pump(3200);
    EXPECT_EQ(overlay_->GetItemCount(), 1);
    EXPECT_EQ(Held<CCommandMediaControlOverlay>().size(), 1u);
}

// Ten items are the most; the eleventh is refused with the trace and the ten stay.
TEST_F(OverlayRules, TheEleventhItemThrows) {
    Attach();
    std::vector<COverlayItem*> ten = {
        new CCaptureSourceOverlay(2, 3000),
        new CChannelOverlay(5, 3000),
        new CTVAudioModeOverlay(2, 3000),
        Volume(),
        new CTrackerRectOverlay(10, 10, 100, 100, 3000),
        new CSnapshotDelayOverlay(3),
        new CTimerProgramOverlay(20),
        new CRecordingResultsOverlay(100, 2, 4, "C:\\Video\\a.avi", 500, FALSE, 0, 0, FALSE),
        new CMiniRecordingResultsOverlay(2, 4, 500, FALSE, 0),
        Pause(),
    };
    for (COverlayItem* item : ten)
        overlay_->AddItem(item);
    ASSERT_EQ(overlay_->GetItemCount(), 10);
    TraceMark();
    EXPECT_THROW(overlay_->AddItem(Captions()), COverlayWndException);
    EXPECT_TRUE(Traced("COverlayWnd::AddItem -> Maximum number of active items reached\n"));
    EXPECT_EQ(overlay_->GetItemCount(), 10);
    EXPECT_TRUE(Held<CClosedCaptioningOverlay>().empty());
}

// Captions lie under the transport symbols, which lie under the rest; among equals the later one is on top.
TEST_F(OverlayRules, HigherPrioritiesAreDrawnFirstAndLaterItemsOnTopOfEquals) {
    Attach();
    overlay_->AddItem(Volume());
    overlay_->AddItem(Captions());
    overlay_->AddItem(Pause());
    overlay_->AddItem(new CChannelOverlay(3, 3000));
    std::vector<int> priorities;
    std::vector<bool> volumeFirst;
    for (DWORD id : overlay_->GetDrawOrder())
        priorities.push_back(overlay_->GetItem(id)->GetPriority());
    EXPECT_EQ(priorities, (std::vector<int>{5, 4, 3, 3}));
    const std::vector<DWORD> order = overlay_->GetDrawOrder();
    EXPECT_EQ(order[2], Held<CVolumeOverlay>()[0]) << "the volume was added before the channel";
    EXPECT_EQ(order[3], Held<CChannelOverlay>()[0]);
}

// With captions on, the first item switches them off (and waits 500 ms); when a life timer leaves the window
// empty they come back. An item of lifetime 0 keeps them off; after Clear they come back only when a life timer
// fires on the empty window.
TEST_F(OverlayRules, CaptionsGoOffWithTheFirstItemAndOnAfterTheLast) {
    IUnknown* filter = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_Line21Decoder, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&filter)),
              S_OK);
    IAMLine21Decoder* decoder = nullptr;
    ASSERT_EQ(filter->QueryInterface(IID_IAMLine21Decoder, reinterpret_cast<void**>(&decoder)), S_OK);
    ASSERT_EQ(decoder->SetServiceState(AM_L21_CCSTATE_On), S_OK);
    Attach(filter);

    const DWORD before = GetTickCount();
    overlay_->AddItem(Volume());
    EXPECT_GE(GetTickCount() - before, 500u) << "the switch is given 500 ms";
    EXPECT_EQ(StateOf(decoder), AM_L21_CCSTATE_Off);
    overlay_->AddItem(new CChannelOverlay(4, 1500));
    Pump(2000);
    EXPECT_EQ(StateOf(decoder), AM_L21_CCSTATE_Off) << "the volume is still shown";
    Pump(1200);
    EXPECT_EQ(overlay_->GetItemCount(), 0);
    EXPECT_EQ(StateOf(decoder), AM_L21_CCSTATE_On) << "on again after the last";

    overlay_->AddItem(Pause());
    overlay_->AddItem(Volume());
    Pump(3500);
    EXPECT_EQ(StateOf(decoder), AM_L21_CCSTATE_Off) << "the pause symbol stays, and so do the captions off";

    overlay_->AddItem(Volume());
    overlay_->Clear();
    EXPECT_EQ(StateOf(decoder), AM_L21_CCSTATE_Off) << "Clear alone does not switch them on";
    Pump(3200);
    EXPECT_EQ(StateOf(decoder), AM_L21_CCSTATE_On) << "the volume's life timer fired on the empty window";

    // Captions that were off stay off.
    ASSERT_EQ(decoder->SetServiceState(AM_L21_CCSTATE_Off), S_OK);
    overlay_->AddItem(Volume());
    Pump(3200);
    EXPECT_EQ(StateOf(decoder), AM_L21_CCSTATE_Off);

    overlay_->Disable();
    overlay_.reset();
    decoder->Release();
    filter->Release();
}

// Life-timer ids run 1..32766 and start again at 1; blink-timer ids run 32767..65536 and start again at 32767.
// Tens of thousands of items: the window is hidden, so that none is painted.
class OverlayTimerIds : public OverlayTest {
protected:
    SIZE WindowSize() override { return SIZE{8, 8}; }
    bool WindowShown() override { return false; }
};

TEST_F(OverlayTimerIds, LifeTimerIdsWrapFrom32766To1) {
    Attach();
    std::vector<DWORD> life, blink;
    for (int i = 0; i < 32771; ++i) {
        overlay_->AddItem(new CCommandMediaControlOverlay(CCommandMediaControlOverlay::kPlay, 60000, 750));
        const std::vector<DWORD> held = overlay_->GetDrawOrder();
        ASSERT_EQ(held.size(), 1u) << "each replaces the one before";
        life.push_back(held[0]);
        blink.push_back(overlay_->GetItem(held[0])->GetBlinkTimerID());
    }
    EXPECT_EQ(life[0], 1u);
    EXPECT_EQ(life[32765], 32766u);
    EXPECT_EQ(life[32766], 1u) << "after 32766 it starts again at 1";
    EXPECT_EQ(life[32767], 2u);
    EXPECT_LT(*std::max_element(life.begin(), life.end()), COverlayWnd::kFirstBlinkTimerID);
    EXPECT_EQ(blink[0], 32767u);
    EXPECT_EQ(blink[32769], 65536u);
    EXPECT_EQ(blink[32770], 32767u);
}

// An id still held by an item of lifetime 0 is never handed to a second item (it would share the map entry).
TEST_F(OverlayTimerIds, AnIdHeldByAStayingItemIsSkipped) {
    Attach();
    overlay_->AddItem(Pause()); // id 1, stays
    for (int i = 0; i < 32766; ++i)
        overlay_->AddItem(new CTrackerRectOverlay(0, 0, 4, 4, 60000));
    const std::vector<DWORD> tracker = Held<CTrackerRectOverlay>();
    ASSERT_EQ(tracker.size(), 1u);
    EXPECT_EQ(tracker[0], 2u) << "1 is the pause symbol's";
    EXPECT_EQ(Held<CCommandMediaControlOverlay>(), (std::vector<DWORD>{1}));
}

// With no item the video window paints itself; with items, what the items leave is the fill colour, through
// which the video shows; once the last item goes, the window paints itself again.
TEST_F(OverlayRules, TheWindowPaintsItselfWithoutItems) {
    Attach();
    auto count = [&](COLORREF colour) {
        Pump(20);
        auto shot = screen::CaptureWindow(video_);
        return shot ? screen::CountPixels(*shot, colour) : -1;
    };
    const long all = 320 * 240;
    InvalidateRect(video_, nullptr, TRUE);
    EXPECT_EQ(count(kWindowColour), all);
    overlay_->AddItem(new CTrackerRectOverlay(10, 10, 100, 100, 1000));
    const long key = count(RGB(0, 48, 0));
    EXPECT_GT(key, all * 9 / 10);
    EXPECT_LT(key, all) << "the tracker's edge is drawn";
    EXPECT_EQ(count(kWindowColour), 0);
    Pump(1100);
    EXPECT_EQ(count(kWindowColour), all);
}

// The move check repaints only when the window has moved since the last check.
TEST_F(OverlayRules, TheMoveCheckRepaintsOnlyAMovedWindow) {
    Attach();
    overlay_->AddItem(Pause());
    Pump(20);
    auto pending = [&] {
        RECT r{};
        return GetUpdateRect(video_, &r, FALSE) != FALSE;
    };
    SendMessageA(video_, WM_TIMER, static_cast<WPARAM>(0xFFFFFFFFu), 0);
    EXPECT_TRUE(pending()) << "the first check sees a new place";
    UpdateWindow(video_);
    SendMessageA(video_, WM_TIMER, static_cast<WPARAM>(0xFFFFFFFFu), 0);
    EXPECT_FALSE(pending()) << "not moved: not repainted";
    SetWindowPos(video_, nullptr, 80, 90, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    UpdateWindow(video_);
    SendMessageA(video_, WM_TIMER, static_cast<WPARAM>(0xFFFFFFFFu), 0);
    EXPECT_TRUE(pending()) << "moved";
}

// What the window refuses, and the failures it reports and survives.
TEST_F(OverlayRules, BadInputIsTracedAndThrown) {
    // Not attached.
    overlay_ = std::make_unique<CFakedOverlayWnd>(nullptr);
    TraceMark();
    EXPECT_THROW(overlay_->AddItem(Volume()), COverlayWndException);
    EXPECT_TRUE(Traced("COverlayWnd::AddItem -> The overlay window has not been attached to a DS video window\n"));
    overlay_->AddItem(nullptr);
    EXPECT_EQ(overlay_->GetItemCount(), 0);
    overlay_->Disable(); // detached: nothing to do
    overlay_.reset();

    // A line decoder without caption control: traced, items still shown.
    IUnknown* graph = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&graph)),
              S_OK);
    TraceMark();
    Attach(graph);
    graph->Release();
    EXPECT_TRUE(Traced("COverlayWnd::Enable -> couldn't get IAMLine21Decoder\n"));
    overlay_->AddItem(Volume());
    EXPECT_EQ(overlay_->GetItemCount(), 1);
    overlay_->Disable();
    overlay_->Disable();
    overlay_.reset();

    // A decoder that cannot report or switch its captions.
    IUnknown* filter = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_Line21Decoder, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&filter)),
              S_OK);
    Attach(filter);
    const struct {
        HRESULT get, set;
        const char* trace;
    } failures[] = {
        {E_FAIL, S_OK, "COverlayWnd::AddItem -> Unable to retrieve current CC state\n"},
        {S_OK, E_FAIL, "COverlayWnd::AddItem -> Unable to turn off CC\n"},
    };
    for (const auto& f : failures) {
        telvio::dshow::SetLine21ServiceStateFailureForTesting(f.get, f.set);
        TraceMark();
        EXPECT_THROW(overlay_->AddItem(Volume()), COverlayWndException) << f.trace;
        EXPECT_TRUE(Traced(f.trace)) << f.trace;
        EXPECT_EQ(overlay_->GetItemCount(), 0) << f.trace;
    }
    telvio::dshow::SetLine21ServiceStateFailureForTesting(S_OK, S_OK);
    overlay_->AddItem(Volume());
    EXPECT_EQ(overlay_->GetItemCount(), 1);
    // Switching them on again fails: traced, and tried again after the next last item.
    telvio::dshow::SetLine21ServiceStateFailureForTesting(S_OK, E_FAIL);
    TraceMark();
    Pump(3200);
    EXPECT_TRUE(Traced("COverlayWnd::OnTimer -> Unable to turn on CC\n"));
    telvio::dshow::SetLine21ServiceStateFailureForTesting(S_OK, S_OK);
    overlay_->Disable();
    overlay_.reset();
    filter->Release();

    // Faked mode without the card's surface: the paint says why, and the fill colour stays the surface's key.
    Attach();
    overlay_->SetColorKey(0, true);
    overlay_->UseFakedOverlay(true);
    TraceMark();
    overlay_->AddItem(Volume());
    Pump(20);
    EXPECT_TRUE(Traced("CFakedOverlayWnd::OnPaint -> Unable to retrieve DC\n"));
    EXPECT_TRUE(Traced("CFakedOverlayWnd::OnPaint -> Unable to draw overlays using blits\n"));
    EXPECT_EQ(overlay_->GetFillColor(), RGB(0, 48, 0));
    RECT r{};
    EXPECT_FALSE(GetUpdateRect(video_, &r, FALSE)) << "the window is validated all the same";

    // Destroyed while attached: traced, and the video window gets its own procedure back.
    TraceMark();
    overlay_.reset();
    EXPECT_TRUE(Traced("COverlayWnd::~COverlayWnd -> Overlay window should have been disabled by now\n"));
    InvalidateRect(video_, nullptr, TRUE);
    Pump(20);
    auto shot = screen::CaptureWindow(video_);
    ASSERT_NE(shot, nullptr);
    EXPECT_EQ(screen::CountPixels(*shot, kWindowColour), 320 * 240);
}

// The video window's thread paints while the user-interface thread adds and clears items: the window is updated
// only after the lock is released, so the paint on the other thread never waits on the adding thread. What the
// window shows is read on its own thread, after that thread has handled the paint asked for.
TEST_F(OverlayRules, AVideoWindowOnAnotherThreadPaintsWhileItemsComeAndGo) {
    constexpr long kArea = 160 * 120;
    std::atomic<HWND> window{nullptr};
    std::atomic<bool> stop{false}, done{false};
    std::atomic<int> probe{0}; // 1: asked, 2: answered
    std::atomic<long> ownColour{-1};
    std::thread owner([&] {
        HWND w = CreateWindowExA(0, "OverlayTestVideo", "video2", WS_POPUP | WS_VISIBLE, 400, 50, 160, 120, nullptr,
                                 nullptr, nullptr, nullptr);
        window = w;
        while (!stop) {
            screen::PumpMessages();
            if (probe == 1) {
                screen::PumpMessages();
                auto shot = screen::CaptureWindow(w);
                ownColour = shot ? screen::CountPixels(*shot, kWindowColour) : -1;
                probe = 2;
            }
            Sleep(1);
        }
        DestroyWindow(w);
        screen::PumpMessages();
        done = true;
    });
    // Activation moves between the two threads' windows: both pump while they wait for each other.
    while (!window) {
        screen::PumpMessages();
        Sleep(1);
    }
    // The pixels of the window's own colour once its thread has painted it again.
    auto ownPixels = [&] {
        InvalidateRect(window, nullptr, TRUE);
        probe = 1;
        while (probe != 2) {
            screen::PumpMessages();
            Sleep(1);
        }
        probe = 0;
        return ownColour.load();
    };
    EXPECT_EQ(ownPixels(), kArea) << "before the overlay the window paints itself";
    overlay_ = std::make_unique<CFakedOverlayWnd>(nullptr);
    overlay_->SetColorKey(0, false);
    overlay_->Enable(window, nullptr);
    for (int i = 0; i < 200; ++i) {
        overlay_->AddItem(i % 2 ? Pause() : Record());
        overlay_->AddItem(new CSnapShotShutterOverlay(i % 100));
        overlay_->AddItem(new CChannelOverlay(i, 0));
        if (i % 10 == 9)
            overlay_->Clear();
    }
    EXPECT_EQ(overlay_->GetItemCount(), 0) << "the last clear leaves nothing";
    overlay_->AddItem(Volume());
    EXPECT_EQ(overlay_->GetItemCount(), 1);
    EXPECT_EQ(ownPixels(), 0) << "holding an item, the overlay paints the whole window on the window's thread";
    overlay_->Disable();
    EXPECT_EQ(ownPixels(), kArea) << "disabled, the window paints itself again";
    stop = true;
    while (!done) {
        screen::PumpMessages();
        Sleep(1);
    }
    owner.join();
    overlay_.reset();
}
