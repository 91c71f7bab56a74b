// The caption settings in the registry and their keyword file in the program's folder.
#include "CCSettings.h"
#include "CCTestSupport.h"
#include "KeywordList.h"
#include "TvTestSupport.h"

#include "win32/testhooks_files.h"

#include <filesystem>

namespace {

using namespace cctest;
using tvtest::Read;
using tvtest::Write;

class CCSettingsTest : public CaptionTest {
protected:
    void SetUp() override {
        CaptionTest::SetUp();
        // The folder must exist before a test makes its settings, because the constructor already
        // creates the keyword file in it.
        std::filesystem::create_directories(Host("Program Files/Vorkel/Telvio"));
        std::filesystem::create_directories(Host("Documents"));
        // The settings take their folder from this path without the file name, which is what
        // GetFolder returns in the first test.
        telvio::win32::SetExecutableWindowsPathForTesting("C:\\Program Files\\Vorkel\\Telvio\\Telvio.exe");
    }
    void TearDown() override {
        // The path is kept outside the fixture, so it would otherwise carry over into the next
        // test.
        telvio::win32::SetExecutableWindowsPathForTesting("");
        CaptionTest::TearDown();
    }
    static constexpr char kKey[] = "Software\\Vorkel\\Telvio\\Closed Captioning";
    static constexpr char kKeywords[] = "Program Files/Vorkel/Telvio/KeywordList.dat";
};

TEST_F(CCSettingsTest, AFirstRunHasTheDefaultsAndAnEmptyKeywordFile) {
    CCCSettings settings("C:\\Documents");
    EXPECT_EQ(settings.GetCCType(), AM_L21_CCSERVICE_Caption1);
    EXPECT_FALSE(settings.GetShow());
    EXPECT_EQ(settings.GetKeywordDetection(), 0u);
    EXPECT_EQ(settings.GetFileName(), "C:\\Documents\\CC.txt");
    EXPECT_EQ(settings.GetFolder(), "C:\\Program Files\\Vorkel\\Telvio");
    EXPECT_EQ(settings.GetWordsOperator(), 0u);
    EXPECT_EQ(settings.GetDelay(), 0u);
    EXPECT_EQ(settings.GetRecTime(), 0.0f);
    EXPECT_EQ(settings.GetSaveFormat(), eCaptionText);
    EXPECT_FALSE(settings.GetExporting());
    EXPECT_EQ(settings.GetKeywordList()->GetCount(), 0);
    // The settings object is still alive and Save was not called, so the file comes from the
    // constructor.
    EXPECT_TRUE(std::filesystem::exists(Host(kKeywords)));
}

TEST_F(CCSettingsTest, SettersWriteThePerUserHiveInTheirStoredForms) {
    {
        // The setters write to the registry at once: the values are read back while this object
        // lives and without a Save. The block then ends it, so the second object can take its
        // values from the registry alone.
        CCCSettings settings("C:\\Documents");
        settings.SetCCType(AM_L21_CCSERVICE_Text2);
        settings.SetShow(true);
        settings.SetRecTime(2.5f);
        settings.SetDelay(7);
        settings.SetFileName("C:\\news.rtf");
        settings.SetSaveFormat(eCaptionRTF);
        settings.SetExporting(true);
        EXPECT_EQ(Read(HKEY_CURRENT_USER, kKey, "CCType").type, static_cast<DWORD>(REG_BINARY));
        // The service is stored as four raw bytes, low byte first, so Text2 with the value 4 reads
        // 04 00 00 00. Show takes a single byte.
        EXPECT_EQ(Read(HKEY_CURRENT_USER, kKey, "CCType").data, (std::vector<BYTE>{4, 0, 0, 0}));
        EXPECT_EQ(Read(HKEY_CURRENT_USER, kKey, "Show").data, (std::vector<BYTE>{1}));
        EXPECT_EQ(Read(HKEY_CURRENT_USER, kKey, "RecTime").data.size(), 4u);
        EXPECT_EQ(Read(HKEY_CURRENT_USER, kKey, "FileName").Text(), "C:\\news.rtf");
        EXPECT_FALSE(Read(HKEY_LOCAL_MACHINE, kKey, "CCType").found);
    }
    CCCSettings again("C:\\Documents");
    EXPECT_EQ(again.GetCCType(), AM_L21_CCSERVICE_Text2);
    EXPECT_TRUE(again.GetShow());
    EXPECT_EQ(again.GetRecTime(), 2.5f);
    EXPECT_EQ(again.GetDelay(), 7u);
    EXPECT_EQ(again.GetSaveFormat(), eCaptionRTF);
    EXPECT_FALSE(again.GetExporting()) << "not stored";
}

TEST_F(CCSettingsTest, AValueOfTheWrongFormFallsBackToTheMachineHiveOrTheDefault) {
    // A DWORD has the same four bytes as the float, so the size alone would not tell them apart.
    // Taken as a float, 30 would be about 4.2e-44 and not the expected 0.
    const DWORD asDword = 30;
    Write(HKEY_CURRENT_USER, kKey, "RecTime", REG_DWORD, &asDword, 4);
    CCCSettings first("C:\\Documents");
    EXPECT_EQ(first.GetRecTime(), 0.0f);
    const float machine = 12.0f;
    Write(HKEY_LOCAL_MACHINE, kKey, "RecTime", REG_BINARY, &machine, 4);
    // The user's value still has the wrong type here, so loading the first object did not replace
    // it, and the search goes on to the machine hive.
    CCCSettings second("C:\\Documents");
    EXPECT_EQ(second.GetRecTime(), 12.0f);
}

TEST_F(CCSettingsTest, SaveWritesTheValuesFolderAndKeywordList) {
    CCCSettings settings("C:\\Documents");
    settings.GetKeywordList()->AddWord("FIRE");
    settings.GetKeywordList()->AddWord("FLOOD");
    settings.Save();
    for (const char* name : {"CCType", "RecTime", "FileName", "SaveFormat", "WordsOperator", "KeywordDetection"})
        EXPECT_TRUE(Read(HKEY_CURRENT_USER, kKey, name).found) << name;
    EXPECT_EQ(Read(HKEY_CURRENT_USER, kKey, "Folder").Text(), "C:\\Program Files\\Vorkel\\Telvio");
    // One word goes on each line, in the order added, and the last line ends in CR LF too.
    EXPECT_EQ(ReadFile(kKeywords), "FIRE\r\nFLOOD\r\n");
}

TEST_F(CCSettingsTest, TheKeywordListIsWrittenWhenTheSettingsGo) {
    WriteFile(kKeywords, "FIRE\r\n\r\nFLOOD\r\n");
    {
        CCCSettings settings("C:\\Documents");
        // The blank line counts as an empty word between FIRE and FLOOD, while the final CR LF
        // starts no fourth entry.
        EXPECT_EQ(settings.GetKeywordList()->GetCount(), 3);
        settings.GetKeywordList()->RemoveWord("");
    }
    EXPECT_EQ(ReadFile(kKeywords), "FIRE\r\nFLOOD\r\n");
    EXPECT_TRUE(Read(HKEY_CURRENT_USER, kKey, "Folder").found);
}

TEST_F(CCSettingsTest, AnUnwritableKeywordFileIsAnErrorOfSaveAndATraceAtTheEnd) {
    auto settings = std::make_unique<CCCSettings>("C:\\Documents");
    settings->GetKeywordList()->AddWord("FIRE");
    // The constructor has already made the file, so it has to go before a folder can take its
    // name.
    std::filesystem::remove(Host(kKeywords));
    std::filesystem::create_directory(Host(kKeywords)); // a folder where the file should be
    bool thrown = false;
    try {
        settings->Save();
    } catch (CFileException* e) {
        thrown = true;
        // MFC throws its exceptions as pointers, and whoever catches one has to release it with
        // Delete.
        e->Delete();
    }
    EXPECT_TRUE(thrown);
    // The destructor meets the same write error, but an exception leaving a destructor would end
    // the program, so only the trace reports it.
    settings.reset();
    EXPECT_TRUE(Traced("CCCSettings::~CCCSettings -> Error saving the keyword list"));
}

} // namespace
