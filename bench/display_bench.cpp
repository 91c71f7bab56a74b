// Live TV at an X display beside a player showing video at the same size: the main program, started on a
// virtual X server (Xvfb, 1280 x 1024) and showing the tuned station in its 1024 x 768 screen, and ffplay
// showing raw 704 x 480 YUY2 video in a 1024 x 768 window, in alternating rounds on one server. Each round
// measures the time from the program's start to the first moving picture on the screen (the root window grabbed
// and compared as fast as the server answers, the same way for both) and then the program's share of one core
// (user + system time from /proc/PID/stat) over the given seconds; the X server's share over the same while is
// printed beside it. The program shows the station of channel 3. The medians of the rounds end as `figure` lines.
//
//   bench_display [seconds of live video per round] [rounds]      (defaults 10 and 3)
//
// Then the upload paths SDL offers at the same server, each sending a 704 x 480 picture into a 1024 x 768 window
// 300 times: the window surface's rectangles (what the display window uses), the software renderer and the
// default (GL) renderer; CPU milliseconds per picture of this process and of the server.
//
// Needs Xvfb and ffmpeg's ffplay (installed with apt-get when missing, as the display session script does).
#include "Figures.h"
#include "XSession.h"

#include <SDL.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using telvio::bench::CpuOf;
using telvio::bench::End;
using telvio::bench::Now;
using telvio::bench::Run;
using telvio::bench::Spawn;

constexpr double kShareTarget = 0.10; // of one core
constexpr double kPeerRatioTarget = 1 / 3.0;
constexpr double kFirstFieldTarget = 0.8; // seconds
constexpr int kPeerWidth = 704, kPeerHeight = 480;

struct Round {
    double firstPicture = -1, share = 0, serverShare = 0;
};

Round Measure(Display* x, pid_t server, const std::vector<std::string>& argv, const std::vector<std::string>& env,
              const std::string& log, int seconds) {
    Round r;
    const double start = Now();
    const pid_t pid = Spawn(argv, env, log);
    r.firstPicture = telvio::bench::FirstMovingPicture(x, start, 20);
    // Settled, with nothing grabbing the screen.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double cpu0 = CpuOf(pid), server0 = CpuOf(server), t0 = Now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double cpu1 = CpuOf(pid), server1 = CpuOf(server), t1 = Now();
    r.share = (cpu1 - cpu0) / (t1 - t0);
    r.serverShare = (server1 - server0) / (t1 - t0);
    End(pid);
    return r;
}

void PrintFigure(const char* name, double ours, double peer, double target, bool lowerIsBetterRatio) {
    const double ratio = peer > 0 ? ours / peer : 0;
    const bool met = lowerIsBetterRatio ? ratio > 0 && ratio <= target : ours > 0 && ours <= target;
    std::printf("figure %s %.3f %.3f %.3f %.3f %s\n", name, ours, peer, ratio, target, met ? "met" : "missed");
}

std::string Load() {
    std::string load = telvio::bench::Output("cut -d' ' -f1-3 /proc/loadavg");
    while (!load.empty() && load.back() == '\n')
        load.pop_back();
    return load + " on " + std::to_string(std::thread::hardware_concurrency()) + " threads";
}

enum class Upload { WindowSurface, Software, Default };

// CPU milliseconds of this process and of the X server per picture sent through one path; false when SDL
// cannot open it.
bool MeasureUpload(Upload path, pid_t server, double* ms, double* serverMs) {
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_Window* window = SDL_CreateWindow("bench_display", 0, 0, 1024, 768, 0);
    if (!window)
        return false;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    if (path != Upload::WindowSurface) {
        renderer = SDL_CreateRenderer(window, -1, path == Upload::Software ? SDL_RENDERER_SOFTWARE : 0);
        texture = renderer ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, 1024, 768)
                           : nullptr;
        if (!texture) {
            if (renderer)
                SDL_DestroyRenderer(renderer);
            SDL_DestroyWindow(window);
            return false;
        }
    }
    std::vector<std::uint32_t> picture(static_cast<std::size_t>(kPeerWidth) * kPeerHeight);
    const SDL_Rect rect{160, 144, kPeerWidth, kPeerHeight};
    constexpr int kPictures = 300;
    const double cpu0 = telvio::bench::ProcessCpu(), server0 = CpuOf(server);
    for (int i = 0; i < kPictures; ++i) {
        SDL_PumpEvents();
        for (std::size_t p = 0; p < picture.size(); ++p)
            picture[p] = static_cast<std::uint32_t>(p * 2654435761u + static_cast<unsigned>(i) * 40503u);
        if (path == Upload::WindowSurface) {
            SDL_Surface* target = SDL_GetWindowSurface(window);
            if (!target)
                break;
            SDL_ConvertPixels(rect.w, rect.h, SDL_PIXELFORMAT_RGB888, picture.data(), rect.w * 4,
                              target->format->format,
                              static_cast<std::uint8_t*>(target->pixels) + rect.y * target->pitch +
                                  rect.x * target->format->BytesPerPixel,
                              target->pitch);
            SDL_UpdateWindowSurfaceRects(window, &rect, 1);
        } else {
            SDL_UpdateTexture(texture, &rect, picture.data(), rect.w * 4);
            SDL_RenderCopy(renderer, texture, nullptr, nullptr);
            SDL_RenderPresent(renderer);
        }
    }
    // The server has drawn them all.
    SDL_Surface* probe = SDL_CreateRGBSurfaceWithFormat(0, 1, 1, 32, SDL_PIXELFORMAT_RGB888);
    const SDL_Rect pixel{rect.x, rect.y, 1, 1};
    if (renderer && probe)
        SDL_RenderReadPixels(renderer, &pixel, SDL_PIXELFORMAT_RGB888, probe->pixels, probe->pitch);
    SDL_FreeSurface(probe);
    *ms = (telvio::bench::ProcessCpu() - cpu0) * 1000 / kPictures;
    *serverMs = (CpuOf(server) - server0) * 1000 / kPictures;
    if (texture)
        SDL_DestroyTexture(texture);
    if (renderer)
        SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    int seconds = 0, rounds = 0;
    if (!telvio::bench::ParseRounds(argc, argv, "bench_display", 10, 3, 3, &seconds, &rounds))
        return 2;
    if (!telvio::bench::Need("ffplay", "ffmpeg")) {
        std::fprintf(stderr, "bench_display: ffplay missing and not installable\n");
        return 1;
    }
    telvio::bench::XSession session;
    if (!session.Start("bench_display"))
        return 1;
    const fs::path dir = session.Folder();
    const std::string log = session.Log();
    // Four seconds of raw YUY2 at 29.97 frames a second, played in a loop.
    const std::string video = (dir / "video.yuv").string();
    if (!Run("ffmpeg -loglevel error -f lavfi -i testsrc=size=" + std::to_string(kPeerWidth) + "x" +
             std::to_string(kPeerHeight) + ":rate=30000/1001 -t 4 -pix_fmt yuyv422 -f rawvideo -y '" + video + "'")) {
        std::fprintf(stderr, "bench_display: ffmpeg could not make the video\n");
        return 1;
    }

    const std::string display = session.DisplayName();
    Display* x = session.X();
    const pid_t server = session.Server();
    const std::string telvio = session.Telvio();
    const std::vector<std::string> env = session.TelvioEnvironment();
    std::string ffplay = "/usr/bin/ffplay";
    const std::vector<std::string> peer{ffplay,
                                        "-loglevel",
                                        "error",
                                        "-an",
                                        "-loop",
                                        "0",
                                        "-x",
                                        "1024",
                                        "-y",
                                        "768",
                                        "-f",
                                        "rawvideo",
                                        "-pixel_format",
                                        "yuyv422",
                                        "-video_size",
                                        std::to_string(kPeerWidth) + "x" + std::to_string(kPeerHeight),
                                        "-framerate",
                                        "30000/1001",
                                        video};

    std::printf("bench_display: %d rounds of %d s, display %s, load %s\n", rounds, seconds, display.c_str(),
                Load().c_str());
    std::vector<double> ourShare, peerShare, ourFirst, peerFirst;
    for (int round = 0; round < rounds; ++round) {
        for (int side = 0; side < 2; ++side) {
            // Alternating which goes first, so a change of the machine's load falls on both.
            const bool ours = (side == 0) == (round % 2 == 0);
            const Round r = ours ? Measure(x, server, {telvio}, env, log, seconds)
                                 : Measure(x, server, peer, {"DISPLAY=" + display}, log, seconds);
            std::printf("round %d %-6s first picture %6.3f s, share %5.1f %% of a core, X server %5.1f %%\n", round + 1,
                        ours ? "Telvio" : "ffplay", r.firstPicture, r.share * 100, r.serverShare * 100);
            std::fflush(stdout);
            (ours ? ourShare : peerShare).push_back(r.share);
            (ours ? ourFirst : peerFirst).push_back(r.firstPicture);
        }
    }
    // The upload paths, at the same server.
    ::setenv("DISPLAY", display.c_str(), 1);
    double surfaceMs = 0, softwareMs = 0;
    if (SDL_Init(SDL_INIT_VIDEO) == 0) {
        const struct {
            Upload path;
            const char* name;
            double* figure;
        } paths[] = {{Upload::WindowSurface, "window surface", &surfaceMs},
                     {Upload::Software, "software renderer", &softwareMs},
                     {Upload::Default, "default renderer", nullptr}};
        for (const auto& p : paths) {
            double ms = 0, serverMs = 0;
            if (!MeasureUpload(p.path, server, &ms, &serverMs)) {
                std::printf("upload %-17s not available: %s\n", p.name, SDL_GetError());
                continue;
            }
            std::printf("upload %-17s %.3f ms CPU per 704x480 picture, X server %.3f ms\n", p.name, ms, serverMs);
            if (p.figure)
                *p.figure = ms + serverMs;
        }
        SDL_Quit();
    }
    session.Stop();

    using telvio::bench::SpreadOf;
    const double ours = SpreadOf(ourShare).median, theirs = SpreadOf(peerShare).median;
    std::printf("load after: %s\n", Load().c_str());
    PrintFigure("live_share_of_a_core_1024x768", ours, theirs, kShareTarget, false);
    PrintFigure("live_share_over_ffplay_1024x768", ours, theirs, kPeerRatioTarget, true);
    PrintFigure("start_to_first_field_s", SpreadOf(ourFirst).median, SpreadOf(peerFirst).median, kFirstFieldTarget,
                false);
    // The window surface's path costs at most what the software renderer's does (process and server together).
    PrintFigure("upload_ms_per_picture_surface_over_software_renderer", surfaceMs, softwareMs, 1.0, true);
    return 0;
}
