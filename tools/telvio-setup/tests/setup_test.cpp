/*
 * Runs the setup tool as a program of its own against a test prefix, then checks what it left
 * there: links, registry values, version records, its log and the guide store. Each test builds
 * its inputs on the host side, calls RunTool, and compares exit code, terminal text and stored
 * state. Repeated runs share one prefix on purpose, so what an earlier run wrote is the starting
 * point of the next. The last test also steers the tool's clock and time zone. Both reach it from
 * outside, through shared virtual time and the environment, and the zone has to be put back
 * afterwards.
 */
#include "testing/Prefix.h"
#include "testing/RunTool.h"
#include "testing/SharedVirtualTime.h"
#include "testing/VirtualTimeDriver.h"
#include "win32/clock.h"
#include "win32/errors.h"
#include "win32/registry.h"
#include "win32/version.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

using telvio::testing::PrefixTest;
using telvio::testing::RunTool;
using telvio::testing::ToolResult;

namespace fs = std::filesystem;

namespace {

// Fixture whose helpers work on host paths: HostPath places a file in the prefix, Drive places it
// on the prefix's C: drive. The registry and version checks use Windows paths instead.
class SetupTest : public PrefixTest {
protected:
    // A build output folder with some of the deliverables: two programs, the card API, the string library and
    // one COM server.
    std::string FakeBuild() {
        // Deliverables left out here, such as Tuneway.exe and Lagline.dll, are as important as
        // those present: the first test expects them not to be installed.
        std::string build = HostPath("build");
        fs::create_directories(build + "/bin");
        fs::create_directories(build + "/lib");
        Write(build + "/bin/Telvio", "program");
        Write(build + "/bin/Diskrate.exe", "program");
        Write(build + "/lib/libVTAPI.so", "library");
        Write(build + "/lib/KestoStr.dll", "strings");
        // A real loadable module is needed, because its DllRegisterServer has to run. The text
        // files standing for the other deliverables could not be loaded.
        fs::create_symlink(TEST_SERVER_PATH, build + "/lib/libIntaka.so");
        return build;
    }
    // The parent folder must exist, since ofstream creates the file but no folders. An existing
    // file is replaced.
    static void Write(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    // A file that cannot be opened gives an empty string, so a search in a missing log fails the
    // expectation and does not throw.
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::string Drive(const std::string& relative) { return HostPath("drive_c/" + relative); }
};

// Reads a REG_SZ value; an empty name reads the key's default value. Failures come back as marker
// texts, so a failed comparison shows whether the key or the value was lacking.
std::string String(HKEY root, const char* key, const char* name) {
    HKEY h = nullptr;
    char buf[512] = "";
    DWORD size = sizeof buf, type = 0;
    if (RegOpenKeyExA(root, key, 0, KEY_READ, &h) != ERROR_SUCCESS)
        return "<no key>";
    // The size goes in as the buffer's capacity, 512 bytes. A longer value is an error to the call
    // and ends as "<no value>", not as a cut-off string.
    LONG rc = RegQueryValueExA(h, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(h);
    return rc == ERROR_SUCCESS && type == REG_SZ ? std::string(buf) : "<no value>";
}

// Returns the ProductVersion string and stores the file type through fileType. The type stays
// untouched when there is no version block, but is already set when just the string is missing.
std::string ProductVersion(const char* file, DWORD* fileType) {
    DWORD handle = 0, size = GetFileVersionInfoSizeA(file, &handle);
    // A size of 0 means no version data; the test below then returns before the empty block is
    // used.
    std::vector<BYTE> block(size);
    if (!size || !GetFileVersionInfoA(file, 0, size, block.data()))
        return "<none>";
    LPVOID value = nullptr;
    UINT length = 0;
    VerQueryValueA(block.data(), "\\", &value, &length);
    *fileType = static_cast<VS_FIXEDFILEINFO*>(value)->dwFileType;
    // The block is keyed by language and code page: 0409 is US English, 04b0 is Unicode (1200).
    if (!VerQueryValueA(block.data(), "\\StringFileInfo\\040904b0\\ProductVersion", &value, &length))
        return "<no string>";
    // The value points into the block, so it has to be copied into the returned string before the
    // block is destroyed.
    return static_cast<const char*>(value);
}

} // namespace

TEST_F(SetupTest, InstallsWhatWasBuiltAndASecondRunChangesNothing) {
    std::string build = FakeBuild();
    ToolResult first = RunTool(TELVIO_SETUP_PATH, {"--build", build});
    ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
    // One line on the terminal; what was done is in the prefix's log.
    const std::string log = HostPath("telvio-setup.log");
    EXPECT_EQ(std::count(first.out.begin(), first.out.end(), '\n'), 1) << first.out;
    EXPECT_EQ(first.out.rfind("telvio-setup: ", 0), 0u) << first.out;
    // Zero unchanged shows that a fresh prefix held nothing the tool could keep.
    EXPECT_NE(first.out.find(" changed, 0 unchanged, "), std::string::npos) << first.out;
    const std::string tail = "; details in " + log + "\n";
    // The size check comes first because the subtraction is unsigned: output shorter than the tail
    // would wrap to a huge offset and make compare throw.
    EXPECT_TRUE(first.out.size() > tail.size() &&
                first.out.compare(first.out.size() - tail.size(), tail.size(), tail) == 0)
        << first.out;
    EXPECT_NE(Read(log).find("link      C:\\Program Files\\Vorkel\\Telvio\\Telvio.exe -> " +
                             fs::canonical(build + "/bin/Telvio").string()),
              std::string::npos)
        << Read(log);
    // A deliverable that was not built is reported on the error stream, yet the exit code above is
    // still 0.
    EXPECT_NE(first.err.find("telvio-setup: not built: C:\\Program Files\\Vorkel\\Telvio\\Tuneway.exe"),
              std::string::npos)
        << "errors still print";

    // Folders, and links for exactly what was built.
    for (const char* folder :
         {"Program Files/Vorkel/Telvio", "Program Files/Vorkel/Drivers", "WINDOWS/SYSTEM32", "WINDOWS/TEMP"})
        EXPECT_TRUE(fs::is_directory(Drive(folder))) << folder;
    struct Link {
        const char* installed;
        std::string target;
    } links[] = {
        {"Program Files/Vorkel/Telvio/Telvio.exe", build + "/bin/Telvio"},
        {"Program Files/Vorkel/Telvio/Diskrate.exe", build + "/bin/Diskrate.exe"},
        {"Program Files/Vorkel/Telvio/KestoStr.dll", build + "/lib/KestoStr.dll"},
        {"Program Files/Vorkel/Telvio/Intaka.ax", fs::canonical(TEST_SERVER_PATH).string()},
        {"WINDOWS/SYSTEM32/VTAPI.dll", build + "/lib/libVTAPI.so"},
    };
    for (const auto& l : links) {
        ASSERT_TRUE(fs::is_symlink(Drive(l.installed))) << l.installed;
        // Both sides are resolved to the final file, so the check holds however many links lie
        // between, as with the server, which is a link in the build folder too.
        EXPECT_EQ(fs::canonical(Drive(l.installed)), fs::canonical(l.target)) << l.installed;
    }
    EXPECT_FALSE(fs::exists(Drive("Program Files/Vorkel/Telvio/Tuneway.exe")));
    EXPECT_FALSE(fs::exists(Drive("Program Files/Vorkel/Telvio/Lagline.dll")));

    // The installer's values, the version records and the COM server's own registration.
    EXPECT_EQ(String(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vorkel\\Vtpath", "AppPath"), "C:\\Program Files\\Vorkel\\Telvio");
    // The key is spelled in another case than in the line above; registry key names ignore case,
    // so both lookups reach the same key.
    EXPECT_EQ(String(HKEY_LOCAL_MACHINE, "Software\\Vorkel\\VTPath", "DrvPath"), "C:\\Program Files\\Vorkel\\Drivers");
    DWORD type = 0;
    EXPECT_EQ(ProductVersion("C:\\Program Files\\Vorkel\\Telvio\\Telvio.exe", &type), "1.0.0.0");
    EXPECT_EQ(type, VFT_APP);
    EXPECT_EQ(ProductVersion("C:\\WINDOWS\\SYSTEM32\\vtapi.dll", &type), "1.0.0.0");
    EXPECT_EQ(type, VFT_DLL);
    // The server writes the path it was loaded from, so this value proves that it was registered
    // through its installed name and not from the build folder.
    EXPECT_EQ(String(HKEY_CLASSES_ROOT, "CLSID\\{5E1F0C2A-7A51-4C4B-9E55-00C0FFEE0001}\\InprocServer32", ""),
              "C:\\Program Files\\Vorkel\\Telvio\\Intaka.ax");

    // Both files are taken before the second run, so that a rewrite with any different byte shows
    // up.
    std::string hive = Read(HostPath("system.reg")), records = Read(HostPath("version-records.txt"));
    ToolResult second = RunTool(TELVIO_SETUP_PATH, {"--build", build});
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_NE(second.out.find("telvio-setup: 0 changed"), std::string::npos) << second.out;
    EXPECT_EQ(Read(HostPath("system.reg")), hive);
    EXPECT_EQ(Read(HostPath("version-records.txt")), records);

    // A value someone changed is put back, and only that.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vorkel\\Vtpath", 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    // The size of 2 counts the letter and its terminating null.
    ASSERT_EQ(RegSetValueExA(key, "AppPath", 0, REG_SZ, reinterpret_cast<const BYTE*>("X"), 2), ERROR_SUCCESS);
    RegCloseKey(key);
    ToolResult third = RunTool(TELVIO_SETUP_PATH, {"--build", build});
    EXPECT_NE(third.out.find("telvio-setup: 1 changed"), std::string::npos) << third.out;
    EXPECT_EQ(String(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vorkel\\Vtpath", "AppPath"), "C:\\Program Files\\Vorkel\\Telvio");
}

TEST_F(SetupTest, RunsOnTheRealBuildAndRefusesBadArguments) {
    // Without --build the tool has to find the build folder itself, so this needs a finished
    // build.
    ToolResult real = RunTool(TELVIO_SETUP_PATH, {});
    EXPECT_EQ(real.exitCode, 0) << real.out << real.err;
    EXPECT_EQ(String(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vorkel\\Vtpath", "AppPath"), "C:\\Program Files\\Vorkel\\Telvio");

    ToolResult missing = RunTool(TELVIO_SETUP_PATH, {"--build", HostPath("nothing")});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.err.find("holds no bin/"), std::string::npos);
    EXPECT_EQ(RunTool(TELVIO_SETUP_PATH, {"--frobnicate"}).exitCode, 2);
}

// A prefix that is a file, or that cannot be made, is one clear error and nothing else.
TEST_F(SetupTest, APrefixThatIsAFileOrCannotBeMadeIsOneError) {
    // Copied into a string because the setenv calls below may invalidate the pointer getenv
    // returned. The variable must be set at this point.
    const std::string prefix = std::getenv("TELVIO_PREFIX");
    const std::string file = HostPath("a-file");
    Write(file, "not a folder");
    struct Case {
        std::string path, error;
    } cases[] = {
        {file, "telvio-setup: the prefix " + file + " (TELVIO_PREFIX) is a file, not a folder\n"},
        {file + "/below", "telvio-setup: cannot make the prefix folder " + file + "/below (TELVIO_PREFIX): "},
    };
    // A valid build leaves the prefix as the reason for exit code 2, which an unusable build
    // folder gives as well.
    const std::string build = FakeBuild();
    for (const Case& c : cases) {
        setenv("TELVIO_PREFIX", c.path.c_str(), 1);
        ToolResult r = RunTool(TELVIO_SETUP_PATH, {"--build", build});
        // Restored before the expectations, so a failing case does not leave the bad prefix to the
        // next one.
        setenv("TELVIO_PREFIX", prefix.c_str(), 1);
        EXPECT_EQ(r.exitCode, 2) << c.path;
        EXPECT_EQ(r.out, "") << c.path;
        // Compared as a prefix because the second message goes on with a reason after the colon.
        // The first ends in its newline, so with the count of one below it is matched whole.
        EXPECT_EQ(r.err.rfind(c.error, 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

namespace {

// Seconds since 1970 of a UTC time "YYYY-MM-DD HH:MM".
std::int64_t Utc(const char* text) {
    std::tm tm{};
    std::sscanf(text, "%d-%d-%d %d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min);
    // The tm structure counts years from 1900 and months from 0: 2026-12 becomes 126 and 11.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    // timegm ignores TZ, which the guide test changes for each run; mktime would shift the result
    // by that zone.
    return static_cast<std::int64_t>(timegm(&tm));
}

// The first and last time of the guide store's time slots, read with the database library.
std::string StoredWeek(const std::string& store) {
    sqlite3* db = nullptr;
    std::string week = "<no store>";
    // Read-only mode makes a missing store fail to open, where the default mode would create an
    // empty one.
    if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        // An aggregate query yields a row even for an empty table, with null in it. The check of
        // column 0 turns that into "<no store>" too.
        if (sqlite3_prepare_v2(db, "SELECT min(\"TS Start Time\"), max(\"TS End Time\") FROM \"Time Slot\"", -1, &stmt,
                               nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0))
            week = std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))) + " to " +
                   reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
        sqlite3_finalize(stmt);
    }
    // Closed even after a failed open, which can still hand out a handle, and after the statement
    // is finalized, since an open statement would keep the connection busy.
    sqlite3_close(db);
    return week;
}

} // namespace

// Run after run on one prefix, each at its own virtual date and zone: the guide holds the week from the start of
// the install day, a re-run keeps it (and writes nothing) while it covers today, a run on a day it no longer
// covers writes that day's week, and a fixed week start holds its week until a run without it.
TEST_F(SetupTest, TheGuideHoldsTheWeekFromTheInstallDayUntilItNoLongerCoversToday) {
    // The order of the rows matters, as each starts from the store the previous one left. The end
    // of a week is exclusive: 2026-12-31 23:59 still lies in the first week, while 2027-01-01
    // 00:00 equals its end and starts a new one. Stored times are UTC, so midnight in Los Angeles
    // appears as 08:00.
    struct Run {
        const char* zone;
        const char* now; // UTC
        const char* weekStart;
        const char* week;
        bool changed;
    } runs[] = {
        {"UTC", "2026-12-25 10:00", nullptr, "2026-12-25 00:00:00 to 2027-01-01 00:00:00", true},
        {"UTC", "2026-12-31 23:59", nullptr, "2026-12-25 00:00:00 to 2027-01-01 00:00:00", false},
        {"UTC", "2027-01-01 00:00", nullptr, "2027-01-01 00:00:00 to 2027-01-08 00:00:00", true},
        // 22:00 on 2 January in Los Angeles: that day lies in the week.
        {"America/Los_Angeles", "2027-01-03 06:00", nullptr, "2027-01-01 00:00:00 to 2027-01-08 00:00:00", false},
        // 22:00 on 7 January there: the week ends at 16:00 that day, so the next starts at its midnight.
        {"America/Los_Angeles", "2027-01-08 06:00", nullptr, "2027-01-07 08:00:00 to 2027-01-14 08:00:00", true},
        {"UTC", "2027-01-08 06:00", "2026-10-29", "2026-10-29 00:00:00 to 2026-11-05 00:00:00", true},
        {"UTC", "2027-01-09 06:00", "2026-10-29", "2026-10-29 00:00:00 to 2026-11-05 00:00:00", false},
        {"UTC", "2027-01-09 06:00", nullptr, "2027-01-09 00:00:00 to 2027-01-16 00:00:00", true},
    };
    const std::string store = Drive("Program Files/TV Services/Guide.db");
    const char* zone = std::getenv("TZ");
    // The text is copied before setenv can invalidate it; the pointer itself is later tested just
    // for null, which keeps an unset TZ apart from an empty one.
    const std::string savedZone = zone ? zone : "";
    for (const Run& run : runs) {
        setenv("TZ", run.zone, 1);
        // Seconds become nanoseconds, about 1.8e18 for these dates, which fits in 64 bits.
        telvio::win32::clock::EnableVirtualTimeForTesting(Utc(run.now) * 1'000'000'000LL);
        ASSERT_TRUE(telvio::testing::ShareVirtualTime());
        telvio::testing::VirtualTimeDriverOptions options;
        options.limit = &telvio::testing::SharedVirtualTimeLimit;
        telvio::testing::VirtualTimeDriver driver(options);
        driver.Start();
        std::error_code ec;
        // The store does not exist before the first run; the error code keeps that from throwing.
        // The time is compared only in rows that expect no change.
        const auto written = fs::last_write_time(store, ec);
        std::vector<std::string> args;
        if (run.weekStart)
            args = {"--guide-week-start", run.weekStart};
        const ToolResult r = RunTool(TELVIO_SETUP_PATH, args);
        driver.Stop();
        telvio::testing::StopSharingVirtualTime();
        const std::string at = std::string(run.zone) + " " + run.now;
        ASSERT_EQ(r.exitCode, 0) << at << r.out << r.err;
        EXPECT_EQ(StoredWeek(store), run.week) << at;
        // Including the program's name matters: "10 changed" contains "0 changed", but not with
        // the name directly before it.
        EXPECT_EQ(r.out.find("telvio-setup: 0 changed") == std::string::npos, run.changed) << at << r.out;
        if (!run.changed) {
            // The unchanged file time shows what the week's text cannot, as a rewrite with the
            // same week would read the same.
            EXPECT_EQ(fs::last_write_time(store, ec), written) << at << ": the store was written again";
        }
    }
    if (zone)
        setenv("TZ", savedZone.c_str(), 1);
    else
        unsetenv("TZ");

    // In turn: a leap day in a common year, a month past 12, a word, a valid date with a trailing
    // character, and an empty argument.
    for (const char* bad : {"2026-02-29", "2026-13-01", "tomorrow", "2026-10-29x", ""}) {
        const ToolResult r = RunTool(TELVIO_SETUP_PATH, {"--guide-week-start", bad});
        EXPECT_EQ(r.exitCode, 2) << bad;
        EXPECT_NE(r.err.find("is not a date (YYYY-MM-DD)"), std::string::npos) << bad << r.err;
    }
    EXPECT_EQ(StoredWeek(store), "2027-01-09 00:00:00 to 2027-01-16 00:00:00") << "a refused run writes nothing";
}
