// The caption panel over the installed prefix: its window and controls, the settings it changes, the requests
// it sends the controller, and its refusals, as a user drives it.
#include "CCKeywordDetectionMsg.h"
#include "CCSettings.h"
#include "CCToolbox.h"
#include "KeywordList.h"
#include "LayoutCheck.h"
#include "TvTestSupport.h"
#include "messaging/ChannelMessages.h"

#include "messaging/PanelMessages.h"
#include "messaging/PlaybackMessages.h"
#include "shell/commdlg.h"
#include "testing/FileDialogs.h"
#include "uikit/MMenu.h"
#include "uikit/MMenuSelectionMsg.h"
#include "win32/testhooks_files.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using tvtest::ClickItem;
using tvtest::Script;

constexpr int kMessageOk = 1028;
constexpr UINT kShowButton = 1104, kExportButton = 1110, kRecTimeField = 1105;
constexpr UINT kDelayField = 1107, kOperatorButton = 1099;

// The controller's part: logs each request ("command/value/service", the value being the field the command reads),
// accepts it and relays it back to the panel, as the controller does.
class Controller : public CReceiver {
public:
    ~Controller() override { RemoveFromAllDispatchers(); }
    void Receive(CMessage* message) override {
        if (typeid(*message) != typeid(CCommandSetupCCMsg))
            return;
        auto* m = static_cast<CCommandSetupCCMsg*>(message);
        // The display request carries its state in GetOnOff and the others in GetFlag. "1/0/0" is
        // therefore command 1 with captions off and no service.
        const int value = m->GetCommand() == CCommandSetupCCMsg::kDisplay ? m->GetOnOff() : m->GetFlag();
        log.push_back(std::to_string(m->GetCommand()) + "/" + std::to_string(value) + "/" +
                      std::to_string(m->GetService()));
        // The request is marked accepted before it is relayed, so the panel sees the acceptance
        // when its own message comes back. That happens inside the panel's send, before the send
        // has returned.
        m->SetAccepted();
        if (panel)
            panel->Receive(message);
    }
    // Null until SetUp has made the panel; until then requests are logged and accepted but not
    // relayed.
    CCCToolbox* panel = nullptr;
    std::vector<std::string> log;
};

class CCToolboxTest : public tvtest::TvTest {
protected:
    void SetUp() override {
        TvTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it is checked here
        // before anything is built on a broken prefix.
        if (HasFatalFailure())
            return;
        std::filesystem::create_directories(HostPath("drive_c/Documents"));
        // The path comes first because the settings look for their keyword file beside the
        // program. The panel comes after the settings because it is given a plain pointer to them.
        telvio::win32::SetExecutableWindowsPathForTesting("C:\\Program Files\\Vorkel\\Telvio\\Telvio.exe");
        settings = std::make_unique<CCCSettings>("C:\\Documents");
        panel = std::make_unique<CCCToolbox>(nullptr, &dispatcher, settings.get());
        controller.AddToDispatcher(panel.get());
        controller.panel = panel.get();
    }
    void TearDown() override {
        // The order is the reverse of SetUp: the panel goes while its settings still exist, and
        // the settings go while the program path is still set, because their destructor writes the
        // keyword file into that folder.
        panel.reset();
        settings.reset();
        telvio::win32::SetExecutableWindowsPathForTesting("");
        TvTest::TearDown();
    }
    // The first show message creates the window. Requests sent while it opens are cleared from the
    // log, so a test sees only what its own steps caused. Settings a test wants shown from the
    // start are made before this call.
    void Open() {
        CToolboxShowMsg show(CCCToolbox::kToolboxID, true);
        panel->Receive(&show);
        ASSERT_TRUE(panel->IsCreated());
        controller.log.clear();
    }
    // Stands in for a click in one of the panel's menus. Items count from 0, so item 1 of the
    // service menu is service 2.
    void Choose(int menu, int item) {
        CMMenuSelectionMsg m(menu, item, "");
        panel->Receive(&m);
    }
    // The pointer is dereferenced unchecked, so the panel must have been opened and the id must
    // belong to one of its buttons.
    CQuorvelCtrlEx& Button(UINT id) { return *panel->GetButtonForTesting(id); }
    // A control that does not exist counts as not shown, so the tests need not tell a hidden
    // control from a missing one.
    bool Shown(UINT id) { return panel->GetDlgItem(id) && panel->GetDlgItem(id)->IsWindowVisible(); }
    // Runs the call with a script that answers the message box it brings by OK; whether one came.
    template <class F> bool AnswersMessageBox(F call) {
        // The script must be in place before the call, because a message box holds the caller
        // until it is answered. If no box comes, the step never runs and Done is false, which is
        // how the tests check that a value was accepted quietly.
        Script script({{kMessageOk, [](HWND) { telvio::testing::PressKey(VK_RETURN); }}});
        call();
        EXPECT_EQ(script.GaveUp(), 0) << "a message box was left for the script to give up on";
        return script.Done();
    }

    CDispatcher dispatcher;
    Controller controller;
    std::unique_ptr<CCCSettings> settings;
    std::unique_ptr<CCCToolbox> panel;
};

TEST_F(CCToolboxTest, TheFirstShowMakesThePanelWithItsControls) {
    settings->GetKeywordList()->AddWord("FIRE");
    settings->GetKeywordList()->AddWord("FLOOD");
    // Action 3 brings up the record time and the operator button. The operator is still 0, any
    // keyword, so the delay field stays hidden.
    settings->SetKeywordDetection(3);
    settings->SetRecTime(15);
    Open();
    EXPECT_TRUE(panel->IsWindowVisible());
    EXPECT_EQ(panel->GetEditorForTesting().GetItemCount(), 2);
    EXPECT_TRUE(Shown(kRecTimeField));
    EXPECT_EQ(panel->GetFieldForTesting(kRecTimeField)->GetText(), "15");
    EXPECT_TRUE(Shown(kOperatorButton));
    EXPECT_FALSE(Shown(kDelayField)) << "any keyword";
    EXPECT_EQ(panel->GetMenuForTesting(CCCToolbox::kServiceMenu)->GetNbrOfItems(), 4);
    EXPECT_EQ(panel->GetMenuForTesting(CCCToolbox::kActionMenu)->GetNbrOfItems(), 4);
    EXPECT_EQ(panel->GetMenuForTesting(CCCToolbox::kOperatorMenu)->GetNbrOfItems(), 2);
    ScreenShot(panel->GetSafeHwnd(), "captions-panel");
}

TEST_F(CCToolboxTest, RecordTimeAbove120IsRefusedAndZeroAccepted) {
    settings->SetKeywordDetection(3);
    settings->SetRecTime(30);
    Open();
    CFendraCtl& field = *panel->GetFieldForTesting(kRecTimeField);
    field.SetText("121");
    SCOPED_TRACE("121");
    // The handler is called directly in place of a real loss of focus. 121 is just above the
    // limit, so the box comes, the setting keeps its 30 and the field is written back.
    EXPECT_TRUE(AnswersMessageBox([&] { panel->OnKillfocusEditKwRectime(); }));
    EXPECT_EQ(settings->GetRecTime(), 30.0f);
    EXPECT_EQ(field.GetText(), "30") << "the field shows the setting again";
    field.SetText("-1");
    SCOPED_TRACE("-1");
    EXPECT_TRUE(AnswersMessageBox([&] { panel->OnKillfocusEditKwRectime(); }));
    // 0 and 120 are the two ends of the accepted range. The text that is no number comes last, so
    // the check after the loop sees its result and not that of 120.
    for (const char* accepted : {"0", "120", "not a number"}) {
        field.SetText(accepted);
        EXPECT_FALSE(AnswersMessageBox([&] { panel->OnKillfocusEditKwRectime(); })) << accepted;
    }
    EXPECT_EQ(settings->GetRecTime(), 0.0f) << "text that is no number reads as 0";
}

TEST_F(CCToolboxTest, ADelayOfZeroBecomesOne) {
    settings->SetKeywordDetection(1);
    // Operator 1 asks for every keyword within a delay, and only then is the delay field shown.
    settings->SetWordsOperator(1);
    Open();
    EXPECT_TRUE(Shown(kDelayField));
    CFendraCtl& field = *panel->GetFieldForTesting(kDelayField);
    field.SetText("0");
    panel->OnKillfocusEditKwDelay();
    // The 0 is raised to 1 in the setting and in the field alike, so both agree; 45 is then taken
    // as typed.
    EXPECT_EQ(settings->GetDelay(), 1u);
    EXPECT_EQ(field.GetText(), "1");
    field.SetText("45");
    panel->OnKillfocusEditKwDelay();
    EXPECT_EQ(settings->GetDelay(), 45u);
}

TEST_F(CCToolboxTest, OnlyLowerCaseTxtAndRtfFilesAreTaken) {
    Open();
    // The extension is compared with its case, so .TXT is refused although .txt is taken, and the
    // file name keeps its default.
    EXPECT_TRUE(AnswersMessageBox([&] { EXPECT_FALSE(panel->TakeChosenFile("C:\\Documents\\notes.TXT")); }));
    EXPECT_EQ(settings->GetFileName(), "C:\\Documents\\CC.txt");
    EXPECT_TRUE(AnswersMessageBox(
        [&] { EXPECT_FALSE(panel->TakeChosenFile("C:\\a folder\\a very long name of a caption file.doc")); }));
    EXPECT_FALSE(AnswersMessageBox([&] { EXPECT_TRUE(panel->TakeChosenFile("C:\\Documents\\notes.rtf")); }));
    EXPECT_EQ(settings->GetFileName(), "C:\\Documents\\notes.rtf");
    // The save format follows the extension of the accepted file: .rtf selects rich text here, and
    // .txt below switches back to plain text.
    EXPECT_EQ(settings->GetSaveFormat(), eCaptionRTF);
    EXPECT_TRUE(panel->TakeChosenFile("C:\\Documents\\notes.txt"));
    EXPECT_EQ(settings->GetSaveFormat(), eCaptionText);
}

TEST_F(CCToolboxTest, TheSaveDialogOffersTextAndRichTextAndItsChoiceIsChecked) {
    namespace tt = telvio::testing;
    // Scripts and records of file dialogs outlast a test, so they are cleared here and again at
    // the end.
    tt::ResetFileDialogs();
    Open();
    // Rich text chosen as the type: the name typed gets its extension; an existing file is no question.
    std::filesystem::create_directories(HostPath("drive_c/Documents"));
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // dialog looks for it.
    std::ofstream(HostPath("drive_c/Documents/notes.rtf")) << "{\\rtf1 }";
    tt::ScriptFileDialog({true, "notes", 2, false});
    panel->OnClickSaveAsButton();
    EXPECT_EQ(settings->GetFileName(), "C:\\Documents\\notes.rtf");
    EXPECT_EQ(settings->GetSaveFormat(), eCaptionRTF);
    tt::FileDialogShown shown = tt::FileDialogsShown().back();
    EXPECT_TRUE(shown.save);
    // The dialog opens where the current setting points: C:\Documents\CC.txt is split into its
    // folder and the name CC without the extension.
    EXPECT_EQ(shown.folder, "C:\\Documents");
    EXPECT_EQ(shown.name, "CC");
    EXPECT_EQ(shown.defaultExtension, "txt");
    // The flags are compared whole, so OFN_OVERWRITEPROMPT must be absent, which agrees with the
    // existing notes.rtf raising no question.
    EXPECT_EQ(shown.flags, static_cast<DWORD>(OFN_HIDEREADONLY));
    EXPECT_EQ(shown.filters, (std::vector<std::pair<std::string, std::string>>{{"Text Only (*.txt)", "*.txt"},
                                                                               {"Rich Text Format (*.rtf)", "*.rtf"}}));
    EXPECT_TRUE(shown.messages.empty());

    // Another type is refused by the panel; a cancel changes nothing either.
    tt::ScriptFileDialog({true, "minutes.doc", 0, true});
    EXPECT_TRUE(AnswersMessageBox([&] { panel->OnClickSaveAsButton(); }));
    tt::ScriptFileDialogCancel();
    panel->OnClickSaveAsButton();
    EXPECT_EQ(settings->GetFileName(), "C:\\Documents\\notes.rtf");
    // The proposed name comes from the last accepted file, so neither the refused minutes.doc nor
    // the cancel has left a trace in it.
    EXPECT_EQ(tt::FileDialogsShown().back().name, "notes");
    tt::ResetFileDialogs();
}

TEST_F(CCToolboxTest, TimeShiftDisablesTheShowAndExportButtonsAndTheirEndRestoresThem) {
    settings->SetShow(true);
    settings->SetKeywordDetection(2);
    Open();
    EXPECT_TRUE(Button(kShowButton).GetCheck());
    EXPECT_STREQ(static_cast<LPCSTR>(Button(kShowButton).GetCaption()), "On");
    CTimeshiftStartMsg started(1);
    panel->Receive(&started);
    for (UINT id : {kShowButton, kExportButton}) {
        EXPECT_FALSE(Button(id).IsEnabled()) << id;
        EXPECT_FALSE(Button(id).GetCheck()) << id;
        EXPECT_STREQ(static_cast<LPCSTR>(Button(id).GetCaption()), "Off") << id;
    }
    // Starting time shift also sets the keyword action to none. The Show setting is not cleared,
    // and that is why the button can come back checked when time shift ends.
    EXPECT_EQ(settings->GetKeywordDetection(), 0u);
    EXPECT_EQ(controller.log, (std::vector<std::string>{"1/0/0"})) << "captions hidden";
    CTimeshiftStartMsg stopped(0);
    panel->Receive(&stopped);
    EXPECT_TRUE(Button(kShowButton).IsEnabled());
    EXPECT_TRUE(Button(kExportButton).IsEnabled());
    EXPECT_TRUE(Button(kShowButton).GetCheck()) << "from the settings again";
}

TEST_F(CCToolboxTest, AScriptedSessionSendsItsRequestsInOrder) {
    Open();
    Choose(CCCToolbox::kServiceMenu, 1); // caption channel 2
    Choose(CCCToolbox::kActionMenu, 2);  // save the text
    Choose(CCCToolbox::kOperatorMenu, 1);
    // The click handler is called directly, so the check mark that a real click would have changed
    // is set by hand first.
    Button(kShowButton).SetCheck(TRUE);
    panel->OnClickShowBtn();
    Button(kExportButton).SetCheck(TRUE);
    panel->OnClickExportToFileBtn();
    Choose(CCCToolbox::kActionMenu, 0); // none
    // 2/0/2 is the service choice, 1/1/0 turns the captions on and 4/1/0 starts the export.
    // Command 3 carries 1 while an action is chosen and 0 once it is none. Its repeats are part of
    // the expected sequence, so a change in how often the panel sends it fails here.
    EXPECT_EQ(controller.log,
              (std::vector<std::string>{"2/0/2", "3/1/0", "3/1/0", "3/1/0", "1/1/0", "4/1/0", "3/0/0", "3/0/0"}));
    EXPECT_EQ(settings->GetCCType(), AM_L21_CCSERVICE_Caption1) << "the controller stores the service";
    EXPECT_EQ(settings->GetWordsOperator(), 1u);
    // Operator 1 is still set, but without an action both the operator button and the delay field
    // are hidden.
    EXPECT_FALSE(Shown(kOperatorButton));
    EXPECT_FALSE(Shown(kDelayField));
}

TEST_F(CCToolboxTest, AKeywordFoundWithTheSaveActionTurnsTheExportButtonOn) {
    settings->SetKeywordDetection(2);
    Open();
    EXPECT_FALSE(Button(kExportButton).GetCheck());
    CCCKeywordDetectionMsg found;
    found.AddWord("FIRE");
    panel->Receive(&found);
    // Messages still waiting in the queue are handled before the checks. The Controller here never
    // touches the settings, so the exporting flag must have been set on the panel's side.
    telvio::testing::PumpMessages();
    EXPECT_TRUE(settings->GetExporting());
    EXPECT_TRUE(Button(kExportButton).GetCheck());
}

} // namespace

TEST_F(CCToolboxTest, ThePanelIsReadableInBothLooksWithEachKeywordSetting) {
    settings->GetKeywordList()->AddWord("FIRE");
    Open();
    for (const char* look : {"Vorkel", "Noctis"}) {
        // The look is switched before the panel is told, so that the panel already finds the new
        // one when it handles the message.
        layoutcheck::SwitchLook((std::string("KestoBmp") + look + ".dll").c_str());
        CCommandNewLookMsg change(look);
        panel->Receive(&change);
        // No action (the groups hidden), then the record action with its time and every keyword within a
        // delay, so that each group is shown.
        for (int action : {0, 3}) {
            // Action 0 leaves the groups hidden. Action 3 with operator 1 shows the record time,
            // the operator and the delay together, which is the tallest layout checked here.
            Choose(CCCToolbox::kActionMenu, action);
            Choose(CCCToolbox::kOperatorMenu, action ? 1 : 0);
            telvio::testing::PumpMessages();
            const std::string name = std::string("captions panel, ") + look + ", action " + std::to_string(action);
            ScreenShot(panel->GetSafeHwnd(), name);
            // An empty description means that the check found nothing; otherwise the failure
            // prints what it found.
            EXPECT_EQ(layoutcheck::Describe(name, layoutcheck::CheckDialog(panel->GetSafeHwnd())), "");
            // The keyword rows follow the last row shown, with no empty band between.
            CRect last, keywords;
            // The last visible row depends on the action: the delay field with action 3, control
            // 1098 with none. Both rectangles are in screen coordinates, so they can be compared
            // directly.
            panel->GetDlgItem(action ? kDelayField : 1098)->GetWindowRect(&last);
            panel->GetDlgItem(1095)->GetWindowRect(&keywords);
            // The gap must be 1 to 23 pixels: with the last row ending at 200, the keywords may
            // start from 201 to 223. Less means that the rows touch or overlap, more that a hidden
            // group has left its space behind.
            EXPECT_GT(keywords.top, last.bottom) << name;
            EXPECT_LT(keywords.top - last.bottom, 24) << name;
        }
    }
}
