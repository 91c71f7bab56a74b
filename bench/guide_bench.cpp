// The program guide's lookups over stores of 50 channels: a week (the default world's), and 100,000 slots (the
// week repeated); with an argument "million", also 1,000,000 slots. For each store: one fill of the time view
// (every channel's station and programme at one moment, on the store's last day), the guide's time range, and the
// whole store walked channel by channel. Each beside its peer: the one SQLite query that returns the same rows,
// run in this process on this thread (the store opened read-only, every row stepped, every column read as text,
// the store closed), measured with the same clock as ours: real time for the fill and the range, this thread's
// CPU for the walk, so that a loaded machine weighs on both alike. Ours and the peer alternate over several
// rounds after one round that warms the page cache; each figure is the median of its rounds. Last, the guide
// window itself refills its time view over a channel list of the 50 channels.
//
// Targets: a fill within 2x the peer's query; the walk within 2x the peer's query; the time range under 5 ms at 100,000
// slots; the window's refill under 200 ms.
#include "FigureLine.h"
#include "guide/EPGDatabase.h"
#include "guide/EPGSettings.h"
#include "guide/EPGToolbox.h"

#include "channels/ChannelList.h"
#include "messaging/ControllerRequestMessages.h"
#include "messaging/PanelMessages.h"
#include "resources/ResourceManager.h"

#include "tvservices/GuideStore.h"

#include "Median.h"
#include <sqlite3.h>

#include "com/objbase.h"
#include "mfc/AfxGlobals.h"
#include "mfc/COleControlContainer.h"
#include "sim/signal/Schedule.h"
#include "testing/BuildPath.h"
#include "testing/Prefix.h"
#include "testing/RunTool.h"
#include "win32/clock.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kChannels = 50;

double Now() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// This thread's CPU: the walk is set beside the shell's CPU, so that a loaded machine weighs on both alike.
double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

COleDateTime Local(std::int64_t utc) {
    const std::time_t t = static_cast<std::time_t>(utc);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return CEPGDatabase::ToLocalTime(
        COleDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec));
}

// The peer: the one query through SQLite, the store opened read-only and closed again, every column of every row
// read as text. The rows it returned, or -1 when the query fails.
long PeerQuery(const std::string& store, const std::string& sql) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return -1;
    }
    sqlite3_stmt* statement = nullptr;
    long rows = -1;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
        rows = 0;
        std::size_t bytes = 0;
        const int columns = sqlite3_column_count(statement);
        int step;
        while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
            for (int c = 0; c < columns; ++c)
                if (sqlite3_column_text(statement, c))
                    bytes += static_cast<std::size_t>(sqlite3_column_bytes(statement, c));
            ++rows;
        }
        if (step != SQLITE_DONE || bytes == 0)
            rows = -1;
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

// Ours and the peer, alternating which goes first, after one round of each that is not counted (the page cache
// warmed for both); each a median over the rounds, in ms of the given clock.
struct Pair {
    double ours = 0, peer = 0;
};
template <class Ours, class Peer> Pair Alternate(int rounds, double (*clock)(), Ours ours, Peer peer) {
    std::vector<double> a, b;
    for (int round = -1; round < rounds; ++round) {
        for (int side = 0; side < 2; ++side) {
            const bool oursNow = (side == 0) == (round % 2 == 0);
            const double t0 = clock();
            if (oursNow)
                ours();
            else
                peer();
            const double t = clock() - t0;
            if (round >= 0)
                (oursNow ? a : b).push_back(t);
        }
    }
    return {telvio::bench::Median(a), telvio::bench::Median(b)};
}

int g_missed = 0;

// Against the peer (the most ours / peer may be) or alone (the most ours may be, in ms).
void Figure(const std::string& name, double ours, double peer, double target, bool againstPeer) {
    g_missed += telvio::bench::PrintFigure(name + "_ms", ours, againstPeer ? peer : 0, target) ? 0 : 1;
}

// The 50 channels' schedules: the default world's week, repeated week after week until there are `slots` slots.
std::vector<telvio::sim::StationSchedule> Schedules(long slots, std::int64_t* lastStart) {
    const auto base = telvio::sim::MakeSchedule(telvio::sim::World::Default());
    std::vector<telvio::sim::StationSchedule> out;
    long total = 0;
    for (int number = 1; number <= kChannels; ++number) {
        telvio::sim::StationSchedule s = base[static_cast<std::size_t>(number) % base.size()];
        s.channelNumber = number;
        s.station += " " + std::to_string(number);
        total += static_cast<long>(s.broadcasts.size());
        out.push_back(std::move(s));
    }
    for (int repeat = 1; total < slots; ++repeat)
        for (std::size_t c = 0; c < out.size() && total < slots; ++c) {
            const auto& source = base[(c + 1) % base.size()].broadcasts;
            for (std::size_t i = 0; i < source.size() && total < slots; ++i, ++total) {
                telvio::sim::Broadcast b = source[i];
                b.startUtc += static_cast<std::int64_t>(repeat) * 7 * 86400;
                out[c].broadcasts.push_back(b);
            }
        }
    *lastStart = 0;
    for (const auto& s : out)
        if (!s.broadcasts.empty())
            *lastStart = std::max(*lastStart, s.broadcasts.back().startUtc);
    return out;
}

const char kPeerWalk[] =
    "SELECT ch.\"C Channel Number\", ts.\"TS Start Time\", ts.\"TS End Time\", ts.\"TS Length\", "
    "ts.\"TS Closed Caption\", ts.\"TS Stereo\", ts.\"TS Rerun\", e.\"E Title\", e.\"E Description\", "
    "r.\"R Description\", g.\"G Name\", sg.\"SG Name\" FROM \"Time Slot\" AS ts "
    "JOIN \"Channel\" AS ch ON ch.\"C Channel ID\" = ts.\"TS Channel ID\" "
    "JOIN \"Episode\" AS e ON e.\"E Episode ID\" = ts.\"TS Episode ID\" "
    "LEFT JOIN \"Rating\" AS r ON r.\"R Rating ID\" = e.\"E Rating ID\" "
    "LEFT JOIN \"Theme\" AS th ON th.\"T Theme ID\" = e.\"E Theme ID\" "
    "LEFT JOIN \"Genre\" AS g ON g.\"G Genre ID\" = th.\"T Genre ID\" "
    "LEFT JOIN \"SubGenre\" AS sg ON sg.\"SG SubGenre ID\" = th.\"T SubGenre ID\" "
    "ORDER BY ch.\"C Channel Number\", ts.\"TS Start Time\"";

bool MeasureStore(const std::string& store, const char* label, long slots) {
    std::int64_t lastStart = 0;
    const auto schedules = Schedules(slots, &lastStart);
    std::string error;
    if (!telvio::tvservices::WriteGuideDatabase(store, schedules, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    long stored = 0;
    for (const auto& s : schedules)
        stored += static_cast<long>(s.broadcasts.size());
    std::printf("store %s: %d channels, %ld slots\n", label, kChannels, stored);
    CEPGDatabase guide;
    if (!guide.IsAvailable())
        return false;
    // The time view on the store's last day, 20:00 UTC.
    const std::int64_t at = lastStart / 86400 * 86400 + 20 * 3600 - 86400;
    const int rounds = slots >= 1'000'000 ? 3 : 7;
    const std::string t = "'" + telvio::tvservices::UtcText(at) + "'";
    const std::string peerFill =
        "SELECT ch.\"C Channel Number\", s.\"S Call Letters\", e.\"E Title\" FROM \"Channel\" AS ch "
        "JOIN \"Station\" AS s ON s.\"S Station ID\" = ch.\"C Station ID\" "
        "JOIN \"Time Slot\" AS ts ON ts.\"TS Channel ID\" = ch.\"C Channel ID\" AND ts.\"TS Start Time\" <= " +
        t + " AND ts.\"TS End Time\" > " + t + " JOIN \"Episode\" AS e ON e.\"E Episode ID\" = ts.\"TS Episode ID\"";
    const std::string peerRange = "SELECT MIN(\"TS Start Time\"), MAX(\"TS End Time\") FROM \"Time Slot\"";

    int found = 0;
    long fillRows = 0, walked = 0, peerRows = 0;
    const Pair fill = Alternate(
        rounds, Now,
        [&] {
            guide.Open();
            std::map<int, std::vector<CEPGProgram>> programs;
            guide.GetProgramsAt(Local(at), programs);
            found = 0;
            CEPGChannel channel;
            for (int number = 1; number <= kChannels; ++number)
                found += guide.GetChannel(number, channel, 0) + static_cast<int>(programs[number].size());
            guide.Close();
        },
        [&] { fillRows = PeerQuery(store, peerFill); });
    std::printf("  time view: %d of %d lookups answered; the peer's query %ld rows\n", found, 2 * kChannels, fillRows);
    Figure(std::string("guide_fill_") + label, fill.ours, fill.peer, 2, true);

    const Pair range = Alternate(
        rounds, Now,
        [&] {
            guide.Open();
            COleDateTime first, last;
            guide.GetTimeRange(first, last);
            guide.Close();
        },
        [&] { PeerQuery(store, peerRange); });
    Figure(std::string("guide_time_range_") + label, range.ours, range.peer, 5, false);

    const Pair walk = Alternate(
        rounds, ThreadCpuMs,
        [&] {
            guide.Open();
            walked = 0;
            std::vector<CEPGProgram> day;
            for (int number = 1; number <= kChannels; ++number) {
                guide.GetProgramsBetween(number, Local(telvio::sim::kScheduleStartUtc - 86400),
                                         Local(lastStart + 86400), day, 0);
                walked += static_cast<long>(day.size());
            }
            guide.Close();
        },
        [&] { peerRows = PeerQuery(store, kPeerWalk); });
    std::printf("  walk: %ld programmes; the peer's query %ld rows\n", walked, peerRows);
    Figure(std::string("guide_walk_") + label, walk.ours, walk.peer, 2, true);
    if (walked != peerRows)
        ++g_missed;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const bool million = argc > 1 && std::strcmp(argv[1], "million") == 0;
    telvio::testing::ScopedTemporaryPrefix prefix;
    const std::string setup = TELVIO_SETUP_PATH;
    const std::string build = std::filesystem::path(setup).parent_path().parent_path().string();
    telvio::testing::ToolResult installed =
        telvio::testing::RunTool(setup, {"--build", build, "--guide-week-start", "2026-10-29"});
    if (installed.exitCode != 0) {
        std::fprintf(stderr, "install step failed: %s%s\n", installed.out.c_str(), installed.err.c_str());
        return 1;
    }
    const std::string store = prefix.path() + "/drive_c/Program Files/TV Services/Guide.db";
    CoInitialize(nullptr);
    if (!MeasureStore(store, "100k", 100'000) || (million && !MeasureStore(store, "1m", 1'000'000)) ||
        !MeasureStore(store, "week", 0))
        return 1;
    {
        // The window at 20:00 on the week's fourth day, its time view refilled as a favourites change does it.
        telvio::win32::clock::EnableVirtualTimeForTesting((telvio::sim::kScheduleStartUtc + 3 * 86400 + 20 * 3600) *
                                                          1'000'000'000LL);
        AfxEnableControlContainer();
        CResourceManager table;
        table.SetResourceHandle(0, AfxGetResourceHandle());
        table.LoadDLL(1, "C:\\Program Files\\Vorkel\\Telvio\\KestoStr.dll");
        table.LoadDLL(2, "C:\\Program Files\\Vorkel\\Telvio\\KestoBmpVorkel.dll");
        CChannelList channels("Software\\Vorkel\\Telvio\\TV\\Channels", 1, kChannels, false, 0);
        CEPGSettings settings;
        CEPGToolbox window(nullptr, nullptr, &channels, &settings, false);
        CToolboxShowMsg show(CEPGToolbox::kToolboxID, 1);
        window.Receive(&show);
        double windowBest = 1e9;
        for (int run = 0; run < 5 && window.IsCreated(); ++run) {
            const double t0 = Now();
            CCommandUseFavoritesMsg refill(0);
            window.Receive(&refill);
            windowBest = std::min(windowBest, Now() - t0);
        }
        const int rows = window.IsCreated() ? window.GetListForTesting().GetItemCount() : 0;
        std::printf("  window time view: %d rows\n", rows);
        Figure("guide_window_fill_week", windowBest, 0, 200, false);
        if (rows != kChannels)
            ++g_missed;
        table.UnloadAllDLLs();
        table.UnloadDLL(0);
    }
    CoUninitialize();
    return g_missed ? 2 : 0;
}
