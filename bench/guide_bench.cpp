// The program guide's lookups over a store of 50 channels with a week each: one fill of the time view (station
// and programme of every channel at one moment), and the whole week walked programme by programme on every
// channel. The statements the week's walk runs are then run again by the sqlite3 shell on the same file, as the
// measure of what the store itself costs. Last, the guide window itself fills its time view over a channel list
// of the 50 channels. Targets: a fill well under 200 ms, the window's too; the walk within 1.5x the shell.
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
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kChannels = 50;

double Now() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void Collect(const char* sql, void* context) {
    *static_cast<std::string*>(context) += std::string(sql) + ";\n";
}

// One fill: what the time view asks for each channel.
int Fill(CEPGDatabase& guide, const COleDateTime& at) {
    int found = 0;
    CEPGChannel channel;
    CEPGProgram program;
    for (int number = 1; number <= kChannels; ++number) {
        found += guide.GetChannel(number, channel, 0);
        found += guide.GetProgram(number, at, program, 0);
    }
    return found;
}

// The week: each channel's programmes one after the other, from the start of the week.
int Week(CEPGDatabase& guide) {
    int programmes = 0;
    CEPGProgram program;
    for (int number = 1; number <= kChannels; ++number) {
        COleDateTime t = CEPGDatabase::ToLocalTime(COleDateTime(2026, 10, 29, 0, 0, 0));
        while (guide.GetProgram(number, t, program, 0) && program.m_end > t) {
            t = program.m_end;
            ++programmes;
        }
    }
    return programmes;
}

double ShellMs(const std::string& store, const std::string& script) {
    const std::string command = "sqlite3 -readonly '" + store + "' < '" + script + "' > /dev/null";
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        const double t0 = Now();
        if (std::system(command.c_str()) != 0)
            return -1;
        best = std::min(best, Now() - t0);
    }
    return best;
}

} // namespace

int main() {
    telvio::testing::ScopedTemporaryPrefix prefix;
    const std::string setup = TELVIO_SETUP_PATH;
    const std::string build = std::filesystem::path(setup).parent_path().parent_path().string();
    tooltest::ToolResult installed = tooltest::RunTool(setup, {"--build", build});
    if (installed.exitCode != 0) {
        std::fprintf(stderr, "install step failed: %s%s\n", installed.out.c_str(), installed.err.c_str());
        return 1;
    }
    // 50 channels: the default world's schedules over and over, on channels 1 to 50.
    const auto base = telvio::sim::MakeSchedule(telvio::sim::World::Default());
    std::vector<telvio::sim::StationSchedule> schedules;
    for (int number = 1; number <= kChannels; ++number) {
        telvio::sim::StationSchedule s = base[static_cast<std::size_t>(number) % base.size()];
        s.channelNumber = number;
        s.station += " " + std::to_string(number);
        schedules.push_back(std::move(s));
    }
    const std::string store = prefix.path() + "/drive_c/Program Files/TV Services/Guide.db";
    std::string error;
    if (!telvio::tvservices::WriteGuideDatabase(store, schedules, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    CoInitialize(nullptr);
    int result = 0;
    {
        CEPGDatabase guide;
        if (!guide.IsAvailable())
            return 1;
        double fillBest = 1e9, weekBest = 1e9;
        int found = 0, programmes = 0;
        for (int run = 0; run < 5; ++run) {
            double t0 = Now();
            guide.Open();
            found = Fill(guide, CEPGDatabase::ToLocalTime(COleDateTime(2026, 11, 1, 20, 0, 0)));
            guide.Close();
            fillBest = std::min(fillBest, Now() - t0);
            t0 = Now();
            guide.Open();
            programmes = Week(guide);
            guide.Close();
            weekBest = std::min(weekBest, Now() - t0);
        }
        std::string sql;
        SetStatementTraceForTesting(&Collect, &sql);
        guide.Open();
        Week(guide);
        guide.Close();
        SetStatementTraceForTesting(nullptr, nullptr);
        const std::string script = prefix.path() + "/week.sql";
        std::ofstream(script) << sql;
        const std::string empty = prefix.path() + "/empty.sql";
        std::ofstream(empty) << "SELECT 1;\n";
        const double shell = ShellMs(store, script) - ShellMs(store, empty);

        std::printf("time view fill, %d channels: %8.2f ms (%d of %d lookups answered; target < 200 ms)\n", kChannels,
                    fillBest, found, 2 * kChannels);
        std::printf("week walk, %d programmes:  %8.2f ms\n", programmes, weekBest);
        std::printf("same statements, sqlite3:   %8.2f ms (%zu bytes of SQL); ratio %.2f (target <= 1.5)\n", shell,
                    sql.size(), shell > 0 ? weekBest / shell : 0.0);
        if (fillBest >= 200 || (shell > 0 && weekBest > 1.5 * shell))
            result = 2;
    }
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
        std::printf("window time view, %d rows:  %8.2f ms (target < 200 ms)\n", rows, windowBest);
        if (rows != kChannels || windowBest >= 200)
            result = 2;
        table.UnloadAllDLLs();
        table.UnloadDLL(0);
    }
    CoUninitialize();
    return result;
}
