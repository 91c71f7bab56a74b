// The TV-services component as the guide reaches it: created by class id from the installed prefix, its two file
// names through the interface's slots and through IDispatch; the store its registration filled from the
// broadcast world's schedule, read back through the record-set library.
#include "tvservices/GuideStore.h"
#include "tvservices/tvservices.h"

#include "dao/GuideRecordsets.h"

#include "com/dispatch.h"
#include "com/objbase.h"
#include "sim/signal/Schedule.h"
#include "testing/Install.h"
#include "testing/Prefix.h"
#include "win32/registry.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

namespace {

// Checks the component and its store from the outside, against a freshly installed prefix. SetUp
// prepares the prefix, installs into it and then starts COM, since creating the object by class id
// needs the registration to be there; TearDown undoes this in reverse. The tests then follow three
// paths: the two file names through raw slots, dispatch and error cases; the stored week compared
// with the generated schedule; and a repeated installation that must keep or replace the store as
// asked.
class TelevisionServicesTest : public telvio::testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        std::string error;
        ASSERT_TRUE(telvio::testing::InstallPrefix(&error)) << error;
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
    }
    void TearDown() override {
        CoUninitialize();
        PrefixTest::TearDown();
    }

    // Uses EXPECT because the ASSERT macros return without a value and can't stand in a function
    // that returns one. The caller therefore checks for null itself, and releases the object.
    ITelevisionServices* Create() {
        ITelevisionServices* services = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_TelevisionServices, nullptr, CLSCTX_INPROC_SERVER, IID_ITelevisionServices,
                                   reinterpret_cast<void**>(&services)),
                  S_OK);
        return services;
    }

    std::string StoreHostPath(const char* relative) const {
        return prefix_ + "/drive_c/Program Files/TV Services/" + relative;
    }
};

TEST_F(TelevisionServicesTest, NamesTheWorkgroupAndGuideFilesThroughItsSlotsAndItsDispatch) {
    ITelevisionServices* services = Create();
    ASSERT_NE(services, nullptr);
    // Slots 7 and 8 of the table, as a caller that knows only the layout reaches them.
    using GetFile = HRESULT(STDMETHODCALLTYPE*)(ITelevisionServices*, BSTR*);
    // A COM object starts with the pointer to its method table. IUnknown takes slots 0 to 2 and
    // IDispatch 3 to 6, so the interface's own methods begin at 7. Reordering them would break
    // callers that know only the layout.
    void** table = *reinterpret_cast<void***>(services);
    BSTR system = nullptr, database = nullptr;
    ASSERT_EQ(reinterpret_cast<GetFile>(table[7])(services, &system), S_OK);
    ASSERT_EQ(reinterpret_cast<GetFile>(table[8])(services, &database), S_OK);
    EXPECT_EQ(telvio::com::BstrToAnsi(system), telvio::tvservices::kSystemFile);
    EXPECT_EQ(telvio::com::BstrToAnsi(database), telvio::tvservices::kDatabaseFile);
    SysFreeString(system);
    SysFreeString(database);

    VARIANT value;
    VariantInit(&value);
    // 2 is the dispatch id the component gives DatabaseFile, written as a number because a client
    // would use it so.
    ASSERT_EQ(telvio::com::InvokeDispatch(services, 2, DISPATCH_PROPERTYGET, &value), S_OK);
    EXPECT_EQ(telvio::com::BstrToAnsi(value.bstrVal), telvio::tvservices::kDatabaseFile);
    VariantClear(&value);

    // Without its setting the component names no file.
    ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, telvio::tvservices::kSettingsKey), ERROR_SUCCESS);
    // A pointer that isn't null shows that the method clears its result on failure. The object
    // created earlier notices the deleted key because it reads the registry on each call.
    system = reinterpret_cast<BSTR>(1);
    EXPECT_EQ(services->get_SystemFile(&system), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(system, nullptr);
    // The null check comes before the lookup, so this is E_POINTER even though the setting is gone
    // too.
    EXPECT_EQ(services->get_DatabaseFile(nullptr), E_POINTER);
    services->Release();
}

TEST_F(TelevisionServicesTest, TheStoreHoldsAWeekOfEveryStationBackToBackWithLogos) {
    // Declared before the record sets, so these three are destroyed after them.
    CdbDBEngine engine;
    CdbWorkspace workspace;
    CdbDatabase db;
    SetJet(&engine, &workspace, &db);
    CString user = "Admin", password, system = telvio::tvservices::kSystemFile,
            database = telvio::tvservices::kDatabaseFile;
    CChannelTRecordset channels;
    CTimeSlotRecordset slots;
    CStationRecordset stations;
    ASSERT_EQ(channels.ConnectToDatabase(user, password, system, database, "AdminWSP"), 0);
    ASSERT_EQ(slots.ConnectToDatabase(user, password, system, database, "AdminWSP"), 0);
    ASSERT_EQ(stations.ConnectToDatabase(user, password, system, database, "AdminWSP"), 0);
    // The other five tables are there with the fields the guide reads.
    CEpisodeTRecordset episodes;
    CGenreRecordset genres;
    CRatingRecordset ratings;
    CSubGenreRecordset subGenres;
    CThemeRecordset themes;
    for (CDatabaseConnection* c :
         std::initializer_list<CDatabaseConnection*>{&episodes, &genres, &ratings, &subGenres, &themes})
        EXPECT_EQ(c->ConnectToDatabase(user, password, system, database, "AdminWSP"), 0) << c->TableName();
    ASSERT_EQ(channels.Open("", -1), 0);
    ASSERT_EQ(slots.Open("", -1), 0);
    ASSERT_EQ(stations.Open("", -1), 0);

    const auto schedule = telvio::sim::MakeSchedule(telvio::sim::World::Default());
    // The loop below looks only for scheduled stations, so this count is what catches surplus
    // channel rows.
    ASSERT_EQ(channels.GetRecordCount(), static_cast<long>(schedule.size()));
    for (const auto& station : schedule) {
        CString criterion;
        criterion.Format("[C Channel Number]=%d", station.channelNumber);
        ASSERT_GT(channels.FindRecord(kFindFirst, criterion), 0) << station.station;
        // The ids are read from the row just found: the channel id leads to its time slots, the
        // station id to the name and logo.
        const LONG channelId = channels.GetField("C Channel ID").lVal;
        criterion.Format("[S Station ID] =%d", static_cast<int>(channels.GetField("C Station ID").lVal));
        ASSERT_GT(stations.FindRecord(kFindFirst, criterion), 0);
        EXPECT_EQ(stations.GetField("S Name").GetString(), CString(station.station.c_str()));
        // The logo field holds a bare name; folder and extension are added here.
        EXPECT_TRUE(std::filesystem::exists(
            StoreHostPath(("Logos/" + std::string(stations.GetField("S Logo").GetString()) + ".BMP").c_str())));

        criterion.Format("[TS Channel ID]=%d", static_cast<int>(channelId));
        long found = slots.FindRecord(kFindFirst, criterion);
        // `expected` carries the end of one slot to the start of the next, beginning at midnight
        // of the first day. A gap, an overlap or rows out of time order fails the comparison. If a
        // slot runs from 0:00 to 0:30, the next one found must start at 0:30.
        COleDateTime expected(2026, 10, 29, 0, 0, 0);
        int count = 0;
        // `count` advances together with the record, so it also picks the scheduled broadcast
        // whose length the slot must have.
        for (; found > 0; found = slots.FindRecord(kFindNext, criterion), ++count) {
            ASSERT_EQ(COleDateTime(slots.GetField("TS Start Time").date), expected) << station.station << count;
            expected = COleDateTime(slots.GetField("TS End Time").date);
            EXPECT_EQ(slots.GetField("TS Length").lVal, static_cast<LONG>(station.broadcasts[count].minutes));
        }
        EXPECT_EQ(count, static_cast<int>(station.broadcasts.size()));
        // The last end must be midnight seven days after the start, so the unbroken chain covers
        // the whole week.
        EXPECT_EQ(expected, COleDateTime(2026, 11, 5, 0, 0, 0)) << station.station;
    }
    // The engine, workspace and database are locals, so the pointers handed over at the top are
    // withdrawn before they go out of scope.
    SetJet(nullptr, nullptr, nullptr);
}

TEST_F(TelevisionServicesTest, RegisteringAgainKeepsTheStoreAndALogoIsABitmap) {
    const std::string database = StoreHostPath("Guide.db");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
    // Emptying one table marks the store: if the next installation rebuilt it, the genres would be
    // back and the count below would not be 0.
    ASSERT_EQ(sqlite3_exec(db, "DELETE FROM \"Genre\"", nullptr, nullptr, nullptr), SQLITE_OK);
    // Closed before installing, so this connection doesn't hold the file while the installer works
    // on it.
    sqlite3_close(db);
    std::string error;
    ASSERT_TRUE(telvio::tvservices::InstallGuideStore(false, &error)) << error;
    ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* count = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM \"Genre\"", -1, &count, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(count, 0), 0) << "the user's store is kept";
    sqlite3_finalize(count);
    sqlite3_close(db);
    ASSERT_TRUE(telvio::tvservices::InstallGuideStore(true, &error)) << error;
    // A forced installation must not leave a file with the added ".new" suffix beside the store.
    EXPECT_FALSE(std::filesystem::exists(database + ".new"));

    // The paths are quoted because the store's folder has spaces in its name. Error output goes
    // into the same file, so a complaint from the tool would fail the comparison below.
    const std::string command =
        "identify -format '%m %wx%h' '" + StoreHostPath("Logos/VALL5.BMP") + "' > '" + prefix_ + "/identify.txt' 2>&1";
    // Asked only now, so the checks on the store have run even where the tool is absent and the
    // test is reported as skipped.
    if (std::system("command -v identify >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ImageMagick is not installed";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(prefix_ + "/identify.txt");
    std::string seen;
    std::getline(in, seen);
    EXPECT_EQ(seen, "BMP3 32x24");
}

} // namespace
