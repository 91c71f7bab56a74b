// The snapshot panel over the installed prefix: the size fields while typing and on leaving them, the preset
// menu and button, saving presets through the name dialog with its questions, the quality request, and the
// file names it takes or refuses; a receiver that logs stands for the controller.
#include "SnapshotToolbox.h"

#include "LayoutCheck.h"
#include "RecordingTestSupport.h"
#include "ShortFileName.h"
#include "SnapshotSettings.h"
#include "UikitTestSupport.h"
#include "messaging/ControllerRequestMessages.h"
#include "testing/RunTool.h"

#include "messaging/PanelMessages.h"
#include "testing/FileDialogs.h"
#include "uikit/MMenu.h"
#include "uikit/MMenuSelectionMsg.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

using rectest::DialogScript;

constexpr UINT kWidthField = 1012, kHeightField = 1013, kDelayField = 1018;
constexpr UINT kDeleteButton = 1016, kSaveButton = 1015, kPresetButton = 1014;
constexpr int kMessageOk = 1028, kSaveName = 1025, kSaveOk = 1024, kYes = 1355, kNo = 1365;
const char kPresets[] = "HKCU\\Software\\Vorkel\\Telvio\\Snapshot\\Presets";

// The controller's part: logs the quality requests and accepts them unless told not to.
class Controller : public CReceiver {
public:
    ~Controller() override { RemoveFromAllDispatchers(); }
    void Receive(CMessage* message) override {
        if (typeid(*message) != typeid(CCommandSnapshotQualityMsg))
            return;
        auto* request = static_cast<CCommandSnapshotQualityMsg*>(message);
        qualities.push_back(request->GetQuality());
        if (accept)
            request->SetAccepted();
    }
    bool accept = true;
    std::vector<float> qualities;
};

class SnapshotToolboxTest : public uikittest::UikitTest {
protected:
    void SetUp() override {
        UikitTest::SetUp();
        if (HasFatalFailure())
            return;
        settings = std::make_unique<CSnapshotSettings>("C:\\Documents");
    }
    void TearDown() override {
        panel.reset();
        settings.reset();
        UikitTest::TearDown();
    }
    void Open() {
        panel = std::make_unique<CSnapshotToolbox>(nullptr, &dispatcher, settings.get());
        controller.AddToDispatcher(panel.get());
        CToolboxShowMsg show(CSnapshotToolbox::kToolboxID, true);
        panel->Receive(&show);
        ASSERT_TRUE(panel->IsCreated());
    }
    CFendraCtl& Field(UINT id) { return *panel->GetFieldForTesting(id); }
    CQuorvelCtrlEx& Button(UINT id) { return *panel->GetButtonForTesting(id); }
    CDispatcher dispatcher;
    Controller controller;
    std::unique_ptr<CSnapshotSettings> settings;
    std::unique_ptr<CSnapshotToolbox> panel;
};

} // namespace

TEST_F(SnapshotToolboxTest, TheDefaultSizeShowsTheDefaultEntryAndAllowsNeitherSaveNorDelete) {
    Open();
    EXPECT_EQ(Field(kWidthField).GetText(), "640");
    EXPECT_EQ(Field(kHeightField).GetText(), "480");
    EXPECT_EQ(Field(kDelayField).GetText(), "0");
    EXPECT_EQ(Button(kPresetButton).GetCaption(), "Default");
    EXPECT_FALSE(Button(kSaveButton).IsEnabled());
    EXPECT_FALSE(Button(kDeleteButton).IsEnabled());
    EXPECT_EQ(panel->GetSliderForTesting()->GetCurrentPosition(), 10); // 21 steps x 0.5
    ScreenShot(panel->GetSafeHwnd(), "snapshot-panel");

    // A size of no preset: no name, save allowed.
    Field(kWidthField).SetText("320");
    EXPECT_EQ(settings->GetCurrentSize(), CSize(320, 480));
    EXPECT_EQ(Button(kPresetButton).GetCaption(), "");
    EXPECT_TRUE(Button(kSaveButton).IsEnabled());
    EXPECT_FALSE(Button(kDeleteButton).IsEnabled());
}

TEST_F(SnapshotToolboxTest, SizesAreHeldToTheirRangeWhileTypingAndOnLeavingTheField) {
    Open();
    // Too wide while typing: 1024 at once, with the width's message.
    EXPECT_TRUE(rectest::OneMessageBox([&] { Field(kWidthField).SetText("2000"); }));
    EXPECT_EQ(Field(kWidthField).GetText(), "1024");
    EXPECT_EQ(settings->GetCurrentSize(), CSize(1024, 480));

    // Too low passes while typing, and is not stored; leaving the field makes it 32, with the message.
    EXPECT_FALSE(rectest::OneMessageBox([&] { Field(kHeightField).SetText("10"); }));
    EXPECT_EQ(Field(kHeightField).GetText(), "10");
    EXPECT_EQ(settings->GetCurrentSize(), CSize(1024, 480));
    EXPECT_TRUE(rectest::OneMessageBox([&] { panel->OnKillFocusSnapshotHeight(); }));
    EXPECT_EQ(Field(kHeightField).GetText(), "32");
    EXPECT_EQ(settings->GetCurrentSize(), CSize(1024, 32));

    // Within the range nothing is said; text that is no number reads as 0 and becomes 32 on leaving.
    EXPECT_FALSE(rectest::OneMessageBox([&] { Field(kHeightField).SetText("288"); }));
    EXPECT_FALSE(rectest::OneMessageBox([&] { panel->OnKillFocusSnapshotHeight(); }));
    EXPECT_EQ(settings->GetCurrentSize(), CSize(1024, 288));
    Field(kWidthField).SetText("wide");
    EXPECT_TRUE(rectest::OneMessageBox([&] { panel->OnKillFocusSnapshotWidth(); }));
    EXPECT_EQ(settings->GetCurrentSize(), CSize(32, 288));

    // The delay is taken as typed.
    Field(kDelayField).SetText("7");
    EXPECT_EQ(settings->GetDelay(), 7);
}

TEST_F(SnapshotToolboxTest, PresetMenuListsTheDefaultEntryThenThePresetsInByteOrder) {
    for (const auto& [name, size] : std::vector<std::pair<const char*, CSize>>{
             {"small", CSize(320, 240)}, {"Big", CSize(800, 600)}, {"Tiny", CSize(64, 48)}}) {
        settings->SetCurrentSize(size);
        ASSERT_TRUE(settings->InsertPreset(name));
    }
    settings->SetCurrentSize(CSize(640, 480));
    Open();
    CMMenu& menu = *panel->GetMenuForTesting();
    ASSERT_EQ(menu.GetNbrOfItems(), 4);
    std::vector<std::string> items;
    for (int id = 0; id < 4; ++id)
        items.emplace_back(menu.GetItemString(id));
    EXPECT_EQ(items, (std::vector<std::string>{"Default", "Big", "Tiny", "small"}));

    CMMenuSelectionMsg small(CSnapshotToolbox::kPresetMenu, 3, "small");
    panel->Receive(&small);
    EXPECT_EQ(Field(kWidthField).GetText(), "320");
    EXPECT_EQ(Button(kPresetButton).GetCaption(), "small");
    EXPECT_TRUE(Button(kDeleteButton).IsEnabled());
    EXPECT_FALSE(Button(kSaveButton).IsEnabled());
    CMMenuSelectionMsg standard(CSnapshotToolbox::kPresetMenu, 0, "Default");
    panel->Receive(&standard);
    EXPECT_EQ(settings->GetCurrentSize(), CSize(640, 480));
    // An entry whose preset has gone changes nothing.
    CMMenuSelectionMsg gone(CSnapshotToolbox::kPresetMenu, 7, "Gone");
    panel->Receive(&gone);
    EXPECT_EQ(settings->GetCurrentSize(), CSize(640, 480));

    // Delete removes the preset of the current size from the menu and the settings.
    panel->Receive(&small);
    panel->OnClickDeleteButton();
    EXPECT_EQ(menu.GetNbrOfItems(), 3);
    EXPECT_EQ(settings->GetPresetCount(), 2);
    EXPECT_EQ(Button(kPresetButton).GetCaption(), "");
}

TEST_F(SnapshotToolboxTest, SavingAPresetAsksForANameAndRefusesTheDefaultEntrysName) {
    Open();
    Field(kWidthField).SetText("320");
    Field(kHeightField).SetText("240");
    auto name = [](const std::string& text) {
        return DialogScript::Step{kSaveName, [text](HWND dialog) {
                                      rectest::Type(text);
                                      rectest::ClickItem(dialog, kSaveOk);
                                  }};
    };
    {
        // The default entry's name in another case is refused and the name is asked again.
        DialogScript script({name("DEFAULT"), DialogScript::Click(kMessageOk), name("Small")});
        panel->OnClickSaveButton();
        EXPECT_TRUE(script.Done());
    }
    EXPECT_EQ(settings->GetCurrentPresetName(), CString("Small"));
    EXPECT_EQ(panel->GetMenuForTesting()->GetNbrOfItems(), 2);
    EXPECT_EQ(Button(kPresetButton).GetCaption(), "Small");

    // Replacing it, the name in another case: No asks for the name again, Yes takes the sizes in the fields.
    // The width field keeps the focus through the boxes, and loses it to each of them.
    Field(kWidthField).SetText("352");
    Field(kHeightField).SetText("288");
    Field(kWidthField).SetFocus();
    {
        DialogScript script({name("small"), DialogScript::Click(kNo), name("small"), DialogScript::Click(kYes)});
        panel->OnClickSaveButton();
        EXPECT_TRUE(script.Done());
    }
    ASSERT_EQ(settings->GetPresetCount(), 1);
    EXPECT_EQ(static_cast<const CSize&>(*settings->GetPresets().at("small")), CSize(352, 288));
    EXPECT_EQ(panel->GetMenuForTesting()->GetNbrOfItems(), 2);
    EXPECT_EQ(Button(kPresetButton).GetCaption(), "small");

    // Saved presets are 8 bytes each under "Snapshot\Presets".
    panel.reset();
    settings.reset();
    telvio::testing::ToolResult stored = telvio::testing::RunTool(REGTOOL_PATH, {"get", kPresets, "small"});
    EXPECT_EQ(stored.out, "6001000020010000\n");
}

TEST_F(SnapshotToolboxTest, ReplacingNeverLosesAPresetToASizeThatCannotBeSaved) {
    settings->SetCurrentSize(CSize(320, 240));
    settings->InsertPreset("Small");
    settings->SetCurrentSize(CSize(100, 100));
    settings->InsertPreset("Square");
    Open();
    CMMenuSelectionMsg square(CSnapshotToolbox::kPresetMenu, 2, "Square");
    panel->Receive(&square);
    // Saving 320 x 240 (Small's size) as "Square": after Yes nothing can be added, so Square stays.
    Field(kWidthField).SetText("320");
    Field(kHeightField).SetText("240");
    DialogScript script({{kSaveName,
                          [](HWND dialog) {
                              rectest::Type("Square");
                              rectest::ClickItem(dialog, kSaveOk);
                          }},
                         DialogScript::Click(kYes)});
    panel->OnClickSaveButton();
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(settings->GetPresetCount(), 2);
    EXPECT_EQ(static_cast<const CSize&>(*settings->GetPresets().at("Square")), CSize(100, 100));
}

TEST_F(SnapshotToolboxTest, QualityIsAskedOfTheControllerAndARefusalPutsTheSliderBack) {
    Open();
    panel->OnQualitySliderChange(15);
    ASSERT_EQ(controller.qualities.size(), 1u);
    EXPECT_FLOAT_EQ(controller.qualities[0], 15.0f / 21.0f);
    controller.accept = false;
    panel->OnQualitySliderChange(3);
    EXPECT_EQ(panel->GetSliderForTesting()->GetCurrentPosition(), 10);
    EXPECT_FALSE(panel->GetSliderForTesting()->IsWindowEnabled());
}

TEST_F(SnapshotToolboxTest, OnlyLowerCaseBmpAndJpgFilesAreTaken) {
    Open();
    EXPECT_TRUE(rectest::OneMessageBox([&] { EXPECT_FALSE(panel->TakeChosenFile("C:\\Shots\\picture.JPG")); }));
    EXPECT_EQ(settings->GetFileName(), CString("C:\\Documents\\Telvio.bmp"));
    EXPECT_FALSE(rectest::OneMessageBox([&] { EXPECT_TRUE(panel->TakeChosenFile("C:\\Shots\\picture.jpg")); }));
    EXPECT_EQ(settings->GetSnapshotFileFormat(), 1);
    EXPECT_EQ(settings->GetFileName(), CString("C:\\Shots\\picture.jpg"));
    EXPECT_TRUE(panel->TakeChosenFile("C:\\Shots\\picture.bmp"));
    EXPECT_EQ(settings->GetSnapshotFileFormat(), 0);

    const struct {
        const char* path;
        const char* shown;
    } names[] = {
        {"C:\\Shots\\abcdefghijklmnopqrstuvwxyz0123456789.png", "abcdefghijklmno...z0123456789.png"},
        {"C:\\Shots\\exactly-thirty-five-characters.bmpx", "exactly-thirty-five-characters.bmpx"},
        {"plain.gif", "plain.gif"},
    };
    for (const auto& n : names)
        EXPECT_EQ(ShortFileName(n.path), CString(n.shown)) << n.path;
}

TEST_F(SnapshotToolboxTest, TheSaveDialogOffersTheStoredFormatFirstAndItsChoiceIsChecked) {
    namespace tt = telvio::testing;
    tt::ResetFileDialogs();
    std::filesystem::create_directories(HostPath("drive_c/Documents"));
    std::filesystem::create_directories(HostPath("drive_c/Shots"));
    Open();
    // A JPEG name typed under the second filter; the dialog starts in the stored file's folder.
    tt::ScriptFileDialog({true, "C:\\Shots\\frame", 2, true});
    panel->OnClickSaveAsButton();
    EXPECT_EQ(settings->GetFileName(), CString("C:\\Shots\\frame.jpg"));
    EXPECT_EQ(settings->GetSnapshotFileFormat(), 1);
    tt::FileDialogShown shown = tt::FileDialogsShown().back();
    EXPECT_EQ(shown.folder, "C:\\Documents");
    EXPECT_EQ(shown.name, "Telvio");
    EXPECT_EQ(shown.defaultExtension, "bmp");
    ASSERT_EQ(shown.filters.size(), 2u);
    EXPECT_EQ(shown.filters[0].first, "Bitmap Files (*.bmp)");

    // Now JPEG first; the folder has gone, so the dialog starts at the drive's root; capitals are refused.
    std::filesystem::remove_all(HostPath("drive_c/Shots"));
    tt::ScriptFileDialog({true, "frame.BMP", 0, true});
    EXPECT_TRUE(rectest::OneMessageBox([&] { panel->OnClickSaveAsButton(); }));
    shown = tt::FileDialogsShown().back();
    EXPECT_EQ(shown.filters[0].first, "JPEG Files (*.jpg)");
    EXPECT_EQ(shown.folder, "C:\\");
    EXPECT_EQ(shown.name, "frame");
    EXPECT_EQ(settings->GetFileName(), CString("C:\\Shots\\frame.jpg"));
    tt::ResetFileDialogs();
}

TEST_F(SnapshotToolboxTest, ThePanelIsReadableInBothLooks) {
    Open();
    for (const char* look : {"Vorkel", "Noctis"}) {
        SwitchLook((std::string("KestoBmp") + look + ".dll").c_str());
        CCommandNewLookMsg change(look);
        panel->Receive(&change);
        telvio::testing::PumpMessages();
        const std::string name = std::string("snapshot panel, ") + look;
        ScreenShot(panel->GetSafeHwnd(), name);
        EXPECT_EQ(layoutcheck::Describe(name, layoutcheck::CheckDialog(panel->GetSafeHwnd())), "");
    }
}

// Tab into a size field selects its text, so that what is typed replaces the size instead of running on.
TEST_F(SnapshotToolboxTest, TabIntoASizeFieldSelectsItsTextSoTypingReplacesIt) {
    Open();
    auto press = [&](UINT vk) {
        telvio::testing::PressKey(vk);
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (CWnd::WalkPreTranslateTree(panel->GetSafeHwnd(), &msg))
                continue;
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    };
    Field(kWidthField).SetFocus();
    press(VK_TAB);
    ASSERT_TRUE(::IsChild(Field(kHeightField).GetSafeHwnd(), ::GetFocus()) ||
                ::GetFocus() == Field(kHeightField).GetSafeHwnd());
    for (UINT digit : {'3', '6', '0'})
        press(digit);
    EXPECT_EQ(Field(kHeightField).GetText(), "360");
    EXPECT_EQ(settings->GetCurrentSize(), CSize(640, 360));
}
