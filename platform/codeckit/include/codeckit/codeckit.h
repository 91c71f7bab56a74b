// The codec kit's classes and interfaces: the encoder filter with IEncoderControl, the MPEG-2 decoder, the
// MPEG splitter, the mixer with IVuzidEzera and the time-shift file source with ITimeShiftFileSource.
#pragma once

#include "codeckit/EncoderParams.h"
#include "dshow/combase.h"
#include "dshow/strmif.h"
#include "dshow/uuids.h"

// ---- classes ----
TELVIO_DS_GUID(CLSID_MotivaEncoder, 0xA60922E2, 0x5C63, 0x11D2, 0x99, 0xF8, 0x00, 0xA0, 0xC9, 0xA3, 0xA5, 0x6F)
TELVIO_DS_GUID(CLSID_ZedevMpeg2Decoder, 0xCB51EFC6, 0x40D6, 0x11D3, 0xB2, 0x65, 0x00, 0xA0, 0xC9, 0xA3, 0xA5, 0x6F)
// The kit's own MPEG splitter (the time-shift splitter has the next class identifier).
TELVIO_DS_GUID(CLSID_ZedevMpegSplitter, 0xCB51EFC5, 0x40D6, 0x11D3, 0xB2, 0x65, 0x00, 0xA0, 0xC9, 0xA3, 0xA5, 0x6F)
TELVIO_DS_GUID(CLSID_ZedevMixer, 0x25598261, 0xC8E7, 0x11D3, 0xB2, 0x6D, 0x00, 0x90, 0x27, 0x52, 0xC7, 0xB4)
// The kit's MPEG audio decoder (layer I and II to 16-bit PCM); a class identifier of the kit's own.
TELVIO_DS_GUID(CLSID_ZedevMpegAudioDecoder, 0x5E1D7A34, 0x9B2C, 0x4C61, 0xA8, 0xF3, 0x1D, 0x0E, 0x6B, 0x7C, 0x2A, 0x95)
TELVIO_DS_GUID(CLSID_TimeShiftFileSource, 0xEA94B3E2, 0xCBEC, 0x11D2, 0xB2, 0x61, 0x00, 0xA0, 0xC9, 0xA3, 0xA5, 0x6F)

// ---- media types of the elementary streams ----
TELVIO_DS_GUID(MEDIASUBTYPE_MPEG2_VIDEO, 0xE06D8026, 0xDB46, 0x11CF, 0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA)
TELVIO_DS_GUID(MEDIASUBTYPE_MPEG1Payload, 0xE436EB81, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70)
TELVIO_DS_FOURCC_GUID(MEDIASUBTYPE_MPEG1AudioPayload, 0x00000050)
TELVIO_DS_GUID(MEDIASUBTYPE_MPEG1Packet, 0xE436EB80, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70)
TELVIO_DS_GUID(MEDIASUBTYPE_MPEG2_AUDIO, 0xE06D802B, 0xDB46, 0x11CF, 0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA)
TELVIO_DS_FOURCC_GUID(MEDIASUBTYPE_I420, 0x30323449)

// ---- interfaces ----
TELVIO_DS_IID(IID_IEncoderControl, 0x890FF5E1, 0xC010, 0x11D2, 0xB2, 0x60, 0x00, 0xA0, 0xC9, 0xA3, 0xA5, 0x6F)
TELVIO_DS_IID(IID_IVuzidEzera, 0x25598263, 0xC8E7, 0x11D3, 0xB2, 0x6D, 0x00, 0x90, 0x27, 0x52, 0xC7, 0xB4)
TELVIO_DS_IID(IID_ITimeShiftFileSource, 0xEA94B3E1, 0xCBEC, 0x11D2, 0xB2, 0x61, 0x00, 0xA0, 0xC9, 0xA3, 0xA5, 0x6F)

// Multiplexed output: the length is in bits. Elementary output: the length is in bytes.
typedef int(STDMETHODCALLTYPE* ENCODER_OUTPUT_CALLBACK)(const BYTE* data, LONG length, void* context);
// A frame handed on for display: the picture, its bytes, its stream time (100 ns) and the context.
typedef int(STDMETHODCALLTYPE* FRAME_CALLBACK)(const BYTE* picture, LONG bytes, LONGLONG time, void* context);

struct IVuzidEzera;

// Slots after IUnknown: 3 SetMode, 4 GetStatus, 5 SetParameters, 6 GetParameters, 7 SetAudioStreamHandler,
// 8 SetVideoStreamHandler, 9 GetMode, 10 SetMixer, 11 StartEncoding, 12 StopEncoding, 13 SetOutputCallback,
// 14 SetFrameCallback, 15 PauseLive.
struct IEncoderControl : public IUnknown {
    // 2: preview (pictures go to the mixer only), 0: record.
    STDMETHOD(SetMode)(LONG mode) PURE;
    STDMETHOD(GetStatus)(ENCODER_STATUS* status) PURE;
    STDMETHOD(SetParameters)(const ENCODER_PARAMS* params) PURE;
    STDMETHOD(GetParameters)(ENCODER_PARAMS* params) PURE;
    STDMETHOD(SetAudioStreamHandler)(ENCODER_OUTPUT_CALLBACK handler, void* context) PURE;
    STDMETHOD(SetVideoStreamHandler)(ENCODER_OUTPUT_CALLBACK handler, void* context) PURE;
    STDMETHOD(GetMode)(LONG* mode) PURE;
    // While set, every video picture that arrives is also handed to the mixer.
    STDMETHOD(SetMixer)(IVuzidEzera* mixer) PURE;
    // Readies a new run: counters cleared, the stream restarts at the next picture.
    STDMETHOD(StartEncoding)() PURE;
    // Ends the run: the codecs are flushed and the stream ended.
    STDMETHOD(StopEncoding)() PURE;
    // With a callback every multiplexed piece goes to it in place of the output pin and the file.
    STDMETHOD(SetOutputCallback)(ENCODER_OUTPUT_CALLBACK callback, void* context) PURE;
    // The value and context are kept for the run; they change nothing in what the encoder produces.
    STDMETHOD(SetFrameCallback)(LONG value, void* context) PURE;
    // 1: the live pictures stop going to the mixer (the viewer holds a paused picture), 0: they go again.
    STDMETHOD(PauseLive)(LONG paused) PURE;

protected:
    ~IEncoderControl() = default;
};

// Slots after IUnknown: 3 GetVersion, 4 GetOverlay, 5 SetFormat, 6 DeliverLive, 7 GetLiveCount, 8 SetLive,
// 9 GetFormat, 10 SetRate, 11 SetFrameCallback.
struct IVuzidEzera : public IUnknown {
    STDMETHOD(GetVersion)(LONG* version) PURE;
    // S_OK with overlay, 2 without.
    STDMETHOD(GetOverlay)() PURE;
    // 0 with the format taken, 2 when no overlay is available (the caller leaves the mixer out).
    STDMETHOD(SetFormat)(LONG width, LONG height, DWORD fourcc) PURE;
    // A live picture of the format set; shown in place of the decoded ones while live is on.
    STDMETHOD(DeliverLive)(const BYTE* picture, LONG bytes, LONGLONG time) PURE;
    STDMETHOD(GetLiveCount)(LONGLONG* count) PURE;
    STDMETHOD(SetLive)(LONG on) PURE;
    STDMETHOD(GetFormat)(LONG* width, LONG* height, DWORD* fourcc) PURE;
    // Whole-number rate factor of playback.
    STDMETHOD(SetRate)(LONG factor) PURE;
    STDMETHOD(SetFrameCallback)(FRAME_CALLBACK callback, void* context) PURE;

protected:
    ~IVuzidEzera() = default;
};

typedef LONG(STDMETHODCALLTYPE* TSSOURCE_READ)(BYTE* destination, LONG length, void* context);
typedef LONGLONG(STDMETHODCALLTYPE* TSSOURCE_SIZE)(void* context);
typedef LONG(STDMETHODCALLTYPE* TSSOURCE_SEEK)(LONGLONG position, void* context);

// Slots after IUnknown: 3 GetCallbacks, 4 RecordingStopped, 5 RecordingStarted, 6 IsGrowing, 7 SetCallbacks.
struct ITimeShiftFileSource : public IUnknown {
    STDMETHOD(GetCallbacks)(TSSOURCE_READ* read, TSSOURCE_SIZE* size, TSSOURCE_SEEK* seek, void** context) PURE;
    // The file grows no more: reads past its end end the stream.
    STDMETHOD(RecordingStopped)() PURE;
    STDMETHOD(RecordingStarted)() PURE;
    STDMETHOD(IsGrowing)(LONG* growing) PURE;
    // Before IFileSourceFilter::Load; the source reads only through these.
    STDMETHOD(SetCallbacks)(TSSOURCE_READ read, TSSOURCE_SIZE size, TSSOURCE_SEEK seek, void* context) PURE;

protected:
    ~ITimeShiftFileSource() = default;
};

// The kit's filters (creation functions and setup records for its modules).
CUnknown* CreateMotivaEncoder(LPUNKNOWN pUnk, HRESULT* phr);
CUnknown* CreateZedevMpeg2Decoder(LPUNKNOWN pUnk, HRESULT* phr);
CUnknown* CreateZedevMpegSplitter(LPUNKNOWN pUnk, HRESULT* phr);
CUnknown* CreateZedevMixer(LPUNKNOWN pUnk, HRESULT* phr);
CUnknown* CreateTimeShiftFileSource(LPUNKNOWN pUnk, HRESULT* phr);
CUnknown* CreateZedevMpegAudioDecoder(LPUNKNOWN pUnk, HRESULT* phr);
extern const AMOVIESETUP_FILTER g_MotivaEncoderSetup;
extern const AMOVIESETUP_FILTER g_ZedevMpeg2DecoderSetup;
extern const AMOVIESETUP_FILTER g_ZedevMpegSplitterSetup;
extern const AMOVIESETUP_FILTER g_ZedevMixerSetup;
extern const AMOVIESETUP_FILTER g_TimeShiftFileSourceSetup;
extern const AMOVIESETUP_FILTER g_ZedevMpegAudioDecoderSetup;
