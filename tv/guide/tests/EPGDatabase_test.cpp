// The guide database against the store the install step filled from the broadcast world's week: lookups of
// channels and programmes, the time walks and their edges, local time in several zones and across the change
// back from summer time, and what a missing component, a missing table, a damaged store and an empty week do.
#include "guide/EPGDatabase.h"

#include "tvservices/tvservices.h"

#include "com/objbase.h"
#include "sim/signal/Schedule.h"
#include "testing/Install.h"
#include "testing/Prefix.h"
#include "win32/registry.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Gives each test an installed prefix with a filled guide store, UTC as the zone and COM ready for
// the TV services component. Tests change the store through Exec or the file system and then look
// at what CEPGDatabase makes of it. TZ belongs to the whole process, so its former value, or its
// absence, is put back at the end.
class EPGDatabaseTest : public telvio::testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        if (const char* tz = std::getenv("TZ"))
            savedZone_ = tz;
        // Set before the tests make their local times, so that local time and the store's time
        // agree unless a test picks another zone.
        UseZone("UTC");
        std::string error;
        ASSERT_TRUE(telvio::testing::InstallPrefix(&error)) << error;
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
    }
    void TearDown() override {
        CoUninitialize();
        if (savedZone_)
            setenv("TZ", savedZone_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        PrefixTest::TearDown();
    }

    // localtime_r need not look at TZ again by itself; tzset makes the change take effect for
    // later conversions.
    static void UseZone(const char* zone) {
        setenv("TZ", zone, 1);
        tzset();
    }

    // Runs one or more statements on the store over a connection of its own, closed again before
    // the guide reads the result. A failed open returns from this helper alone, and the test goes
    // on with the failure recorded.
    void Exec(const std::string& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(StorePath("Guide.db").c_str(), &db), SQLITE_OK);
        char* message = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
        sqlite3_free(message);
        sqlite3_close(db);
    }

    std::string StorePath(const char* name) const { return prefix_ + "/drive_c/Program Files/TV Services/" + name; }

    // A log that does not exist reads as an empty text, so tests can look for the absence of a
    // line without checking for the file.
    std::string ErrorLog() const {
        std::ifstream in(prefix_ + "/drive_c/Program Files/Vorkel/Telvio/TelvioErr.log", std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // The local time of a moment in UTC by the C library's zone rules (the reader the guide is checked against).
    static COleDateTime Local(std::int64_t utc) {
        const std::time_t t = static_cast<std::time_t>(utc);
        std::tm tm{};
        localtime_r(&t, &tm);
        return COleDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    }

    // The schedule is built once and kept, so the reference stays valid between calls. In the
    // store's own tables this channel has the id 3, which the SQL in the tests uses, while the
    // guide is asked by the number 5.
    static const telvio::sim::StationSchedule& Channel5() {
        static const auto schedules = telvio::sim::MakeSchedule(telvio::sim::World::Default());
        for (const auto& s : schedules)
            if (s.channelNumber == 5)
                return s;
        std::abort();
    }

    std::optional<std::string> savedZone_;
};

TEST_F(EPGDatabaseTest, TheProgrammeOnAirOnChannel5HasItsEpisodeGenreRatingAndTimes) {
    CEPGDatabase guide;
    ASSERT_TRUE(guide.IsAvailable());
    guide.Open();
    ASSERT_TRUE(guide.IsOpen());
    CEPGProgram program;
    // 12:20 lies inside the slot from 12:00 to 13:00: the lookup takes a moment on the air, not
    // just a start time.
    ASSERT_TRUE(guide.GetProgram(5, COleDateTime(2026, 10, 29, 12, 20, 0), program, 0));
    EXPECT_EQ(program.m_title, CString("Late Talk"));
    EXPECT_EQ(program.m_description, CString("Episode 2. Guests, music and a studio audience."));
    EXPECT_EQ(program.m_genre, CString("Entertainment"));
    EXPECT_EQ(program.m_subGenre, CString("Talk Show"));
    EXPECT_EQ(program.m_rating, CString("Parental Guidance"));
    EXPECT_EQ(program.m_start, COleDateTime(2026, 10, 29, 12, 0, 0));
    EXPECT_EQ(program.m_end, COleDateTime(2026, 10, 29, 13, 0, 0));
    EXPECT_EQ(program.m_length, 60);
    EXPECT_FALSE(program.m_closedCaptioned);
    EXPECT_TRUE(program.m_stereo);
    EXPECT_TRUE(program.m_rerun);

    CEPGChannel channel;
    ASSERT_TRUE(guide.GetChannel(5, channel, 0));
    EXPECT_EQ(channel.m_callLetters, CString("VALL"));
    EXPECT_EQ(channel.m_stationName, CString("VALLEY 5"));
    EXPECT_EQ(channel.m_logoFile, CString("C:\\Program Files\\TV Services\\Logos\\VALL5.BMP"));
    // No guide channel has the number 4. The failed lookup still resets the fields to a blank, so
    // the station name of channel 5 does not remain.
    EXPECT_FALSE(guide.GetChannel(4, channel, 0));
    EXPECT_EQ(channel.m_stationName, CString(" "));

    // Channel 3 carries captions.
    ASSERT_TRUE(guide.GetProgram(3, COleDateTime(2026, 10, 30, 8, 0, 0), program, 0));
    EXPECT_TRUE(program.m_closedCaptioned);
    EXPECT_FALSE(program.m_stereo);
    guide.Close();
    EXPECT_FALSE(guide.IsOpen());
    // An undisturbed run writes no line of the guide's into the error log.
    EXPECT_EQ(ErrorLog().find("CEPGDatabase"), std::string::npos);
}

TEST_F(EPGDatabaseTest, AMissingLogoOrALogoFolderTheGuideCannotFindLeavesABlank) {
    // Without the picture file the lookup still succeeds and the other fields are filled; just the
    // logo's path turns into a single blank.
    std::filesystem::remove(StorePath("Logos/VALL5.BMP"));
    CEPGDatabase guide;
    guide.Open();
    CEPGChannel channel;
    ASSERT_TRUE(guide.GetChannel(5, channel, 0));
    EXPECT_EQ(channel.m_logoFile, CString(" "));
    EXPECT_EQ(channel.m_callLetters, CString("VALL"));
    ASSERT_TRUE(guide.GetChannel(3, channel, 0));
    EXPECT_EQ(channel.m_logoFile, CString("C:\\Program Files\\TV Services\\Logos\\METR3.BMP"));
    guide.Close();

    // A folder of the logo's name is no logo; names match whatever their case; the folder is read again at the
    // next Open.
    std::filesystem::create_directory(StorePath("Logos/VALL5.BMP"));
    // The path comes back in capitals although the file is now in small letters, so it is formed
    // from the logo's name and not from the folder's entry.
    std::filesystem::rename(StorePath("Logos/METR3.BMP"), StorePath("Logos/metr3.bmp"));
    guide.Open();
    ASSERT_TRUE(guide.GetChannel(5, channel, 0));
    EXPECT_EQ(channel.m_logoFile, CString(" "));
    ASSERT_TRUE(guide.GetChannel(3, channel, 0));
    EXPECT_EQ(channel.m_logoFile, CString("C:\\Program Files\\TV Services\\Logos\\METR3.BMP"));
    guide.Close();
    std::filesystem::remove(StorePath("Logos/VALL5.BMP"));
    // With a real file in place of the folder the logo is back, and the same object finds it after
    // another Open.
    std::filesystem::copy_file(StorePath("Logos/metr3.bmp"), StorePath("Logos/VALL5.BMP"));
    guide.Open();
    ASSERT_TRUE(guide.GetChannel(5, channel, 0));
    EXPECT_EQ(channel.m_logoFile, CString("C:\\Program Files\\TV Services\\Logos\\VALL5.BMP"));
    guide.Close();

    // A workgroup file of another name: no folder to look for logos in.
    std::filesystem::copy_file(StorePath("TSS.MDW"), StorePath("WORKGRP.MDW"));
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, telvio::tvservices::kSettingsKey, 0, KEY_WRITE, &key), ERROR_SUCCESS);
    // The system file setting decides where logos are looked for. The new name is in the same
    // folder and the file exists, yet the logo stays blank while the station name still comes from
    // the store.
    const char other[] = "C:\\Program Files\\TV Services\\WORKGRP.MDW";
    // sizeof counts the terminating null, which a REG_SZ value should include.
    ASSERT_EQ(RegSetValueExA(key, telvio::tvservices::kSystemFileValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(other),
                             sizeof other),
              ERROR_SUCCESS);
    RegCloseKey(key);
    // A new object, made after the registry was changed, so that it starts from the new setting.
    CEPGDatabase renamed;
    renamed.Open();
    ASSERT_TRUE(renamed.GetChannel(3, channel, 0));
    EXPECT_EQ(channel.m_logoFile, CString(" "));
    EXPECT_EQ(channel.m_stationName, CString("METRO 3"));
    renamed.Close();
}

TEST_F(EPGDatabaseTest, TheMatchIndexStepsThroughChannelRecordsOfOneNumber) {
    // A second record for channel 5, on the first station (NORDA 2).
    Exec("INSERT INTO \"Channel\" VALUES (100, 2, 5, 1, 'Antenna 5', 0)");
    CEPGDatabase guide;
    guide.Open();
    CEPGChannel channel;
    CEPGProgram program;
    ASSERT_TRUE(guide.GetChannel(5, channel, 0));
    EXPECT_EQ(channel.m_stationName, CString("VALLEY 5"));
    ASSERT_TRUE(guide.GetChannel(5, channel, 1));
    EXPECT_EQ(channel.m_stationName, CString("NORDA 2"));
    EXPECT_FALSE(guide.GetChannel(5, channel, 2));
    // A match index past the last guide channel fails for programmes as it does for channels.
    EXPECT_FALSE(guide.GetProgram(5, COleDateTime(2026, 10, 29, 12, 20, 0), program, 2));
    // The second record has channel id 100, which has no slots.
    EXPECT_FALSE(guide.GetProgram(5, COleDateTime(2026, 10, 29, 12, 20, 0), program, 1));
    guide.Close();
}

TEST_F(EPGDatabaseTest, EmptyTextsComeBackAsABlankAndMissingIdsLeaveTheirFieldsBlank) {
    // Four ways to have no text: an empty string, NULL, the id 0 and an id that no rating has. The
    // programme is still found, and each field comes back as a single blank.
    Exec("UPDATE \"Episode\" SET \"E Title\" = '', \"E Description\" = NULL, \"E Theme ID\" = 0, \"E Rating ID\" = 99 "
         "WHERE \"E Episode ID\" = (SELECT \"TS Episode ID\" FROM \"Time Slot\" WHERE \"TS Channel ID\" = 3 AND "
         "\"TS Start Time\" = '2026-10-29 12:00:00')");
    Exec("UPDATE \"Station\" SET \"S Call Letters\" = '' WHERE \"S Station ID\" = 3");
    CEPGDatabase guide;
    guide.Open();
    CEPGProgram program;
    ASSERT_TRUE(guide.GetProgram(5, COleDateTime(2026, 10, 29, 12, 0, 0), program, 0));
    EXPECT_EQ(program.m_title, CString(" "));
    EXPECT_EQ(program.m_description, CString(" "));
    EXPECT_EQ(program.m_genre, CString(" "));
    EXPECT_EQ(program.m_subGenre, CString(" "));
    EXPECT_EQ(program.m_rating, CString(" "));
    CEPGChannel channel;
    ASSERT_TRUE(guide.GetChannel(5, channel, 0));
    EXPECT_EQ(channel.m_callLetters, CString(" "));

    CString name = "unchanged";
    EXPECT_TRUE(guide.GetGenreName(104, name));
    EXPECT_EQ(name, CString("Entertainment"));
    name = "unchanged";
    // An unknown genre id is no failure: the call returns true and leaves the caller's text
    // untouched. Callers that need to notice it have to set the text beforehand.
    EXPECT_TRUE(guide.GetGenreName(999, name));
    EXPECT_EQ(name, CString("unchanged"));
    guide.Close();
}

TEST_F(EPGDatabaseTest, ATimeAtASlotsEndBelongsToTheNextAndTheWeeksEdgesFindNothing) {
    const auto& week = Channel5().broadcasts;
    CEPGDatabase guide;
    guide.Open();
    CEPGProgram program;
    // Every slot boundary of the first day: the time at a slot's end is the next slot's start.
    for (std::size_t i = 0; i + 1 < week.size() && week[i].startUtc < telvio::sim::kScheduleStartUtc + 86'400; ++i) {
        // A slot holds its start but not its end. For one from 12:00 lasting 60 minutes, 13:00:00
        // must give the next slot and 12:59:59 this one.
        const std::int64_t boundary = week[i].startUtc + week[i].minutes * 60;
        ASSERT_TRUE(guide.GetProgram(5, Local(boundary), program, 0)) << i;
        EXPECT_EQ(program.m_start, Local(week[i + 1].startUtc)) << i;
        EXPECT_EQ(program.m_title, CString(week[i + 1].title.c_str())) << i;
        ASSERT_TRUE(guide.GetProgram(5, Local(boundary - 1), program, 0)) << i;
        EXPECT_EQ(program.m_start, Local(week[i].startUtc)) << i;
    }
    // The same rule at the week's edges: one second before the start and the end itself find
    // nothing, while the last second before the end does.
    const std::int64_t weekEnd = telvio::sim::kScheduleStartUtc + 7 * 86'400;
    EXPECT_FALSE(guide.GetProgram(5, Local(telvio::sim::kScheduleStartUtc - 1), program, 0));
    EXPECT_FALSE(guide.GetProgram(5, Local(weekEnd), program, 0));
    EXPECT_TRUE(guide.GetProgram(5, Local(weekEnd - 1), program, 0));

    COleDateTime first, last;
    ASSERT_TRUE(guide.GetTimeRange(first, last));
    EXPECT_EQ(first, COleDateTime(2026, 10, 29, 0, 0, 0));
    // The end of the range is the end of the last slot, so a lookup at exactly this time fails, as
    // checked above.
    EXPECT_EQ(last, COleDateTime(2026, 11, 5, 0, 0, 0));
    guide.Close();
}

TEST_F(EPGDatabaseTest, AMissingEpisodeFailsWithTheSlotAlreadyFilled) {
    // The slot stays and refers to an episode that is gone, so the lookup fails halfway.
    Exec("DELETE FROM \"Episode\" WHERE \"E Episode ID\" = (SELECT \"TS Episode ID\" FROM \"Time Slot\" WHERE "
         "\"TS Channel ID\" = 3 AND \"TS Start Time\" = '2026-10-29 12:00:00')");
    CEPGDatabase guide;
    guide.Open();
    CEPGProgram program;
    program.m_title = "earlier title";
    program.m_description = "earlier description";
    program.m_genre = "earlier genre";
    // False does not mean that the program is untouched. Times, length and flags come from the
    // slot and are set, title and description keep the earlier values, and the genre has been
    // reset to a blank. A caller must not show a program after a failed lookup without clearing
    // it.
    EXPECT_FALSE(guide.GetProgram(5, COleDateTime(2026, 10, 29, 12, 30, 0), program, 0));
    EXPECT_EQ(program.m_start, COleDateTime(2026, 10, 29, 12, 0, 0));
    EXPECT_EQ(program.m_end, COleDateTime(2026, 10, 29, 13, 0, 0));
    EXPECT_EQ(program.m_length, 60);
    EXPECT_TRUE(program.m_stereo);
    EXPECT_TRUE(program.m_rerun);
    EXPECT_EQ(program.m_title, CString("earlier title"));
    EXPECT_EQ(program.m_description, CString("earlier description"));
    EXPECT_EQ(program.m_genre, CString(" "));
    guide.Close();
}

TEST_F(EPGDatabaseTest, TheFirstProgrammeOfTheNextDayCountsASlotEndingInsideButNotOneStarting24HoursLater) {
    CEPGDatabase guide;
    guide.Open();
    COleDateTime first;
    // In the middle of a slot: the slot that began before counts, as it ends inside the window.
    ASSERT_TRUE(guide.GetFirstProgramTime(first, COleDateTime(2026, 10, 29, 12, 20, 0), 5, 0));
    EXPECT_EQ(first, COleDateTime(2026, 10, 29, 12, 0, 0));
    guide.Close();

    // Channel 5 keeps a single slot, exactly 24 hours after the time asked about.
    Exec("DELETE FROM \"Time Slot\" WHERE \"TS Channel ID\" = 3 AND \"TS Start Time\" <> '2026-10-30 12:00:00'");
    guide.Open();
    // The slot starts at 12:00:00 on the 30th. Asked from 12:00:00 on the 29th it is exactly 24
    // hours away and outside the window; asked one second later it is 23:59:59 away and counts.
    EXPECT_FALSE(guide.GetFirstProgramTime(first, COleDateTime(2026, 10, 29, 12, 0, 0), 5, 0));
    ASSERT_TRUE(guide.GetFirstProgramTime(first, COleDateTime(2026, 10, 29, 12, 0, 1), 5, 0));
    EXPECT_EQ(first, COleDateTime(2026, 10, 30, 12, 0, 0));
    // After its end nothing is left.
    EXPECT_FALSE(guide.GetFirstProgramTime(first, COleDateTime(2026, 10, 30, 16, 0, 0), 5, 0));
    // Channel 4 has no guide channel, so there is nothing to search, whatever the time.
    EXPECT_FALSE(guide.GetFirstProgramTime(first, COleDateTime(2026, 10, 29, 12, 0, 1), 4, 0));
    guide.Close();
}

// Every slot of channel 5 is found from its local start and middle in zones with and without summer time and
// with a half-hour offset; the times the guide gives back are the zone's local times on that date.
TEST_F(EPGDatabaseTest, LocalTimesFollowTheZonesRulesOnEachDate) {
    for (const char* zone : {"UTC", "America/Los_Angeles", "Asia/Kolkata", "Europe/Berlin"}) {
        // The zone is set before the guide is made and before Local is called, so both work by the
        // same rules.
        UseZone(zone);
        CEPGDatabase guide;
        guide.Open();
        CEPGProgram program;
        for (const auto& b : Channel5().broadcasts) {
            // Minutes times 30 is half the length in seconds: a slot of 60 minutes is asked about
            // 1800 seconds after its start.
            const std::int64_t moment = b.startUtc + b.minutes * 30;
            // A wall time the change back to standard time repeats names its first pass (tested below).
            const COleDateTimeSpan hour(0, 1, 0, 0);
            // Leaves out moments less than an hour from a clock change on either side. In Los
            // Angeles 08:30 and 09:30 UTC on 1 November are both 1:30 local, so the difference is
            // 0 instead of an hour and both are passed over.
            if (Local(moment + 3600) - Local(moment) != hour || Local(moment) - Local(moment - 3600) != hour)
                continue;
            const COleDateTime middle = Local(moment);
            ASSERT_TRUE(guide.GetProgram(5, middle, program, 0)) << zone << " " << b.startUtc;
            EXPECT_EQ(program.m_start, Local(b.startUtc)) << zone << " " << b.startUtc;
            EXPECT_EQ(program.m_end, Local(b.startUtc + b.minutes * 60)) << zone << " " << b.startUtc;
            EXPECT_EQ(program.m_title, CString(b.title.c_str())) << zone;
        }
        COleDateTime first, last;
        ASSERT_TRUE(guide.GetTimeRange(first, last));
        // The ends of the range are local times too, so they differ from zone to zone though the
        // store is the same.
        EXPECT_EQ(first, Local(telvio::sim::kScheduleStartUtc)) << zone;
        EXPECT_EQ(last, Local(telvio::sim::kScheduleStartUtc + 7 * 86'400)) << zone;
        guide.Close();
    }
}

TEST_F(EPGDatabaseTest, TheGuideTimeOfALocalTimeAcrossTheChangeBackFromSummerTime) {
    UseZone("America/Los_Angeles");
    // A wall time in Los Angeles and the UTC time that the guide should look up for it.
    struct Case {
        COleDateTime local;
        COleDateTime guide;
    };
    const Case cases[] = {
        // Summer time, 7 hours behind; then standard time, 8 hours behind: 17:00 local is 01:00 the next day.
        {COleDateTime(2026, 10, 31, 17, 0, 0), COleDateTime(2026, 11, 1, 0, 0, 0)},
        {COleDateTime(2026, 11, 2, 17, 0, 0), COleDateTime(2026, 11, 3, 1, 0, 0)},
        // The hour the change repeats is read as its first (summer-time) pass.
        {COleDateTime(2026, 11, 1, 1, 30, 0), COleDateTime(2026, 11, 1, 8, 30, 0)},
        {COleDateTime(2026, 11, 1, 2, 30, 0), COleDateTime(2026, 11, 1, 10, 30, 0)},
        // The hour the change to summer time skips is read with the offset before it.
        {COleDateTime(2027, 3, 14, 2, 30, 0), COleDateTime(2027, 3, 14, 10, 30, 0)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CEPGDatabase::ToGuideTime(c.local), c.guide) << c.local.Format("%Y-%m-%d %H:%M").operator LPCTSTR();
    // The way back is not one to one: 08:30 and 09:30 UTC both become 1:30 local. Turning the
    // second into local time and back would thus give 08:30.
    EXPECT_EQ(CEPGDatabase::ToLocalTime(COleDateTime(2026, 11, 1, 9, 30, 0)), COleDateTime(2026, 11, 1, 1, 30, 0));
    EXPECT_EQ(CEPGDatabase::ToLocalTime(COleDateTime(2026, 11, 1, 8, 30, 0)), COleDateTime(2026, 11, 1, 1, 30, 0));
    UseZone("Asia/Kolkata");
    // An offset with a half hour: 5:30 local is midnight in the guide.
    EXPECT_EQ(CEPGDatabase::ToGuideTime(COleDateTime(2026, 10, 29, 5, 30, 0)), COleDateTime(2026, 10, 29, 0, 0, 0));
    EXPECT_EQ(CEPGDatabase::ToLocalTime(COleDateTime(2026, 10, 29, 0, 0, 0)), COleDateTime(2026, 10, 29, 5, 30, 0));
}

TEST_F(EPGDatabaseTest, WithoutTheTvServicesTheGuideIsUnavailableFromTheStart) {
    // Without this key COM cannot find the component's library, so the constructor fails to create
    // the object.
    ASSERT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "CLSID\\{5D0F9B85-500B-11CF-BEBC-00AA00B8C32E}\\InprocServer32"),
              ERROR_SUCCESS);
    CEPGDatabase guide;
    EXPECT_FALSE(guide.IsAvailable());
    // Open on an unavailable guide does nothing, and Close may follow it all the same.
    guide.Open();
    EXPECT_FALSE(guide.IsOpen());
    guide.Close();
    CEPGChannel channel;
    channel.m_stationName = "kept";
    CEPGProgram program;
    CString name = "kept";
    // Here the caller's values stay as they were, unlike a lookup in an open guide for a number it
    // lacks, which blanks them.
    EXPECT_FALSE(guide.GetChannel(5, channel, 0));
    EXPECT_EQ(channel.m_stationName, CString("kept"));
    EXPECT_FALSE(guide.GetProgram(5, COleDateTime(2026, 10, 29, 12, 0, 0), program, 0));
    // An unavailable guide returns false, whereas an open one returns true even for a genre id it
    // does not know.
    EXPECT_FALSE(guide.GetGenreName(1, name));
    COleDateTime first, last;
    EXPECT_FALSE(guide.GetTimeRange(first, last));
    EXPECT_FALSE(guide.GetFirstProgramTime(first, COleDateTime(2026, 10, 29, 12, 0, 0), 5, 0));
    EXPECT_NE(ErrorLog().find("CEPGDatabase::CEPGDatabase -> couldn't create ITelevisionServices"), std::string::npos);
}

TEST_F(EPGDatabaseTest, AComponentWithoutItsSettingNamesNoFiles) {
    // The component can be created but cannot say where its files are.
    ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, telvio::tvservices::kSettingsKey), ERROR_SUCCESS);
    CEPGDatabase guide;
    EXPECT_FALSE(guide.IsAvailable());
    EXPECT_NE(ErrorLog().find("CEPGDatabase::CEPGDatabase -> couldn't Get System File Name"), std::string::npos);
    // The second message is missing because the constructor stops at the first name it cannot get.
    // An empty log would fail the check above.
    EXPECT_EQ(ErrorLog().find("couldn't Get Database File"), std::string::npos);
}

TEST_F(EPGDatabaseTest, OneMissingTableIsLoggedTheOthersAreTriedAndTheGuideStaysShut) {
    Exec("DROP TABLE \"Rating\"");
    CEPGDatabase guide;
    // The constructor does not notice the missing table; it comes out when Open goes through the
    // tables, and the guide turns unavailable then.
    ASSERT_TRUE(guide.IsAvailable());
    guide.Open();
    EXPECT_FALSE(guide.IsAvailable());
    EXPECT_FALSE(guide.IsOpen());
    const std::string log = ErrorLog();
    // The log line carries the constructor's name although the failure shows up in Open. Searches
    // of the log have to use this text.
    EXPECT_NE(log.find("CEPGDatabase::CEPGDatabase -> couldn't open Rating Table"), std::string::npos);
    EXPECT_EQ(log.find("couldn't open Channel Table"), std::string::npos);
    EXPECT_EQ(log.find("couldn't open Time Slot Table"), std::string::npos);
    CEPGProgram program;
    EXPECT_FALSE(guide.GetProgram(5, COleDateTime(2026, 10, 29, 12, 0, 0), program, 0));
    // Unavailable for good: the table coming back changes nothing for this object.
    guide.Open();
    EXPECT_FALSE(guide.IsOpen());
}

TEST_F(EPGDatabaseTest, DamagedValuesAndAnEmptyWeekFindNothingAndNeverCrash) {
    // A text that is no date and a blob stand where times belong. Channel 5 then has no readable
    // slot, and its lookups find nothing.
    Exec("UPDATE \"Time Slot\" SET \"TS Start Time\" = 'soon', \"TS End Time\" = X'00FF' WHERE \"TS Channel ID\" = 3");
    // 256 has a low byte of zero, so a flag cut down to one byte would wrongly read as no.
    Exec("UPDATE \"Time Slot\" SET \"TS Closed Caption\" = 256, \"TS Stereo\" = 'yes' WHERE \"TS Channel ID\" = 2");
    CEPGDatabase guide;
    guide.Open();
    CEPGProgram program;
    COleDateTime first, last;
    EXPECT_FALSE(guide.GetProgram(5, COleDateTime(2026, 10, 29, 12, 0, 0), program, 0));
    EXPECT_FALSE(guide.GetFirstProgramTime(first, COleDateTime(2026, 10, 29, 12, 0, 0), 5, 0));
    // Unreadable times are passed over, not taken as the ends of the range; the slots of the other
    // channels supply it.
    ASSERT_TRUE(guide.GetTimeRange(first, last)) << "the readable slots still span the week";
    EXPECT_EQ(first, COleDateTime(2026, 10, 29, 0, 0, 0));
    // A yes/no field is yes for any non-zero number; a text in it is no flag.
    ASSERT_TRUE(guide.GetProgram(3, COleDateTime(2026, 10, 29, 12, 0, 0), program, 0));
    EXPECT_TRUE(program.m_closedCaptioned);
    EXPECT_FALSE(program.m_stereo);
    guide.Close();

    Exec("DELETE FROM \"Time Slot\"");
    guide.Open();
    // An empty table is not a missing one: the guide opens as usual, and the lookups and the range
    // return false.
    EXPECT_TRUE(guide.IsOpen());
    EXPECT_FALSE(guide.GetTimeRange(first, last));
    EXPECT_FALSE(guide.GetProgram(3, COleDateTime(2026, 10, 29, 12, 0, 0), program, 0));
    EXPECT_FALSE(guide.GetFirstProgramTime(first, COleDateTime(2026, 10, 29, 12, 0, 0), 3, 0));
    guide.Close();
}

TEST_F(EPGDatabaseTest, AStoreDamagedOnDiskLeavesTheGuideWithoutProgrammes) {
    {
        std::fstream file(StorePath("Guide.db"), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(0, std::ios::end);
        const auto size = static_cast<long>(file.tellp());
        ASSERT_GT(size, 8192);
        // The first 8192 bytes stay, so the file still begins like a database and the damage lies
        // further in. The pattern depends on the position, which makes the test the same on each
        // run.
        file.seekp(8192);
        for (long i = 8192; i < size; ++i)
            file.put(static_cast<char>(i * 37));
    }
    CEPGDatabase guide;
    guide.Open();
    CEPGProgram program;
    CEPGChannel channel;
    COleDateTime first, last;
    EXPECT_FALSE(guide.GetProgram(5, COleDateTime(2026, 10, 29, 12, 0, 0), program, 0));
    // The results are not checked, because they depend on which pages a lookup reads. What matters
    // is that the calls return.
    guide.GetChannel(5, channel, 0);
    guide.GetTimeRange(first, last);
    guide.Close();

    // Damaged past its header: said, in the log and to the window.
    EXPECT_TRUE(!guide.IsAvailable() || guide.IsDamaged());
    EXPECT_TRUE(ErrorLog().find("couldn't open") != std::string::npos ||
                ErrorLog().find("the guide's data cannot be read") != std::string::npos)
        << ErrorLog();

    // Now even the header is gone, so the first table already fails to open. This needs a new
    // object, as the state of the former one is no measure for the new file.
    std::ofstream(StorePath("Guide.db"), std::ios::binary | std::ios::trunc) << "not a database at all";
    CEPGDatabase broken;
    broken.Open();
    EXPECT_FALSE(broken.IsOpen());
    EXPECT_NE(ErrorLog().find("couldn't open Channel Table"), std::string::npos);
}

TEST_F(EPGDatabaseTest, AStoreCutAtEachPercentOrLackingAColumnIsSaidToBeUnreadable) {
    const std::string store = StorePath("Guide.db");
    std::string whole;
    {
        std::ifstream in(store, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        whole = ss.str();
    }
    // With more than 100 bytes even the cut to one percent leaves at least one byte, so no round
    // works on an empty file.
    ASSERT_GT(whole.size(), 100u);
    for (int percent = 1; percent < 100; ++percent) {
        SCOPED_TRACE(percent);
        // The temporary stream is closed at the end of the statement, so the shortened file is
        // complete on disk before the guide opens it. A store of 50,000 bytes has 18,500 left at
        // 37 percent.
        std::ofstream(store, std::ios::binary | std::ios::trunc) << whole.substr(0, whole.size() * percent / 100);
        // Removed in each round, so that a line found below was written for this cut and not an
        // earlier one.
        std::filesystem::remove(prefix_ + "/drive_c/Program Files/Vorkel/Telvio/TelvioErr.log");
        CEPGDatabase guide;
        guide.Open();
        COleDateTime first, last;
        std::map<int, std::vector<CEPGProgram>> programs;
        // A cut can go unnoticed until a query reaches a page that is gone, so both queries run
        // before the state is checked.
        guide.GetTimeRange(first, last);
        guide.GetProgramsAt(COleDateTime(2026, 10, 29, 12, 0, 0), programs);
        EXPECT_TRUE(!guide.IsAvailable() || guide.IsDamaged());
        EXPECT_FALSE(ErrorLog().empty());
        guide.Close();
    }
    std::ofstream(store, std::ios::binary | std::ios::trunc) << whole;
    // Unlike a missing table, a missing column does not keep the guide from opening. The first
    // query that names the column fails, and from then on the guide counts as damaged.
    Exec("ALTER TABLE \"Episode\" DROP COLUMN \"E Description\"");
    CEPGDatabase guide;
    guide.Open();
    ASSERT_TRUE(guide.IsOpen());
    CEPGProgram program;
    EXPECT_FALSE(guide.GetProgram(5, COleDateTime(2026, 10, 29, 12, 0, 0), program, 0));
    EXPECT_TRUE(guide.IsDamaged());
    EXPECT_NE(ErrorLog().find("the guide's data cannot be read: no such column"), std::string::npos) << ErrorLog();
    guide.Close();
}

TEST_F(EPGDatabaseTest, EmptyHugeAndSqlLikeTextsComeBackAsTheyAre) {
    const std::string huge(100'000, 'w');
    const std::string sql = "x'); DROP TABLE \"Episode\"; -- \" OR 1=1 [E Title]='";
    std::string quoted;
    // Inside an SQL literal a single quote is written twice. The doubled form goes into the
    // statement, and the single one is what must come back.
    for (char c : sql)
        quoted += c == '\'' ? std::string("''") : std::string(1, c);
    // Picks the episode of the latest slot that starts at or before noon, which is the one on the
    // air then. The channel id is looked up from the number instead of being written out.
    Exec("UPDATE \"Episode\" SET \"E Title\" = '', \"E Description\" = '" + huge +
         "' WHERE \"E Episode ID\" = (SELECT \"TS Episode ID\" FROM \"Time Slot\" WHERE \"TS Channel ID\" = (SELECT "
         "\"C Channel ID\" FROM \"Channel\" WHERE \"C Channel Number\" = 5) AND "
         "\"TS Start Time\" <= '2026-10-29 12:00:00' ORDER BY \"TS Start Time\" DESC LIMIT 1)");
    Exec("UPDATE \"Episode\" SET \"E Title\" = '" + quoted + "', \"E Description\" = '" + quoted +
         "' WHERE \"E Episode ID\" = (SELECT \"TS Episode ID\" FROM \"Time Slot\" WHERE \"TS Channel ID\" = (SELECT "
         "\"C Channel ID\" FROM \"Channel\" WHERE \"C Channel Number\" = 3) AND "
         "\"TS Start Time\" <= '2026-10-29 12:00:00' ORDER BY \"TS Start Time\" DESC LIMIT 1)");
    Exec("UPDATE \"Rating\" SET \"R Description\" = '" + quoted + "'");
    Exec("UPDATE \"Genre\" SET \"G Name\" = 'Caf\xC3\xA9 \xE2\x82\xAC'"); // UTF-8 in the store, 1252 in the guide
    CEPGDatabase guide;
    guide.Open();
    CEPGProgram program;
    ASSERT_TRUE(guide.GetProgram(5, COleDateTime(2026, 10, 29, 12, 0, 0), program, 0));
    EXPECT_EQ(std::string(program.m_title), " ");
    // The full length comes back, so long texts are not cut at some buffer size.
    EXPECT_EQ(program.m_description.GetLength(), 100'000);
    ASSERT_TRUE(guide.GetProgram(3, COleDateTime(2026, 10, 29, 12, 0, 0), program, 0));
    EXPECT_EQ(std::string(program.m_title), sql);
    EXPECT_EQ(std::string(program.m_description), sql);
    std::map<int, std::vector<CEPGProgram>> programs;
    ASSERT_TRUE(guide.GetProgramsAt(COleDateTime(2026, 10, 29, 12, 0, 0), programs));
    // The other way to read the same programme: the query for all channels must give the same text
    // as the lookup for one.
    ASSERT_EQ(programs[3].size(), 1u);
    EXPECT_EQ(std::string(programs[3][0].m_title), sql);
    // The two bytes of the accented e become E9, and the three of the euro sign become 80.
    EXPECT_EQ(std::string(programs[3][0].m_genre), "Caf\xE9 \x80");
    // Unusual content is not damage; that word is kept for data that cannot be read.
    EXPECT_FALSE(guide.IsDamaged());
    guide.Close();
}

TEST_F(EPGDatabaseTest, WhereAStoreRepeatsAnIdTheFirstRowInTableOrderCounts) {
    const COleDateTime dayStart(2026, 10, 30, 0, 0, 0), dayEnd(2026, 10, 31, 0, 0, 0);
    const COleDateTime at(2026, 10, 30, 20, 10, 0);
    // Collects one answer from each kind of lookup, with a new guide each time. It runs on the
    // store as installed and again on the store with repeated rows, and the two sets are compared.
    // An ASSERT in here leaves just the lambda.
    const auto read = [&](std::vector<CEPGProgram>& day, std::map<int, std::vector<CEPGProgram>>& now, CEPGProgram& one,
                          CEPGChannel& channel) {
        CEPGDatabase guide;
        guide.Open();
        ASSERT_TRUE(guide.GetProgramsBetween(5, dayStart, dayEnd, day, 0));
        ASSERT_TRUE(guide.GetProgramsAt(at, now));
        ASSERT_TRUE(guide.GetProgram(5, at, one, 0));
        ASSERT_TRUE(guide.GetChannel(5, channel, 0));
        EXPECT_FALSE(guide.IsDamaged());
        guide.Close();
    };
    std::vector<CEPGProgram> day;
    std::map<int, std::vector<CEPGProgram>> now;
    CEPGProgram one;
    CEPGChannel channel;
    read(day, now, one, channel);
    // With an empty day the comparisons at the end would pass without comparing anything.
    ASSERT_FALSE(day.empty());
    // Each table rebuilt without its key, every row repeated after the last with another text.
    const struct {
        const char* table;
        const char* text;
    } tables[] = {{"Episode", "E Title"},
                  {"Rating", "R Description"},
                  {"Genre", "G Name"},
                  {"SubGenre", "SG Name"},
                  {"Station", "S Name"}};
    for (const auto& t : tables) {
        const std::string table = std::string("\"") + t.table + "\"";
        // CREATE TABLE AS copies the rows but not the key, so ids may repeat afterwards. The new
        // table numbers its rows from 1: with 40 rows the copies get 41 to 80, half the maximum is
        // 40, and just the copies receive the other text.
        Exec("CREATE TABLE copy AS SELECT * FROM " + table + "; DROP TABLE " + table + "; ALTER TABLE copy RENAME TO " +
             table + "; INSERT INTO " + table + " SELECT * FROM " + table + "; UPDATE " + table + " SET \"" + t.text +
             "\" = 'repeated' WHERE rowid > (SELECT MAX(rowid) / 2 FROM " + table + ")");
    }
    std::vector<CEPGProgram> dayAgain;
    std::map<int, std::vector<CEPGProgram>> nowAgain;
    CEPGProgram oneAgain;
    CEPGChannel channelAgain;
    read(dayAgain, nowAgain, oneAgain, channelAgain);
    // The station table was doubled as well, so a lookup that took the last match would give
    // 'repeated' here.
    EXPECT_EQ(std::string(channelAgain.m_stationName), std::string(channel.m_stationName));
    EXPECT_EQ(std::string(channelAgain.m_logoFile), std::string(channel.m_logoFile));
    // Compares the texts drawn from the doubled tables, and the start time to make sure that it is
    // the same slot. The conversion to std::string makes a failure print the text.
    const auto same = [](const CEPGProgram& a, const CEPGProgram& b) {
        EXPECT_EQ(std::string(a.m_title), std::string(b.m_title));
        EXPECT_EQ(std::string(a.m_rating), std::string(b.m_rating));
        EXPECT_EQ(std::string(a.m_genre), std::string(b.m_genre));
        EXPECT_EQ(std::string(a.m_subGenre), std::string(b.m_subGenre));
        EXPECT_EQ(a.m_start, b.m_start);
    };
    // The number of rows is checked first: a join that met both copies of an id would list the
    // programme twice.
    ASSERT_EQ(dayAgain.size(), day.size());
    for (std::size_t i = 0; i < day.size(); ++i)
        same(dayAgain[i], day[i]);
    ASSERT_EQ(nowAgain.size(), now.size());
    for (const auto& [number, programs] : now) {
        ASSERT_EQ(nowAgain[number].size(), programs.size()) << number;
        for (std::size_t i = 0; i < programs.size(); ++i)
            same(nowAgain[number][i], programs[i]);
    }
    same(oneAgain, one);
}

TEST_F(EPGDatabaseTest, ADaysProgrammesAndEveryChannelAtOneMomentAreWhatTheLookupsOneByOneFind) {
    CEPGDatabase guide;
    guide.Open();
    const COleDateTime dayStart(2026, 10, 30, 0, 0, 0), dayEnd(2026, 10, 31, 0, 0, 0);
    std::vector<CEPGProgram> day;
    ASSERT_TRUE(guide.GetProgramsBetween(5, dayStart, dayEnd, day, 0));
    ASSERT_FALSE(day.empty());
    // The first is on the air at the day's start; each next one starts where the one before ends.
    EXPECT_LE(day.front().m_start, dayStart);
    COleDateTime t = dayStart;
    for (const CEPGProgram& p : day) {
        CEPGProgram one;
        // Looks up the programme at the end of the one before. This works because a slot's end
        // belongs to the next slot, and it would fail at a gap in the day.
        ASSERT_TRUE(guide.GetProgram(5, t, one, 0));
        EXPECT_EQ(std::string(one.m_title), std::string(p.m_title));
        EXPECT_EQ(one.m_start, p.m_start);
        EXPECT_EQ(one.m_end, p.m_end);
        t = p.m_end;
    }
    // Together with the check of the first start this shows that the rows cover the whole day,
    // with the last one allowed to run past midnight.
    EXPECT_GE(t, dayEnd);
    // A guide channel that does not exist gives true with no rows, and the vector still filled
    // from the call above is emptied.
    EXPECT_TRUE(guide.GetProgramsBetween(5, dayStart, dayEnd, day, 1)) << "no second guide channel: no rows";
    EXPECT_TRUE(day.empty());

    std::map<int, std::vector<CEPGProgram>> programs;
    const COleDateTime at(2026, 10, 31, 20, 10, 0);
    ASSERT_TRUE(guide.GetProgramsAt(at, programs));
    for (int number = 1; number <= 13; ++number) {
        CEPGProgram one;
        const bool found = guide.GetProgram(number, at, one, 0);
        // The map has an entry just for channels with a programme at that moment. count is used
        // because the index operator would add an empty entry for a missing number.
        ASSERT_EQ(found, programs.count(number) == 1) << number;
        if (found) {
            EXPECT_EQ(std::string(one.m_title), std::string(programs[number][0].m_title));
            EXPECT_EQ(std::string(one.m_genre), std::string(programs[number][0].m_genre));
            EXPECT_EQ(std::string(one.m_rating), std::string(programs[number][0].m_rating));
        }
    }
    guide.Close();
}

} // namespace
