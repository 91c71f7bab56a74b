// A whole program run at an X display: a virtual X server (Xvfb) of the bench's own, an installed prefix whose
// main program shows channel 3, programs spawned into it, and the time to the station's first picture on the
// screen, grabbed the same way for every program. Header-only: only the benches that run programs at a display
// link X11.
#pragma once

#include "Figures.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace telvio::bench {

inline double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The CPU seconds a process has run, to the nanosecond: its process CPU clock, the scheduler's run time of all
// its threads, those that have ended included. /proc/PID/stat counts 10 ms ticks, coarse for a share of a few per
// cent over a few seconds; a sum over /proc/PID/task/*/schedstat loses the threads that end between two reads.
// Negative when the process is gone.
inline double CpuOf(pid_t pid) {
    clockid_t clock;
    timespec t{};
    if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &t) != 0)
        return -1;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

inline pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& log) {
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    for (const std::string& e : env)
        ::putenv(const_cast<char*>(e.c_str()));
    std::FILE* out = std::fopen(log.c_str(), "a");
    if (out) {
        ::dup2(::fileno(out), 1);
        ::dup2(::fileno(out), 2);
    }
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
}

// Asks the program to end (SIGTERM), then ends it. The main program takes a log-off's time (up to 3.5 s) to close
// its windows and write its settings; killed before, the next start waits for it to answer.
inline void End(pid_t pid) {
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 120; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// Pixels of colour bars: yellow or magenta, which neither the desktop, the remote, the splash, the snow nor black
// show.
inline bool BarPixel(unsigned long pixel) {
    const unsigned r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
    return (r >= 150 && g >= 150 && b <= 90) || (r >= 150 && b >= 150 && g <= 90);
}

// Where colour bars show on the screen: the left edge of the yellow bar, the right edge of the magenta one, the top,
// and how many of the sampled pixels show them.
struct Bars {
    int left = 0, right = 0, top = 0, count = 0;
    // The picture's width: yellow to magenta are four of the seven bars.
    int Width() const { return right > left ? (right - left) * 7 / 4 : 0; }
};
inline Bars FindBars(Display* x) {
    const Window root = DefaultRootWindow(x);
    XWindowAttributes attributes;
    XGetWindowAttributes(x, root, &attributes);
    Bars bars;
    XImage* image = XGetImage(x, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image)
        return bars;
    bars.left = attributes.width;
    bars.top = attributes.height;
    for (int y = 0; y < attributes.height; y += 2)
        for (int px = 0; px < attributes.width; px += 2)
            if (BarPixel(XGetPixel(image, px, y))) {
                ++bars.count;
                bars.left = std::min(bars.left, px);
                bars.right = std::max(bars.right, px + 2);
                bars.top = std::min(bars.top, y);
            }
    XDestroyImage(image);
    return bars;
}

// Seconds from start to the first screen showing the station's picture, its colour bars (at least 400 of the sampled
// pixels, a tenth of what the bars of a 376 x 282 picture show); -1 when none came within the limit. A splash or a
// black or snowy picture before them does not count.
inline double FirstBars(Display* x, double start, double limit) {
    while (Now() - start < limit) {
        const Bars bars = FindBars(x);
        if (bars.count >= 400)
            return Now() - start;
    }
    return -1;
}

// A program on the machine, installed with apt-get when missing.
inline bool Need(const char* program, const char* package) {
    if (Run(std::string("command -v ") + program + " >/dev/null 2>&1"))
        return true;
    return Run(std::string("apt-get install -y -q ") + package + " >/dev/null 2>&1");
}

// A temporary folder with an installed prefix (the wizard done, channel 3 the last one) and a virtual X server
// of 1280 x 1024 on a display number of this process's own.
class XSession {
public:
    XSession() = default;
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;
    ~XSession() { Stop(); }

    // False, with the reason on the error stream under `who`, when something cannot be set up.
    bool Start(const char* who) {
        if (!Need("Xvfb", "xvfb")) {
            std::fprintf(stderr, "%s: Xvfb missing and not installable\n", who);
            return false;
        }
        const std::filesystem::path bin = std::filesystem::canonical("/proc/self/exe").parent_path();
        std::string pattern = std::string("/tmp/") + who + ".XXXXXX";
        if (!::mkdtemp(pattern.data()))
            return false;
        dir_ = pattern;
        prefix_ = (dir_ / "prefix").string();
        log_ = (dir_ / "programs.log").string();
        ::setenv("TELVIO_PREFIX", prefix_.c_str(), 1);
        const std::string regtool = "'" + (bin / "regtool").string() + "' set ";
        if (!Run("'" + (bin / "telvio-setup").string() + "' --build '" + bin.parent_path().string() + "' >/dev/null") ||
            !Run(regtool + "'HKLM\\Software\\Vorkel\\Telvio\\Tuneway' AlreadyRun binary 01 >/dev/null") ||
            !Run(regtool +
                 "'HKCU\\Software\\Vorkel\\Telvio\\TV\\Channels' 'Last channel' binary 03000000 >/dev/null")) {
            std::fprintf(stderr, "%s: setting the prefix up failed\n", who);
            return false;
        }
        display_ = ":" + std::to_string(500 + ::getpid() % 400);
        server_ = Spawn({"/usr/bin/Xvfb", display_, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, {},
                        (dir_ / "xvfb.log").string());
        for (int i = 0; i < 100 && !x_; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            x_ = XOpenDisplay(display_.c_str());
        }
        if (!x_) {
            std::fprintf(stderr, "%s: Xvfb did not start\n", who);
            return false;
        }
        return true;
    }
    void Stop() {
        if (x_)
            XCloseDisplay(x_);
        x_ = nullptr;
        if (server_)
            End(server_);
        server_ = 0;
        if (!dir_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
            dir_.clear();
        }
    }

    Display* X() const { return x_; }
    pid_t Server() const { return server_; }
    const std::string& DisplayName() const { return display_; }
    const std::string& Log() const { return log_; }
    const std::filesystem::path& Folder() const { return dir_; }
    // The prefix's host folder.
    const std::string& Prefix() const { return prefix_; }
    // The installed main program, as a user starts it.
    std::string Telvio() const { return prefix_ + "/drive_c/Program Files/Vorkel/Telvio/Telvio.exe"; }
    // What the main program is started with: this display, this prefix, no sound device.
    std::vector<std::string> TelvioEnvironment() const {
        return {"DISPLAY=" + display_, "TELVIO_PREFIX=" + prefix_, "TELVIO_AUDIO=none", "SDL_AUDIODRIVER=dummy"};
    }

private:
    std::filesystem::path dir_;
    std::string prefix_, log_, display_;
    pid_t server_ = 0;
    Display* x_ = nullptr;
};

} // namespace telvio::bench
