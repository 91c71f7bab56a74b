// The time-shift playback device's CPU in real time at 352x240, the picture the time-shift settings give on NTSC.
// Each round:
//   1. live video of the simulated station in a 704x480 window through the device, S seconds;
//   2. time shift on the same channel: the card's video encoded into the circular file, and once the file can be
//      played the decoder running behind live in the main window, S seconds after the decoder started;
//   3. ffmpeg with its mpeg2video encoder on one thread over the very pictures of that round's file (decoded
//      beforehand to raw 352x240, untimed) at the same bit rate and group, then its decoder over its own output.
// Live and time shift are the share of one core the whole process takes (user + system CPU over real time); the
// time-shift share is time shift minus live of the same round. ffmpeg's figure is the CPU of its two processes
// per second of video (the file's pictures / 29.97). Each round's figures and ratio (time shift / ffmpeg) are
// printed, then the medians.
//
//   bench_timeshift_device [seconds] [rounds]   (15 s and 3 rounds by default)
#include "TSVideoPlaybackDevice.h"
#include "TimeShiftSettings.h"

#include "com/objbase.h"
#include "desktop/desktop.h"
#include "mfc/CWnd.h"
#include "testing/Prefix.h"
#include "testing/Screen.h"
#include "user/winuser.h"
#include "win32/testhooks_files.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

double ProcessCpu() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return Seconds(u.ru_utime) + Seconds(u.ru_stime);
}

double ChildrenCpu() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return Seconds(u.ru_utime) + Seconds(u.ru_stime);
}

bool Run(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

// Pumps the windows for a while of real time; the share of one core the process took.
double Show(double seconds) {
    const double cpu = ProcessCpu();
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        telvio::testing::PumpMessages();
        Sleep(10);
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return (ProcessCpu() - cpu) / wall;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Round {
    double live = 0, timeShift = 0, ffmpeg = 0;
    int frames = 0;
};

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 15;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    if (seconds < 2 || rounds < 1) {
        std::fprintf(stderr, "usage: bench_timeshift_device [seconds] [rounds]   (at least 2 s and 1 round)\n");
        return 2;
    }
    telvio::testing::ScopedTemporaryPrefix prefix;
    const std::filesystem::path bin = std::filesystem::canonical("/proc/self/exe").parent_path();
    if (!Run("'" + (bin / "telvio-setup").string() + "' --build '" + bin.parent_path().string() + "' >/dev/null")) {
        std::fprintf(stderr, "bench_timeshift_device: telvio-setup failed\n");
        return 1;
    }
    telvio::win32::SetExecutableWindowsPathForTesting("C:\\Program Files\\Vorkel\\Telvio\\Telvio.exe");
    CoInitialize(nullptr);
    telvio::desktop::Start();
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "TimeShiftBench";
    RegisterClassA(&wc);
    HWND window = CreateWindowExA(0, "TimeShiftBench", "video", WS_POPUP | WS_VISIBLE, 0, 0, 704, 480, nullptr, nullptr,
                                  nullptr, nullptr);
    CreateDirectoryA("C:\\TS", nullptr);
    const std::string tsFile = prefix.path() + "/drive_c/TS/VorkelTimeShift.mpg";
    const std::string raw = prefix.path() + "/frames.yuv";
    const std::string again = prefix.path() + "/ffmpeg.mpg";

    CTimeShiftSettings settings;
    settings.SetVideoStandard(1);
    settings.SetCPUSpeed(1000);
    settings.SetMode(eTSHighQuality);
    BYTE block[kEncoderParamsSize];
    int width = 0;
    int height = 0;
    settings.GetTSEncoderParams(block, &width, &height);
    std::int32_t bitRate = 0;
    std::memcpy(&bitRate, block + 16, 4);

    std::vector<Round> done;
    bool failed = false;
    {
        CDispatcher controller;
        CWnd parent;
        parent.Attach(window);
        CTSVideoPlaybackDevice device(&controller);
        try {
            device.Initialize();
            device.SetVideoParent(&parent);
            device.SetTimeShiftFile("C:\\TS");
            device.SetStepTime(10);
            device.SetTSDiskSpace(400);
            device.SetInstantReplayDelay(10);
            device.SetTimeShiftParameters(block, width, height);
            device.SetCurrentChannel(3);
            device.SwitchToVideoMode(2);
            device.SetVideoDestination(CRect(0, 0, 704, 480), false);
            for (int n = 1; n <= rounds && !failed; ++n) {
                Round round;
                Show(2);
                std::fprintf(stderr, "round %d of %d: live video for %d s\n", n, rounds, seconds);
                round.live = Show(seconds);
                std::fprintf(stderr, "round %d: time shift until the file can be played\n", n);
                if (!device.StartTimeShift()) {
                    failed = true;
                    break;
                }
                for (int poll = 0; poll < 240 && !device.UpdateStatus(); ++poll)
                    Show(0.25);
                device.StartDecode(0);
                // Behind live: a pause from live, then playing on from there.
                device.PauseDecode(0);
                device.PauseDecode(0);
                std::fprintf(stderr, "round %d: recording and decoding behind live for %d s\n", n, seconds);
                round.timeShift = Show(seconds);
                device.StopTimeShift(false);

                // ffmpeg over the same pictures, decoded to raw beforehand (not counted).
                Run("ffmpeg -v error -y -i '" + tsFile + "' -f rawvideo -pix_fmt yuv420p '" + raw + "'");
                round.frames = static_cast<int>(std::filesystem::file_size(raw) / (352 * 240 * 3 / 2));
                const double before = ChildrenCpu();
                Run("ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s 352x240 -r 30000/1001 -i '" + raw +
                    "' -c:v mpeg2video -threads 1 -b:v " + std::to_string(bitRate) + " -g 12 -bf 2 -f vob '" + again +
                    "'");
                Run("ffmpeg -v error -threads 1 -i '" + again + "' -f null -");
                const double cpu = ChildrenCpu() - before;
                round.ffmpeg = round.frames ? cpu / (round.frames / 29.97) : 0;
                std::filesystem::remove(raw);
                std::filesystem::remove(again);
                std::filesystem::remove(tsFile);
                const double extra = round.timeShift - round.live;
                std::printf("round %d: live %.1f %%, time shift %.1f %% (extra %.1f %%), ffmpeg %.1f %% over %d "
                            "pictures, ratio %.2f\n",
                            n, 100 * round.live, 100 * round.timeShift, 100 * extra, 100 * round.ffmpeg, round.frames,
                            round.ffmpeg > 0 ? extra / round.ffmpeg : 0.0);
                std::fflush(stdout);
                done.push_back(round);
            }
        } catch (...) {
            std::fprintf(stderr, "bench_timeshift_device: the device failed\n");
            failed = true;
        }
        parent.Detach();
    }
    DestroyWindow(window);
    CoUninitialize();
    if (failed || done.empty())
        return 1;
    std::vector<double> live, ts, extra, ff, ratio;
    for (const auto& r : done) {
        live.push_back(r.live);
        ts.push_back(r.timeShift);
        extra.push_back(r.timeShift - r.live);
        ff.push_back(r.ffmpeg);
        ratio.push_back(r.ffmpeg > 0 ? (r.timeShift - r.live) / r.ffmpeg : 0);
    }
    std::printf("median: live %.1f %%, time shift %.1f %% (extra %.1f %%), ffmpeg %.1f %%, ratio %.2f (target at "
                "most 1.3)\n",
                100 * Median(live), 100 * Median(ts), 100 * Median(extra), 100 * Median(ff), Median(ratio));
    return 0;
}
