// The application's interfaces on the graph: control, events, position, the video window, the picture and
// the sound. They are dispatch interfaces, but the graph answers GetTypeInfoCount with 0 and is called
// through the vtable.
#pragma once

#include "com/oleauto.h"
#include "dshow/strmif.h"

// Declares the automation-style interfaces with which an application drives a filter graph: it
// builds and runs the graph, waits for events, seeks, and adjusts sound and picture. They are
// normally queried from the graph itself, so separate pointers act on one shared playback state.
// IMediaControl starts transitions that may finish later, and IMediaEvent reports completion and
// errors. IVideoWindow places the window, while IBasicVideo chooses which part of the picture
// appears where in it. Handles travel as pointer-sized integers and booleans as OATRUE or OAFALSE.
typedef LONG_PTR OAEVENT;
typedef LONG_PTR OAHWND;
typedef LONG OAFilterState;
// The automation form of true has all bits set. Comparing a returned flag with 1 or TRUE fails for
// -1, so test it against OAFALSE.
#define OATRUE (-1)
#define OAFALSE (0)

// The identifiers in this group differ only in the low byte of the first field: 0xB1 to 0xB6, then
// 0xC0 for IMediaEventEx.
TELVIO_DS_IID(IID_IMediaControl, 0x56A868B1, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70)
TELVIO_DS_IID(IID_IMediaPosition, 0x56A868B2, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70)
TELVIO_DS_IID(IID_IBasicAudio, 0x56A868B3, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70)
TELVIO_DS_IID(IID_IVideoWindow, 0x56A868B4, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70)
TELVIO_DS_IID(IID_IBasicVideo, 0x56A868B5, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70)
TELVIO_DS_IID(IID_IMediaEvent, 0x56A868B6, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70)
TELVIO_DS_IID(IID_IMediaEventEx, 0x56A868C0, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70)

struct IMediaControl : public IDispatch {
    // May return S_FALSE before every filter is running; GetState can then wait for the
    // transition. IDispatch occupies the first seven vtable entries, so this method has index 7.
    STDMETHOD(Run)() PURE;
    // Pausing also cues data, so a video renderer can show its first frame and a later Run starts
    // promptly.
    STDMETHOD(Pause)() PURE;
    STDMETHOD(Stop)() PURE;
    // S_OK when the state is reached, VFW_S_STATE_INTERMEDIATE while a transition is still under way after the
    // time-out, VFW_S_CANT_CUE when a live source cannot cue data while paused.
    STDMETHOD(GetState)(LONG msTimeout, OAFilterState* pfs) PURE;
    STDMETHOD(RenderFile)(BSTR strFilename) PURE;
    // The new filter comes back as IDispatch with a reference the caller must release; query it
    // for the interface needed.
    STDMETHOD(AddSourceFilter)(BSTR strFilename, IDispatch** ppUnk) PURE;
    STDMETHOD(get_FilterCollection)(IDispatch** ppUnk) PURE;
    STDMETHOD(get_RegFilterCollection)(IDispatch** ppUnk) PURE;
    // Pauses first and stops once data is cued, so after a seek the window shows the frame at the
    // new position. A plain Stop would not bring up that frame.
    STDMETHOD(StopWhenReady)() PURE;

protected:
    ~IMediaControl() = default;
};

struct IMediaEvent : public IDispatch {
    // The handle belongs to the graph: wait on it, but do not close it. It is signalled while
    // events are queued, so drain the queue with GetEvent after a wait.
    STDMETHOD(GetEventHandle)(OAEVENT* hEvent) PURE;
    // E_ABORT when no event arrives within the time-out.
    STDMETHOD(GetEvent)(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, LONG msTimeout) PURE;
    // E_ABORT on time-out; *pEvCode EC_COMPLETE, EC_ERRORABORT or EC_USERABORT otherwise.
    STDMETHOD(WaitForCompletion)(LONG msTimeout, LONG* pEvCode) PURE;
    // Some events are handled by the graph and not passed on. Cancelling that for a code sends it
    // to the application, which must then do the work itself.
    STDMETHOD(CancelDefaultHandling)(LONG lEvCode) PURE;
    STDMETHOD(RestoreDefaultHandling)(LONG lEvCode) PURE;
    // Call once for each event that GetEvent returned, with the same three values, since a
    // parameter can own a BSTR or a reference. Skipping it leaks those.
    STDMETHOD(FreeEventParams)(LONG lEvCode, LONG_PTR lParam1, LONG_PTR lParam2) PURE;

protected:
    ~IMediaEvent() = default;
};

// SetNotifyFlags with this bit turns event notification off, and 0 turns it on again; the sense is
// negative.
#define AM_MEDIAEVENT_NONOTIFY 0x01

struct IMediaEventEx : public IMediaEvent {
    // Posts lMsg with lInstanceData as lParam to the window for every event queued.
    STDMETHOD(SetNotifyWindow)(OAHWND hwnd, LONG lMsg, LONG_PTR lInstanceData) PURE;
    STDMETHOD(SetNotifyFlags)(LONG lNoNotifyFlags) PURE;
    STDMETHOD(GetNotifyFlags)(LONG* lplNoNotifyFlags) PURE;

protected:
    ~IMediaEventEx() = default;
};

// Times in seconds.
struct IMediaPosition : public IDispatch {
    STDMETHOD(get_Duration)(REFTIME* plength) PURE;
    // Seconds as a floating-point number: 1.5 here corresponds to 15,000,000 in the 100-ns units
    // of IMediaSeeking.
    STDMETHOD(put_CurrentPosition)(REFTIME llTime) PURE;
    STDMETHOD(get_CurrentPosition)(REFTIME* pllTime) PURE;
    STDMETHOD(get_StopTime)(REFTIME* pllTime) PURE;
    STDMETHOD(put_StopTime)(REFTIME llTime) PURE;
    STDMETHOD(get_PrerollTime)(REFTIME* pllTime) PURE;
    STDMETHOD(put_PrerollTime)(REFTIME llTime) PURE;
    // A factor relative to normal speed: 1.0 is normal, and at 2.0 ten seconds of media play in
    // five.
    STDMETHOD(put_Rate)(double dRate) PURE;
    STDMETHOD(get_Rate)(double* pdRate) PURE;
    STDMETHOD(CanSeekForward)(LONG* pCanSeekForward) PURE;
    STDMETHOD(CanSeekBackward)(LONG* pCanSeekBackward) PURE;

protected:
    ~IMediaPosition() = default;
};

// Volume in hundredths of a decibel (0 full, -10000 silent); balance -10000 left to 10000 right.
struct IBasicAudio : public IDispatch {
    // The scale is logarithmic: -600 is -6 dB, about half the amplitude, so a linear slider needs
    // a conversion.
    STDMETHOD(put_Volume)(LONG lVolume) PURE;
    STDMETHOD(get_Volume)(LONG* plVolume) PURE;
    STDMETHOD(put_Balance)(LONG lBalance) PURE;
    STDMETHOD(get_Balance)(LONG* plBalance) PURE;

protected:
    ~IBasicAudio() = default;
};

struct IVideoWindow : public IDispatch {
    STDMETHOD(put_Caption)(BSTR strCaption) PURE;
    STDMETHOD(get_Caption)(BSTR* strCaption) PURE;
    STDMETHOD(put_WindowStyle)(LONG WindowStyle) PURE;
    STDMETHOD(get_WindowStyle)(LONG* WindowStyle) PURE;
    STDMETHOD(put_WindowStyleEx)(LONG WindowStyleEx) PURE;
    STDMETHOD(get_WindowStyleEx)(LONG* WindowStyleEx) PURE;
    // With OATRUE the window appears by itself when the graph pauses or runs. Turn it off first if
    // the application wants to place the window before showing it.
    STDMETHOD(put_AutoShow)(LONG AutoShow) PURE;
    STDMETHOD(get_AutoShow)(LONG* AutoShow) PURE;
    STDMETHOD(put_WindowState)(LONG WindowState) PURE;
    STDMETHOD(get_WindowState)(LONG* WindowState) PURE;
    STDMETHOD(put_BackgroundPalette)(LONG pBackgroundPalette) PURE;
    STDMETHOD(get_BackgroundPalette)(LONG* pBackgroundPalette) PURE;
    STDMETHOD(put_Visible)(LONG Visible) PURE;
    STDMETHOD(get_Visible)(LONG* pVisible) PURE;
    STDMETHOD(put_Left)(LONG Left) PURE;
    STDMETHOD(get_Left)(LONG* pLeft) PURE;
    STDMETHOD(put_Width)(LONG Width) PURE;
    STDMETHOD(get_Width)(LONG* pWidth) PURE;
    STDMETHOD(put_Top)(LONG Top) PURE;
    STDMETHOD(get_Top)(LONG* pTop) PURE;
    STDMETHOD(put_Height)(LONG Height) PURE;
    STDMETHOD(get_Height)(LONG* pHeight) PURE;
    // Makes the video window a child of the given one; its style should then include WS_CHILD.
    // Before the owner or the graph goes away, hide the window and set the owner to null, or
    // messages may still reach a window that no longer exists.
    STDMETHOD(put_Owner)(OAHWND Owner) PURE;
    STDMETHOD(get_Owner)(OAHWND* Owner) PURE;
    // Forwards mouse and keyboard messages to the given window, since a child video window would
    // otherwise receive them in place of its owner.
    STDMETHOD(put_MessageDrain)(OAHWND Drain) PURE;
    STDMETHOD(get_MessageDrain)(OAHWND* Drain) PURE;
    // The getter precedes the setter here and for FullScreenMode, unlike the pairs above. The
    // order fixes the vtable entries and must not be tidied.
    STDMETHOD(get_BorderColor)(LONG* Color) PURE;
    STDMETHOD(put_BorderColor)(LONG Color) PURE;
    STDMETHOD(get_FullScreenMode)(LONG* FullScreenMode) PURE;
    STDMETHOD(put_FullScreenMode)(LONG FullScreenMode) PURE;
    STDMETHOD(SetWindowForeground)(LONG Focus) PURE;
    // The owner passes on messages that Windows sends only to top-level windows, such as palette
    // or display changes, which a child video window would not see.
    STDMETHOD(NotifyOwnerMessage)(OAHWND hwnd, LONG uMsg, LONG_PTR wParam, LONG_PTR lParam) PURE;
    // Sets all four values in one step, so no intermediate size appears as it could with the
    // separate setters. The last two are a width and a height, not right and bottom edges.
    STDMETHOD(SetWindowPosition)(LONG Left, LONG Top, LONG Width, LONG Height) PURE;
    STDMETHOD(GetWindowPosition)(LONG* pLeft, LONG* pTop, LONG* pWidth, LONG* pHeight) PURE;
    STDMETHOD(GetMinIdealImageSize)(LONG* pWidth, LONG* pHeight) PURE;
    STDMETHOD(GetMaxIdealImageSize)(LONG* pWidth, LONG* pHeight) PURE;
    STDMETHOD(GetRestorePosition)(LONG* pLeft, LONG* pTop, LONG* pWidth, LONG* pHeight) PURE;
    STDMETHOD(HideCursor)(LONG HideCursor) PURE;
    STDMETHOD(IsCursorHidden)(LONG* CursorHidden) PURE;

protected:
    ~IVideoWindow() = default;
};

struct IBasicVideo : public IDispatch {
    // In seconds: video at 25 frames per second gives 0.04.
    STDMETHOD(get_AvgTimePerFrame)(REFTIME* pAvgTimePerFrame) PURE;
    STDMETHOD(get_BitRate)(LONG* pBitRate) PURE;
    STDMETHOD(get_BitErrorRate)(LONG* pBitErrorRate) PURE;
    STDMETHOD(get_VideoWidth)(LONG* pVideoWidth) PURE;
    STDMETHOD(get_VideoHeight)(LONG* pVideoHeight) PURE;
    // The source rectangle is in pixels of the video and the destination in client coordinates of
    // the window; their ratio sets the zoom. For 640x480 video, source (160, 120, 320, 240) with
    // destination (0, 0, 640, 480) doubles the centre.
    STDMETHOD(put_SourceLeft)(LONG SourceLeft) PURE;
    STDMETHOD(get_SourceLeft)(LONG* pSourceLeft) PURE;
    STDMETHOD(put_SourceWidth)(LONG SourceWidth) PURE;
    STDMETHOD(get_SourceWidth)(LONG* pSourceWidth) PURE;
    STDMETHOD(put_SourceTop)(LONG SourceTop) PURE;
    STDMETHOD(get_SourceTop)(LONG* pSourceTop) PURE;
    STDMETHOD(put_SourceHeight)(LONG SourceHeight) PURE;
    STDMETHOD(get_SourceHeight)(LONG* pSourceHeight) PURE;
    STDMETHOD(put_DestinationLeft)(LONG DestinationLeft) PURE;
    STDMETHOD(get_DestinationLeft)(LONG* pDestinationLeft) PURE;
    STDMETHOD(put_DestinationWidth)(LONG DestinationWidth) PURE;
    STDMETHOD(get_DestinationWidth)(LONG* pDestinationWidth) PURE;
    STDMETHOD(put_DestinationTop)(LONG DestinationTop) PURE;
    STDMETHOD(get_DestinationTop)(LONG* pDestinationTop) PURE;
    STDMETHOD(put_DestinationHeight)(LONG DestinationHeight) PURE;
    STDMETHOD(get_DestinationHeight)(LONG* pDestinationHeight) PURE;
    STDMETHOD(SetSourcePosition)(LONG Left, LONG Top, LONG Width, LONG Height) PURE;
    STDMETHOD(GetSourcePosition)(LONG* pLeft, LONG* pTop, LONG* pWidth, LONG* pHeight) PURE;
    // Returns to the whole picture and drops a rectangle set earlier.
    // SetDefaultDestinationPosition does the same for the window's client area.
    STDMETHOD(SetDefaultSourcePosition)() PURE;
    STDMETHOD(SetDestinationPosition)(LONG Left, LONG Top, LONG Width, LONG Height) PURE;
    STDMETHOD(GetDestinationPosition)(LONG* pLeft, LONG* pTop, LONG* pWidth, LONG* pHeight) PURE;
    STDMETHOD(SetDefaultDestinationPosition)() PURE;
    STDMETHOD(GetVideoSize)(LONG* pWidth, LONG* pHeight) PURE;
    STDMETHOD(GetVideoPaletteEntries)(LONG StartIndex, LONG Entries, LONG* pRetrieved, LONG* pPalette) PURE;
    // With a null image the size needed comes back; else a packed DIB (BITMAPINFOHEADER and bits).
    STDMETHOD(GetCurrentImage)(LONG* pBufferSize, LONG* pDIBImage) PURE;
    // Has no output argument: S_OK means yes and S_FALSE no. SUCCEEDED is true for both, so
    // compare with S_OK.
    STDMETHOD(IsUsingDefaultSource)() PURE;
    STDMETHOD(IsUsingDefaultDestination)() PURE;

protected:
    ~IBasicVideo() = default;
};
