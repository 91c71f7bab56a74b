// The record-set library over an SQLite file in the test's prefix: connecting (engine, login, files, table),
// finds by criterion, positions, field values, and what bad criteria and damaged files do.
#include "dao/DatabaseQuery.h"
#include "dao/GuideRecordsets.h"

#include "testing/Prefix.h"
#include "win32/file.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

// Runs the record-set classes against a real six-row table that is built anew for each fixture
// test. The fixture writes a workgroup file and a Genre table into the prefix, then hands its
// engine, workspace and database objects to the library through SetJet, where every later connect
// finds them. Tests go through Connect, then Open or a query, then finds and field reads, so a
// failed connect or open stops a test at an ASSERT. Expected positions count from 1 in table
// order, so ids 3, 5, 7, 9, 11 and 5000000000 are records 1 to 6. The criterion parser is tested
// at the end without any of this.
constexpr char kSystemFile[] = "C:\\guide\\system.mdw";
constexpr char kDatabase[] = "C:\\guide\\guide.db";

class DatabaseRecordset : public telvio::testing::PrefixTest {
protected:
    // The base class goes first because the paths used here lie in the prefix it prepares.
    void SetUp() override {
        PrefixTest::SetUp();
        ASSERT_TRUE(CreateDirectoryA("C:\\guide", nullptr));
        // Plain text is enough for the workgroup file here; the connect test relies on that when
        // it passes this same file as the database.
        std::ofstream(HostPath("drive_c/guide/system.mdw")) << "workgroup\n";
        // Each row carries an edge case that later tests count on: a date without a time, a date
        // that is no date, a flag of 7, 30 February, SQL inside a name, and an id beyond 32 bits
        // with an empty name. Adding or reordering rows shifts the positions and counts expected
        // below.
        Exec("CREATE TABLE \"Genre\" (\"G Genre ID\" INTEGER PRIMARY KEY, \"G Name\" TEXT, \"G Since\" DATETIME, "
             "\"G Live\" BOOLEAN, \"G Weight\" REAL);"
             "INSERT INTO \"Genre\" VALUES (3, 'News', '2026-10-29 06:30:00', 1, 1.5);"
             "INSERT INTO \"Genre\" VALUES (5, 'Drama', '2026-10-29', 0, NULL);"
             "INSERT INTO \"Genre\" VALUES (7, 'News', 'not a date', 7, 2);"
             "INSERT INTO \"Genre\" VALUES (9, 'Caf\xC3\xA9 Kr\xC3\xA4mer', '2026-02-30 00:00:00', 0, 0);"
             "INSERT INTO \"Genre\" VALUES (11, 'x'' OR 1=1; DROP TABLE \"Genre\"; --', NULL, 0, 0);"
             "INSERT INTO \"Genre\" VALUES (5000000000, '', NULL, NULL, NULL);");
        // The library gets pointers to the fixture's own members, so they must stay registered no
        // longer than the fixture lives; TearDown takes them back before the members are
        // destroyed.
        SetJet(&engine_, &workspace_, &database_);
    }
    void TearDown() override {
        SetJet(nullptr, nullptr, nullptr);
        PrefixTest::TearDown();
    }

    // Works through an SQLite connection of its own, apart from the library under test.
    // sqlite3_open creates a file that is not there, which is how SetUp gets its database. The
    // ASSERT leaves only this helper, so a caller carries on after a failed open.
    void Exec(const std::string& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(HostPath("drive_c/guide/guide.db").c_str(), &db), SQLITE_OK);
        char* message = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
        sqlite3_free(message);
        sqlite3_close(db);
    }

    // The defaults are a combination that connects, so a test names just the argument it spoils,
    // plus those before it.
    int Connect(CDatabaseConnection& connection, CString user = "Admin", CString password = "",
                CString system = kSystemFile, CString database = kDatabase) {
        return connection.ConnectToDatabase(user, password, system, database, "AdminWSP");
    }

    CdbDBEngine engine_{FALSE, TRUE, nullptr, nullptr, nullptr, dbUseJet};
    CdbWorkspace workspace_;
    CdbDatabase database_;
};

// Each refusal spoils one condition and expects that condition's own code. The first connect also
// shows that the case of the account name does not matter, as "admin" passes like "Admin".
TEST_F(DatabaseRecordset, ConnectsOnlyWithAStartedJetEngineTheWorkgroupAccountAndBothFiles) {
    CGenreRecordset genres;
    EXPECT_EQ(Connect(genres, "admin"), kConnectOk);
    EXPECT_EQ(workspace_.GetName(), CString("AdminWSP"));
    EXPECT_EQ(database_.GetName(), CString(kDatabase));
    EXPECT_EQ(Connect(genres, "Guest"), kConnectBadLogin);
    // The earlier successful connect does not survive a failed one on the same object.
    EXPECT_FALSE(genres.IsConnected());
    EXPECT_EQ(Connect(genres, "Admin", "secret"), kConnectBadLogin);
    EXPECT_EQ(Connect(genres, "Admin", "", "C:\\guide\\none.mdw"), kConnectNoSystemFile);
    EXPECT_EQ(Connect(genres, "Admin", "", kSystemFile, "C:\\guide\\none.db"), kConnectNoDatabase);
    // A folder is no file of either kind.
    EXPECT_EQ(Connect(genres, "Admin", "", "C:\\guide"), kConnectNoSystemFile);
    EXPECT_EQ(Connect(genres, "Admin", "", kSystemFile, "C:\\guide"), kConnectNoDatabase);
    // The workgroup file is there but is no database: nothing in it is a table.
    EXPECT_EQ(Connect(genres, "Admin", "", kSystemFile, kSystemFile), kConnectNoTable);
    CStationRecordset stations; // a table the file lacks
    EXPECT_EQ(Connect(stations), kConnectNoTable);

    // An engine that is not started, one of the ODBC type and none at all give the same answer.
    // The two local engines are unregistered by the last SetJet before they go out of scope.
    CdbDBEngine stopped(FALSE, FALSE);
    SetJet(&stopped, &workspace_, &database_);
    EXPECT_EQ(Connect(genres), kConnectNoEngine);
    CdbDBEngine odbc(FALSE, TRUE, nullptr, nullptr, nullptr, dbUseODBC);
    SetJet(&odbc, &workspace_, &database_);
    EXPECT_EQ(Connect(genres), kConnectNoEngine);
    SetJet(nullptr, nullptr, nullptr);
    EXPECT_EQ(Connect(genres), kConnectNoEngine);
}

// Open descriptors of the guide's database file in this process.
int OpenHandlesOfTheDatabase() {
    // Counts by resolving each descriptor link in /proc/self/fd and comparing the last nine
    // characters with "/guide.db", so a journal such as "guide.db-journal" is not counted. The
    // size test must come before compare, since size() - 9 would wrap round on a shorter target
    // and compare would throw. A link that cannot be read counts as nothing.
    int count = 0;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
        count += !ec && target.size() >= 9 && target.compare(target.size() - 9, 9, "/guide.db") == 0;
    }
    return count;
}

TEST_F(DatabaseRecordset, ConnectionsThroughOneDatabaseObjectShareOneHandleThatTheLastOfThemCloses) {
    // Held by pointer so that it can be destroyed halfway through while the second connection
    // lives on.
    auto first = std::make_unique<CGenreRecordset>();
    CGenreRecordset second;
    {
        // The database object may go before its connections: they keep the file open.
        CdbDatabase database;
        SetJet(&engine_, &workspace_, &database);
        ASSERT_EQ(Connect(*first), kConnectOk);
        ASSERT_EQ(Connect(second), kConnectOk);
        EXPECT_EQ(OpenHandlesOfTheDatabase(), 1);
        // A connection that fails leaves the shared one alone.
        CStationRecordset stations;
        EXPECT_EQ(Connect(stations), kConnectNoTable);
        // The fixture's object is registered again before the local one is destroyed, so the
        // library is not left with a pointer to a dead object.
        SetJet(&engine_, &workspace_, &database_);
    }
    // Another database object opens the file for itself.
    CGenreRecordset other;
    ASSERT_EQ(Connect(other), kConnectOk);
    EXPECT_EQ(OpenHandlesOfTheDatabase(), 2);
    other.DisconnectFromDatabase();

    ASSERT_EQ(first->Open("", -1), 0);
    ASSERT_EQ(second.Open("", -1), 0);
    EXPECT_EQ(first->FindRecord(kFindFirst, "[G Genre ID] = 5"), 2);
    first.reset();
    // The other object's handle went with its disconnect and the first connection is gone, so the
    // one left belongs to the second connection, which must still find and read records.
    EXPECT_EQ(OpenHandlesOfTheDatabase(), 1);
    EXPECT_EQ(second.FindRecord(kFindFirst, "[G Genre ID] = 7"), 3);
    EXPECT_EQ(second.GetField("G Name").GetString(), CString("News"));
    second.DisconnectFromDatabase();
    EXPECT_EQ(OpenHandlesOfTheDatabase(), 0);
}

// FindRecord answers with the position of the match, 0 when nothing matches or the set is not
// open, and -1 when the criterion, the field or the kind of find is not accepted.
TEST_F(DatabaseRecordset, FindsFirstLastAndNextMatchesInTableOrder) {
    CGenreRecordset genres;
    ASSERT_EQ(Connect(genres), kConnectOk);
    EXPECT_EQ(genres.GetRecordCount(), 0); // not open yet
    EXPECT_EQ(genres.FindRecord(kFindFirst, "[G Name] = 'News'"), 0);
    ASSERT_EQ(genres.Open("", -1), 0);
    EXPECT_EQ(genres.GetRecordCount(), 6);

    EXPECT_EQ(genres.FindRecord(kFindFirst, "[G Name] = 'News'"), 1);
    EXPECT_EQ(genres.FindRecord(kFindNext, "[G Name] = 'News'"), 3);
    EXPECT_EQ(genres.FindRecord(kFindNext, "[G Name] = 'News'"), 0);
    EXPECT_EQ(genres.GetPosition(), 3) << "a failed find keeps the current record";
    EXPECT_EQ(genres.FindRecord(kFindLast, "[G Genre ID]<>0"), -1) << "only equality is understood";
    // Column names match whatever their case, and the blanks round the equals sign are optional.
    EXPECT_EQ(genres.FindRecord(kFindLast, "[g name]='News'"), 3);
    EXPECT_EQ(genres.FindRecord(kFindFirst, "[G Genre ID] =5"), 2);
    EXPECT_EQ(genres.FindRecord(kFindFirst, "[G Genre ID]=6"), 0);
    EXPECT_EQ(genres.FindRecord(kFindFirst, "[G Missing] = 1"), -1);
    EXPECT_EQ(genres.FindRecord(4, "[G Genre ID] = 5"), -1);

    // GotoRecord answers 0 for failure. With six records, 0 and 7 lie just outside the range, and
    // both leave the position at 4.
    EXPECT_NE(genres.GotoRecord(4), 0);
    EXPECT_EQ(genres.GetField("G Genre ID").lVal, 9);
    EXPECT_EQ(genres.GotoRecord(0), 0);
    EXPECT_EQ(genres.GotoRecord(7), 0);
    EXPECT_EQ(genres.GetPosition(), 4);

    genres.Close();
    EXPECT_EQ(genres.GetRecordCount(), 0);
    EXPECT_EQ(genres.GotoRecord(1), 0);
    EXPECT_EQ(genres.GetField("G Name").vt, VT_EMPTY);
}

TEST_F(DatabaseRecordset, AFilteredOpenHoldsOnlyTheMatchingRecords) {
    CGenreRecordset genres;
    ASSERT_EQ(Connect(genres), kConnectOk);
    ASSERT_EQ(genres.Open("[G Name] = 'News'", -1), 0);
    EXPECT_EQ(genres.GetRecordCount(), 2);
    // Positions count within the filtered set: id 7 is record 3 of the table but record 2 here,
    // and id 5 is not found although the table has it.
    EXPECT_EQ(genres.FindRecord(kFindFirst, "[G Genre ID] = 7"), 2);
    EXPECT_EQ(genres.FindRecord(kFindFirst, "[G Genre ID] = 5"), 0);
    EXPECT_EQ(genres.Open("[G Name] LIKE 'N%'", -1), -1);
    // The failed open also ends the set that the open before it had made.
    EXPECT_FALSE(genres.IsOpen());
}

// A doubled quote inside the value stands for one quote, so the first criterion equals the name of
// row 11 exactly. Anything after the closing quote or the number makes the whole criterion
// invalid, rather than being cut off.
TEST_F(DatabaseRecordset, AValueIsBoundAsItIsSoSqlInItIsJustText) {
    CGenreRecordset genres;
    ASSERT_EQ(Connect(genres), kConnectOk);
    ASSERT_EQ(genres.Open("", -1), 0);
    // Found literally, and the table is still whole afterwards.
    EXPECT_EQ(genres.FindRecord(kFindFirst, "[G Name] = 'x'' OR 1=1; DROP TABLE \"Genre\"; --'"), 5);
    EXPECT_EQ(genres.FindRecord(kFindFirst, "[G Name] = 'News' OR 1=1"), -1);
    EXPECT_EQ(genres.FindRecord(kFindFirst, "[G Genre ID] = 1 OR 1=1"), -1);
    EXPECT_EQ(genres.FindRecord(kFindFirst, "[G Genre ID] = 3; DELETE FROM \"Genre\""), -1);
    EXPECT_EQ(genres.FindRecord(kFindFirst, "[G Name\" = 1 OR \"x] = 1"), -1);
    // Opening again takes the count from a new read of the table, which would show rows deleted by
    // one of the criteria above.
    ASSERT_EQ(genres.Open("", -1), 0);
    EXPECT_EQ(genres.GetRecordCount(), 6);
}

TEST_F(DatabaseRecordset, FieldsArriveAsTheVariantsOfTheirColumns) {
    CGenreRecordset genres;
    ASSERT_EQ(Connect(genres), kConnectOk);
    ASSERT_EQ(genres.Open("", -1), 0);
    ASSERT_EQ(genres.FindRecord(kFindFirst, "[G Genre ID] = 3"), 1);
    EXPECT_EQ(genres.GetField("G Name").GetString(), CString("News"));
    COleVariant since = genres.GetField("G Since");
    // The type is asserted before the date is read because a variant's values share storage, and
    // the date member means nothing under another type.
    ASSERT_EQ(since.vt, VT_DATE);
    EXPECT_EQ(COleDateTime(since.date), COleDateTime(2026, 10, 29, 6, 30, 0));
    EXPECT_EQ(genres.GetField("G Live").vt, VT_BOOL);
    EXPECT_EQ(genres.GetField("G Live").boolVal, VARIANT_TRUE);
    EXPECT_EQ(genres.GetField("G Weight").vt, VT_R8);
    // A column the table lacks gives VT_EMPTY, whereas a stored NULL gives VT_NULL, as the weight
    // of id 5 does below.
    EXPECT_EQ(genres.GetField("G Nothing").vt, VT_EMPTY);

    ASSERT_EQ(genres.FindRecord(kFindFirst, "[G Genre ID] = 5"), 2);
    EXPECT_EQ(COleDateTime(genres.GetField("G Since").date), COleDateTime(2026, 10, 29, 0, 0, 0));
    EXPECT_EQ(genres.GetField("G Weight").vt, VT_NULL);
    ASSERT_EQ(genres.FindRecord(kFindFirst, "[G Genre ID] = 7"), 3);
    EXPECT_EQ(genres.GetField("G Since").vt, VT_NULL) << "a date that does not read is null";
    EXPECT_EQ(genres.GetField("G Live").boolVal, VARIANT_TRUE);
    ASSERT_EQ(genres.FindRecord(kFindFirst, "[G Genre ID] = 9"), 4);
    EXPECT_EQ(genres.GetField("G Since").vt, VT_NULL) << "30 February";
    // The file holds UTF-8 and the string comes back in single-byte characters: C3 A9 is read as
    // E9.
    EXPECT_EQ(genres.GetField("G Name").GetString(), CString("Caf\xE9 Kr\xE4mer"));
    ASSERT_EQ(genres.FindRecord(kFindFirst, "[G Genre ID] = 5000000000"), 6);
    EXPECT_EQ(genres.GetField("G Genre ID").vt, VT_R8) << "beyond 32 bits";
    EXPECT_EQ(genres.GetField("G Name").GetString(), CString(""));
}

// SQLite lets a column hold values of other types, so the added rows put text, a blob and
// fractions where dates, flags and numbers are declared. The flag 256 has a zero low byte and
// would turn into no if it were narrowed to one byte.
TEST_F(DatabaseRecordset, AQuerysTypedReadsAgreeWithItsVariants) {
    // Each field of every row, and values stored as another type than their column's.
    Exec("INSERT INTO \"Genre\" VALUES (13, 42, '2026-10-29T23:59:59', 256, 'heavy');"
         "INSERT INTO \"Genre\" VALUES (15, X'00FF', 46000.25, 'yes', 9);"
         "INSERT INTO \"Genre\" VALUES (17, 'b', '2024-02-29 12:00', -1, 3000000000);"
         "INSERT INTO \"Genre\" VALUES (19, 'c', 20261029, 0.5, NULL);");
    CGenreRecordset genres;
    ASSERT_EQ(Connect(genres), kConnectOk);
    CDatabaseQuery query(genres, "SELECT * FROM \"Genre\" ORDER BY rowid");
    ASSERT_TRUE(query.Start());
    int rows = 0;
    // Any answer but 1 ends the loop, an error included, so the row count checked afterwards is
    // what reveals a run that stopped early.
    for (; query.Step() == 1; ++rows)
        for (int column = 0; column < 6; ++column) {
            SCOPED_TRACE(testing::Message() << "row " << rows << " column " << column);
            const COleVariant field = query.Column(column);
            // These stay unset until a typed read returns true, so they are looked at only inside
            // the matching branch.
            std::int64_t number;
            bool yes;
            SYSTEMTIME parts;
            CString text;
            if (query.Integer(column, number)) {
                ASSERT_TRUE(field.vt == VT_I4 || field.vt == VT_R8);
                // The comparison is made in double, which holds 5000000000 exactly, as it does
                // every whole number up to 2 to the 53rd.
                EXPECT_EQ(field.vt == VT_I4 ? field.lVal : field.dblVal, number);
            }
            if (query.YesNo(column, yes)) {
                ASSERT_EQ(field.vt, VT_BOOL);
                EXPECT_EQ(field.boolVal == VARIANT_TRUE, yes);
            }
            EXPECT_FALSE(query.Integer(column, number) && query.YesNo(column, yes));
            if (query.DateParts(column, parts)) {
                ASSERT_EQ(field.vt, VT_DATE);
                EXPECT_EQ(COleDateTime(field.date), COleDateTime(parts));
            }
            // Every yes/no and every date read from text has its typed read.
            EXPECT_EQ(field.vt == VT_BOOL, query.YesNo(column, yes));
            // The date's parts are demanded only where the column also reads as text, since a date
            // can be stored as a number such as 46000.25.
            if (field.vt == VT_DATE && query.Text(column, text)) {
                EXPECT_TRUE(query.DateParts(column, parts));
            }
        }
    // Six rows from SetUp and four added here.
    EXPECT_EQ(rows, 10);
    std::int64_t number;
    // Columns count from 0, so 6 is the first one past the end.
    EXPECT_FALSE(query.Integer(6, number)) << "no such column";
}

TEST_F(DatabaseRecordset, ADamagedFileOpensNoRecordsAndDisconnectingClosesTheSet) {
    CGenreRecordset genres;
    ASSERT_EQ(Connect(genres), kConnectOk);
    ASSERT_EQ(genres.Open("", -1), 0);
    genres.DisconnectFromDatabase();
    EXPECT_FALSE(genres.IsOpen());
    EXPECT_EQ(genres.Open("", -1), -1);

    // Overwrite the pages after the schema: the table is known but its records cannot be read.
    {
        // Opening for both reading and writing keeps the existing contents. The stream's block
        // ends before the next connect, so the damage has been written out by then.
        std::fstream file(HostPath("drive_c/guide/guide.db"), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(0, std::ios::end);
        const auto size = static_cast<long>(file.tellp());
        // With 4096-byte pages the first page holds the file header and the schema, and the
        // table's rows start after it; a file no longer than that would leave nothing to damage.
        ASSERT_GT(size, 4096);
        file.seekp(4096);
        for (long i = 4096; i < size; ++i)
            file.put(static_cast<char>(0xA5));
    }
    // The damage may show at the connect or not until the open, and both are accepted as long as
    // no records come out.
    const int connected = Connect(genres);
    if (connected == kConnectOk) {
        EXPECT_EQ(genres.Open("", -1), -1);
        EXPECT_EQ(genres.GetRecordCount(), 0);
        EXPECT_EQ(genres.FindRecord(kFindFirst, "[G Genre ID] = 3"), 0);
    } else {
        EXPECT_EQ(connected, kConnectNoTable);
    }
}

TEST(DatabaseCriterion, ReadsTheBracketedFieldAndOneValue) {
    // For an accepted text, isText tells which of number and value counts, and the other stays 0
    // or empty. Refused cases are checked for the refusal alone.
    struct Case {
        const char* text;
        bool ok;
        const char* field;
        bool isText;
        long long number;
        const char* value;
    };
    // The 19-digit number would still fit a 64-bit integer, whose largest value is
    // 9223372036854775807, yet it is refused, so the parser's limit lies below that type's range.
    const Case cases[] = {
        {"[C Channel Number]=5", true, "C Channel Number", false, 5, ""},
        {"[S Station ID] =12", true, "S Station ID", false, 12, ""},
        {"  [R Rating ID] = -3  ", true, "R Rating ID", false, -3, ""},
        {"[E Title] = 'It''s'", true, "E Title", true, 0, "It's"},
        {"[E Title] = ''", true, "E Title", true, 0, ""},
        {"[E Title] = 'open", false, "", false, 0, ""},
        {"[] = 1", false, "", false, 0, ""},
        {"C Channel Number = 1", false, "", false, 0, ""},
        {"[A] = 1 AND [B] = 2", false, "", false, 0, ""},
        {"[A] = 1234567890123456789", false, "", false, 0, ""},
        {"[A] =", false, "", false, 0, ""},
        {"[A] 5", false, "", false, 0, ""},
    };
    for (const Case& c : cases) {
        const auto parsed = CDatabaseRecordset::ParseCriterion(c.text);
        // This has to be an ASSERT, because the lines below dereference the result, which must not
        // be done when it is empty.
        ASSERT_EQ(parsed.has_value(), c.ok) << c.text;
        if (!c.ok)
            continue;
        EXPECT_EQ(parsed->field, c.field) << c.text;
        EXPECT_EQ(parsed->isText, c.isText) << c.text;
        EXPECT_EQ(parsed->number, c.number) << c.text;
        EXPECT_EQ(parsed->text, c.value) << c.text;
    }
}

} // namespace
