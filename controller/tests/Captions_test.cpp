// Captions in the running program on METRO 3, the station that sends them: the caption panel turns them on over
// the live video and into an export file, the display toggles back to where it was, and a keyword found with the
// record action starts a recording after the hit was passed on to the panels.
#include "OverlayItems.h"
#include "ProgramFixture.h"

#include "CCEngine.h"
#include "CCKeywordDetectionMsg.h"
#include "CCSettings.h"
#include "CCToolbox.h"
#include "ClosedCaptioningOverlay.h"
#include "KeywordList.h"
#include "VideoPlaybackDevice.h"
#include "messaging/PanelMessages.h"
#include "uikit/MMenuSelectionMsg.h"

#include "sim/signal/World.h"

namespace {

using namespace programtest;

class ProgramCaptions : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        if (HasFatalFailure())
            return;
        std::filesystem::create_directories(HostPath("drive_c/Captions"));
        SetUserInt("Software\\Vorkel\\Telvio\\TV\\Channels", "Last channel", 3);
        RecordInto("C:\\Rec\\Keyword.avi");
    }
    void TearDown() override {
        panel_.reset();
        ProgramTest::TearDown();
    }
    // The caption panel wired as the controller wires its panels: it hears the controller and the device, the
    // controller hears it.
    void OpenPanel() {
        panel_ = std::make_unique<CCCToolbox>(command_, command_, command_->GetCCSettings());
        command_->CReceiver::AddToDispatcher(panel_.get());
        panel_->AddToDispatcher(command_->GetPlaybackDevice());
        CToolboxShowMsg show(CCCToolbox::kToolboxID, 1);
        command_->Receive(&show);
        Show(200);
        ASSERT_TRUE(panel_->IsCreated());
    }
    void Press(UINT id, bool on) {
        panel_->GetButtonForTesting(id)->SetCheck(on ? TRUE : FALSE);
        if (id == kShowButton)
            panel_->OnClickShowBtn();
        else
            panel_->OnClickExportToFileBtn();
    }
    template <class F> bool Until(F condition, DWORD milliseconds) {
        for (DWORD t = 0; t < milliseconds && !condition(); t += 200)
            Show(200);
        return condition();
    }
    static const std::vector<std::string>& Sentences() {
        return telvio::sim::World::Default().Find("METRO 3")->captions;
    }

    static constexpr UINT kShowButton = 1104, kExportButton = 1110;
    std::unique_ptr<CCCToolbox> panel_;
};

TEST_F(ProgramCaptions, ThePanelShowsThemOverLiveVideoAndExportsThem) {
    ASSERT_TRUE(Start());
    OpenPanel();
    CCCSettings* settings = command_->GetCCSettings();
    CMMenuSelectionMsg service(CCCToolbox::kServiceMenu, 0, ""); // caption channel 1
    panel_->Receive(&service);
    EXPECT_EQ(settings->GetCCType(), AM_L21_CCSERVICE_Caption1);

    Press(kShowButton, true);
    EXPECT_TRUE(settings->GetShow());
    EXPECT_TRUE(Until([&] { return OverlayHolds<CClosedCaptioningOverlay>(command_); }, 20000))
        << "captions over the live video";

    settings->SetFileName("C:\\Captions\\Metro.txt");
    Press(kExportButton, true);
    EXPECT_TRUE(command_->GetCCEngine()->IsExporting());
    EXPECT_TRUE(settings->GetExporting());
    Show(20000);
    Press(kExportButton, false);
    EXPECT_FALSE(command_->GetCCEngine()->IsExporting());
    std::ifstream in(HostPath("drive_c/Captions/Metro.txt"));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bool sentence = false;
    for (const std::string& s : Sentences())
        sentence |= text.find(s.substr(0, 16)) != std::string::npos;
    EXPECT_TRUE(sentence) << text;
    // A second export goes to the next free name; the first is kept.
    Press(kExportButton, true);
    Press(kExportButton, false);
    EXPECT_TRUE(std::filesystem::exists(HostPath("drive_c/Captions/Metro001.txt")));

    // Toggled twice, display and setting are where they were.
    for (int i = 0; i < 2; ++i) {
        CCommandSetupCCMsg toggle(CCommandSetupCCMsg::kToggleDisplay);
        command_->Receive(&toggle);
        EXPECT_TRUE(toggle.IsAccepted());
        EXPECT_EQ(settings->GetShow(), i == 1);
    }
    // A service the parser does not know is refused and not stored.
    CCommandSetupCCMsg unknown(CCommandSetupCCMsg::kService, 9);
    command_->Receive(&unknown);
    EXPECT_FALSE(unknown.IsAccepted());
    EXPECT_EQ(settings->GetCCType(), AM_L21_CCSERVICE_Caption1);
    Press(kShowButton, false);
}

TEST_F(ProgramCaptions, AKeywordHitWithTheRecordActionIsPassedOnAndThenRecords) {
    ASSERT_TRUE(Start());
    CCCSettings* settings = command_->GetCCSettings();
    settings->GetKeywordList()->AddWord("SIMULATED");
    settings->SetKeywordDetection(3);
    settings->SetRecTime(0.1f); // six seconds
    settings->SetDelay(600);    // one hit
    CCommandSetupCCMsg service(CCommandSetupCCMsg::kService, AM_L21_CCSERVICE_Caption1);
    command_->Receive(&service);
    ui_.Clear();
    CCommandSetupCCMsg detect(CCommandSetupCCMsg::kKeywordDetection, 1);
    command_->Receive(&detect);
    ASSERT_TRUE(detect.IsAccepted());
    ASSERT_TRUE(Until([&] { return command_->IsRecording(); }, 40000)) << ErrorLog();
    const CString file = command_->GetRecordFile();
    EXPECT_STREQ(file, "C:\\Rec\\Keyword.avi");
    const auto types = ui_.types;
    const auto hit = std::find(types.begin(), types.end(), std::type_index(typeid(CCCKeywordDetectionMsg)));
    const auto record = std::find(types.begin(), types.end(), std::type_index(typeid(CCommandMediaControlMsg)));
    ASSERT_NE(hit, types.end()) << "the hit reaches the panels";
    ASSERT_NE(record, types.end());
    EXPECT_LT(hit - types.begin(), record - types.begin()) << "the hit is passed on before the recording starts";
    EXPECT_NE(std::find(ui_.media.begin(), ui_.media.end(), 52), ui_.media.end()) << "a recording of kind 2";
    // The record time ends it.
    EXPECT_TRUE(Until([&] { return !command_->IsRecording(); }, 12000));
    CCommandSetupCCMsg off(CCommandSetupCCMsg::kKeywordDetection, 0);
    command_->Receive(&off);
    const std::string probe = capturetest::RunCommand(
        "ffprobe -v error -count_frames -show_entries stream=codec_type,nb_read_frames -of csv=p=0 '" +
        HostPath("drive_c/Rec/Keyword.avi") + "'");
    EXPECT_NE(probe.find("video,"), std::string::npos) << probe;
}

} // namespace
