// The CPU of live video with overlay items, in real time, in interleaved rounds. Each round:
//   1. live video of the simulated station in a 640x480 window through the capture device's live graph, with the
//      overlay window attached to the renderer's window as the playback device attaches it, no item, S seconds;
//   2. the same with two items shown, not blinking (what the picture's composition with the items costs);
//   3. the same with two items blinking: the record symbol (750 ms) and a channel indicator (500 ms).
// Each figure is the share of one core the whole process takes (user + system CPU over real time). Each round's
// figures are printed, then the median of each; the target is under 10 % with the items.
//
//   bench_overlay [seconds] [rounds]   (10 s and 3 rounds by default)
#include "AMCaptureDevice.h"
#include "ChannelOverlay.h"
#include "CommandMediaControlOverlay.h"
#include "FakedOverlayWnd.h"

#include "resources/ResourceManager.h"

#include "com/objbase.h"
#include "desktop/desktop.h"
#include "testing/Prefix.h"
#include "testing/Screen.h"
#include "user/winuser.h"
#include "win32/testhooks_files.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

double ProcessCpu() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Pumps this thread's windows for the given real time; the share of one core the process took meanwhile.
double Share(int seconds) {
    const double cpu = ProcessCpu();
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        telvio::testing::PumpMessages();
        Sleep(10);
    }
    const double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return (ProcessCpu() - cpu) / real;
}

class Owner : public ICaptureDeviceOwner {
public:
    ~Owner() override { RemoveFromAllDispatchers(); }
    void Receive(CMessage*) override {}
    RECT GetVideoDestination() override { return RECT{0, 0, 640, 480}; }
};

// A channel number that blinks: the item classes other than the transport symbol do not blink, and two transport
// symbols toggle each other off.
class CBlinkingChannel : public COverlayItem {
public:
    explicit CBlinkingChannel(int blinkPeriod) : COverlayItem(0, 1, 3, blinkPeriod, 0), m_channel(7, 0) {}
    void Display(CDC* pDC, CRect rect) override { m_channel.Display(pDC, rect); }

private:
    CChannelOverlay m_channel;
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : (v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2);
}

// As the playback device attaches the overlay window: the renderer's window and colour key.
bool Attach(CDirectShowManager& manager, CAMCaptureDevice& device, CFakedOverlayWnd& overlay) {
    IBaseFilter* renderer = manager.FindFilter("Video Renderer");
    if (!renderer)
        return false;
    IEnumPins* pins = nullptr;
    IOverlay* ioverlay = nullptr;
    if (SUCCEEDED(renderer->EnumPins(&pins))) {
        IPin* pin = nullptr;
        while (!ioverlay && pins->Next(1, &pin, nullptr) == S_OK) {
            PIN_DIRECTION direction;
            if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == PINDIR_INPUT)
                pin->QueryInterface(IID_IOverlay, reinterpret_cast<void**>(&ioverlay));
            pin->Release();
        }
        pins->Release();
    }
    renderer->Release();
    if (!ioverlay)
        return false;
    HWND video = nullptr;
    COLORKEY key{};
    const bool ok = SUCCEEDED(ioverlay->GetWindowHandle(&video)) && SUCCEEDED(ioverlay->GetDefaultColorKey(&key));
    ioverlay->Release();
    if (!ok)
        return false;
    overlay.SetColorKey(key.LowColorValue, false);
    overlay.Enable(video, nullptr);
    overlay.UseFakedOverlay(!device.IsUsingOverlay());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    if (seconds < 1 || rounds < 1) {
        std::fprintf(stderr, "usage: bench_overlay [seconds] [rounds]   (both at least 1)\n");
        return 2;
    }
    telvio::testing::ScopedTemporaryPrefix prefix;
    const std::filesystem::path bin = std::filesystem::canonical("/proc/self/exe").parent_path();
    if (std::system(
            ("'" + (bin / "telvio-setup").string() + "' --build '" + bin.parent_path().string() + "' >/dev/null")
                .c_str()) != 0) {
        std::fprintf(stderr, "bench_overlay: telvio-setup failed\n");
        return 1;
    }
    telvio::win32::SetExecutableWindowsPathForTesting("C:\\Program Files\\Vorkel\\Telvio\\Telvio.exe");
    CoInitialize(nullptr);
    {
        CResourceManager table;
        table.LoadDLL(1, "C:\\Program Files\\Vorkel\\Telvio\\KestoStr.dll");
    }
    telvio::desktop::Start();
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "OverlayBench";
    RegisterClassA(&wc);
    HWND window = CreateWindowExA(0, "OverlayBench", "video", WS_POPUP | WS_VISIBLE, 0, 0, 640, 480, nullptr, nullptr,
                                  nullptr, nullptr);

    std::vector<double> plain, still, blinking;
    bool failed = false;
    {
        Owner owner;
        CDirectShowManager manager;
        CAMCaptureDevice device(&manager, &owner, true);
        try {
            device.CreateGraph();
            manager.SetVideoParent(window);
            manager.SetVideoDestination(owner.GetVideoDestination());
            manager.SetVisible(true);
            manager.Start();
            device.SetSource(2);
            device.SetChannel(3);
            Share(2);
            auto overlay = std::make_unique<CFakedOverlayWnd>(device.GetStillImageInterface());
            if (!Attach(manager, device, *overlay))
                throw std::runtime_error("no renderer window");
            std::fprintf(stderr, "bench_overlay: items %s\n",
                         overlay->IsFaked() ? "in the card's graphic surface" : "through the colour key");
            for (int n = 1; n <= rounds; ++n) {
                overlay->Clear();
                Share(1);
                plain.push_back(Share(seconds));
                overlay->AddItem(new CCommandMediaControlOverlay(CCommandMediaControlOverlay::kRecord, 0, 0));
                overlay->AddItem(new CBlinkingChannel(0));
                Share(1);
                still.push_back(Share(seconds));
                overlay->Clear();
                overlay->AddItem(new CCommandMediaControlOverlay(CCommandMediaControlOverlay::kRecord, 0, 750));
                overlay->AddItem(new CBlinkingChannel(500));
                Share(1);
                blinking.push_back(Share(seconds));
                std::printf("round %d: live %.1f %%, with two items %.1f %%, with two items blinking %.1f %%\n", n,
                            plain.back() * 100, still.back() * 100, blinking.back() * 100);
                std::fflush(stdout);
            }
            overlay->Disable();
            overlay.reset();
            manager.Stop();
            device.DestroyGraph();
        } catch (...) {
            std::fprintf(stderr, "bench_overlay: live video failed\n");
            failed = true;
        }
    }
    DestroyWindow(window);
    CoUninitialize();
    if (failed)
        return 1;
    std::printf("median: live %.1f %%, with two items %.1f %%, with two items blinking %.1f %% of one core (target "
                "under 10 %%)\n",
                Median(plain) * 100, Median(still) * 100, Median(blinking) * 100);
    return 0;
}
