// The record panel over the installed prefix: each video type with the controls it allows, the data-rate bar
// against the drive's measured speed, the first show on an unmeasured drive running the disk benchmark, the
// volume control it starts and closes, presets saved and deleted, the frame-rate field's range and the file
// chosen in the save dialog; a receiver that logs stands for the controller and the timer-program panel.
#include "RecordToolbox.h"

#include "LayoutCheck.h"
#include "MPEG2Toolbox.h"
#include "RecordPreset.h"
#include "RecordPresetInUseMsg.h"
#include "RecordSettings.h"
#include "RecordingFormats.h"
#include "RecordingTestSupport.h"
#include "SettingsTestSupport.h"
#include "TimerPresetInUseMsg.h"
#include "UikitTestSupport.h"

#include "messaging/ChannelMessages.h"
#include "messaging/ControllerRequestMessages.h"
#include "messaging/PanelMessages.h"
#include "messaging/PlaybackMessages.h"
#include "messaging/WindowMessages.h"
#include "testing/Drives.h"
#include "testing/FileDialogs.h"
#include "uikit/MMenu.h"
#include "uikit/MMenuSelectionMsg.h"

#include "mfc/COleControlContainer.h"
#include "mfc/COleControlSite.h"
#include "shell/commdlg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

namespace {

using rectest::CaptureDeviceRates;

using rectest::DialogScript;
namespace tt = telvio::testing;

constexpr UINT kRecordButton = 1246, kPresetButton = 1052, kSaveButton = 1048, kDeleteButton = 1044;
constexpr UINT kTypeButton = 1070, kSizeButton = 1072, kQualityButton = 1059, kChannelsButton = 1060;
constexpr UINT kBitsButton = 1066, kSamplingButton = 1068, kFileLabel = 1056, kDurationLabel = 1203;
constexpr int kMessageOk = 1028, kMessageCancel = 1175, kMessageText = 1029, kSaveName = 1025, kSaveOk = 1024;
const char kResultsKey[] = "Software\\Vorkel\\Telvio\\DiskrateResults";
const char kProgramFolder[] = "C:\\Program Files\\Vorkel\\Telvio";

// The controller's part (the offered types, presets loaded, transport requests logged) and the timer-program
// panel's (which presets its programs use).
class Controller : public CReceiver {
public:
    ~Controller() override { RemoveFromAllDispatchers(); }
    void Receive(CMessage* message) override {
        const std::type_info& type = typeid(*message);
        if (type == typeid(CCommandQueryCaptureFormatMsg)) {
            auto* query = static_cast<CCommandQueryCaptureFormatMsg*>(message);
            for (const auto& [id, name] : formats)
                query->GetFormats()[id] = name;
            query->SetCurrentFormat(settings->GetVideoType());
            query->SetAccepted();
        } else if (type == typeid(CCommandMediaControlMsg)) {
            auto* media = static_cast<CCommandMediaControlMsg*>(message);
            log.push_back("media " + std::to_string(media->GetCommand()) + " " + std::to_string(media->GetArgument()));
        } else if (type == typeid(CCommandLoadPresetMsg)) {
            auto* load = static_cast<CCommandLoadPresetMsg*>(message);
            log.push_back("load " + std::string(load->GetPresetName()));
            settings->SetCurrentPreset(load->GetPresetName());
            panel->Receive(message); // relayed
        } else if (type == typeid(CRecordPresetInUseMsg)) {
            auto* ask = static_cast<CRecordPresetInUseMsg*>(message);
            log.push_back("in use? " + std::string(ask->GetName()));
            CTimerPresetInUseMsg answer(ask->GetName(), !programs.empty(), programs);
            panel->Receive(&answer);
        } else if (type == typeid(CAlwaysOnTopMessage)) {
            log.push_back("on top " + std::to_string(static_cast<CAlwaysOnTopMessage*>(message)->GetOn()));
        }
    }
    std::map<int, CString> formats{{0, "MJPEG"}, {1, "Uncompressed"}, {2, "MPEG-2"}};
    std::vector<CString> programs;
    std::vector<std::string> log;
    CRecordSettings* settings = nullptr;
    CReceiver* panel = nullptr;
};

void StoreSpeed(const char* drive, const char* kilobytes) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kResultsKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, drive, 0, REG_SZ, reinterpret_cast<const BYTE*>(kilobytes),
                   static_cast<DWORD>(std::strlen(kilobytes) + 1));
    RegCloseKey(key);
}

std::string StoredSpeed(const char* drive) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kResultsKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return "(none)";
    char text[64] = {};
    DWORD size = sizeof text - 1, type = 0;
    const LONG result = RegQueryValueExA(key, drive, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    return result == ERROR_SUCCESS ? text : "(none)";
}

// The text control's caption of a message box.
std::string BoxText(HWND box) {
    COleControlContainer* container = COleControlContainer::FromWindow(box);
    COleControlSite* site = container ? container->FindItem(kMessageText) : nullptr;
    if (!site)
        return {};
    CString caption;
    site->GetProperty(-518, VT_BSTR, &caption);
    return static_cast<LPCSTR>(caption);
}

class RecordToolboxTest : public uikittest::UikitTest {
protected:
    void SetUp() override {
        UikitTest::SetUp();
        if (HasFatalFailure())
            return;
        CRecordPreset::SetDataRateInterface(&rates_);
        tt::ResetFileDialogs();
        std::filesystem::create_directories(HostPath("drive_c/Documents"));
        settings = std::make_unique<CRecordSettings>("C:\\Documents", 0);
        CRecordingFormats::GetVideoCaptureFormats(settings->GetCaptureFormats(), 1, 1000, 1);
        settings->SetVideoType(settings->GetVideoType());
        controller.settings = settings.get();
    }
    void TearDown() override {
        panel.reset();
        settings.reset();
        CRecordPreset::SetDataRateInterface(nullptr);
        tt::ResetFileDialogs();
        UikitTest::TearDown();
    }
    // Shows the panel for the first time (the drive's speed is stored unless told otherwise).
    void Open(bool audio = true, int family = 1, const char* programFolder = kProgramFolder) {
        panel = std::make_unique<CRecordToolbox>(nullptr, &dispatcher, settings.get(), programFolder, audio, family);
        controller.panel = panel.get();
        controller.AddToDispatcher(panel.get());
        CToolboxShowMsg show(CRecordToolbox::kToolboxID, true);
        panel->Receive(&show);
        ASSERT_TRUE(panel->IsCreated());
    }
    void Choose(int menu, int item) {
        CMMenu* m = panel->GetMenuForTesting(menu);
        CMMenuSelectionMsg selection(menu, item, m->GetItemString(item));
        panel->Receive(&selection);
    }
    CQuorvelCtrlEx& Button(UINT id) { return *panel->GetButtonForTesting(id); }
    // Runs the call; the texts of the one-button boxes it brought up (each answered with OK).
    template <class F> std::vector<std::string> Messages(F call, int expected = 1) {
        std::vector<std::string> texts;
        std::vector<DialogScript::Step> steps;
        for (int i = 0; i < expected; ++i)
            steps.push_back({kMessageOk, [&texts](HWND box) {
                                 texts.push_back(BoxText(box));
                                 rectest::ClickItem(box, kMessageOk);
                             }});
        DialogScript script(steps);
        call();
        return texts;
    }

    CaptureDeviceRates rates_;
    CDispatcher dispatcher;
    Controller controller;
    std::unique_ptr<CRecordSettings> settings;
    std::unique_ptr<CRecordToolbox> panel;
};

} // namespace

TEST_F(RecordToolboxTest, EachVideoTypeShowsItsControls) {
    StoreSpeed("C:\\", "30000");
    Open();
    struct Case {
        int type;
        const char* name;
        bool quality, sampling, bits, readOnlyRate;
        const char* extension;
    } cases[] = {
        {1, "Uncompressed", false, true, true, false, ".avi"},
        {2, "MPEG-2", true, false, false, true, ".mpg"},
        {0, "MJPEG", true, true, true, false, ".avi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Choose(CRecordToolbox::kTypeMenu, c.type);
        EXPECT_EQ(settings->GetVideoType(), c.type);
        EXPECT_EQ(Button(kTypeButton).GetCaption(), c.name);
        EXPECT_EQ(Button(kQualityButton).IsEnabled() != FALSE, c.quality);
        EXPECT_EQ(Button(kSamplingButton).IsEnabled() != FALSE, c.sampling);
        EXPECT_EQ(Button(kBitsButton).IsEnabled() != FALSE, c.bits);
        EXPECT_TRUE(Button(kChannelsButton).IsEnabled());
        EXPECT_EQ(panel->GetFrameRateFieldForTesting()->GetReadOnly() != 0, c.readOnlyRate);
        const std::string file(settings->GetFileName());
        EXPECT_EQ(file.substr(file.size() - 4), c.extension);
        EXPECT_EQ(std::string(panel->GetLabelForTesting(kFileLabel)->GetCaption()), file);
        // The size button offers the type's sizes.
        EXPECT_EQ(panel->GetMenuForTesting(CRecordToolbox::kSizeMenu)->GetNbrOfItems(),
                  static_cast<int>(settings->GetSizes().size()));
        tt::PumpMessages();
        ScreenShot(panel->GetSafeHwnd(), std::string("record-panel-") + c.name);
        if (c.type == 1) {
            EXPECT_EQ(settings->GetVideoQuality(), 2);
        }
        if (c.type == 2) {
            EXPECT_EQ(settings->GetAudioSamplingRate(), 44100);
            EXPECT_EQ(settings->GetBitsPerAudioSample(), 16);
            EXPECT_EQ(panel->GetFrameRateFieldForTesting()->GetText(), "30.00");
        }
    }
    // A size item of the menu sets both numbers, read from its text.
    CMMenu* sizes = panel->GetMenuForTesting(CRecordToolbox::kSizeMenu);
    ASSERT_GE(sizes->GetNbrOfItems(), 2);
    struct Size {
        const char* item;
        CSize size;
    } items[] = {{"176 x 120", CSize(176, 120)}, {"1024 x 768", CSize(1024, 768)}, {"96 x 72", CSize(96, 72)}};
    for (const Size& item : items) {
        SCOPED_TRACE(item.item);
        CMMenuSelectionMsg chosen(CRecordToolbox::kSizeMenu, 0, item.item);
        panel->Receive(&chosen);
        EXPECT_EQ(settings->GetVideoSize(), item.size);
    }
    CMMenuSelectionMsg small(CRecordToolbox::kSizeMenu, 0, "176 x 120");
    panel->Receive(&small);
    EXPECT_EQ(Button(kSizeButton).GetCaption(), "176 x 120");
}

TEST_F(RecordToolboxTest, VideoOnlyDisablesTheAudioButtonsAndVideoAndAudioEnablesThemAgain) {
    StoreSpeed("C:\\", "30000");
    Open();
    const float both = settings->GetDataRate();
    struct Case {
        int item;
        const char* caption;
        int audio;
    } cases[] = {{1, "Video only", 0}, {0, "Video+audio", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        Choose(CRecordToolbox::kRecordMenu, c.item);
        EXPECT_EQ(settings->GetRecordVideo(), 1);
        EXPECT_EQ(settings->GetRecordAudio(), c.audio);
        EXPECT_EQ(Button(kRecordButton).GetCaption(), c.caption);
        for (UINT id : {kChannelsButton, kBitsButton, kSamplingButton, 1074u})
            EXPECT_EQ(Button(id).IsEnabled() != FALSE, c.audio == 1) << id;
        EXPECT_FLOAT_EQ(panel->GetBarForTesting()->GetValue(), settings->GetDataRate());
    }
    EXPECT_FLOAT_EQ(settings->GetDataRate(), both);
}

TEST_F(RecordToolboxTest, TheBenchmarkIsNotOfferedWhileBusyOrForADriveThatIsNotThere) {
    StoreSpeed("C:\\", "30000");
    std::filesystem::create_directories(HostPath("hosts/e"));
    ASSERT_TRUE(tt::MapDriveForTesting('E', HostPath("hosts/e"), DRIVE_FIXED, "Data"));
    Open();
    settings->SetFileName("E:\\clip.avi"); // a drive never measured
    CToolboxShowMsg hide(CRecordToolbox::kToolboxID, 0), show(CRecordToolbox::kToolboxID, 1);
    // Shown again: whether the question came (declined if it did).
    auto asked = [&] {
        DialogScript script({DialogScript::Click(kMessageCancel)});
        panel->Receive(&hide);
        panel->Receive(&show);
        return script.StepsRun() == 1;
    };
    auto accepted = [](CCommandMessage& message) -> CCommandMessage& {
        message.SetAccepted();
        return message;
    };
    CCommandMediaControlMsg record(CCommandMediaControlMsg::kRecord, 0), play(CCommandMediaControlMsg::kPlay, 0);
    CCommandMediaControlMsg stop(CCommandMediaControlMsg::kStop, 0), refusedStop(CCommandMediaControlMsg::kStop, 0);
    CCommandMediaControlMsg pause(CCommandMediaControlMsg::kPause, 0);
    CCommandTimeshiftStartMsg shiftOn(true), shiftOff(false);
    CTimeshiftStartMsg shiftStarted(1), shiftEnded(0);
    // Rows after "playing" send no Stop: a flag they leave set shows below as no question.
    struct Case {
        const char* name;
        std::vector<CMessage*> busy, idle;
    } cases[] = {
        {"recording", {&accepted(record)}, {&accepted(stop)}},
        {"a stop refused keeps the recording", {&record, &refusedStop}, {&stop}},
        {"playing", {&accepted(play)}, {&stop}},
        {"time shifting", {&shiftOn}, {&shiftOff}},
        {"played on in time shift", {&shiftOn, &accepted(pause), &play}, {&shiftOff}},
        {"time shift the remote started, played on in it", {&shiftStarted, &pause, &play}, {&shiftEnded}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (CMessage* message : c.busy)
            panel->Receive(message);
        EXPECT_FALSE(asked());
        for (CMessage* message : c.idle)
            panel->Receive(message);
    }
    // A drive that is not there, or whose entry points nowhere, is not offered for measuring.
    ASSERT_TRUE(tt::MapDriveForTesting('K', HostPath("hosts/gone"), DRIVE_FIXED));
    for (const char* file : {"Q:\\clip.avi", "K:\\clip.avi"}) {
        settings->SetFileName(file);
        EXPECT_FALSE(asked()) << file;
    }
    settings->SetFileName("E:\\clip.avi");
    EXPECT_TRUE(asked()) << "nothing in progress";
    EXPECT_FALSE(asked()) << "asked once";
    EXPECT_TRUE(controller.log.empty()) << "declined: nothing paused";
}

// The drive question accepted: the picture is paused around the measurement unless it is paused already. A
// pause that ended (a play, a stop, the end of time shift) holds no more. The benchmark program is not in the
// folder given, so only the requests around it are seen.
TEST_F(RecordToolboxTest, TheMeasurementPausesThePictureUnlessAPauseStillHolds) {
    StoreSpeed("C:\\", "30000");
    std::filesystem::create_directories(HostPath("hosts/e"));
    ASSERT_TRUE(tt::MapDriveForTesting('E', HostPath("hosts/e"), DRIVE_FIXED, "Data"));
    auto accepted = [](CCommandMessage& message) -> CCommandMessage& {
        message.SetAccepted();
        return message;
    };
    CCommandMediaControlMsg play(CCommandMediaControlMsg::kPlay, 0), stop(CCommandMediaControlMsg::kStop, 0);
    CCommandMediaControlMsg pause(CCommandMediaControlMsg::kPause, 0), resume(CCommandMediaControlMsg::kPause, 0);
    CCommandTimeshiftStartMsg shiftOn(true), shiftOff(false);
    CTimeshiftStartMsg shiftStarted(1), shiftEnded(0);
    const std::vector<std::string> pausedAround{"media 2 1", "media 2 1"}, none;
    struct Case {
        const char* name;
        std::vector<CMessage*> before;
        std::vector<std::string> requests;
    } cases[] = {
        {"nothing before", {}, pausedAround},
        {"the live picture paused", {&accepted(pause)}, none},
        {"paused and resumed by a second pause", {&accepted(pause), &resume}, pausedAround},
        {"a paused file stopped", {&accepted(play), &accepted(pause), &accepted(stop)}, pausedAround},
        {"paused and played on in time shift", {&shiftOn, &accepted(pause), &accepted(play), &shiftOff}, pausedAround},
        {"time shift ended while paused", {&shiftStarted, &accepted(pause), &shiftEnded}, pausedAround},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings->SetFileName("C:\\clip.avi");
        Open(true, 1, "C:\\Nowhere");
        for (CMessage* message : c.before)
            panel->Receive(message);
        controller.log.clear();
        settings->SetFileName("E:\\clip.avi"); // a drive never measured
        DialogScript script({DialogScript::Click(kMessageOk)});
        CToolboxShowMsg hide(CRecordToolbox::kToolboxID, 0), show(CRecordToolbox::kToolboxID, 1);
        panel->Receive(&hide);
        panel->Receive(&show);
        EXPECT_TRUE(script.Done()) << "asked";
        EXPECT_EQ(controller.log, c.requests);
    }
}

TEST_F(RecordToolboxTest, TheBarSetsTheRateAgainstTheDrivesSpeedAndWarnsOnce) {
    // No measured speed (the question declined): the default scale.
    const double fitsBeforeOpen = static_cast<double>(settings->GetMaxDuration());
    {
        DialogScript script({DialogScript::Click(kMessageCancel)});
        Open();
        EXPECT_TRUE(script.Done());
    }
    CBrisko& bar = *panel->GetBarForTesting();
    const float rate = settings->GetDataRate();
    ASSERT_GT(rate, 1.0f);
    ASSERT_LT(rate, 10.0f);
    EXPECT_FLOAT_EQ(bar.GetMax(), 29.17f);
    EXPECT_FLOAT_EQ(bar.GetThreshold1(), 29.17f);
    EXPECT_FLOAT_EQ(bar.GetThreshold2(), 29.17f);
    EXPECT_FLOAT_EQ(bar.GetValue(), rate);
    CString text;
    text.Format("%.2f MB/sec", static_cast<double>(rate));
    EXPECT_EQ(bar.GetText(), text);
    // The minutes that fit, from the drive's free space (which other programs change meanwhile).
    const std::string duration(panel->GetLabelForTesting(kDurationLabel)->GetCaption());
    ASSERT_NE(duration.find(" minutes"), std::string::npos) << duration;
    // The panel read the free space between the two readings here; another program writing or deleting large
    // files meanwhile moves it, so the caption must lie between them (within the rounding).
    const double fits = static_cast<double>(settings->GetMaxDuration());
    EXPECT_GT(fits, 0.0);
    const double low = std::min(fitsBeforeOpen, fits), high = std::max(fitsBeforeOpen, fits);
    EXPECT_GE(std::atof(duration.c_str()), low * 0.95 - 1) << duration;
    EXPECT_LE(std::atof(duration.c_str()), high * 1.05 + 1) << duration;

    // 10240 KB/s: a scale of 10 with marks at 6 and 8.
    StoreSpeed("C:\\", "10240");
    EXPECT_TRUE(Messages([&] { panel->UpdateBandwidth(); }, 0).empty());
    EXPECT_FLOAT_EQ(bar.GetMax(), 10.0f);
    EXPECT_FLOAT_EQ(bar.GetThreshold1(), 6.0f);
    EXPECT_FLOAT_EQ(bar.GetThreshold2(), 8.0f);
    EXPECT_FLOAT_EQ(bar.GetValue(), rate);
    EXPECT_EQ(bar.GetWarning(), 0);

    // Slower than the rate: the bar stops at the drive's speed, red, and the warning comes the first time only.
    StoreSpeed("C:\\", "1024");
    const std::vector<std::string> said = Messages([&] { panel->UpdateBandwidth(); });
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("higher than the drive can write"), std::string::npos);
    EXPECT_FLOAT_EQ(bar.GetValue(), 1.0f);
    EXPECT_EQ(bar.GetTextColor(), 255);
    EXPECT_EQ(bar.GetWarning(), 1);
    EXPECT_TRUE(Messages([&] { panel->UpdateBandwidth(); }, 0).empty());
    // A speed of 0 counts as none measured.
    StoreSpeed("C:\\", "0");
    panel->UpdateBandwidth();
    EXPECT_FLOAT_EQ(bar.GetMax(), 29.17f);
    EXPECT_EQ(bar.GetWarning(), 0);
    // So does a damaged one: below zero, not a number or past what a float holds.
    for (const char* damaged : {"-5", "nan", "1e999", "inf"}) {
        StoreSpeed("C:\\", damaged);
        panel->UpdateBandwidth();
        EXPECT_FLOAT_EQ(bar.GetMax(), 29.17f) << damaged;
        EXPECT_FLOAT_EQ(bar.GetValue(), rate) << damaged;
        EXPECT_EQ(bar.GetWarning(), 0) << damaged;
    }
}

TEST_F(RecordToolboxTest, FirstShowOnAnUnmeasuredDriveAsksAndRunsTheBenchmark) {
    // The benchmark's results dialog waits for OK: the user presses it once it shows. Meanwhile the panel,
    // waiting for the benchmark, still answers what is sent to it.
    std::atomic<bool> done{false};
    std::atomic<bool> answered{false};
    // A window of the panel's thread: what is sent to it is answered only while that thread handles messages.
    std::atomic<HWND> panelWindow{
        CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr)};
    ASSERT_NE(panelWindow.load(), nullptr);
    std::thread user([&] {
        for (int i = 0; i < 6000 && !done; ++i) {
            if (HWND results = FindWindowA(nullptr, "Benchmark Results")) {
                DWORD_PTR result = 0;
                if (HWND waiting = panelWindow.load())
                    answered = answered || SendMessageTimeoutA(waiting, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &result) != 0;
                PostMessageA(results, WM_COMMAND, IDOK, 0);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    {
        DialogScript script({DialogScript::Click(kMessageOk)});
        Open();
        EXPECT_TRUE(script.Done());
    }
    done = true;
    user.join();
    EXPECT_TRUE(answered) << "the panel answered while the benchmark ran";
    DestroyWindow(panelWindow.load());
    const std::string measured = StoredSpeed("C:\\");
    ASSERT_NE(measured, "(none)") << "the benchmark wrote the drive's speed";
    // Paused around the run, and resumed by the same request.
    EXPECT_EQ(controller.log, (std::vector<std::string>{"media 2 1", "media 2 1"}));
    double limit = std::atof(measured.c_str()) / 1024.0;
    if (limit <= 0)
        limit = 29.17;
    EXPECT_NEAR(panel->GetBarForTesting()->GetMax(), limit, 0.01);

    // Hidden and shown again: not asked again.
    CToolboxShowMsg hide(CRecordToolbox::kToolboxID, 0), show(CRecordToolbox::kToolboxID, 1);
    RegDeleteKeyA(HKEY_CURRENT_USER, kResultsKey);
    DialogScript none({});
    panel->Receive(&hide);
    panel->Receive(&show);
    EXPECT_EQ(controller.log.size(), 2u);
}

TEST_F(RecordToolboxTest, TheSecondClickOnTheVolumeButtonClosesTheVolumeControlItStarted) {
    StoreSpeed("C:\\", "30000");
    Open();
    HANDLE started = CreateEventA(nullptr, TRUE, FALSE, "Telvio Volume Control Started");
    ASSERT_NE(started, nullptr);
    panel->OnClickVolumeButton();
    HANDLE process = panel->GetVolumeProcessForTesting();
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(WaitForSingleObject(started, INFINITE), WAIT_OBJECT_0);
    CloseHandle(started);
    HANDLE watch = nullptr;
    ASSERT_TRUE(
        DuplicateHandle(GetCurrentProcess(), process, GetCurrentProcess(), &watch, 0, FALSE, DUPLICATE_SAME_ACCESS));
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(watch, &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE)) << "the volume control stays open";
    panel->OnClickVolumeButton();
    EXPECT_EQ(panel->GetVolumeProcessForTesting(), nullptr);
    EXPECT_EQ(WaitForSingleObject(watch, INFINITE), WAIT_OBJECT_0) << "closed by the second click";
    CloseHandle(watch);
    // A third click opens it again.
    panel->OnClickVolumeButton();
    EXPECT_NE(panel->GetVolumeProcessForTesting(), nullptr);
    panel->OnClickVolumeButton();
}

TEST_F(RecordToolboxTest, PresetsAreListedSavedAndDeletedUnlessATimerProgramUsesThem) {
    StoreSpeed("C:\\", "30000");
    settings->SetVideoType(2);
    ASSERT_TRUE(settings->InsertPreset("mpeg one"));
    settings->SetVideoType(0);
    settings->SetVideoQuality(0);
    ASSERT_TRUE(settings->InsertPreset("Low"));
    settings->SetCurrentPreset("Default");
    controller.formats.erase(2); // a machine without the MPEG encoder
    Open();
    CMMenu& presets = *panel->GetMenuForTesting(CRecordToolbox::kPresetsMenu);
    std::vector<std::string> listed;
    for (int i = 0; i < presets.GetNbrOfItems(); ++i)
        listed.emplace_back(presets.GetItemString(i));
    EXPECT_EQ(listed, (std::vector<std::string>{"Default", "Low"}));
    EXPECT_FALSE(Button(kSaveButton).IsEnabled());
    EXPECT_FALSE(Button(kDeleteButton).IsEnabled());

    // A preset chosen is loaded through the controller.
    CMMenuSelectionMsg low(CRecordToolbox::kPresetsMenu, 1, "Low");
    panel->Receive(&low);
    EXPECT_EQ(controller.log.back(), "load Low");
    EXPECT_EQ(Button(kPresetButton).GetCaption(), "Low");
    EXPECT_TRUE(Button(kDeleteButton).IsEnabled());

    // Saving: the default preset's name in another case is refused, then a new name is taken.
    Choose(CRecordToolbox::kSizeMenu, 0); // a size no preset has
    EXPECT_EQ(Button(kPresetButton).GetCaption(), "");
    EXPECT_TRUE(Button(kSaveButton).IsEnabled());
    auto name = [](const std::string& text) {
        return DialogScript::Step{kSaveName, [text](HWND dialog) {
                                      rectest::Type(text);
                                      rectest::ClickItem(dialog, kSaveOk);
                                  }};
    };
    {
        DialogScript script({name("dEFAULT"), DialogScript::Click(kMessageOk), name("Mine")});
        panel->OnClickSaveButton();
        EXPECT_TRUE(script.Done());
    }
    EXPECT_EQ(settings->GetCurrentPresetName(), CString("Mine"));
    EXPECT_EQ(presets.GetNbrOfItems(), 3);

    // Delete, while two timer programs use it: the message names them, nothing goes.
    controller.programs = {"News", "Film"};
    const std::vector<std::string> said = Messages([&] { panel->OnClickDeleteButton(); });
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0], "This preset cannot be deleted: it is used by the timer programs News, Film. ");
    EXPECT_EQ(settings->GetPresets().count("Mine"), 1u);
    // Used by none: gone from the menu and the settings.
    controller.programs.clear();
    panel->OnClickDeleteButton();
    EXPECT_EQ(settings->GetPresets().count("Mine"), 0u);
    EXPECT_EQ(presets.GetNbrOfItems(), 2);
}

TEST_F(RecordToolboxTest, TheFrameRateIsHeldToTheTypesRange) {
    StoreSpeed("C:\\", "30000");
    Open();
    CFendraCtl& field = *panel->GetFrameRateFieldForTesting();
    struct Case {
        const char* typed;
        bool leave;
        int messages;
        float stored;
        const char* shown;
    } cases[] = {
        {"12.5", false, 0, 12.5f, "12.5"}, // taken while typing
        {"40", false, 1, 30.0f, "30.00"},  // above the range at once
        {"0", false, 0, 0.0f, "0"},        // too low waits for the field to be left
        {"0", true, 1, 0.01f, "0.01"},     // and then is the lowest
        {"15", true, 0, 15.0f, "15.00"},   // rewritten on leaving
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const std::vector<std::string> said = Messages(
            [&] {
                if (std::string(field.GetText()) != c.typed || !c.leave)
                    field.SetText(c.typed);
                if (c.leave)
                    panel->OnKillfocusRecordFramerate();
            },
            c.messages);
        ASSERT_EQ(static_cast<int>(said.size()), c.messages);
        if (c.messages) {
            EXPECT_EQ(said[0], "The frame rate must be from 0.01 to 30.00 frames per second.");
        }
        EXPECT_FLOAT_EQ(settings->GetFrameRate(), c.stored);
        EXPECT_EQ(field.GetText(), c.shown);
    }
}

TEST_F(RecordToolboxTest, ANewInputStandardSetsItsFrameRate) {
    StoreSpeed("C:\\", "30000");
    Open();
    struct Case {
        int standard;
        const char* shown;
    } cases[] = {{16, "25.00"}, {1, "30.00"}, {262144, "25.00"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.standard);
        CCommandInputStandardMsg standard(c.standard);
        panel->Receive(&standard);
        EXPECT_EQ(panel->GetFrameRateFieldForTesting()->GetText(), c.shown);
    }
}

TEST_F(RecordToolboxTest, OnTheNTFamilyChannelsAndBitsAreHiddenAndTwoRatesOffered) {
    StoreSpeed("C:\\", "30000");
    Open(true, 2);
    EXPECT_FALSE(Button(kChannelsButton).IsWindowVisible());
    EXPECT_FALSE(Button(kBitsButton).IsWindowVisible());
    EXPECT_FALSE(panel->GetLabelForTesting(1077)->IsWindowVisible());
    EXPECT_EQ(panel->GetMenuForTesting(CRecordToolbox::kSamplingMenu)->GetNbrOfItems(), 2);
    Choose(CRecordToolbox::kSamplingMenu, 0);
    EXPECT_EQ(settings->GetAudioSamplingRate(), 22050);
    // Without an audio input the panel records video only.
    panel.reset();
    Open(false, 1);
    EXPECT_EQ(settings->GetRecordAudio(), 0);
    EXPECT_EQ(Button(kRecordButton).GetCaption(), "Video only");
}

TEST_F(RecordToolboxTest, TheFileDialogStartsFromTheStoredNameAndOnlyAviOrMpgIsTaken) {
    StoreSpeed("C:\\", "30000");
    StoreSpeed("E:\\", "30000");
    std::filesystem::create_directories(HostPath("hosts/e"));
    ASSERT_TRUE(tt::MapDriveForTesting('E', HostPath("hosts/e"), DRIVE_FIXED, "Data"));
    Open();
    tt::ScriptFileDialog({true, "news", 0, true});
    panel->OnClickSaveAsButton();
    EXPECT_EQ(settings->GetFileName(), CString("C:\\Documents\\news.avi"));
    tt::FileDialogShown shown = tt::FileDialogsShown().back();
    EXPECT_TRUE(shown.save);
    EXPECT_EQ(shown.owner, nullptr);
    EXPECT_EQ(shown.flags, static_cast<DWORD>(OFN_HIDEREADONLY));
    EXPECT_EQ(shown.folder, "C:\\Documents");
    EXPECT_EQ(shown.name, "Telvio");
    EXPECT_EQ(shown.defaultExtension, "avi");
    ASSERT_EQ(shown.filters.size(), 1u);
    EXPECT_EQ(shown.filters[0].first, "AVI (*.avi)");
    EXPECT_EQ(std::string(panel->GetLabelForTesting(kFileLabel)->GetCaption()), "C:\\Documents\\news.avi");

    // Capitals are refused with the name and the message; nothing changes.
    tt::ScriptFileDialog({true, "E:\\Shout.AVI", 0, true});
    const std::vector<std::string> said = Messages([&] { panel->OnClickSaveAsButton(); });
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0], "Shout.AVI\nFiles of this type cannot be chosen here.");
    EXPECT_EQ(settings->GetFileName(), CString("C:\\Documents\\news.avi"));

    // A name outside the prefix's drives is refused by the dialog itself and nothing is taken.
    tt::ScriptFileDialog({true, "\\\\server\\share\\clip.avi", 0, true});
    panel->OnClickSaveAsButton();
    EXPECT_EQ(settings->GetFileName(), CString("C:\\Documents\\news.avi"));
    ASSERT_EQ(tt::FileDialogsShown().back().messages.size(), 1u);

    // A folder that has gone: the dialog starts at the drive's root. MPEG offers its own filter.
    settings->SetFileName("E:\\Gone\\clip.avi");
    Choose(CRecordToolbox::kTypeMenu, 2);
    tt::ScriptFileDialog({true, "clip", 0, true});
    panel->OnClickSaveAsButton();
    shown = tt::FileDialogsShown().back();
    EXPECT_EQ(shown.folder, "E:\\");
    EXPECT_EQ(shown.name, "clip");
    EXPECT_EQ(shown.filters[0].first, "MPG (*.mpg)");
    EXPECT_EQ(settings->GetFileName(), CString("E:\\clip.mpg"));
}

TEST_F(RecordToolboxTest, TheCustomQualityIsOfferedForMpegInAdvancedModeAndOpensTheMpegDialog) {
    StoreSpeed("C:\\", "30000");
    Open();
    CMMenu& quality = *panel->GetMenuForTesting(CRecordToolbox::kQualityMenu);
    Choose(CRecordToolbox::kTypeMenu, 2);
    EXPECT_EQ(quality.GetNbrOfItems(), 3) << "not without the machine's advanced mode";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Vorkel\\Telvio\\Record\\", 0, nullptr, 0, KEY_WRITE,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const BYTE on = 1;
    RegSetValueExA(key, "AdvancedMode", 0, REG_BINARY, &on, 1);
    RegCloseKey(key);
    Choose(CRecordToolbox::kTypeMenu, 0);
    EXPECT_EQ(quality.GetNbrOfItems(), 3) << "not for MJPEG";
    Choose(CRecordToolbox::kTypeMenu, 2);
    ASSERT_EQ(quality.GetNbrOfItems(), 4);
    EXPECT_EQ(quality.GetItemString(3), "Custom...");
    // The MPEG-2 dialog runs on the record settings; its OK closes it.
    bool shown = false;
    DialogScript script({{1244, [&shown, this](HWND dialog) {
                              shown = CMPEG2Toolbox::GetOpenForTesting() != nullptr;
                              ScreenShot(dialog, "mpeg2-dialog");
                              rectest::ClickItem(dialog, 1);
                          }}});
    Choose(CRecordToolbox::kQualityMenu, 3);
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(shown);
    EXPECT_EQ(settings->GetVideoQuality(), 3);
    EXPECT_EQ(Button(kQualityButton).GetCaption(), "Custom...");
}

TEST_F(RecordToolboxTest, BlockedInputDisablesEveryButtonAndItsEndRestoresWhatTheTypeAllows) {
    StoreSpeed("C:\\", "30000");
    Open();
    Choose(CRecordToolbox::kTypeMenu, 1);
    CCommandBlockInputMsg block(true), unblock(false);
    panel->Receive(&block);
    for (UINT id : {kRecordButton, kPresetButton, kSaveButton, kDeleteButton, kTypeButton, kSizeButton, kQualityButton,
                    kChannelsButton, kBitsButton, kSamplingButton, 1192u, 1074u})
        EXPECT_FALSE(Button(id).IsEnabled()) << id;
    EXPECT_TRUE(panel->GetFrameRateFieldForTesting()->GetReadOnly());
    panel->Receive(&unblock);
    for (UINT id : {kRecordButton, kPresetButton, kTypeButton, kSizeButton, kChannelsButton, kBitsButton,
                    kSamplingButton, 1192u, 1074u})
        EXPECT_TRUE(Button(id).IsEnabled()) << id;
    EXPECT_FALSE(Button(kQualityButton).IsEnabled()) << "uncompressed has no quality";
    EXPECT_FALSE(panel->GetFrameRateFieldForTesting()->GetReadOnly());
    EXPECT_EQ(settings->GetVideoType(), 1);
}

// Each video type lays out its own controls; every one is readable in both looks.
TEST_F(RecordToolboxTest, ThePanelIsReadableInBothLooksWithEachVideoType) {
    StoreSpeed("C:\\", "30000");
    Open();
    for (const char* look : {"Vorkel", "Noctis"}) {
        SwitchLook((std::string("KestoBmp") + look + ".dll").c_str());
        CCommandNewLookMsg change(look);
        panel->Receive(&change);
        for (int type : {0, 1, 2}) {
            Choose(CRecordToolbox::kTypeMenu, type);
            tt::PumpMessages();
            const std::string name = std::string("record panel, ") + look + ", type " + std::to_string(type);
            ScreenShot(panel->GetSafeHwnd(), name);
            EXPECT_EQ(layoutcheck::Describe(name, layoutcheck::CheckDialog(panel->GetSafeHwnd())), "");
        }
    }
}

// A preset named longer than its button ends in an ellipsis inside the button, in both looks, never cut at its
// ends.
TEST_F(RecordToolboxTest, ALongPresetNameEndsInAnEllipsis) {
    StoreSpeed("C:\\", "30000");
    Open();
    settings->SetAudioChannels(settings->GetAudioChannels() == 2 ? 1 : 2);
    ASSERT_TRUE(settings->InsertPreset("weeknight late movie recordings"));
    for (const char* look : {"Vorkel", "Noctis"}) {
        SwitchLook((std::string("KestoBmp") + look + ".dll").c_str());
        CCommandNewLookMsg change(look);
        panel->Receive(&change);
        panel->UpdatePreset();
        tt::PumpMessages();
        ASSERT_EQ(std::string(settings->GetCurrentPresetName()), "weeknight late movie recordings");
        const std::string name = std::string("record panel, long preset, ") + look;
        ScreenShot(panel->GetSafeHwnd(), name);
        EXPECT_EQ(layoutcheck::Describe(name, layoutcheck::CheckDialog(panel->GetSafeHwnd())), "");
    }
}

// A label beside a disabled button keeps the look's disabled colour (its second text colour, as the MPEG-2 and
// timer panels draw theirs) through a change of look, which skins every label in the normal colour, and through
// blocked input; in both looks.
TEST_F(RecordToolboxTest, ALabelBesideADisabledButtonKeepsTheDisabledColourThroughALookChange) {
    constexpr UINT kTypeLabel = 1069, kSizeLabel = 1071, kQualityLabel = 1063;
    StoreSpeed("C:\\", "30000");
    controller.formats = {{1, "Uncompressed"}}; // one type: its button is disabled
    settings->SetVideoType(1);
    Open();
    const auto colour = [this](UINT label) {
        return static_cast<COLORREF>(panel->GetLabelForTesting(label)->GetForeColor()) & 0xFFFFFF;
    };
    for (const char* look : {"Noctis", "Vorkel"}) {
        SCOPED_TRACE(look);
        SwitchLook((std::string("KestoBmp") + look + ".dll").c_str());
        CCommandNewLookMsg change(look);
        panel->Receive(&change);
        const COLORREF normal = CDialogEx::s_crText & 0xFFFFFF, disabled = CDialogEx::s_crTextAlt & 0xFFFFFF;
        ASSERT_NE(normal, disabled);
        ASSERT_FALSE(Button(kTypeButton).IsEnabled());
        ASSERT_TRUE(Button(kSizeButton).IsEnabled());
        EXPECT_EQ(colour(kTypeLabel), disabled);
        EXPECT_EQ(colour(kQualityLabel), disabled) << "uncompressed has no quality";
        EXPECT_EQ(colour(kSizeLabel), normal);
        CCommandBlockInputMsg block(true), unblock(false);
        panel->Receive(&block);
        panel->Receive(&change);
        for (UINT label : {kTypeLabel, kSizeLabel, kQualityLabel, kFileLabel})
            EXPECT_EQ(colour(label), disabled) << label;
        panel->Receive(&unblock);
        EXPECT_EQ(colour(kTypeLabel), disabled);
        EXPECT_EQ(colour(kSizeLabel), normal);
        EXPECT_EQ(colour(kFileLabel), normal);
    }
}
