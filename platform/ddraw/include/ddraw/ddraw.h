// DirectDraw over the simulated display card: one DirectDraw object per monitor of the screen, the primary
// surface (that monitor's part of the desktop's virtual screen), off-screen and overlay surfaces in video memory
// (the display card's frame buffer), flip chains, blits, clippers, colour keys, overlays and surface loss on a
// display-mode change. The video port is in dvp.h.
//
// Pixel formats: RGB at the desktop depth (15, 16, 24 or 32 bits), "YUY2", and the display driver's private
// 16-bit-per-pixel FourCCs "VKL0", "VKL1" and "VKL4" (laid out as YUY2). A "VKL0" surface is the second head's
// mirror: its control header (written at Unlock) sets the head to show a video surface of the card, and a blit
// out of it reads that picture.
//
// A blit's pixels are in place when Blt returns; the blitter is done with it then too, unless a test holds the
// blitter (HoldBlitterForTesting): GetBltStatus reports DD_OK once the surface's last blit is done. A blit onto
// the primary surface through a clipper bound to a window paints into that window's pixels (what the compositor
// shows); without one it paints the screen image directly, until the desktop repaints it.
#pragma once

#include "com/unknown.h"
#include "gdi/geometry.h"
#include "gdi/wingdi.h"
#include "win32/errors.h"
#include "win32/types.h"

#include <cstdint>
#include <vector>

#define MAKE_DDHRESULT(code) static_cast<HRESULT>(0x88760000u | static_cast<std::uint32_t>(code))

#define DD_OK S_OK
#define DDERR_GENERIC E_FAIL
#define DDERR_INVALIDPARAMS E_INVALIDARG
#define DDERR_OUTOFMEMORY E_OUTOFMEMORY
#define DDERR_UNSUPPORTED E_NOTIMPL
#define DDERR_ALREADYINITIALIZED MAKE_DDHRESULT(5)
#define DDERR_CANNOTATTACHSURFACE MAKE_DDHRESULT(10)
#define DDERR_INVALIDCAPS MAKE_DDHRESULT(100)
#define DDERR_INVALIDOBJECT MAKE_DDHRESULT(130)
#define DDERR_INVALIDPIXELFORMAT MAKE_DDHRESULT(145)
#define DDERR_INVALIDRECT MAKE_DDHRESULT(150)
#define DDERR_NOCOOPERATIVELEVELSET MAKE_DDHRESULT(212)
#define DDERR_NOCOLORKEY MAKE_DDHRESULT(215)
#define DDERR_NOEXCLUSIVEMODE MAKE_DDHRESULT(225)
#define DDERR_NOTFOUND MAKE_DDHRESULT(255)
#define DDERR_NOOVERLAYHW MAKE_DDHRESULT(260)
#define DDERR_OUTOFCAPS MAKE_DDHRESULT(360)
#define DDERR_OUTOFVIDEOMEMORY MAKE_DDHRESULT(380)
#define DDERR_SURFACEALREADYATTACHED MAKE_DDHRESULT(410)
#define DDERR_SURFACEBUSY MAKE_DDHRESULT(430)
#define DDERR_SURFACELOST MAKE_DDHRESULT(450)
#define DDERR_SURFACENOTATTACHED MAKE_DDHRESULT(460)
#define DDERR_TOOBIGSIZE MAKE_DDHRESULT(480)
#define DDERR_UNSUPPORTEDFORMAT MAKE_DDHRESULT(510)
#define DDERR_WASSTILLDRAWING MAKE_DDHRESULT(540)
#define DDERR_INVALIDDIRECTDRAWGUID MAKE_DDHRESULT(561)
#define DDERR_PRIMARYSURFACEALREADYEXISTS MAKE_DDHRESULT(564)
#define DDERR_NOCLIPPERATTACHED MAKE_DDHRESULT(568)
#define DDERR_NOHWND MAKE_DDHRESULT(569)
#define DDERR_BLTFASTCANTCLIP MAKE_DDHRESULT(574)
#define DDERR_OVERLAYNOTVISIBLE MAKE_DDHRESULT(577)
#define DDERR_INVALIDPOSITION MAKE_DDHRESULT(579)
#define DDERR_NOTAOVERLAYSURFACE MAKE_DDHRESULT(580)
#define DDERR_EXCLUSIVEMODEALREADYSET MAKE_DDHRESULT(581)
#define DDERR_NOTFLIPPABLE MAKE_DDHRESULT(582)
#define DDERR_NOTLOCKED MAKE_DDHRESULT(584)
#define DDERR_CANTCREATEDC MAKE_DDHRESULT(585)
#define DDERR_NODC MAKE_DDHRESULT(586)
#define DDERR_WRONGMODE MAKE_DDHRESULT(587)
#define DDERR_INVALIDSURFACETYPE MAKE_DDHRESULT(592)
#define DDERR_DCALREADYCREATED MAKE_DDHRESULT(620)
#define DDERR_MOREDATA MAKE_DDHRESULT(690)
#define DDERR_VIDEONOTACTIVE MAKE_DDHRESULT(695)

#define MAKEFOURCC(a, b, c, d)                                                                                         \
    (static_cast<DWORD>(static_cast<BYTE>(a)) | (static_cast<DWORD>(static_cast<BYTE>(b)) << 8) |                      \
     (static_cast<DWORD>(static_cast<BYTE>(c)) << 16) | (static_cast<DWORD>(static_cast<BYTE>(d)) << 24))

// ---- structures
typedef struct _DDCOLORKEY {
    DWORD dwColorSpaceLowValue;
    DWORD dwColorSpaceHighValue;
} DDCOLORKEY, *LPDDCOLORKEY;

typedef struct _DDSCAPS {
    DWORD dwCaps;
} DDSCAPS, *LPDDSCAPS;

typedef struct _DDPIXELFORMAT {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwFourCC;
    union {
        DWORD dwRGBBitCount;
        DWORD dwYUVBitCount;
    };
    union {
        DWORD dwRBitMask;
        DWORD dwYBitMask;
    };
    union {
        DWORD dwGBitMask;
        DWORD dwUBitMask;
    };
    union {
        DWORD dwBBitMask;
        DWORD dwVBitMask;
    };
    union {
        DWORD dwRGBAlphaBitMask;
        DWORD dwYUVAlphaBitMask;
    };
} DDPIXELFORMAT, *LPDDPIXELFORMAT;
static_assert(sizeof(DDPIXELFORMAT) == 32, "pixel format record");

typedef struct _DDSURFACEDESC {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwHeight;
    DWORD dwWidth;
    LONG lPitch;
    DWORD dwBackBufferCount;
    DWORD dwRefreshRate;
    DWORD dwAlphaBitDepth;
    DWORD dwReserved;
    LPVOID lpSurface;
    DDCOLORKEY ddckCKDestOverlay;
    DDCOLORKEY ddckCKDestBlt;
    DDCOLORKEY ddckCKSrcOverlay;
    DDCOLORKEY ddckCKSrcBlt;
    DDPIXELFORMAT ddpfPixelFormat;
    DDSCAPS ddsCaps;
} DDSURFACEDESC, *LPDDSURFACEDESC;

// The capabilities of a DirectDraw object's driver and hardware.
typedef struct _DDCAPS {
    DWORD dwSize;
    DWORD dwCaps;
    DWORD dwCaps2;
    DWORD dwCKeyCaps;
    DWORD dwFXCaps;
    DWORD dwVidMemTotal;
    DWORD dwVidMemFree;
    DWORD dwMaxVisibleOverlays;
    DWORD dwCurrVisibleOverlays;
    DWORD dwNumFourCCCodes;
    DWORD dwAlignBoundarySrc;
    DWORD dwAlignSizeSrc;
    DWORD dwAlignBoundaryDest;
    DWORD dwAlignSizeDest;
    DWORD dwAlignStrideAlign;
    DDSCAPS ddsCaps;
    DWORD dwMinOverlayStretch; // thousandths: 1000 is 1:1
    DWORD dwMaxOverlayStretch;
    DWORD dwMaxVideoPorts;
    DWORD dwCurrVideoPorts;
} DDCAPS, *LPDDCAPS;

typedef struct _DDBLTFX {
    DWORD dwSize;
    DWORD dwDDFX;
    DWORD dwROP;
    DWORD dwFillColor;
    DDCOLORKEY ddckDestColorkey;
    DDCOLORKEY ddckSrcColorkey;
} DDBLTFX, *LPDDBLTFX;

typedef struct _DDOVERLAYFX {
    DWORD dwSize;
    DWORD dwDDFX;
    DDCOLORKEY dckDestColorkey;
    DDCOLORKEY dckSrcColorkey;
} DDOVERLAYFX, *LPDDOVERLAYFX;

// ---- flags
#define DDSD_CAPS 0x00000001
#define DDSD_HEIGHT 0x00000002
#define DDSD_WIDTH 0x00000004
#define DDSD_PITCH 0x00000008
#define DDSD_BACKBUFFERCOUNT 0x00000020
#define DDSD_CKDESTOVERLAY 0x00000040
#define DDSD_LPSURFACE 0x00000800
#define DDSD_PIXELFORMAT 0x00001000
#define DDSD_CKDESTBLT 0x00004000
#define DDSD_CKSRCOVERLAY 0x00008000
#define DDSD_CKSRCBLT 0x00010000

#define DDSCAPS_BACKBUFFER 0x00000004
#define DDSCAPS_COMPLEX 0x00000008
#define DDSCAPS_FLIP 0x00000010
#define DDSCAPS_FRONTBUFFER 0x00000020
#define DDSCAPS_OFFSCREENPLAIN 0x00000040
#define DDSCAPS_OVERLAY 0x00000080
#define DDSCAPS_PRIMARYSURFACE 0x00000200
#define DDSCAPS_SYSTEMMEMORY 0x00000800
#define DDSCAPS_VIDEOMEMORY 0x00004000
#define DDSCAPS_VISIBLE 0x00008000
#define DDSCAPS_VIDEOPORT 0x08000000
#define DDSCAPS_LOCALVIDMEM 0x10000000

#define DDPF_ALPHAPIXELS 0x00000001
#define DDPF_FOURCC 0x00000004
#define DDPF_RGB 0x00000040
#define DDPF_YUV 0x00000200

#define DDCAPS_BLT 0x00000040
#define DDCAPS_BLTFOURCC 0x00000100
#define DDCAPS_BLTSTRETCH 0x00000200
#define DDCAPS_OVERLAY 0x00000800
#define DDCAPS_OVERLAYFOURCC 0x00002000
#define DDCAPS_OVERLAYSTRETCH 0x00004000
#define DDCAPS_COLORKEY 0x00400000
#define DDCAPS_BLTCOLORFILL 0x04000000
#define DDCAPS2_VIDEOPORT 0x00000002
#define DDCAPS2_AUTOFLIPOVERLAY 0x00000004
#define DDCAPS2_CANBOBINTERLEAVED 0x00000008
#define DDCKEYCAPS_DESTOVERLAY 0x00000100
#define DDCKEYCAPS_SRCBLT 0x00000200

#define DDSCL_FULLSCREEN 0x00000001
#define DDSCL_NOWINDOWCHANGES 0x00000004
#define DDSCL_NORMAL 0x00000008
#define DDSCL_EXCLUSIVE 0x00000010
#define DDSCL_MULTITHREADED 0x00000400

#define DDBLT_ASYNC 0x00000200
#define DDBLT_COLORFILL 0x00000400
#define DDBLT_DDFX 0x00000800
#define DDBLT_KEYDEST 0x00002000
#define DDBLT_KEYDESTOVERRIDE 0x00004000
#define DDBLT_KEYSRC 0x00008000
#define DDBLT_KEYSRCOVERRIDE 0x00010000
#define DDBLT_ROP 0x00020000
#define DDBLT_WAIT 0x01000000
#define SRCCOPY_ROP 0x00CC0020

#define DDBLTFAST_NOCOLORKEY 0x00000000
#define DDBLTFAST_SRCCOLORKEY 0x00000001
#define DDBLTFAST_DESTCOLORKEY 0x00000002
#define DDBLTFAST_WAIT 0x00000010

#define DDGBS_CANBLT 0x00000001
#define DDGBS_ISBLTDONE 0x00000002
#define DDGFS_CANFLIP 0x00000001
#define DDGFS_ISFLIPDONE 0x00000002

#define DDLOCK_SURFACEMEMORYPTR 0x00000000
#define DDLOCK_WAIT 0x00000001
#define DDLOCK_READONLY 0x00000010
#define DDLOCK_WRITEONLY 0x00000020
#define DDLOCK_NOSYSLOCK 0x00000800

#define DDFLIP_WAIT 0x00000001
#define DDFLIP_EVEN 0x00000002
#define DDFLIP_ODD 0x00000004

#define DDOVER_HIDE 0x00000200
#define DDOVER_KEYDEST 0x00000400
#define DDOVER_KEYDESTOVERRIDE 0x00000800
#define DDOVER_KEYSRC 0x00001000
#define DDOVER_KEYSRCOVERRIDE 0x00002000
#define DDOVER_SHOW 0x00004000
#define DDOVER_DDFX 0x00080000
#define DDOVER_AUTOFLIP 0x00100000
#define DDOVER_BOB 0x00200000

#define DDCKEY_COLORSPACE 0x00000001
#define DDCKEY_DESTBLT 0x00000002
#define DDCKEY_DESTOVERLAY 0x00000004
#define DDCKEY_SRCBLT 0x00000008
#define DDCKEY_SRCOVERLAY 0x00000010

#define DDENUM_ATTACHEDSECONDARYDEVICES 0x00000001
#define DDENUM_DETACHEDSECONDARYDEVICES 0x00000002
#define DDCREATE_HARDWAREONLY 0x00000001
#define DDCREATE_EMULATIONONLY 0x00000002

// ---- interfaces
// {6C14DB80-A733-11CE-A521-0020AF0BE560}
inline constexpr IID IID_IDirectDraw = {0x6C14DB80, 0xA733, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
// {B3A6F3E0-2B43-11CF-A2DE-00AA00B93356}
inline constexpr IID IID_IDirectDraw2 = {0xB3A6F3E0, 0x2B43, 0x11CF, {0xA2, 0xDE, 0x00, 0xAA, 0x00, 0xB9, 0x33, 0x56}};
// {6C14DB81-A733-11CE-A521-0020AF0BE560}
inline constexpr IID IID_IDirectDrawSurface = {
    0x6C14DB81, 0xA733, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
// {6C14DB85-A733-11CE-A521-0020AF0BE560}
inline constexpr IID IID_IDirectDrawClipper = {
    0x6C14DB85, 0xA733, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};

struct IDirectDraw;
struct IDirectDrawSurface;
struct IDirectDrawClipper;
typedef IDirectDraw* LPDIRECTDRAW;
typedef IDirectDrawSurface* LPDIRECTDRAWSURFACE;
typedef IDirectDrawClipper* LPDIRECTDRAWCLIPPER;

struct IDirectDrawClipper : IUnknown {
    // A clipper bound to a window clips to its client area (in screen coordinates); unbound, nothing is drawn.
    STDMETHOD(SetHWnd)(DWORD dwFlags, HWND hWnd) PURE;
    STDMETHOD(GetHWnd)(HWND* lphWnd) PURE;
    // The visible area as one rectangle in screen coordinates (what the bound window's client area shows).
    STDMETHOD(GetClipRect)(RECT* lpRect) PURE;

protected:
    ~IDirectDrawClipper() = default;
};

typedef HRESULT(CALLBACK* LPDDENUMSURFACESCALLBACK)(LPDIRECTDRAWSURFACE, LPDDSURFACEDESC, LPVOID);

struct IDirectDrawSurface : IUnknown {
    STDMETHOD(AddAttachedSurface)(LPDIRECTDRAWSURFACE lpSurface) PURE;
    STDMETHOD(Blt)(LPRECT lpDestRect, LPDIRECTDRAWSURFACE lpSrc, LPRECT lpSrcRect, DWORD dwFlags, LPDDBLTFX lpFx) PURE;
    STDMETHOD(BltFast)(DWORD dwX, DWORD dwY, LPDIRECTDRAWSURFACE lpSrc, LPRECT lpSrcRect, DWORD dwTrans) PURE;
    STDMETHOD(Flip)(LPDIRECTDRAWSURFACE lpOverride, DWORD dwFlags) PURE;
    STDMETHOD(GetAttachedSurface)(LPDDSCAPS lpCaps, LPDIRECTDRAWSURFACE* lplpSurface) PURE;
    STDMETHOD(GetBltStatus)(DWORD dwFlags) PURE;
    STDMETHOD(GetCaps)(LPDDSCAPS lpCaps) PURE;
    STDMETHOD(GetClipper)(LPDIRECTDRAWCLIPPER* lplpClipper) PURE;
    STDMETHOD(GetColorKey)(DWORD dwFlags, LPDDCOLORKEY lpKey) PURE;
    // A GDI device context painting into an RGB surface (not the primary); the surface counts as locked until
    // ReleaseDC, which stores what was painted.
    STDMETHOD(GetDC)(HDC* lphDC) PURE;
    STDMETHOD(ReleaseDC)(HDC hDC) PURE;
    STDMETHOD(GetFlipStatus)(DWORD dwFlags) PURE;
    STDMETHOD(GetOverlayPosition)(LPLONG lplX, LPLONG lplY) PURE;
    STDMETHOD(GetPixelFormat)(LPDDPIXELFORMAT lpFormat) PURE;
    STDMETHOD(GetSurfaceDesc)(LPDDSURFACEDESC lpDesc) PURE;
    STDMETHOD(IsLost)() PURE;
    STDMETHOD(Lock)(LPRECT lpRect, LPDDSURFACEDESC lpDesc, DWORD dwFlags, HANDLE hEvent) PURE;
    STDMETHOD(Restore)() PURE;
    STDMETHOD(SetClipper)(LPDIRECTDRAWCLIPPER lpClipper) PURE;
    STDMETHOD(SetColorKey)(DWORD dwFlags, LPDDCOLORKEY lpKey) PURE;
    STDMETHOD(SetOverlayPosition)(LONG lX, LONG lY) PURE;
    STDMETHOD(Unlock)(LPVOID lpSurfaceData) PURE;
    STDMETHOD(UpdateOverlay)
    (LPRECT lpSrcRect, LPDIRECTDRAWSURFACE lpDest, LPRECT lpDestRect, DWORD dwFlags, LPDDOVERLAYFX lpFx) PURE;

protected:
    ~IDirectDrawSurface() = default;
};

struct IDirectDraw : IUnknown {
    STDMETHOD(CreateClipper)(DWORD dwFlags, LPDIRECTDRAWCLIPPER* lplpClipper, IUnknown* pOuter) PURE;
    STDMETHOD(CreateSurface)(LPDDSURFACEDESC lpDesc, LPDIRECTDRAWSURFACE* lplpSurface, IUnknown* pOuter) PURE;
    STDMETHOD(GetCaps)(LPDDCAPS lpDriverCaps, LPDDCAPS lpHelCaps) PURE;
    STDMETHOD(GetDisplayMode)(LPDDSURFACEDESC lpDesc) PURE;
    STDMETHOD(GetFourCCCodes)(LPDWORD lpNumCodes, LPDWORD lpCodes) PURE;
    STDMETHOD(SetCooperativeLevel)(HWND hWnd, DWORD dwFlags) PURE;

protected:
    ~IDirectDraw() = default;
};

struct IDirectDraw2 : IDirectDraw {
    // Video memory of the kinds in lpCaps (DDSCAPS_VIDEOMEMORY, DDSCAPS_LOCALVIDMEM, DDSCAPS_OFFSCREENPLAIN ...).
    STDMETHOD(GetAvailableVidMem)(LPDDSCAPS lpCaps, LPDWORD lpTotal, LPDWORD lpFree) PURE;

protected:
    ~IDirectDraw2() = default;
};
typedef IDirectDraw2* LPDIRECTDRAW2;

// lpGUID null is the primary display driver (the default device); every monitor has a GUID of its own.
typedef BOOL(CALLBACK* LPDDENUMCALLBACKEXA)(GUID* lpGUID, LPSTR lpDriverDescription, LPSTR lpDriverName,
                                            LPVOID lpContext, HMONITOR hm);
#define DDCREATE_PRIMARY reinterpret_cast<GUID*>(0)

HRESULT DirectDrawCreate(GUID* lpGUID, LPDIRECTDRAW* lplpDD, IUnknown* pUnkOuter);
// riid: IID_IDirectDraw or IID_IDirectDraw2.
HRESULT DirectDrawCreateEx(GUID* lpGUID, LPVOID* lplpDD, REFIID riid, IUnknown* pUnkOuter);
// The default device first, then (with DDENUM_ATTACHEDSECONDARYDEVICES and more than one monitor) each monitor.
HRESULT DirectDrawEnumerateExA(LPDDENUMCALLBACKEXA lpCallback, LPVOID lpContext, DWORD dwFlags);
inline HRESULT DirectDrawEnumerateEx(LPDDENUMCALLBACKEXA lpCallback, LPVOID lpContext, DWORD dwFlags) {
    return DirectDrawEnumerateExA(lpCallback, lpContext, dwFlags);
}

namespace telvio::ddraw {
// What the display driver offers; a driver without overlays makes the overlay path fall back to blits.
struct DriverOptions {
    bool overlay = true;
    bool videoPort = true;
    // false: the capabilities still offer overlays, but no overlay surface can be made (its memory is taken).
    bool overlaySurfaces = true;
};
void SetDriverOptionsForTesting(const DriverOptions& options);
// A display-mode change of the display card (as the control panel makes it): every video-memory surface and
// every primary is lost, and the desktop depth the DirectDraw objects report changes.
void ChangeDisplayModeForTesting(int width, int height, int bitsPerPixel);
// While held, the blitter finishes no blit into a video-memory surface: GetBltStatus(DDGBS_ISBLTDONE) answers
// DDERR_WASSTILLDRAWING for it, and a Lock or blit of it waits (or, without its wait flag, answers that).
void HoldBlitterForTesting(bool hold);
// What card `card`'s second head shows of its mirror: the picture of the newest "VKL0" surface whose control
// header set a mirror up, as 32-bit RGB rows of its width; false while none does.
bool SecondHeadPictureForTesting(int card, std::vector<std::uint32_t>* rgb, int* width, int* height);
} // namespace telvio::ddraw
