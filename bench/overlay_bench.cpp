// The CPU of live video with overlay items, in real time, in interleaved rounds. Each round:
//   1. live video of the simulated station in a 640x480 window through the capture device's live graph, with the
//      overlay window attached to the renderer's window as the playback device attaches it, no item, S seconds;
//   2. the same with two items shown, not blinking (what the picture's composition with the items costs);
//   3. the same with two items blinking: the record symbol (750 ms) and a channel indicator (500 ms).
// Each figure is the share of one core the whole process takes (user + system CPU over real time). Each round's
// figures are printed, then the median, minimum and maximum of each; the target is under 10 % with the items
// blinking.
//
//   bench_overlay [seconds] [rounds]   (10 s and 3 rounds by default)
#include "AMCaptureDevice.h"
#include "ChannelOverlay.h"
#include "CommandMediaControlOverlay.h"
#include "FakedOverlayWnd.h"
#include "FigureLine.h"

#include "resources/ResourceManager.h"

#include "Figures.h"
#include "LiveCapture.h"
#include "LiveSession.h"

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace telvio::bench;

namespace {

// A channel number that blinks: the item classes other than the transport symbol do not blink, and two transport
// symbols toggle each other off.
class CBlinkingChannel : public COverlayItem {
public:
    explicit CBlinkingChannel(int blinkPeriod) : COverlayItem(0, 1, 3, blinkPeriod, 0), m_channel(7, 0) {}
    void Display(CDC* pDC, CRect rect) override { m_channel.Display(pDC, rect); }

private:
    CChannelOverlay m_channel;
};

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
    int seconds = 0, rounds = 0;
    if (!ParseRounds(argc, argv, "bench_overlay", 10, 3, 1, &seconds, &rounds))
        return 2;
    LiveSession session("OverlayBench", 640, 480);
    if (!session.Ready()) {
        std::fprintf(stderr, "bench_overlay: telvio-setup failed\n");
        return 1;
    }
    {
        CResourceManager table;
        table.LoadDLL(1, "C:\\Program Files\\Vorkel\\Telvio\\KestoStr.dll");
    }
    const auto share = [](int s) { return PumpFor(s).Share(); };

    std::vector<double> plain, still, blinking;
    bool failed = false;
    {
        CaptureOwner owner(640, 480);
        CDirectShowManager manager;
        CAMCaptureDevice device(&manager, &owner, true);
        try {
            StartLiveVideo(device, manager, owner, session.Window(), 3);
            share(2);
            auto overlay = std::make_unique<CFakedOverlayWnd>(device.GetStillImageInterface());
            if (!Attach(manager, device, *overlay))
                throw std::runtime_error("no renderer window");
            std::fprintf(stderr, "bench_overlay: items %s\n",
                         overlay->IsFaked() ? "in the card's graphic surface" : "through the colour key");
            for (int n = 1; n <= rounds; ++n) {
                overlay->Clear();
                share(1);
                plain.push_back(share(seconds));
                overlay->AddItem(new CCommandMediaControlOverlay(CCommandMediaControlOverlay::kRecord, 0, 0));
                overlay->AddItem(new CBlinkingChannel(0));
                share(1);
                still.push_back(share(seconds));
                overlay->Clear();
                overlay->AddItem(new CCommandMediaControlOverlay(CCommandMediaControlOverlay::kRecord, 0, 750));
                overlay->AddItem(new CBlinkingChannel(500));
                share(1);
                blinking.push_back(share(seconds));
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
    if (failed)
        return 1;
    std::printf("%d round(s) of %d s; shares of one core in %%, median (min, max)\n", rounds, seconds);
    std::printf("live                          %s\n", Describe(SpreadOf(plain), 100).c_str());
    std::printf("with two items                %s\n", Describe(SpreadOf(still), 100).c_str());
    std::printf("with two items blinking       %s   (target under 10 %%)\n", Describe(SpreadOf(blinking), 100).c_str());
    telvio::bench::PrintFigure("overlay_two_items_blinking_core_percent", 100 * SpreadOf(blinking).median, 0, 10);
    return 0;
}
