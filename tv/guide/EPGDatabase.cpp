/*
 * Answers questions about TV channels and programmes from the guide's database. The constructor
 * asks the TV-services component where the two files lie, and Open connects and opens the eight
 * record sets. Channel and programme lookups between Open and Close then follow one path: turn any
 * local time given into guide time, Start a query, Bind its parameters, step it through Run, and
 * turn the row's times back. The six queries share the time-slot set's connection. A failed start
 * or step goes to Damaged, whose flag stays set until an Open that connects every table.
 */
#include "guide/EPGDatabase.h"

#include "core/LogError.h"

#include "com/objbase.h"
#include "mfc/COleVariant.h"
#include "win32/timezone.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <utility>

namespace {

const CString kBlank = " ";

// A text field: ANSI text, a single space when empty or missing.
CString Text(const COleVariant& value) {
    if (value.vt != VT_BSTR)
        return kBlank;
    CString text = value.GetString();
    return text.IsEmpty() ? kBlank : text;
}

// Reads an integer out of whichever numeric type the store returned; null, text and other types
// give 0. VT_BOOL shares iVal with VT_I2, so a stored true (VARIANT_TRUE) comes out as -1.
int Number(const COleVariant& value) {
    switch (value.vt) {
    case VT_I4:
        return value.lVal;
    case VT_I2:
    case VT_BOOL:
        return value.iVal;
    case VT_UI1:
        return value.bVal;
    case VT_R8:
        // The range is tested before the cast, because casting a double that int cannot hold is
        // undefined; 3e9 gives 0, and so does NaN, which fails both comparisons.
        return value.dblVal >= -2147483648.0 && value.dblVal <= 2147483647.0 ? static_cast<int>(value.dblVal) : 0;
    default:
        return 0;
    }
}

// A flag: the low byte of the value, any non-zero byte meaning true.
bool Flag(const COleVariant& value) {
    // True as -1 has the low byte 255 and counts as set, while 256 has the low byte 0 and does
    // not.
    return (static_cast<unsigned>(Number(value)) & 0xFFu) != 0;
}

COleDateTime Date(const COleVariant& value) {
    if (value.vt == VT_DATE)
        return COleDateTime(value.date);
    COleDateTime none;
    none.SetStatus(COleDateTime::null);
    return none;
}

// The end is exclusive, so back-to-back programmes do not both match: at 20:30 a slot 20:00-20:30
// is over and the one that starts at 20:30 is on. An invalid start or end contains nothing.
bool Contains(const COleDateTime& start, const COleDateTime& end, const COleDateTime& t) {
    return start.GetStatus() == COleDateTime::valid && end.GetStatus() == COleDateTime::valid && start <= t && t < end;
}

// The guide's time as the store writes it: "YYYY-MM-DD HH:MM:SS", which sorts as the times do.
std::string StoreTime(const COleDateTime& t) {
    // The zero padding and fixed order keep text order equal to time order, which the queries'
    // comparisons with ?3 and ?4 need: without padding, 9:00 would sort after 10:00.
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.GetYear(), t.GetMonth(), t.GetDay(),
                  t.GetHour(), t.GetMinute(), t.GetSecond());
    return text;
}

// The k-th guide channel (match index ?2) of a tuner channel number (?1).
#define TELVIO_GUIDE_CHANNEL                                                                                           \
    "(SELECT \"C Channel ID\" AS id FROM \"Channel\" WHERE \"C Channel Number\" = ?1 ORDER BY rowid LIMIT 1 OFFSET "   \
    "?2)"
// A programme's columns from its slot ts: times, length, the three flags, the episode's id, title and
// description, its rating and its theme's genre and sub-genre names. The first of each id in table order counts.
#define TELVIO_PROGRAM_COLUMNS                                                                                         \
    "ts.\"TS Start Time\", ts.\"TS End Time\", ts.\"TS Length\", ts.\"TS Closed Caption\", ts.\"TS Stereo\", "         \
    "ts.\"TS Rerun\", e.\"E Episode ID\", e.\"E Title\", e.\"E Description\", r.\"R Description\", g.\"G Name\", "     \
    "sg.\"SG Name\", ts.rowid"
// The slot's episode, theme, rating, genre and sub-genre, joined. The store's ids are its tables' keys; where a
// store repeats one, each join meets its rows in table order and the rows of a slot after its first are skipped.
#define TELVIO_PROGRAM_JOINS                                                                                           \
    " LEFT JOIN \"Episode\" AS e ON e.\"E Episode ID\" = ts.\"TS Episode ID\""                                         \
    " LEFT JOIN \"Theme\" AS th ON th.\"T Theme ID\" = e.\"E Theme ID\""                                               \
    " LEFT JOIN \"Rating\" AS r ON r.\"R Rating ID\" = e.\"E Rating ID\""                                              \
    " LEFT JOIN \"Genre\" AS g ON g.\"G Genre ID\" = th.\"T Genre ID\""                                                \
    " LEFT JOIN \"SubGenre\" AS sg ON sg.\"SG SubGenre ID\" = th.\"T SubGenre ID\""
// The slot of channel `channel` that starts last at or before ?3: the one on the air then, when it has not ended.
#define TELVIO_SLOT_AT(channel)                                                                                        \
    "(SELECT rowid FROM \"Time Slot\" WHERE \"TS Channel ID\" = " channel " AND \"TS Start Time\" <= ?3 "              \
    "ORDER BY \"TS Start Time\" DESC LIMIT 1)"

// ?1 number, ?2 match index, ?3 time.
const char kProgramAt[] =
    "SELECT " TELVIO_PROGRAM_COLUMNS " FROM " TELVIO_GUIDE_CHANNEL
    " AS c LEFT JOIN \"Time Slot\" AS ts ON ts.rowid = " TELVIO_SLOT_AT("c.id") TELVIO_PROGRAM_JOINS;
// ?3 time: every guide channel in number and table order.
const char kProgramsAt[] =
    "SELECT ch.\"C Channel Number\", " TELVIO_PROGRAM_COLUMNS
    ", ch.rowid FROM \"Channel\" AS ch LEFT JOIN \"Time Slot\" AS ts ON ts.rowid = " TELVIO_SLOT_AT(
        "ch.\"C Channel ID\"") TELVIO_PROGRAM_JOINS " ORDER BY ch.\"C Channel Number\", ch.rowid";
// ?1 number, ?2 match index, ?3 from, ?4 to: the slots that run in [from, to), from the one on the air at from.
const char kProgramsBetween[] =
    "SELECT " TELVIO_PROGRAM_COLUMNS " FROM " TELVIO_GUIDE_CHANNEL " AS c JOIN \"Time Slot\" AS ts ON "
    "ts.\"TS Channel ID\" = c.id AND ts.\"TS Start Time\" >= COALESCE((SELECT \"TS Start Time\" FROM \"Time Slot\" "
    "WHERE \"TS Channel ID\" = c.id AND \"TS Start Time\" <= ?3 ORDER BY \"TS Start Time\" DESC LIMIT 1), ?3) "
    "AND ts.\"TS Start Time\" < ?4 AND ts.\"TS End Time\" > ?3" TELVIO_PROGRAM_JOINS
    " ORDER BY ts.\"TS Start Time\", ts.rowid";
// ?1 number, ?2 match index, ?3 t, ?4 t + 1 day: the earliest start of a slot that starts in [t, t + 1 day) or
// ends in (t, t + 1 day).
const char kFirstProgram[] =
    "SELECT ts.\"TS Start Time\", ts.\"TS End Time\" FROM " TELVIO_GUIDE_CHANNEL " AS c JOIN \"Time Slot\" AS ts ON "
    "ts.\"TS Channel ID\" = c.id AND ts.\"TS Start Time\" >= COALESCE((SELECT \"TS Start Time\" FROM \"Time Slot\" "
    "WHERE \"TS Channel ID\" = c.id AND \"TS Start Time\" <= ?3 ORDER BY \"TS Start Time\" DESC LIMIT 1), ?3) "
    "AND ts.\"TS Start Time\" < ?4 AND (ts.\"TS Start Time\" >= ?3 OR (ts.\"TS End Time\" > ?3 AND "
    "ts.\"TS End Time\" < ?4)) ORDER BY ts.\"TS Start Time\" LIMIT 1";
// ?1 number, ?2 match index: the guide channel's station (the first of its id in table order): call letters, name
// and logo. Nested scalar lookups, each an index seek: a joined subquery would be built as a table at every run.
const char kChannel[] =
    "SELECT \"S Call Letters\", \"S Name\", \"S Logo\" FROM \"Station\" WHERE rowid = (SELECT rowid "
    "FROM \"Station\" WHERE \"S Station ID\" = (SELECT \"C Station ID\" FROM \"Channel\" WHERE "
    "\"C Channel Number\" = ?1 ORDER BY rowid LIMIT 1 OFFSET ?2) ORDER BY rowid LIMIT 1)";
// The earliest start and the latest end of the whole guide (times that read as times).
const char kTimeRange[] =
    "SELECT * FROM (SELECT \"TS Start Time\" FROM \"Time Slot\" WHERE \"TS Start Time\" >= '0000-01-01' "
    "ORDER BY \"TS Start Time\" LIMIT 1) UNION ALL SELECT * FROM (SELECT \"TS End Time\" FROM \"Time Slot\" "
    "WHERE \"TS End Time\" <= '9999-12-31 23:59:59' ORDER BY \"TS End Time\" DESC LIMIT 1)";

#undef TELVIO_GUIDE_CHANNEL
#undef TELVIO_PROGRAM_COLUMNS
#undef TELVIO_PROGRAM_JOINS
#undef TELVIO_SLOT_AT

} // namespace

// The queries are built over m_timeSlotSet, so in the class that member has to stay declared ahead
// of them. m_available starts true and each failing step here clears it; the object can still be
// built, and Open then does nothing.
CEPGDatabase::CEPGDatabase()
    : m_engine(FALSE, TRUE, nullptr, nullptr, nullptr, dbUseJet), m_programAt(m_timeSlotSet, kProgramAt),
      m_programsAt(m_timeSlotSet, kProgramsAt), m_programsBetween(m_timeSlotSet, kProgramsBetween),
      m_firstProgram(m_timeSlotSet, kFirstProgram), m_timeRange(m_timeSlotSet, kTimeRange),
      m_channel(m_timeSlotSet, kChannel) {
    if (FAILED(CoCreateInstance(CLSID_TelevisionServices, nullptr, CLSCTX_INPROC_SERVER, IID_ITelevisionServices,
                                reinterpret_cast<void**>(&m_tvServices))) ||
        !m_tvServices) {
        m_tvServices = nullptr;
        TRACE_ERROR("CEPGDatabase::CEPGDatabase -> couldn't create ITelevisionServices\n");
        m_available = false;
    }
    SetJet(&m_engine, &m_workspace, &m_database);
    if (m_available && FAILED(m_tvServices->get_SystemFile(&m_systemFile))) {
        TRACE_ERROR("CEPGDatabase::CEPGDatabase -> couldn't Get System File Name\n");
        m_available = false;
    }
    if (m_available && FAILED(m_tvServices->get_DatabaseFile(&m_databaseFile))) {
        TRACE_ERROR("CEPGDatabase::CEPGDatabase -> couldn't Get Database File\n");
        m_available = false;
    }
}

CEPGDatabase::~CEPGDatabase() {
    // Close comes first, while the library still has this object's DAO objects to work through.
    if (m_open)
        Close();
    SysFreeString(m_systemFile);
    SysFreeString(m_databaseFile);
    if (m_tvServices)
        m_tvServices->Release();
    // The library must not keep the DAO objects that go with this object.
    SetJet(nullptr, nullptr, nullptr);
}

void CEPGDatabase::Open() {
    // Opening twice does nothing, and neither does opening an unavailable guide: no method sets
    // m_available back to true, so one failed connection ends the use of this object for good.
    if (m_open || !m_available)
        return;
    // The library works through the DAO objects of the last guide object made; make them this one's again.
    SetJet(&m_engine, &m_workspace, &m_database);
    CString user = "Admin";
    CString password;
    CString systemFile = AfxStringFromBSTR(m_systemFile);
    CString databaseFile = AfxStringFromBSTR(m_databaseFile);
    struct Table {
        CDatabaseConnection* connection;
        const char* error;
    };
    const Table tables[] = {
        {&m_channelSet, "CEPGDatabase::CEPGDatabase -> couldn't open Channel Table\n"},
        {&m_episodeSet, "CEPGDatabase::CEPGDatabase -> couldn't open Episode Table\n"},
        {&m_genreSet, "CEPGDatabase::CEPGDatabase -> couldn't open Genre Table\n"},
        {&m_ratingSet, "CEPGDatabase::CEPGDatabase -> couldn't open Rating Table\n"},
        {&m_stationSet, "CEPGDatabase::CEPGDatabase -> couldn't open Station Table\n"},
        {&m_subGenreSet, "CEPGDatabase::CEPGDatabase -> couldn't open SubGenre Table\n"},
        {&m_themeSet, "CEPGDatabase::CEPGDatabase -> couldn't open Theme Table\n"},
        {&m_timeSlotSet, "CEPGDatabase::CEPGDatabase -> couldn't open Time Slot Table\n"},
    };
    for (const Table& table : tables)
        if (table.connection->ConnectToDatabase(user, password, systemFile, databaseFile, "AdminWSP") < 0) {
            TRACE_ERROR("%s", table.error);
            m_available = false;
        }
    if (!m_available) {
        // The connections that did succeed are not left behind.
        for (const Table& table : tables)
            table.connection->DisconnectFromDatabase();
        return;
    }
    m_damaged = false;
    const std::pair<CDatabaseRecordset*, const CDatabaseConnection*> sets[] = {
        {&m_channelSet, &m_channelSet},   {&m_episodeSet, &m_episodeSet}, {&m_genreSet, &m_genreSet},
        {&m_ratingSet, &m_ratingSet},     {&m_stationSet, &m_stationSet}, {&m_subGenreSet, &m_subGenreSet},
        {&m_timeSlotSet, &m_timeSlotSet}, {&m_themeSet, &m_themeSet}};
    for (const auto& [set, connection] : sets)
        if (set->Open("", -1) < 0)
            Damaged("Open", "the table \"" + connection->TableName() + "\" cannot be read");
    // Reached even when a set failed to open: the guide then counts as open and damaged, so
    // IsDamaged has to be asked as well as IsOpen.
    m_open = true;
}

void CEPGDatabase::Close() {
    if (!m_open)
        return;
    // The caches go with the session, so the next Open picks up a changed time zone or new logo
    // files.
    m_zoneOffsets.clear();
    m_guideTimes.clear();
    m_logos.clear();
    m_logosListed = false;
    // The queries run on the time-slot set's connection and so are finished before the sets close
    // and the connections are cut.
    for (CDatabaseQuery* query :
         {&m_programAt, &m_programsAt, &m_programsBetween, &m_firstProgram, &m_timeRange, &m_channel})
        query->Finish();
    CDatabaseRecordset* sets[] = {&m_channelSet, &m_episodeSet,  &m_genreSet,    &m_ratingSet,
                                  &m_stationSet, &m_subGenreSet, &m_timeSlotSet, &m_themeSet};
    for (CDatabaseRecordset* set : sets)
        set->Close();
    CDatabaseConnection* connections[] = {&m_channelSet, &m_episodeSet,  &m_genreSet,    &m_ratingSet,
                                          &m_stationSet, &m_subGenreSet, &m_timeSlotSet, &m_themeSet};
    for (CDatabaseConnection* connection : connections)
        connection->DisconnectFromDatabase();
    m_open = false;
}

// A null zone means the system's current one, and the call applies its rules for the date given:
// in a zone one hour ahead of UTC, 20:00 becomes 19:00. A time that is invalid or cannot be
// converted is returned unchanged, so the caller gets no sign of failure.
COleDateTime CEPGDatabase::ToGuideTime(const COleDateTime& local) {
    SYSTEMTIME in, out;
    if (local.GetStatus() != COleDateTime::valid || !local.GetAsSystemTime(in) ||
        !TzSpecificLocalTimeToSystemTime(nullptr, &in, &out))
        return local;
    return COleDateTime(out);
}

COleDateTime CEPGDatabase::ToLocalTime(const COleDateTime& guide) {
    SYSTEMTIME in, out;
    if (guide.GetStatus() != COleDateTime::valid || !guide.GetAsSystemTime(in) ||
        !SystemTimeToTzSpecificLocalTime(nullptr, &in, &out))
        return guide;
    return COleDateTime(out);
}

bool CEPGDatabase::FindGenre(int genreId, CGenre& row) {
    if (m_genreSet.GetRecordCount() <= 0)
        return false;
    CString criterion;
    criterion.Format("[G Genre ID] = %d", genreId);
    if (m_genreSet.FindRecord(kFindFirst, criterion) <= 0)
        return false;
    row.SetGenreID(genreId);
    row.SetName(Text(m_genreSet.GetField("G Name")));
    return true;
}

// With an unavailable guide the caller's channel is left as it was; past that test it is blanked
// first, so a later false leaves no data of another channel in it. True needs a station row but
// not a logo.
bool CEPGDatabase::GetChannel(int channelNumber, CEPGChannel& channel, int matchIndex) {
    if (!m_available)
        return false;
    channel.m_callLetters = kBlank;
    channel.m_stationName = kBlank;
    channel.m_logoFile = kBlank;
    if (!m_open)
        return false;
    if (!m_channel.Start()) {
        Damaged("GetChannel", m_channel.Error());
        return false;
    }
    m_channel.Bind(1, channelNumber);
    m_channel.Bind(2, matchIndex);
    if (Run(m_channel) != 1)
        return false;
    CString stationLogo;
    const auto text = [&](int index, CString& value) {
        if (!m_channel.Text(index, value) || value.IsEmpty())
            value = kBlank;
    };
    text(0, channel.m_callLetters);
    text(1, channel.m_stationName);
    text(2, stationLogo);
    // The logos sit in a folder beside the workgroup file.
    CString logo = AfxStringFromBSTR(m_systemFile);
    // The folder comes from cutting the 7 characters of the file name and adding the subfolder:
    // C:\TV\TSS.MDW turns into C:\TV\Logos\, and a station logo WXYZ gives C:\TV\Logos\WXYZ.BMP.
    // If the name is not found in this upper-case spelling, the logo stays blank.
    const int at = logo.Find("TSS.MDW");
    if (at >= 0 && stationLogo != kBlank) {
        logo.Delete(at, 7);
        logo += "Logos\\";
        if (!m_logosListed)
            ListLogos(logo);
        CString file = stationLogo + ".BMP";
        file.MakeUpper();
        if (m_logos.count(static_cast<LPCTSTR>(file))) {
            logo += stationLogo;
            logo += ".BMP";
            channel.m_logoFile = logo;
        }
    }
    return true;
}

void CEPGDatabase::ListLogos(const CString& folder) {
    // Set before the search, so a missing folder is tried once per Open and not for every channel.
    m_logosListed = true;
    m_logos.clear();
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA(folder + "*", &found);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        CString name = found.cFileName;
        name.MakeUpper();
        m_logos.insert(static_cast<LPCTSTR>(name));
    } while (FindNextFileA(find, &found));
    FindClose(find);
}

void CEPGDatabase::Damaged(const char* where, const std::string& why) {
    // Only the first failure after an Open is traced; a view that repeats a failing lookup would
    // otherwise fill the log.
    if (!m_damaged)
        TRACE_ERROR("CEPGDatabase::%s -> the guide's data cannot be read: %s\n", where, why.c_str());
    m_damaged = true;
}

// Also steps to the later rows: callers that expect several call it until it stops returning 1,
// and then tell the end (0) from a failure (negative).
int CEPGDatabase::Run(CDatabaseQuery& query) {
    const int rc = query.Step();
    if (rc < 0)
        Damaged("Lookup", query.Error());
    return rc;
}

namespace {

// Calendar arithmetic on days since 1970-01-01 in the proleptic Gregorian calendar. The C library's gmtime and
// timegm take the zone lock on every call, which a walk over a store's rows pays twice a row.
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// The inverse of DaysFromCivil. 11017 + 719468 = 730485 is exactly 5 eras, so doe, yoe, doy and mp
// are all 0, and the result is day 1, month 3, year 2000.
void CivilFromDays(long long z, int& y, int& m, int& d) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // The small terms take out leap days before the division by 365. Day 1460 of an era is the 29
    // February that ends its fourth March-based year: (1460 - 1) / 365 = 3, where plain 1460 / 365
    // would give 4 and the wrong year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(static_cast<long long>(yoe) + era * 400 + (m <= 2));
}

long long SecondsOf(const SYSTEMTIME& st) {
    return DaysFromCivil(st.wYear, st.wMonth, st.wDay) * 86400 + st.wHour * 3600 + st.wMinute * 60 + st.wSecond;
}

bool SecondsOf(const COleDateTime& t, long long& seconds) {
    SYSTEMTIME st;
    if (t.GetStatus() != COleDateTime::valid || !t.GetAsSystemTime(st))
        return false;
    seconds = SecondsOf(st);
    return true;
}

COleDateTime FromSeconds(long long seconds) {
    // Rounds down for times before 1970: -1 gives day -1 with 86399 seconds left, which is
    // 1969-12-31 23:59:59; rounding towards zero would leave a negative time of day.
    const long long days = (seconds >= 0 ? seconds : seconds - 86399) / 86400;
    const long long rest = seconds - days * 86400;
    int y, m, d;
    CivilFromDays(days, y, m, d);
    return COleDateTime(y, m, d, static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                        static_cast<int>(rest % 60));
}

} // namespace

// A time that cannot be turned into seconds has no key and goes straight to ToGuideTime, which
// returns an invalid one as it is.
COleDateTime CEPGDatabase::GuideTime(const COleDateTime& local) {
    long long seconds;
    if (!SecondsOf(local, seconds))
        return ToGuideTime(local);
    auto it = m_guideTimes.find(seconds);
    if (it == m_guideTimes.end())
        it = m_guideTimes.emplace(seconds, ToGuideTime(local)).first;
    return it->second;
}

// Takes the date's parts straight from the query where it can, and goes through a variant only
// when DateParts fails. A column without a valid date comes back unconverted, with its status for
// the caller to test.
COleDateTime CEPGDatabase::RowLocalTime(const CDatabaseQuery& query, int index) {
    SYSTEMTIME parts;
    if (query.DateParts(index, parts))
        return RowLocalTime(SecondsOf(parts));
    const COleDateTime guide = Date(query.Column(index));
    long long seconds;
    if (!SecondsOf(guide, seconds))
        return guide;
    return RowLocalTime(seconds);
}

// Looks up the offset for the start of the quarter hour and adds it to the exact time. The double
// remainder rounds down below zero as well: 1000 belongs to 900, and -100 to -900. With an offset
// of 3600 found for 900, 1000 becomes 4600.
COleDateTime CEPGDatabase::RowLocalTime(long long seconds) {
    // Zones change their offset on a quarter hour at the finest.
    const long long quarter = seconds - ((seconds % 900) + 900) % 900;
    auto it = m_zoneOffsets.find(quarter);
    if (it == m_zoneOffsets.end()) {
        long long local;
        if (!SecondsOf(ToLocalTime(FromSeconds(quarter)), local))
            return ToLocalTime(FromSeconds(seconds));
        it = m_zoneOffsets.emplace(quarter, local - quarter).first;
    }
    return FromSeconds(seconds + it->second);
}

// Expects twelve columns in the order of TELVIO_PROGRAM_COLUMNS: start, end, length, three flags,
// episode id and five texts. A change to that list has to be made here too, and in the column
// numbers 12 and 14 that the walks use.
bool CEPGDatabase::ReadProgram(const CDatabaseQuery& query, int first, CEPGProgram& program) {
    program.m_start = RowLocalTime(query, first);
    program.m_end = RowLocalTime(query, first + 1);
    std::int64_t length;
    program.m_length = query.Integer(first + 2, length) && length >= INT32_MIN && length <= INT32_MAX
                           ? static_cast<int>(length)
                           : Number(query.Column(first + 2));
    const auto flag = [&](int index) {
        bool yes;
        std::int64_t n;
        if (query.YesNo(index, yes))
            return yes;
        if (query.Integer(index, n) && n >= INT32_MIN && n <= INT32_MAX)
            return (static_cast<unsigned>(n) & 0xFFu) != 0;
        return Flag(query.Column(index));
    };
    program.m_closedCaptioned = flag(first + 3);
    program.m_stereo = flag(first + 4);
    program.m_rerun = flag(first + 5);
    std::int64_t episode;
    // The left join leaves the episode id null when the slot's episode is missing. By then the
    // times, length and flags are set, but the texts are not touched.
    if (!query.Integer(first + 6, episode) && query.Column(first + 6).vt == VT_NULL)
        return false;
    const auto text = [&](int index, CString& value) {
        if (!query.Text(index, value) || value.IsEmpty())
            value = kBlank;
    };
    text(first + 7, program.m_title);
    text(first + 8, program.m_description);
    text(first + 9, program.m_rating);
    text(first + 10, program.m_genre);
    text(first + 11, program.m_subGenre);
    return true;
}

namespace {

void ClearProgram(CEPGProgram& program) {
    program.m_genre = kBlank;
    program.m_subGenre = kBlank;
    program.m_rating = kBlank;
    program.m_closedCaptioned = false;
    program.m_stereo = false;
    program.m_rerun = false;
    program.m_length = 0;
}

} // namespace

// Finds the programme on the air at localTime on the guide channel at position matchIndex, from 0,
// among those that share channelNumber. The query yields the last slot that starts at or before
// the time, whether or not it has ended; Contains then decides.
bool CEPGDatabase::GetProgram(int channelNumber, COleDateTime localTime, CEPGProgram& program, int matchIndex) {
    if (!m_available)
        return false;
    ClearProgram(program);
    if (!m_open || matchIndex < 0)
        return false;
    const COleDateTime t = GuideTime(localTime);
    if (!m_programAt.Start()) {
        Damaged("GetProgram", m_programAt.Error());
        return false;
    }
    m_programAt.Bind(1, channelNumber);
    m_programAt.Bind(2, matchIndex);
    m_programAt.Bind(3, StoreTime(t));
    if (Run(m_programAt) != 1)
        return false;
    // No slot starts before t, or the last one did end: nothing on the air.
    if (!Contains(Date(m_programAt.Column(0)), Date(m_programAt.Column(1)), t))
        return false;
    // A slot whose episode is missing still hands its times, length and flags to the caller,
    // although the answer is false; only a full programme replaces the whole object.
    CEPGProgram found = program;
    const bool episode = ReadProgram(m_programAt, 0, found);
    program.m_start = found.m_start;
    program.m_end = found.m_end;
    program.m_length = found.m_length;
    program.m_closedCaptioned = found.m_closedCaptioned;
    program.m_stereo = found.m_stereo;
    program.m_rerun = found.m_rerun;
    if (!episode)
        return false;
    program = found;
    return true;
}

bool CEPGDatabase::GetProgramsAt(COleDateTime localTime, std::map<int, std::vector<CEPGProgram>>& programs) {
    programs.clear();
    if (!m_available || !m_open)
        return false;
    const COleDateTime t = GuideTime(localTime);
    if (!m_programsAt.Start()) {
        Damaged("GetProgramsAt", m_programsAt.Error());
        return false;
    }
    m_programsAt.Bind(3, StoreTime(t));
    std::map<int, bool> ended; // numbers whose walk met a guide channel without a programme
    int rc;
    // Rows come sorted by channel number and rowid, so repeats of a guide channel that a join
    // multiplied follow each other, and comparing with the last one drops them. -1 stands for a
    // rowid that did not read as VT_I4, which is not taken as a repeat.
    long long lastChannel = -1;
    while ((rc = Run(m_programsAt)) == 1) {
        const int number = Number(m_programsAt.Column(0));
        // One leading channel number plus thirteen programme columns put ch.rowid at index 14.
        const COleVariant channel = m_programsAt.Column(14);
        const long long channelRow = channel.vt == VT_I4 ? channel.lVal : -1;
        if (channelRow >= 0 && channelRow == lastChannel)
            continue;
        lastChannel = channelRow;
        // Matching stops at a number's first gap, as counting match indexes up in GetProgram
        // would: if the guide channels of number 7 have a programme, none and a programme, only
        // the first is kept. Numbers without any get no entry in programs.
        if (ended[number])
            continue;
        CEPGProgram program;
        ClearProgram(program);
        if (!Contains(Date(m_programsAt.Column(1)), Date(m_programsAt.Column(2)), t) ||
            !ReadProgram(m_programsAt, 1, program)) {
            ended[number] = true;
            continue;
        }
        programs[number].push_back(program);
    }
    // 0 is the end of the rows; after a read failure the answer is false and programs may hold
    // part of the guide.
    return rc == 0;
}

bool CEPGDatabase::GetProgramsBetween(int channelNumber, COleDateTime from, COleDateTime to,
                                      std::vector<CEPGProgram>& programs, int matchIndex) {
    programs.clear();
    if (!m_available || !m_open || matchIndex < 0)
        return false;
    if (!m_programsBetween.Start()) {
        Damaged("GetProgramsBetween", m_programsBetween.Error());
        return false;
    }
    // For 20:00 to 21:00 a slot 19:45-20:15 is included, as the last one to start by 20:00 and
    // still running at that time; one that starts at 21:00 is not.
    m_programsBetween.Bind(1, channelNumber);
    m_programsBetween.Bind(2, matchIndex);
    m_programsBetween.Bind(3, StoreTime(GuideTime(from)));
    m_programsBetween.Bind(4, StoreTime(GuideTime(to)));
    int rc;
    long long lastSlot = -1;
    while ((rc = Run(m_programsBetween)) == 1) {
        const COleVariant id = m_programsBetween.Column(12);
        const long long slot = id.vt == VT_I4 ? id.lVal : -1;
        if (slot >= 0 && slot == lastSlot)
            continue;
        lastSlot = slot;
        CEPGProgram program;
        ClearProgram(program);
        // A slot whose episode is missing is not a programme the guide can show.
        if (ReadProgram(m_programsBetween, 0, program))
            programs.push_back(std::move(program));
    }
    return rc == 0;
}

bool CEPGDatabase::GetTimeRange(COleDateTime& first, COleDateTime& last) {
    if (!m_open || !m_timeRange.Start()) {
        if (m_open)
            Damaged("GetTimeRange", m_timeRange.Error());
        return false;
    }
    COleDateTime start, end;
    // The query gives the earliest start and then the latest end as two rows. An empty guide gives
    // none, and a single row means one of the two was not found; either way the answer is false
    // and the caller's values stay as they were.
    if (Run(m_timeRange) != 1)
        return false;
    start = Date(m_timeRange.Column(0));
    if (Run(m_timeRange) != 1)
        return false;
    end = Date(m_timeRange.Column(0));
    if (start.GetStatus() != COleDateTime::valid || end.GetStatus() != COleDateTime::valid)
        return false;
    first = ToLocalTime(start);
    last = ToLocalTime(end);
    return true;
}

bool CEPGDatabase::GetFirstProgramTime(COleDateTime& first, COleDateTime localTime, int channelNumber, int matchIndex) {
    if (!m_open || matchIndex < 0)
        return false;
    const COleDateTime t = GuideTime(localTime);
    if (!m_firstProgram.Start()) {
        Damaged("GetFirstProgramTime", m_firstProgram.Error());
        return false;
    }
    m_firstProgram.Bind(1, channelNumber);
    m_firstProgram.Bind(2, matchIndex);
    m_firstProgram.Bind(3, StoreTime(t));
    // The day is added to guide time, which is UTC, so it is 24 hours long even when the local
    // clock changes. With t at 20:00, a slot 19:30-20:30 gives 19:30, so the answer can be earlier
    // than the time asked.
    m_firstProgram.Bind(4, StoreTime(t + COleDateTimeSpan(1, 0, 0, 0)));
    if (Run(m_firstProgram) != 1)
        return false;
    const COleDateTime start = Date(m_firstProgram.Column(0));
    if (start.GetStatus() != COleDateTime::valid || Date(m_firstProgram.Column(1)).GetStatus() != COleDateTime::valid)
        return false;
    first = ToLocalTime(start);
    return true;
}

// True says only that the guide is available; name is written just when the genre is found, so a
// caller that must tell the two apart has to preset it.
bool CEPGDatabase::GetGenreName(int genreId, CString& name) {
    if (!m_available)
        return false;
    CGenre genre(kGuideRowTag);
    if (FindGenre(genreId, genre))
        name = genre.GetName();
    return true;
}
