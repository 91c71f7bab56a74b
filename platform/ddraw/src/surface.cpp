// Surfaces, clippers, blits and overlays.
#include "driver.h"
#include "stretch.h"

#include "com/hresult.h"
#include "com/refcounted.h"
#include "desktop/desktop.h"
#include "desktop/overlay.h"
#include "sim/display/DisplayCard.h"
#include "user/windowmanager.h"
#include "user/winuser.h"
#include "win32/virtualmem.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

namespace telvio::ddraw {
namespace {

RECT Intersect(const RECT& a, const RECT& b) {
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
    if (r.right < r.left)
        r.right = r.left;
    if (r.bottom < r.top)
        r.bottom = r.top;
    return r;
}
bool Empty(const RECT& r) {
    return r.right <= r.left || r.bottom <= r.top;
}
bool Inside(const RECT& r, int w, int h) {
    return r.left >= 0 && r.top >= 0 && r.right <= w && r.bottom <= h && !Empty(r);
}
RECT Offset(RECT r, LONG dx, LONG dy) {
    return RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

struct BlitPlan {
    RECT dst{}, clip{}, src{};
    BlitKeys keys;     // as RGB
    int rowPhase = -1; // 0 or 1: only the even or odd rows of dst (a field into a frame)
};

void Blit(const Plane& d, const Plane& source, const BlitPlan& b) {
    const RECT area = Intersect(Intersect(b.dst, b.clip), RECT{0, 0, d.width, d.height});
    if (Empty(area))
        return;
    RECT src = b.src;
    const long long sw = src.right - src.left, sh = src.bottom - src.top;
    const long long dw = b.dst.right - b.dst.left, dh = b.dst.bottom - b.dst.top;
    const long long rows = b.rowPhase < 0 ? dh : (dh - b.rowPhase + 1) / 2;
    if (sw <= 0 || sh <= 0 || rows <= 0)
        return;
    // A copy within one piece of memory reads its source as it was before the copy began.
    Plane s = source;
    std::vector<std::uint8_t> before;
    const auto pairs = [&](RECT r) { // a packed-YUV pixel shares its pair's chroma
        if (IsPackedYuv(s.format))
            r = RECT{r.left & ~1, r.top, (r.right + 1) & ~1, r.bottom};
        return r;
    };
    if (s.base == d.base && s.pitch == d.pitch && !Empty(Intersect(pairs(src), pairs(area)))) {
        const std::size_t rowBytes = IsPackedYuv(s.format)
                                         ? 4 * ((static_cast<std::size_t>(s.width) + 1) / 2)
                                         : static_cast<std::size_t>(s.width) * BytesPerPixel(s.format);
        before.resize(rowBytes * static_cast<std::size_t>(sh));
        for (long long y = 0; y < sh; ++y)
            std::memcpy(before.data() + y * rowBytes, s.Row(static_cast<int>(src.top + y)), rowBytes);
        s = Plane{s.format, before.data(), static_cast<std::ptrdiff_t>(rowBytes), s.width, static_cast<int>(sh)};
        src = RECT{src.left, 0, src.right, static_cast<LONG>(sh)};
    }
    const bool keyed = b.keys.source || b.keys.destination;
    // One layout on both sides (the same format, or the packed YUV formats among themselves) and no stretch of
    // the columns: the rows are copied, not converted.
    const bool sameLayout = d.format == s.format || (IsPackedYuv(d.format) && IsPackedYuv(s.format));
    if (keyed || !sameLayout || sw != dw) {
        StretchRect(d, b.dst, area, b.rowPhase, s, src, b.keys);
        return;
    }
    const int bpp = BytesPerPixel(d.format);
    const long long sx = src.left + (area.left - b.dst.left);
    // Whole pairs in place: each row is its source row's bytes.
    const bool bytes =
        !IsPackedYuv(d.format) || (sx % 2 == 0 && area.left % 2 == 0 && (area.right - area.left) % 2 == 0);
    for (LONG y = area.top; y < area.bottom; ++y) {
        long long k = y - b.dst.top;
        if (b.rowPhase >= 0) {
            if ((k & 1) != b.rowPhase)
                continue;
            k /= 2;
        }
        const std::uint8_t* from = s.Row(src.top + NearestSource(k, sh, rows));
        if (bytes)
            std::memcpy(d.Row(y) + area.left * bpp, from + sx * bpp,
                        static_cast<std::size_t>(area.right - area.left) * bpp);
        else
            StoreYuvPixels(d.Row(y), area.left, area.right - area.left, from, static_cast<int>(sx));
    }
}

void Fill(const Plane& d, RECT area, DWORD value) {
    area = Intersect(area, RECT{0, 0, d.width, d.height});
    for (LONG y = area.top; y < area.bottom; ++y) {
        std::uint8_t* row = d.Row(y);
        for (LONG x = area.left; x < area.right; ++x) {
            switch (BytesPerPixel(d.format)) {
            case 1:
                row[x] = static_cast<std::uint8_t>(value);
                break;
            case 3:
                row[3 * x] = value & 0xFF;
                row[3 * x + 1] = (value >> 8) & 0xFF;
                row[3 * x + 2] = (value >> 16) & 0xFF;
                break;
            case 4:
                std::memcpy(row + 4 * x, &value, 4);
                break;
            default:
                if (IsPackedYuv(d.format)) {
                    std::memcpy(row + 4 * (x / 2), &value, 4); // a macropixel per pair
                } else {
                    const auto v = static_cast<std::uint16_t>(value);
                    std::memcpy(row + 2 * x, &v, 2);
                }
            }
        }
    }
}

Plane PlaneOf(gdi::Surface& s) {
    Plane p;
    p.format = Format::Rgb32;
    p.base = reinterpret_cast<std::uint8_t*>(s.Row(0));
    p.pitch = s.Height() > 1 ? reinterpret_cast<std::uint8_t*>(s.Row(1)) - p.base : s.Width() * 4;
    p.width = s.Width();
    p.height = s.Height();
    return p;
}

std::uint32_t g_nextSerial = 1;
std::map<std::uint32_t, SurfaceImpl*>& BySerial() {
    static auto* map = new std::map<std::uint32_t, SurfaceImpl*>;
    return *map;
}

enum KeySlot { kDestBlt, kDestOverlay, kSrcBlt, kSrcOverlay, kKeySlots };
int SlotOf(DWORD flags) {
    switch (flags & ~DDCKEY_COLORSPACE) {
    case DDCKEY_DESTBLT:
        return kDestBlt;
    case DDCKEY_DESTOVERLAY:
        return kDestOverlay;
    case DDCKEY_SRCBLT:
        return kSrcBlt;
    case DDCKEY_SRCOVERLAY:
        return kSrcOverlay;
    default:
        return -1;
    }
}

} // namespace

class ClipperImpl final : public com::RefCounted<com::Answers<IDirectDrawClipper, IID_IDirectDrawClipper>> {
public:
    STDMETHODIMP SetHWnd(DWORD flags, HWND hwnd) override {
        if (flags != 0 || (hwnd && !IsWindow(hwnd)))
            return DDERR_INVALIDPARAMS;
        std::lock_guard<std::recursive_mutex> guard(DriverLock());
        window_ = hwnd;
        return DD_OK;
    }
    STDMETHODIMP GetHWnd(HWND* out) override {
        if (!out)
            return DDERR_INVALIDPARAMS;
        std::lock_guard<std::recursive_mutex> guard(DriverLock());
        *out = window_;
        return DD_OK;
    }
    STDMETHODIMP GetClipRect(RECT* out) override {
        if (!out)
            return DDERR_INVALIDPARAMS;
        HWND w;
        {
            std::lock_guard<std::recursive_mutex> guard(DriverLock());
            w = window_;
        }
        if (!w)
            return DDERR_NOHWND;
        user::WindowSnapshot snap;
        if (!user::QueryWindow(w, &snap))
            return DDERR_INVALIDOBJECT;
        *out = snap.visible ? snap.clientRect : RECT{};
        return DD_OK;
    }
    HWND Window() const { return window_; }

private:
    HWND window_ = nullptr;
};

void WriteCaptureHeader(SurfaceImpl* s);

// The card's blitter. A blit's pixels are in place when Blt returns, and the blitter is done with it at once,
// unless a test holds the blitter: then every blit into a video-memory surface is still drawing until the test
// lets it go. Held marks are rounds of the blitter; a release ends the round.
struct Blitter {
    std::mutex lock;
    std::condition_variable done;
    bool held = false;
    std::uint64_t round = 1;
};

Blitter& TheBlitter() {
    static Blitter* b = new Blitter;
    return *b;
}

class SurfaceImpl final : public com::RefCounted<com::Answers<IDirectDrawSurface, IID_IDirectDrawSurface>> {
public:
    std::shared_ptr<Device> device;
    std::uint32_t serial = g_nextSerial++;
    DWORD caps = 0;
    Format format = Format::Rgb32;
    int width = 0, height = 0;
    std::uint32_t pitch = 0;
    bool primary = false, video = false, lost = false;
    VideoBlock block;
    std::vector<std::uint8_t> system;
    DisplayMode mode{};
    bool locked = false;
    std::uint64_t drawingRound = 0; // the blitter's round of a blit into this surface not done yet (its lock)
    // A second-head ("VKL0") surface whose control header set its mirror up: the head shows the picture at
    // that place of the card's video memory, so a blit out of the surface reads it there.
    struct Mirror {
        std::uint32_t offset = 0, pitch = 0;
        Format format = Format::Yuy2;
    };
    std::optional<Mirror> mirror;
    std::vector<std::uint8_t> shadow; // a locked primary's pixels at the desktop depth
    RECT lockRect{};
    bool lockWrites = false;
    // While locked (or a DC is out) the card's video port keeps off the surface's memory: the CPU's accesses
    // through the pointer and the port's field writes never meet. The port owns the bookkeeping; this is the
    // surface's token there, given back at Unlock, ReleaseDC or destruction, whichever comes first.
    std::uint64_t cpuHold = 0;
    int cpuHoldCard = 0;
    void HoldForCpu() {
        if (primary || !video || cpuHold != 0)
            return;
        cpuHoldCard = CardIndex();
        cpuHold = Card(cpuHoldCard)
                      .Port()
                      .HoldMemory(Card(cpuHoldCard).FrameBufferAddress() + static_cast<std::uint64_t>(block.offset),
                                  static_cast<std::size_t>(pitch) * static_cast<std::size_t>(height));
    }
    void ReleaseForCpu() {
        if (cpuHold != 0)
            Card(cpuHoldCard).Port().ReleaseMemory(cpuHold);
        cpuHold = 0;
    }
    std::optional<DDCOLORKEY> keys[kKeySlots];
    ClipperImpl* clipper = nullptr;
    SurfaceImpl* front = nullptr;       // a back buffer's front surface
    std::vector<SurfaceImpl*> chain;    // the front's back buffers, in flip order (referenced)
    std::vector<SurfaceImpl*> attached; // surfaces attached with AddAttachedSurface (referenced)
    // Overlay state.
    bool shown = false;
    RECT overlaySource{}, overlayDest{};
    std::optional<std::uint32_t> overlayDestKey; // RGB
    std::optional<std::uint32_t> overlaySourceKey;
    int desktopId = 0;
    DWORD overlayFlags = 0;
    int shownIndex = 0; // the chain surface an autoflipping overlay showed last
    std::shared_ptr<gdi::Surface> image;

    SurfaceImpl() { BySerial()[serial] = this; }
    ~SurfaceImpl() override {
        std::lock_guard<std::recursive_mutex> guard(DriverLock());
        HideOverlay();
        BySerial().erase(serial);
        AllSurfaces().erase(this);
        if (device && device->primary == this)
            device->primary = nullptr;
        for (SurfaceImpl* b : chain) {
            b->front = nullptr;
            b->Release();
        }
        for (SurfaceImpl* a : attached)
            a->Release();
        if (clipper)
            clipper->Release();
        if (dc)
            DeleteDC(dc);
        ReleaseForCpu();
        FreeVideo(block);
    }

    std::uint8_t* Base() {
        if (primary)
            return nullptr;
        return video ? Card(CardIndex()).FrameBuffer() + block.offset : system.data();
    }
    int CardIndex() const { return device ? device->card : 0; }
    Plane OwnPlane() { return Plane{format, Base(), static_cast<std::ptrdiff_t>(pitch), width, height}; }
    // What a blit out of the surface reads: its own memory, or the picture its mirror shows.
    Plane SourcePlane() {
        if (!mirror)
            return OwnPlane();
        return Plane{mirror->format, Card(CardIndex()).FrameBuffer() + mirror->offset,
                     static_cast<std::ptrdiff_t>(mirror->pitch), width, height};
    }

    // The display driver's side of a second-head surface's control header: the GUID, the command (+16), the
    // parameter block's size (+20) and its address (+24). Command 1 asks for the block's size; once the block's
    // address is there, the head mirrors the video surface the block names (+0 address, +4 pitch, +8 FourCC),
    // or the command turns 2 when the block names no picture in this card's video memory.
    static constexpr std::uint32_t kMirrorBlockSize = 12;
    static constexpr GUID kMirrorGuid = {0x74B2AD81, 0x570B, 0x11D3, {0xB3, 0x11, 0x00, 0x60, 0x08, 0x96, 0x16, 0x6C}};
    void AnswerMirrorHeader() {
        mirror.reset();
        if (static_cast<std::size_t>(pitch) * static_cast<std::size_t>(height) < 28)
            return;
        std::uint8_t* header = Base();
        GUID guid;
        std::uint32_t command = 0, block = 0;
        std::memcpy(&guid, header, 16);
        std::memcpy(&command, header + 16, 4);
        std::memcpy(&block, header + 24, 4);
        if (!IsEqualGUID(guid, kMirrorGuid) || command != 1)
            return;
        std::memcpy(header + 20, &kMirrorBlockSize, 4);
        if (block == 0)
            return;
        // The block is the caller's memory: read only through the low arena, never as a bare pointer.
        std::uint32_t words[3] = {};
        if (win32::ReadLowArenaRange(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(block)), words,
                                     sizeof words))
            mirror = MirrorOf(words[0], words[1], words[2]);
        if (!mirror) {
            const std::uint32_t failed = 2;
            std::memcpy(header + 16, &failed, 4);
        }
    }
    // A picture of this surface's size in packed YUV inside the card's video memory.
    std::optional<Mirror> MirrorOf(std::uint32_t address, std::uint32_t linePitch, DWORD fourCc) {
        DDPIXELFORMAT pf{};
        pf.dwSize = sizeof pf;
        pf.dwFlags = DDPF_FOURCC;
        pf.dwFourCC = fourCc;
        const std::optional<Format> f = FormatFromPixelFormat(pf);
        if (!f || !IsPackedYuv(*f))
            return std::nullopt;
        const sim::DisplayCard& card = Card(CardIndex());
        const std::uint64_t start = reinterpret_cast<std::uintptr_t>(card.FrameBuffer());
        const std::uint64_t line = 2 * static_cast<std::uint64_t>(width);
        const std::uint64_t span =
            static_cast<std::uint64_t>(linePitch) * static_cast<std::uint64_t>(height - 1) + line;
        if (address < start || linePitch < line || address - start + span > card.FrameBufferSize())
            return std::nullopt;
        return Mirror{static_cast<std::uint32_t>(address - start), linePitch, *f};
    }
    SurfaceImpl* Front() { return front ? front : this; }
    bool Gone() { return lost || (front && front->lost); }

    // Lock held. The overlay shown now, in the desktop's compositor.
    void ShowOverlay() {
        desktop::OverlaySetup setup;
        if (!image || image->Width() != width || image->Height() != height)
            image = std::make_shared<gdi::Surface>(width, height);
        setup.surface = image;
        setup.source = overlaySource;
        const RECT m = device->MonitorRect();
        setup.destination = Offset(overlayDest, m.left, m.top);
        setup.useDestinationKey = overlayDestKey.has_value();
        setup.destinationKey = gdi::ColorFromPixel(overlayDestKey.value_or(0));
        // The hardware compares the key at the desktop's depth.
        const Format screen = device->primary ? device->primary->PixelFormatNow() : Format::Rgb32;
        setup.destinationKeyMask = screen == Format::Rgb16 ? 0xF8FCF8 : screen == Format::Rgb15 ? 0xF8F8F8 : 0xFFFFFF;
        setup.useSourceKey = overlaySourceKey.has_value();
        setup.sourceKey = gdi::ColorFromPixel(overlaySourceKey.value_or(0));
        const std::uint32_t id = serial;
        setup.refresh = [id] { RefreshOverlay(id); };
        if (desktopId == 0 || !desktop::UpdateOverlay(desktopId, setup))
            desktopId = desktop::AddOverlay(setup);
        shown = true;
        caps |= DDSCAPS_VISIBLE;
        device->shownOverlay = this;
    }
    void HideOverlay() {
        if (desktopId != 0)
            desktop::RemoveOverlay(desktopId);
        desktopId = 0;
        if (shown && device && device->shownOverlay == this)
            device->shownOverlay = nullptr;
        shown = false;
        caps &= ~static_cast<DWORD>(DDSCAPS_VISIBLE);
    }
    // The compositor's refresh: the shown surface's memory converted into the overlay's image.
    static void RefreshOverlay(std::uint32_t id) {
        std::lock_guard<std::recursive_mutex> guard(DriverLock());
        FollowMode();
        auto it = BySerial().find(id);
        if (it == BySerial().end() || !it->second->shown || it->second->Gone())
            return;
        SurfaceImpl* s = it->second;
        // Autoflipping, the overlay shows the surface of the chain the port filled last (bob: field by field).
        if ((s->overlayFlags & DDOVER_AUTOFLIP) && !s->chain.empty()) {
            const int filled = PortFilledIndex(s);
            if (filled >= 0 && filled <= static_cast<int>(s->chain.size()))
                s->shownIndex = filled;
        } else {
            s->shownIndex = 0;
        }
        const Plane from = s->shownIndex == 0 ? s->OwnPlane() : s->chain[s->shownIndex - 1]->OwnPlane();
        const RECT r = Intersect(s->overlaySource, RECT{0, 0, s->width, s->height});
        auto port = Card(s->CardIndex()).Port().HoldTargets();
        auto gdiLock = gdi::LockGdi();
        if (!Empty(r)) {
            const Plane to = PlaneOf(*s->image);
            ToArgb(from.format, from.Row(r.top), from.pitch, r.left, r.right - r.left, r.bottom - r.top,
                   to.Row(r.top) + 4 * r.left, to.pitch);
        }
    }

    // Lock held: the primary's planes to write (one through the clipper's window, or the screen), with the
    // offset from primary coordinates to the plane's and the clip there. Call before taking the GDI lock.
    struct PrimaryTarget {
        std::shared_ptr<gdi::Surface> surface;
        POINT offset{};
        RECT clip{};
        bool window = false;
    };
    bool PrimaryPlane(bool forWriting, PrimaryTarget* t) {
        const RECT m = device->MonitorRect();
        const RECT whole{0, 0, m.right - m.left, m.bottom - m.top};
        if (forWriting && clipper && clipper->Window()) {
            user::WindowSnapshot client, top;
            HWND root = GetAncestor(clipper->Window(), GA_ROOT);
            if (!user::QueryWindow(clipper->Window(), &client) ||
                !user::QueryWindow(root ? root : clipper->Window(), &top) || !top.surface)
                return false;
            t->surface = top.surface;
            t->offset = POINT{m.left - top.windowRect.left, m.top - top.windowRect.top};
            const RECT clip = client.visible ? client.clientRect : RECT{};
            t->clip = Intersect(Offset(clip, -top.windowRect.left, -top.windowRect.top),
                                Offset(whole, t->offset.x, t->offset.y));
            t->window = true;
            return true;
        }
        t->surface = desktop::Screen();
        const POINT o = desktop::ScreenOrigin();
        t->offset = POINT{m.left - o.x, m.top - o.y};
        t->clip = Offset(whole, t->offset.x, t->offset.y);
        return t->surface != nullptr;
    }

    HRESULT Usable() {
        FollowMode();
        if (Gone())
            return DDERR_SURFACELOST;
        return DD_OK;
    }

    // ---- IDirectDrawSurface
    STDMETHODIMP AddAttachedSurface(LPDIRECTDRAWSURFACE other) override {
        if (!other)
            return DDERR_INVALIDPARAMS;
        std::lock_guard<std::recursive_mutex> guard(DriverLock());
        SurfaceImpl* s = AsSurface(other);
        if (!s || s == this || s->primary || primary || s->device != device)
            return DDERR_CANNOTATTACHSURFACE;
        if (std::find(attached.begin(), attached.end(), s) != attached.end() ||
            std::find(chain.begin(), chain.end(), s) != chain.end())
            return DDERR_SURFACEALREADYATTACHED;
        s->AddRef();
        attached.push_back(s);
        return DD_OK;
    }

    STDMETHODIMP Blt(LPRECT dstRect, LPDIRECTDRAWSURFACE srcSurface, LPRECT srcRect, DWORD flags,
                     LPDDBLTFX fx) override {
        constexpr DWORD kKnown = DDBLT_ASYNC | DDBLT_COLORFILL | DDBLT_KEYDEST | DDBLT_KEYDESTOVERRIDE | DDBLT_KEYSRC |
                                 DDBLT_KEYSRCOVERRIDE | DDBLT_ROP | DDBLT_WAIT | DDBLT_DDFX;
        if (flags & ~kKnown)
            return DDERR_INVALIDPARAMS;
        const bool fill = (flags & DDBLT_COLORFILL) != 0;
        if ((flags & (DDBLT_COLORFILL | DDBLT_KEYSRCOVERRIDE | DDBLT_KEYDESTOVERRIDE | DDBLT_ROP | DDBLT_DDFX)) &&
            (!fx || fx->dwSize != sizeof(DDBLTFX)))
            return DDERR_INVALIDPARAMS;
        if ((flags & DDBLT_ROP) && fx->dwROP != SRCCOPY_ROP)
            return DDERR_UNSUPPORTED;
        if (!fill && !srcSurface)
            return DDERR_INVALIDPARAMS;
        // The blitter takes one blit into (or out of) a surface after the other.
        if (HRESULT hr = AwaitBlitter(fill ? nullptr : Known(srcSurface), (flags & DDBLT_WAIT) != 0); FAILED(hr))
            return hr;
        std::lock_guard<std::recursive_mutex> guard(DriverLock());
        if (HRESULT hr = Usable(); FAILED(hr))
            return hr;
        SurfaceImpl* src = fill ? nullptr : AsSurface(srcSurface);
        if (!fill && !src)
            return DDERR_INVALIDPARAMS;
        if (src && src->Gone())
            return DDERR_SURFACELOST;
        if (locked || (src && src->locked))
            return DDERR_SURFACEBUSY;
        const RECT dr = dstRect ? *dstRect : RECT{0, 0, Width(), Height()};
        // Through a clipper the destination may reach past the primary: the clipper cuts it.
        if (primary && clipper ? Empty(dr) : !Inside(dr, Width(), Height()))
            return DDERR_INVALIDRECT;
        RECT sr{};
        if (src) {
            sr = srcRect ? *srcRect : RECT{0, 0, src->Width(), src->Height()};
            if (!Inside(sr, src->Width(), src->Height()))
                return DDERR_INVALIDRECT;
        }
        BlitPlan plan;
        plan.src = sr;
        if (src && (flags & DDBLT_KEYSRCOVERRIDE) && fx->ddckSrcColorkey.dwColorSpaceHighValue == 0 &&
            (format == Format::Vkl4) && IsFieldCode(fx->ddckSrcColorkey.dwColorSpaceLowValue)) {
            // The display driver's field-merge copies into capture buffers.
            switch (fx->ddckSrcColorkey.dwColorSpaceLowValue) {
            case 0x8800C6:
                plan.rowPhase = 0;
                break;
            case 0x990066:
                plan.rowPhase = 1;
                break;
            case 0xAA0029: // as it is, from the top-left corner
                return CopyPlain(dr, src, sr);
            default:
                break;
            }
        } else {
            if (flags & (DDBLT_KEYSRC | DDBLT_KEYSRCOVERRIDE)) {
                if (!src)
                    return DDERR_INVALIDPARAMS;
                const auto& k = (flags & DDBLT_KEYSRCOVERRIDE) ? std::optional<DDCOLORKEY>(fx->ddckSrcColorkey)
                                                               : src->keys[kSrcBlt];
                if (!k)
                    return DDERR_NOCOLORKEY;
                plan.keys.source = PhysicalToRgb(src->PixelFormatNow(), k->dwColorSpaceLowValue);
            }
            if (flags & (DDBLT_KEYDEST | DDBLT_KEYDESTOVERRIDE)) {
                const auto& k =
                    (flags & DDBLT_KEYDESTOVERRIDE) ? std::optional<DDCOLORKEY>(fx->ddckDestColorkey) : keys[kDestBlt];
                if (!k)
                    return DDERR_NOCOLORKEY;
                plan.keys.destination = PhysicalToRgb(PixelFormatNow(), k->dwColorSpaceLowValue);
            }
        }
        return Transfer(dr, src, plan, fill ? std::optional<DWORD>(fx->dwFillColor) : std::nullopt);
    }

    static bool IsFieldCode(DWORD c) { return c == 0x8800C6 || c == 0x990066 || c == 0x660046 || c == 0xAA0029; }

    HRESULT CopyPlain(RECT dr, SurfaceImpl* src, RECT sr) {
        const LONG w = std::min(sr.right - sr.left, dr.right - dr.left),
                   h = std::min(sr.bottom - sr.top, dr.bottom - dr.top);
        BlitPlan plan;
        plan.src = RECT{sr.left, sr.top, sr.left + w, sr.top + h};
        return Transfer(RECT{dr.left, dr.top, dr.left + w, dr.top + h}, src, plan, std::nullopt);
    }

    // Lock held; rectangles checked. Copies (or fills) into this surface.
    HRESULT Transfer(RECT dr, SurfaceImpl* src, BlitPlan plan, std::optional<DWORD> fill) {
        PrimaryTarget target, source;
        if (primary && !PrimaryPlane(true, &target))
            return DDERR_GENERIC;
        if (src && src->primary && !src->PrimaryPlane(false, &source))
            return DDERR_GENERIC;
        auto port = Card(CardIndex()).Port().HoldTargets();
        auto gdiLock = gdi::LockGdi();
        Plane d = primary ? PlaneOf(*target.surface) : OwnPlane();
        plan.dst = primary ? Offset(dr, target.offset.x, target.offset.y) : dr;
        plan.clip = primary ? target.clip : RECT{0, 0, width, height};
        if (fill) {
            DWORD value = *fill;
            if (primary)
                value = PhysicalToRgb(PixelFormatNow(), value);
            Fill(d, Intersect(plan.dst, plan.clip), value);
        } else {
            Plane s = src->primary ? PlaneOf(*source.surface) : src->SourcePlane();
            if (src->primary)
                plan.src = Offset(plan.src, source.offset.x, source.offset.y);
            Blit(d, s, plan);
        }
        gdiLock.unlock();
        port.unlock();
        if (primary && target.window)
            desktop::OverlayChanged(0);
        if (video && !primary) {
            Blitter& b = TheBlitter();
            std::lock_guard<std::mutex> blitter(b.lock);
            drawingRound = b.held ? b.round : 0;
        }
        return DD_OK;
    }

    // The surface behind a caller's pointer, looked up under the driver's lock; the caller's reference keeps it
    // alive while a blit waits for the blitter without that lock.
    static SurfaceImpl* Known(IDirectDrawSurface* s) {
        std::lock_guard<std::recursive_mutex> guard(DriverLock());
        return AsSurface(s);
    }
    bool DrawingLocked(const Blitter& b) const { return b.held && drawingRound == b.round; }
    bool Drawing() const {
        Blitter& b = TheBlitter();
        std::lock_guard<std::mutex> blitter(b.lock);
        return DrawingLocked(b);
    }
    // Waits (without the driver's lock) until the blitter is done with this surface and `other`; without
    // `wait`, answers DDERR_WASSTILLDRAWING while it is not.
    HRESULT AwaitBlitter(const SurfaceImpl* other, bool wait) const {
        Blitter& b = TheBlitter();
        std::unique_lock<std::mutex> blitter(b.lock);
        auto free = [&] { return !DrawingLocked(b) && (other == nullptr || !other->DrawingLocked(b)); };
        if (free())
            return DD_OK;
        if (!wait)
            return DDERR_WASSTILLDRAWING;
        b.done.wait(blitter, free);
        return DD_OK;
    }

    STDMETHODIMP BltFast(DWORD x, DWORD y, LPDIRECTDRAWSURFACE srcSurface, LPRECT srcRect, DWORD trans) override {
        if (!srcSurface || (trans & ~(DDBLTFAST_SRCCOLORKEY | DDBLTFAST_DESTCOLORKEY | DDBLTFAST_WAIT)) ||
            ((trans & DDBLTFAST_SRCCOLORKEY) && (trans & DDBLTFAST_DESTCOLORKEY)))
            return DDERR_INVALIDPARAMS;
        if (HRESULT hr = AwaitBlitter(Known(srcSurface), (trans & DDBLTFAST_WAIT) != 0); FAILED(hr))
            return hr;
        std::lock_guard<std::recursive_mutex> guard(DriverLock());
        if (HRESULT hr = Usable(); FAILED(hr))
            return hr;
        SurfaceImpl* src = AsSurface(srcSurface);
        if (!src)
            return DDERR_INVALIDPARAMS;
        if (src->Gone())
            return DDERR_SURFACELOST;
        if (clipper)
            return DDERR_BLTFASTCANTCLIP;
        if (locked || src->locked)
            return DDERR_SURFACEBUSY;
        const RECT sr = srcRect ? *srcRect : RECT{0, 0, src->Width(), src->Height()};
        if (!Inside(sr, src->Width(), src->Height()))
            return DDERR_INVALIDRECT;
        const RECT dr{static_cast<LONG>(x), static_cast<LONG>(y), static_cast<LONG>(x) + (sr.right - sr.left),
                      static_cast<LONG>(y) + (sr.bottom - sr.top)};
        if (x > 0x7FFFFFFF || y > 0x7FFFFFFF || !Inside(dr, Width(), Height()))
            return DDERR_INVALIDRECT;
        BlitPlan plan;
        plan.src = sr;
        if (trans & DDBLTFAST_SRCCOLORKEY) {
            if (!src->keys[kSrcBlt])
                return DDERR_NOCOLORKEY;
            plan.keys.source = PhysicalToRgb(src->PixelFormatNow(), src->keys[kSrcBlt]->dwColorSpaceLowValue);
        }
        if (trans & DDBLTFAST_DESTCOLORKEY) {
            if (!keys[kDestBlt])
                return DDERR_NOCOLORKEY;
            plan.keys.destination = PhysicalToRgb(PixelFormatNow(), keys[kDestBlt]->dwColorSpaceLowValue);
        }
        return Transfer(dr, src, plan, std::nullopt);
    }

    STDMETHODIMP Flip(LPDIRECTDRAWSURFACE override, DWORD flags) override {
        if (flags & ~(DDFLIP_WAIT | DDFLIP_EVEN | DDFLIP_ODD))
            return DDERR_INVALIDPARAMS;
        std::lock_guard<std::recursive_mutex> guard(DriverLock());
        if (HRESULT hr = Usable(); FAILED(hr))
            return hr;
        if (front || chain.empty())
            return DDERR_NOTFLIPPABLE;
        std::size_t target = 0; // flip to the next surface in the chain
        if (override) {
            SurfaceImpl* o = AsSurface(override);
            auto it = std::find(chain.begin(), chain.end(), o);
            if (it == chain.end())
                return DDERR_INVALIDPARAMS;
            target = static_cast<std::size_t>(it - chain.begin());
        }
        if (locked)
            return DDERR_SURFACEBUSY;
        for (SurfaceImpl* b : chain)
            if (b->locked)
                return DDERR_SURFACEBUSY;
        // The memory turns round the chain: the front takes the target's, the surfaces in between move on one.
        std::vector<SurfaceImpl*> ring{this};
        ring.insert(ring.end(), chain.begin(), chain.end());
        for (std::size_t n = 0; n <= target; ++n) {
            VideoBlock first = ring[0]->block;
            std::vector<std::uint8_t> firstSystem = std::move(ring[0]->system);
            for (std::size_t i = 0; i + 1 < ring.size(); ++i) {
                ring[i]->block = ring[i + 1]->block;
                ring[i]->system = std::move(ring[i + 1]->system);
            }
            ring.back()->block = first;
            ring.back()->system = std::move(firstSystem);
        }
        PortTargetsChanged(this);
        return DD_OK;
    }

    STDMETHODIMP GetAttachedSurface(LPDDSCAPS wanted, LPDIRECTDRAWSURFACE* out) override {
        if (!wanted || !out)
            return DDERR_INVALIDPARAMS;
        *out = nullptr;
        std::lock_guard<std::recursive_mutex> guard(DriverLock());
        std::vector<SurfaceImpl*> candidates = chain;
        candidates.insert(candidates.end(), attached.begin(), attached.end());
        if (front) { // a back buffer's next surface in the chain
            auto& c = front->chain;
            auto it = std::find(c.begin(), c.end(), this);
            candidates = {(it + 1 != c.end()) ? *(it + 1) : front};
        }
        for (SurfaceImpl* s : candidates) {
            if ((s->caps & wanted->dwCaps) == wanted->dwCaps) {
                s->AddRef();
                *out = s;
                return DD_OK;
            }
        }
        return DDERR_NOTFOUND;
    }

    STDMETHODIMP GetBltStatus(DWORD flags) override {
        if (flags != DDGBS_CANBLT && flags != DDGBS_ISBLTDONE)
            return DDERR_INVALIDPARAMS;
        std::lock_guard<std::recursive_mutex> guard(DriverLock());
        if (HRESULT hr = Usable(); FAILED(hr))
            return hr;
        // A locked surface cannot be blitted to; a blit the blitter has not finished is still drawing.
        if (flags == DDGBS_CANBLT)
            return locked ? DDERR_SURFACEBUSY : DD_OK;
        return Drawing() ? DDERR_WASSTILLDRAWING : DD_OK;
    }

    STDMETHODIMP GetCaps(LPDDSCAPS out) override {
        if (!out)
            return DDERR_INVALIDPARAMS;
        std::lock_guard<std::recursive_mutex> guard(DriverLock());
        out->dwCaps = caps;
        return DD_OK;
    }

    STDMETHODIMP GetClipper(LPDIRECTDRAWCLIPPER* out) override {
        if (!out)
            return DDERR_INVALIDPARAMS;
        std::lock_guard<std::recursive_mutex> guard(DriverLock());
        *out = clipper;
        if (!clipper)
            return DDERR_NOCLIPPERATTACHED;
        clipper->AddRef();
        return DD_OK;
    }

    STDMETHODIMP GetColorKey(DWORD flags, LPDDCOLORKEY out) override {
        const int slot = SlotOf(flags);
        if (!out || slot < 0 || (flags & DDCKEY_COLORSPACE))
            return DDERR_INVALIDPARAMS;
        std::lock_guard<std::recursive_mutex> guard(DriverLock());
        if (HRESULT hr = Usable(); FAILED(hr))
            return hr;
        if (!keys[slot])
            return DDERR_NOCOLORKEY;
        *out = *keys[slot];
        return DD_OK;
    }

    STDMETHODIMP GetDC(HDC* out) override {
        if (!out)
            return DDERR_INVALIDPARAMS;
        *out = nullptr;
        std::lock_guard<std::recursive_mutex> guard(DriverLock());
        if (HRESULT hr = Usable(); FAILED(hr))
            return hr;
        if (dc)
            return DDERR_DCALREADYCREATED;
        if (locked)
            return DDERR_SURFACEBUSY;
        if (primary || !IsRgb(format))
            return DDERR_CANTCREATEDC;
        auto port = Card(CardIndex()).Port().HoldTargets();
        auto gdiLock = gdi::LockGdi();
        if (format == Format::Rgb32) {
            dcSurface = std::make_shared<gdi::Surface>(width, height, Base(), static_cast<std::ptrdiff_t>(pitch));
        } else {
            // GDI paints 32-bit pixels: a copy at 32 bits, stored back at ReleaseDC.
            dcSurface = std::make_shared<gdi::Surface>(width, height);
            const Plane to = PlaneOf(*dcSurface);
            ToArgb(format, Base(), pitch, 0, width, height, to.base, to.pitch);
        }
        gdiLock.unlock();
        port.unlock();
        dc = gdi::CreateSurfaceDC(dcSurface, POINT{0, 0}, {RECT{0, 0, width, height}});
        if (!dc) {
            dcSurface.reset();
            return DDERR_CANTCREATEDC;
        }
        locked = true;
        HoldForCpu();
        *out = dc;
        return DD_OK;
    }
    STDMETHODIMP ReleaseDC(HDC hdc) override {
        std::lock_guard<std::recursive_mutex> guard(DriverLock());
        if (!dc)
            return DDERR_NODC;
        if (hdc != dc)
            return DDERR_INVALIDPARAMS;
        DeleteDC(dc);
        dc = nullptr;
        locked = false;
        if (format != Format::Rgb32 && !Gone()) {
            auto port = Card(CardIndex()).Port().HoldTargets();
            auto gdiLock = gdi::LockGdi();
            const Plane from = PlaneOf(*dcSurface);
            FromArgb(format, from.base, from.pitch, Base(), pitch, 0, width, height);
        }
        ReleaseForCpu();
        dcSurface.reset();
        return DD_OK;
    }
    HDC dc = nullptr;
    std::shared_ptr<gdi::Surface> dcSurface;

    STDMETHODIMP GetFlipStatus(DWORD flags) override {
        if (flags != DDGFS_CANFLIP && flags != DDGFS_ISFLIPDONE)
            return DDERR_INVALIDPARAMS;
        std::lock_guard<std::recursive_mutex> guard(DriverLock());
        if (HRESULT hr = Usable(); FAILED(hr))
            return hr;
        if (Front()->chain.empty())
            return DDERR_NOTFLIPPABLE;
        return DD_OK;
    }

    STDMETHODIMP GetOverlayPosition(LPLONG x, LPLONG y) override {
        if (!x || !y)
            return DDERR_INVALIDPARAMS;
        std::lock_guard<std::recursive_mutex> guard(DriverLock());
        if (!(caps & DDSCAPS_OVERLAY))
            return DDERR_NOTAOVERLAYSURFACE;
        if (!shown)
            return DDERR_OVERLAYNOTVISIBLE;
        *x = overlayDest.left;
        *y = overlayDest.top;
        return DD_OK;
    }

    Format PixelFormatNow() {
        if (primary)
            return FormatForDepth(mode.bitsPerPixel).value_or(Format::Rgb32);
        return format;
    }

    STDMETHODIMP GetPixelFormat(LPDDPIXELFORMAT out) override {
        if (!out)
            return DDERR_INVALIDPARAMS;
        std::lock_guard<std::recursive_mutex> guard(DriverLock());
        *out = PixelFormatOf(PixelFormatNow());
        return DD_OK;
    }

    int Width() { return width; }
    int Height() { return height; }

    void Describe(DDSURFACEDESC* d) {
        std::memset(d, 0, sizeof *d);
        d->dwSize = sizeof *d;
        d->dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PITCH | DDSD_PIXELFORMAT;
        d->dwWidth = static_cast<DWORD>(width);
        d->dwHeight = static_cast<DWORD>(height);
        d->lPitch = static_cast<LONG>(primary ? width * BytesPerPixel(PixelFormatNow()) : static_cast<int>(pitch));
        d->ddpfPixelFormat = PixelFormatOf(PixelFormatNow());
        d->ddsCaps.dwCaps = caps;
        d->dwBackBufferCount = static_cast<DWORD>(chain.size());
        if (!chain.empty())
            d->dwFlags |= DDSD_BACKBUFFERCOUNT;
        const DWORD keyFlags[kKeySlots] = {DDSD_CKDESTBLT, DDSD_CKDESTOVERLAY, DDSD_CKSRCBLT, DDSD_CKSRCOVERLAY};
        DDCOLORKEY* keyFields[kKeySlots] = {&d->ddckCKDestBlt, &d->ddckCKDestOverlay, &d->ddckCKSrcBlt,
                                            &d->ddckCKSrcOverlay};
        for (int i = 0; i < kKeySlots; ++i)
            if (keys[i]) {
                d->dwFlags |= keyFlags[i];
                *keyFields[i] = *keys[i];
            }
    }

    STDMETHODIMP GetSurfaceDesc(LPDDSURFACEDESC out) override {
        if (!out || out->dwSize != sizeof(DDSURFACEDESC))
            return DDERR_INVALIDPARAMS;
        std::lock_guard<std::recursive_mutex> guard(DriverLock());
        Describe(out);
        return DD_OK;
    }

    STDMETHODIMP IsLost() override {
        std::lock_guard<std::recursive_mutex> guard(DriverLock());
        return Usable();
    }

    STDMETHODIMP Lock(LPRECT rect, LPDDSURFACEDESC desc, DWORD flags, HANDLE) override {
        if (!desc || desc->dwSize != sizeof(DDSURFACEDESC) ||
            (flags & ~(DDLOCK_WAIT | DDLOCK_READONLY | DDLOCK_WRITEONLY | DDLOCK_NOSYSLOCK)))
            return DDERR_INVALIDPARAMS;
        // The CPU sees the surface once the blitter has written it.
        if (HRESULT hr = AwaitBlitter(nullptr, (flags & DDLOCK_WAIT) != 0); FAILED(hr))
            return hr;
        std::lock_guard<std::recursive_mutex> guard(DriverLock());
        if (HRESULT hr = Usable(); FAILED(hr))
            return hr;
        const RECT r = rect ? *rect : RECT{0, 0, width, height};
        if (!Inside(r, width, height))
            return DDERR_INVALIDRECT;
        if (locked)
            return DDERR_SURFACEBUSY;
        Describe(desc);
        desc->dwFlags |= DDSD_LPSURFACE;
        const int bpp = BytesPerPixel(PixelFormatNow());
        if (primary) {
            // The monitor's part of the screen at the desktop depth, written back at Unlock.
            PrimaryTarget t;
            if (!PrimaryPlane(false, &t))
                return DDERR_GENERIC;
            shadow.assign(static_cast<std::size_t>(width) * height * bpp, 0);
            auto gdiLock = gdi::LockGdi();
            const Plane screen = PlaneOf(*t.surface);
            BlitPlan plan;
            plan.dst = plan.clip = RECT{0, 0, width, height};
            plan.src = Offset(plan.dst, t.offset.x, t.offset.y);
            if (Inside(plan.src, screen.width, screen.height))
                Blit(Plane{PixelFormatNow(), shadow.data(), static_cast<std::ptrdiff_t>(width) * bpp, width, height},
                     screen, plan);
            desc->lpSurface = shadow.data() + (static_cast<std::size_t>(r.top) * width + r.left) * bpp;
            desc->lPitch = width * bpp;
        } else {
            desc->lpSurface = Base() + static_cast<std::size_t>(r.top) * pitch + static_cast<std::size_t>(r.left) * bpp;
        }
        HoldForCpu();
        locked = true;
        lockRect = r;
        lockWrites = !(flags & DDLOCK_READONLY);
        return DD_OK;
    }

    STDMETHODIMP Restore() override {
        std::lock_guard<std::recursive_mutex> guard(DriverLock());
        const DisplayMode now = FollowMode(CardIndex());
        if (front)
            return front->Restore();
        if (!lost)
            return DD_OK;
        if (!(now == mode))
            return DDERR_WRONGMODE;
        std::vector<SurfaceImpl*> all{this};
        all.insert(all.end(), chain.begin(), chain.end());
        for (SurfaceImpl* s : all)
            if (s->video && !AllocVideo(CardIndex(), s->pitch * static_cast<std::uint32_t>(s->height), &s->block)) {
                for (SurfaceImpl* t : all)
                    FreeVideo(t->block);
                return DDERR_OUTOFVIDEOMEMORY;
            }
        for (SurfaceImpl* s : all) {
            s->lost = false;
            WriteCaptureHeader(s);
        }
        return DD_OK;
    }

    STDMETHODIMP SetClipper(LPDIRECTDRAWCLIPPER c) override {
        std::lock_guard<std::recursive_mutex> guard(DriverLock());
        auto* impl = static_cast<ClipperImpl*>(c);
        if (!impl && !clipper)
            return DDERR_NOCLIPPERATTACHED;
        if (impl)
            impl->AddRef();
        if (clipper)
            clipper->Release();
        clipper = impl;
        return DD_OK;
    }

    STDMETHODIMP SetColorKey(DWORD flags, LPDDCOLORKEY key) override {
        const int slot = SlotOf(flags);
        if (slot < 0)
            return DDERR_INVALIDPARAMS;
        if (flags & DDCKEY_COLORSPACE)
            return DDERR_UNSUPPORTED; // key ranges: the hardware compares one value
        std::lock_guard<std::recursive_mutex> guard(DriverLock());
        if (HRESULT hr = Usable(); FAILED(hr))
            return hr;
        if ((slot == kDestOverlay && !primary) || (slot == kSrcOverlay && !(caps & DDSCAPS_OVERLAY)))
            return DDERR_INVALIDPARAMS;
        if (key)
            keys[slot] = DDCOLORKEY{key->dwColorSpaceLowValue, key->dwColorSpaceLowValue};
        else
            keys[slot].reset();
        if (slot == kDestOverlay && device->shownOverlay && device->shownOverlay->overlayDestKeyFromPrimary)
            device->shownOverlay->ApplyPrimaryKey(this);
        return DD_OK;
    }
    bool overlayDestKeyFromPrimary = false;
    void ApplyPrimaryKey(SurfaceImpl* prim) {
        if (prim->keys[kDestOverlay])
            overlayDestKey = PhysicalToRgb(prim->PixelFormatNow(), prim->keys[kDestOverlay]->dwColorSpaceLowValue);
        else
            overlayDestKey.reset();
        ShowOverlay();
    }

    STDMETHODIMP SetOverlayPosition(LONG x, LONG y) override {
        std::lock_guard<std::recursive_mutex> guard(DriverLock());
        if (!(caps & DDSCAPS_OVERLAY))
            return DDERR_NOTAOVERLAYSURFACE;
        if (HRESULT hr = Usable(); FAILED(hr))
            return hr;
        if (!shown)
            return DDERR_OVERLAYNOTVISIBLE;
        const RECT m = device->MonitorRect();
        const RECT moved = Offset(overlayDest, x - overlayDest.left, y - overlayDest.top);
        if (!Inside(moved, m.right - m.left, m.bottom - m.top))
            return DDERR_INVALIDPOSITION;
        overlayDest = moved;
        ShowOverlay();
        return DD_OK;
    }

    STDMETHODIMP Unlock(LPVOID) override {
        std::lock_guard<std::recursive_mutex> guard(DriverLock());
        if (!locked)
            return DDERR_NOTLOCKED;
        locked = false;
        ReleaseForCpu();
        if (format == Format::Vkl0 && video && lockWrites && !Gone())
            AnswerMirrorHeader();
        if (primary && lockWrites && !lost) {
            PrimaryTarget t;
            if (PrimaryPlane(false, &t)) {
                auto gdiLock = gdi::LockGdi();
                const int bpp = BytesPerPixel(PixelFormatNow());
                BlitPlan plan;
                plan.src = lockRect;
                plan.dst = Offset(lockRect, t.offset.x, t.offset.y);
                plan.clip = t.clip;
                Blit(PlaneOf(*t.surface),
                     Plane{PixelFormatNow(), shadow.data(), static_cast<std::ptrdiff_t>(width) * bpp, width, height},
                     plan);
            }
        }
        shadow.clear();
        return Gone() ? DDERR_SURFACELOST : DD_OK;
    }

    STDMETHODIMP UpdateOverlay(LPRECT srcRect, LPDIRECTDRAWSURFACE dest, LPRECT dstRect, DWORD flags,
                               LPDDOVERLAYFX fx) override {
        constexpr DWORD kKnown = DDOVER_HIDE | DDOVER_SHOW | DDOVER_KEYDEST | DDOVER_KEYDESTOVERRIDE | DDOVER_KEYSRC |
                                 DDOVER_KEYSRCOVERRIDE | DDOVER_DDFX | DDOVER_AUTOFLIP | DDOVER_BOB;
        if ((flags & ~kKnown) || ((flags & DDOVER_HIDE) && (flags & DDOVER_SHOW)) || !dest)
            return DDERR_INVALIDPARAMS;
        if ((flags & (DDOVER_KEYDESTOVERRIDE | DDOVER_KEYSRCOVERRIDE | DDOVER_DDFX)) &&
            (!fx || fx->dwSize != sizeof(DDOVERLAYFX)))
            return DDERR_INVALIDPARAMS;
        std::lock_guard<std::recursive_mutex> guard(DriverLock());
        if (!(caps & DDSCAPS_OVERLAY))
            return DDERR_NOTAOVERLAYSURFACE;
        if (front)
            return DDERR_INVALIDPARAMS; // the front of the chain is the overlay
        SurfaceImpl* prim = AsSurface(dest);
        if (!prim || !prim->primary || prim->device != device)
            return DDERR_INVALIDSURFACETYPE;
        if (HRESULT hr = Usable(); FAILED(hr))
            return hr;
        if (prim->Gone())
            return DDERR_SURFACELOST;
        if (flags & DDOVER_HIDE) {
            HideOverlay();
            return DD_OK;
        }
        const RECT sr = srcRect ? *srcRect : RECT{0, 0, width, height};
        const RECT dr = dstRect ? *dstRect : RECT{0, 0, prim->width, prim->height};
        if (!Inside(sr, width, height) || !Inside(dr, prim->width, prim->height))
            return DDERR_INVALIDRECT;
        // Stretch factors in thousandths, both ways, against the limits GetCaps reports.
        const long long sx = 1000LL * (dr.right - dr.left) / (sr.right - sr.left);
        const long long sy = 1000LL * (dr.bottom - dr.top) / (sr.bottom - sr.top);
        if (sx < kMinStretch || sx > kMaxStretch || sy < kMinStretch || sy > kMaxStretch)
            return DDERR_UNSUPPORTED;
        const bool show = (flags & DDOVER_SHOW) || shown;
        if (show && device->shownOverlay && device->shownOverlay != this)
            return DDERR_OUTOFCAPS;
        std::optional<std::uint32_t> dk, sk;
        overlayDestKeyFromPrimary = false;
        if (flags & DDOVER_KEYDESTOVERRIDE) {
            dk = PhysicalToRgb(prim->PixelFormatNow(), fx->dckDestColorkey.dwColorSpaceLowValue);
        } else if (flags & DDOVER_KEYDEST) {
            if (!prim->keys[kDestOverlay])
                return DDERR_NOCOLORKEY;
            dk = PhysicalToRgb(prim->PixelFormatNow(), prim->keys[kDestOverlay]->dwColorSpaceLowValue);
            overlayDestKeyFromPrimary = true;
        }
        if (flags & DDOVER_KEYSRCOVERRIDE) {
            sk = PhysicalToRgb(format, fx->dckSrcColorkey.dwColorSpaceLowValue);
        } else if (flags & DDOVER_KEYSRC) {
            if (!keys[kSrcOverlay])
                return DDERR_NOCOLORKEY;
            sk = PhysicalToRgb(format, keys[kSrcOverlay]->dwColorSpaceLowValue);
        }
        overlaySource = sr;
        overlayDest = dr;
        overlayDestKey = dk;
        overlaySourceKey = sk;
        overlayFlags = flags;
        if (show)
            ShowOverlay();
        return DD_OK;
    }

    static constexpr long long kMinStretch = 250, kMaxStretch = 8000;
};

SurfaceImpl* AsSurface(IDirectDrawSurface* s) {
    // Every IDirectDrawSurface of this process is a SurfaceImpl.
    auto* impl = static_cast<SurfaceImpl*>(s);
    return impl && AllSurfaces().count(impl) ? impl : nullptr;
}

void LoseSurface(SurfaceImpl* s) {
    if (!s->primary && !s->video)
        return;
    s->HideOverlay();
    s->lost = true;
    s->mirror.reset();
    FreeVideo(s->block);
    PortTargetsChanged(s->Front());
}

bool SurfaceChainView(SurfaceImpl* s, int index, SurfaceView* out) {
    if (!s || s->Gone() || s->primary || !s->video)
        return false;
    SurfaceImpl* f = s->Front();
    SurfaceImpl* which = index == 0 ? f : (index <= static_cast<int>(f->chain.size()) ? f->chain[index - 1] : nullptr);
    if (!which)
        return false;
    out->format = which->format;
    out->base = which->Base();
    out->physical = Card(which->CardIndex()).FrameBufferAddress() + static_cast<std::uint64_t>(which->block.offset);
    out->width = which->width;
    out->height = which->height;
    out->pitch = which->pitch;
    return true;
}

bool SurfaceHasCaps(SurfaceImpl* s, DWORD caps) {
    return s && (s->caps & caps) == caps;
}

std::shared_ptr<Device> SurfaceDevice(SurfaceImpl* s) {
    return s ? s->device : nullptr;
}

HRESULT CreateClipperObject(LPDIRECTDRAWCLIPPER* out) {
    return com::QueryNewObject(new ClipperImpl, IID_IDirectDrawClipper, reinterpret_cast<void**>(out));
}

// The display driver's header of a capture-buffer ("VKL1") surface in video memory, which the MJPEG codec's
// driver reads: 16 bytes zero, two words it writes (16, 24), the block's size in KiB (20) and its offset in the
// frame buffer (28).
void WriteCaptureHeader(SurfaceImpl* s) {
    if (!s->video || s->format != Format::Vkl1)
        return;
    const std::uint32_t bytes = s->pitch * static_cast<std::uint32_t>(s->height);
    if (bytes < 32)
        return;
    std::uint32_t words[8] = {0, 0, 0, 0, 0, bytes / 1024, 0, s->block.offset};
    std::memcpy(s->Base(), words, sizeof words);
}

HRESULT CreateSurfaceOn(const std::shared_ptr<Device>& device, LPDDSURFACEDESC desc, LPDIRECTDRAWSURFACE* out) {
    if (!(desc->dwFlags & DDSD_CAPS))
        return DDERR_INVALIDPARAMS;
    DWORD caps = desc->ddsCaps.dwCaps;
    const DisplayMode mode = FollowMode(device ? device->card : 0);
    const bool primary = (caps & DDSCAPS_PRIMARYSURFACE) != 0;
    const bool overlay = (caps & DDSCAPS_OVERLAY) != 0;
    const bool flip = (caps & DDSCAPS_FLIP) != 0;
    if ((primary && overlay) || (overlay && (caps & DDSCAPS_OFFSCREENPLAIN)) ||
        ((caps & DDSCAPS_SYSTEMMEMORY) && (caps & (DDSCAPS_VIDEOMEMORY | DDSCAPS_OVERLAY | DDSCAPS_VIDEOPORT))) ||
        (caps & (DDSCAPS_BACKBUFFER | DDSCAPS_FRONTBUFFER | DDSCAPS_VISIBLE)))
        return DDERR_INVALIDCAPS;
    if (flip != ((desc->dwFlags & DDSD_BACKBUFFERCOUNT) != 0) || (flip && !(caps & DDSCAPS_COMPLEX)))
        return DDERR_INVALIDCAPS;
    const DWORD backs = flip ? desc->dwBackBufferCount : 0;
    if (flip && (backs < 1 || backs > 3))
        return DDERR_INVALIDPARAMS;
    if (overlay && !Options().overlay)
        return DDERR_NOOVERLAYHW;
    if (overlay && !Options().overlaySurfaces)
        return DDERR_OUTOFCAPS;
    if ((caps & DDSCAPS_VIDEOPORT) && !Options().videoPort)
        return DDERR_INVALIDCAPS;
    auto made = [&](SurfaceImpl* s) {
        s->device = device;
        s->mode = mode;
        AllSurfaces().insert(s);
    };
    if (primary) {
        if (desc->dwFlags & (DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT))
            return DDERR_INVALIDPARAMS;
        if (flip)
            return DDERR_NOEXCLUSIVEMODE; // page flipping of the desktop is not offered
        if (device->primary)
            return DDERR_PRIMARYSURFACEALREADYEXISTS;
        if (!FormatForDepth(mode.bitsPerPixel))
            return DDERR_UNSUPPORTEDFORMAT;
        auto* s = new SurfaceImpl;
        made(s);
        const RECT m = device->MonitorRect();
        s->primary = true;
        s->caps =
            DDSCAPS_PRIMARYSURFACE | DDSCAPS_VISIBLE | DDSCAPS_FRONTBUFFER | DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM;
        s->width = m.right - m.left;
        s->height = m.bottom - m.top;
        s->format = *FormatForDepth(mode.bitsPerPixel);
        device->primary = s;
        return com::QueryNewObject(s, IID_IDirectDrawSurface, reinterpret_cast<void**>(out));
    }
    if ((desc->dwFlags & (DDSD_WIDTH | DDSD_HEIGHT)) != (DDSD_WIDTH | DDSD_HEIGHT) || desc->dwWidth == 0 ||
        desc->dwHeight == 0)
        return DDERR_INVALIDPARAMS;
    if (desc->dwWidth > 4096 || desc->dwHeight > 4096)
        return DDERR_TOOBIGSIZE;
    Format format = FormatForDepth(mode.bitsPerPixel).value_or(Format::Rgb32);
    if (desc->dwFlags & DDSD_PIXELFORMAT) {
        auto f = FormatFromPixelFormat(desc->ddpfPixelFormat);
        if (!f)
            return DDERR_INVALIDPIXELFORMAT;
        format = *f;
    }
    if (overlay && IsRgb(format) && format != FormatForDepth(mode.bitsPerPixel))
        return DDERR_INVALIDPIXELFORMAT; // RGB overlays only at the desktop's own depth
    if (IsPackedYuv(format) && (desc->dwWidth & 1))
        return DDERR_INVALIDPARAMS;
    const bool video = !(caps & DDSCAPS_SYSTEMMEMORY);
    if (!(caps & (DDSCAPS_OFFSCREENPLAIN | DDSCAPS_OVERLAY)))
        caps |= DDSCAPS_OFFSCREENPLAIN;
    if (video)
        caps |= DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM;
    const std::uint32_t pitch =
        (static_cast<std::uint32_t>(desc->dwWidth) * static_cast<std::uint32_t>(BytesPerPixel(format)) + 63) & ~63u;
    const std::uint32_t bytes = pitch * desc->dwHeight;
    std::vector<SurfaceImpl*> made_list;
    auto undo = [&] {
        for (SurfaceImpl* s : made_list) {
            AllSurfaces().erase(s);
            delete s;
        }
    };
    for (DWORD i = 0; i <= backs; ++i) {
        auto* s = new SurfaceImpl;
        made_list.push_back(s);
        s->device = device;
        s->mode = mode;
        s->format = format;
        s->width = static_cast<int>(desc->dwWidth);
        s->height = static_cast<int>(desc->dwHeight);
        s->pitch = pitch;
        s->video = video;
        s->caps = caps;
        if (flip)
            s->caps |= i == 0 ? DDSCAPS_FRONTBUFFER : DDSCAPS_BACKBUFFER;
        if (video) {
            if (!AllocVideo(s->CardIndex(), bytes, &s->block)) {
                for (SurfaceImpl* t : made_list)
                    FreeVideo(t->block);
                undo();
                return DDERR_OUTOFVIDEOMEMORY;
            }
            WriteCaptureHeader(s);
        } else {
            s->system.assign(bytes, 0);
        }
        AllSurfaces().insert(s);
    }
    SurfaceImpl* first = made_list[0];
    const std::pair<DWORD, int> keyFields[] = {
        {DDSD_CKDESTBLT, kDestBlt}, {DDSD_CKSRCBLT, kSrcBlt}, {DDSD_CKSRCOVERLAY, kSrcOverlay}};
    const DDCOLORKEY* values[] = {&desc->ddckCKDestBlt, &desc->ddckCKSrcBlt, &desc->ddckCKSrcOverlay};
    for (int i = 0; i < 3; ++i)
        if (desc->dwFlags & keyFields[i].first)
            first->keys[keyFields[i].second] = *values[i];
    for (std::size_t i = 1; i < made_list.size(); ++i) {
        made_list[i]->front = first;
        made_list[i]->AddRef(); // held by the front
        first->chain.push_back(made_list[i]);
    }
    return com::QueryNewObject(first, IID_IDirectDrawSurface, reinterpret_cast<void**>(out));
}

bool SecondHeadPictureForTesting(int card, std::vector<std::uint32_t>* rgb, int* width, int* height) {
    std::lock_guard<std::recursive_mutex> guard(DriverLock());
    FollowMode();
    SurfaceImpl* shown = nullptr;
    for (SurfaceImpl* s : AllSurfaces())
        if (s->mirror && !s->Gone() && s->CardIndex() == card && (!shown || s->serial > shown->serial))
            shown = s;
    if (!shown)
        return false;
    *width = shown->width;
    *height = shown->height;
    rgb->assign(static_cast<std::size_t>(shown->width) * static_cast<std::size_t>(shown->height), 0);
    const Plane from = shown->SourcePlane();
    auto port = Card(card).Port().HoldTargets();
    ToArgb(from.format, from.base, from.pitch, 0, shown->width, shown->height,
           reinterpret_cast<std::uint8_t*>(rgb->data()), 4 * static_cast<std::ptrdiff_t>(shown->width));
    return true;
}

void HoldBlitterForTesting(bool hold) {
    Blitter& b = TheBlitter();
    std::lock_guard<std::mutex> blitter(b.lock);
    if (b.held && !hold) {
        ++b.round;
        b.done.notify_all();
    }
    b.held = hold;
}

} // namespace telvio::ddraw
