// The program guide's store as the record-set library reads it: any file connects or is refused without a fault,
// and every field of records spread over the table reads; the input is also tried as a find criterion. The first
// byte picks one of the eight tables, or the guide's joined lookups, and the rest is the store. Seed it with
// seeds/guidestore: a byte and a small store made from the one the install step writes (guidestore_seed.sh), so that
// mutations reach real pages of every table and index, and an input costs a few pages rather than a week's guide.
#include "MemoryTemp.h"

#include "dao/DatabaseQuery.h"
#include "dao/GuideRecordsets.h"

#include "win32/prefix.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>

namespace {

std::string g_prefix;

void RemovePrefix() {
    std::error_code ec;
    std::filesystem::remove_all(g_prefix, ec);
}

template <class Set> void ReadTable(const CString& criterion) {
    Set set;
    CString user = "Admin", password, system = "C:\\TSS.MDW", database = "C:\\Guide.db";
    if (set.ConnectToDatabase(user, password, system, database, "AdminWSP") < 0)
        return;
    if (set.Open("", -1) == 0) {
        // The first records and then some two dozen spread to the last: a store of a week's guide holds thousands,
        // all read through the same few lines of code.
        const long count = set.GetRecordCount();
        const long stride = count > 32 ? count / 24 : 1;
        for (long position = 1; position <= count; position += position < 8 ? 1 : stride) {
            const long at = position + stride > count ? count : position; // the last one too
            if (!set.GotoRecord(at))
                continue;
            // Every column by its place in a record is reached through the names the guide reads and one it lacks.
            for (const char* name : {"C Channel ID", "S Name", "TS Start Time", "TS End Time", "TS Rerun", "E Title",
                                     "R Description", "T Genre ID", "G Name", "SG Name", "nothing"})
                set.GetField(name);
        }
        set.FindRecord(kFindFirst, criterion);
        set.FindRecord(kFindNext, criterion);
        set.FindRecord(kFindLast, "[TS Channel ID]=3");
        set.Close();
    }
    set.DisconnectFromDatabase();
}

// The guide's joined lookups, as one bound statement each over the time-slot table's connection.
void ReadJoined(const CString&) {
    CTimeSlotRecordset set;
    CString user = "Admin", password, system = "C:\\TSS.MDW", database = "C:\\Guide.db";
    if (set.ConnectToDatabase(user, password, system, database, "AdminWSP") < 0)
        return;
    CDatabaseQuery range(set, "SELECT * FROM (SELECT \"TS Start Time\" FROM \"Time Slot\" ORDER BY \"TS Start Time\" "
                              "LIMIT 1) UNION ALL SELECT * FROM (SELECT \"TS End Time\" FROM \"Time Slot\" ORDER BY "
                              "\"TS End Time\" DESC LIMIT 1)");
    CDatabaseQuery slots(set,
                         "SELECT ts.*, e.*, th.* FROM \"Time Slot\" AS ts LEFT JOIN \"Episode\" AS e ON "
                         "e.\"E Episode ID\" = ts.\"TS Episode ID\" LEFT JOIN \"Theme\" AS th ON th.\"T Theme ID\" = "
                         "e.\"E Theme ID\" WHERE ts.\"TS Channel ID\" = ?1 AND ts.\"TS Start Time\" <= ?2 ORDER BY "
                         "ts.\"TS Start Time\" DESC LIMIT 8");
    if (range.Start())
        for (int rows = 0; rows < 4 && range.Step() == 1; ++rows)
            range.Column(0);
    if (slots.Start()) {
        slots.Bind(1, std::int64_t{3});
        slots.Bind(2, std::string("2026-10-30 12:00:00"));
        for (int rows = 0; rows < 8 && slots.Step() == 1; ++rows)
            for (int i = 0; i < 20; ++i) {
                // As a walk reads them too: by their types, without a variant.
                std::int64_t number;
                bool yes;
                SYSTEMTIME parts;
                CString text;
                slots.Integer(i, number);
                slots.YesNo(i, yes);
                slots.DateParts(i, parts);
                slots.Text(i, text);
                slots.Column(i);
            }
    }
    range.Finish();
    slots.Finish();
    set.DisconnectFromDatabase();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::TemporaryFilesInMemory();
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/telvio-fuzz-XXXXXX";
    if (!::mkdtemp(templ.data()))
        std::abort();
    g_prefix = templ;
    telvio::win32::SetPrefixRootForTesting(g_prefix);
    std::atexit(&RemovePrefix);
    std::filesystem::create_directories(g_prefix + "/drive_c");
    if (std::FILE* f = std::fopen((g_prefix + "/drive_c/TSS.MDW").c_str(), "wb")) {
        std::fputs("workgroup\n", f);
        std::fclose(f);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const std::uint8_t table = data[0];
    ++data;
    --size;
    if (std::FILE* f = std::fopen((g_prefix + "/drive_c/Guide.db").c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    static CdbDBEngine* engine = new CdbDBEngine; // never destroyed: the platform goes first at exit
    static CdbWorkspace* workspace = new CdbWorkspace;
    static CdbDatabase* database = new CdbDatabase;
    SetJet(engine, workspace, database);
    const std::string text(reinterpret_cast<const char*>(data), size < 256 ? size : 256);
    const CString criterion(text.c_str());
    CDatabaseRecordset::ParseCriterion(text);
    // Each table is its own connection over the same reader; one an input keeps an input to one open.
    using Reader = void (*)(const CString&);
    static constexpr Reader kReaders[] = {
        &ReadTable<CChannelTRecordset>, &ReadTable<CStationRecordset>,  &ReadTable<CTimeSlotRecordset>,
        &ReadTable<CEpisodeTRecordset>, &ReadTable<CRatingRecordset>,   &ReadTable<CThemeRecordset>,
        &ReadTable<CGenreRecordset>,    &ReadTable<CSubGenreRecordset>, &ReadJoined,
    };
    kReaders[table % std::size(kReaders)](criterion);
    return 0;
}
