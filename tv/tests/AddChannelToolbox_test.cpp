// The add-channel panel on the simulated tuner (US cable), driven by its buttons and fields, with a controller
// in its place that answers from the card API's channel tables, tunes and searches through the card API, and
// passes the search notices on from the card API's search thread; in virtual time.
#include "channelui/AddChannelToolbox.h"

#include "TunerApi.h"
#include "TvTestSupport.h"

#include "CommandFrequencyFoundMsg.h"
#include "CommandFrequencySearchedMsg.h"
#include "CommandTopLimitFrequencyReachedMsg.h"
#include "LayoutCheck.h"

#include "messaging/ChannelMessages.h"
#include "messaging/PanelMessages.h"
#include "win32/clock.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <set>

using tvtest::ClickItem;
using tvtest::Script;
using tvtest::TvTest;
using tvtest::Type;

namespace {

constexpr DWORD MHz(double m) {
    return static_cast<DWORD>(m * 10000 + 0.5);
}

constexpr int kSearch = 1244, kAdd = 1476, kBand = 1482, kUp = 1488, kDown = 1490;
constexpr int kChannelField = 1377, kFrequencyField = 1484, kBoxOk = 1028;
constexpr LONG kGranularity = 10; // as the capture device searches

// The controller's part, over the card API: the panel's requests answered from the tuner, and the search
// notices relayed on the controller's dispatcher (the panel's receiver is registered there) from the card API's
// search thread, as the capture device's callback does.
class Controller : public CReceiver {
public:
    Controller(const cardapi_test::TunerApi& tuner, VTHANDLE h) : tuner_(tuner), h_(h) {}
    ~Controller() override { RemoveFromAllDispatchers(); }

    static LONG ApiBand(int panelBand) { return panelBand == 1 ? 0 : 1; } // panel: 1 antenna; card API: 0 air

    void Receive(CMessage* message) override {
        const std::type_info& type = typeid(*message);
        {
            std::lock_guard<std::mutex> guard(lock_);
            received_.push_back(type.name());
        }
        if (type == typeid(CCommandQueryFrequencyMsg)) {
            auto* q = static_cast<CCommandQueryFrequencyMsg*>(message);
            char id[64] = {};
            DWORD frequency = static_cast<DWORD>(q->GetFrequency()), number = static_cast<DWORD>(q->GetChannelNumber());
            LONG how = 2;
            if (q->GetQueryType() == CCommandQueryFrequencyMsg::kByChannelNumber)
                how = 3;
            else if (q->GetQueryType() == CCommandQueryFrequencyMsg::kByChannelID) {
                how = 1;
                std::snprintf(id, sizeof id, "%s", static_cast<LPCSTR>(q->GetChannelID()));
            }
            if (tuner_.Info(h_, ApiBand(q->GetBand()), how, id, &frequency, &number) == VTAPI_OK) {
                q->SetFrequency(static_cast<int>(frequency));
                q->SetChannelNumber(static_cast<int>(number));
                q->SetChannelID(id);
                q->SetAccepted();
            }
        } else if (type == typeid(CCommandSetFrequencyMsg)) {
            LONG lock = 0;
            tuned.push_back(static_cast<CCommandSetFrequencyMsg*>(message)->GetFrequency());
            tuner_.SetFrequency(h_, static_cast<DWORD>(tuned.back()), &lock);
            static_cast<CCommandMessage*>(message)->SetAccepted();
        } else if (type == typeid(CCommandQueryMinMaxChannel)) {
            auto* q = static_cast<CCommandQueryMinMaxChannel*>(message);
            DWORD low = 0, high = 0;
            tuner_.MinChannel(0, ApiBand(q->GetBand()), &low);
            tuner_.MaxChannel(0, ApiBand(q->GetBand()), &high);
            q->SetMinChannel(static_cast<int>(low));
            q->SetMaxChannel(static_cast<int>(high));
            q->SetAccepted();
        } else if (type == typeid(CCommandQueryFrequencyRangeMsg)) {
            auto* q = static_cast<CCommandQueryFrequencyRangeMsg*>(message);
            DWORD low = 0, high = 0;
            tuner_.Range(h_, &low, &high);
            q->SetMinFrequency(static_cast<int>(low));
            q->SetMaxFrequency(static_cast<int>(high));
            q->SetAccepted();
        } else if (type == typeid(CCommandQueryBandMsg)) {
            static_cast<CCommandQueryBandMsg*>(message)->SetBand(0);
            static_cast<CCommandMessage*>(message)->SetAccepted();
        } else if (type == typeid(CCommandStartSearchFrequencyMsg)) {
            auto* start = static_cast<CCommandStartSearchFrequencyMsg*>(message);
            stop_ = false;
            if (tuner_.api.Get<decltype(&VTSearchNextTVTChannel)>("VTSearchNextTVTChannel")(
                    h_, start->GetBand() == 1 ? 0 : 1, static_cast<DWORD>(start->GetStartFrequency()), &Callback,
                    reinterpret_cast<ULONG_PTR>(this), kGranularity) == VTAPI_OK)
                start->SetAccepted();
        } else if (type == typeid(CCommandStopSearchFrequencyMsg)) {
            stop_ = true;
            static_cast<CCommandMessage*>(message)->SetAccepted();
        } else if (type == typeid(CCommandAddNewChannelMsg)) {
            auto* add = static_cast<CCommandAddNewChannelMsg*>(message);
            added.push_back(add->GetFirstValue());
            add->SetAccepted();
        } else if (type == typeid(CCommandQueryProgramNumberMsg)) {
            static_cast<CCommandQueryProgramNumberMsg*>(message)->SetValue(static_cast<int>(added.size()) + 1);
            static_cast<CCommandMessage*>(message)->SetAccepted();
        } else if (type == typeid(CCommandAddChannelStateMsg)) {
            states.push_back(static_cast<CCommandAddChannelStateMsg*>(message)->GetState());
        } else if (type == typeid(CCommandChannelControlMsg)) {
            auto* go = static_cast<CCommandChannelControlMsg*>(message);
            goTo.push_back(go->GetNumber());
        }
    }

    static int Callback(ULONG_PTR context, DWORD frequency, const char* id, DWORD number, LONG found) {
        auto* self = reinterpret_cast<Controller*>(context);
        self->noticeThreads_.insert(GetCurrentThreadId());
        if (frequency == 0xFFFFFFFF) {
            CCommandTopLimitFrequencyReachedMsg top;
            self->relay.Dispatch(&top);
            return 0;
        }
        if (found) {
            CCommandFrequencyFoundMsg message{CFrequencyFoundMsg(static_cast<int>(frequency))};
            self->relay.Dispatch(&message);
            return 0;
        }
        CCommandFrequencySearchedMsg message{
            CFrequencySearchedMsg(static_cast<int>(frequency), static_cast<int>(number), CString(id ? id : ""))};
        self->relay.Dispatch(&message);
        ++self->steps;
        return self->stop_ ? 0 : 1;
    }
    std::set<DWORD> NoticeThreads() {
        std::lock_guard<std::mutex> guard(lock_);
        return noticeThreads_;
    }

    CDispatcher relay; // the controller's own dispatcher, which the panels hear
    std::vector<int> tuned, added, states, goTo;
    std::atomic<int> steps{0};

private:
    const cardapi_test::TunerApi& tuner_;
    VTHANDLE h_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<std::string> received_;
    std::set<DWORD> noticeThreads_;
};

class AddChannel : public TvTest {
protected:
    void SetUp() override {
        telvio::win32::clock::EnableVirtualTimeForTesting();
        TvTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(api_.Load()) << GetLastError();
        ASSERT_EQ(api_.Open(0, 0, &h_), VTAPI_OK);
        ASSERT_EQ(api_.SetAttribute(h_, VTATTR_INPUT_CHANNEL, VTINPUT_TUNER), VTAPI_OK);
        ASSERT_EQ(tuner_.SetBand(h_, 1), VTAPI_OK);
        tuner_.MinChannel(0, 1, &first_);
        tuner_.MaxChannel(0, 1, &last_);
        tuner_.Range(h_, &low_, &high_);
        pump_ = std::make_unique<cardapi_test::TimePump>();
    }
    void TearDown() override {
        if (panel_) {
            panel_->Receive(std::make_unique<CToolboxShowMsg>(12, 0).get());
            WaitFor([&] { return !panel_->IsSearchRunning(); });
        }
        panel_.reset();
        controller_.reset();
        list_.reset();
        pump_.reset();
        if (h_)
            api_.Release(h_);
        api_.Free();
        TvTest::TearDown();
    }
    void Open(bool european, bool administrator, int current = 0) {
        list_ = std::make_unique<CChannelList>(tvtest::kChannelsKey, first_, last_, european, 0);
        if (current)
            list_->SetChannel(current);
        controller_ = std::make_unique<Controller>(tuner_, h_);
        panel_ =
            std::make_unique<CAddChannelToolbox>(nullptr, &controller_->relay, list_.get(), european, administrator);
        controller_->AddToDispatcher(panel_.get());
        CToolboxShowMsg show(12, 1);
        panel_->Receive(&show);
        ASSERT_TRUE(panel_->IsCreated());
        Pump();
    }
    static void Pump() {
        for (int i = 0; i < 3; ++i)
            telvio::testing::PumpMessages();
    }
    // Handles the window messages (the posted search notices among them) until the condition holds; virtual time
    // runs on while the thread waits. False after five virtual minutes.
    bool WaitFor(const std::function<bool()>& condition) {
        const UINT_PTR timer = SetTimer(nullptr, 0, 1000, nullptr);
        int seconds = 0;
        MSG msg;
        while (!condition() && seconds < 300 && GetMessageA(&msg, nullptr, 0, 0) > 0) {
            if (msg.message == WM_TIMER && msg.wParam == timer)
                ++seconds;
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        KillTimer(nullptr, timer);
        return condition();
    }
    std::string Shown(UINT id) { return static_cast<LPCSTR>(panel_->GetControlText(id)); }
    // The pointer comes over the control first, as a hand brings it.
    void Click(int id) {
        RECT r;
        GetWindowRect(GetDlgItem(panel_->m_hWnd, id), &r);
        telvio::testing::MoveMouse((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        Pump();
        ClickItem(panel_->m_hWnd, id);
        Pump();
    }
    // Types into a field and leaves it for the channel field (or the frequency field).
    void Enter(int field, const std::string& text) {
        Click(field);
        telvio::testing::PressKey(VK_END);
        for (int i = 0; i < 10; ++i)
            telvio::testing::PressKey(VK_BACK);
        Pump();
        for (char c : text) {
            if (c == '.')
                telvio::testing::PressKey(VK_OEM_PERIOD);
            else
                Type(std::string(1, c));
        }
        Pump();
        Click(field == kChannelField ? kFrequencyField : kChannelField);
    }

    cardapi_test::Api api_;
    cardapi_test::TunerApi tuner_{api_};
    VTHANDLE h_ = 0;
    DWORD first_ = 0, last_ = 0, low_ = 0, high_ = 0;
    std::unique_ptr<cardapi_test::TimePump> pump_;
    std::unique_ptr<CChannelList> list_;
    std::unique_ptr<Controller> controller_;
    std::unique_ptr<CAddChannelToolbox> panel_;
};

TEST_F(AddChannel, SearchFromTheBottomOfTheCableBandFindsChannels3_5_13And40InOrderAndAddsThem) {
    Open(false, true, static_cast<int>(first_));
    EXPECT_EQ(controller_->states, (std::vector<int>{0}));
    EXPECT_EQ(panel_->GetChannel(), static_cast<int>(first_));
    const DWORD self = GetCurrentThreadId();
    std::vector<unsigned> found;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        Click(kSearch);
        EXPECT_EQ(panel_->GetSearchState(), CAddChannelToolbox::kSearching);
        ASSERT_TRUE(WaitFor([&] { return panel_->GetSearchState() == CAddChannelToolbox::kFound; }));
        found.push_back(panel_->GetFoundFrequency());
        EXPECT_TRUE(panel_->GetButton(kAdd)->IsEnabled());
        Click(kAdd);
        EXPECT_EQ(panel_->GetSearchState(), CAddChannelToolbox::kIdle);
        EXPECT_FALSE(panel_->GetButton(kAdd)->IsEnabled());
    }
    EXPECT_EQ(controller_->added, (std::vector<int>{3, 5, 13, 40}));
    const double carriers[] = {61.25, 77.25, 211.25, 319.25};
    ASSERT_EQ(found.size(), 4u);
    for (size_t i = 0; i < found.size(); ++i)
        EXPECT_NEAR(found[i], MHz(carriers[i]), MHz(0.0625)) << i;
    EXPECT_EQ(Shown(kChannelField), "40");
    // Searching on from the last find reaches the top: the box, and the panel is idle again.
    int boxes = 0;
    Script script({{kBoxOk, [&](HWND b) {
                        ++boxes;
                        ClickItem(b, kBoxOk);
                    }}});
    Click(kSearch);
    ASSERT_TRUE(WaitFor([&] { return boxes == 1 && panel_->GetSearchState() == CAddChannelToolbox::kIdle; }));
    EXPECT_FALSE(panel_->IsSearchRunning());
    EXPECT_GT(controller_->steps.load(), 10);
    // The card API's thread brought the notices; the panel handled them here.
    const std::set<DWORD> threads = controller_->NoticeThreads();
    EXPECT_FALSE(threads.empty());
    EXPECT_EQ(threads.count(self), 0u);
    EXPECT_NE(Shown(1495), "");
}

TEST_F(AddChannel, UpAndDownWrapAtTheEndsOfTheBandAndClosingTunesBack) {
    Open(false, true, static_cast<int>(last_));
    EXPECT_EQ(panel_->GetChannel(), static_cast<int>(last_));
    Click(kUp);
    EXPECT_EQ(panel_->GetChannel(), static_cast<int>(first_));
    EXPECT_EQ(Shown(kChannelField), std::to_string(first_));
    DWORD frequency = 0, number = first_;
    char id[64] = {};
    ASSERT_EQ(tuner_.Info(h_, 1, 3, id, &frequency, &number), VTAPI_OK);
    EXPECT_EQ(panel_->GetFrequency(), frequency);
    EXPECT_EQ(controller_->tuned.back(), static_cast<int>(frequency)) << "each change tunes";
    Click(kDown);
    EXPECT_EQ(panel_->GetChannel(), static_cast<int>(last_)) << first_ << " " << controller_->tuned.size();
    Click(kDown);
    EXPECT_EQ(panel_->GetChannel(), static_cast<int>(last_) - 1);
    // Closing tells the controller and tunes back to the channel of the opening.
    CToolboxShowMsg hide(12, 0);
    panel_->Receive(&hide);
    EXPECT_EQ(controller_->states, (std::vector<int>{0, 1}));
    EXPECT_EQ(controller_->goTo, (std::vector<int>{static_cast<int>(last_)}));
    EXPECT_FALSE(panel_->IsPanelOpen());
    // Opening again starts afresh.
    CToolboxShowMsg show(12, 1);
    panel_->Receive(&show);
    EXPECT_EQ(controller_->states, (std::vector<int>{0, 1, 0}));
    EXPECT_TRUE(panel_->IsPanelOpen());
}

TEST_F(AddChannel, TypedFrequenciesBelowInsideAndAboveTheBand) {
    Open(false, true, 3);
    int boxes = 0;
    auto ok = [&](HWND b) {
        ++boxes;
        ClickItem(b, kBoxOk);
    };
    // A channel's carrier: its identifier.
    Enter(kFrequencyField, "211.25");
    EXPECT_EQ(panel_->GetFrequency(), MHz(211.25));
    EXPECT_EQ(Shown(kChannelField), "13");
    EXPECT_EQ(controller_->tuned.back(), static_cast<int>(MHz(211.25)));
    // In the band but no channel: "----", and it still tunes.
    Enter(kFrequencyField, "88.5");
    EXPECT_EQ(Shown(kChannelField), "----");
    EXPECT_EQ(controller_->tuned.back(), static_cast<int>(MHz(88.5)));
    // Below the band: the box, then the band's lowest frequency.
    {
        Script script({{kBoxOk, ok}});
        Enter(kFrequencyField, "10");
        EXPECT_TRUE(script.Done());
    }
    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(panel_->GetFrequency(), low_);
    EXPECT_EQ(controller_->tuned.back(), static_cast<int>(low_));
    // At or above the top: the box while typing, and the old frequency stays.
    {
        Script script({{kBoxOk, ok}});
        Enter(kFrequencyField, "999");
        EXPECT_TRUE(script.Done());
    }
    EXPECT_EQ(boxes, 2);
    EXPECT_EQ(panel_->GetFrequency(), low_);
    // An identifier the tuner knows tunes there.
    Enter(kChannelField, "40");
    EXPECT_EQ(panel_->GetChannel(), 40);
    EXPECT_NEAR(panel_->GetFrequency(), MHz(319.25), MHz(0.0625));
    // One it does not know: the box, and the field gets the old one back.
    const std::string before = Shown(kChannelField);
    {
        Script script({{kBoxOk, ok}});
        Enter(kChannelField, "Q");
        EXPECT_TRUE(script.Done());
    }
    EXPECT_EQ(boxes, 3);
    EXPECT_EQ(Shown(kChannelField), before);
    EXPECT_EQ(panel_->GetChannel(), 40);
}

TEST_F(AddChannel, WithoutAdministratorModeSearchAndBandAreDisabledAndAddAddsTheChannelShown) {
    Open(false, false, 5);
    EXPECT_FALSE(panel_->GetButton(kSearch)->IsEnabled());
    EXPECT_FALSE(panel_->GetButton(kBand)->IsEnabled());
    Click(kSearch);
    EXPECT_EQ(panel_->GetSearchState(), CAddChannelToolbox::kIdle);
    EXPECT_FALSE(panel_->IsSearchRunning());
    // The frequency cannot be typed.
    const unsigned before = panel_->GetFrequency();
    Enter(kFrequencyField, "211.25");
    EXPECT_EQ(panel_->GetFrequency(), before);
    Click(kAdd);
    EXPECT_EQ(controller_->added, (std::vector<int>{5}));
}

// Outside European mode the program row is hidden, and the search information is hidden while no search runs:
// neither leaves an empty band. The rows under them move up, and move down again while a search shows its
// information; the panel is as much shorter.
// Without a stored place the panel opens at its own default top-left point, as the other panels do.
TEST_F(AddChannel, AFirstOpeningStandsAtTheDefaultPoint) {
    Open(false, true, static_cast<int>(first_));
    RECT r{};
    GetWindowRect(panel_->m_hWnd, &r);
    EXPECT_EQ(r.left, 200);
    EXPECT_EQ(r.top, 200);
}

TEST_F(AddChannel, HiddenRowsLeaveNoEmptyBands) {
    Open(false, true, static_cast<int>(first_));
    auto top = [&](int id) {
        RECT r;
        GetWindowRect(GetDlgItem(panel_->m_hWnd, id), &r);
        MapWindowPoints(nullptr, panel_->m_hWnd, reinterpret_cast<POINT*>(&r), 2);
        return r.top;
    };
    auto height = [&] {
        RECT r;
        GetWindowRect(panel_->m_hWnd, &r);
        return r.bottom - r.top;
    };
    auto faults = [&](const char* name) {
        Pump();
        return layoutcheck::Describe(name, layoutcheck::CheckDialog(panel_->m_hWnd));
    };
    constexpr int kBandLabel = 1475, kFoundAtLabel = 1477, kSearchTitle = 1493;
    // The band row stands where the program row would: one row pitch under the frequency row.
    const LONG pitch = top(kBandLabel) - top(1473);
    EXPECT_EQ(faults("idle"), "");
    const LONG idleFoundAt = top(kFoundAtLabel), idleHeight = height();
    EXPECT_LT(top(kFoundAtLabel) - top(kBandLabel), 2 * pitch) << "the found rows right under the band row";

    Click(kSearch);
    ASSERT_EQ(panel_->GetSearchState(), CAddChannelToolbox::kSearching);
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(panel_->m_hWnd, kSearchTitle)));
    EXPECT_EQ(top(kSearchTitle), idleFoundAt);
    EXPECT_GT(top(kFoundAtLabel), idleFoundAt);
    EXPECT_EQ(height() - idleHeight, top(kFoundAtLabel) - idleFoundAt);
    // The grown panel is drawn whole at its new size: its edges as a fresh paint draws them, no corner left of
    // the shorter panel.
    auto edges = [&] {
        Pump();
        auto shot = telvio::testing::CaptureWindow(panel_->m_hWnd);
        std::vector<uint32_t> px;
        for (int y = 0; shot && y < shot->Height(); ++y)
            for (int x : {0, 1, 2, 3, 4, 5, shot->Width() - 6, shot->Width() - 5, shot->Width() - 4, shot->Width() - 3,
                          shot->Width() - 2, shot->Width() - 1})
                px.push_back(shot->Pixel(x, y) & 0xFFFFFF);
        return px;
    };
    const auto grown = edges();
    RedrawWindow(panel_->m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
    EXPECT_TRUE(grown == edges()) << "the panel's edges repainted differ from how it grew";
    EXPECT_EQ(faults("searching"), "");

    ASSERT_TRUE(WaitFor([&] { return panel_->GetSearchState() == CAddChannelToolbox::kFound; }));
    Click(kAdd);
    ASSERT_EQ(panel_->GetSearchState(), CAddChannelToolbox::kIdle);
    EXPECT_EQ(top(kFoundAtLabel), idleFoundAt);
    EXPECT_EQ(height(), idleHeight);
    EXPECT_EQ(faults("after the search"), "");
}

} // namespace
