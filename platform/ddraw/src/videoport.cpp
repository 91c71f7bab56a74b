// The video port: the capture board's fields written into the port's target surfaces by the simulated display
// card (its VideoPort renders the decoder's picture, or the codec's decoded fields, into them).
#include "driver.h"

#include "com/hresult.h"
#include "com/refcounted.h"
#include "sim/display/DisplayCard.h"

#include <cstring>

namespace telvio::ddraw {
namespace {

// Implements the capture side of a DirectDraw video port: it checks the caller's settings and
// turns them into the surfaces the simulated card writes each field into. Creation validates the
// connection and allows one port per device; the caller then sets a target surface, starts video
// and may update or stop it. Setting a target, starting, updating, stopping and destroying all end
// in Apply, which recomputes the card's field and VBI targets from the stored state. Two free
// functions let surface code have ports recompute their targets and ask which chain surface was
// filled last. State changes happen under the recursive driver lock.
const void* g_vbiOwner = nullptr; // the port whose VBI target the card writes

// Follows the two-call pattern: a null array only asks for the count. Otherwise it copies what
// fits and still reports the full count, so a list of 2 with room for 1 copies one entry, sets the
// count to 2 and returns DDERR_MOREDATA.
HRESULT HandOut(const std::vector<DDPIXELFORMAT>& list, LPDWORD count, LPDDPIXELFORMAT formats) {
    const auto n = static_cast<DWORD>(list.size());
    if (!formats) {
        *count = n;
        return DD_OK;
    }
    const DWORD room = *count;
    for (DWORD i = 0; i < std::min(room, n); ++i)
        formats[i] = list[i];
    *count = n;
    return room < n ? DDERR_MOREDATA : DD_OK;
}

} // namespace

class VideoPortImpl final : public com::RefCounted<com::Answers<IDirectDrawVideoPort, IID_IDirectDrawVideoPort>> {
public:
    VideoPortImpl(std::shared_ptr<Device> device, const DDVIDEOPORTDESC& desc)
        : device_(std::move(device)), desc_(desc) {
        device_->port = this;
        AllPorts().insert(this);
    }
    ~VideoPortImpl() override {
        // The card is cleared before the surfaces are released, so it holds no target of this port
        // once their references go. The port also leaves the AllPorts set first, so
        // PortTargetsChanged can no longer reach it.
        std::lock_guard<std::recursive_mutex> guard(DriverLock());
        running_ = false;
        Apply();
        AllPorts().erase(this);
        if (device_->port == this)
            device_->port = nullptr;
        if (target_)
            reinterpret_cast<IUnknown*>(targetUnknown_)->Release();
        if (vbi_)
            reinterpret_cast<IUnknown*>(vbiUnknown_)->Release();
    }

    STDMETHODIMP GetInputFormats(LPDWORD count, LPDDPIXELFORMAT formats, DWORD flags) override {
        // Both kinds may be asked for at once, giving video first and then VBI; no flag, or an
        // unknown one, is refused. GetOutputFormats instead takes exactly one kind, because its
        // answer depends on the input format.
        if (!count || !(flags & (DDVPFORMAT_VIDEO | DDVPFORMAT_VBI)) || (flags & ~(DDVPFORMAT_VIDEO | DDVPFORMAT_VBI)))
            return DDERR_INVALIDPARAMS;
        std::vector<DDPIXELFORMAT> list;
        if (flags & DDVPFORMAT_VIDEO)
            list.push_back(PixelFormatOf(Format::Yuy2));
        if (flags & DDVPFORMAT_VBI)
            list.push_back(PixelFormatOf(Format::Raw8));
        return HandOut(list, count, formats);
    }
    STDMETHODIMP GetOutputFormats(LPDDPIXELFORMAT input, LPDWORD count, LPDDPIXELFORMAT formats, DWORD flags) override {
        if (!input || !count || (flags != DDVPFORMAT_VIDEO && flags != DDVPFORMAT_VBI))
            return DDERR_INVALIDPARAMS;
        const auto in = FormatFromPixelFormat(*input);
        std::vector<DDPIXELFORMAT> list;
        if (flags == DDVPFORMAT_VIDEO) {
            if (in != Format::Yuy2)
                return DDERR_INVALIDPIXELFORMAT;
            list.push_back(PixelFormatOf(Format::Yuy2));
            std::lock_guard<std::recursive_mutex> guard(DriverLock());
            // A 16-bit desktop gives two entries, YUY2 and the matching RGB; a 24-bit one gives
            // YUY2 alone.
            if (auto rgb = FormatForDepth(FollowMode(device_->card).bitsPerPixel); rgb && *rgb != Format::Rgb24)
                list.push_back(PixelFormatOf(*rgb)); // RGB at the desktop's depth (the port does not pack 24 bits)
        } else {
            if (in != Format::Raw8)
                return DDERR_INVALIDPIXELFORMAT;
            list.push_back(PixelFormatOf(Format::Raw8));
        }
        return HandOut(list, count, formats);
    }
    STDMETHODIMP GetFieldPolarity(LPBOOL even) override {
        if (!even)
            return DDERR_INVALIDPARAMS;
        std::lock_guard<std::recursive_mutex> guard(DriverLock());
        if (!running_)
            return DDERR_VIDEONOTACTIVE;
        // The comparison acts as an exclusive or: field 1 counts as even on a normal port and as
        // odd on one with inverted polarity.
        const bool first = Card(device_->card).Port().LastDriverField() == 1;
        *even = first != Inverted() ? TRUE : FALSE;
        return DD_OK;
    }
    STDMETHODIMP SetTargetSurface(LPDIRECTDRAWSURFACE surface, DWORD flags) override {
        if (!surface || (flags != DDVPTARGET_VIDEO && flags != DDVPTARGET_VBI))
            return DDERR_INVALIDPARAMS;
        std::lock_guard<std::recursive_mutex> guard(DriverLock());
        SurfaceImpl* s = AsSurface(surface);
        if (!s || !SurfaceHasCaps(s, DDSCAPS_VIDEOPORT) || SurfaceDevice(s) != device_)
            return DDERR_INVALIDPARAMS;
        SurfaceView view;
        if (!SurfaceChainView(s, 0, &view))
            return DDERR_SURFACELOST;
        // Video targets take YUY2 or 32-, 16- or 15-bit RGB, and VBI targets only raw bytes. Every
        // check comes before any state changes, so a refused surface leaves the previous target in
        // place.
        if (flags == DDVPTARGET_VIDEO ? !(view.format == Format::Yuy2 || view.format == Format::Rgb32 ||
                                          view.format == Format::Rgb16 || view.format == Format::Rgb15)
                                      : view.format != Format::Raw8)
            return DDERR_INVALIDPIXELFORMAT;
        // The new reference is taken before the old one is dropped, so setting the same surface
        // again can't release its last reference in between.
        surface->AddRef();
        SurfaceImpl*& slot = flags == DDVPTARGET_VIDEO ? target_ : vbi_;
        void*& unknown = flags == DDVPTARGET_VIDEO ? targetUnknown_ : vbiUnknown_;
        if (slot)
            reinterpret_cast<IUnknown*>(unknown)->Release();
        slot = s;
        unknown = surface;
        // A port already running moves to the new surface at once, without another StartVideo.
        Apply();
        return DD_OK;
    }
    STDMETHODIMP StartVideo(LPDDVIDEOPORTINFO info) override { return Start(info, false); }
    STDMETHODIMP UpdateVideo(LPDDVIDEOPORTINFO info) override { return Start(info, true); }
    STDMETHODIMP StopVideo() override {
        std::lock_guard<std::recursive_mutex> guard(DriverLock());
        running_ = false;
        Apply();
        return DD_OK;
    }

    // Lock held: the card's targets as this port's state asks.
    void Apply() {
        // Index 0 is the card's first field and 1 its second; an empty entry means that field is
        // not written. A stopped port passes both empty, which is how StopVideo takes effect.
        std::array<std::optional<sim::SurfaceTarget>, 2> fields;
        SurfaceView front, back;
        FollowMode(device_->card);
        if (running_ && SurfaceChainView(target_, 0, &front)) {
            const bool hasBack = SurfaceChainView(target_, 1, &back);
            int w = static_cast<int>(desc_.dwFieldWidth), h = static_cast<int>(desc_.dwFieldHeight);
            // Prescale wins when both flags are set. A crop can only shrink the field, since its
            // size is limited by the field's own.
            if (info_.dwVPFlags & DDVP_PRESCALE) {
                w = static_cast<int>(info_.dwPrescaleWidth);
                h = static_cast<int>(info_.dwPrescaleHeight);
            } else if (info_.dwVPFlags & DDVP_CROP) {
                w = std::min<int>(w, info_.rCrop.right - info_.rCrop.left);
                h = std::min<int>(h, info_.rCrop.bottom - info_.rCrop.top);
            }
            auto target = [&](const SurfaceView& v) {
                sim::SurfaceTarget t;
                t.physical = v.physical;
                // A YUY2 port writes whole pairs: an odd width ends with the pair that holds its last pixel.
                const int wide = v.format == Format::Yuy2 ? (w + 1) & ~1 : w;
                // The size is clipped to the surface and the width made even. For a width of 321
                // and a wide enough surface, YUY2 gets 322 and RGB gets 320.
                t.width = std::min(wide, v.width) & ~1;
                t.height = std::min(h, v.height);
                t.pitch = v.pitch;
                t.format = v.format == Format::Yuy2 ? sim::PixelFormat::Yuy2 : sim::PixelFormat::Rgb32;
                // 16- and 15-bit targets are passed as Rgb32 with a pack depth; 0 means no
                // packing.
                t.packBits = v.format == Format::Rgb16 ? 16 : v.format == Format::Rgb15 ? 15 : 0;
                return t;
            };
            fields[0] = target(front);
            // With a single surface in the chain, both fields go to it.
            fields[1] = target(hasBack ? back : front);
            // The skip flags speak of even and odd after polarity is applied, so they must act
            // before the swap. On an inverted port, skipping even fields empties entry 0, which
            // the swap then makes the card's second field. FilledIndex undoes the same mapping and
            // must change with it.
            if (info_.dwVPFlags & DDVP_SKIPEVENFIELDS)
                fields[0].reset();
            if (info_.dwVPFlags & DDVP_SKIPODDFIELDS)
                fields[1].reset();
            if (Inverted())
                std::swap(fields[0], fields[1]);
        }
        Card(device_->card).Port().SetClientFieldSurfaces(this, fields);
        SurfaceView vbiFront, vbiBack;
        if (running_ && (info_.dwVPFlags & DDVP_VBICONVERT) && SurfaceChainView(vbi_, 0, &vbiFront)) {
            const bool hasBack = SurfaceChainView(vbi_, 1, &vbiBack);
            sim::VbiTargets t;
            t.field[0] = {vbiFront.physical, vbiFront.pitch * static_cast<std::uint32_t>(vbiFront.height)};
            const SurfaceView& second = hasBack ? vbiBack : vbiFront;
            t.field[1] = {second.physical, second.pitch * static_cast<std::uint32_t>(second.height)};
            // The two-head chip (generation 6) writes a field's VBI lines into the other surface of the chain,
            // which is why its callers exchange the VBI fields against the field swap.
            if (Inverted() != (Card(device_->card).Config().generation == 6))
                std::swap(t.field[0], t.field[1]);
            Card(device_->card).Port().SetVbiTargets(t);
            g_vbiOwner = this;
        } else if (g_vbiOwner == this) {
            Card(device_->card).Port().SetVbiTargets(std::nullopt);
            g_vbiOwner = nullptr;
        }
    }
    SurfaceImpl* target_ = nullptr;
    SurfaceImpl* vbi_ = nullptr;

    // Lock held; the card's port lock not held. Which chain surface got the card's last field.
    int FilledIndex() const {
        if (!running_)
            return -1;
        // The card counts fields from 1, and 0 gives -1 here: nothing filled yet.
        int k = Card(device_->card).Port().LastDriverField() - 1;
        if (k < 0)
            return -1;
        if (Inverted())
            k = 1 - k;
        if (k == 0)
            return (info_.dwVPFlags & DDVP_SKIPEVENFIELDS) ? -1 : 0;
        if (info_.dwVPFlags & DDVP_SKIPODDFIELDS)
            return -1;
        SurfaceView back;
        // Without a second surface, the odd field also landed in surface 0.
        return SurfaceChainView(target_, 1, &back) ? 1 : 0;
    }

private:
    bool Inverted() const { return (desc_.VideoPortType.dwFlags & DDVPCONNECT_INVERTPOLARITY) != 0; }

    // Serves both StartVideo and UpdateVideo. Nothing is stored until every check has passed, so a
    // refused update leaves a running port on its old settings.
    HRESULT Start(LPDDVIDEOPORTINFO info, bool update) {
        constexpr DWORD kKnown = DDVP_AUTOFLIP | DDVP_CONVERT | DDVP_CROP | DDVP_INTERLEAVE | DDVP_PRESCALE |
                                 DDVP_SKIPEVENFIELDS | DDVP_SKIPODDFIELDS | DDVP_VBICONVERT;
        if (!info || info->dwSize != sizeof(DDVIDEOPORTINFO) || (info->dwVPFlags & ~kKnown))
            return DDERR_INVALIDPARAMS;
        if (!info->lpddpfInputFormat || FormatFromPixelFormat(*info->lpddpfInputFormat) != Format::Yuy2)
            return DDERR_INVALIDPIXELFORMAT;
        if ((info->dwVPFlags & DDVP_SKIPEVENFIELDS) && (info->dwVPFlags & DDVP_SKIPODDFIELDS))
            return DDERR_INVALIDPARAMS;
        // Prescaling may only shrink a field; zero or enlarged sizes are refused.
        if ((info->dwVPFlags & DDVP_PRESCALE) &&
            (info->dwPrescaleWidth == 0 || info->dwPrescaleHeight == 0 || info->dwPrescaleWidth > desc_.dwFieldWidth ||
             info->dwPrescaleHeight > desc_.dwFieldHeight))
            return DDERR_INVALIDPARAMS;
        if ((info->dwVPFlags & DDVP_CROP) &&
            (info->rCrop.right <= info->rCrop.left || info->rCrop.bottom <= info->rCrop.top))
            return DDERR_INVALIDRECT;
        std::lock_guard<std::recursive_mutex> guard(DriverLock());
        if (update && !running_)
            return DDERR_VIDEONOTACTIVE;
        // Together with the VBI check below, this ensures that a running port has the surfaces
        // Apply looks up.
        if (!target_)
            return DDERR_INVALIDPARAMS;
        if ((info->dwVPFlags & DDVP_VBICONVERT) &&
            (!vbi_ || !info->lpddpfVBIOutputFormat ||
             FormatFromPixelFormat(*info->lpddpfVBIOutputFormat) != Format::Raw8))
            return DDERR_INVALIDPARAMS;
        SurfaceView view;
        if (!SurfaceChainView(target_, 0, &view))
            return DDERR_SURFACELOST;
        // This is a shallow copy that keeps the caller's pixel format pointers. Later code reads
        // only the flags, sizes and crop rectangle from it, and should not follow those pointers.
        info_ = *info;
        running_ = true;
        Apply();
        return DD_OK;
    }

    // Keeps the device alive as long as the port; the device's pointer back is a plain one,
    // cleared by the destructor.
    std::shared_ptr<Device> device_;
    DDVIDEOPORTDESC desc_;
    DDVIDEOPORTINFO info_{};
    // The interface pointer exactly as the caller passed it, kept so that Release goes through the
    // one that took the reference.
    void* targetUnknown_ = nullptr;
    void* vbiUnknown_ = nullptr;
    bool running_ = false;
};

// The caller must hold the driver lock, as Apply expects. The null test keeps a null surface from
// matching ports that have no target set.
void PortTargetsChanged(SurfaceImpl* front) {
    for (VideoPortImpl* p : AllPorts())
        if (front && (p->target_ == front || p->vbi_ == front))
            p->Apply();
}

// Returns 0 or 1 for the chain surface filled last, or -1 when no running port has filled this
// chain or its last field was skipped.
int PortFilledIndex(SurfaceImpl* front) {
    for (VideoPortImpl* p : AllPorts())
        if (p->target_ == front)
            if (int i = p->FilledIndex(); i >= 0)
                return i;
    return -1;
}

HRESULT CreateVideoPortOn(const std::shared_ptr<Device>& device, LPDDVIDEOPORTDESC desc, LPDIRECTDRAWVIDEOPORT* out) {
    if (!Options().videoPort)
        return DDERR_UNSUPPORTED;
    const DDVIDEOPORTCONNECT& c = desc->VideoPortType;
    if (desc->dwVideoPortID != 0 || !IsEqualGUID(c.guidTypeID, DDVPTYPE_E_HREFH_VREFH) || c.dwPortWidth != 8 ||
        desc->dwFieldWidth == 0 || desc->dwFieldWidth > 1024 || desc->dwFieldHeight == 0 || desc->dwFieldHeight > 640 ||
        desc->dwMicrosecondsPerField == 0 ||
        (c.dwFlags &
         ~(DDVPCONNECT_INTERLACED | DDVPCONNECT_INVERTPOLARITY | DDVPCONNECT_DOUBLECLOCK | DDVPCONNECT_VACT)))
        return DDERR_INVALIDPARAMS;
    // Destroying the port clears this pointer, after which the device can create another.
    if (device->port)
        return DDERR_OUTOFCAPS;
    return com::QueryNewObject(new VideoPortImpl(device, *desc), IID_IDirectDrawVideoPort,
                               reinterpret_cast<void**>(out));
}

} // namespace telvio::ddraw
