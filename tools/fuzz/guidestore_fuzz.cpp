// The program guide's store as the record-set library reads it: any file connects or is refused without a fault,
// and every field of records spread over each of the eight tables reads; the input is also tried as a find
// criterion. Seed it with a store the install step wrote ("Guide.db"), so that mutations reach real pages.
#include "MemoryTemp.h"

#include "dao/GuideRecordsets.h"

#include "win32/prefix.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

std::string g_prefix;

void RemovePrefix() {
    std::error_code ec;
    std::filesystem::remove_all(g_prefix, ec);
}

template <class Set> void ReadAll(Set& set, const CString& criterion) {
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
    CChannelTRecordset channels;
    ReadAll(channels, criterion);
    // A file that is not a database is refused by every table alike: one is enough.
    static const char kMagic[] = "SQLite format 3";
    if (size < sizeof kMagic || std::memcmp(data, kMagic, sizeof kMagic) != 0)
        return 0;
    CStationRecordset stations;
    ReadAll(stations, criterion);
    CTimeSlotRecordset slots;
    ReadAll(slots, criterion);
    CEpisodeTRecordset episodes;
    ReadAll(episodes, criterion);
    CRatingRecordset ratings;
    ReadAll(ratings, criterion);
    CThemeRecordset themes;
    ReadAll(themes, criterion);
    CGenreRecordset genres;
    ReadAll(genres, criterion);
    CSubGenreRecordset subGenres;
    ReadAll(subGenres, criterion);
    return 0;
}
