// Live video through the card API's display at 720 x 480: the field thread and the presentation of each field,
// on the overlay path (the overlay shows the video; the field thread only follows the window) and on the blit
// path (a destination below the overlay's smallest stretch: every first field is blitted onto the screen).
// Reports the CPU time the process spends per second of video, and the same with presentation off, so that the
// difference is what presenting costs.
#include "FigureLine.h"
#include "cardapi/vtapi.h"

#include "desktop/desktop.h"
#include "ntkernel/kernel.h"
#include "sim/clock/Scheduler.h"
#include "testing/ChildProcess.h"
#include "testing/Prefix.h"
#include "testing/Screen.h"
#include "user/winuser.h"
#include "win32/clock.h"
#include "windows.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::int64_t kFieldNs = 1'000'000'000LL * 1001 / 60000 + 1;
constexpr int kFieldsPerSecond = 60;

double CpuSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

template <class F> F Entry(HMODULE m, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name)));
}

// Moves time on while some thread waits on it (opening the context tunes and waits).
class Pump {
public:
    Pump()
        : thread_([this] {
              namespace clock = telvio::win32::clock;
              while (!stop_)
                  if (clock::VirtualTimeWaitersForTesting() > 0)
                      clock::AdvanceVirtualTimeForTesting(1'000'000);
                  else
                      std::this_thread::sleep_for(std::chrono::microseconds(20));
          }) {}
    ~Pump() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Session {
    HMODULE api = nullptr;
    VTHANDLE h = 0;
    HANDLE even = nullptr, odd = nullptr;
    HWND window = nullptr;
};

// One second of fields, each presented before the next comes; the CPU seconds the process spent.
double OneSecond(const Session& s) {
    const double start = CpuSeconds();
    for (int i = 0; i < kFieldsPerSecond; ++i) {
        telvio::sim::AdvanceSimulatedTimeForTesting(kFieldNs);
        telvio::ntkernel::WaitForIdleForTesting();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while ((WaitForSingleObject(s.even, 0) == WAIT_OBJECT_0 || WaitForSingleObject(s.odd, 0) == WAIT_OBJECT_0) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return CpuSeconds() - start;
}

// The median of five two-second samples, per second.
double Measure(const Session& s) {
    OneSecond(s); // settle
    std::vector<double> samples;
    for (int i = 0; i < 5; ++i)
        samples.push_back((OneSecond(s) + OneSecond(s)) / 2);
    std::sort(samples.begin(), samples.end());
    return samples[2];
}

} // namespace

int main() {
    telvio::testing::ScopedTemporaryPrefix prefix;
    telvio::win32::clock::EnableVirtualTimeForTesting();
    std::string self = telvio::testing::SelfHostPath();
    const std::string bin = self.substr(0, self.rfind('/'));
    if (std::system(("'" + bin + "/telvio-setup' --build '" + bin + "/..' >/dev/null 2>&1").c_str()) != 0) {
        std::fprintf(stderr, "the install step failed\n");
        return 1;
    }
    telvio::desktop::Start();
    Session s;
    s.api = LoadLibraryA("VTAPI.dll");
    if (!s.api) {
        std::fprintf(stderr, "VTAPI.dll does not load\n");
        return 1;
    }
    {
        Pump pump;
        if (Entry<decltype(&VTGetWindowHandle)>(s.api, "VTGetWindowHandle")(0, VT_CONTEXT_VIDEO_INPUT, &s.h) !=
            VTAPI_OK) {
            std::fprintf(stderr, "no device context\n");
            return 1;
        }
        Entry<decltype(&VTSetAttribute)>(s.api, "VTSetAttribute")(s.h, 114, 0); // the camera
        Entry<decltype(&VTSetBoardConfig)>(s.api, "VTSetBoardConfig")(s.h, 1);
        Entry<decltype(&VTPauseDisplay)>(s.api, "VTPauseDisplay")(s.h, 0);
    }
    s.even = OpenEventA(SYNCHRONIZE, FALSE, "VTAPI_EVEN_FIELD_EVENT");
    s.odd = OpenEventA(SYNCHRONIZE, FALSE, "VTAPI_ODD_FIELD_EVENT");
    auto enable = Entry<decltype(&VTEnableDisplay)>(s.api, "VTEnableDisplay");
    auto destination = Entry<decltype(&VTSetOverlayDestination)>(s.api, "VTSetOverlayDestination");
    auto inUse = Entry<decltype(&VTCurrentlyUsingColorKeyOverlay)>(s.api, "VTCurrentlyUsingColorKeyOverlay");

    WNDCLASSA wc{};
    wc.lpfnWndProc = &DefWindowProcA;
    wc.lpszClassName = "TelvioBenchVideo";
    RegisterClassA(&wc);
    s.window = CreateWindowExA(0, "TelvioBenchVideo", "video", WS_POPUP, 100, 100, 720, 480, nullptr, nullptr, nullptr,
                               nullptr);
    ShowWindow(s.window, SW_SHOW);
    telvio::testing::PumpMessages();
    Entry<decltype(&VTSetColorKey)>(s.api, "VTSetColorKey")(s.h, 0xFF00FF);
    Entry<decltype(&VTWatchWindowForClipping)>(s.api, "VTWatchWindowForClipping")(s.h, s.window);

    struct Path {
        const char* name;
        RECT where;
    } paths[] = {{"overlay", {100, 100, 820, 580}}, {"blit", {100, 100, 444, 218}}};
    std::printf("per second of live video (60 fields)     cpu ms   core %%   overlay in use\n");
    for (const Path& p : paths) {
        MoveWindow(s.window, p.where.left, p.where.top, p.where.right - p.where.left, p.where.bottom - p.where.top,
                   TRUE);
        telvio::testing::PumpMessages();
        destination(s.h, &p.where);
        LONG overlay = -1;
        inUse(s.h, &overlay);
        enable(s.h, 1);
        const double on = Measure(s);
        enable(s.h, 0);
        const double off = Measure(s);
        std::printf("%-8s path, presenting               %7.2f  %6.2f   %d\n", p.name, on * 1e3, on * 100.0,
                    static_cast<int>(overlay));
        std::printf("%-8s path, presentation off         %7.2f  %6.2f\n", p.name, off * 1e3, off * 100.0);
        std::printf("%-8s path, presentation alone       %7.2f  %6.2f   (target %s)\n", p.name, (on - off) * 1e3,
                    (on - off) * 100.0, p.name[0] == 'o' ? "5 %" : "15 %");
        char figure[64];
        std::snprintf(figure, sizeof figure, "presentation_%s_path_alone_core_percent", p.name);
        telvio::bench::PrintFigure(figure, (on - off) * 100.0, 0, p.name[0] == 'o' ? 5 : 15);
    }
    {
        Pump pump;
        Entry<decltype(&VTReleaseWindowHandle)>(s.api, "VTReleaseWindowHandle")(s.h);
    }
    DestroyWindow(s.window);
    CloseHandle(s.even);
    CloseHandle(s.odd);
    FreeLibrary(s.api);
    return 0;
}
