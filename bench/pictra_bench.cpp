// The thumbnail player as the install step registers it, hosted through its wrapper in a 176 x 144 window, on a
// 10 s 720 x 480 MJPEG AVI at 25 frames/s with frame numbers (the card's MJPEG decoder takes it):
//  - the process's CPU (every thread: graph, MJPEG decoder, renderer, painting) over real time while it plays
//    in a loop: the share of one core;
//  - ShowFrame(t) until the frame is painted, from Stop on a loaded file and as a seek while paused, against
//    `ffmpeg -ss t` decoding that one frame in the same run (the whole run of the program, and its own measure),
//    best of a few runs, with the ratio to ffmpeg's whole run; and Filename (the load, which opens the card)
//    beside them. The frame shown is read from its counter in the paused image.
#include "ClipFixtures.h"
#include "FigureLine.h"
#include "com/objbase.h"
#include "mfc/COleControlContainer.h"
#include "mfc/CWnd.h"
#include "testing/BuildPath.h"
#include "testing/Prefix.h"
#include "testing/RunTool.h"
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

// ShowFrame from Stop against ffmpeg's own time for the same frame (today 0.7-2.5 on a busy machine: ffmpeg's
// own time for one frame is a few ms, so it varies much); the share of one core while playing (today under 5 %).
constexpr double kShowFrameTarget = 3;
constexpr double kPlayTarget = 10;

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
    telvio::testing::ToolResult installed = telvio::testing::RunTool(setup, {"--build", build});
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

        // ShowFrame until painted, for frames from the start, the middle and the end.
        std::printf("%-30s %9s %9s %9s %13s %13s %7s\n", "ShowFrame(t)", "load ms", "stop ms", "seek ms",
                    "ffmpeg run ms", "ffmpeg own ms", "ratio");
        for (const double t : {0.0, 5.0, 9.96}) {
            const int frame = static_cast<int>(t * 25 + 0.5);
            double bestLoad = 1e9, bestStop = 1e9, bestSeek = 1e9, bestRun = 1e9, bestOwn = 1e9;
            int shownStop = -1, shownSeek = -1;
            for (int run = 0; run < 5; ++run) {
                CPictra player;
                player.Create(nullptr, "", WS_CHILD | WS_VISIBLE, CRect(10, 10, 10 + kW, 10 + kH), &host, 100);
                telvio::testing::PumpMessages();
                double t0 = Now();
                player.SetFilename(clip.c_str());
                bestLoad = std::min(bestLoad, Now() - t0);
                // From Stop: the pause cues the frame at 0, then the seek the frame asked.
                t0 = Now();
                BOOL ok = player.ShowFrame(t);
                telvio::testing::PumpMessages(); // the paint of the frame
                if (ok)
                    bestStop = std::min(bestStop, Now() - t0);
                shownStop = PausedFrame(player);
                // While paused on another frame: the seek alone.
                player.ShowFrame(t < 5 ? 7.0 : 1.0);
                t0 = Now();
                ok = player.ShowFrame(t);
                telvio::testing::PumpMessages();
                if (ok)
                    bestSeek = std::min(bestSeek, Now() - t0);
                shownSeek = PausedFrame(player);
                player.DestroyWindow();
                auto [whole, own] = FfmpegFrame(hostClip, t);
                bestRun = std::min(bestRun, whole);
                bestOwn = std::min(bestOwn, own);
            }
            char what[64];
            std::snprintf(what, sizeof what, "t = %.2f s (frame %d: %d, %d)", t, frame, shownStop, shownSeek);
            std::printf("%-30s %9.1f %9.1f %9.1f %13.1f %13.1f %7.2f\n", what, bestLoad * 1e3, bestStop * 1e3,
                        bestSeek * 1e3, bestRun * 1e3, bestOwn * 1e3, bestStop / bestRun);
            if (shownStop != frame || shownSeek != frame)
                result = 2;
            // Against ffmpeg's own time for the frame, its process start left out.
            char figure[64];
            std::snprintf(figure, sizeof figure, "pictra_show_frame_at_%.0f_s_ms", t);
            telvio::bench::PrintFigure(figure, bestStop * 1e3, bestOwn * 1e3, kShowFrameTarget);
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
        telvio::bench::PrintFigure("pictra_play_176x144_core_percent", 100.0 * cpu / wall, 0, kPlayTarget);
        player.DestroyWindow();
        host.DestroyWindow();
    }
    CWnd::DeleteTempMap();
    CoFreeUnusedLibraries();
    CoUninitialize();
    return result;
}
