// Surfaces: creation, lifetime and loss, description, clippers, and the second head's mirror of a video surface.
#include "surface.h"

#include "driver.h"
#include "stretch.h"

#include "com/hresult.h"
#include "com/refcounted.h"
#include "desktop/desktop.h"
#include "desktop/overlay.h"
#include "sim/display/DisplayCard.h"
#include "user/windowmanager.h"
#include "user/winuser.h"
#include "win32/librarystatic.h"
#include "win32/virtualmem.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

namespace telvio::ddraw {

std::uint32_t g_nextSerial = 1;
// The map holds plain pointers without a reference. The destructor removes its own entry under
// DriverLock, so a pointer found here can be relied on only while that lock is held.
std::map<std::uint32_t, SurfaceImpl*>& BySerial() {
    static telvio::win32::LibraryStatic<std::map<std::uint32_t, SurfaceImpl*>> map;
    return *map;
}

int SlotOf(DWORD flags) {
    // The colour-space bit is ignored, and exactly one key kind must remain. DDCKEY_SRCBLT with
    // DDCKEY_COLORSPACE gives kSrcBlt, but DDCKEY_SRCBLT with DDCKEY_DESTBLT gives -1, which must
    // not be used as an index into the keys.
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

SurfaceImpl::~SurfaceImpl() {
    // Releasing the chained surfaces below can run this destructor again for them on the same
    // thread, which is why the lock has to be recursive.
    std::lock_guard<std::recursive_mutex> guard(DriverLock());
    // The overlay goes first, while the block it shows is still allotted; FreeVideo comes last.
    HideOverlay();
    BySerial().erase(serial);
    AllSurfaces().erase(this);
    if (device && device->primary == this)
        device->primary = nullptr;
    for (SurfaceImpl* b : chain) {
        // A back buffer can outlive its front if the application holds a reference to it, so its
        // pointer back is cleared before the front's reference is given up.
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

// Null for the primary, which has no memory block of its own. For video memory the address follows
// the present block, and Restore may allot another, so a pointer must not be kept across a loss.
std::uint8_t* SurfaceImpl::Base() {
    if (primary)
        return nullptr;
    return video ? Card(CardIndex()).FrameBuffer() + block.offset : system.data();
}

Plane SurfaceImpl::SourcePlane() {
    if (!mirror)
        return OwnPlane();
    // The mirror supplies format, place and pitch, but the size stays this surface's: MirrorOf
    // checked its range against that width and height.
    return Plane{mirror->format, Card(CardIndex()).FrameBuffer() + mirror->offset,
                 static_cast<std::ptrdiff_t>(mirror->pitch), width, height};
}

void SurfaceImpl::AnswerMirrorHeader() {
    // The old mirror is dropped before anything is checked, so a call that finds no valid request
    // also ends the mirroring.
    mirror.reset();
    // The header read here is a GUID at byte 0, the command at 16, the answered block size at 20
    // and the block's address at 24, 28 bytes in all.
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
    // The size is answered even when no block is given, so a caller can ask for it with a zero
    // address first.
    std::memcpy(header + 20, &kMirrorBlockSize, 4);
    if (block == 0)
        return;
    // The block is the caller's memory: read only through the low arena, never as a bare pointer.
    std::uint32_t words[3] = {};
    // The three words are the picture's address, its line pitch and its FourCC.
    if (win32::ReadLowArenaRange(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(block)), words,
                                 sizeof words))
        mirror = MirrorOf(words[0], words[1], words[2]);
    if (!mirror) {
        // A refused request turns the command word from 1 to 2; an accepted one leaves it at 1.
        // After a refusal the caller must write 1 again before another request is looked at.
        const std::uint32_t failed = 2;
        std::memcpy(header + 16, &failed, 4);
    }
}

std::optional<SurfaceImpl::Mirror> SurfaceImpl::MirrorOf(std::uint32_t address, std::uint32_t linePitch, DWORD fourCc) {
    DDPIXELFORMAT pf{};
    pf.dwSize = sizeof pf;
    pf.dwFlags = DDPF_FOURCC;
    pf.dwFourCC = fourCc;
    const std::optional<Format> f = FormatFromPixelFormat(pf);
    // A mirror must be one of the two-bytes-per-pixel YUV formats; the line length below depends
    // on it.
    if (!f || !IsPackedYuv(*f))
        return std::nullopt;
    const sim::DisplayCard& card = Card(CardIndex());
    const std::uint64_t start = reinterpret_cast<std::uintptr_t>(card.FrameBuffer());
    const std::uint64_t line = 2 * static_cast<std::uint64_t>(width);
    // The last row counts only its pixels, not its full pitch. At 720 x 576 with a pitch of 2048
    // this is 2048 * 575 + 1440 = 1179040 bytes. The sum is made in 64 bits so that a huge pitch
    // cannot wrap round and pass the check.
    const std::uint64_t span = static_cast<std::uint64_t>(linePitch) * static_cast<std::uint64_t>(height - 1) + line;
    // The test against the start comes first, as the unsigned subtraction after it would wrap for
    // a lower address.
    if (address < start || linePitch < line || address - start + span > card.FrameBufferSize())
        return std::nullopt;
    return Mirror{static_cast<std::uint32_t>(address - start), linePitch, *f};
}

HRESULT SurfaceImpl::Usable() {
    // FollowMode runs before Gone is asked; the other way round, a loss it brings about would show
    // only at the next call.
    FollowMode();
    if (Gone())
        return DDERR_SURFACELOST;
    return DD_OK;
}

STDMETHODIMP SurfaceImpl::GetCaps(LPDDSCAPS out) {
    if (!out)
        return DDERR_INVALIDPARAMS;
    std::lock_guard<std::recursive_mutex> guard(DriverLock());
    out->dwCaps = caps;
    return DD_OK;
}

STDMETHODIMP SurfaceImpl::GetClipper(LPDIRECTDRAWCLIPPER* out) {
    if (!out)
        return DDERR_INVALIDPARAMS;
    std::lock_guard<std::recursive_mutex> guard(DriverLock());
    *out = clipper;
    // The caller's pointer has already been set to null in this case. Otherwise the caller gets a
    // reference of its own to release.
    if (!clipper)
        return DDERR_NOCLIPPERATTACHED;
    clipper->AddRef();
    return DD_OK;
}

Format SurfaceImpl::PixelFormatNow() {
    if (primary)
        return FormatForDepth(mode.bitsPerPixel).value_or(Format::Rgb32);
    return format;
}

STDMETHODIMP SurfaceImpl::GetPixelFormat(LPDDPIXELFORMAT out) {
    if (!out)
        return DDERR_INVALIDPARAMS;
    std::lock_guard<std::recursive_mutex> guard(DriverLock());
    *out = PixelFormatOf(PixelFormatNow());
    return DD_OK;
}

void SurfaceImpl::Describe(DDSURFACEDESC* d) {
    std::memset(d, 0, sizeof *d);
    d->dwSize = sizeof *d;
    d->dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PITCH | DDSD_PIXELFORMAT;
    d->dwWidth = static_cast<DWORD>(width);
    d->dwHeight = static_cast<DWORD>(height);
    // The primary has no block and so no real pitch; a packed one is reported, for example 1024 *
    // 4 = 4096 at 32 bits.
    d->lPitch = static_cast<LONG>(primary ? width * BytesPerPixel(PixelFormatNow()) : static_cast<int>(pitch));
    d->ddpfPixelFormat = PixelFormatOf(PixelFormatNow());
    d->ddsCaps.dwCaps = caps;
    d->dwBackBufferCount = static_cast<DWORD>(chain.size());
    if (!chain.empty())
        d->dwFlags |= DDSD_BACKBUFFERCOUNT;
    // Both arrays are indexed by key slot, so their entries must stay in the order of the slot
    // numbers that SlotOf returns.
    const DWORD keyFlags[kKeySlots] = {DDSD_CKDESTBLT, DDSD_CKDESTOVERLAY, DDSD_CKSRCBLT, DDSD_CKSRCOVERLAY};
    DDCOLORKEY* keyFields[kKeySlots] = {&d->ddckCKDestBlt, &d->ddckCKDestOverlay, &d->ddckCKSrcBlt,
                                        &d->ddckCKSrcOverlay};
    for (int i = 0; i < kKeySlots; ++i)
        if (keys[i]) {
            d->dwFlags |= keyFlags[i];
            *keyFields[i] = *keys[i];
        }
}

STDMETHODIMP SurfaceImpl::GetSurfaceDesc(LPDDSURFACEDESC out) {
    // Describe overwrites the whole structure, so a caller's structure of another size is refused
    // before anything is written.
    if (!out || out->dwSize != sizeof(DDSURFACEDESC))
        return DDERR_INVALIDPARAMS;
    std::lock_guard<std::recursive_mutex> guard(DriverLock());
    Describe(out);
    return DD_OK;
}

STDMETHODIMP SurfaceImpl::IsLost() {
    std::lock_guard<std::recursive_mutex> guard(DriverLock());
    return Usable();
}

STDMETHODIMP SurfaceImpl::Restore() {
    std::lock_guard<std::recursive_mutex> guard(DriverLock());
    const DisplayMode now = FollowMode(CardIndex());
    // A chain is restored as a whole through its front, whichever of its surfaces was asked.
    if (front)
        return front->Restore();
    if (!lost)
        return DD_OK;
    // The surface comes back only in the display mode it was made for; in another one it stays
    // lost.
    if (!(now == mode))
        return DDERR_WRONGMODE;
    std::vector<SurfaceImpl*> all{this};
    all.insert(all.end(), chain.begin(), chain.end());
    // All blocks are allotted before any surface is marked as found. If one fails, those already
    // got are freed and the whole chain stays lost, so Restore can be tried again later.
    for (SurfaceImpl* s : all)
        if (s->video && !AllocVideo(CardIndex(), s->pitch * static_cast<std::uint32_t>(s->height), &s->block)) {
            for (SurfaceImpl* t : all)
                FreeVideo(t->block);
            return DDERR_OUTOFVIDEOMEMORY;
        }
    for (SurfaceImpl* s : all) {
        s->lost = false;
        // The new block may lie at another offset, and the capture header records that offset, so
        // it is written afresh.
        WriteCaptureHeader(s);
    }
    return DD_OK;
}

STDMETHODIMP SurfaceImpl::SetClipper(LPDIRECTDRAWCLIPPER c) {
    std::lock_guard<std::recursive_mutex> guard(DriverLock());
    auto* impl = static_cast<ClipperImpl*>(c);
    if (!impl && !clipper)
        return DDERR_NOCLIPPERATTACHED;
    // The new clipper is referenced before the old one is released: setting the same clipper again
    // could otherwise destroy it in between.
    if (impl)
        impl->AddRef();
    if (clipper)
        clipper->Release();
    clipper = impl;
    return DD_OK;
}

SurfaceImpl* AsSurface(IDirectDrawSurface* s) {
    // Every IDirectDrawSurface of this process is a SurfaceImpl.
    auto* impl = static_cast<SurfaceImpl*>(s);
    // The set is searched by address, without reading the object, so a pointer to a destroyed
    // surface gives null instead of a read of freed memory. As surfaces leave the set under
    // DriverLock, the answer holds only while the caller has that lock.
    return impl && AllSurfaces().count(impl) ? impl : nullptr;
}

void LoseSurface(SurfaceImpl* s) {
    // Surfaces in system memory keep their bytes and are never lost here.
    if (!s->primary && !s->video)
        return;
    // The overlay is hidden before its block is freed, or the card would go on showing memory that
    // may be given to another surface. The mirror is dropped as well and must be requested anew
    // after Restore.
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
    // Index 0 is the front and 1 onwards its back buffers, whichever surface of the chain is
    // passed. With two back buffers, 2 gives chain[1] and 3 gives false, with the view untouched.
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
    // Every bit asked for must be set; a mask of zero is met by any surface that is not null.
    return s && (s->caps & caps) == caps;
}

std::shared_ptr<Device> SurfaceDevice(SurfaceImpl* s) {
    return s ? s->device : nullptr;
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
    // The offset is taken from the block, so this must run after AllocVideo. A 768 x 576 surface
    // has a pitch of 1536 and 884736 bytes, giving 864 in word 5, which is byte 20.
    std::uint32_t words[8] = {0, 0, 0, 0, 0, bytes / 1024, 0, s->block.offset};
    std::memcpy(s->Base(), words, sizeof words);
}

// Takes no lock itself although it changes AllSurfaces and the device's primary, so the caller
// must hold DriverLock. The checks run from capabilities to size to format, and the first that
// fails decides the error code.
HRESULT CreateSurfaceOn(const std::shared_ptr<Device>& device, LPDDSURFACEDESC desc, LPDIRECTDRAWSURFACE* out) {
    if (!(desc->dwFlags & DDSD_CAPS))
        return DDERR_INVALIDPARAMS;
    DWORD caps = desc->ddsCaps.dwCaps;
    const DisplayMode mode = FollowMode(device ? device->card : 0);
    const bool primary = (caps & DDSCAPS_PRIMARYSURFACE) != 0;
    const bool overlay = (caps & DDSCAPS_OVERLAY) != 0;
    const bool flip = (caps & DDSCAPS_FLIP) != 0;
    // Refuses capabilities that contradict each other, and those that are set below rather than
    // asked for: back buffer, front buffer and visible.
    if ((primary && overlay) || (overlay && (caps & DDSCAPS_OFFSCREENPLAIN)) ||
        ((caps & DDSCAPS_SYSTEMMEMORY) && (caps & (DDSCAPS_VIDEOMEMORY | DDSCAPS_OVERLAY | DDSCAPS_VIDEOPORT))) ||
        (caps & (DDSCAPS_BACKBUFFER | DDSCAPS_FRONTBUFFER | DDSCAPS_VISIBLE)))
        return DDERR_INVALIDCAPS;
    // Flipping and a back buffer count must come together, and a flipping chain must also be asked
    // for as complex.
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
        // The primary gets no video block and no pitch; its size is the monitor's and its format
        // the desktop's.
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
    // This limit also keeps the byte count below within 32 bits: at most 16384 * 4096, which is 64
    // MiB.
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
    // An odd width would cut the last two-pixel pair in half.
    if (IsPackedYuv(format) && (desc->dwWidth & 1))
        return DDERR_INVALIDPARAMS;
    const bool video = !(caps & DDSCAPS_SYSTEMMEMORY);
    if (!(caps & (DDSCAPS_OFFSCREENPLAIN | DDSCAPS_OVERLAY)))
        caps |= DDSCAPS_OFFSCREENPLAIN;
    if (video)
        caps |= DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM;
    // Rows are rounded up to a multiple of 64 bytes: 100 pixels of Rgb24 take 300 bytes and get a
    // pitch of 320.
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
    // Makes one surface more than there are back buffers; the first is the front.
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
                // The surfaces can be deleted outright, since none has been handed out and the
                // chain is not linked until all of them exist.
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
    // Keys from the description go to the front surface only, not to its back buffers.
    const std::pair<DWORD, int> keyFields[] = {
        {DDSD_CKDESTBLT, kDestBlt}, {DDSD_CKSRCBLT, kSrcBlt}, {DDSD_CKSRCOVERLAY, kSrcOverlay}};
    const DDCOLORKEY* values[] = {&desc->ddckCKDestBlt, &desc->ddckCKSrcBlt, &desc->ddckCKSrcOverlay};
    for (int i = 0; i < 3; ++i)
        if (desc->dwFlags & keyFields[i].first)
            first->keys[keyFields[i].second] = *values[i];
    // The front owns a reference to each back buffer while they point back without one, so there
    // is no cycle. The destructor undoes exactly this.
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
    // Of the surfaces on this card that have a mirror and are not gone, the one with the highest
    // serial is taken. The outputs are untouched if there is none.
    for (SurfaceImpl* s : AllSurfaces())
        if (s->mirror && !s->Gone() && s->CardIndex() == card && (!shown || s->serial > shown->serial))
            shown = s;
    if (!shown)
        return false;
    *width = shown->width;
    *height = shown->height;
    rgb->assign(static_cast<std::size_t>(shown->width) * static_cast<std::size_t>(shown->height), 0);
    const Plane from = shown->SourcePlane();
    // The result is kept in a variable so that it lives until the conversion has finished reading
    // the frame buffer.
    auto port = Card(card).Port().HoldTargets();
    ToArgb(from.format, from.base, from.pitch, 0, shown->width, shown->height,
           reinterpret_cast<std::uint8_t*>(rgb->data()), 4 * static_cast<std::ptrdiff_t>(shown->width));
    return true;
}

} // namespace telvio::ddraw
