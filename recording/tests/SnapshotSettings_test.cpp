// The snapshot settings: their defaults, the named sizes in byte order as the registry keeps them (8 bytes
// each, regtool), inserting only new sizes, and loading that stops at a bad value.
#include "SnapshotSettings.h"

#include "testing/Prefix.h"
#include "testing/RunTool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const char kPresets[] = "HKCU\\Software\\Vorkel\\Telvio\\Snapshot\\Presets";

// The tool's output is kept with its line end, so a value found is compared with a trailing "\n",
// while a failed read gives the bare "(none)".
std::string Get(const std::string& key, const std::string& name) {
    telvio::testing::ToolResult r = telvio::testing::RunTool(REGTOOL_PATH, {"get", key, name});
    return r.exitCode == 0 ? r.out : "(none)";
}

// A failed assertion here leaves only this helper, not the test that called it; the test goes on
// and fails at its own checks.
void Set(const std::string& name, const std::string& type, const std::string& value) {
    ASSERT_EQ(telvio::testing::RunTool(REGTOOL_PATH, {"set", kPresets, name, type, value}).exitCode, 0);
}

// The names come in the order in which the settings' own container walks them, so a comparison
// with a list checks the order as well as the content.
std::vector<std::string> Names(const CSnapshotSettings& settings) {
    std::vector<std::string> names;
    for (const auto& entry : settings.GetPresets())
        names.emplace_back(entry.first);
    return names;
}

using SnapshotSettingsTest = telvio::testing::PrefixTest;

} // namespace

TEST_F(SnapshotSettingsTest, DefaultsWithAnEmptyRegistry) {
    CSnapshotSettings settings("C:\\My Documents");
    EXPECT_EQ(settings.GetDelay(), 0);
    EXPECT_EQ(settings.GetFileName(), CString("C:\\My Documents\\Telvio.bmp"));
    EXPECT_EQ(settings.GetQuality(), 0.5f);
    EXPECT_EQ(settings.GetSnapshotFileFormat(), 0);
    EXPECT_EQ(settings.GetCurrentSize(), CSize(640, 480));
    EXPECT_EQ(settings.GetPresetCount(), 0);
    EXPECT_EQ(settings.GetCurrentPresetName(), CString(""));
}

TEST_F(SnapshotSettingsTest, ASavedPresetIsEightBytesAndComesBackInByteOrder) {
    {
        // This object lives in its own block, so what is read after the block is what outlasted
        // it.
        CSnapshotSettings settings("C:\\Docs");
        EXPECT_FALSE(settings.InsertPreset("Big")); // the default size is no preset
        settings.SetCurrentSize(CSize(320, 240));
        EXPECT_TRUE(settings.InsertPreset("Small"));
        EXPECT_FALSE(settings.InsertPreset("Other")); // a preset has this size already
        settings.SetCurrentSize(CSize(100, 80));
        EXPECT_TRUE(settings.InsertPreset("b"));
        settings.SetCurrentSize(CSize(200, 150));
        EXPECT_TRUE(settings.InsertPreset("A"));
        settings.SetCurrentSize(CSize(64, 48));
        EXPECT_TRUE(settings.InsertPreset("a"));
        // Byte order puts capitals before small letters: "A" is 0x41, "S" 0x53, "a" 0x61 and "b"
        // 0x62.
        EXPECT_EQ(Names(settings), (std::vector<std::string>{"A", "Small", "a", "b"}));
        // The registry ignores the case of names, so "a" would share a value with "A".
        settings.DeletePreset();
        settings.SetDelay(5);
        settings.SetQuality(0.75f);
        settings.SetSnapshotFileFormat(1);
    }
    // Width then height, four bytes each with the low byte first: 40010000 is 0x140 = 320 and
    // f0000000 is 0xf0 = 240.
    EXPECT_EQ(Get(kPresets, "Small"), "40010000f0000000\n");
    CSnapshotSettings settings("C:\\Docs");
    EXPECT_EQ(Names(settings), (std::vector<std::string>{"A", "Small", "b"}));
    EXPECT_EQ(settings.GetDelay(), 5);
    EXPECT_EQ(settings.GetQuality(), 0.75f);
    EXPECT_EQ(settings.GetSnapshotFileFormat(), 1);
    // The current size is stored apart from the presets: 64 x 48 comes back although its preset
    // "a" was deleted, and so no preset name goes with it.
    EXPECT_EQ(settings.GetCurrentSize(), CSize(64, 48));
    EXPECT_EQ(settings.GetCurrentPresetName(), CString(""));

    // The name is found in any case; the size is copied, the preset keeps its own.
    settings.UpdateValuesFromPreset("small");
    EXPECT_EQ(settings.GetCurrentSize(), CSize(320, 240));
    EXPECT_EQ(settings.GetCurrentPresetName(), CString("Small"));
    settings.SetCurrentSize(CSize(330, 250));
    // The current preset's name follows from the size: 330 x 250 matches no preset, so the name is
    // empty at once.
    EXPECT_EQ(settings.GetCurrentPresetName(), CString(""));
    EXPECT_EQ(static_cast<const CSize&>(*settings.GetPresets().at("Small")), CSize(320, 240));
    settings.UpdateValuesFromPreset("Gone");
    EXPECT_EQ(settings.GetCurrentSize(), CSize(330, 250));
}

TEST_F(SnapshotSettingsTest, DeletedPresetLeavesNoValue) {
    // Both values must be in the registry before the settings are built, because the constructor
    // loads them. They read as 320 x 240 and 32 x 32.
    Set("Small", "binary", "40010000f0000000");
    Set("Tiny", "binary", "2000000020000000");
    {
        CSnapshotSettings settings("C:\\Docs");
        settings.SetCurrentSize(CSize(999, 999));
        settings.DeletePreset(); // no preset has the size: nothing goes
        EXPECT_EQ(settings.GetPresetCount(), 2);
        settings.UpdateValuesFromPreset("Small");
        // What is deleted is the preset with the current size, so the line before first makes
        // Small's 320 x 240 current.
        settings.DeletePreset();
        EXPECT_EQ(Names(settings), (std::vector<std::string>{"Tiny"}));
    }
    EXPECT_EQ(Get(kPresets, "Small"), "(none)");
    EXPECT_EQ(Get(kPresets, "Tiny"), "2000000020000000\n");
}

TEST_F(SnapshotSettingsTest, LoadingStopsAtAValueThatIsNotAnEightByteSize) {
    // Twelve bytes, four bytes, and two values of another type. The text "320x240" takes eight
    // bytes as single-byte characters with its terminator, so a check of the length alone would
    // not be enough.
    struct Case {
        const char* type;
        const char* value;
    } cases[] = {{"binary", "40010000f0000000aabbccdd"}, {"binary", "40010000"}, {"dword", "7"}, {"sz", "320x240"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // Clears what the case before wrote, so that the three values are created afresh in the
        // order First, Bad, Later. The exit code is not looked at, since the first pass may find
        // no key to delete.
        telvio::testing::RunTool(REGTOOL_PATH, {"delete", kPresets});
        Set("First", "binary", "40010000f0000000");
        Set("Bad", c.type, c.value);
        Set("Later", "binary", "2000000020000000");
        CSnapshotSettings settings("C:\\Docs");
        // "Later" holds a good size and is still missing: a bad value ends the loading and is not
        // just skipped. "First" survives although "Bad" sorts before it, so the values are read in
        // the order they were written, not by name.
        EXPECT_EQ(Names(settings), (std::vector<std::string>{"First"}));
    }
}
