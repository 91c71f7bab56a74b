// A DirectDraw surface: system memory, the primary, or a block of the display card's video memory (offscreen,
// overlay, flipping chains). Its concerns are in the surface_*.cpp files: locking, blits, flipping and overlays.
#pragma once

#include "blit.h"
#include "blitter.h"
#include "clipper.h"
#include "driver.h"

#include "com/hresult.h"
#include "com/refcounted.h"
#include "gdi/surface.h"
#include "sim/display/VideoPort.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace telvio::ddraw {

extern std::uint32_t g_nextSerial;
std::map<std::uint32_t, SurfaceImpl*>& BySerial();

enum KeySlot { kDestBlt, kDestOverlay, kSrcBlt, kSrcOverlay, kKeySlots };
int SlotOf(DWORD flags);

void WriteCaptureHeader(SurfaceImpl* s);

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
    void HoldForCpu();
    void ReleaseForCpu();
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

    SurfaceImpl() { BySerial()[serial] = this; }
    ~SurfaceImpl() override;
    std::uint8_t* Base();
    int CardIndex() const { return device ? device->card : 0; }
    Plane OwnPlane() { return Plane{format, Base(), static_cast<std::ptrdiff_t>(pitch), width, height}; }
    // What a blit out of the surface reads: its own memory, or the picture its mirror shows.
    Plane SourcePlane();

    // The display driver's side of a second-head surface's control header: the GUID, the command (+16), the
    // parameter block's size (+20) and its address (+24). Command 1 asks for the block's size; once the block's
    // address is there, the head mirrors the video surface the block names (+0 address, +4 pitch, +8 FourCC),
    // or the command turns 2 when the block names no picture in this card's video memory.
    static constexpr std::uint32_t kMirrorBlockSize = 12;
    static constexpr GUID kMirrorGuid = {0x74B2AD81, 0x570B, 0x11D3, {0xB3, 0x11, 0x00, 0x60, 0x08, 0x96, 0x16, 0x6C}};
    void AnswerMirrorHeader();
    // A picture of this surface's size in packed YUV inside the card's video memory.
    std::optional<Mirror> MirrorOf(std::uint32_t address, std::uint32_t linePitch, DWORD fourCc);
    SurfaceImpl* Front() { return front ? front : this; }
    bool Gone() { return lost || (front && front->lost); }

    // Lock held. The overlay shown now, in the desktop's compositor.
    void ShowOverlay();
    void HideOverlay();
    // The compositor's drawing of the overlay: the shown surface's memory converted and scaled straight into
    // the compositor's image (see desktop::OverlaySetup::paint).
    static void PaintOverlay(std::uint32_t id, const RECT& destination, const RECT& area, gdi::Surface& out,
                             POINT outOrigin);
    // The same for new pixels alone: only the screen rows whose source rows differ from the last repaint's
    // (see desktop::OverlaySetup::repaint).
    static std::vector<RECT> RepaintOverlay(std::uint32_t id, const RECT& destination, const RECT& area,
                                            gdi::Surface& screen, bool whole);
    // What the last repaint showed: its rectangles and, unless the video port told what changed, the source rows
    // it read.
    struct Repainted {
        RECT destination{}, area{}, source{};
        Format format = Format::Rgb32;
        bool fed = false; // drawn from the port's changes, and no rows kept
        std::vector<std::uint8_t> rows;
        sim::VideoPort::FieldChanges changes; // the port's, taken at the repaint
        // The repaint's own working rows, kept for the next: per source row its changed pixels and their columns
        // on the screen.
        std::vector<sim::VideoPort::RowSpans> changed;
        std::vector<std::array<std::pair<LONG, LONG>, 2>> columns;
    };
    Repainted repainted;
    // Locks held. The repaint's writing of `part` from the shown plane: the rows whose source changed, or all.
    // `fed`: `repainted.changes` holds what the port's fields changed in the shown surface since the last repaint.
    std::vector<RECT> RepaintRows(const RECT& destination, const RECT& part, const Plane& from, const RECT& r,
                                  const Plane& to, bool whole, bool fed);
    // Lock held. The CPU, the blitter or a flip changed the surface's pixels: an overlay showing it draws again.
    void PixelsChanged();

    // Lock held: the primary's planes to write (one through the clipper's window, or the screen), with the
    // offset from primary coordinates to the plane's and the clip there. Call before taking the GDI lock.
    struct PrimaryTarget {
        std::shared_ptr<gdi::Surface> surface;
        POINT offset{};
        RECT clip{};
        bool window = false;
        POINT windowOrigin{}; // a window's: its top-left corner on the screen
    };
    bool PrimaryPlane(bool forWriting, PrimaryTarget* t);
    HRESULT Usable();

    // ---- IDirectDrawSurface
    STDMETHODIMP AddAttachedSurface(LPDIRECTDRAWSURFACE other) override;

    STDMETHODIMP Blt(LPRECT dstRect, LPDIRECTDRAWSURFACE srcSurface, LPRECT srcRect, DWORD flags,
                     LPDDBLTFX fx) override;

    static bool IsFieldCode(DWORD c) { return c == 0x8800C6 || c == 0x990066 || c == 0x660046 || c == 0xAA0029; }

    HRESULT CopyPlain(RECT dr, SurfaceImpl* src, RECT sr);

    // Lock held; rectangles checked. Copies (or fills) into this surface.
    HRESULT Transfer(RECT dr, SurfaceImpl* src, BlitPlan plan, std::optional<DWORD> fill);

    // The surface behind a caller's pointer, looked up under the driver's lock; the caller's reference keeps it
    // alive while a blit waits for the blitter without that lock.
    static SurfaceImpl* Known(IDirectDrawSurface* s);
    // Brings the screen up to date before a blit reads it from the primary (no lock held).
    static void ComposeIfPrimary(IDirectDrawSurface* s);
    bool DrawingLocked(const Blitter& b) const { return b.held && drawingRound == b.round; }
    bool Drawing() const;
    // Waits (without the driver's lock) until the blitter is done with this surface and `other`; without
    // `wait`, answers DDERR_WASSTILLDRAWING while it is not.
    HRESULT AwaitBlitter(const SurfaceImpl* other, bool wait) const;
    STDMETHODIMP BltFast(DWORD x, DWORD y, LPDIRECTDRAWSURFACE srcSurface, LPRECT srcRect, DWORD trans) override;
    STDMETHODIMP Flip(LPDIRECTDRAWSURFACE override, DWORD flags) override;
    STDMETHODIMP GetAttachedSurface(LPDDSCAPS wanted, LPDIRECTDRAWSURFACE* out) override;
    STDMETHODIMP GetBltStatus(DWORD flags) override;
    STDMETHODIMP GetCaps(LPDDSCAPS out) override;
    STDMETHODIMP GetClipper(LPDIRECTDRAWCLIPPER* out) override;
    STDMETHODIMP GetColorKey(DWORD flags, LPDDCOLORKEY out) override;
    STDMETHODIMP GetDC(HDC* out) override;
    STDMETHODIMP ReleaseDC(HDC hdc) override;
    HDC dc = nullptr;
    std::shared_ptr<gdi::Surface> dcSurface;
    STDMETHODIMP GetFlipStatus(DWORD flags) override;
    STDMETHODIMP GetOverlayPosition(LPLONG x, LPLONG y) override;
    Format PixelFormatNow();
    STDMETHODIMP GetPixelFormat(LPDDPIXELFORMAT out) override;

    int Width() { return width; }
    int Height() { return height; }

    void Describe(DDSURFACEDESC* d);
    STDMETHODIMP GetSurfaceDesc(LPDDSURFACEDESC out) override;
    STDMETHODIMP IsLost() override;
    STDMETHODIMP Lock(LPRECT rect, LPDDSURFACEDESC desc, DWORD flags, HANDLE) override;
    STDMETHODIMP Restore() override;
    STDMETHODIMP SetClipper(LPDIRECTDRAWCLIPPER c) override;
    STDMETHODIMP SetColorKey(DWORD flags, LPDDCOLORKEY key) override;
    bool overlayDestKeyFromPrimary = false;
    void ApplyPrimaryKey(SurfaceImpl* prim);
    STDMETHODIMP SetOverlayPosition(LONG x, LONG y) override;
    STDMETHODIMP Unlock(LPVOID) override;

    STDMETHODIMP UpdateOverlay(LPRECT srcRect, LPDIRECTDRAWSURFACE dest, LPRECT dstRect, DWORD flags,
                               LPDDOVERLAYFX fx) override;
    static constexpr long long kMinStretch = 250, kMaxStretch = 8000;
};

} // namespace telvio::ddraw
