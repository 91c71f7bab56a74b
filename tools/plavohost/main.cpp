// plavohost: an outside host of the playback plug-in. It loads Plavo.dll by its Windows path, binds the twelve
// functions by name and runs the script of its command line, logging every result and callback:
//
//   plavohost [--virtual-time] [--no-card-codec] <Plavo.dll path> <command>...
//   open:<fourcc>:<rate x 1000>[:nowindow]   add:<1|2>:<file>:<in>:<out>   prepare   unprepare
//   play:<frame>[:loop]   stop   pos   lasterror   close   capability
//   record:<host path> (the PCM the Audio Renderer plays)   closeonend (the end callback closes the playback)   threads
//   (the process's thread count) wait:<ms>   waitend[:<ms>]   resize:<width>x<height>   shot:<host png path> cells (the
//   first frame the video shows after the last play that differs from what it showed before)
//   cellsat:<letter><frame>[:<ms>]  (waits until the video shows exactly that frame, logs what it showed)
//   stall:<ms>  (virtual time jumps that far at once, as when the machine stalls)
//   drawn  (the frames the video renderer drew, and the quality notices it sent, so far)
//
// With --virtual-time the process runs on the virtual clock, and a driver thread moves it on by 1 ms only when
// every other thread of the process is blocked: what the playback threads do at a moment never depends on how
// busy the machine is, so the frame shown at a host frame is exact. With --no-card-codec the simulated card has
// no MJPEG codec, so "dmb1" frames go through the software decompressor into the host's window rather than to
// the card's hardware decoder, which the graph would otherwise take by its merit.
#include "ClipFixtures.h"
#include "plavo/Plavo.h"
#include "sim/display/Machine.h"
#include "testing/Screen.h"
#include "testing/VirtualTimeDriver.h"

#include <dshow/testhooks_audio.h>
#include <dshow/testhooks_video.h>

#include <dshow/amvideo.h>
#include <windows.h>

#include "win32/clock.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Api {
    PFN_upbInitialize upbInitialize;
    PFN_upbUninitialize upbUninitialize;
    PFN_upbGetCapability upbGetCapability;
    PFN_upbOpen upbOpen;
    PFN_upbClose upbClose;
    PFN_upbAddFile upbAddFile;
    PFN_upbPrepare upbPrepare;
    PFN_upbUnprepare upbUnprepare;
    PFN_upbPlay upbPlay;
    PFN_upbStop upbStop;
    PFN_upbGetCurPos upbGetCurPos;
    PFN_upbGetLastError upbGetLastError;
} g_api;

HWND g_window = nullptr;
HANDLE g_ended = nullptr;
DWORD g_mainThread = 0;
std::atomic<int> g_callbacks{0};
// What the window showed when the last play began: "cells" waits for a frame other than that one.
char g_beforeLetter = 0;
int g_beforeFrame = -1;

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::printf("\n");
    std::fflush(stdout);
}

bool g_closeOnEnd = false;

void WINAPI OnEnd(int a, int b, int code) {
    ++g_callbacks;
    Log("callback %d %d %d thread=%s", a, b, code, GetCurrentThreadId() == g_mainThread ? "host" : "other");
    // A host may close the playback from its end callback.
    if (g_closeOnEnd)
        Log("upbClose from callback = %d", g_api.upbClose(reinterpret_cast<HANDLE>(1)));
    SetEvent(g_ended);
}

template <class F> bool Bind(HMODULE module, const char* name, F& slot) {
    slot = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    if (!slot)
        Log("missing export %s", name);
    return slot != nullptr;
}

std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        // A Windows path keeps its drive colon: "C:\x" is one part.
        size_t at = text.find(':', start);
        while (at != std::string::npos && at + 1 < text.size() && text[at + 1] == '\\')
            at = text.find(':', at + 1);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            return parts;
        start = at + 1;
    }
}

// With --virtual-time, says where time is each real second on stderr.
telvio::testing::VirtualTimeDriverOptions DriverOptions() {
    telvio::testing::VirtualTimeDriverOptions o;
    o.progress = [](std::int64_t elapsed) {
        std::fprintf(stderr, "plavohost: virtual time %lld ms\n", static_cast<long long>(elapsed / 1000000));
        std::fflush(stderr);
    };
    return o;
}

telvio::testing::VirtualTimeDriver g_driver(DriverOptions());

// Pumps the host window's messages for a while, asleep until the next message or the end (in virtual time the
// clock then moves to the next deadline in one step, not a millisecond at a time).
void Pump(DWORD ms) {
    const DWORD until = GetTickCount() + ms;
    for (;;) {
        telvio::testing::PumpMessages();
        const LONG left = static_cast<LONG>(until - GetTickCount());
        if (left <= 0)
            break;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left), QS_ALLINPUT);
    }
}

// The cells of the video in the host window's client area, or false.
bool ReadWindowCells(char* letter, int* frame) {
    if (!g_window)
        return false;
    auto surface = telvio::testing::CaptureWindow(g_window);
    if (!surface)
        return false;
    RECT rc = {};
    GetClientRect(g_window, &rc);
    POINT origin = {0, 0};
    ClientToScreen(g_window, &origin);
    RECT wr = {};
    GetWindowRect(g_window, &wr);
    const int x0 = origin.x - wr.left, y0 = origin.y - wr.top;
    if (x0 < 0 || y0 < 0 || x0 + rc.right > surface->Width() || y0 + rc.bottom > surface->Height())
        return false;
    return cliptest::ReadCells(surface->Row(0), static_cast<int>(surface->Row(1) - surface->Row(0)), x0, y0, rc.right,
                               rc.bottom, letter, frame) &&
           *letter >= 'a' && *letter <= 'z';
}

LRESULT CALLBACK HostProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(hWnd, msg, wParam, lParam);
}

int Run(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--virtual-time") == 0) {
        telvio::win32::clock::EnableVirtualTimeForTesting();
        g_driver.Start();
        --argc;
        ++argv;
    }
    if (argc > 1 && std::strcmp(argv[1], "--no-card-codec") == 0) {
        telvio::sim::MachineConfig machine = telvio::sim::MachineConfig::MainRoad();
        machine.display.featureWord0 = 0x00;
        machine.display.featureWord1 = 0x80; // a tuner, no codec route
        telvio::sim::SetMachineConfigForTesting(machine);
        --argc;
        ++argv;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: plavohost [--virtual-time] [--no-card-codec] <Plavo.dll path> <command>...\n");
        return 2;
    }
    g_mainThread = GetCurrentThreadId();
    g_ended = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HMODULE module = LoadLibraryA(argv[1]);
    if (!module) {
        Log("LoadLibrary %s failed: %u", argv[1], static_cast<unsigned>(GetLastError()));
        return 1;
    }
    bool bound = Bind(module, "upbInitialize", g_api.upbInitialize);
    bound &= Bind(module, "upbUninitialize", g_api.upbUninitialize);
    bound &= Bind(module, "upbGetCapability", g_api.upbGetCapability);
    bound &= Bind(module, "upbOpen", g_api.upbOpen);
    bound &= Bind(module, "upbClose", g_api.upbClose);
    bound &= Bind(module, "upbAddFile", g_api.upbAddFile);
    bound &= Bind(module, "upbPrepare", g_api.upbPrepare);
    bound &= Bind(module, "upbUnprepare", g_api.upbUnprepare);
    bound &= Bind(module, "upbPlay", g_api.upbPlay);
    bound &= Bind(module, "upbStop", g_api.upbStop);
    bound &= Bind(module, "upbGetCurPos", g_api.upbGetCurPos);
    bound &= Bind(module, "upbGetLastError", g_api.upbGetLastError);
    if (!bound)
        return 1;

    WNDCLASSA wc{};
    wc.lpfnWndProc = HostProc;
    wc.lpszClassName = "PlavoHost";
    wc.hbrBackground = reinterpret_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    RegisterClassA(&wc);
    g_window = CreateWindowExA(0, "PlavoHost", "Plavo host", WS_POPUP | WS_VISIBLE, 0, 0, cliptest::kWidth,
                               cliptest::kHeight, nullptr, nullptr, nullptr, nullptr);
    Pump(10);

    HANDLE h = reinterpret_cast<HANDLE>(1);
    Log("upbInitialize = %d", g_api.upbInitialize());
    for (int i = 2; i < argc; ++i) {
        const std::vector<std::string> p = Split(argv[i]);
        const std::string& c = p[0];
        auto arg = [&](size_t n) { return n < p.size() ? p[n] : std::string(); };
        if (c == "open") {
            BITMAPINFOHEADER video{};
            video.biSize = sizeof video;
            video.biWidth = cliptest::kWidth;
            video.biHeight = cliptest::kHeight;
            const std::string fcc = arg(1) + "    ";
            video.biCompression = static_cast<DWORD>(static_cast<BYTE>(fcc[0])) |
                                  (static_cast<DWORD>(static_cast<BYTE>(fcc[1])) << 8) |
                                  (static_cast<DWORD>(static_cast<BYTE>(fcc[2])) << 16) |
                                  (static_cast<DWORD>(static_cast<BYTE>(fcc[3])) << 24);
            WAVEFORMATEX audio{};
            audio.wFormatTag = 1;
            audio.nChannels = 2;
            audio.nSamplesPerSec = 44100;
            audio.nBlockAlign = 4;
            audio.wBitsPerSample = 16;
            const bool noWindow = arg(3) == "nowindow";
            Log("upbOpen = %d",
                g_api.upbOpen(noWindow ? nullptr : g_window, &video, &audio, static_cast<UINT>(std::stoul(arg(2)))));
        } else if (c == "add") {
            Log("upbAddFile = %d",
                g_api.upbAddFile(h, std::stoi(arg(1)), arg(2).c_str(), static_cast<UINT>(std::stoul(arg(3))),
                                 static_cast<UINT>(std::stoul(arg(4)))));
        } else if (c == "prepare") {
            Log("upbPrepare = %d", g_api.upbPrepare(h, OnEnd, 0));
        } else if (c == "unprepare") {
            Log("upbUnprepare = %d", g_api.upbUnprepare(h));
        } else if (c == "play") {
            ResetEvent(g_ended);
            g_beforeLetter = 0;
            g_beforeFrame = -1;
            ReadWindowCells(&g_beforeLetter, &g_beforeFrame);
            Log("upbPlay = %d", g_api.upbPlay(h, static_cast<UINT>(std::stoul(arg(1))), arg(2) == "loop" ? 1 : 0));
        } else if (c == "stop") {
            Log("upbStop = %d", g_api.upbStop(h));
        } else if (c == "pos") {
            Log("upbGetCurPos = %d", g_api.upbGetCurPos(h));
        } else if (c == "lasterror") {
            Log("upbGetLastError = %d", g_api.upbGetLastError(h));
        } else if (c == "close") {
            Log("upbClose = %d", g_api.upbClose(h));
        } else if (c == "record") {
            telvio::dshow::SetAudioRecordForTesting(arg(1));
        } else if (c == "closeonend") {
            g_closeOnEnd = true;
        } else if (c == "threads") {
            int threads = 0;
            if (FILE* f = std::fopen("/proc/self/status", "r")) {
                char line[256];
                while (std::fgets(line, sizeof line, f))
                    if (std::sscanf(line, "Threads: %d", &threads) == 1)
                        break;
                std::fclose(f);
            }
            Log("threads %d", threads);
        } else if (c == "capability") {
            DWORD record[4] = {};
            void* back = g_api.upbGetCapability(record);
            Log("upbGetCapability = %s %.4s", back == record ? "record" : "other",
                reinterpret_cast<const char*>(&record[1]));
        } else if (c == "stall") {
            telvio::win32::clock::AdvanceVirtualTimeForTesting(static_cast<std::int64_t>(std::stoul(arg(1))) * 1000000);
            Log("stall %s", arg(1).c_str());
        } else if (c == "drawn") {
            Log("drawn %ld notices %ld", telvio::dshow::VideoFramesDrawnForTesting(),
                telvio::dshow::VideoQualityNoticesForTesting());
        } else if (c == "wait") {
            Pump(static_cast<DWORD>(std::stoul(arg(1))));
        } else if (c == "waitend") {
            const DWORD ms = p.size() > 1 ? static_cast<DWORD>(std::stoul(arg(1))) : 30000;
            const DWORD until = GetTickCount() + ms;
            bool ended = false;
            while (!ended && static_cast<LONG>(until - GetTickCount()) > 0) {
                telvio::testing::PumpMessages();
                ended = WaitForSingleObject(g_ended, 1) == WAIT_OBJECT_0;
            }
            Log("waitend %s callbacks=%d", ended ? "ended" : "timeout", g_callbacks.load());
        } else if (c == "resize") {
            const std::string size = arg(1);
            const int w = std::stoi(size.substr(0, size.find('x'))), hgt = std::stoi(size.substr(size.find('x') + 1));
            SetWindowPos(g_window, nullptr, 0, 0, w, hgt, SWP_NOZORDER | SWP_NOMOVE);
            Pump(20);
            Log("resize %dx%d", w, hgt);
        } else if (c == "shot") {
            Pump(5);
            Log("shot %s %d", arg(1).c_str(), telvio::testing::SaveWindowScreenshot(g_window, arg(1)) ? 1 : 0);
        } else if (c == "cells" || c == "cellsat") {
            const std::string want = arg(1);
            const DWORD ms = p.size() > 2 ? static_cast<DWORD>(std::stoul(arg(2))) : 10000;
            const DWORD until = GetTickCount() + ms;
            char letter = 0;
            int frame = -1;
            bool seen = false;
            do {
                telvio::testing::PumpMessages();
                seen = ReadWindowCells(&letter, &frame);
                const bool fresh = seen && (letter != g_beforeLetter || frame != g_beforeFrame);
                if ((c == "cells" && fresh) ||
                    (seen && want.size() > 1 && letter == want[0] && frame == std::stoi(want.substr(1))))
                    break;
                Sleep(1);
            } while (static_cast<LONG>(until - GetTickCount()) > 0);
            if (seen)
                Log("cells %c %d", letter, frame);
            else
                Log("cells none");
        } else {
            Log("unknown command %s", c.c_str());
        }
    }
    g_api.upbUninitialize();
    Log("done");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const int code = Run(argc, argv);
    g_driver.Stop();
    return code;
}
