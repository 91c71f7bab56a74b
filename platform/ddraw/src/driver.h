// The DirectDraw driver's state shared by its objects (internal to platform/ddraw). Every object's state is
// guarded by the one driver lock.
#pragma once

#include "ddraw/dvp.h"
#include "formats.h"

#include "gdi/surface.h"

#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace telvio::sim {
class DisplayCard;
}

namespace telvio::ddraw {

class SurfaceImpl;
class ClipperImpl;
class VideoPortImpl;

std::recursive_mutex& DriverLock();
// The display cards of the machine; a monitor is driven by the card of its number (the first card drives every
// monitor past the cards).
sim::DisplayCard& Card(int card = 0);
int CardOfMonitor(HMONITOR monitor);
const DriverOptions& Options();

struct DisplayMode {
    int width = 0, height = 0, bitsPerPixel = 0;
    bool operator==(const DisplayMode&) const = default;
};
// Card `card`'s mode now; a card's mode change since the last look loses every video-memory surface on that
// card (lock held; every card is looked at).
DisplayMode FollowMode(int card = 0);
std::uint32_t ModeGeneration();

// Video memory: blocks of the display card's frame buffer. Offset 0 is never handed out (it holds the screen).
struct VideoBlock {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    int card = 0; // whose frame buffer
};
bool AllocVideo(int card, std::uint32_t size, VideoBlock* out);
void FreeVideo(VideoBlock& block);
std::uint32_t VideoTotal(int card);
std::uint32_t VideoFree(int card);

// One DirectDraw object's device: a monitor of the screen.
struct Device {
    HMONITOR monitor = nullptr;
    int card = 0; // the display card that drives the monitor
    RECT lastRect{0, 0, 1024, 768};
    DWORD cooperation = 0;
    HWND window = nullptr;
    SurfaceImpl* primary = nullptr;
    SurfaceImpl* shownOverlay = nullptr;
    VideoPortImpl* port = nullptr;
    RECT MonitorRect(); // screen coordinates
};

std::set<SurfaceImpl*>& AllSurfaces();
std::set<VideoPortImpl*>& AllPorts();

HRESULT CreateSurfaceOn(const std::shared_ptr<Device>& device, LPDDSURFACEDESC desc, LPDIRECTDRAWSURFACE* out);
HRESULT CreateClipperObject(LPDIRECTDRAWCLIPPER* out);
HRESULT CreateVideoPortOn(const std::shared_ptr<Device>& device, LPDDVIDEOPORTDESC desc, LPDIRECTDRAWVIDEOPORT* out);

// What the surfaces module tells the video ports and the other way round (lock held).
SurfaceImpl* AsSurface(IDirectDrawSurface* s);
void PortTargetsChanged(SurfaceImpl* front); // a flip or a loss moved the memory of a port's target
void LoseSurface(SurfaceImpl* s);
// The chain index (0 the front) of the surface a running port wrote the last field into; -1 when none did.
int PortFilledIndex(SurfaceImpl* front);

// A surface's memory and geometry for the port.
struct SurfaceView {
    Format format = Format::Rgb32;
    std::uint8_t* base = nullptr;
    std::uint64_t physical = 0;
    int width = 0, height = 0;
    std::uint32_t pitch = 0;
};
bool SurfaceChainView(SurfaceImpl* s, int index, SurfaceView* out); // index 0 front, 1 back buffer
bool SurfaceHasCaps(SurfaceImpl* s, DWORD caps);
std::shared_ptr<Device> SurfaceDevice(SurfaceImpl* s);

} // namespace telvio::ddraw
