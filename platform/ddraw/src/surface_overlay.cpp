// Overlay surfaces: showing, moving and hiding them in the desktop's compositor, and colour keys.
#include "surface.h"

#include "driver.h"
#include "stretch.h"

#include "com/hresult.h"
#include "com/refcounted.h"
#include "desktop/desktop.h"
#include "desktop/overlay.h"
#include "sim/display/DisplayCard.h"
#include "sim/display/Machine.h"
#include "user/windowmanager.h"
#include "user/winuser.h"
#include "win32/librarystatic.h"
#include "win32/virtualmem.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace telvio::ddraw {

namespace {

// The desktop overlays that show what a card's video port writes: drawn again after each of its fields.
struct PortOverlays {
    std::mutex lock;
    std::map<int, std::map<int, int>> byCard; // card -> desktop id -> surface serial
    // card -> the machine whose port's fields are followed: by its serial, since a replacing machine's port
    // may come at the address of the one that went
    std::map<int, std::uint64_t> watched;
};

PortOverlays& ThePortOverlays() {
    static telvio::win32::LibraryStatic<PortOverlays> p; // kept at exit: the board's thread may report a field
    return *p;
}

// When this library leaves the process (its last user freed it) the ports keep none of its code: listeners
// it set are taken back, and a call of one still running is waited for.
struct DropPortListenersAtUnload {
    DropPortListenersAtUnload() { ThePortOverlays(); } // made first, so it is freed after this has run
    ~DropPortListenersAtUnload() {
        PortOverlays& p = ThePortOverlays();
        std::map<int, std::uint64_t> watched;
        {
            std::lock_guard<std::mutex> guard(p.lock);
            watched.swap(p.watched);
        }
        if (watched.empty() || !sim::Machine::Get())
            return;
        auto hold = sim::Machine::Hold();
        sim::Machine* machine = sim::Machine::Get();
        for (const auto& [card, serial] : watched)
            if (machine && serial == machine->Serial() && card < machine->CardCount())
                machine->Card(card)->Port().DropFieldListener();
    }
} g_dropPortListeners;

void FollowPortFields(int card, int desktopId, bool showing) {
    PortOverlays& p = ThePortOverlays();
    sim::VideoPort& port = Card(card).Port();
    const std::uint64_t machine = sim::Machine::PowerOn().Serial();
    std::lock_guard<std::mutex> guard(p.lock);
    if (showing)
        p.byCard[card][desktopId] = 1;
    else
        p.byCard[card].erase(desktopId);
    if (!showing || p.watched[card] == machine)
        return;
    p.watched[card] = machine;
    port.SetFieldListener([card] {
        PortOverlays& overlays = ThePortOverlays();
        std::vector<int> ids;
        {
            std::lock_guard<std::mutex> g(overlays.lock);
            for (const auto& [id, unused] : overlays.byCard[card])
                ids.push_back(id);
        }
        for (int id : ids)
            desktop::OverlayChanged(id);
    });
}

} // namespace

void SurfaceImpl::ShowOverlay() {
    desktop::OverlaySetup setup;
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
    // The port writes its fields into its targets while the desktop composites.
    setup.live = (caps & DDSCAPS_VIDEOPORT) != 0;
    const std::uint32_t id = serial;
    setup.paint = [id](const RECT& destination, const RECT& area, gdi::Surface& out, POINT outOrigin) {
        PaintOverlay(id, destination, area, out, outOrigin);
    };
    setup.repaint = [id](const RECT& destination, const RECT& area, gdi::Surface& screen, bool whole) {
        return RepaintOverlay(id, destination, area, screen, whole);
    };
    const int before = desktopId;
    if (desktopId == 0 || !desktop::UpdateOverlay(desktopId, setup))
        desktopId = desktop::AddOverlay(setup);
    if (before != 0 && before != desktopId)
        FollowPortFields(CardIndex(), before, false);
    if (desktopId != 0)
        FollowPortFields(CardIndex(), desktopId, true);
    shown = true;
    caps |= DDSCAPS_VISIBLE;
    device->shownOverlay = this;
}

void SurfaceImpl::HideOverlay() {
    if (desktopId != 0) {
        desktop::RemoveOverlay(desktopId);
        FollowPortFields(CardIndex(), desktopId, false);
    }
    desktopId = 0;
    if (shown && device && device->shownOverlay == this)
        device->shownOverlay = nullptr;
    shown = false;
    caps &= ~static_cast<DWORD>(DDSCAPS_VISIBLE);
}

void SurfaceImpl::PixelsChanged() {
    SurfaceImpl* f = Front();
    // A program wrote (or flipped) a surface the port may write: the port no longer knows what it holds.
    if (f->caps & DDSCAPS_VIDEOPORT) {
        SurfaceView view;
        for (int i = 0; SurfaceChainView(f, i, &view); ++i)
            Card(CardIndex()).Port().ForgetPicture(view.physical);
    }
    if (f->shown && f->desktopId != 0)
        desktop::OverlayChanged(f->desktopId);
}

// Lock held. The overlay surface of a serial as it shows now, and the plane of the chain it shows.
SurfaceImpl* ShownOverlay(std::uint32_t id, Plane* from) {
    auto it = BySerial().find(id);
    if (it == BySerial().end() || !it->second->shown || it->second->Gone())
        return nullptr;
    SurfaceImpl* s = it->second;
    // Autoflipping, the overlay shows the surface of the chain the port filled last (bob: field by field).
    if ((s->overlayFlags & DDOVER_AUTOFLIP) && !s->chain.empty()) {
        const int filled = PortFilledIndex(s);
        if (filled >= 0 && filled <= static_cast<int>(s->chain.size()))
            s->shownIndex = filled;
    } else {
        s->shownIndex = 0;
    }
    *from = s->shownIndex == 0 ? s->OwnPlane() : s->chain[s->shownIndex - 1]->OwnPlane();
    return s;
}

namespace {

// Both paths into the screen: under the driver's lock the overlay of a serial as it shows now, its source
// rectangle inside the surface, and, the port held off its targets and GDI locked, `draw` from the shown plane
// into `out`. Nothing is drawn (and R{} comes back) when the overlay is gone or shows nothing.
template <class R, class Draw> R WithShownOverlay(std::uint32_t id, gdi::Surface& out, Draw&& draw) {
    std::lock_guard<std::recursive_mutex> guard(DriverLock());
    FollowMode();
    Plane from;
    SurfaceImpl* s = ShownOverlay(id, &from);
    if (s == nullptr)
        return R{};
    const RECT r = Intersect(s->overlaySource, RECT{0, 0, s->width, s->height});
    if (Empty(r))
        return R{};
    auto port = Card(s->CardIndex()).Port().HoldTargets();
    auto gdiLock = gdi::LockGdi();
    return draw(*s, from, r, PlaneOf(out), port);
}

} // namespace

void SurfaceImpl::PaintOverlay(std::uint32_t id, const RECT& destination, const RECT& area, gdi::Surface& out,
                               POINT outOrigin) {
    WithShownOverlay<bool>(id, out, [&](SurfaceImpl&, const Plane& from, const RECT& r, const Plane& to, auto&) {
        const RECT dst = Offset(destination, -outOrigin.x, -outOrigin.y);
        const RECT part = Intersect(Offset(area, -outOrigin.x, -outOrigin.y), RECT{0, 0, out.Width(), out.Height()});
        // Straight in: the fourth byte is left as the converter writes it, which readers of the screen ignore.
        if (!Empty(part))
            StretchRect(to, dst, part, -1, from, r, BlitKeys{}, StretchFilter::Display);
        return true;
    });
}

std::vector<RECT> SurfaceImpl::RepaintOverlay(std::uint32_t id, const RECT& destination, const RECT& area,
                                              gdi::Surface& screen, bool whole) {
    return WithShownOverlay<std::vector<RECT>>(
        id, screen, [&](SurfaceImpl& overlay, const Plane& from, const RECT& r, const Plane& to, const auto& port) {
            const RECT part = Intersect(area, RECT{0, 0, screen.Width(), screen.Height()});
            if (Empty(part))
                return std::vector<RECT>{};
            // The port's last field went to the shown surface: it tells what its fields changed there, so no
            // rows need comparing.
            SurfaceView view;
            const bool fed =
                (overlay.caps & DDSCAPS_VIDEOPORT) && SurfaceChainView(&overlay, overlay.shownIndex, &view) &&
                Card(overlay.CardIndex()).Port().TakeFieldChanges(port, view.physical, &overlay.repainted.changes);
            return overlay.RepaintRows(destination, part, from, r, to, whole, fed);
        });
}

namespace {

// The pixels [first, last) of a row that differ from the kept copy, compared 64 bytes at a time (a span found is a
// little wider than what changed); first == last when nothing did.
std::pair<int, int> ChangedPixels(const std::uint8_t* row, const std::uint8_t* kept, std::size_t bytes, int pixel) {
    constexpr std::size_t kChunk = 64;
    // Most rows of a field are as they were: one comparison of the whole row settles them.
    if (std::memcmp(row, kept, bytes) == 0)
        return {0, 0};
    std::size_t lo = 0, hi = bytes;
    while (lo < bytes && std::memcmp(row + lo, kept + lo, std::min(kChunk, bytes - lo)) == 0)
        lo += kChunk;
    if (lo >= bytes)
        return {0, 0};
    while (hi > lo) {
        const std::size_t at = hi > lo + kChunk ? hi - kChunk : lo;
        if (std::memcmp(row + at, kept + at, hi - at) != 0)
            break;
        hi = at;
    }
    return {static_cast<int>(lo / pixel), static_cast<int>((hi + pixel - 1) / pixel)};
}

} // namespace

std::vector<RECT> SurfaceImpl::RepaintRows(const RECT& destination, const RECT& part, const Plane& from, const RECT& r,
                                           const Plane& to, bool whole, bool fed) {
    // A screen row is written again when the source row it shows (rows map by nearest pixel) changed, or all of
    // them when anything else changed, and only across the columns the changed source pixels reach through the
    // filter. What changed the port tells for its fields; otherwise the source rows are kept as the repaint read
    // them and compared.
    Repainted& last = repainted;
    const int sw = r.right - r.left, sh = r.bottom - r.top;
    const int dw = destination.right - destination.left, dh = destination.bottom - destination.top;
    const int pixel = BytesPerPixel(from.format);
    const std::size_t rowBytes = static_cast<std::size_t>(pixel) * sw;
    const sim::VideoPort::FieldChanges& told = last.changes;
    whole = whole || !EqualRect(&last.destination, &destination) || !EqualRect(&last.area, &part) ||
            !EqualRect(&last.source, &r) || last.format != from.format || fed != last.fed ||
            (fed && (told.whole || static_cast<int>(told.rows.size()) < r.bottom));
    last.destination = destination;
    last.area = part;
    last.source = r;
    last.format = from.format;
    last.fed = fed;
    if (fed)
        last.rows.clear();
    else
        last.rows.resize(rowBytes * static_cast<std::size_t>(sh));
    // Each source row's changed pixels: up to two spans (the port's), else one.
    std::vector<sim::VideoPort::RowSpans>& changed = last.changed;
    changed.assign(static_cast<std::size_t>(sh), sim::VideoPort::RowSpans{});
    for (int k = 0; k < sh; ++k) {
        auto& spans = changed[static_cast<std::size_t>(k)];
        if (whole) {
            spans[0] = {0, sw};
        } else if (fed) {
            for (std::size_t i = 0; i < 2; ++i) {
                const auto [first, end] = told.rows[static_cast<std::size_t>(r.top + k)][i];
                spans[i] = {std::max(first, static_cast<int>(r.left)) - r.left,
                            std::min(end, static_cast<int>(r.right)) - r.left};
                if (spans[i].first >= spans[i].second)
                    spans[i] = {0, 0};
            }
        } else {
            spans[0] = ChangedPixels(from.Row(r.top + k) + pixel * r.left,
                                     last.rows.data() + rowBytes * static_cast<std::size_t>(k), rowBytes, pixel);
        }
        if (!fed && spans[0].first < spans[0].second) {
            const std::uint8_t* row = from.Row(r.top + k) + pixel * r.left;
            std::uint8_t* kept = last.rows.data() + rowBytes * static_cast<std::size_t>(k);
            std::memcpy(kept + static_cast<std::size_t>(pixel) * spans[0].first, row + pixel * spans[0].first,
                        static_cast<std::size_t>(pixel) * (spans[0].second - spans[0].first));
        }
    }
    std::vector<RECT> written; // the bands, for the display to send alone
    written.reserve(32);
    // Source pixels [lo, hi) as the screen columns they show in: the filter reads a pixel's neighbours and the
    // chroma of pairs, so a few pixels more each way; from an even column, as packed YUV is stretched.
    const auto columns = [&](int lo, int hi) {
        lo = std::max(0, lo - 4) & ~1;
        hi = std::min(sw, hi + 4);
        LONG left = destination.left + static_cast<LONG>(static_cast<long long>(lo) * dw / sw) - 2;
        LONG right = destination.left + static_cast<LONG>((static_cast<long long>(hi) * dw + sw - 1) / sw) + 2;
        left -= (left - destination.left) & 1;
        return std::pair<LONG, LONG>{std::max(left, part.left), std::min(right, part.right)};
    };
    auto band = [&](LONG top, LONG bottom, LONG left, LONG right) {
        if (top >= bottom || left >= right)
            return;
        const RECT rows{left, top, right, bottom};
        StretchRect(to, destination, rows, -1, from, r, BlitKeys{}, StretchFilter::Display);
        written.push_back(rows);
    };
    // Only packed YUV from an even column is stretched band by band at the cost of the band; anything else is
    // written whole when a row changed.
    if (!IsPackedYuv(from.format) || (r.left & 1)) {
        if (std::any_of(changed.begin(), changed.end(),
                        [](const auto& c) { return c[0].first < c[0].second || c[1].first < c[1].second; })) {
            const RECT all = part;
            StretchRect(to, destination, all, -1, from, r, BlitKeys{}, StretchFilter::Display);
            written.assign(1, all);
        }
        return written;
    }
    // A band is rows of the same columns: each row is written across its own changed columns, not those of the
    // rows around it (a line of text changes glyph by glyph); a row's second span makes bands of its own.
    // Each source row's screen columns found once, not for each of the screen rows it fills.
    auto& spansOnScreen = last.columns;
    spansOnScreen.resize(static_cast<std::size_t>(sh));
    for (std::size_t k = 0; k < static_cast<std::size_t>(sh); ++k)
        for (std::size_t i = 0; i < 2; ++i) {
            const auto [first, end] = changed[k][i];
            spansOnScreen[k][i] = first < end ? columns(first, end) : std::pair<LONG, LONG>{0, 0};
        }
    const NearestSteps sourceRow(sh, dh);
    for (std::size_t i = 0; i < 2; ++i) {
        LONG start = part.top;
        std::pair<LONG, LONG> at{0, 0}; // the band's columns
        for (LONG y = part.top; y < part.bottom; ++y) {
            const std::pair<LONG, LONG> span =
                spansOnScreen[static_cast<std::size_t>(sourceRow(y - destination.top))][i];
            if (span != at) {
                band(start, y, at.first, at.second);
                start = y;
                at = span;
            }
        }
        band(start, part.bottom, at.first, at.second);
    }
    return written;
}

STDMETHODIMP SurfaceImpl::GetOverlayPosition(LPLONG x, LPLONG y) {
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

STDMETHODIMP SurfaceImpl::SetOverlayPosition(LONG x, LONG y) {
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

STDMETHODIMP SurfaceImpl::UpdateOverlay(LPRECT srcRect, LPDIRECTDRAWSURFACE dest, LPRECT dstRect, DWORD flags,
                                        LPDDOVERLAYFX fx) {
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

STDMETHODIMP SurfaceImpl::GetColorKey(DWORD flags, LPDDCOLORKEY out) {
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

STDMETHODIMP SurfaceImpl::SetColorKey(DWORD flags, LPDDCOLORKEY key) {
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

void SurfaceImpl::ApplyPrimaryKey(SurfaceImpl* prim) {
    if (prim->keys[kDestOverlay])
        overlayDestKey = PhysicalToRgb(prim->PixelFormatNow(), prim->keys[kDestOverlay]->dwColorSpaceLowValue);
    else
        overlayDestKey.reset();
    ShowOverlay();
}

} // namespace telvio::ddraw
