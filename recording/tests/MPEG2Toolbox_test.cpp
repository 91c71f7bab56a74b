// The MPEG-2 settings dialog, run modally as the record panel runs it and driven by a script as the user would:
// the audio menu for the preset's channel count, the frame sequence and the counts that follow it, and the
// numbers checked before they are stored, a refused one shown again as stored.
#include "MPEG2Toolbox.h"

#include "LayoutCheck.h"
#include "RecordSettings.h"
#include "RecordingFormats.h"
#include "RecordingTestSupport.h"
#include "UikitTestSupport.h"

#include "uikit/MMenu.h"
#include "uikit/MMenuSelectionMsg.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using rectest::ClickItem;
using rectest::DialogScript;

// Control ids. In the scripts kSequenceButton goes with the steps that act on the dialog, and
// kMessageOk with the step that answers the message box.
constexpr int kSequenceButton = 1244, kPField = 1377, kBField = 1378, kRateField = 1379, kAudioButton = 1245;
constexpr int kOk = 1, kClose = 1005, kMessageOk = 1028;

// Dereferences the open dialog, so it may be called only while one is open, which means from
// within a script step.
CMPEG2Toolbox& Dialog() {
    return *CMPEG2Toolbox::GetOpenForTesting();
}

// Hands the dialog the message of a menu choice directly, without opening the menu. Items count
// from 0, so item 7 is the eighth. The message lives only for the duration of the call.
void Choose(int menu, int item) {
    CMMenuSelectionMsg selection(menu, item, "");
    Dialog().Receive(&selection);
}

// Returns a copy, so the text can be compared after the dialog is gone.
std::string Text(UINT field) {
    return std::string(Dialog().GetFieldForTesting(field)->GetText());
}

class MPEG2ToolboxTest : public uikittest::UikitTest {
protected:
    void SetUp() override {
        UikitTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it has to be asked
        // for here before going on.
        if (HasFatalFailure())
            return;
        settings = std::make_unique<CRecordSettings>("C:\\Docs", 2);
        // The tests below count on the values that go with this quality: a video rate of 2800, 3 P
        // frames and 2 B frames.
        settings->SetVideoQuality(3);
    }
    void TearDown() override {
        // Undone in the reverse order of SetUp: the settings go before the base fixture is taken
        // down.
        settings.reset();
        UikitTest::TearDown();
    }
    std::unique_ptr<CRecordSettings> settings;
};

} // namespace

TEST_F(MPEG2ToolboxTest, AudioMenuFollowsTheChannelCountAndTheCloseButtonKeepsTheChange) {
    struct Case {
        int channels;
        const char* eighth;
    } cases[] = {{2, "256"}, {1, "128"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channels);
        settings->SetAudioChannels(c.channels);
        std::string item, caption, opening;
        DialogScript script({{kSequenceButton, [&](HWND dialog) {
                                  // The caption is read before the choice and again after it, so
                                  // both the opening value and the update are checked.
                                  opening = std::string(Dialog().GetButtonForTesting(kAudioButton)->GetCaption());
                                  item = std::string(
                                      Dialog().GetMenuForTesting(CMPEG2Toolbox::kAudioMenu)->GetItemString(7));
                                  Choose(CMPEG2Toolbox::kAudioMenu, 7);
                                  caption = std::string(Dialog().GetButtonForTesting(kAudioButton)->GetCaption());
                                  ClickItem(dialog, kClose);
                              }}});
        // The constructor runs the dialog and returns once it is closed. The script therefore has
        // to exist before this line, and the results can be checked right after it.
        CMPEG2Toolbox dialog(nullptr, settings.get());
        EXPECT_TRUE(script.Done());
        EXPECT_EQ(opening, c.channels == 2 ? "384" : "192");
        EXPECT_EQ(item, c.eighth);
        EXPECT_EQ(caption, c.eighth);
        // The setting holds the menu position, not the rate: 7 means 256 with two channels and 128
        // with one.
        EXPECT_EQ(settings->GetAudioDataRate(), 7);
        // The settings are shared by both cases. Putting back position 9 makes the second case
        // open on 192 instead of the 128 that position 7 would show.
        settings->SetAudioDataRate(9);
    }
}

TEST_F(MPEG2ToolboxTest, NumbersAreReadFromTheirLeadingDigitsWhenTheFieldIsLeft) {
    std::string shown;
    // The field's edit reports the focus lost after the step, as when the user leaves it.
    auto leave = [](UINT field, const char* text) {
        // The step runs after this helper has returned, so the field and text are captured by
        // value.
        return DialogScript::Step{kSequenceButton, [field, text](HWND dialog) {
                                      Dialog().GetFieldForTesting(field)->SetText(text);
                                      HWND control = GetDlgItem(dialog, static_cast<int>(field));
                                      HWND edit = GetWindow(control, GW_CHILD);
                                      // Posted, not sent, so the dialog handles it from its
                                      // message loop once the step is over. That is why the result
                                      // is read in a later step and not in this one.
                                      PostMessageA(control, WM_COMMAND,
                                                   MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(edit)), EN_KILLFOCUS),
                                                   reinterpret_cast<LPARAM>(edit));
                                  }};
    };
    DialogScript script({
        leave(kPField, "12ab"),
        leave(kRateField, "4000 kbit/s"),
        leave(kBField, "3"),
        {kSequenceButton,
         [&](HWND dialog) {
             // Shows that the field itself is rewritten: the letters typed after 12 are gone, not
             // just ignored when storing.
             shown = Text(kPField);
             ClickItem(dialog, kOk);
         }},
    });
    CMPEG2Toolbox dialog(nullptr, settings.get());
    EXPECT_TRUE(script.Done()) << script.StepsRun();
    EXPECT_EQ(shown, "12");
    EXPECT_EQ(settings->GetNumberOfPFrame(), 12);
    EXPECT_EQ(settings->GetNumberOfBFrame(), 3);
    EXPECT_EQ(settings->GetVideoDataRate(), 4000u);
    // (4000 + 384) / 8192 is about 0.535, so the total follows the new video rate.
    EXPECT_FLOAT_EQ(settings->GetDataRate(), static_cast<float>((4000 + 2 * 192) / 8192.0));
    // The preset's name follows the values: these equal no named preset.
    EXPECT_EQ(settings->GetCurrentPresetName(), CString(""));
}

TEST(MPEG2Toolbox, CountsAndRatesTheEncoderTakes) {
    struct Case {
        // Each row gives a frame sequence, whether the B or the P count is asked for, and the
        // allowed range. Sequence 1 has no B frames and sequence 2 has neither kind, so those
        // ranges are 0 to 0.
        int sequence;
        bool bFrames;
        int low, high;
    } cases[] = {{0, false, 1, 15}, {0, true, 1, 7},  {1, false, 1, 15},
                 {1, true, 0, 0},   {2, false, 0, 0}, {2, true, 0, 0}};
    for (const Case& c : cases) {
        // Starts from values that no row expects, so a result left unset is noticed.
        int low = -1, high = -1;
        CMPEG2Toolbox::FrameRange(c.sequence, c.bFrames, &low, &high);
        EXPECT_EQ(low, c.low) << c.sequence << c.bFrames;
        EXPECT_EQ(high, c.high) << c.sequence << c.bFrames;
    }
    // 64 kbit/s is the encoder's least (64,000 bits a second at 1024 bits the kbit); never 0.
    EXPECT_GE(CMPEG2Toolbox::kMinVideoRate * 1024, 64000);
    EXPECT_GT(CMPEG2Toolbox::kMinVideoRate, 0);
}

TEST_F(MPEG2ToolboxTest, TheFrameSequenceSetsTheCountsItAllows) {
    struct Seen {
        std::string p, b;
    } ipOnly, iOnly, back;
    DialogScript script({{kSequenceButton, [&](HWND dialog) {
                              // The field texts are read right after each choice, as the dialog
                              // updates them while it receives the message. Sequence 1 keeps the P
                              // count and sets the B count to 0.
                              Choose(CMPEG2Toolbox::kSequenceMenu, 1);
                              ipOnly = {Text(kPField), Text(kBField)};
                              Choose(CMPEG2Toolbox::kSequenceMenu, 2);
                              iOnly = {Text(kPField), Text(kBField)};
                              // Both fields stand at 0 at this point, yet going back to sequence 0
                              // brings up 3 and 2 again, since that sequence needs at least one of
                              // each.
                              Choose(CMPEG2Toolbox::kSequenceMenu, 0);
                              back = {Text(kPField), Text(kBField)};
                              // Ends on a sequence other than the opening one, so the stored value
                              // checked below must come from the dialog.
                              Choose(CMPEG2Toolbox::kSequenceMenu, 1);
                              ClickItem(dialog, kOk);
                          }}});
    CMPEG2Toolbox dialog(nullptr, settings.get());
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(ipOnly.p, "3");
    EXPECT_EQ(ipOnly.b, "0");
    EXPECT_EQ(iOnly.p, "0");
    EXPECT_EQ(iOnly.b, "0");
    EXPECT_EQ(back.p, "3");
    EXPECT_EQ(back.b, "2");
    EXPECT_EQ(settings->GetRecordFrameSequence(), 1);
    EXPECT_EQ(settings->GetNumberOfBFrame(), 0);
    // The block the capture device gets carries the same.
    RecordVideoFormat block;
    settings->GetCurrentPreset().GetVideoInfoHeader(&block);
    EXPECT_EQ(block.frameSequence, 1u);
    EXPECT_EQ(block.pFrames, 3u);
    EXPECT_EQ(block.bFrames, 0u);
}

TEST_F(MPEG2ToolboxTest, ARefusedNumberIsAnsweredAndTheStoredValueShownAgain) {
    struct Case {
        UINT field;
        const char* typed;
        const char* shown;
    } cases[] = {
        {kRateField, "0", "2800"},      // never 0
        {kRateField, "900000", "2800"}, // more than the encoder takes
        {kPField, "ab", "3"},           // no digits read as 0: no P frames in a sequence that has them
        {kBField, "9", "2"},            // more B frames than the encoder takes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        std::string shown;
        // Three steps for each number: type it and leave the field, answer the message box, then
        // read what the field shows and close with OK.
        DialogScript script({
            {kSequenceButton,
             [&c](HWND dialog) {
                 Dialog().GetFieldForTesting(c.field)->SetText(c.typed);
                 HWND control = GetDlgItem(dialog, static_cast<int>(c.field));
                 HWND edit = GetWindow(control, GW_CHILD);
                 PostMessageA(control, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(edit)), EN_KILLFOCUS),
                              reinterpret_cast<LPARAM>(edit));
             }},
            // The box answered from the keyboard (Enter is its OK).
            {kMessageOk, [](HWND) { telvio::testing::PressKey(VK_RETURN); }},
            {kSequenceButton,
             [&](HWND dialog) {
                 shown = Text(c.field);
                 ClickItem(dialog, kOk);
             }},
        });
        DialogScript::fallback = [] {
            // Asks for the open dialog itself because Dialog() would dereference null when there
            // is none.
            return CMPEG2Toolbox::GetOpenForTesting() ? CMPEG2Toolbox::GetOpenForTesting()->GetSafeHwnd() : nullptr;
        };
        CMPEG2Toolbox dialog(nullptr, settings.get());
        EXPECT_TRUE(script.Done()) << script.StepsRun();
        EXPECT_EQ(shown, c.shown);
    }
    // The same settings went through all four rounds, each closed with OK, so a refused number
    // that had been stored would show up here.
    EXPECT_EQ(settings->GetVideoDataRate(), 2800u);
    EXPECT_EQ(settings->GetNumberOfPFrame(), 3);
    EXPECT_EQ(settings->GetNumberOfBFrame(), 2);
}

TEST_F(MPEG2ToolboxTest, TheDialogIsReadableInBothLooks) {
    for (const char* look : {"Vorkel", "Noctis"}) {
        SwitchLook((std::string("KestoBmp") + look + ".dll").c_str());
        const std::string name = std::string("MPEG-2 settings, ") + look;
        // A starting text that cannot pass the check at the end, so a step that never ran is not
        // taken for a good layout.
        std::string faults = "(not shown)";
        DialogScript script({{kSequenceButton, [&](HWND dialog) {
                                  // Lets waiting messages, painting among them, be handled before
                                  // the picture is taken and the layout measured.
                                  telvio::testing::PumpMessages();
                                  ScreenShot(dialog, name);
                                  faults = layoutcheck::Describe(name, layoutcheck::CheckDialog(dialog));
                                  ClickItem(dialog, kClose);
                              }}});
        CMPEG2Toolbox dialog(nullptr, settings.get());
        EXPECT_TRUE(script.Done());
        EXPECT_EQ(faults, "");
    }
}
