// The DirectDraw objects, one per monitor, over the simulated display card; the display mode and video memory.
#include "driver.h"

#include "com/hresult.h"
#include "com/refcounted.h"
#include "sim/display/Machine.h"
#include "user/screen.h"
#include "user/winuser.h"
#include "win32/librarystatic.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

namespace telvio::ddraw {
namespace {

// What the driver keeps of one display card.
struct CardState {
    // Zero bits per pixel means the card has not been looked at yet; FollowMode then records the
    // mode without losing surfaces.
    DisplayMode mode{};
    std::uint32_t cardChanges = 0;                 // the card's count of mode changes when last seen
    // AllocVideo's search for a gap relies on the map's order by offset.
    std::map<std::uint32_t, std::uint32_t> blocks; // offset -> size
    // Zero until Reserved works it out.
    std::uint32_t reserved = 0;                    // the screen's part at the start of the frame buffer
};
constexpr int kMaxCards = 2;

struct Globals {
    std::recursive_mutex lock;
    DriverOptions options;
    CardState cards[kMaxCards];
    std::uint32_t modeGeneration = 0;
    // Zero until FollowMode's first look, which therefore has no earlier machine to lose surfaces
    // of.
    std::uint64_t machine = 0; // the serial of the machine the cards' state is of
    // Plain pointers that hold no reference, so a surface has to leave the set before it is
    // destroyed.
    std::set<SurfaceImpl*> surfaces;
    std::set<VideoPortImpl*> ports;
    // The one device in exclusive mode, or null. The owning DirectDraw object clears it when it
    // goes.
    Device* exclusive = nullptr;
};

Globals& G() {
    static telvio::win32::LibraryStatic<Globals> g; // kept at exit: surfaces may be released then
    return *g;
}

constexpr std::uint32_t kBlockAlign = 4096;

int CardCount() {
    return std::min(sim::Machine::PowerOn().CardCount(), kMaxCards);
}

// Sends an unusable index to the first card: with two cards, both -1 and 2 become 0.
int ValidCard(int card) {
    return card >= 0 && card < CardCount() ? card : 0;
}

// Reads the card itself, while CardState::mode holds what FollowMode saw last; the difference
// between them reveals a mode change.
DisplayMode CardMode(int card) {
    const auto m = Card(card).Mode();
    return DisplayMode{m.width, m.height, m.bitsPerPixel};
}

// Each monitor's GUID: {7E1A0D00-5CA1-4E55-9D15-xxxxxxxxxxxx} with the monitor's handle in the last bytes, so
// that a monitor keeps its GUID while others come and go.
GUID MonitorGuid(HMONITOR monitor) {
    const auto h = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(monitor));
    GUID g{0x7E1A0D00, 0x5CA1, 0x4E55, {0x9D, 0x15, 0, 0, 0, 0, 0, 0}};
    // Puts the handle's low six bytes in with the highest first: handle 0x10203 ends the GUID in
    // 00 00 00 01 02 03.
    for (int i = 0; i < 6; ++i)
        g.Data4[7 - i] = static_cast<BYTE>(h >> (8 * i));
    return g;
}

// The order matters: a monitor's position in this list chooses its card and its display number.
std::vector<HMONITOR> Monitors() {
    std::vector<HMONITOR> list;
    EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR m, HDC, LPRECT, LPARAM data) -> BOOL {
            reinterpret_cast<std::vector<HMONITOR>*>(data)->push_back(m);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&list));
    return list;
}

// One object behind the DirectDraw and video port container interfaces. Its Device is shared,
// handed as a shared_ptr to the surfaces and ports created on it, so it can outlive this object.
class DirectDrawImpl final : public com::RefCounted<com::Answers<IDirectDraw2, IID_IDirectDraw, IID_IDirectDraw2>,
                                                    com::Answers<IDDVideoPortContainer, IID_IDDVideoPortContainer>> {
public:
    explicit DirectDrawImpl(HMONITOR monitor) : device_(std::make_shared<Device>()) {
        device_->monitor = monitor;
        device_->card = CardOfMonitor(monitor);
        // Called for its side effect: it stores the rectangle now, so that a later failed query
        // still has the monitor's last known place.
        device_->MonitorRect();
    }
    ~DirectDrawImpl() override {
        std::lock_guard<std::recursive_mutex> guard(DriverLock());
        // Gives up only this device's own claim; another object's exclusive mode stays.
        if (G().exclusive == device_.get())
            G().exclusive = nullptr;
    }

    STDMETHODIMP CreateClipper(DWORD flags, LPDIRECTDRAWCLIPPER* out, IUnknown* outer) override {
        if (outer)
            return CLASS_E_NOAGGREGATION;
        if (flags != 0 || !out)
            return DDERR_INVALIDPARAMS;
        return CreateClipperObject(out);
    }
    STDMETHODIMP CreateSurface(LPDDSURFACEDESC desc, LPDIRECTDRAWSURFACE* out, IUnknown* outer) override {
        if (outer)
            return CLASS_E_NOAGGREGATION;
        // Cleared ahead of the remaining checks, so those failures leave the caller a null
        // pointer.
        if (out)
            *out = nullptr;
        if (!desc || !out || desc->dwSize != sizeof(DDSURFACEDESC))
            return DDERR_INVALIDPARAMS;
        std::lock_guard<std::recursive_mutex> guard(DriverLock());
        // Takes in a pending mode change first; otherwise the next look would count the new
        // surface among those to lose.
        FollowMode();
        // SetCooperativeLevel must have succeeded before. It stores nonzero flags, as it insists
        // on either normal or exclusive.
        if (device_->cooperation == 0)
            return DDERR_NOCOOPERATIVELEVELSET;
        return CreateSurfaceOn(device_, desc, out);
    }
    STDMETHODIMP GetCaps(LPDDCAPS driver, LPDDCAPS hel) override {
        // Either structure may be left out, but not both, and each one given must have its dwSize
        // set by the caller.
        if ((!driver && !hel) || (driver && driver->dwSize != sizeof(DDCAPS)) || (hel && hel->dwSize != sizeof(DDCAPS)))
            return DDERR_INVALIDPARAMS;
        std::lock_guard<std::recursive_mutex> guard(DriverLock());
        FollowMode();
        if (driver) {
            DDCAPS c{};
            c.dwSize = sizeof c;
            const DriverOptions& o = Options();
            c.dwCaps = DDCAPS_BLT | DDCAPS_BLTFOURCC | DDCAPS_BLTSTRETCH | DDCAPS_COLORKEY | DDCAPS_BLTCOLORFILL;
            c.dwCKeyCaps = DDCKEYCAPS_SRCBLT;
            if (o.overlay) {
                c.dwCaps |= DDCAPS_OVERLAY | DDCAPS_OVERLAYFOURCC | DDCAPS_OVERLAYSTRETCH;
                c.dwCaps2 |= DDCAPS2_AUTOFLIPOVERLAY | DDCAPS2_CANBOBINTERLEAVED;
                c.dwCKeyCaps |= DDCKEYCAPS_DESTOVERLAY;
                c.dwMaxVisibleOverlays = 1;
                c.dwCurrVisibleOverlays = device_->shownOverlay ? 1 : 0;
                c.dwMinOverlayStretch = kMinOverlayStretch;
                c.dwMaxOverlayStretch = kMaxOverlayStretch;
            }
            if (o.videoPort) {
                c.dwCaps2 |= DDCAPS2_VIDEOPORT;
                c.dwMaxVideoPorts = 1;
                c.dwCurrVideoPorts = device_->port ? 1 : 0;
            }
            c.dwVidMemTotal = VideoTotal(device_->card);
            c.dwVidMemFree = VideoFree(device_->card);
            // Must agree with the number of codes in GetFourCCCodes.
            c.dwNumFourCCCodes = 5;
            c.dwAlignStrideAlign = 64;
            c.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_OFFSCREENPLAIN | DDSCAPS_FLIP | DDSCAPS_COMPLEX |
                               DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM | DDSCAPS_SYSTEMMEMORY |
                               (o.overlay ? DDSCAPS_OVERLAY : 0) | (o.videoPort ? DDSCAPS_VIDEOPORT : 0);
            *driver = c;
        }
        if (hel) {
            // The emulation layer blits in system memory and offers nothing else.
            std::memset(hel, 0, sizeof *hel);
            hel->dwSize = sizeof *hel;
            hel->dwCaps = DDCAPS_BLT | DDCAPS_BLTSTRETCH | DDCAPS_COLORKEY | DDCAPS_BLTCOLORFILL;
            hel->dwCKeyCaps = DDCKEYCAPS_SRCBLT;
            hel->ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
        }
        return DD_OK;
    }
    STDMETHODIMP GetDisplayMode(LPDDSURFACEDESC desc) override {
        if (!desc || desc->dwSize != sizeof(DDSURFACEDESC))
            return DDERR_INVALIDPARAMS;
        std::lock_guard<std::recursive_mutex> guard(DriverLock());
        const DisplayMode m = FollowMode(device_->card);
        // The size comes from the monitor's rectangle, while the depth comes from the card's mode.
        const RECT r = device_->MonitorRect();
        std::memset(desc, 0, sizeof *desc);
        desc->dwSize = sizeof *desc;
        desc->dwFlags = DDSD_WIDTH | DDSD_HEIGHT | DDSD_PITCH | DDSD_PIXELFORMAT;
        desc->dwWidth = static_cast<DWORD>(r.right - r.left);
        desc->dwHeight = static_cast<DWORD>(r.bottom - r.top);
        // Bits are rounded up to whole bytes and the rows carry no padding: 15 bits give (15 + 7)
        // / 8 = 2 bytes, so 1024 pixels make 2048.
        desc->lPitch = static_cast<LONG>(desc->dwWidth * static_cast<DWORD>((m.bitsPerPixel + 7) / 8));
        desc->dwRefreshRate = 60;
        if (auto f = FormatForDepth(m.bitsPerPixel))
            desc->ddpfPixelFormat = PixelFormatOf(*f);
        else
            return DDERR_GENERIC;
        return DD_OK;
    }
    STDMETHODIMP GetFourCCCodes(LPDWORD count, LPDWORD codes) override {
        static constexpr DWORD kCodes[] = {kFourCcYuy2, kFourCcVkl0, kFourCcVkl1, kFourCcVkl4, kFourCcRaw8};
        constexpr DWORD n = sizeof kCodes / sizeof kCodes[0];
        if (!count)
            return DDERR_INVALIDPARAMS;
        if (!codes) {
            *count = n;
            return DD_OK;
        }
        // The caller's room is read before count is overwritten with the full number. With room
        // for 2, two codes are copied, count becomes 5 and the answer is DDERR_MOREDATA.
        const DWORD room = *count;
        std::memcpy(codes, kCodes, sizeof(DWORD) * std::min(room, n));
        *count = n;
        return room < n ? DDERR_MOREDATA : DD_OK;
    }
    STDMETHODIMP SetCooperativeLevel(HWND hwnd, DWORD flags) override {
        constexpr DWORD kKnown =
            DDSCL_FULLSCREEN | DDSCL_NOWINDOWCHANGES | DDSCL_NORMAL | DDSCL_EXCLUSIVE | DDSCL_MULTITHREADED;
        if (flags & ~kKnown)
            return DDERR_INVALIDPARAMS;
        const bool normal = (flags & DDSCL_NORMAL) != 0, exclusive = (flags & DDSCL_EXCLUSIVE) != 0;
        // Exactly one of normal and exclusive must be asked for, and full screen goes with
        // exclusive and only with it.
        if (normal == exclusive || (exclusive != ((flags & DDSCL_FULLSCREEN) != 0)))
            return DDERR_INVALIDPARAMS;
        if ((exclusive && !hwnd) || (hwnd && !IsWindow(hwnd)))
            return DDERR_INVALIDPARAMS;
        std::lock_guard<std::recursive_mutex> guard(DriverLock());
        // Exclusive mode belongs to one device across the whole driver, though its owner may ask
        // for it again.
        if (exclusive && G().exclusive && G().exclusive != device_.get())
            return DDERR_EXCLUSIVEMODEALREADYSET;
        // Asking for normal mode is also how the owner gives exclusive mode back.
        if (exclusive)
            G().exclusive = device_.get();
        else if (G().exclusive == device_.get())
            G().exclusive = nullptr;
        device_->cooperation = flags;
        device_->window = hwnd;
        return DD_OK;
    }
    STDMETHODIMP GetAvailableVidMem(LPDDSCAPS caps, LPDWORD total, LPDWORD free) override {
        if (!caps || (!total && !free))
            return DDERR_INVALIDPARAMS;
        // The figures describe the card's memory outside the screen's reserved part, so they do
        // not apply to system memory or the primary surface.
        if (caps->dwCaps & (DDSCAPS_SYSTEMMEMORY | DDSCAPS_PRIMARYSURFACE))
            return DDERR_INVALIDCAPS;
        std::lock_guard<std::recursive_mutex> guard(DriverLock());
        FollowMode();
        if (total)
            *total = VideoTotal(device_->card);
        if (free)
            *free = VideoFree(device_->card);
        return DD_OK;
    }

    STDMETHODIMP CreateVideoPort(DWORD flags, LPDDVIDEOPORTDESC desc, LPDIRECTDRAWVIDEOPORT* out,
                                 IUnknown* outer) override {
        if (outer)
            return CLASS_E_NOAGGREGATION;
        if (out)
            *out = nullptr;
        if (flags != 0 || !desc || !out || desc->dwSize != sizeof(DDVIDEOPORTDESC))
            return DDERR_INVALIDPARAMS;
        std::lock_guard<std::recursive_mutex> guard(DriverLock());
        return CreateVideoPortOn(device_, desc, out);
    }
    // There is one port, number 0, with one kind of connection. A null connect asks for the count
    // alone; a count of 0 with a buffer gets DDERR_MOREDATA and the count needed.
    STDMETHODIMP GetVideoPortConnectInfo(DWORD portId, LPDWORD count, LPDDVIDEOPORTCONNECT connect) override {
        if (!count || portId != 0)
            return DDERR_INVALIDPARAMS;
        if (!Options().videoPort)
            return DDERR_UNSUPPORTED;
        if (!connect) {
            *count = 1;
            return DD_OK;
        }
        if (*count < 1) {
            *count = 1;
            return DDERR_MOREDATA;
        }
        std::memset(connect, 0, sizeof *connect);
        connect->dwSize = sizeof *connect;
        connect->dwPortWidth = 8;
        connect->guidTypeID = DDVPTYPE_E_HREFH_VREFH;
        connect->dwFlags = DDVPCONNECT_INTERLACED | DDVPCONNECT_INVERTPOLARITY;
        *count = 1;
        return DD_OK;
    }

    // DirectDraw gives overlay stretch factors in thousandths, so these limits run from a quarter
    // of the size to eight times it.
    static constexpr DWORD kMinOverlayStretch = 250;
    static constexpr DWORD kMaxOverlayStretch = 8000;

private:
    std::shared_ptr<Device> device_;
};

} // namespace

std::recursive_mutex& DriverLock() {
    return G().lock;
}

sim::DisplayCard& Card(int card) {
    return *sim::Machine::PowerOn().Card(ValidCard(card));
}

// The monitor's position in the enumeration is its card number. With two cards, the third monitor
// falls back to card 0, and so does a handle that is not in the list.
int CardOfMonitor(HMONITOR monitor) {
    const std::vector<HMONITOR> monitors = Monitors();
    for (std::size_t i = 0; i < monitors.size(); ++i)
        if (monitors[i] == monitor)
            return static_cast<int>(i) < CardCount() ? static_cast<int>(i) : 0;
    return 0;
}

const DriverOptions& Options() {
    return G().options;
}

void SetDriverOptionsForTesting(const DriverOptions& options) {
    std::lock_guard<std::recursive_mutex> guard(DriverLock());
    G().options = options;
}

// Compares each card with what was last recorded and loses the surfaces of those that changed.
// Callers run it before relying on the mode or creating surfaces, because nothing here announces a
// change by itself.
DisplayMode FollowMode(int card) {
    Globals& g = G();
    // A machine replaced since the last look (a test asked for another) has other cards: every surface is lost,
    // as at a mode change, and what the driver knew of the cards is forgotten.
    if (const std::uint64_t machine = sim::Machine::PowerOn().Serial(); machine != g.machine) {
        if (g.machine != 0) {
            ++g.modeGeneration;
            // Works on a copy because losing one surface may remove others from the set; the count
            // check then skips pointers that are no longer registered.
            const std::vector<SurfaceImpl*> all(g.surfaces.begin(), g.surfaces.end());
            for (SurfaceImpl* s : all)
                if (g.surfaces.count(s))
                    LoseSurface(s);
        }
        // Comes after the surfaces are lost. The reset also empties the block lists and zeroes the
        // modes, so the loop below treats each card as seen for the first time.
        for (CardState& state : g.cards)
            state = CardState{};
        g.machine = machine;
    }
    for (int c = 0; c < CardCount(); ++c) {
        CardState& state = g.cards[c];
        const std::uint32_t changes = Card(c).ModeChanges();
        const DisplayMode now = CardMode(c);
        if (state.mode.bitsPerPixel == 0) {
            state.mode = now;
            state.cardChanges = changes;
            continue;
        }
        // A change and back since the last look loses the surfaces as well.
        if (now == state.mode && changes == state.cardChanges)
            continue;
        // Recorded before any surface is lost, so a nested look at this card during the losses
        // finds nothing new.
        state.mode = now;
        state.cardChanges = changes;
        ++g.modeGeneration;
        // Copied first: losing a surface may release others.
        const std::vector<SurfaceImpl*> all(g.surfaces.begin(), g.surfaces.end());
        for (SurfaceImpl* s : all) {
            // Membership is tested before the pointer is used, and again before the loss. A
            // surface without a device counts as being on card 0.
            const std::shared_ptr<Device> device = g.surfaces.count(s) ? SurfaceDevice(s) : nullptr;
            if (g.surfaces.count(s) && (device ? device->card : 0) == c)
                LoseSurface(s);
        }
    }
    return g.cards[ValidCard(card)].mode;
}

// Rises with each card's detected mode change and with a replaced machine, so comparing it with a
// remembered value shows whether either happened.
std::uint32_t ModeGeneration() {
    return G().modeGeneration;
}

void ChangeDisplayModeForTesting(int width, int height, int bitsPerPixel) {
    std::lock_guard<std::recursive_mutex> guard(DriverLock());
    // Records the present mode first. Without this, a card not yet looked at would have the new
    // mode taken as its starting one, and no surface would be lost.
    FollowMode();
    Card().SetModeForTesting(width, height, bitsPerPixel);
    FollowMode();
}

namespace {
// Worked out on first use and kept until FollowMode resets the card's state.
std::uint32_t Reserved(int card) {
    CardState& g = G().cards[ValidCard(card)];
    if (g.reserved == 0) {
        // The visible screen: every monitor at 32 bits per pixel, at most half the frame buffer.
        const RECT v = user::VirtualScreenRect();
        // The first factor is widened so that the whole product is computed in 64 bits.
        const std::uint64_t bytes = static_cast<std::uint64_t>(v.right - v.left) * (v.bottom - v.top) * 4;
        const std::uint64_t half = Card(card).FrameBufferSize() / 2;
        // Rounded up to whole blocks so that allocations start aligned: an 800 by 600 screen needs
        // 1920000 bytes, which becomes 469 * 4096 = 1921024.
        g.reserved = static_cast<std::uint32_t>((std::min(bytes, half) + kBlockAlign - 1) / kBlockAlign * kBlockAlign);
    }
    return g.reserved;
}
} // namespace

// First fit: takes the lowest gap that is large enough. On failure out is left untouched. The
// caller holds the driver lock.
bool AllocVideo(int card, std::uint32_t size, VideoBlock* out) {
    card = ValidCard(card);
    CardState& g = G().cards[card];
    if (size == 0)
        return false;
    // Computed in 64 bits so that rounding up a size near the 32-bit limit cannot wrap; 5000 bytes
    // become 8192.
    const std::uint64_t need = (static_cast<std::uint64_t>(size) + kBlockAlign - 1) / kBlockAlign * kBlockAlign;
    // Starting past the screen's part keeps offset 0 from being handed out.
    std::uint64_t at = Reserved(card);
    const std::uint64_t end = Card(card).FrameBufferSize();
    // Stops at the first block that leaves room before it. Say at is 0x300000 and need 0x2000,
    // with blocks at 0x300000 (size 0x1000) and 0x305000: the first moves at to 0x301000, and the
    // second lies beyond 0x303000, so the gap is taken.
    for (const auto& [offset, length] : g.blocks) {
        if (offset >= at + need)
            break;
        at = std::max<std::uint64_t>(at, offset + length);
    }
    if (at + need > end)
        return false;
    g.blocks[static_cast<std::uint32_t>(at)] = static_cast<std::uint32_t>(need);
    out->offset = static_cast<std::uint32_t>(at);
    out->size = static_cast<std::uint32_t>(need);
    out->card = card;
    // Clears what an earlier owner of the block may have left there.
    std::memset(Card(card).FrameBuffer() + at, 0, need);
    return true;
}

// Size 0 marks an empty block. Resetting the caller's block makes a second call do nothing.
void FreeVideo(VideoBlock& block) {
    if (block.size != 0)
        G().cards[ValidCard(block.card)].blocks.erase(block.offset);
    block = VideoBlock{};
}

std::uint32_t VideoTotal(int card) {
    return static_cast<std::uint32_t>(Card(card).FrameBufferSize()) - Reserved(card);
}

// Counts blocks at their rounded size, so a 100-byte allocation lowers this by 4096. The sum may
// be split into gaps, so a single request of this size can still fail.
std::uint32_t VideoFree(int card) {
    std::uint32_t used = 0;
    for (const auto& [offset, length] : G().cards[ValidCard(card)].blocks)
        used += length;
    return VideoTotal(card) - used;
}

// Refreshes lastRect while the monitor answers; once it is gone, the last known rectangle is
// returned.
RECT Device::MonitorRect() {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (monitor && GetMonitorInfoA(monitor, &info))
        lastRect = info.rcMonitor;
    return lastRect;
}

std::set<SurfaceImpl*>& AllSurfaces() {
    return G().surfaces;
}

std::set<VideoPortImpl*>& AllPorts() {
    return G().ports;
}

} // namespace telvio::ddraw

using namespace telvio::ddraw;

HRESULT DirectDrawCreate(GUID* guid, LPDIRECTDRAW* out, IUnknown* outer) {
    if (outer)
        return CLASS_E_NOAGGREGATION;
    if (!out)
        return DDERR_INVALIDPARAMS;
    *out = nullptr;
    HMONITOR monitor = nullptr;
    const std::vector<HMONITOR> monitors = Monitors();
    if (guid == nullptr) {
        // The primary monitor's top left corner is the origin of the screen coordinates, so no
        // GUID means the primary monitor.
        monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    } else {
        // Compared with the monitors present now, so a GUID whose monitor has gone matches nothing
        // and is refused.
        for (std::size_t i = 0; i < monitors.size() && !monitor; ++i)
            if (IsEqualGUID(*guid, MonitorGuid(monitors[i])))
                monitor = monitors[i];
        if (!monitor)
            return DDERR_INVALIDDIRECTDRAWGUID;
    }
    {
        // FollowMode needs the lock, which is let go again before the object is made.
        std::lock_guard<std::recursive_mutex> guard(DriverLock());
        FollowMode();
    }
    auto* object = new DirectDrawImpl(monitor);
    return telvio::com::QueryNewObject(object, IID_IDirectDraw, reinterpret_cast<void**>(out));
}

HRESULT DirectDrawCreateEx(GUID* guid, LPVOID* out, REFIID riid, IUnknown* outer) {
    if (!out)
        return DDERR_INVALIDPARAMS;
    *out = nullptr;
    // The video port container is not offered here; callers get it through QueryInterface on the
    // finished object.
    if (!IsEqualIID(riid, IID_IDirectDraw) && !IsEqualIID(riid, IID_IDirectDraw2))
        return DDERR_INVALIDPARAMS;
    LPDIRECTDRAW dd = nullptr;
    HRESULT hr = DirectDrawCreate(guid, &dd, outer);
    if (FAILED(hr))
        return hr;
    // The query takes its own reference, so releasing dd leaves the caller with exactly one, or
    // destroys the object if the query failed.
    hr = dd->QueryInterface(riid, out);
    dd->Release();
    return hr;
}

// Reports the primary display first, with a null GUID. If attached devices are asked for and there
// are at least two monitors, each monitor follows with its own GUID, the primary among them. A
// callback that returns false ends the listing, which still counts as success.
HRESULT DirectDrawEnumerateExA(LPDDENUMCALLBACKEXA callback, LPVOID context, DWORD flags) {
    if (!callback || (flags & ~(DDENUM_ATTACHEDSECONDARYDEVICES | DDENUM_DETACHEDSECONDARYDEVICES)))
        return DDERR_INVALIDPARAMS;
    // A local copy, because the callback takes a pointer to writable characters.
    std::string description = Card().Config().name;
    char driver[] = "display";
    if (!callback(nullptr, description.data(), driver, context, nullptr))
        return DD_OK;
    const std::vector<HMONITOR> monitors = Monitors();
    if (!(flags & DDENUM_ATTACHEDSECONDARYDEVICES) || monitors.size() < 2)
        return DD_OK;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        GUID guid = MonitorGuid(monitors[i]);
        char name[32];
        std::snprintf(name, sizeof name, "\\\\.\\DISPLAY%zu", i + 1);
        std::string text = Card(CardOfMonitor(monitors[i])).Config().name;
        if (!callback(&guid, text.data(), name, context, monitors[i]))
            break;
    }
    return DD_OK;
}
