// The program guide's lookups over stores of 50 channels: a week (the default world's), and 100,000 slots (the
// week repeated); with an argument "million", also 1,000,000 slots. For each store: one fill of the time view
// (every channel's station and programme at one moment, on the store's last day), the guide's time range, and the
// whole store walked channel by channel. Each beside the sqlite3 shell running the one query that returns the
// same rows (its CPU, less that of a shell that runs nothing; the walk's own figure is CPU too, the others real
// time). Last, the guide window itself refills its time
// view over a channel list of the 50 channels.
//
// Targets: a fill under 20 ms; the walk within 2x the shell's query; the time range under 5 ms at 100,000 slots;
// the window's refill under 200 ms.
#include "guide/EPGDatabase.h"
#include "guide/EPGSettings.h"
#include "guide/EPGToolbox.h"

#include "channels/ChannelList.h"
#include "messaging/ControllerRequestMessages.h"
#include "messaging/PanelMessages.h"
#include "resources/ResourceManager.h"

#include "tvservices/GuideStore.h"

#include "RunTool.h"
#include "com/objbase.h"
#include "mfc/AfxGlobals.h"
#include "mfc/COleControlContainer.h"
#include "sim/signal/Schedule.h"
#include "testing/BuildPath.h"
#include "testing/Prefix.h"
#include "win32/clock.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/resource.h>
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

double ChildrenCpuMs() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

std::string UtcText(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

COleDateTime Local(std::int64_t utc) {
    const std::time_t t = static_cast<std::time_t>(utc);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return CEPGDatabase::ToLocalTime(
        COleDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec));
}

// The shell's CPU for one query (best of three, less the CPU of a shell that runs nothing), and its rows.
double ShellMs(const std::string& folder, const std::string& store, const std::string& sql, long* rows) {
    const std::string script = folder + "/peer.sql", empty = folder + "/empty.sql";
    std::ofstream(script) << sql << ";\n";
    std::ofstream(empty) << "SELECT 1;\n";
    const auto run = [&](const std::string& file, const char* output) {
        const std::string command = "sqlite3 -readonly '" + store + "' < '" + file + "' > " + output;
        double best = 1e9;
        for (int i = 0; i < 3; ++i) {
            const double c0 = ChildrenCpuMs();
            if (std::system(command.c_str()) != 0)
                return -1.0;
            best = std::min(best, ChildrenCpuMs() - c0);
        }
        return best;
    };
    const std::string out = folder + "/peer.out";
    const double query = run(script, ("'" + out + "'").c_str());
    const double none = run(empty, "/dev/null");
    if (rows) {
        std::ifstream in(out);
        std::string line;
        *rows = 0;
        while (std::getline(in, line))
            ++*rows;
    }
    return query < 0 || none < 0 ? -1 : std::max(0.01, query - none);
}

int g_missed = 0;

// figure NAME ours PEER ratio TARGET met|missed
void Figure(const char* name, double ours, double peer, double target, bool againstPeer) {
    const double ratio = peer > 0 ? ours / peer : 0;
    const bool met = againstPeer ? (peer > 0 && ratio <= target) : ours < target;
    g_missed += met ? 0 : 1;
    std::printf("figure %s %.2fms %.2fms %.2f %s%.*f%s %s\n", name, ours, peer, ratio, againstPeer ? "<=" : "<",
                againstPeer ? 1 : 0, target, againstPeer ? "x" : "ms", met ? "met" : "missed");
    std::fflush(stdout);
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

bool MeasureStore(const std::string& folder, const std::string& store, const char* label, long slots) {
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
    double fillBest = 1e9, rangeBest = 1e9, walkBest = 1e9;
    int found = 0;
    long walked = 0;
    for (int run = 0; run < 5; ++run) {
        double t0 = Now();
        guide.Open();
        std::map<int, std::vector<CEPGProgram>> programs;
        guide.GetProgramsAt(Local(at), programs);
        found = 0;
        CEPGChannel channel;
        for (int number = 1; number <= kChannels; ++number)
            found += guide.GetChannel(number, channel, 0) + static_cast<int>(programs[number].size());
        guide.Close();
        fillBest = std::min(fillBest, Now() - t0);

        t0 = Now();
        guide.Open();
        COleDateTime first, last;
        guide.GetTimeRange(first, last);
        guide.Close();
        rangeBest = std::min(rangeBest, Now() - t0);

        t0 = ThreadCpuMs();
        guide.Open();
        walked = 0;
        std::vector<CEPGProgram> day;
        for (int number = 1; number <= kChannels; ++number) {
            guide.GetProgramsBetween(number, Local(telvio::sim::kScheduleStartUtc - 86400), Local(lastStart + 86400),
                                     day, 0);
            walked += static_cast<long>(day.size());
        }
        guide.Close();
        walkBest = std::min(walkBest, ThreadCpuMs() - t0);
        if (walkBest > 5000)
            break;
    }
    const std::string t = "'" + UtcText(at) + "'";
    long peerRows = 0;
    const std::string peerFill =
        "SELECT ch.\"C Channel Number\", s.\"S Call Letters\", e.\"E Title\" FROM \"Channel\" AS ch "
        "JOIN \"Station\" AS s ON s.\"S Station ID\" = ch.\"C Station ID\" "
        "JOIN \"Time Slot\" AS ts ON ts.\"TS Channel ID\" = ch.\"C Channel ID\" AND ts.\"TS Start Time\" <= " +
        t + " AND ts.\"TS End Time\" > " + t + " JOIN \"Episode\" AS e ON e.\"E Episode ID\" = ts.\"TS Episode ID\"";
    const double fillPeer = ShellMs(folder, store, peerFill, &peerRows);
    std::printf("  time view: %d of %d lookups answered; the shell's query %ld rows\n", found, 2 * kChannels,
                peerRows);
    Figure((std::string("guide_fill_") + label).c_str(), fillBest, fillPeer, 20, false);
    const double rangePeer = ShellMs(
        folder, store, "SELECT MIN(\"TS Start Time\"), MAX(\"TS End Time\") FROM \"Time Slot\"", nullptr);
    Figure((std::string("guide_time_range_") + label).c_str(), rangeBest, rangePeer, 5, false);
    const double walkPeer = ShellMs(folder, store, kPeerWalk, &peerRows);
    std::printf("  walk: %ld programmes; the shell's query %ld rows\n", walked, peerRows);
    Figure((std::string("guide_walk_") + label).c_str(), walkBest, walkPeer, 2, true);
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
    tooltest::ToolResult installed = tooltest::RunTool(setup, {"--build", build, "--guide-week-start", "2026-10-29"});
    if (installed.exitCode != 0) {
        std::fprintf(stderr, "install step failed: %s%s\n", installed.out.c_str(), installed.err.c_str());
        return 1;
    }
    const std::string store = prefix.path() + "/drive_c/Program Files/TV Services/Guide.db";
    CoInitialize(nullptr);
    if (!MeasureStore(prefix.path(), store, "100k", 100'000) ||
        (million && !MeasureStore(prefix.path(), store, "1m", 1'000'000)) ||
        !MeasureStore(prefix.path(), store, "week", 0))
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
