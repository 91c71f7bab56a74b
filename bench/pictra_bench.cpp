// The thumbnail player as the install step registers it, hosted through its wrapper in a 176 x 144 window, on a
// 10 s 720 x 480 MJPEG AVI at 25 frames/s with frame numbers:
//  - the process's CPU (every thread: graph, MJPEG decoder, renderer, painting) over real time while it plays
//    in a loop: the share of one core;
//  - Filename plus ShowFrame(t) until the frame is painted, against `ffmpeg -ss t` decoding that one frame (the
//    whole run of the program, and its own measure), both best of a few runs.
#include "ClipFixtures.h"
#include "RunTool.h"
#include "com/objbase.h"
#include "mfc/COleControlContainer.h"
#include "mfc/CWnd.h"
#include "testing/BuildPath.h"
#include "testing/Prefix.h"
#include "testing/Screen.h"
#include "wrappers/Pictra.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kW = 176, kH = 144;
constexpr int kClipW = 720, kClipH = 480, kFrames = 250;

double CpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The frame number of the paused picture, from the player's current image (the clip's own size); -1 if none.
int PausedFrame(CPictra& player) {
    LONG size = 0;
    if (!player.GetCurrentImage(&size, nullptr) || size <= static_cast<LONG>(sizeof(BITMAPINFOHEADER)))
        return -1;
    std::vector<LONG> dib(static_cast<size_t>(size + 3) / 4);
    if (!player.GetCurrentImage(&size, dib.data()))
        return -1;
    const auto* header = reinterpret_cast<const BITMAPINFOHEADER*>(dib.data());
    const auto* bits = reinterpret_cast<const std::uint8_t*>(dib.data()) + header->biSize;
    const int w = header->biWidth, h = std::abs(header->biHeight), bpp = header->biBitCount / 8;
    if (bpp < 3)
        return -1;
    const int stride = (w * bpp + 3) & ~3;
    std::vector<std::uint32_t> pixels(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* row = bits + static_cast<size_t>(header->biHeight > 0 ? h - 1 - y : y) * stride;
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* p = row + x * bpp;
            pixels[static_cast<size_t>(y) * w + x] = (p[2] << 16) | (p[1] << 8) | p[0];
        }
    }
    char letter = 0;
    int frame = -1;
    return cliptest::ReadCells(pixels.data(), w, 0, 0, w, h, &letter, &frame) ? frame : -1;
}

// ffmpeg decoding the one frame at `seconds`: the real time of the whole run and ffmpeg's own real time.
std::pair<double, double> FfmpegFrame(const std::string& file, double seconds) {
    char cmd[1024];
    std::snprintf(cmd, sizeof cmd,
                  "ffmpeg -hide_banner -nostdin -benchmark -ss %.3f -i '%s' -frames:v 1 -f null - 2>&1", seconds,
                  file.c_str());
    const double t0 = Now();
    FILE* p = popen(cmd, "r");
    char line[512];
    double own = 0;
    while (p && std::fgets(line, sizeof line, p)) {
        double u = 0, s = 0, r = 0;
        if (std::sscanf(line, "bench: utime=%lfs stime=%lfs rtime=%lfs", &u, &s, &r) == 3)
            own = r;
    }
    if (p)
        pclose(p);
    return {Now() - t0, own};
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
    CoInitialize(nullptr);
    AfxEnableControlContainer();
    CreateDirectoryA("C:\\Media", nullptr);
    const std::string clip = "C:\\Media\\big.avi";
    if (!cliptest::WriteClipAvi(clip, 'P', kFrames, true, kClipW, kClipH, 25, 1)) {
        std::fprintf(stderr, "could not write the clip\n");
        return 1;
    }
    const std::string hostClip = prefix.path() + "/drive_c/Media/big.avi";

    int result = 0;
    {
        CWnd host;
        host.CreateEx(0, AfxRegisterWndClass(0), "Host", WS_POPUP | WS_VISIBLE, 100, 100, 400, 300, nullptr, nullptr);

        // Filename plus ShowFrame until painted, for frames from the start, the middle and near the end.
        std::printf("%-28s %10s %14s %14s %8s\n", "Filename + ShowFrame(t)", "player ms", "ffmpeg run ms",
                    "ffmpeg own ms", "ratio");
        for (const double t : {0.0, 5.0, 9.0}) {
            double best = 1e9, bestRun = 1e9, bestOwn = 1e9;
            int shown = -1;
            for (int run = 0; run < 5; ++run) {
                CPictra player;
                player.Create(nullptr, "", WS_CHILD | WS_VISIBLE, CRect(10, 10, 10 + kW, 10 + kH), &host, 100);
                telvio::testing::PumpMessages();
                const double t0 = Now();
                player.SetFilename(clip.c_str());
                const BOOL ok = player.ShowFrame(t);
                telvio::testing::PumpMessages(); // the paint of the frame
                const double took = Now() - t0;
                if (ok)
                    best = std::min(best, took);
                shown = PausedFrame(player);
                player.DestroyWindow();
                auto [whole, own] = FfmpegFrame(hostClip, t);
                bestRun = std::min(bestRun, whole);
                bestOwn = std::min(bestOwn, own);
            }
            char what[64];
            std::snprintf(what, sizeof what, "t = %.0f s (frame %d shown)", t, shown);
            std::printf("%-28s %10.1f %14.1f %14.1f %8.2f\n", what, best * 1e3, bestRun * 1e3, bestOwn * 1e3,
                        best / bestRun);
            if (shown != static_cast<int>(t * 25))
                result = 2;
        }

        // CPU while playing in a loop, measured over 8 s after a second of warming up.
        CPictra player;
        player.Create(nullptr, "", WS_CHILD | WS_VISIBLE, CRect(10, 10, 10 + kW, 10 + kH), &host, 100);
        player.SetFilename(clip.c_str());
        if (!player.Play(TRUE)) {
            std::fprintf(stderr, "Play refused\n");
            return 1;
        }
        auto pumpFor = [](double seconds) {
            const double end = Now() + seconds;
            while (Now() < end) {
                telvio::testing::PumpMessages();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        };
        pumpFor(1.0);
        const double cpu0 = CpuSeconds(), wall0 = Now();
        pumpFor(8.0);
        const double cpu = CpuSeconds() - cpu0, wall = Now() - wall0;
        player.Stop();
        std::printf("playing %dx%d MJPEG in %dx%d: %.1f %% of one core (%.2f s CPU over %.2f s)\n", kClipW, kClipH, kW,
                    kH, 100.0 * cpu / wall, cpu, wall);
        player.DestroyWindow();
        host.DestroyWindow();
    }
    CWnd::DeleteTempMap();
    CoFreeUnusedLibraries();
    CoUninitialize();
    return result;
}
