// The record settings over an installed prefix: the default preset and the file name at start, the named
// presets in byte order, inserting with the replace question answered on the screen, loading that stops at a
// bad value, the sizes the capture formats offer, and the minutes that fit on the drive.
#include "RecordSettings.h"

#include "ModifyingRecordPresetMsg.h"
#include "RecordingFormats.h"
#include "SettingsTestSupport.h"
#include "UikitBoxes.h"
#include "UikitTestSupport.h"
#include "testing/RunTool.h"

#include "messaging/Receiver.h"
#include "testing/Drives.h"
#include "testing/MessageBoxes.h"
#include "testing/Screen.h"
#include "win32/debug.h"

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

namespace {

using rectest::CaptureDeviceRates;

// The HKCU prefix is for the registry tool and for ValueCount, which cuts it off; direct registry
// calls name the root key separately and use the path without it.
const char kUserKey[] = "HKCU\\Software\\Vorkel\\Telvio\\Record";
const char kUserPresets[] = "HKCU\\Software\\Vorkel\\Telvio\\Record\\Presets";
// Control ids of the buttons in the replace question: the first accepts the replacement, the
// second declines it.
constexpr UINT kOkButton = 1028, kCancelButton = 1175;

// Logs the preset changes the settings announce.
class PresetLog : public CReceiver {
public:
    // Leaves its dispatchers before it is destroyed, so none of them goes on sending to a dead
    // receiver.
    ~PresetLog() override { RemoveFromAllDispatchers(); }
    void Receive(CMessage* message) override {
        // Compares the exact class, which makes the static_cast below valid; any other message is
        // ignored.
        if (typeid(*message) != typeid(CModifyingRecordPresetMsg))
            return;
        auto* change = static_cast<CModifyingRecordPresetMsg*>(message);
        // Copies the name into a string, so the log stays valid after the message is gone.
        // Operation 1 is an insert or replace, 0 a delete.
        log.emplace_back(change->GetOperation(), std::string(change->GetName()));
    }
    std::vector<std::pair<int, std::string>> log;
};

// On success the result is the tool's output with its final newline, which the callers must allow
// for. Every failure of the tool, not just a missing value, gives "(none)".
std::string Get(const std::string& key, const std::string& name) {
    telvio::testing::ToolResult r = telvio::testing::RunTool(REGTOOL_PATH, {"get", key, name});
    return r.exitCode == 0 ? r.out : "(none)";
}

int ValueCount(const std::string& key) {
    HKEY open = nullptr;
    // Drops the five characters of "HKCU\"; the key must therefore start with that prefix, since
    // only the current user's tree is opened.
    const std::string path = key.substr(5);
    // A key that cannot be opened gives -1, which keeps it apart from a key that exists with no
    // values, which gives 0.
    if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &open) != ERROR_SUCCESS)
        return -1;
    DWORD count = 0;
    // Only the number of values is asked for, so subkeys do not count: Presets below the Record
    // key would not be included.
    RegQueryInfoKeyA(open, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr,
                     nullptr);
    RegCloseKey(open);
    return static_cast<int>(count);
}

// Hands the preset over as the value for a name not stored yet, then writes it. Call it before
// building CRecordSettings, whose constructor loads the presets.
void StorePreset(const char* name, const CRecordPreset& preset) {
    CRegistryPersistence<CRecordPreset> stored(HKEY_CURRENT_USER, nullptr, "Software\\Vorkel\\Telvio\\Record\\Presets",
                                               name, preset);
    stored.Save(false);
}

class RecordSettingsTest : public uikittest::UikitTest {
protected:
    void SetUp() override {
        UikitTest::SetUp();
        CRecordPreset::SetDataRateInterface(&rates_);
        // Empties the captured debug output, so that a test looking for a message finds only what
        // was written during its own run.
        telvio::win32::ClearDebugOutputForTesting();
    }
    void TearDown() override {
        // The class-wide pointer must be gone before rates_ is destroyed with the fixture.
        CRecordPreset::SetDataRateInterface(nullptr);
        UikitTest::TearDown();
    }
    CaptureDeviceRates rates_;
};

} // namespace

TEST_F(RecordSettingsTest, FirstStartStoresTheDefaultPresetOfTheStartUpType) {
    for (int type : {0, 2}) {
        SCOPED_TRACE(type);
        // The subkey goes first, because RegDeleteKey on Windows NT refuses a key that still has
        // subkeys. Both must go, or the second pass would load what the first one stored instead
        // of making a first start.
        RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Vorkel\\Telvio\\Record\\Presets");
        RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Vorkel\\Telvio\\Record");
        {
            CRecordSettings settings("C:\\My Documents", type);
            EXPECT_EQ(settings.GetCurrentPresetName(), CString("Default"));
            // Asserted, not just expected, because the next line dereferences the first entry of
            // the map.
            ASSERT_EQ(settings.GetPresets().size(), 1u);
            EXPECT_TRUE(settings.GetCurrentPreset() == *settings.GetPresets().begin()->second);
            EXPECT_EQ(settings.GetVideoType(), type);
            EXPECT_EQ(settings.GetFileName(),
                      CString(type == 2 ? "C:\\My Documents\\Telvio.mpg" : "C:\\My Documents\\Telvio.avi"));
        }
        EXPECT_EQ(ValueCount(kUserPresets), 1);
        // 68 bytes print as 136 hex digits, and the tool's newline makes 137.
        EXPECT_EQ(Get(kUserPresets, "Default").size(), 68u * 2 + 1);
    }
}

TEST_F(RecordSettingsTest, StoredDefaultPresetTakesTheStartUpTypeAndKeepsItsOtherFields) {
    CRecordPreset stored(0);
    stored.SetFrameRate(12.5f);
    stored.SetAudioChannels(1);
    StorePreset("Default", stored);
    // The stored preset has type 0 and the start-up type is 2; only the type may change, so the
    // frame rate and channel count are set to values that are not the defaults.
    CRecordSettings settings("C:\\Docs", 2);
    const CRecordPreset& preset = *settings.GetPresets().at("Default");
    EXPECT_EQ(preset.GetVideoType(), 2);
    EXPECT_EQ(preset.GetFrameRate(), 12.5f);
    EXPECT_EQ(preset.GetAudioChannels(), 1);
}

TEST_F(RecordSettingsTest, FileNameExtensionFollowsTheType) {
    // Only the last extension is replaced, so ".take2" stays, and a dot in a folder name does not
    // count as one: "Video.old\clip" gets an extension added. Types 0 and 1 give avi, type 2 mpg.
    struct Case {
        const char* stored;
        int type;
        const char* result;
    } cases[] = {
        {"D:\\Video\\clip.avi", 2, "D:\\Video\\clip.mpg"},
        {"D:\\Video\\clip.mpg", 0, "D:\\Video\\clip.avi"},
        {"D:\\Video\\clip.take2.mpg", 1, "D:\\Video\\clip.take2.avi"},
        {"D:\\Video.old\\clip", 2, "D:\\Video.old\\clip.mpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        {
            CRegistryPersistence<CRecordPreset> current(HKEY_CURRENT_USER, nullptr,
                                                        "Software\\Vorkel\\Telvio\\Record\\", "Current Settings",
                                                        CRecordPreset(c.type));
            // From the second case on, the key already holds the previous case's preset, which is
            // loaded in place of the default, so the value has to be assigned as well. The same
            // goes for the file name below.
            current = CRecordPreset(c.type);
            CRegistryPersistence<CString> fileName(HKEY_CURRENT_USER, nullptr, "Software\\Vorkel\\Telvio\\Record\\",
                                                   "FileName", c.stored);
            fileName = c.stored;
        }
        {
            CRecordSettings settings("C:\\Docs", c.type);
            EXPECT_EQ(settings.GetFileName(), CString(c.result));
        }
        // Read after the settings are gone: the corrected name is stored, not only returned.
        EXPECT_EQ(Get(kUserKey, "FileName"), std::string(c.result) + "\n");
    }
}

TEST_F(RecordSettingsTest, NamesAreCaseSensitiveAndTheFirstEqualPresetNamesTheSettings) {
    CRecordPreset other(0);
    other.SetFrameRate(10.0f);
    StorePreset("Other", other);
    CRecordSettings settings("C:\\Docs", 0);
    // Names that differ in case only are two presets (the registry, whose names ignore case, keeps one value).
    settings.SetFrameRate(15.0f);
    EXPECT_TRUE(settings.InsertPreset("small"));
    // No box is answered here: a name that differs only in case is a new entry in the map, so
    // there is nothing to replace and no question.
    EXPECT_TRUE(settings.InsertPreset("Small"));
    ASSERT_EQ(settings.GetPresets().size(), 4u);
    std::vector<std::string> order;
    for (const auto& entry : settings.GetPresets())
        order.emplace_back(entry.first);
    // Capitals come before small letters in byte order ('S' is 0x53, 's' is 0x73), so "Small"
    // precedes "small".
    EXPECT_EQ(order, (std::vector<std::string>{"Default", "Other", "Small", "small"}));

    // An unknown name makes the call return false, yet the name is taken over all the same.
    EXPECT_FALSE(settings.SetCurrentPreset("SMALL"));
    EXPECT_EQ(settings.GetCurrentPresetName(), CString("SMALL"));
    EXPECT_TRUE(settings.SetCurrentPreset("small"));
    EXPECT_EQ(settings.GetFrameRate(), 15.0f);

    // A setter that makes the settings equal to a preset names the first such preset in byte order.
    settings.SetFrameRate(20.0f);
    // No preset has 20 frames a second, so the settings match none and the name becomes empty.
    EXPECT_EQ(settings.GetCurrentPresetName(), CString(""));
    settings.SetFrameRate(15.0f);
    EXPECT_EQ(settings.GetCurrentPresetName(), CString("Small"));
    settings.SetFrameRate(10.0f);
    EXPECT_EQ(settings.GetCurrentPresetName(), CString("Other"));
}

TEST_F(RecordSettingsTest, InsertAsksBeforeReplacingAndDeclineKeepsTheStoredPreset) {
    // Declared before the settings, so it outlives them and can still receive whatever they send
    // while closing.
    PresetLog log;
    std::string declinedStored;
    {
        CRecordSettings settings("C:\\Docs", 2);
        log.AddToDispatcher(&settings);
        settings.SetVideoQuality(0);
        EXPECT_TRUE(settings.InsertPreset("Low"));
        EXPECT_EQ(log.log, (std::vector<std::pair<int, std::string>>{{1, "Low"}}));
        const std::string low = Get(kUserPresets, "Low");
        // The full length of a stored preset plus newline; this also rules out "(none)", which
        // would make the later comparisons meaningless.
        ASSERT_EQ(low.size(), 137u);

        // Declined: false, the old preset in the map and in the registry, the name already taken over.
        settings.SetVideoQuality(1);
        {
            // The answerer has to exist before InsertPreset is called, because that call puts up
            // the question and returns only with its answer. The count of boxes seen shows that it
            // was asked once.
            telvio::testing::BoxAnswerer cancel({uikittest::OkBox()}, telvio::testing::ClickButton(kCancelButton));
            EXPECT_FALSE(settings.InsertPreset("Low"));
            EXPECT_EQ(cancel.Seen().size(), 1u);
        }
        EXPECT_EQ(settings.GetCurrentPresetName(), CString("Low"));
        // The map holds registry-backed objects, so the conversion is called by name to reach the
        // preset's own methods.
        EXPECT_EQ(settings.GetPresets().at("Low")->operator CRecordPreset&().GetVideoQuality(), 0);
        EXPECT_EQ(Get(kUserPresets, "Low"), low);
        EXPECT_EQ(log.log.size(), 1u);

        // Accepted: replaced and announced.
        {
            telvio::testing::BoxAnswerer ok({uikittest::OkBox()}, telvio::testing::ClickButton(kOkButton));
            EXPECT_TRUE(settings.InsertPreset("Low"));
            EXPECT_EQ(ok.Seen().size(), 1u);
        }
        EXPECT_EQ(settings.GetPresets().at("Low")->operator CRecordPreset&().GetVideoQuality(), 1);
        // The settings are still open here, so an accepted replacement reaches the registry at
        // once and does not wait for them to close.
        EXPECT_NE(Get(kUserPresets, "Low"), low);
        EXPECT_EQ(log.log.back(), (std::pair<int, std::string>{1, "Low"}));

        // Deleting nothing sends nothing; deleting the current preset removes it at the next save.
        settings.SetCurrentPreset("None");
        settings.DeletePreset();
        EXPECT_EQ(log.log.size(), 2u);
        settings.SetCurrentPreset("Low");
        settings.DeletePreset();
        EXPECT_EQ(settings.GetCurrentPresetName(), CString(""));
        EXPECT_EQ(log.log.back(), (std::pair<int, std::string>{0, "Low"}));
        // The deletion above left the name empty, so a second call finds nothing to delete and the
        // log stays at three: insert, replace, delete.
        settings.DeletePreset();
        EXPECT_EQ(log.log.size(), 3u);
        // Taken while the settings are open and compared after they close, to show that the
        // closing save leaves the other preset unchanged.
        declinedStored = Get(kUserPresets, "Default");
    }
    EXPECT_EQ(Get(kUserPresets, "Low"), "(none)");
    EXPECT_EQ(Get(kUserPresets, "Default"), declinedStored);
    EXPECT_EQ(ValueCount(kUserPresets), 1);
}

TEST_F(RecordSettingsTest, ACorruptValueIsPassedOverAndThePresetsAfterItAreKept) {
    StorePreset("A", CRecordPreset(0));
    // Twelve bytes where a preset needs 68. The value sits between two good ones, so finding C
    // shows that loading continues past it; D fails in another way, being text.
    ASSERT_EQ(telvio::testing::RunTool(REGTOOL_PATH, {"set", kUserPresets, "B", "binary", "000102030405060708090a0b"})
                  .exitCode,
              0);
    StorePreset("C", CRecordPreset(1));
    ASSERT_EQ(telvio::testing::RunTool(REGTOOL_PATH, {"set", kUserPresets, "D", "sz", "not a preset"}).exitCode, 0);
    {
        CRecordSettings settings("C:\\Docs", 0);
        EXPECT_EQ(settings.GetPresets().count("A"), 1u);
        EXPECT_EQ(settings.GetPresets().count("B"), 0u);
        EXPECT_EQ(settings.GetPresets().count("C"), 1u) << "a preset after the corrupt value";
        EXPECT_EQ(settings.GetPresets().count("D"), 0u);
        EXPECT_NE(telvio::win32::DebugOutputForTesting().find("CRecordSettings::LoadPresets -> Error reading registry"),
                  std::string::npos);
    }
    // What was not read is not kept: the stored presets are the map's, the one after the corrupt value among them.
    EXPECT_EQ(Get(kUserPresets, "B"), "(none)");
    EXPECT_NE(Get(kUserPresets, "A"), "(none)");
    EXPECT_NE(Get(kUserPresets, "C"), "(none)");
}

TEST_F(RecordSettingsTest, StandardChangePicksTheNearestOfferedSize) {
    CRecordSettings settings("C:\\Docs", 0);
    // The format map is filled before the standard is set, because SetVideoStandard builds the
    // list of sizes from it and then picks the nearest one.
    CRecordingFormats::GetVideoCaptureFormats(settings.GetCaptureFormats(), 1, 1000, 1);
    settings.SetVideoStandard(1);
    EXPECT_EQ(settings.GetVideoSize(), CSize(352, 240));
    // Just under 30 but above 25, so the change to a 625-line standard below has to bring it down
    // to 25; the 20 set later is within the limit and stays.
    settings.SetFrameRate(29.97f);

    CRecordingFormats::GetVideoCaptureFormats(settings.GetCaptureFormats(), 16, 1000, 1);
    settings.SetVideoStandard(16);
    EXPECT_EQ(settings.GetSizes(),
              (std::list<CSize>{CSize(176, 144), CSize(352, 288), CSize(352, 576), CSize(704, 576)}));
    EXPECT_EQ(settings.GetVideoSize(), CSize(352, 288));
    EXPECT_EQ(settings.GetFrameRate(), 25.0f);
    settings.SetFrameRate(20.0f);
    settings.SetVideoStandard(262144);
    EXPECT_EQ(settings.GetFrameRate(), 20.0f);

    // Steps within the range, the maximum added; a step below zero counts as none; equal distances: the later.
    CCaptureFormatMap& formats = settings.GetCaptureFormats();
    // The settings' own map is edited through a reference, so nothing takes effect until the next
    // SetVideoStandard builds the sizes again.
    formats.clear();
    VIDEO_STREAM_CONFIG_CAPS caps{};
    // Width and height step together: 320 x 240, 336 x 248, 352 x 256. The next width, 368,
    // exceeds 360, so the maximum 360 x 256 closes the range.
    caps.MinOutputSize = {320, 240};
    caps.MaxOutputSize = {360, 256};
    caps.OutputGranularityX = 16;
    caps.OutputGranularityY = 8;
    formats.emplace(0, caps);
    caps.MinOutputSize = caps.MaxOutputSize = {100, 100};
    caps.OutputGranularityX = -4;
    caps.OutputGranularityY = -4;
    formats.emplace(0, caps);
    // Filed under type 1 while the settings have type 0, so it must not add a second 100 x 100 to
    // the list.
    formats.emplace(1, caps);
    // Exactly halfway between 336 x 248 and 352 x 256, 8 across and 4 down from each, which forces
    // the tie that the later size wins.
    settings.SetVideoSize(CSize(344, 252));
    settings.SetVideoStandard(1);
    EXPECT_EQ(settings.GetSizes(),
              (std::list<CSize>{CSize(320, 240), CSize(336, 248), CSize(352, 256), CSize(360, 256), CSize(100, 100)}));
    EXPECT_EQ(settings.GetVideoSize(), CSize(352, 256));

    // No size for the type: the current one stays.
    formats.clear();
    settings.SetVideoStandard(1);
    EXPECT_TRUE(settings.GetSizes().empty());
    EXPECT_EQ(settings.GetVideoSize(), CSize(352, 256));
}

TEST_F(RecordSettingsTest, MaximumDurationFromTheDrivesFreeSpace) {
    CRecordSettings settings("C:\\Docs", 2);
    // Given in bytes and reported in KB: 1048576 x 1024 bytes come back as 1048576.
    telvio::win32::SetDiskFreeSpaceForTesting('C', 1048576ull * 1024);
    // 1.0 MB/s: 8192 kbit/s of MPEG video alone.
    settings.SetRecordVideoAudio(1, 0);
    settings.SetVideoQuality(3);
    settings.SetVideoDataRate(8192);
    EXPECT_EQ(settings.GetFreeDiskAvailable(), 1048576);
    // 1048576 KB are 1024 MB, which last 1024 seconds at 1.0 MB/s; that is 17.07 minutes, cut to
    // 17.
    EXPECT_EQ(settings.GetMaxDuration(), 17);
    // Nothing recorded: no rate, and no division by it.
    settings.SetRecordVideoAudio(0, 0);
    EXPECT_EQ(settings.GetDataRate(), 0.0f);
    EXPECT_EQ(settings.GetMaxDuration(), 0);
    // A drive that does not exist has no free space.
    settings.SetRecordVideoAudio(1, 0);
    // Video is on again, so the rate is back above zero and a duration of 0 can only come from the
    // drive, which is taken from the file name.
    settings.SetFileName("Q:\\x.mpg");
    EXPECT_EQ(settings.GetFreeDiskAvailable(), 0);
    EXPECT_EQ(settings.GetMaxDuration(), 0);
    // Nor has a read-only one, for a recording.
    std::filesystem::create_directories(prefix_ + "/drive_r");
    ASSERT_TRUE(telvio::testing::MapDriveForTesting('R', prefix_ + "/drive_r", 3, "", true));
    settings.SetFileName("R:\\x.mpg");
    EXPECT_EQ(settings.GetFreeDiskAvailable(), 0);
    EXPECT_EQ(settings.GetMaxDuration(), 0);
    // The free space for C was set through a global function, not through the settings, so it
    // would otherwise stay in force after this test.
    telvio::win32::ClearDiskFreeSpaceForTesting('C');
}
