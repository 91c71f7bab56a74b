// The display chip's video port under DirectDraw: the capture board's decoder feeds it fields, which it writes
// into its target surfaces (the video surface, or a flip chain: field 1 into the first surface, field 2 into
// the back buffer) and its VBI target. One port (id 0) per DirectDraw object; the simulated display card feeds
// every port that runs.
#pragma once

#include "ddraw/ddraw.h"

typedef struct _DDVIDEOPORTCONNECT {
    DWORD dwSize;
    DWORD dwPortWidth; // bits
    GUID guidTypeID;
    DWORD dwFlags;
    ULONG_PTR dwReserved1;
} DDVIDEOPORTCONNECT, *LPDDVIDEOPORTCONNECT;

typedef struct _DDVIDEOPORTDESC {
    DWORD dwSize;
    DWORD dwFieldWidth;
    DWORD dwVBIWidth;
    DWORD dwFieldHeight;
    DWORD dwMicrosecondsPerField;
    DWORD dwMaxPixelsPerSecond;
    DWORD dwVideoPortID;
    DWORD dwReserved1;
    DDVIDEOPORTCONNECT VideoPortType;
    ULONG_PTR dwReserved2;
    ULONG_PTR dwReserved3;
} DDVIDEOPORTDESC, *LPDDVIDEOPORTDESC;

typedef struct _DDVIDEOPORTINFO {
    DWORD dwSize;
    DWORD dwOriginX;
    DWORD dwOriginY;
    DWORD dwVPFlags;
    RECT rCrop;
    DWORD dwPrescaleWidth;
    DWORD dwPrescaleHeight;
    LPDDPIXELFORMAT lpddpfInputFormat;
    LPDDPIXELFORMAT lpddpfVBIInputFormat;
    LPDDPIXELFORMAT lpddpfVBIOutputFormat;
    DWORD dwVBIHeight;
    ULONG_PTR dwReserved1;
    ULONG_PTR dwReserved2;
} DDVIDEOPORTINFO, *LPDDVIDEOPORTINFO;

#define DDVPCONNECT_DOUBLECLOCK 0x00000001
#define DDVPCONNECT_VACT 0x00000002
#define DDVPCONNECT_INVERTPOLARITY 0x00000004
#define DDVPCONNECT_INTERLACED 0x00000020

#define DDVP_AUTOFLIP 0x00000001
#define DDVP_CONVERT 0x00000002
#define DDVP_CROP 0x00000004
#define DDVP_INTERLEAVE 0x00000008
#define DDVP_PRESCALE 0x00000040
#define DDVP_SKIPEVENFIELDS 0x00000080
#define DDVP_SKIPODDFIELDS 0x00000100
#define DDVP_VBICONVERT 0x00000400

#define DDVPFORMAT_VIDEO 0x00000001
#define DDVPFORMAT_VBI 0x00000002
#define DDVPTARGET_VIDEO 0x00000001
#define DDVPTARGET_VBI 0x00000002

// {54F39980-DA60-11CF-9B06-00A0C903A3B8}: 8-bit port, href and vref active high.
inline constexpr GUID DDVPTYPE_E_HREFH_VREFH = {
    0x54F39980, 0xDA60, 0x11CF, {0x9B, 0x06, 0x00, 0xA0, 0xC9, 0x03, 0xA3, 0xB8}};
// {6C142760-A733-11CE-A521-0020AF0BE560}
inline constexpr IID IID_IDDVideoPortContainer = {
    0x6C142760, 0xA733, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
// {B36D93E0-2B43-11CF-A2DE-00AA00B93356}
inline constexpr IID IID_IDirectDrawVideoPort = {
    0xB36D93E0, 0x2B43, 0x11CF, {0xA2, 0xDE, 0x00, 0xAA, 0x00, 0xB9, 0x33, 0x56}};

struct IDirectDrawVideoPort;
typedef IDirectDrawVideoPort* LPDIRECTDRAWVIDEOPORT;

struct IDirectDrawVideoPort : IUnknown {
    // The formats go in a caller's array of *lpNumFormats entries; a null array asks for the count only, a
    // short one is filled and answers DDERR_MOREDATA.
    STDMETHOD(GetInputFormats)(LPDWORD lpNumFormats, LPDDPIXELFORMAT lpFormats, DWORD dwFlags) PURE;
    STDMETHOD(GetOutputFormats)
    (LPDDPIXELFORMAT lpInputFormat, LPDWORD lpNumFormats, LPDDPIXELFORMAT lpFormats, DWORD dwFlags) PURE;
    // TRUE while the field being received is the even one (field 1).
    STDMETHOD(GetFieldPolarity)(LPBOOL lpbVideoField) PURE;
    STDMETHOD(SetTargetSurface)(LPDIRECTDRAWSURFACE lpSurface, DWORD dwFlags) PURE;
    STDMETHOD(StartVideo)(LPDDVIDEOPORTINFO lpInfo) PURE;
    STDMETHOD(StopVideo)() PURE;
    STDMETHOD(UpdateVideo)(LPDDVIDEOPORTINFO lpInfo) PURE;

protected:
    ~IDirectDrawVideoPort() = default;
};

struct IDDVideoPortContainer : IUnknown {
    STDMETHOD(CreateVideoPort)
    (DWORD dwFlags, LPDDVIDEOPORTDESC lpDesc, LPDIRECTDRAWVIDEOPORT* lplpPort, IUnknown* pOuter) PURE;
    // The connections port dwPortId can take, as GetInputFormats hands out formats.
    STDMETHOD(GetVideoPortConnectInfo)(DWORD dwPortId, LPDWORD lpNumEntries, LPDDVIDEOPORTCONNECT lpConnect) PURE;

protected:
    ~IDDVideoPortContainer() = default;
};
typedef IDDVideoPortContainer* LPDDVIDEOPORTCONTAINER;
