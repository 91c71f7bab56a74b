// The TV panel and the automatic scan over the playback device on the simulated machine: a scan of the default
// world started from the panel, spare program numbers, the space bar stopping a scan, every button refused
// without write access to the machine-wide key, the password button, the input lock, and the editor's questions
// for identifiers and the highlighted channel. A receiver that logs stands for the controller and runs the scan
// as the controller does.
#include "panels/TVAutoScan.h"
#include "panels/TVSettings.h"
#include "panels/TVToolbox.h"

#include "PanelsTestSupport.h"
#include "RecordingTestSupport.h"

#include "channels/Channel.h"
#include "channels/ChannelList.h"
#include "channels/Password.h"
#include "channelui/ChannelsEditor.h"
#include "messaging/ChannelMessages.h"
#include "messaging/ControllerRequestMessages.h"
#include "messaging/PanelMessages.h"
#include "messaging/PlaybackMessages.h"
#include "win32/testhooks_registry.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

using rectest::DialogScript;
using Log = std::vector<std::string>;
using T = CTVToolbox;

// The same control number under two names: kAltFirst answers the question the reset button asks,
// kBoxOk the boxes that only report something.
constexpr int kBoxOk = 1028, kAltFirst = 1028;
constexpr int kOldField = 1168, kChangeOk = 1163, kPromptField = 1171, kPromptOk = 1173;

// Each branch compares the exact dynamic type, so a message of a class derived from a handled one
// would pass through unanswered. The panel and a running scan both send here, and Receive is
// entered again from within itself while a scan runs.
class Controller : public CReceiver {
public:
    ~Controller() override { RemoveFromAllDispatchers(); }
    void Receive(CMessage* message) override {
        const std::type_info& type = typeid(*message);
        if (type == typeid(CCommandQueryBandMsg)) {
            // Band 2 has to agree with the band the frequency branch below insists on; otherwise
            // that branch would leave its queries unanswered.
            auto* band = static_cast<CCommandQueryBandMsg*>(message);
            band->SetBand(2);
            band->SetAccepted();
        } else if (type == typeid(CCommandQueryFrequencyMsg)) {
            // The tuner knows channel numbers of the band it was asked for; with `ids` given, only those.
            auto* query = static_cast<CCommandQueryFrequencyMsg*>(message);
            // Returning without SetAccepted is itself the answer "unknown": the editor leaves out
            // a channel whose query comes back unaccepted.
            if (query->GetQueryType() != CCommandQueryFrequencyMsg::kByChannelNumber || query->GetBand() != 2)
                return;
            const int n = query->GetChannelNumber();
            if (!ids.empty() && !ids.count(n))
                return;
            // The count check above makes ids.at(n) certain to find its entry, and the temporary
            // string from to_string lives until the whole call is finished.
            query->SetChannelID(CString(ids.empty() ? std::to_string(n).c_str() : ids.at(n).c_str()));
            query->SetAccepted();
        } else if (type == typeid(CTVAutoScanMsg)) {
            log.push_back("scan");
            // The scan is a local object that sends its own messages, so the controller registers
            // with it to get the progress reports and leaves it again before it is destroyed. Scan
            // runs to its end inside this handler, and the click that started it returns only
            // afterwards.
            CTVAutoScan scan(device, list, false);
            AddToDispatcher(&scan);
            scanned = scan.Scan();
            RemoveFromDispatcher(&scan);
            // Accepted means only that the request was handled. Whether the scan succeeded is kept
            // in `scanned`.
            static_cast<CTVAutoScanMsg*>(message)->SetAccepted();
        } else if (type == typeid(CTVAutoScanProgressMsg)) {
            auto* progress = static_cast<CTVAutoScanProgressMsg*>(message);
            // One entry per channel scanned, so the size of the vector doubles as the channel
            // count. The comparison below is for equality, which presses the key once: with
            // spaceAfter 4 it happens on the fourth report, while Scan is still running.
            percents.push_back(progress->GetPercent());
            if (static_cast<int>(percents.size()) == spaceAfter)
                telvio::testing::PressKey(VK_SPACE);
        } else if (type == typeid(CCommandResetChannelsMsg)) {
            log.push_back("reset");
            list->ResetChannelList();
        } else if (type == typeid(CToolboxShowMsg)) {
            auto* m = static_cast<CToolboxShowMsg*>(message);
            log.push_back("show " + std::to_string(m->GetToolboxID()) + " " + std::to_string(m->GetShow()));
        }
    }
    // Neither pointer is owned. Make sets both anew, and between a reset of settings_ and the next
    // Make the list pointer must not be used.
    CVideoPlaybackDevice* device = nullptr;
    CChannelList* list = nullptr;
    Log log;
    std::vector<int> percents;
    int spaceAfter = 0; // the space bar pressed after this many channels (0: never)
    std::map<int, std::string> ids;
    bool scanned = false;
};

// A test first calls Live with the channel to be on, then Make for the settings and the panel,
// then works through Click or by handing messages straight to the panel.
class TVToolboxTest : public panelstest::DevicePanelTest {
protected:
    void SetUp() override {
        DevicePanelTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it has to be asked
        // for here before going on.
        if (HasFatalFailure())
            return;
        CPassword::SetHashCost(1, 8192);
        HKEY key = nullptr;
        // Opens the key if it is there already, so repeated runs pass. Only its existence matters,
        // and the handle is closed at once.
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Vorkel\\Telvio", 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    void TearDown() override {
        // The switch is not part of the fixture object and would outlast it. Clearing it here
        // covers a test that ends while access is still refused.
        telvio::win32::SetMachineKeyReadOnlyForTesting(false);
        // The panel goes first because it was built with a raw pointer to the settings.
        panel_.reset();
        settings_.reset();
        DevicePanelTest::TearDown();
    }
    // Before a second call in the same test, panel_ and then settings_ must be reset: assigning
    // settings_ here destroys the old settings while an old panel would still point to them. With
    // `show` false no window exists yet, and the test sends the show message itself.
    void Make(unsigned first, unsigned last, bool european = false, bool show = true) {
        settings_ = std::make_unique<CTVSettings>(first, last, european);
        controller_.device = pb_.get();
        controller_.list = settings_->GetChannelList();
        panel_ = std::make_unique<T>(nullptr, &dispatcher_, settings_.get(), european);
        // Registers the controller as a receiver of what the panel sends. Without this the panel's
        // queries and its scan and reset requests would find nobody to answer them.
        controller_.AddToDispatcher(panel_.get());
        if (!show)
            return;
        CToolboxShowMsg open(T::kToolboxID, 1);
        panel_->Receive(&open);
        ASSERT_TRUE(panel_->IsCreated());
        Pump(50);
    }
    // Waits in slices of 5 ms and empties the message queue in each, so 50 gives ten rounds. A
    // plain Sleep would leave clicks and repaints unprocessed.
    static void Pump(int milliseconds) {
        for (int t = 0; t < milliseconds; t += 5) {
            telvio::testing::PumpMessages();
            Sleep(5);
        }
    }
    // Clicks a panel button; the message boxes that came up are answered with `answers` in turn.
    int Click(UINT id, std::vector<DialogScript::Step> answers = {}) {
        // The script must exist before the click and live through the pumping, since the boxes
        // come up during that time. The number of steps run is the test's evidence: 0 means no
        // scripted answer was used, 1 that one box was answered.
        DialogScript script(answers);
        rectest::ClickItem(panel_->GetSafeHwnd(), static_cast<int>(id));
        Pump(150);
        return static_cast<int>(script.StepsRun());
    }
    bool Enabled(UINT id) { return panel_->GetButtonForTesting(id)->IsEnabled() != FALSE; }
    bool Visible(UINT id) { return panel_->GetButtonForTesting(id)->IsWindowVisible() != FALSE; }
    CChannelList* List() { return settings_->GetChannelList(); }
    // The list itself keeps the position of the walk, so this must not be called from inside
    // another walk over the same list.
    std::set<int> InMemory() {
        std::set<int> found;
        for (CChannel* c = List()->GetFirstChannel(); c; c = List()->GetNextChannel())
            if (c->IsInMemory())
                found.insert(c->GetChannelNumber());
        return found;
    }

    // Members are destroyed from the last to the first: panel, settings, controller, dispatcher.
    // The panel holds pointers to the dispatcher and the settings, so it has to stay declared
    // after both.
    CDispatcher dispatcher_;
    Controller controller_;
    std::unique_ptr<CTVSettings> settings_;
    std::unique_ptr<T> panel_;
};

} // namespace

// Runs the same scan over a long and a short channel range, each with fresh settings and a fresh
// panel, and compares memory flags, program numbers, progress and the editor with the expected
// stations.
TEST_F(TVToolboxTest, AScanOfTheDefaultWorldFindsItsStationsAndNumbersThemFromOne) {
    Live(5);
    struct Case {
        unsigned first, last;
        std::set<int> stations;
    } cases[] = {
        // The tuner's table puts the world's carriers at 3, 5 and 13 (the US stations) and 14, 26 and 34 (the
        // European UHF stations in those slots; 40 lies elsewhere); on 10 the tuner locks on the noise-only
        // carrier, and the device reports that as found.
        {2, 45, {3, 5, 10, 13, 14, 26, 34}},
        // A list that starts at channel 1: the spare numbers must not reach the found ones.
        {1, 6, {3, 5}},
    };
    for (const Case& c : cases) {
        Make(c.first, c.last);
        // The controller serves both cases, so the reports of the first would otherwise be counted
        // in the second.
        controller_.percents.clear();
        EXPECT_EQ(Click(T::kScanButton), 0);
        EXPECT_TRUE(controller_.scanned);
        EXPECT_EQ(InMemory(), c.stations) << c.first << ".." << c.last;
        // Found ones 1..k in scan order; the others distinct numbers above them.
        std::set<int> programs;
        // In the first case channels 3, 5, 10, 13, 14, 26 and 34 must get 1 to 7 and the others
        // numbers above 7. In the second, 3 gets 1, 5 gets 2, and channels 1, 2, 4 and 6 lie above
        // 2.
        int expected = 1;
        for (CChannel* ch = List()->GetFirstChannel(); ch; ch = List()->GetNextChannel()) {
            if (ch->IsInMemory())
                EXPECT_EQ(ch->GetProgram(), expected++) << "channel " << ch->GetChannelNumber();
            else
                EXPECT_GT(ch->GetProgram(), static_cast<int>(c.stations.size()))
                    << "channel " << ch->GetChannelNumber();
            EXPECT_TRUE(programs.insert(ch->GetProgram()).second) << "program " << ch->GetProgram() << " twice";
        }
        // Both ends count: 45 - 2 + 1 = 44 channels, and 6 in the second case. The first report is
        // rounded down by the integer division, 100 / 44 = 2 and 100 / 6 = 16.
        const size_t n = c.last - c.first + 1;
        ASSERT_EQ(controller_.percents.size(), n);
        EXPECT_EQ(controller_.percents.back(), 100);
        EXPECT_EQ(controller_.percents.front(), static_cast<int>(100 / n));
        // The channel that was on is tuned again, and the editor shows what was found.
        EXPECT_EQ(pb_->GetChannel(), 5);
        EXPECT_EQ(panel_->GetEditorForTesting()->GetItemCount(), static_cast<int>(c.stations.size()));
        if (c.first == 2)
            ScreenShot(panel_->GetSafeHwnd(), "tv-panel-vorkel");
        // In this order, for the next Make replaces the settings first.
        panel_.reset();
        settings_.reset();
    }
}

// Stops after four of 44 channels and checks both halves of the list: the scanned part keeps its
// finds, and the rest still gets program numbers that nobody else has.
TEST_F(TVToolboxTest, TheSpaceBarStopsAScanAndLeavesTheRestNotInMemory) {
    Live(13);
    Make(2, 45);
    // A press before the scan does not count.
    telvio::testing::PressKey(VK_SPACE);
    // Lets the early key press be taken from the queue before the scan begins.
    Pump(20);
    controller_.spaceAfter = 4; // channels 2 to 5 scanned
    EXPECT_EQ(Click(T::kScanButton), 0);
    EXPECT_TRUE(controller_.scanned);
    EXPECT_EQ(controller_.percents.size(), 4u);
    // Channel 13 is a station too, but lies beyond the stop and so is missing here.
    EXPECT_EQ(InMemory(), (std::set<int>{3, 5}));
    std::set<int> programs;
    for (CChannel* ch = List()->GetFirstChannel(); ch; ch = List()->GetNextChannel())
        EXPECT_TRUE(programs.insert(ch->GetProgram()).second) << "program " << ch->GetProgram() << " twice";
    // Channels 2 and 4 were scanned without a find and took 44 and 43, so channel 6, the first one
    // not reached, gets 42.
    EXPECT_EQ(List()->GetChannel(6)->GetProgram(), 44 - 2) << "two spares given before it, from 44 down";
    // The channel that was on is tuned again even though the scan never got as far as 13.
    EXPECT_EQ(pb_->GetChannel(), 13);
}

TEST_F(TVToolboxTest, WithoutWriteAccessEveryButtonOnlyShowsTheError) {
    Live(5);
    // The European panel is used because only there are the move buttons visible and enabled, and
    // the loop below clicks them too.
    Make(2, 45, true);
    List()->GetChannel(3)->SetInMemory(1);
    List()->GetChannel(3)->SetLocked(1);
    // The flag on the channel and the list's count of locked channels are kept separately, so a
    // test that locks a channel by hand has to do both.
    List()->IncrementLockedCount();
    panel_->GetEditorForTesting()->RefreshListBox();
    Pump(50);
    ScreenShot(panel_->GetSafeHwnd(), "tv-panel-european");
    telvio::win32::SetMachineKeyReadOnlyForTesting(true);
    for (UINT id : {T::kScanButton, T::kPasswordButton, T::kResetButton, T::kUpButton, T::kDownButton, T::kAddButton,
                    T::kDeleteButton}) {
        EXPECT_EQ(Click(id, {DialogScript::Click(kBoxOk)}), 1) << id;
    }
    // The text after << is evaluated only on failure, so front() is not called on an empty log.
    EXPECT_TRUE(controller_.log.empty()) << controller_.log.front();
    EXPECT_TRUE(controller_.percents.empty());
    // The add button keeps a pressed state, and a refused click must not leave it down.
    EXPECT_FALSE(panel_->GetButtonForTesting(T::kAddButton)->GetCheck());
    EXPECT_EQ(List()->GetNumberOfLockedChannels(), 1);

    // With access the add button opens the add-channel panel, the reset asks and resets.
    telvio::win32::SetMachineKeyReadOnlyForTesting(false);
    EXPECT_EQ(Click(T::kAddButton), 0);
    EXPECT_EQ(Click(T::kResetButton, {DialogScript::Click(kAltFirst)}), 1);
    // The refused clicks above left nothing in the log, so these two entries come from the two
    // clicks just made, in that order.
    EXPECT_EQ(controller_.log, (Log{"show 12 1", "reset"}));
}

TEST_F(TVToolboxTest, ThePasswordButtonNeedsALockedChannelAndRemovingThePasswordUnlocksAll) {
    Live(5);
    Make(2, 45);
    EXPECT_EQ(Click(T::kPasswordButton, {DialogScript::Click(kBoxOk)}), 1) << "no channel is locked";
    for (int n : {3, 5, 13}) {
        List()->GetChannel(n)->SetInMemory(1);
        List()->GetChannel(n)->SetLocked(n != 13 ? 1 : 0);
    }
    // Twice, for the locked channels 3 and 5; channel 13 is in memory but not locked.
    List()->IncrementLockedCount();
    List()->IncrementLockedCount();
    settings_->GetPassword()->ChangePassword("secret");
    panel_->GetEditorForTesting()->RefreshListBox();
    ScreenShot(panel_->GetSafeHwnd(), "tv-panel-locked");
    // The right old password and no new one: removal.
    DialogScript::Step removal{kOldField, [](HWND d) {
                                   rectest::ClickItem(d, kOldField);
                                   rectest::Type("secret");
                                   rectest::ClickItem(d, kChangeOk);
                               }};
    EXPECT_EQ(Click(T::kPasswordButton, {removal}), 1);
    EXPECT_EQ(List()->GetNumberOfLockedChannels(), 0);
    for (int n : {3, 5, 13})
        EXPECT_FALSE(List()->GetChannel(n)->IsLocked()) << n;
    EXPECT_FALSE(settings_->GetPassword()->PasswordExists());

    // A reset under a password asks for it; a wrong one resets nothing.
    settings_->GetPassword()->ChangePassword("secret");
    DialogScript::Step wrong{kPromptField, [](HWND d) {
                                 rectest::ClickItem(d, kPromptField);
                                 rectest::Type("guess");
                                 rectest::ClickItem(d, kPromptOk);
                             }};
    // Three answers in the order the boxes come: the reset question, the password prompt, the
    // message about the wrong password.
    Click(T::kResetButton, {DialogScript::Click(kAltFirst), wrong, DialogScript::Click(kBoxOk)});
    EXPECT_TRUE(controller_.log.empty());
    EXPECT_TRUE(settings_->GetPassword()->PasswordExists());
    DialogScript::Step right{kPromptField, [](HWND d) {
                                 rectest::ClickItem(d, kPromptField);
                                 rectest::Type("secret");
                                 rectest::ClickItem(d, kPromptOk);
                             }};
    Click(T::kResetButton, {DialogScript::Click(kAltFirst), right});
    // A single entry for two attempts shows that the wrong password sent no reset request.
    EXPECT_EQ(controller_.log, (Log{"reset"}));
    EXPECT_FALSE(settings_->GetPassword()->PasswordExists());
    // The reset clears the verified state along with the password, so the right entry just made
    // does not carry over.
    EXPECT_FALSE(settings_->GetPassword()->IsVerified());
}

TEST_F(TVToolboxTest, TheInputLockFollowsPreviewPlaybackRecordingAndSource) {
    Live(5);
    for (bool european : {false, true}) {
        Make(2, 45, european);
        // The password button is expected to stay enabled through the lock, while the move buttons
        // need both an unlocked panel and the European version.
        auto check = [&](const char* what, bool enabled) {
            for (UINT id : {T::kScanButton, T::kResetButton, T::kAddButton, T::kDeleteButton})
                EXPECT_EQ(Enabled(id), enabled) << what << " " << id << " european " << european;
            EXPECT_EQ(panel_->GetEditorForTesting()->IsWindowEnabled() != FALSE, enabled) << what;
            EXPECT_EQ(Enabled(T::kUpButton), enabled && european) << what;
            EXPECT_EQ(Visible(T::kUpButton), european) << what;
            EXPECT_TRUE(Enabled(T::kPasswordButton)) << what;
        };
        // `accepted` tells whether the command took effect. A play that was refused must not lock
        // the panel, whereas a stop releases it here even when unaccepted.
        auto media = [&](int command, bool accepted) {
            CCommandMediaControlMsg m(command, 0);
            if (accepted)
                m.SetAccepted();
            panel_->Receive(&m);
        };
        // Takes the temporary by reference, so the message keeps its derived type; a CMessage by
        // value would lose it.
        auto send = [&](CMessage&& m) { panel_->Receive(&m); };
        check("at first", true);
        if (european) {
            // The move buttons are as big as their pictures: nothing of the control's own back colour beside them.
            for (auto [id, picture] : {std::pair{T::kUpButton, 260}, std::pair{T::kDownButton, 262}}) {
                BITMAP bm{};
                {
                    // The inner block limits the resource manager to the loading of the picture,
                    // and the resource handle is read while it exists.
                    CResourceManager look(2);
                    HBITMAP bitmap = LoadBitmapA(AfxGetResourceHandle(), MAKEINTRESOURCEA(picture));
                    ASSERT_TRUE(bitmap);
                    GetObjectA(bitmap, sizeof bm, &bm);
                    DeleteObject(bitmap);
                }
                // A window rectangle is in screen pixels, so only its size can be compared with
                // the bitmap, not its position.
                CRect r;
                panel_->GetButtonForTesting(id)->GetWindowRect(&r);
                EXPECT_EQ(r.Size(), CSize(bm.bmWidth, bm.bmHeight)) << id;
            }
        }
        send(CCommandTVPreviewMsg(CCommandTVPreviewMsg::kOpen));
        check("preview", false);
        send(CCommandTVPreviewMsg(CCommandTVPreviewMsg::kCloseKeepChannel));
        check("preview closed", true);
        media(CCommandMediaControlMsg::kPlay, false);
        check("play refused", true);
        media(CCommandMediaControlMsg::kRecord, true);
        check("recording", false);
        media(CCommandMediaControlMsg::kStop, false);
        check("stopped", true);
        send(CCommandSetSourceMsg(1, 0));
        check("composite input", false);
        send(CCommandSetSourceMsg(2, 0));
        check("tuner", true);
        // Paused and played on inside the time-shift buffer: no file plays, and none does once it ends.
        send(CTimeshiftStartMsg(1));
        media(CCommandMediaControlMsg::kPause, true);
        media(CCommandMediaControlMsg::kPlay, true);
        send(CTimeshiftStartMsg(0));
        check("time shift over after a play in it", true);

        // The add-channel panel open: only its state message changes the buttons.
        send(CCommandAddChannelStateMsg(0));
        for (UINT id : {T::kScanButton, T::kPasswordButton, T::kResetButton, T::kDeleteButton})
            EXPECT_FALSE(Enabled(id)) << id;
        EXPECT_TRUE(Enabled(T::kAddButton));
        // Either of these two messages would normally disable the add button; now it has to stay
        // enabled.
        send(CCommandTVPreviewMsg(CCommandTVPreviewMsg::kOpen));
        media(CCommandMediaControlMsg::kPlay, true);
        EXPECT_TRUE(Enabled(T::kAddButton)) << "the lock waits while a channel is added";
        send(CCommandAddChannelStateMsg(1));
        EXPECT_TRUE(Enabled(T::kScanButton));
        EXPECT_TRUE(Enabled(T::kPasswordButton));
        EXPECT_EQ(Enabled(T::kUpButton), european);
        EXPECT_EQ(Visible(T::kDownButton), european);
        panel_.reset();
        settings_.reset();
    }

    // A lock that holds before the first show is applied when the window is made.
    Make(2, 45, false, false);
    CCommandMediaControlMsg play(CCommandMediaControlMsg::kPlay, 0);
    play.SetAccepted();
    panel_->Receive(&play);
    CToolboxShowMsg open(T::kToolboxID, 1);
    panel_->Receive(&open);
    EXPECT_FALSE(Enabled(T::kScanButton));
    // The look is switched before the panel hears of it, so that the panel finds the new one in
    // place when it handles the message.
    SwitchLook("KestoBmpNoctis.dll");
    CCommandNewLookMsg look("Noctis");
    panel_->Receive(&look);
    Pump(50);
    ScreenShot(panel_->GetSafeHwnd(), "tv-panel-noctis-locked");
    // The faults come back as text, so a failure prints what is wrong with the layout.
    EXPECT_EQ(panelstest::LayoutFaults(panel_->GetSafeHwnd(), "TV panel, Noctis"), "");
}

TEST_F(TVToolboxTest, TheNextFreeProgramNumberCountsTheAccessibleTunedChannels) {
    Live(5);
    Make(2, 45, true);
    // Clears the default list's own flags, so that only the channels set below count.
    for (CChannel* c = List()->GetFirstChannel(); c; c = List()->GetNextChannel())
        c->SetInMemory(0);
    for (int n : {3, 5, 13}) {
        List()->GetChannel(n)->SetInMemory(1);
        // Programs 3, 5 and 13 are deliberately not consecutive: the expected answer 3 is the
        // count of two unlocked channels plus one, where the highest number plus one would give
        // 14.
        List()->GetChannel(n)->SetProgram(n);
    }
    List()->GetChannel(13)->SetLocked(1);
    List()->IncrementLockedCount();
    CCommandQueryProgramNumberMsg next(124);
    panel_->Receive(&next);
    EXPECT_EQ(next.GetValue(), 3) << "two accessible tuned channels";
    // A channel the add-channel panel found goes into the editor.
    panel_->GetEditorForTesting()->RefreshListBox();
    // Taken after the refresh, so that the one extra row can only come from the message.
    const int rows = panel_->GetEditorForTesting()->GetItemCount();
    CCommandAddNewChannelMsg add(7, 4, 175250, 2, 2);
    panel_->Receive(&add);
    EXPECT_TRUE(List()->GetChannel(7)->IsInMemory());
    EXPECT_EQ(panel_->GetEditorForTesting()->GetItemCount(), rows + 1);
}

TEST_F(TVToolboxTest, AScanOffTheTunerInputFailsWithItsTraceAndChangesNothing) {
    Live(5);
    pb_->SwitchToVideoMode(1);
    Show(300);
    // No panel is made here. The settings alone are enough, since List() reads the channel list
    // from them.
    settings_ = std::make_unique<CTVSettings>(2, 45, false);
    // 9 serves as a marker: a scan that renumbered the list before failing would overwrite it.
    List()->GetChannel(5)->SetProgram(9);
    // Marks the end of the log so far, so that the trace looked for must come from this scan.
    const size_t mark = LogMark();
    CTVAutoScan scan(pb_.get(), List(), false);
    EXPECT_FALSE(scan.Scan());
    EXPECT_TRUE(Traced(mark, "CTVAutoScan::Scan -> Unable to complete Autoscan operation\n")) << LogSince(mark);
    EXPECT_EQ(List()->GetChannel(5)->GetProgram(), 9);
}

TEST_F(TVToolboxTest, TheEditorListsTheChannelsTheTunerGivesAnIdentifierWithThatIdentifier) {
    Live(5);
    Make(2, 45, true);
    for (CChannel* c = List()->GetFirstChannel(); c; c = List()->GetNextChannel())
        c->SetInMemory(0);
    int program = 1;
    for (int n : {3, 5, 13, 21}) {
        List()->GetChannel(n)->SetInMemory(1);
        List()->GetChannel(n)->SetProgram(program++);
    }
    // Channel 13 has no identifier in this band.
    controller_.ids = {{3, "E3"}, {5, "E5"}, {21, "S21"}};
    CChannelsEditor* editor = panel_->GetEditorForTesting();
    editor->RefreshListBox();
    ASSERT_EQ(editor->GetItemCount(), 3);
    const char* shown[] = {"E3", "E5", "S21"};
    for (int row = 0; row < 3; ++row) {
        bool found = false;
        // The column of the identifier is left open: the test looks through five columns and asks
        // only that the row holds the text. Rows are expected in program order.
        for (int column = 0; column < 5; ++column)
            found = found || editor->GetItemText(row, column) == shown[row];
        EXPECT_TRUE(found) << "row " << row << " shows " << shown[row];
    }
    // The refresh also stores the identifier in the channel itself, not just in the row.
    EXPECT_EQ(std::string(List()->GetChannel(21)->GetChannelID()), "S21");
    Pump(50);
    ScreenShot(panel_->GetSafeHwnd(), "tv-panel-identifiers");
}

TEST_F(TVToolboxTest, TheHighlightedChannelIsAnsweredForASelectedRowWithChannelAndProgram) {
    Live(5);
    Make(2, 45, true);
    for (CChannel* c = List()->GetFirstChannel(); c; c = List()->GetNextChannel())
        c->SetInMemory(0);
    CChannelsEditor* editor = panel_->GetEditorForTesting();
    editor->RefreshListBox();
    // A fresh message for each question, since an accepted flag left from an earlier answer would
    // hide a refusal.
    CCommandQueryHighlightChannelInfo none;
    panel_->Receive(&none);
    EXPECT_FALSE(none.IsAccepted()) << "no row at all";

    int program = 1;
    for (int n : {3, 5, 13}) {
        List()->GetChannel(n)->SetInMemory(1);
        List()->GetChannel(n)->SetProgram(program++);
    }
    editor->RefreshListBox();
    ASSERT_EQ(editor->GetItemCount(), 3);
    // The user picks the third row.
    CRect row;
    // Rows count from 0, so 2 is the third. The rectangle is in the editor's client coordinates
    // and has to be converted, because the simulated click takes screen positions.
    ASSERT_TRUE(editor->GetItemRect(2, &row, LVIR_BOUNDS));
    editor->ClientToScreen(&row);
    telvio::testing::Click(row.left + 8, row.CenterPoint().y);
    Pump(20);
    CCommandQueryHighlightChannelInfo picked;
    panel_->Receive(&picked);
    EXPECT_TRUE(picked.IsAccepted());
    EXPECT_EQ(picked.GetChannel(), 13);
    // A row whose channel has no program number is no answer.
    List()->GetChannel(13)->SetProgram(0);
    CCommandQueryHighlightChannelInfo unnumbered;
    panel_->Receive(&unnumbered);
    EXPECT_FALSE(unnumbered.IsAccepted());
}
