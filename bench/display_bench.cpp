// Live TV at an X display beside two players doing the same work at the same picture size: the main
// program, started on a virtual X server (Xvfb, 1280 x 1024) showing the station of channel 3 in its 1024 x 768
// screen, against ffplay and mpv (--vo=x11). Each round, in an order that alternates:
//   - Telvio from its start: the time to the first station picture on the screen (the colour bars, not the black
//     or the snow before them), then its share of one core in its normal window, then in full screen (hot key 8,
//     the whole 1024 x 768 screen); the picture's size in the normal window is read off the screen.
//   - each player showing 704 x 480 raw YUY2 colour bars at 29.97 frames a second (what the card delivers), from
//     its start to its first picture, then its share in a window of the normal window's picture size, and again
//     in a 1024 x 768 window;
// A share is the process's CPU time (its CPU clock, in nanoseconds) over the given seconds, the X server's printed
// beside it. The medians of the rounds end as `figure` lines; the goals: live in the window under 5 % of a core and
// under a third of either player, full screen under 10 % and under a third of either player, the start under 0.5 s
// and under 1.5 x either player's.
//   - playing the program's own Motion JPEG recording (made first, hot key 5 on channel 3) in its normal window,
//     started with the file on its command line, against ffplay and mpv looping the file at the same size: at
//     most ffplay's share and under 1.3 x mpv's.
//
//   bench_display [seconds per measurement] [rounds] [playback|start|upload]   (defaults 6 and 3; the last: only that)
//
// Then the upload paths SDL offers at the same server, each sending a 704 x 480 picture into a 1024 x 768 window
// 300 times: the window surface's rectangles (what the display window uses where it cannot send its shared image
// itself) and the software renderer, in three rounds of alternating order, and the default (GL) renderer once; CPU
// milliseconds per picture of this process and of the server.
//
// Needs Xvfb, ffmpeg's ffplay and mpv (installed with apt-get when missing, as the display session script does).
#include "FigureLine.h"
#include "Figures.h"
#include "XSession.h"

#include <SDL.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using telvio::bench::Bars;
using telvio::bench::CpuOf;
using telvio::bench::End;
using telvio::bench::FindBars;
using telvio::bench::FirstBars;
using telvio::bench::Now;
using telvio::bench::Run;
using telvio::bench::Spawn;

constexpr int kSourceWidth = 704, kSourceHeight = 480;
constexpr int kFullWidth = 1024, kFullHeight = 768;

// The share of one core a process and the X server take over the given seconds; none when either ended inside.
struct Share {
    double ours = 0, server = 0;
};
Share ShareOver(pid_t pid, pid_t server, int seconds) {
    const double cpu0 = CpuOf(pid), server0 = CpuOf(server), t0 = Now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double cpu1 = CpuOf(pid), server1 = CpuOf(server), t1 = Now();
    if (cpu0 < 0 || cpu1 < 0 || server0 < 0 || server1 < 0) {
        std::printf("process %d or the X server ended while measured\n", static_cast<int>(pid));
        return {};
    }
    return {(cpu1 - cpu0) / (t1 - t0), (server1 - server0) / (t1 - t0)};
}

std::string Load() {
    std::string load = telvio::bench::Output("cut -d' ' -f1-3 /proc/loadavg");
    while (!load.empty() && load.back() == '\n')
        load.pop_back();
    return load + " on " + std::to_string(std::thread::hardware_concurrency()) + " threads";
}

// A player's command: the file at the given window size (full: at the virtual screen's place, as Telvio's).
std::vector<std::string> PlayerCommand(const std::string& player, const std::string& file, bool raw, int width,
                                       int height, bool loop) {
    const std::string size = std::to_string(kSourceWidth) + "x" + std::to_string(kSourceHeight);
    if (player == "ffplay") {
        std::vector<std::string> argv{"/usr/bin/ffplay",
                                      "-loglevel",
                                      "error",
                                      "-an",
                                      "-noborder",
                                      "-left",
                                      "128",
                                      "-top",
                                      "128",
                                      "-x",
                                      std::to_string(width),
                                      "-y",
                                      std::to_string(height),
                                      "-vf",
                                      "setsar=10/11"};
        if (loop)
            argv.insert(argv.end(), {"-loop", "0"});
        if (raw)
            argv.insert(argv.end(), {"-f", "rawvideo", "-pixel_format", "yuyv422", "-video_size", size, "-framerate",
                                     "30000/1001"});
        argv.push_back(file);
        return argv;
    }
    std::vector<std::string> argv{
        "/usr/bin/mpv",    "--really-quiet",
        "--no-config",     "--vo=x11",
        "--no-audio",      "--no-border",
        "--no-keepaspect", "--no-osc",
        "--osd-level=0",   "--geometry=" + std::to_string(width) + "x" + std::to_string(height) + "+128+128"};
    if (loop)
        argv.push_back("--loop-file=inf");
    if (raw)
        argv.insert(argv.end(), {"--demuxer=rawvideo", "--demuxer-rawvideo-w=" + std::to_string(kSourceWidth),
                                 "--demuxer-rawvideo-h=" + std::to_string(kSourceHeight),
                                 "--demuxer-rawvideo-mp-format=yuyv422", "--demuxer-rawvideo-fps=29.97"});
    argv.push_back(file);
    return argv;
}

enum class Upload { WindowSurface, Software, Default };

// CPU milliseconds of this process and of the X server per picture sent through one path; false when SDL
// cannot open it. The pictures are made before the clock starts (a few, sent in turn, so that no upload finds its
// picture unchanged), and a few are sent untimed first: the window surface's shared image is made at its first
// use, a renderer's texture at its first update.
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
    constexpr int kDistinct = 4;
    std::vector<std::vector<std::uint32_t>> pictures(kDistinct);
    for (int i = 0; i < kDistinct; ++i) {
        pictures[static_cast<std::size_t>(i)].resize(static_cast<std::size_t>(kSourceWidth) * kSourceHeight);
        for (std::size_t p = 0; p < pictures[static_cast<std::size_t>(i)].size(); ++p)
            pictures[static_cast<std::size_t>(i)][p] =
                static_cast<std::uint32_t>(p * 2654435761u + static_cast<unsigned>(i) * 40503u);
    }
    const SDL_Rect rect{160, 144, kSourceWidth, kSourceHeight};
    const auto send = [&](int i) {
        SDL_PumpEvents();
        const std::uint32_t* picture = pictures[static_cast<std::size_t>(i % kDistinct)].data();
        if (path == Upload::WindowSurface) {
            SDL_Surface* target = SDL_GetWindowSurface(window);
            if (!target)
                return false;
            SDL_ConvertPixels(rect.w, rect.h, SDL_PIXELFORMAT_RGB888, picture, rect.w * 4, target->format->format,
                              static_cast<std::uint8_t*>(target->pixels) + rect.y * target->pitch +
                                  rect.x * target->format->BytesPerPixel,
                              target->pitch);
            SDL_UpdateWindowSurfaceRects(window, &rect, 1);
        } else {
            SDL_UpdateTexture(texture, &rect, picture, rect.w * 4);
            SDL_RenderCopy(renderer, texture, nullptr, nullptr);
            SDL_RenderPresent(renderer);
        }
        return true;
    };
    // The server has drawn everything sent so far.
    const auto drawn = [&] {
        SDL_Surface* probe = SDL_CreateRGBSurfaceWithFormat(0, 1, 1, 32, SDL_PIXELFORMAT_RGB888);
        const SDL_Rect pixel{rect.x, rect.y, 1, 1};
        if (renderer && probe)
            SDL_RenderReadPixels(renderer, &pixel, SDL_PIXELFORMAT_RGB888, probe->pixels, probe->pitch);
        SDL_FreeSurface(probe);
    };
    bool ok = true;
    for (int i = 0; i < 20 && ok; ++i)
        ok = send(i);
    drawn();
    constexpr int kPictures = 300;
    const double cpu0 = CpuOf(::getpid()), server0 = CpuOf(server);
    for (int i = 0; i < kPictures && ok; ++i)
        ok = send(i);
    drawn();
    *ms = (CpuOf(::getpid()) - cpu0) * 1000 / kPictures;
    *serverMs = (CpuOf(server) - server0) * 1000 / kPictures;
    if (texture)
        SDL_DestroyTexture(texture);
    if (renderer)
        SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    return ok;
}

} // namespace

namespace {

int g_missed = 0;

// A figure against a peer (the most ours / peer may be) or alone (the most ours may be); missed when either
// side measured nothing.
void Figure(const std::string& name, double ours, double peer, double target, bool againstPeer) {
    if (ours <= 0 || (againstPeer && peer <= 0)) {
        std::printf("figure %s - - - %.4g missed\n", name.c_str(), target);
        ++g_missed;
        return;
    }
    g_missed += telvio::bench::PrintFigure(name, ours, againstPeer ? peer : 0, target) ? 0 : 1;
}

double Median(const std::vector<double>& values) {
    return values.empty() ? 0 : telvio::bench::SpreadOf(values).median;
}

struct Session {
    telvio::bench::XSession* x;
    std::string telvio, probe, log;
    std::vector<std::string> env;
    int seconds;
};

// What one run of a program measured.
struct Result {
    double first = -1;         // seconds from its start to its first colour bars
    Share share, fullShare;    // in its window, and (live Telvio) full screen
    int width = 0, height = 0; // the picture's size in the window, as the screen shows it
};

// One run: the program started, its first colour bars waited for, the picture's size read, its share measured
// (and with `fullScreen`, Telvio's hot key for full screen pressed and the share measured again), then ended.
Result Measure(const Session& s, const std::vector<std::string>& argv, const std::vector<std::string>& env, int seconds,
               bool fullScreen) {
    Result r;
    Display* x = s.x->X();
    const double start = Now();
    const pid_t pid = Spawn(argv, env, s.log);
    r.first = FirstBars(x, start, 20);
    if (r.first >= 0) {
        // Settled, with nothing grabbing the screen.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        r.width = FindBars(x).Width();
        r.height = r.width * 3 / 4;
        r.share = ShareOver(pid, s.x->Server(), seconds);
        if (fullScreen) {
            Run("TELVIO_PREFIX='" + s.x->Prefix() + "' DISPLAY=" + s.x->DisplayName() + " '" + s.probe +
                "' post --title 'Vorkel Telvio' --pid " + std::to_string(pid) + " --oldest WM_HOTKEY 8 >/dev/null");
            std::this_thread::sleep_for(std::chrono::seconds(1));
            const int width = FindBars(x).Width();
            if (width >= kFullWidth - 16)
                r.fullShare = ShareOver(pid, s.x->Server(), seconds);
            else
                std::printf("full screen did not come: the picture %d pixels wide\n", width);
        }
    }
    End(pid);
    return r;
}

} // namespace

namespace {

// The picture's width from one row inside the bars: yellow's left edge to magenta's right, four of the seven
// bars (a yellow progress bar under the picture would widen what FindBars sees).
int BarsRowWidth(Display* x) {
    const Bars bars = FindBars(x);
    if (bars.count == 0)
        return 0;
    const Window root = DefaultRootWindow(x);
    XWindowAttributes attributes;
    XGetWindowAttributes(x, root, &attributes);
    XImage* image = XGetImage(x, root, 0, bars.top + 6, attributes.width, 1, AllPlanes, ZPixmap);
    if (!image)
        return 0;
    int yellow = -1, magenta = -1;
    for (int px = 0; px < attributes.width; ++px) {
        const unsigned long pixel = XGetPixel(image, px, 0);
        const unsigned r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
        if (yellow < 0 && r >= 150 && g >= 150 && b <= 90)
            yellow = px;
        if (yellow >= 0 && r >= 150 && b >= 150 && g <= 90)
            magenta = px + 1;
    }
    XDestroyImage(image);
    return yellow >= 0 && magenta > yellow ? (magenta - yellow) * 7 / 4 : 0;
}

// The program's own recording: Telvio on channel 3 records (hot key 5) for the given seconds into its record
// settings' file (the default preset, Motion JPEG), which is copied to `target`. False when no video came out.
bool MakeRecording(const Session& s, int seconds, const fs::path& target) {
    const pid_t pid = Spawn({s.telvio}, s.env, s.log);
    const double start = Now();
    const bool live = FirstBars(s.x->X(), start, 20) >= 0;
    const std::string post = "TELVIO_PREFIX='" + s.x->Prefix() + "' DISPLAY=" + s.x->DisplayName() + " '" + s.probe +
                             "' post --title 'Vorkel Telvio' --pid " + std::to_string(pid) +
                             " --oldest WM_HOTKEY 5 >/dev/null";
    if (live && Run(post)) {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        Run(post);
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    End(pid);
    const fs::path made = fs::path(s.x->Prefix()) / "drive_c/Documents and Settings/User/My Documents/Telvio.avi";
    std::error_code error;
    fs::copy_file(made, target, fs::copy_options::overwrite_existing, error);
    return !error && telvio::bench::Output("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of "
                                           "csv=p=0 '" +
                                           target.string() + "'")
                             .find("mjpeg") != std::string::npos;
}

// Playing the recording at the display, in rounds of alternating order: Telvio started with the file on its
// command line (it plays it in its normal window, in a loop as the playlist's default does), then ffplay and mpv
// looping the same file at the picture size Telvio showed. The medians end as figure lines: at most ffplay's
// share, under 1.3 x mpv's.
void MeasurePlayback(const Session& s, int rounds) {
    const fs::path file = fs::path(s.x->Prefix()) / "drive_c/Recording.avi";
    if (!MakeRecording(s, 8, file)) {
        std::printf("playback: no recording came out\n");
        Figure("playback_window_share_of_a_core_vs_ffplay", 0, 0, 1.0, true);
        Figure("playback_window_share_of_a_core_vs_mpv", 0, 0, 1.3, true);
        return;
    }
    std::printf("playback of %s\n", telvio::bench::Output("ffprobe -v error -select_streams v:0 -show_entries "
                                                          "stream=codec_name,width,height,nb_frames -of csv=p=0 '" +
                                                          file.string() + "'")
                                        .c_str());
    const std::vector<std::string> telvio{s.telvio, "C:\\Recording.avi"};
    const std::vector<std::string> peerEnv{"DISPLAY=" + s.x->DisplayName()};
    // One run: started, its first colour bars waited for, then two seconds more (Telvio shows the live picture
    // under its playlist panel before the file comes), the picture's width read and the share measured.
    const auto play = [&](const std::vector<std::string>& argv, const std::vector<std::string>& env, int seconds,
                          int* width) {
        const pid_t pid = Spawn(argv, env, s.log);
        Share share;
        if (FirstBars(s.x->X(), Now(), 20) >= 0) {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            if (width)
                *width = BarsRowWidth(s.x->X());
            share = ShareOver(pid, s.x->Server(), seconds);
        }
        End(pid);
        return share;
    };
    int width = 0;
    play(telvio, s.env, 1, &width);
    width = width > 0 ? width : 376;
    const int height = width * 3 / 4;
    std::printf("the recording in the normal window: %dx%d\n", width, height);
    std::map<std::string, std::vector<double>> m;
    const char* names[] = {"Telvio", "ffplay", "mpv"};
    for (int round = 0; round < rounds; ++round) {
        std::vector<int> order{0, 1, 2};
        if (round % 2)
            std::reverse(order.begin(), order.end());
        for (int run : order) {
            const Share r = run == 0 ? play(telvio, s.env, s.seconds, nullptr)
                                     : play(PlayerCommand(names[run], file.string(), false, width, height, true),
                                            peerEnv, s.seconds, nullptr);
            std::printf("round %d %s playback: %.1f %% (X %.1f %%)\n", round + 1, names[run], r.ours * 100,
                        r.server * 100);
            m[names[run]].push_back(r.ours);
            std::fflush(stdout);
        }
    }
    const std::string name = "playback_window_" + std::to_string(width) + "x" + std::to_string(height);
    Figure(name + "_share_of_a_core_vs_ffplay", Median(m["Telvio"]), Median(m["ffplay"]), 1.0, true);
    Figure(name + "_share_of_a_core_vs_mpv", Median(m["Telvio"]), Median(m["mpv"]), 1.3, true);
}

} // namespace

namespace {

// Only the start, in rounds of alternating order: Telvio's exec to its first station picture against each
// player's to its first frame of the same bars.
void MeasureStart(const Session& s, int rounds, const std::string& video) {
    std::map<std::string, std::vector<double>> m;
    const char* names[] = {"Telvio", "ffplay", "mpv"};
    const std::vector<std::string> peerEnv{"DISPLAY=" + s.x->DisplayName()};
    for (int round = 0; round < rounds; ++round) {
        std::vector<int> order{0, 1, 2};
        if (round % 2)
            std::reverse(order.begin(), order.end());
        for (int run : order) {
            const std::vector<std::string> argv =
                run == 0 ? std::vector<std::string>{s.telvio} : PlayerCommand(names[run], video, true, 376, 282, true);
            const double start = Now();
            const pid_t pid = Spawn(argv, run == 0 ? s.env : peerEnv, s.log);
            const double first = FirstBars(s.x->X(), start, 20);
            std::printf("round %d %s: exec at %.4f, first station picture %.3f s\n", round + 1, names[run], start,
                        first);
            std::fflush(stdout);
            m[names[run]].push_back(first);
            End(pid);
        }
    }
    Figure("start_to_first_station_picture_s", Median(m["Telvio"]), 0, 0.5, false);
    Figure("start_to_first_station_picture_s_vs_ffplay", Median(m["Telvio"]), Median(m["ffplay"]), 1.5, true);
    Figure("start_to_first_station_picture_s_vs_mpv", Median(m["Telvio"]), Median(m["mpv"]), 1.5, true);
}

} // namespace

namespace {

// The upload paths SDL offers, at the same server, each sending a 704 x 480 picture into a 1024 x 768 window:
// the window surface's path costs at most what the software renderer's does (process and server together).
void MeasureUploads(telvio::bench::XSession& session) {
    // The upload paths, at the same server: the two compared in three rounds of alternating order (their medians
    // compared), the default renderer once.
    ::setenv("DISPLAY", session.DisplayName().c_str(), 1);
    double surfaceMs = 0, softwareMs = 0;
    if (SDL_Init(SDL_INIT_VIDEO) == 0) {
        struct Path {
            Upload path;
            const char* name;
            std::vector<double> totals; // process and server, per round
        };
        Path surface{Upload::WindowSurface, "window surface", {}}, software{Upload::Software, "software renderer", {}},
            plain{Upload::Default, "default renderer", {}};
        const auto measure = [&](Path& p, int round) {
            double ms = 0, serverMs = 0;
            if (!MeasureUpload(p.path, session.Server(), &ms, &serverMs)) {
                std::printf("upload %-17s not available: %s\n", p.name, SDL_GetError());
                return;
            }
            std::printf("round %d upload %-17s %.3f ms CPU per 704x480 picture, X server %.3f ms\n", round + 1, p.name,
                        ms, serverMs);
            p.totals.push_back(ms + serverMs);
        };
        for (int round = 0; round < 3; ++round) {
            measure(round % 2 ? software : surface, round);
            measure(round % 2 ? surface : software, round);
        }
        measure(plain, 0);
        surfaceMs = surface.totals.empty() ? 0 : Median(surface.totals);
        softwareMs = software.totals.empty() ? 0 : Median(software.totals);
        SDL_Quit();
    }
    Figure("upload_ms_per_picture_surface_vs_software_renderer", surfaceMs, softwareMs, 1.0, true);
}

} // namespace

int main(int argc, char** argv) {
    int seconds = 0, rounds = 0;
    if (!telvio::bench::ParseRounds(argc, argv, "bench_display", 6, 3, 2, &seconds, &rounds))
        return 2;
    if (!telvio::bench::Need("ffplay", "ffmpeg") || !telvio::bench::Need("mpv", "mpv")) {
        std::fprintf(stderr, "bench_display: ffplay or mpv missing and not installable\n");
        return 1;
    }
    telvio::bench::XSession session;
    if (!session.Start("bench_display"))
        return 1;
    const fs::path dir = session.Folder();
    const fs::path bin = fs::canonical("/proc/self/exe").parent_path();
    // Four seconds of raw YUY2 colour bars at 29.97 frames a second, played in a loop.
    const std::string video = (dir / "bars.yuv").string();
    const std::string size = std::to_string(kSourceWidth) + "x" + std::to_string(kSourceHeight);
    if (!Run("ffmpeg -loglevel error -f lavfi -i smptebars=size=" + size +
             ":rate=30000/1001 -t 4 -pix_fmt yuyv422 -f rawvideo -y '" + video + "'")) {
        std::fprintf(stderr, "bench_display: ffmpeg could not make the video\n");
        return 1;
    }
    const Session s{
        &session, session.Telvio(), (bin / "telvio-probe").string(), session.Log(), session.TelvioEnvironment(),
        seconds};
    const std::vector<std::string> peerEnv{"DISPLAY=" + session.DisplayName()};

    std::printf("bench_display: %d rounds of %d s, display %s, load %s\n", rounds, seconds,
                session.DisplayName().c_str(), Load().c_str());
    // "playback", "start" or "upload": only that part.
    if (argc > 3 && (std::strcmp(argv[3], "playback") == 0 || std::strcmp(argv[3], "start") == 0 ||
                     std::strcmp(argv[3], "upload") == 0)) {
        if (std::strcmp(argv[3], "playback") == 0)
            MeasurePlayback(s, rounds);
        else if (std::strcmp(argv[3], "start") == 0)
            MeasureStart(s, rounds, video);
        else
            MeasureUploads(session);
        session.Stop();
        std::printf("load after: %s\n", Load().c_str());
        return g_missed ? 3 : 0;
    }
    // A first run, not counted: the caches warmed, the picture's size in the normal window read.
    const Result liveSize = Measure(s, {s.telvio}, s.env, 1, false);
    const int liveWidth = liveSize.width > 0 ? liveSize.width : 376, liveHeight = liveWidth * 3 / 4;
    std::printf("the picture in the normal window: %dx%d\n", liveWidth, liveHeight);

    std::map<std::string, std::vector<double>> m;
    const char* players[] = {"ffplay", "mpv"};
    for (int round = 0; round < rounds; ++round) {
        // Each round's runs, in an order that turns round, so that a change of the machine's load falls on all.
        std::vector<int> order{0, 1, 2, 3, 4};
        if (round % 2)
            std::reverse(order.begin(), order.end());
        for (int run : order) {
            if (run == 0) {
                const Result r = Measure(s, {s.telvio}, s.env, seconds, true);
                std::printf("round %d Telvio live: first station picture %.3f s, window %.1f %% (X %.1f %%), full "
                            "screen %.1f %% (X %.1f %%)\n",
                            round + 1, r.first, r.share.ours * 100, r.share.server * 100, r.fullShare.ours * 100,
                            r.fullShare.server * 100);
                m["first/Telvio"].push_back(r.first);
                m["window/Telvio"].push_back(r.share.ours);
                m["full/Telvio"].push_back(r.fullShare.ours);
            } else {
                const std::string player = players[(run - 1) / 2];
                const bool full = (run - 1) % 2 == 1;
                const Result r = Measure(s,
                                         PlayerCommand(player, video, true, full ? kFullWidth : liveWidth,
                                                       full ? kFullHeight : liveHeight, true),
                                         peerEnv, seconds, false);
                std::printf("round %d %s live %s: first picture %.3f s, %.1f %% (X %.1f %%)\n", round + 1,
                            player.c_str(), full ? "1024x768" : "window", r.first, r.share.ours * 100,
                            r.share.server * 100);
                if (!full)
                    m["first/" + player].push_back(r.first);
                m[(full ? "full/" : "window/") + player].push_back(r.share.ours);
            }
            std::fflush(stdout);
        }
    }

    MeasurePlayback(s, rounds);

    MeasureUploads(session);
    session.Stop();

    const auto med = [&](const std::string& key) { return Median(m[key]); };
    std::printf("load after: %s\n", Load().c_str());
    const std::string window = "live_window_" + std::to_string(liveWidth) + "x" + std::to_string(liveHeight);
    Figure(window + "_share_of_a_core", med("window/Telvio"), 0, 0.05, false);
    Figure(window + "_share_of_a_core_vs_ffplay", med("window/Telvio"), med("window/ffplay"), 1 / 3.0, true);
    Figure(window + "_share_of_a_core_vs_mpv", med("window/Telvio"), med("window/mpv"), 1 / 3.0, true);
    Figure("live_full_screen_1024x768_share_of_a_core", med("full/Telvio"), 0, 0.10, false);
    Figure("live_full_screen_1024x768_share_of_a_core_vs_mpv", med("full/Telvio"), med("full/mpv"), 1 / 3.0, true);
    Figure("live_full_screen_1024x768_share_of_a_core_vs_ffplay", med("full/Telvio"), med("full/ffplay"), 1 / 3.0,
           true);
    Figure("start_to_first_station_picture_s", med("first/Telvio"), 0, 0.5, false);
    Figure("start_to_first_station_picture_s_vs_ffplay", med("first/Telvio"), med("first/ffplay"), 1.5, true);
    Figure("start_to_first_station_picture_s_vs_mpv", med("first/Telvio"), med("first/mpv"), 1.5, true);
    return g_missed ? 3 : 0;
}
