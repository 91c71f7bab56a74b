// The TV-services store: an SQLite file with the guide's tables, written in one transaction into a new file that
// then replaces the old one.
#include "tvservices/GuideStore.h"

#include "tvservices/tvservices.h"

#include "sim/signal/World.h"
#include "win32/clock.h"
#include "win32/file.h"
#include "win32/prefix.h"

#include <sqlite3.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <windows.h>

namespace telvio::tvservices {
namespace {

// Turns a broadcast schedule into the guide's SQLite database, along with the workgroup file and
// the station logos. InstallGuideStore works out the wanted week from the setting or the clock and
// compares it with the first and last time already stored. Only when the store has to be written
// does it build the schedule and pass it to WriteGuideDatabase, which fills a new file through
// Fill and renames it into place. UtcText gives the stored times, the week comparison and the
// recorded week one common text form. The registry entry for the week is written last, after the
// files are in place.
const char kSchema[] = R"sql(
CREATE TABLE "Channel" ("C Channel ID" INTEGER PRIMARY KEY, "C Tuning Space" INTEGER, "C Channel Number" INTEGER,
    "C Station ID" INTEGER, "C Description" TEXT, "C Rating ID" INTEGER);
CREATE INDEX "Channel by number" ON "Channel" ("C Channel Number");
CREATE TABLE "Station" ("S Station ID" INTEGER PRIMARY KEY, "S Call Letters" TEXT, "S Name" TEXT,
    "S Network ID" INTEGER, "S Logo" TEXT, "S Description" TEXT);
CREATE TABLE "Time Slot" ("TS Time Slot ID" INTEGER PRIMARY KEY, "TS Channel ID" INTEGER, "TS Episode ID" INTEGER,
    "TS Start Time" DATETIME, "TS End Time" DATETIME, "TS Length" INTEGER, "TS Closed Caption" BOOLEAN,
    "TS Stereo" BOOLEAN, "TS Rerun" BOOLEAN);
CREATE INDEX "Time Slot by channel" ON "Time Slot" ("TS Channel ID");
CREATE INDEX "Time Slot by channel and start" ON "Time Slot" ("TS Channel ID", "TS Start Time");
CREATE INDEX "Time Slot by start" ON "Time Slot" ("TS Start Time");
CREATE INDEX "Time Slot by end" ON "Time Slot" ("TS End Time");
CREATE TABLE "Episode" ("E Episode ID" INTEGER PRIMARY KEY, "E Title" TEXT, "E Description" TEXT,
    "E Theme ID" INTEGER, "E Rating ID" INTEGER);
CREATE TABLE "Rating" ("R Rating ID" INTEGER PRIMARY KEY, "R Description" TEXT);
CREATE TABLE "Theme" ("T Theme ID" INTEGER PRIMARY KEY, "T Genre ID" INTEGER, "T SubGenre ID" INTEGER);
CREATE TABLE "Genre" ("G Genre ID" INTEGER PRIMARY KEY, "G Name" TEXT);
CREATE TABLE "SubGenre" ("SG SubGenre ID" INTEGER PRIMARY KEY, "SG Name" TEXT);
)sql";

// Ids handed out per distinct name, from 1.
class Names {
public:
    // The first id given out: with 101 the first distinct name gets 101, the second 102.
    explicit Names(int first = 1) : first_(first) {}
    // Returns the id a name already has, or gives it the next one. An empty name gets 0 and is not
    // remembered, so no table row is written for it.
    int Id(const std::string& name) {
        if (name.empty())
            return 0;
        // The new id is computed from the size before the insertion; emplace leaves an existing
        // entry alone, so a repeated name keeps its first id.
        auto [it, added] = ids_.emplace(name, static_cast<int>(ids_.size()) + first_);
        (void)added;
        return it->second;
    }
    const std::map<std::string, int>& All() const { return ids_; }

private:
    int first_;
    std::map<std::string, int> ids_;
};

// Runs the inserts of one fill, preparing each distinct SQL text once and reusing it for every
// later row.
class Writer {
public:
    explicit Writer(sqlite3* db) : db_(db) {}
    // The statements must be finalized before the connection is closed, because sqlite3_close
    // refuses a connection that still has some. Fill's Writer therefore ends inside Fill, ahead of
    // the COMMIT and the close.
    ~Writer() {
        for (auto& [sql, stmt] : statements_)
            sqlite3_finalize(stmt);
    }

    // Runs sql with the values bound in order (int or text).
    template <class... Values> bool Insert(const char* sql, const Values&... values) {
        // A new text starts with a null statement, which is prepared below. If preparing fails it
        // stays null, and finalizing null does nothing.
        sqlite3_stmt*& stmt = statements_[sql];
        if (!stmt && sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK)
            return false;
        // A statement that has been stepped takes no new bindings until it is reset.
        sqlite3_reset(stmt);
        // SQLite counts parameters from 1. The comma fold runs left to right, so the values must
        // come in the order of the question marks.
        int index = 0;
        (Bind(stmt, ++index, values), ...);
        return sqlite3_step(stmt) == SQLITE_DONE;
    }

private:
    static void Bind(sqlite3_stmt* stmt, int index, int value) { sqlite3_bind_int(stmt, index, value); }
    // The statement outlives the call that binds to it, while the text is often a temporary such
    // as UtcText's result, so SQLite is told to take its own copy.
    static void Bind(sqlite3_stmt* stmt, int index, const std::string& value) {
        sqlite3_bind_text(stmt, index, value.c_str(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    }

    sqlite3* db_;
    std::map<std::string, sqlite3_stmt*> statements_;
};

// Inserts all rows, and relies on the caller's open transaction to make them appear together. The
// INSERTs name no columns, so their values must follow the column order in kSchema.
bool Fill(sqlite3* db, const std::vector<sim::StationSchedule>& schedules) {
    Writer w(db);
    // The guide numbers its genres from 101, as the genre lists of its readers count them.
    Names ratings, genres(101), subGenres;
    // Theme ids by pair of genre id and subgenre id: broadcasts with the same pair share one
    // theme, numbered from 1.
    std::map<std::pair<int, int>, int> themes;
    int episodeId = 0, slotId = 0, stationId = 0;
    for (const auto& s : schedules) {
        ++stationId;
        // One number serves as both station id and channel id, since each schedule is one station
        // on one channel.
        const bool ok = w.Insert("INSERT INTO \"Station\" VALUES (?, ?, ?, ?, ?, ?)", stationId, s.callLetters,
                                 s.station, 0, s.logo, std::string()) &&
                        w.Insert("INSERT INTO \"Channel\" VALUES (?, ?, ?, ?, ?, ?)", stationId, 1, s.channelNumber,
                                 stationId, "Channel " + std::to_string(s.channelNumber), 0);
        if (!ok)
            return false;
        for (const auto& b : s.broadcasts) {
            int themeId = 0;
            if (!b.genre.empty()) {
                // A genre without a subgenre gives a pair such as (101, 0), where 0 has no row in
                // "SubGenre".
                const auto key = std::make_pair(genres.Id(b.genre), subGenres.Id(b.subGenre));
                themeId = themes.emplace(key, static_cast<int>(themes.size()) + 1).first->second;
            }
            ++episodeId;
            ++slotId;
            // Each broadcast gets its own episode, even when a title repeats, so episode and slot
            // ids run in step. The end is the start plus the length in seconds: 30 minutes add
            // 1800.
            if (!w.Insert("INSERT INTO \"Episode\" VALUES (?, ?, ?, ?, ?)", episodeId, b.title, b.description, themeId,
                          ratings.Id(b.rating)) ||
                !w.Insert("INSERT INTO \"Time Slot\" VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)", slotId, stationId, episodeId,
                          UtcText(b.startUtc), UtcText(b.startUtc + b.minutes * 60), b.minutes, b.captions ? 1 : 0,
                          b.stereo ? 1 : 0, b.rerun ? 1 : 0))
                return false;
        }
    }
    // The name tables come last because their ids are complete only once every broadcast has been
    // seen. The maps iterate by name, so rows are not inserted in id order.
    for (const auto& [name, id] : ratings.All())
        if (!w.Insert("INSERT INTO \"Rating\" VALUES (?, ?)", id, name))
            return false;
    for (const auto& [name, id] : genres.All())
        if (!w.Insert("INSERT INTO \"Genre\" VALUES (?, ?)", id, name))
            return false;
    for (const auto& [name, id] : subGenres.All())
        if (!w.Insert("INSERT INTO \"SubGenre\" VALUES (?, ?)", id, name))
            return false;
    for (const auto& [pair, id] : themes)
        if (!w.Insert("INSERT INTO \"Theme\" VALUES (?, ?, ?)", id, pair.first, pair.second))
            return false;
    return true;
}

bool HostPath(const char* windowsPath, std::string& host) {
    unsigned error = 0;
    return telvio::win32::HostPathFromWindows(windowsPath, host, error);
}

// A 32x24 24-bit bitmap: the station's colour with a light band across the middle.
bool WriteLogo(const std::string& hostPath, int index) {
    // Bitmap rows must be padded to a multiple of four bytes; 32 pixels of 3 bytes make 96, so no
    // padding is needed. Another width could need it.
    const int width = 32, height = 24, stride = width * 3;
    const unsigned char colours[][3] = {{200, 60, 40},  {40, 120, 200}, {50, 160, 70},  {180, 140, 30},
                                        {120, 60, 160}, {30, 150, 150}, {160, 50, 110}, {90, 90, 90}};
    // The colours repeat after eight stations: index 8 looks like index 0.
    const unsigned char* c = colours[index % 8];
    // 54 bytes of headers and 96 * 24 = 2304 bytes of pixels make 2358. The vector starts zeroed,
    // so header fields not set below are 0.
    std::vector<unsigned char> file(54 + static_cast<std::size_t>(stride * height));
    // Writes a value in the little-endian order the bitmap format requires, whatever the host's
    // own order.
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            file[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
    };
    file[0] = 'B';
    file[1] = 'M';
    put32(2, static_cast<std::uint32_t>(file.size()));
    // The pixels start right after the 14-byte file header and the 40-byte info header.
    put32(10, 54);
    put32(14, 40);
    put32(18, width);
    put32(22, height);
    // One plane and 24 bits per pixel are 16-bit fields; only their low bytes are set, the high
    // ones being zero already.
    file[26] = 1;
    file[28] = 24;
    put32(34, static_cast<std::uint32_t>(stride * height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            unsigned char* p = &file[54 + static_cast<std::size_t>(y * stride + x * 3)];
            // Rows 9 to 14 leave nine rows on either side, so the picture is the same whether rows
            // are stored from the top or, as here, from the bottom.
            const bool band = y >= 9 && y < 15;
            // Pixels are stored blue, green, red, while the table above is red, green, blue.
            p[0] = band ? 240 : c[2];
            p[1] = band ? 240 : c[1];
            p[2] = band ? 240 : c[0];
        }
    std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    return static_cast<bool>(out);
}

// 00:00 UTC of a "YYYY-MM-DD" date; false when the text is no such date.
bool ParseDate(const std::string& text, std::int64_t& utc) {
    int year = 0, month = 0, day = 0;
    char end = 0;
    // The extra %c catches text after a short day: "2024-05-1x" has ten characters but yields four
    // conversions, not three.
    if (text.size() != 10 || std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &year, &month, &day, &end) != 3 || month < 1 ||
        month > 12 || day < 1 || day > 31)
        return false;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    // timegm normalizes tm in place, which the check below uses: 2024-02-30 becomes March 1, so
    // the day no longer matches. utc is set even when the result is false.
    utc = static_cast<std::int64_t>(timegm(&tm));
    // A day past the month's end rolls over into the next month.
    return tm.tm_mday == day && tm.tm_mon == month - 1;
}

// The start of the local day that holds a moment, and the start of the day after (by the C library's zone
// rules, the ones the guide shows its times in).
void LocalDayOf(std::int64_t utc, std::int64_t& start, std::int64_t& next) {
    const std::time_t t = static_cast<std::time_t>(utc);
    std::tm tm{};
    localtime_r(&t, &tm);
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    // Lets mktime decide whether daylight saving time applies at midnight, which may differ from
    // the moment given.
    tm.tm_isdst = -1;
    std::tm after = tm;
    start = static_cast<std::int64_t>(std::mktime(&tm));
    // Counting up the calendar day instead of adding 86400 seconds keeps the end right on days of
    // 23 or 25 hours; mktime carries a day past the month's end.
    ++after.tm_mday;
    next = static_cast<std::int64_t>(std::mktime(&after));
}

// A missing key, a missing value, a value that is not a string and one too long for the buffer all
// read as empty, the same as not set.
std::string ReadSetting(const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return {};
    char text[64] = "";
    // The last byte is held back so that the text ends in a zero even if the stored value has
    // none.
    DWORD type = 0, size = sizeof text - 1;
    const LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS && type == REG_SZ ? std::string(text) : std::string();
}

// The store's first and last time as UTC text ("YYYY-MM-DD HH:MM:SS"); false when it cannot be read or holds
// no time slot. Both come from the time slots' indexes, so a store that stays costs two lookups.
bool StoredWeek(const std::string& hostPath, std::string& first, std::string& last) {
    sqlite3* db = nullptr;
    bool ok = false;
    if (sqlite3_open_v2(hostPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        // Two separate subqueries let SQLite answer each from an index end. With no slots both
        // give NULL, which the type checks below turn into false.
        if (sqlite3_prepare_v2(db,
                               "SELECT (SELECT min(\"TS Start Time\") FROM \"Time Slot\"), "
                               "(SELECT max(\"TS End Time\") FROM \"Time Slot\")",
                               -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_type(stmt, 0) == SQLITE_TEXT &&
            sqlite3_column_type(stmt, 1) == SQLITE_TEXT) {
            // The column text belongs to the statement, so it is copied before the finalize.
            first = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
            last = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
            ok = true;
        }
        sqlite3_finalize(stmt);
    }
    // A failed open can still leave a handle, so the close is not tied to success.
    sqlite3_close(db);
    return ok;
}

// The week the store should hold now: from the fixed start the install step set, or else from the start of
// today. A store already there stays when it holds that fixed week, or when it covers the whole of today.
struct WantedWeek {
    std::int64_t start = 0;
    bool fixed = false;
    // Set only without a fixed start; Kept does not read it otherwise.
    std::int64_t todayEnd = 0;

    // A fixed week must match at both ends. Otherwise a store begun on an earlier day stays until
    // its last time falls before the end of today.
    bool Kept(const std::string& first, const std::string& last) const {
        if (fixed)
            return first == UtcText(start) && last == UtcText(start + sim::kScheduleDays * 86'400);
        // The texts are fixed-width UTC times, so they compare as the times do.
        return first <= UtcText(start) && last >= UtcText(todayEnd);
    }
};

bool Wanted(WantedWeek& week, std::string* error) {
    const std::string fixed = ReadSetting(kWeekStartValue);
    if (!fixed.empty()) {
        // A date that cannot be parsed fails the install instead of falling back to today.
        if (!ParseDate(fixed, week.start)) {
            if (error)
                *error = std::string("the guide's week start \"") + fixed + "\" is not a date (YYYY-MM-DD)";
            return false;
        }
        week.fixed = true;
        return true;
    }
    LocalDayOf(telvio::win32::clock::WallNanoseconds() / 1'000'000'000, week.start, week.todayEnd);
    return true;
}

// Records the first day of the week written, so that a new week shows as a change of the component's setting.
void RecordWeek(std::int64_t start) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return;
    const std::string text = UtcText(start);
    RegSetValueExA(key, kStoredWeekValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>(text.size() + 1));
    RegCloseKey(key);
}

} // namespace

// Zero padding gives 19 characters for four-digit years, which Kept's text comparison relies on:
// 86400 gives "1970-01-02 00:00:00".
std::string UtcText(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

bool WriteGuideDatabase(const std::string& hostPath, const std::vector<sim::StationSchedule>& schedules,
                        std::string* error) {
    const std::string temporary = hostPath + ".new";
    std::error_code ec;
    // A leftover from an interrupted run would already hold the tables, and CREATE TABLE would
    // fail.
    std::filesystem::remove(temporary, ec);
    sqlite3* db = nullptr;
    bool ok = sqlite3_open_v2(temporary.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK;
    ok = ok && sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK &&
         sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) == SQLITE_OK && Fill(db, schedules) &&
         sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    // The message must be fetched before the close, which frees the handle it comes from.
    if (!ok && error)
        *error = temporary + ": " + (db ? sqlite3_errmsg(db) : "cannot be created");
    sqlite3_close(db);
    if (ok) {
        // The rename follows the commit and the close, so the old database stays in place until
        // the new one is complete.
        std::filesystem::rename(temporary, hostPath, ec);
        if (ec) {
            ok = false;
            if (error)
                *error = hostPath + ": " + ec.message();
        }
    }
    if (!ok)
        std::filesystem::remove(temporary, ec);
    return ok;
}

bool InstallGuideStore(bool replace, std::string* error) {
    std::string folder, logos, systemFile, database;
    if (!HostPath(kStoreFolder, folder) || !HostPath(kLogoFolder, logos) || !HostPath(kSystemFile, systemFile) ||
        !HostPath(kDatabaseFile, database)) {
        if (error)
            *error = "the store's folder has no host path";
        return false;
    }
    WantedWeek week;
    if (!Wanted(week, error))
        return false;
    std::error_code ec;
    std::string first, last;
    // Decided before anything is written: a kept store leaves the logos, the workgroup file and
    // the recorded week as they are.
    if (!replace && std::filesystem::exists(database, ec) &&
        (!StoredWeek(database, first, last) || week.Kept(first, last)))
        return true;
    std::filesystem::create_directories(logos, ec);
    {
        std::ofstream workgroup(systemFile, std::ios::binary | std::ios::trunc);
        workgroup << "Workgroup information file of the TV services. Accounts: Admin.\n";
        if (!workgroup) {
            if (error)
                *error = systemFile + ": cannot be written";
            return false;
        }
    }
    // The schedule starts at the same moment that Kept compares and RecordWeek stores.
    const auto schedules = sim::MakeSchedule(sim::World::Load(), week.start);
    for (std::size_t i = 0; i < schedules.size(); ++i)
        if (!WriteLogo(logos + "/" + schedules[i].logo + ".BMP", static_cast<int>(i))) {
            if (error)
                *error = logos + ": a logo cannot be written";
            return false;
        }
    // The database is written after the logos, so a logo failure leaves the previous database
    // untouched and the next run decides afresh.
    if (!WriteGuideDatabase(database, schedules, error))
        return false;
    RecordWeek(week.start);
    return true;
}

} // namespace telvio::tvservices
