// The application's interfaces on the graph: control, events, position, the video window, the picture and
// the sound. They are dispatch interfaces, but the graph answers GetTypeInfoCount with 0 and is called
// through the vtable.
#pragma once

#include "com/oleauto.h"
#include "dshow/strmif.h"

typedef LONG_PTR OAEVENT;
typedef LONG_PTR OAHWND;
typedef long OAFilterState;
#define OATRUE (-1)
#define OAFALSE (0)

TELVIO_DS_IID(IID_IMediaControl, 0x56A868B1, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70)
TELVIO_DS_IID(IID_IMediaPosition, 0x56A868B2, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70)
TELVIO_DS_IID(IID_IBasicAudio, 0x56A868B3, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70)
TELVIO_DS_IID(IID_IVideoWindow, 0x56A868B4, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70)
TELVIO_DS_IID(IID_IBasicVideo, 0x56A868B5, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70)
TELVIO_DS_IID(IID_IMediaEvent, 0x56A868B6, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70)
TELVIO_DS_IID(IID_IMediaEventEx, 0x56A868C0, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70)

struct IMediaControl : public IDispatch {
    STDMETHOD(Run)() PURE;
    STDMETHOD(Pause)() PURE;
    STDMETHOD(Stop)() PURE;
    // S_OK when the state is reached, VFW_S_STATE_INTERMEDIATE while a transition is still under way after the
    // time-out, VFW_S_CANT_CUE when a live source cannot cue data while paused.
    STDMETHOD(GetState)(LONG msTimeout, OAFilterState* pfs) PURE;
    STDMETHOD(RenderFile)(BSTR strFilename) PURE;
    STDMETHOD(AddSourceFilter)(BSTR strFilename, IDispatch** ppUnk) PURE;
    STDMETHOD(get_FilterCollection)(IDispatch** ppUnk) PURE;
    STDMETHOD(get_RegFilterCollection)(IDispatch** ppUnk) PURE;
    STDMETHOD(StopWhenReady)() PURE;

protected:
    ~IMediaControl() = default;
};

struct IMediaEvent : public IDispatch {
    STDMETHOD(GetEventHandle)(OAEVENT* hEvent) PURE;
    // E_ABORT when no event arrives within the time-out.
    STDMETHOD(GetEvent)(long* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, long msTimeout) PURE;
    // E_ABORT on time-out; *pEvCode EC_COMPLETE, EC_ERRORABORT or EC_USERABORT otherwise.
    STDMETHOD(WaitForCompletion)(long msTimeout, long* pEvCode) PURE;
    STDMETHOD(CancelDefaultHandling)(long lEvCode) PURE;
    STDMETHOD(RestoreDefaultHandling)(long lEvCode) PURE;
    STDMETHOD(FreeEventParams)(long lEvCode, LONG_PTR lParam1, LONG_PTR lParam2) PURE;

protected:
    ~IMediaEvent() = default;
};

#define AM_MEDIAEVENT_NONOTIFY 0x01

struct IMediaEventEx : public IMediaEvent {
    // Posts lMsg with lInstanceData as lParam to the window for every event queued.
    STDMETHOD(SetNotifyWindow)(OAHWND hwnd, long lMsg, LONG_PTR lInstanceData) PURE;
    STDMETHOD(SetNotifyFlags)(long lNoNotifyFlags) PURE;
    STDMETHOD(GetNotifyFlags)(long* lplNoNotifyFlags) PURE;

protected:
    ~IMediaEventEx() = default;
};

// Times in seconds.
struct IMediaPosition : public IDispatch {
    STDMETHOD(get_Duration)(REFTIME* plength) PURE;
    STDMETHOD(put_CurrentPosition)(REFTIME llTime) PURE;
    STDMETHOD(get_CurrentPosition)(REFTIME* pllTime) PURE;
    STDMETHOD(get_StopTime)(REFTIME* pllTime) PURE;
    STDMETHOD(put_StopTime)(REFTIME llTime) PURE;
    STDMETHOD(get_PrerollTime)(REFTIME* pllTime) PURE;
    STDMETHOD(put_PrerollTime)(REFTIME llTime) PURE;
    STDMETHOD(put_Rate)(double dRate) PURE;
    STDMETHOD(get_Rate)(double* pdRate) PURE;
    STDMETHOD(CanSeekForward)(LONG* pCanSeekForward) PURE;
    STDMETHOD(CanSeekBackward)(LONG* pCanSeekBackward) PURE;

protected:
    ~IMediaPosition() = default;
};

// Volume in hundredths of a decibel (0 full, -10000 silent); balance -10000 left to 10000 right.
struct IBasicAudio : public IDispatch {
    STDMETHOD(put_Volume)(long lVolume) PURE;
    STDMETHOD(get_Volume)(long* plVolume) PURE;
    STDMETHOD(put_Balance)(long lBalance) PURE;
    STDMETHOD(get_Balance)(long* plBalance) PURE;

protected:
    ~IBasicAudio() = default;
};

struct IVideoWindow : public IDispatch {
    STDMETHOD(put_Caption)(BSTR strCaption) PURE;
    STDMETHOD(get_Caption)(BSTR* strCaption) PURE;
    STDMETHOD(put_WindowStyle)(long WindowStyle) PURE;
    STDMETHOD(get_WindowStyle)(long* WindowStyle) PURE;
    STDMETHOD(put_WindowStyleEx)(long WindowStyleEx) PURE;
    STDMETHOD(get_WindowStyleEx)(long* WindowStyleEx) PURE;
    STDMETHOD(put_AutoShow)(long AutoShow) PURE;
    STDMETHOD(get_AutoShow)(long* AutoShow) PURE;
    STDMETHOD(put_WindowState)(long WindowState) PURE;
    STDMETHOD(get_WindowState)(long* WindowState) PURE;
    STDMETHOD(put_BackgroundPalette)(long pBackgroundPalette) PURE;
    STDMETHOD(get_BackgroundPalette)(long* pBackgroundPalette) PURE;
    STDMETHOD(put_Visible)(long Visible) PURE;
    STDMETHOD(get_Visible)(long* pVisible) PURE;
    STDMETHOD(put_Left)(long Left) PURE;
    STDMETHOD(get_Left)(long* pLeft) PURE;
    STDMETHOD(put_Width)(long Width) PURE;
    STDMETHOD(get_Width)(long* pWidth) PURE;
    STDMETHOD(put_Top)(long Top) PURE;
    STDMETHOD(get_Top)(long* pTop) PURE;
    STDMETHOD(put_Height)(long Height) PURE;
    STDMETHOD(get_Height)(long* pHeight) PURE;
    STDMETHOD(put_Owner)(OAHWND Owner) PURE;
    STDMETHOD(get_Owner)(OAHWND* Owner) PURE;
    STDMETHOD(put_MessageDrain)(OAHWND Drain) PURE;
    STDMETHOD(get_MessageDrain)(OAHWND* Drain) PURE;
    STDMETHOD(get_BorderColor)(long* Color) PURE;
    STDMETHOD(put_BorderColor)(long Color) PURE;
    STDMETHOD(get_FullScreenMode)(long* FullScreenMode) PURE;
    STDMETHOD(put_FullScreenMode)(long FullScreenMode) PURE;
    STDMETHOD(SetWindowForeground)(long Focus) PURE;
    STDMETHOD(NotifyOwnerMessage)(OAHWND hwnd, long uMsg, LONG_PTR wParam, LONG_PTR lParam) PURE;
    STDMETHOD(SetWindowPosition)(long Left, long Top, long Width, long Height) PURE;
    STDMETHOD(GetWindowPosition)(long* pLeft, long* pTop, long* pWidth, long* pHeight) PURE;
    STDMETHOD(GetMinIdealImageSize)(long* pWidth, long* pHeight) PURE;
    STDMETHOD(GetMaxIdealImageSize)(long* pWidth, long* pHeight) PURE;
    STDMETHOD(GetRestorePosition)(long* pLeft, long* pTop, long* pWidth, long* pHeight) PURE;
    STDMETHOD(HideCursor)(long HideCursor) PURE;
    STDMETHOD(IsCursorHidden)(long* CursorHidden) PURE;

protected:
    ~IVideoWindow() = default;
};

struct IBasicVideo : public IDispatch {
    STDMETHOD(get_AvgTimePerFrame)(REFTIME* pAvgTimePerFrame) PURE;
    STDMETHOD(get_BitRate)(long* pBitRate) PURE;
    STDMETHOD(get_BitErrorRate)(long* pBitErrorRate) PURE;
    STDMETHOD(get_VideoWidth)(long* pVideoWidth) PURE;
    STDMETHOD(get_VideoHeight)(long* pVideoHeight) PURE;
    STDMETHOD(put_SourceLeft)(long SourceLeft) PURE;
    STDMETHOD(get_SourceLeft)(long* pSourceLeft) PURE;
    STDMETHOD(put_SourceWidth)(long SourceWidth) PURE;
    STDMETHOD(get_SourceWidth)(long* pSourceWidth) PURE;
    STDMETHOD(put_SourceTop)(long SourceTop) PURE;
    STDMETHOD(get_SourceTop)(long* pSourceTop) PURE;
    STDMETHOD(put_SourceHeight)(long SourceHeight) PURE;
    STDMETHOD(get_SourceHeight)(long* pSourceHeight) PURE;
    STDMETHOD(put_DestinationLeft)(long DestinationLeft) PURE;
    STDMETHOD(get_DestinationLeft)(long* pDestinationLeft) PURE;
    STDMETHOD(put_DestinationWidth)(long DestinationWidth) PURE;
    STDMETHOD(get_DestinationWidth)(long* pDestinationWidth) PURE;
    STDMETHOD(put_DestinationTop)(long DestinationTop) PURE;
    STDMETHOD(get_DestinationTop)(long* pDestinationTop) PURE;
    STDMETHOD(put_DestinationHeight)(long DestinationHeight) PURE;
    STDMETHOD(get_DestinationHeight)(long* pDestinationHeight) PURE;
    STDMETHOD(SetSourcePosition)(long Left, long Top, long Width, long Height) PURE;
    STDMETHOD(GetSourcePosition)(long* pLeft, long* pTop, long* pWidth, long* pHeight) PURE;
    STDMETHOD(SetDefaultSourcePosition)() PURE;
    STDMETHOD(SetDestinationPosition)(long Left, long Top, long Width, long Height) PURE;
    STDMETHOD(GetDestinationPosition)(long* pLeft, long* pTop, long* pWidth, long* pHeight) PURE;
    STDMETHOD(SetDefaultDestinationPosition)() PURE;
    STDMETHOD(GetVideoSize)(long* pWidth, long* pHeight) PURE;
    STDMETHOD(GetVideoPaletteEntries)(long StartIndex, long Entries, long* pRetrieved, long* pPalette) PURE;
    // With a null image the size needed comes back; else a packed DIB (BITMAPINFOHEADER and bits).
    STDMETHOD(GetCurrentImage)(long* pBufferSize, long* pDIBImage) PURE;
    STDMETHOD(IsUsingDefaultSource)() PURE;
    STDMETHOD(IsUsingDefaultDestination)() PURE;

protected:
    ~IBasicVideo() = default;
};
