// Locked channels in the running program: going to one by its number or by recall asks for the channel-lock
// password; refused, the channel stays; given, every locked channel is reachable until the program ends. The
// prompt and its boxes open centred over the video window.
#include "ProgramFixture.h"

#include "TvTestSupport.h"

#include "TelvioStrIds.h"

#include "VideoPlaybackDevice.h"
#include "channels/Channel.h"
#include "channels/ChannelList.h"
#include "channels/Password.h"
#include "panels/TVSettings.h"
#include "uikit/DialogEx.h"
#include "videownd/VideoWnd.h"

#include "user/testhooks_user.h"

#include <sodium.h>

#include <set>

namespace {

using namespace programtest;
using tvtest::ClickItem;
using tvtest::Script;
using tvtest::Type;

constexpr int kPromptField = 1171, kPromptOk = 1173, kPromptCancel = 1174;
constexpr int kBoxOk = 1028;
constexpr int kWrongPassword = 125, kPromptTitle = 119;

class LockedChannels : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        if (HasFatalFailure())
            return;
        CPassword::SetHashCost(crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN);
    }

    // Starts the program with 3, 5, 10, 13 and 14 tuned, 10 and 13 locked, and the password given (none: "").
    // The prompt and the boxes are the script's from here on, not the fixture's answerer.
    void StartLocked(const char* password) {
        SetUserInt(CTVSettings::kChannelsKey, "Last channel", 3);
        ASSERT_TRUE(Start());
        ASSERT_EQ(Tuned(), 3);
        CChannelList* list = command_->GetChannelList();
        const std::set<int> tuned{3, 5, 10, 13, 14}, locked{10, 13};
        for (CChannel* c = list->GetFirstChannel(); c; c = list->GetNextChannel()) {
            const int n = c->GetChannelNumber();
            c->SetInMemory(tuned.count(n) ? 1 : 0);
            c->SetFavorite(0);
            c->SetLocked(locked.count(n) ? 1 : 0);
        }
        command_->GetTVSettings()->GetPassword()->ChangePassword(password);
        StopAnsweringBoxes();
    }
    void TearDown() override {
        if (!answerer_)
            AnswerBoxes();
        ProgramTest::TearDown();
    }

    int Tuned() { return command_->GetPlaybackDevice()->GetChannel(); }
    // One request; the channel the tuner is on afterwards, which is also the list's.
    int Request(int command, int number = 0) {
        CCommandChannelControlMsg request(command, number, false);
        command_->Receive(&request);
        EXPECT_TRUE(request.IsAccepted());
        EXPECT_EQ(command_->GetChannelList()->GetCurrentChannel()->GetChannelNumber(), Tuned())
            << "the list's channel is the one tuned";
        return Tuned();
    }
    // Goes to `from` by number while nothing is locked, then back to 3: recall leads to `from`.
    void RecallLeadsTo(int from) {
        CChannel* c = command_->GetChannelList()->FindChannel(from);
        const BYTE locked = c->IsLocked();
        c->SetLocked(0);
        Request(CCommandChannelControlMsg::kGoTo, from);
        Request(CCommandChannelControlMsg::kGoTo, 3);
        c->SetLocked(locked);
    }

    // A script step that answers the prompt: types the text, then OK (or Cancel, or Esc).
    enum class Answer { kOk, kCancel, kEscape };
    Script::Step Prompt(const std::string& typed, Answer answer) {
        return {kPromptField, [this, typed, answer](HWND d) {
                    titles_.push_back(WindowTitle(d));
                    ExpectCentredOver(d, command_->GetVideoWnd()->m_hWnd);
                    Type(typed);
                    if (answer == Answer::kOk)
                        ClickItem(d, kPromptOk);
                    else if (answer == Answer::kCancel)
                        ClickItem(d, kPromptCancel);
                    else
                        telvio::testing::PressKey(VK_ESCAPE);
                }};
    }
    // A step that reads a skinned box's title and text and takes it away.
    Script::Step Box() {
        return {kBoxOk, [this](HWND b) {
                    ExpectCentredOver(b, command_->GetVideoWnd()->m_hWnd);
                    if (auto* box = dynamic_cast<CMessageOkDlg*>(CWnd::FromHandlePermanent(b)))
                        boxes_.push_back(static_cast<LPCSTR>(box->GetTitle()) + std::string("|") + SkinnedText(box));
                    ClickItem(b, kBoxOk);
                }};
    }
    // The frame that owns the prompt is never on screen: the prompt and its boxes open over the video window.
    static void ExpectCentredOver(HWND w, HWND under) {
        RECT r{}, o{};
        ::GetWindowRect(w, &r);
        ::GetWindowRect(under, &o);
        EXPECT_NEAR((r.left + r.right) / 2, (o.left + o.right) / 2, 1);
        EXPECT_NEAR((r.top + r.bottom) / 2, (o.top + o.bottom) / 2, 1);
    }
    static std::string WindowTitle(HWND w) {
        auto* dialog = dynamic_cast<CDialogEx*>(CWnd::FromHandlePermanent(w));
        return dialog ? static_cast<LPCSTR>(dialog->GetTitle()) : std::string("not a skinned dialog");
    }
    static std::string BoxText(UINT title, UINT text) { return LibraryText(title) + "|" + LibraryText(text); }

    std::vector<std::string> titles_; // of each prompt shown
    std::vector<std::string> boxes_;  // title|text of each box shown
};

TEST_F(LockedChannels, ARefusedPromptKeepsTheChannelAndLeavesTheLockedOnesClosed) {
    ASSERT_NO_FATAL_FAILURE(StartLocked("Lock1"));
    RecallLeadsTo(10);
    struct Case {
        const char* name;
        int command, number;
        std::vector<Script::Step> steps;
        std::vector<std::string> boxes;
    };
    const std::string wrong = BoxText(123, kWrongPassword);
    const Case cases[] = {
        {"wrong password, then cancel",
         CCommandChannelControlMsg::kGoTo,
         13,
         {Prompt("lock1", Answer::kOk), Box(), Prompt("Lock1", Answer::kCancel)},
         {wrong}},
        {"cancel", CCommandChannelControlMsg::kGoTo, 10, {Prompt("", Answer::kCancel)}, {}},
        {"escape", CCommandChannelControlMsg::kGoTo, 13, {Prompt("Lock", Answer::kEscape)}, {}},
        {"recall, wrong password, then cancel",
         CCommandChannelControlMsg::kLast,
         0,
         {Prompt("Lock2", Answer::kOk), Box(), Prompt("", Answer::kCancel)},
         {wrong}},
        {"recall again, cancel", CCommandChannelControlMsg::kLast, 0, {Prompt("", Answer::kCancel)}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        titles_.clear();
        boxes_.clear();
        ui_.Clear();
        {
            Script script(c.steps);
            EXPECT_EQ(Request(c.command, c.number), 3) << "back where it was";
            EXPECT_TRUE(script.Done()) << script.StepsRun() << " steps";
        }
        EXPECT_EQ(titles_, std::vector<std::string>(c.steps.size() - c.boxes.size(), LibraryText(kPromptTitle)));
        EXPECT_EQ(boxes_, c.boxes);
        EXPECT_FALSE(command_->GetChannelList()->AreLockedChannelsAccessible());
        EXPECT_FALSE(command_->GetTVSettings()->GetPassword()->IsVerified());
        EXPECT_EQ(ui_.channels, std::vector<int>{c.command * 1000 + c.number}) << "relayed once";
    }
    // Up and down still pass the locked ones by.
    EXPECT_EQ(Request(CCommandChannelControlMsg::kNext), 5);
    EXPECT_EQ(Request(CCommandChannelControlMsg::kNext), 14);
    EXPECT_EQ(Request(CCommandChannelControlMsg::kPrevious), 5);
    EXPECT_EQ(ErrorLog().find("Unable to change channel"), std::string::npos);
}

// No one sees the program: the prompt is made but not shown, says so by its title on stderr, and counts as
// refused; the channel stays and the locked ones stay closed.
TEST_F(LockedChannels, WithoutADisplayThePromptDoesNotWaitAndTheChannelStays) {
    ASSERT_NO_FATAL_FAILURE(StartLocked("Lock1"));
    RecallLeadsTo(10);
    telvio::user::SetSomeoneSeesWindowsForTesting(false);
    for (int command : {CCommandChannelControlMsg::kGoTo, CCommandChannelControlMsg::kLast}) {
        SCOPED_TRACE(command);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(Request(command, command == CCommandChannelControlMsg::kGoTo ? 13 : 0), 3);
        const std::string told = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(told.find(LibraryText(kPromptTitle) + ": not shown [no display: answered Cancel]\n"),
                  std::string::npos)
            << told;
        EXPECT_FALSE(command_->GetChannelList()->AreLockedChannelsAccessible());
        EXPECT_FALSE(command_->GetTVSettings()->GetPassword()->IsVerified());
    }
}

TEST_F(LockedChannels, TheRightPasswordTunesAndOpensEveryLockedChannelForTheRun) {
    struct Case {
        const char* name;
        int command, number, tuned;
    };
    const Case cases[] = {
        {"by number", CCommandChannelControlMsg::kGoTo, 13, 13},
        {"by recall", CCommandChannelControlMsg::kLast, 0, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(StartLocked("Lock1"));
        if (c.command == CCommandChannelControlMsg::kLast)
            RecallLeadsTo(10);
        titles_.clear();
        boxes_.clear();
        {
            Script script({Prompt("Lock1", Answer::kOk), Box()});
            EXPECT_EQ(Request(c.command, c.number), c.tuned);
            EXPECT_TRUE(script.Done()) << script.StepsRun() << " steps";
        }
        EXPECT_EQ(titles_.size(), 1u);
        EXPECT_EQ(boxes_, std::vector<std::string>{BoxText(IDS_TELVIO_TITLE, IDS_LOCKED_CHANNELS_OPEN)});
        EXPECT_TRUE(command_->GetChannelList()->AreLockedChannelsAccessible());
        EXPECT_FALSE(command_->GetTVSettings()->GetPassword()->IsVerified()) << "the mark is cleared";

        // From here nothing asks again: a prompt or a box now fails the test and is taken away.
        boxes_.clear();
        Script none({{kPromptField,
                      [](HWND d) {
                          ADD_FAILURE() << "asked again";
                          ClickItem(d, kPromptCancel);
                      }},
                     {kBoxOk, [](HWND b) {
                          ADD_FAILURE() << "a box";
                          ClickItem(b, kBoxOk);
                      }}});
        EXPECT_EQ(Request(CCommandChannelControlMsg::kGoTo, 3), 3);
        const std::pair<int, int> steps[] = {
            {CCommandChannelControlMsg::kNext, 5},  {CCommandChannelControlMsg::kNext, 10},
            {CCommandChannelControlMsg::kNext, 13}, {CCommandChannelControlMsg::kPrevious, 10},
            {CCommandChannelControlMsg::kGoTo, 13}, {CCommandChannelControlMsg::kGoTo, 10},
            {CCommandChannelControlMsg::kLast, 13}, {CCommandChannelControlMsg::kLast, 10},
        };
        for (const auto& [command, channel] : steps)
            EXPECT_EQ(Request(command, command == CCommandChannelControlMsg::kGoTo ? channel : 0), channel)
                << "command " << command;
        EXPECT_EQ(none.StepsRun(), 0u);
        EXPECT_EQ(ErrorLog().find("Unable to change channel"), std::string::npos);
        // Open for this run only: the next case starts closed.
        Close();
        AnswerBoxes();
    }
}

TEST_F(LockedChannels, WithoutAPasswordALockedChannelIsReachedByNumberAndRecallWithoutAsking) {
    ASSERT_NO_FATAL_FAILURE(StartLocked(""));
    Script none({{kPromptField, [](HWND d) {
                      ADD_FAILURE() << "asked";
                      ClickItem(d, kPromptCancel);
                  }}});
    EXPECT_EQ(Request(CCommandChannelControlMsg::kGoTo, 10), 10);
    EXPECT_EQ(Request(CCommandChannelControlMsg::kGoTo, 3), 3);
    EXPECT_EQ(Request(CCommandChannelControlMsg::kLast), 10);
    EXPECT_EQ(none.StepsRun(), 0u);
    // Nothing was opened: up and down still pass them by.
    EXPECT_FALSE(command_->GetChannelList()->AreLockedChannelsAccessible());
    EXPECT_EQ(Request(CCommandChannelControlMsg::kNext), 14);
}

} // namespace
