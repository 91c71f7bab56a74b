// Capture, tuning and configuration interfaces of filters and pins: stream format and control, picture
// controls, analog decoder, tuner, TV audio, crossbar, capture statistics, compression, capture dialogs,
// line-21 decoding, property sets, and the AVI mux's settings.
#pragma once

#include "dshow/strmif.h"

// Declares the contracts through which a program inspects and adjusts capture, tuning, decoding,
// compression and multiplexing filters; no behaviour is implemented here. A caller passes one of
// the identifiers to QueryInterface on a filter or pin and then calls through the vtable, so the
// order and signatures of the methods form a binary contract with their implementers. Results come
// back through pointer arguments, while the HRESULT reports the outcome. Many modes and property
// numbers travel as plain LONG, so the compiler does not check them against the enums that define
// their values.
#define TELVIO_DS_IID_C(name, l) TELVIO_DS_IID(name, l, 0x30AC, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56)
// The six identifiers built with this macro differ only in their first 32 bits, so that field
// alone tells these interfaces apart.
TELVIO_DS_IID_C(IID_IAMStreamConfig, 0xC6E13340)
TELVIO_DS_IID_C(IID_IAMVideoCompression, 0xC6E13343)
TELVIO_DS_IID_C(IID_IAMDroppedFrames, 0xC6E13344)
TELVIO_DS_IID_C(IID_IAMAnalogVideoDecoder, 0xC6E13350)
TELVIO_DS_IID_C(IID_IAMVideoProcAmp, 0xC6E13360)
TELVIO_DS_IID_C(IID_IAMCrossbar, 0xC6E13380)
TELVIO_DS_IID(IID_IAMTuner, 0x211A8761, 0x03AC, 0x11D1, 0x8D, 0x13, 0x00, 0xAA, 0x00, 0xBD, 0x83, 0x39)
TELVIO_DS_IID(IID_IAMTVTuner, 0x211A8766, 0x03AC, 0x11D1, 0x8D, 0x13, 0x00, 0xAA, 0x00, 0xBD, 0x83, 0x39)
TELVIO_DS_IID(IID_IAMTVAudio, 0x83EC1C30, 0x23D1, 0x11D1, 0x99, 0xE6, 0x00, 0xA0, 0xC9, 0x56, 0x02, 0x66)
TELVIO_DS_IID(IID_IAMVfwCaptureDialogs, 0xD8D715A0, 0x6E5E, 0x11D0, 0xB3, 0xF0, 0x00, 0xAA, 0x00, 0x37, 0x61, 0xC5)
TELVIO_DS_IID(IID_IAMStreamControl, 0x36B73881, 0xC2C8, 0x11CF, 0x8B, 0x46, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x60)
TELVIO_DS_IID(IID_IAMLine21Decoder, 0x6E8D4A21, 0x310C, 0x11D0, 0xB7, 0x9A, 0x00, 0xAA, 0x00, 0x37, 0x67, 0xA7)
TELVIO_DS_IID(IID_IKsPropertySet, 0x31EFAC30, 0x515C, 0x11D0, 0xA9, 0xAA, 0x00, 0xAA, 0x00, 0x61, 0xBE, 0x93)
TELVIO_DS_IID(IID_IConfigAviMux, 0x5ACD6AA0, 0xF482, 0x11CE, 0x8B, 0x67, 0x00, 0xAA, 0x00, 0xA3, 0xF1, 0xA6)
TELVIO_DS_IID(IID_IConfigInterleaving, 0xBEE3D220, 0x157B, 0x11D0, 0xBD, 0x23, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86)

struct IAMStreamConfig : public IUnknown {
    // Takes a complete media type, not a partial change. The usual way is to obtain a type from
    // GetFormat or GetStreamCaps, edit it and pass it back, keeping dependent fields such as the
    // image size and sample size consistent.
    STDMETHOD(SetFormat)(AM_MEDIA_TYPE* pmt) PURE;
    // The callee allocates the media type. The caller frees both the structure and the format
    // block it points to; freeing only the structure leaks the block.
    STDMETHOD(GetFormat)(AM_MEDIA_TYPE** ppmt) PURE;
    // Call this before GetStreamCaps: piCount bounds iIndex and piSize gives the bytes the caller
    // must provide at pSCC. With a count of 4 the valid indexes are 0 to 3.
    STDMETHOD(GetNumberOfCapabilities)(int* piCount, int* piSize) PURE;
    // pSCC is untyped because the layout of the capability record depends on the kind of stream,
    // video or audio. The media type is allocated for the caller, as in GetFormat.
    STDMETHOD(GetStreamCaps)(int iIndex, AM_MEDIA_TYPE** ppmt, BYTE* pSCC) PURE;

protected:
    // Protected and non-virtual: deleting through an interface pointer does not compile, so
    // lifetime stays with Release. Making it virtual would add vtable entries and break the binary
    // layout; the other interfaces follow the same rule.
    ~IAMStreamConfig() = default;
};

// Consecutive selectors counted from 0, not bits: VideoProcAmp_Gain is 9. They cannot be combined,
// and inserting one in the middle would renumber those after it.
typedef enum tagVideoProcAmpProperty {
    VideoProcAmp_Brightness,
    VideoProcAmp_Contrast,
    VideoProcAmp_Hue,
    VideoProcAmp_Saturation,
    VideoProcAmp_Sharpness,
    VideoProcAmp_Gamma,
    VideoProcAmp_ColorEnable,
    VideoProcAmp_WhiteBalance,
    VideoProcAmp_BacklightCompensation,
    VideoProcAmp_Gain,
} VideoProcAmpProperty;
// Separate bits, so a capability answer of 0x3 means that the property supports both automatic and
// manual control.
typedef enum tagVideoProcAmpFlags { VideoProcAmp_Flags_Auto = 0x1, VideoProcAmp_Flags_Manual = 0x2 } VideoProcAmpFlags;

struct IAMVideoProcAmp : public IUnknown {
    // Ask for the range first: it tells whether the device has the property at all, and a value
    // for Set should lie between the limits on a step. With minimum 0, maximum 255 and step 5, 100
    // fits but 102 does not.
    STDMETHOD(GetRange)
    (LONG Property, LONG* pMin, LONG* pMax, LONG* pSteppingDelta, LONG* pDefault, LONG* pCapsFlags) PURE;
    // Flags chooses who controls the property. With the automatic flag the device adjusts it
    // itself, so lValue matters for manual control.
    STDMETHOD(Set)(LONG Property, LONG lValue, LONG Flags) PURE;
    STDMETHOD(Get)(LONG Property, LONG* lValue, LONG* Flags) PURE;

protected:
    ~IAMVideoProcAmp() = default;
};

// One bit per standard, so a set of them fits in one LONG: NTSC_M with PAL_B is 0x1 | 0x10 = 0x11.
// AnalogVideo_None has no bit and must be compared with ==, not tested with &.
typedef enum tagAnalogVideoStandard {
    AnalogVideo_None = 0x0,
    AnalogVideo_NTSC_M = 0x1,
    AnalogVideo_NTSC_M_J = 0x2,
    AnalogVideo_NTSC_433 = 0x4,
    AnalogVideo_PAL_B = 0x10,
    AnalogVideo_PAL_D = 0x20,
    AnalogVideo_PAL_G = 0x40,
    AnalogVideo_PAL_H = 0x80,
    AnalogVideo_PAL_I = 0x100,
    AnalogVideo_PAL_M = 0x200,
    AnalogVideo_PAL_N = 0x400,
    AnalogVideo_PAL_60 = 0x800,
    AnalogVideo_SECAM_B = 0x1000,
    AnalogVideo_SECAM_D = 0x2000,
    AnalogVideo_SECAM_G = 0x4000,
    AnalogVideo_SECAM_H = 0x8000,
    AnalogVideo_SECAM_K = 0x10000,
    AnalogVideo_SECAM_K1 = 0x20000,
    AnalogVideo_SECAM_L = 0x40000,
    AnalogVideo_SECAM_L1 = 0x80000,
    AnalogVideo_PAL_N_COMBO = 0x100000,
} AnalogVideoStandard;

struct IAMAnalogVideoDecoder : public IUnknown {
    // Returns a mask of every standard the decoder can handle, whereas put_TVFormat selects a
    // single one. Test the wanted bit here before setting it.
    STDMETHOD(get_AvailableTVFormats)(LONG* lAnalogVideoStandard) PURE;
    STDMETHOD(put_TVFormat)(LONG lAnalogVideoStandard) PURE;
    STDMETHOD(get_TVFormat)(LONG* plAnalogVideoStandard) PURE;
    // Reports whether the decoder has locked to the horizontal sync of the signal, which makes it
    // a practical test for a usable picture.
    STDMETHOD(get_HorizontalLocked)(LONG* plLocked) PURE;
    // Relaxes the sync tracking for tape sources, whose line timing is less steady than that of a
    // broadcast.
    STDMETHOD(put_VCRHorizontalLocking)(LONG lVCRHorizontalLocking) PURE;
    STDMETHOD(get_VCRHorizontalLocking)(LONG* plVCRHorizontalLocking) PURE;
    STDMETHOD(get_NumberOfLines)(LONG* plNumberOfLines) PURE;
    STDMETHOD(put_OutputEnable)(LONG lOutputEnable) PURE;
    STDMETHOD(get_OutputEnable)(LONG* plOutputEnable) PURE;

protected:
    ~IAMAnalogVideoDecoder() = default;
};

typedef enum tagTunerInputType { TunerInputCable = 0, TunerInputAntenna = 1 } TunerInputType;
// Apart from the default of 0 these are bits, so GetAvailableModes can report several: TV and FM
// radio together give 0x3. put_Mode takes one of them.
typedef enum tagAMTunerModeType {
    AMTUNER_MODE_DEFAULT = 0x0,
    AMTUNER_MODE_TV = 0x1,
    AMTUNER_MODE_FM_RADIO = 0x2,
    AMTUNER_MODE_AM_RADIO = 0x4,
    AMTUNER_MODE_DSS = 0x8,
} AMTunerModeType;
// The two negative values are reserved for the subchannel arguments of put_Channel: -1 leaves the
// choice to the tuner, and -2 asks for no tuning of that subchannel.
#define AMTUNER_SUBCHAN_NO_TUNE (-2)
#define AMTUNER_SUBCHAN_DEFAULT (-1)
// -1 means that the tuner cannot measure the signal, which differs from 0, no signal. Treating
// every nonzero answer of SignalPresent as a signal would therefore be wrong.
#define AMTUNER_HASNOSIGNALSTRENGTH (-1)
#define AMTUNER_NOSIGNAL 0
#define AMTUNER_SIGNALPRESENT 1

// A forward declaration is enough because the interfaces below only pass pointers to it.
struct IAMTunerNotification;

struct IAMTuner : public IUnknown {
    // Video and audio subchannels are given separately, so sound can come from a different
    // subchannel than the picture. Keep lChannel within the limits from ChannelMinMax, which can
    // change with the country, input type and mode.
    STDMETHOD(put_Channel)(LONG lChannel, LONG lVideoSubChannel, LONG lAudioSubChannel) PURE;
    STDMETHOD(get_Channel)(LONG* plChannel, LONG* plVideoSubChannel, LONG* plAudioSubChannel) PURE;
    STDMETHOD(ChannelMinMax)(LONG* lChannelMin, LONG* lChannelMax) PURE;
    STDMETHOD(put_CountryCode)(LONG lCountryCode) PURE;
    STDMETHOD(get_CountryCode)(LONG* plCountryCode) PURE;
    // The tuning space is a number under which fine-tuning results are kept apart, so one machine
    // can hold separate settings for different places or signal sources.
    STDMETHOD(put_TuningSpace)(LONG lTuningSpace) PURE;
    STDMETHOD(get_TuningSpace)(LONG* plTuningSpace) PURE;
    STDMETHOD(Logon)(HANDLE hCurrentUser) PURE;
    STDMETHOD(Logout)() PURE;
    STDMETHOD(SignalPresent)(LONG* plSignalStrength) PURE;
    STDMETHOD(put_Mode)(AMTunerModeType lMode) PURE;
    STDMETHOD(get_Mode)(AMTunerModeType* plMode) PURE;
    STDMETHOD(GetAvailableModes)(LONG* plModes) PURE;
    // Pair each registration with UnRegisterNotificationCallBack using the same pointer, before
    // the callback object goes away.
    STDMETHOD(RegisterNotificationCallBack)(IAMTunerNotification* pNotify, LONG lEvents) PURE;
    STDMETHOD(UnRegisterNotificationCallBack)(IAMTunerNotification* pNotify) PURE;

protected:
    ~IAMTuner() = default;
};

// Extends the tuner's vtable: three IUnknown entries and fifteen from IAMTuner come first, so
// get_AvailableTVFormats has index 18. A method added to IAMTuner would shift every entry here.
struct IAMTVTuner : public IAMTuner {
    STDMETHOD(get_AvailableTVFormats)(LONG* lAnalogVideoStandard) PURE;
    STDMETHOD(get_TVFormat)(LONG* plAnalogVideoStandard) PURE;
    // Searches around the channel's nominal frequency for the exact one and reports through
    // plFoundSignal whether a signal was found. The result lasts beyond the session only if
    // StoreAutoTune is called afterwards.
    STDMETHOD(AutoTune)(LONG lChannel, LONG* plFoundSignal) PURE;
    STDMETHOD(StoreAutoTune)() PURE;
    STDMETHOD(get_NumInputConnections)(LONG* plNumInputConnections) PURE;
    // lIndex is an input connection counted from 0 and below the count from
    // get_NumInputConnections. The type matters because cable and antenna use different
    // frequencies for the same channel number.
    STDMETHOD(put_InputType)(LONG lIndex, TunerInputType InputType) PURE;
    STDMETHOD(get_InputType)(LONG lIndex, TunerInputType* pInputType) PURE;
    STDMETHOD(put_ConnectInput)(LONG lIndex) PURE;
    STDMETHOD(get_ConnectInput)(LONG* plIndex) PURE;
    STDMETHOD(get_VideoFrequency)(LONG* lFreq) PURE;
    STDMETHOD(get_AudioFrequency)(LONG* lFreq) PURE;

protected:
    ~IAMTVTuner() = default;
};

// Channel layout and language occupy separate bits, so one value can carry both: stereo in
// language A is 0x2 | 0x10 = 0x12.
typedef enum tagTVAudioMode {
    AMTVAUDIO_MODE_MONO = 0x1,
    AMTVAUDIO_MODE_STEREO = 0x2,
    AMTVAUDIO_MODE_LANG_A = 0x10,
    AMTVAUDIO_MODE_LANG_B = 0x20,
    AMTVAUDIO_MODE_LANG_C = 0x40,
} TVAudioMode;

struct IAMTVAudio : public IUnknown {
    // Describes what the device can decode at all, while GetAvailableTVAudioModes describes what
    // the current broadcast offers. A mode found only here may not be selectable at the moment.
    STDMETHOD(GetHardwareSupportedTVAudioModes)(LONG* plModes) PURE;
    STDMETHOD(GetAvailableTVAudioModes)(LONG* plModes) PURE;
    STDMETHOD(get_TVAudioMode)(LONG* plMode) PURE;
    STDMETHOD(put_TVAudioMode)(LONG lMode) PURE;
    STDMETHOD(RegisterNotificationCallBack)(IAMTunerNotification* pNotify, LONG lEvents) PURE;
    STDMETHOD(UnRegisterNotificationCallBack)(IAMTunerNotification* pNotify) PURE;

protected:
    ~IAMTVAudio() = default;
};

// Video connectors count up from 1 to 15 and audio ones start at 0x1000, so a comparison with
// 0x1000 separates the two groups. Zero is not a listed connector.
typedef enum tagPhysicalConnectorType {
    PhysConn_Video_Tuner = 1,
    PhysConn_Video_Composite,
    PhysConn_Video_SVideo,
    PhysConn_Video_RGB,
    PhysConn_Video_YRYBY,
    PhysConn_Video_SerialDigital,
    PhysConn_Video_ParallelDigital,
    PhysConn_Video_SCSI,
    PhysConn_Video_AUX,
    PhysConn_Video_1394,
    PhysConn_Video_USB,
    PhysConn_Video_VideoDecoder,
    PhysConn_Video_VideoEncoder,
    PhysConn_Video_SCART,
    PhysConn_Video_Black,
    PhysConn_Audio_Tuner = 0x1000,
    PhysConn_Audio_Line = 0x1001,
    PhysConn_Audio_Mic = 0x1002,
    PhysConn_Audio_AESDigital = 0x1003,
    PhysConn_Audio_SPDIFDigital = 0x1004,
    PhysConn_Audio_SCSI = 0x1005,
    PhysConn_Audio_AUX = 0x1006,
    PhysConn_Audio_1394 = 0x1007,
    PhysConn_Audio_USB = 0x1008,
    PhysConn_Audio_AudioDecoder = 0x1009,
} PhysicalConnectorType;

struct IAMCrossbar : public IUnknown {
    // Outputs come first in the argument order here and in the routing methods. Both arguments are
    // LONG pointers, so swapping them compiles and silently exchanges the counts.
    STDMETHOD(get_PinCounts)(LONG* OutputPinCount, LONG* InputPinCount) PURE;
    // The answer is in the HRESULT: S_FALSE means that the route is impossible, yet it passes
    // SUCCEEDED. Compare with S_OK before calling Route.
    STDMETHOD(CanRoute)(LONG OutputPinIndex, LONG InputPinIndex) PURE;
    STDMETHOD(Route)(LONG OutputPinIndex, LONG InputPinIndex) PURE;
    STDMETHOD(get_IsRoutedTo)(LONG OutputPinIndex, LONG* InputPinIndex) PURE;
    // Input and output pins are numbered separately, so IsInputPin is needed to identify PinIndex.
    // PinIndexRelated links a video pin with its audio partner; switching a source usually means
    // routing both.
    STDMETHOD(get_CrossbarPinInfo)(BOOL IsInputPin, LONG PinIndex, LONG* PinIndexRelated, LONG* PhysicalType) PURE;

protected:
    ~IAMCrossbar() = default;
};

struct IAMDroppedFrames : public IUnknown {
    STDMETHOD(GetNumDropped)(LONG* plDropped) PURE;
    STDMETHOD(GetNumNotDropped)(LONG* plNotDropped) PURE;
    // lSize is the capacity of plArray in elements, not bytes. Only the first plNumCopied entries
    // are filled, and that number can be below the total from GetNumDropped when the array or the
    // filter's record is smaller.
    STDMETHOD(GetDroppedInfo)(LONG lSize, LONG* plArray, LONG* plNumCopied) PURE;
    STDMETHOD(GetAverageFrameSize)(LONG* plAverageSize) PURE;

protected:
    ~IAMDroppedFrames() = default;
};

struct IAMVideoCompression : public IUnknown {
    // Spacing of key frames, in frames: 1 makes every frame a key frame and 0 makes only the first
    // one a key frame. A negative value selects the compressor's default.
    STDMETHOD(put_KeyFrameRate)(LONG KeyFrameRate) PURE;
    STDMETHOD(get_KeyFrameRate)(LONG* pKeyFrameRate) PURE;
    STDMETHOD(put_PFramesPerKeyFrame)(LONG PFramesPerKeyFrame) PURE;
    STDMETHOD(get_PFramesPerKeyFrame)(LONG* pPFramesPerKeyFrame) PURE;
    // A relative scale from 0.0 to 1.0, with a negative value for the default. What a given number
    // means differs between compressors.
    STDMETHOD(put_Quality)(double Quality) PURE;
    STDMETHOD(get_Quality)(double* pQuality) PURE;
    STDMETHOD(put_WindowSize)(DWORDLONG WindowSize) PURE;
    STDMETHOD(get_WindowSize)(DWORDLONG* pWindowSize) PURE;
    // The two size arguments are in bytes, not characters, and work both ways: buffer size in,
    // size used or needed out. Check the capability mask before relying on the setters.
    STDMETHOD(GetInfo)
    (WCHAR* pszVersion, int* pcbVersion, LPWSTR pszDescription, int* pcbDescription, LONG* pDefaultKeyFrameRate,
     LONG* pDefaultPFramesPerKey, double* pDefaultQuality, LONG* pCapabilities) PURE;
    // Names a frame by number, so the request must be made before that frame is compressed.
    // OverrideFrameSize works the same way.
    STDMETHOD(OverrideKeyFrame)(LONG FrameNumber) PURE;
    STDMETHOD(OverrideFrameSize)(LONG FrameNumber, LONG Size) PURE;

protected:
    ~IAMVideoCompression() = default;
};

typedef enum tagVfwCaptureDialogs {
    VfwCaptureDialog_Source = 0x1,
    VfwCaptureDialog_Format = 0x2,
    VfwCaptureDialog_Display = 0x4,
} VfwCaptureDialogs;

struct IAMVfwCaptureDialogs : public IUnknown {
    STDMETHOD(HasDialog)(int iDialog) PURE;
    // Shows a modal dialog owned by hwnd, and the filter must be stopped. Call HasDialog first and
    // compare with S_OK, since a missing dialog gives S_FALSE.
    STDMETHOD(ShowDialog)(int iDialog, HWND hwnd) PURE;
    STDMETHOD(SendDriverMessage)(int iDialog, int uMsg, LONG dw1, LONG dw2) PURE;

protected:
    ~IAMVfwCaptureDialogs() = default;
};

#define AM_STREAM_INFO_START_DEFINED 0x00000001
#define AM_STREAM_INFO_STOP_DEFINED 0x00000002
#define AM_STREAM_INFO_DISCARDING 0x00000004
#define AM_STREAM_INFO_STOP_SEND_EXTRA 0x00000010

// A snapshot filled by GetInfo. tStart and tStop hold meaningful times only when their DEFINED
// bits are set in dwFlags; a value of 0x5, for instance, means a start time is set and samples are
// being discarded.
typedef struct {
    REFERENCE_TIME tStart;
    REFERENCE_TIME tStop;
    DWORD dwStartCookie;
    DWORD dwStopCookie;
    DWORD dwFlags;
} AM_STREAM_INFO;

struct IAMStreamControl : public IUnknown {
    // Null start: start now; MAX_TIME: never. Null stop: stop now; MAX_TIME: never.
    STDMETHOD(StartAt)(const REFERENCE_TIME* ptStart, DWORD dwCookie) PURE;
    // bSendExtra lets one more sample through after the stop time, so a downstream multiplexer can
    // tell that the stream has passed its end instead of waiting. The cookie returns with the
    // graph event for the stop, identifying the request.
    STDMETHOD(StopAt)(const REFERENCE_TIME* ptStop, BOOL bSendExtra, DWORD dwCookie) PURE;
    STDMETHOD(GetInfo)(AM_STREAM_INFO* pInfo) PURE;

protected:
    ~IAMStreamControl() = default;
};

typedef enum _AM_LINE21_CCLEVEL { AM_L21_CCLEVEL_TC2 = 0 } AM_LINE21_CCLEVEL;
// The numbering has a gap: XDS is 5, DefChannel is set to 10 and Invalid follows as 11. A loop
// over consecutive values would pass numbers that name no service.
typedef enum _AM_LINE21_CCSERVICE {
    AM_L21_CCSERVICE_None = 0,
    AM_L21_CCSERVICE_Caption1,
    AM_L21_CCSERVICE_Caption2,
    AM_L21_CCSERVICE_Text1,
    AM_L21_CCSERVICE_Text2,
    AM_L21_CCSERVICE_XDS,
    AM_L21_CCSERVICE_DefChannel = 10,
    AM_L21_CCSERVICE_Invalid,
} AM_LINE21_CCSERVICE;
typedef enum _AM_LINE21_CCSTATE { AM_L21_CCSTATE_Off = 0, AM_L21_CCSTATE_On } AM_LINE21_CCSTATE;
typedef enum _AM_LINE21_CCSTYLE {
    AM_L21_CCSTYLE_None = 0,
    AM_L21_CCSTYLE_PopOn,
    AM_L21_CCSTYLE_PaintOn,
    AM_L21_CCSTYLE_RollUp,
} AM_LINE21_CCSTYLE;
typedef enum _AM_LINE21_DRAWBGMODE { AM_L21_DRAWBGMODE_Opaque, AM_L21_DRAWBGMODE_Transparent } AM_LINE21_DRAWBGMODE;

struct IAMLine21Decoder : public IUnknown {
    STDMETHOD(GetDecoderLevel)(AM_LINE21_CCLEVEL* lpLevel) PURE;
    STDMETHOD(GetCurrentService)(AM_LINE21_CCSERVICE* lpService) PURE;
    STDMETHOD(SetCurrentService)(AM_LINE21_CCSERVICE Service) PURE;
    STDMETHOD(GetServiceState)(AM_LINE21_CCSTATE* lpState) PURE;
    STDMETHOD(SetServiceState)(AM_LINE21_CCSTATE State) PURE;
    // Fills only the header, whereas SetOutputFormat takes a whole BITMAPINFO, which also has room
    // for a colour table or masks.
    STDMETHOD(GetOutputFormat)(LPBITMAPINFOHEADER lpbmih) PURE;
    STDMETHOD(SetOutputFormat)(LPBITMAPINFO lpbmi) PURE;
    STDMETHOD(GetBackgroundColor)(DWORD* pdwPhysColor) PURE;
    // The colour is a physical pixel value in the output format, not an RGB triple, so it has to
    // be worked out again after the format changes.
    STDMETHOD(SetBackgroundColor)(DWORD dwPhysColor) PURE;
    STDMETHOD(GetRedrawAlways)(LPBOOL lpbOption) PURE;
    STDMETHOD(SetRedrawAlways)(BOOL bOption) PURE;
    STDMETHOD(GetDrawBackgroundMode)(AM_LINE21_DRAWBGMODE* lpMode) PURE;
    STDMETHOD(SetDrawBackgroundMode)(AM_LINE21_DRAWBGMODE Mode) PURE;

protected:
    ~IAMLine21Decoder() = default;
};

typedef enum { AMPROPERTY_PIN_CATEGORY = 0, AMPROPERTY_PIN_MEDIUM = 1 } AMPROPERTY_PIN;
// Bits of the answer from QuerySupported: 3 means that the property can be both read and written.
#define KSPROPERTY_SUPPORT_GET 1
#define KSPROPERTY_SUPPORT_SET 2

struct IKsPropertySet : public IUnknown {
    // The set GUID and dwPropID together name a property, so equal numbers in different sets are
    // unrelated. The buffers are untyped, and the byte counts are the callee's only measure of
    // their size.
    STDMETHOD(Set)
    (REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData, DWORD cbInstanceData, LPVOID pPropData,
     DWORD cbPropData) PURE;
    // cbPropData is the capacity and pcbReturned the bytes written. A pin's category, for example,
    // is read as a GUID, so the buffer needs sizeof(GUID) bytes.
    STDMETHOD(Get)
    (REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData, DWORD cbInstanceData, LPVOID pPropData,
     DWORD cbPropData, DWORD* pcbReturned) PURE;
    STDMETHOD(QuerySupported)(REFGUID guidPropSet, DWORD dwPropID, DWORD* pTypeSupport) PURE;

protected:
    ~IKsPropertySet() = default;
};

struct IConfigAviMux : public IUnknown {
    // The stream whose samples drive the index and the interleave (-1: none, the default).
    STDMETHOD(SetMasterStream)(LONG iStream) PURE;
    STDMETHOD(GetMasterStream)(LONG* pStream) PURE;
    // TRUE (the default) writes the AVI 1.0 idx1 index as well as the OpenDML one.
    STDMETHOD(SetOutputCompatibilityIndex)(BOOL fOldIndex) PURE;
    STDMETHOD(GetOutputCompatibilityIndex)(BOOL* pfOldIndex) PURE;

protected:
    ~IConfigAviMux() = default;
};

// These are alternatives, not bits: INTERLEAVE_NONE_BUFFERED is 3 but is not a combination of 1
// and 2.
typedef enum _InterleavingMode {
    INTERLEAVE_NONE = 0,
    INTERLEAVE_CAPTURE = 1,
    INTERLEAVE_FULL = 2,
    INTERLEAVE_NONE_BUFFERED = 3,
} InterleavingMode;

struct IConfigInterleaving : public IUnknown {
    STDMETHOD(put_Mode)(InterleavingMode mode) PURE;
    STDMETHOD(get_Mode)(InterleavingMode* pMode) PURE;
    // Both times are in 100-ns units: an interleave of one second is 10,000,000. The preroll is
    // how far audio runs ahead of video in the file.
    STDMETHOD(put_Interleaving)(const REFERENCE_TIME* prtInterleave, const REFERENCE_TIME* prtPreroll) PURE;
    STDMETHOD(get_Interleaving)(REFERENCE_TIME* prtInterleave, REFERENCE_TIME* prtPreroll) PURE;

protected:
    ~IConfigInterleaving() = default;
};
