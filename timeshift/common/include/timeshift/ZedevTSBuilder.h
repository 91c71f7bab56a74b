// The time-shift graph builder's class and interface, as its callers see them: a header of its own, so that a
// caller includes it without linking the engine (the builder is reached by class identifier only).
#pragma once

#include "dshow/combase.h"
#include "dshow/control.h"
#include "dshow/strmif.h"
#include "dshow/uuids.h"
#include "timeshift/FileHooks.h"

// The encoder parameter block (96 bytes, the codec kit's layout); callers pass it by pointer.
struct ENCODER_PARAMS;

// Publishes the class identifier and the binary contract through which a program drives recording
// and playback of a time-shifted stream. A caller creates the object by its class identifier, asks
// for the interface and works through its slots, so the two sides share only this layout.
// InitGraph and GetDecodeGraph hand out graph pointers, while settings travel as plain values, the
// encoder block or function pointers with a context.
TELVIO_DS_GUID(CLSID_ZedevTSBuilder, 0xDF42FF85, 0x243A, 0x11D4, 0xB2, 0x6F, 0x00, 0x90, 0x27, 0x52, 0xC7, 0xB4)
TELVIO_DS_IID(IID_IZedevTSBuilder, 0xDF42FF84, 0x243A, 0x11D4, 0xB2, 0x6F, 0x00, 0x90, 0x27, 0x52, 0xC7, 0xB4)

// Slots 3 to 49, in this order.
struct IZedevTSBuilder : public IUnknown {
    // The first slot after IUnknown's three. A method inserted, removed or moved shifts the slots
    // behind it, and a caller built against the old order would then call the wrong method.
    STDMETHOD_(LONG, InitGraph)(LONG mode, IGraphBuilder** graph) PURE;
    STDMETHOD_(LONG, ReleaseGraph)() PURE;
    STDMETHOD_(LONG, AddSourceCapFilters)(IBaseFilter* video, IBaseFilter* audio) PURE;
    STDMETHOD_(LONG, GetVideoWindow)(IVideoWindow** window) PURE;
    STDMETHOD_(LONG, StartPreview)() PURE;
    STDMETHOD_(LONG, StopPreview)() PURE;
    // The block is only forward declared here, which is enough to pass a pointer; a caller that
    // fills one in needs the full definition.
    STDMETHOD_(LONG, SetEncoderParameters)(const ENCODER_PARAMS* block) PURE;
    STDMETHOD_(LONG, GetEncoderParameters)(ENCODER_PARAMS* block) PURE;
    STDMETHOD_(LONG, StartTimeShiftRecord)(const ENCODER_PARAMS* block, LPCSTR fileName) PURE;
    STDMETHOD_(LONG, StopTimeShiftRecord)() PURE;
    STDMETHOD_(LONG, GetEncoderStatus)(LONGLONG* a, LONGLONG* b, LONGLONG* c, LONGLONG* d, LONGLONG* e) PURE;
    STDMETHOD_(LONG, CanPlayFile)() PURE;
    STDMETHOD_(LONG, PlayDecodeFile)(LPCSTR fileName) PURE;
    STDMETHOD_(LONG, SetDecodeFile)(LPCSTR fileName) PURE;
    STDMETHOD_(LONG, PauseDecode)(LONG kind) PURE;
    STDMETHOD_(LONG, StopDecode)(LONG live) PURE;
    STDMETHOD_(LONG, GetDecodeMediaControl)(IMediaControl** control) PURE;
    STDMETHOD_(LONG, GetDecodeMediaPosition)(IMediaPosition** position) PURE;
    STDMETHOD_(LONG, SetAudioFormat)(LONG channels, LONG bits, LONG samplesPerSecond) PURE;
    STDMETHOD_(LONG, GetAudioFormat)(LONG* channels, LONG* bits, LONG* samplesPerSecond) PURE;
    // The last argument is a code, not a rate: FrameRateOfCode turns 3 into 25 pictures per
    // second.
    STDMETHOD_(LONG, SetVideoFormat)(DWORD fourcc, LONG width, LONG height, LONG frameRateCode) PURE;
    STDMETHOD_(LONG, GetVideoFormat)(DWORD* fourcc, LONG* width, LONG* height, LONG* frameRateCode) PURE;
    // The category is a GUID passed by value and the interface identifier goes by reference;
    // changing either changes the binary signature.
    STDMETHOD_(LONG, FindPinInterface)(GUID category, IBaseFilter* filter, REFIID iid, void** out) PURE;
    STDMETHOD_(LONG, FindPinByCategory)(IBaseFilter* filter, GUID category, IPin** pin) PURE;
    STDMETHOD_(LONG, FindPin)(IBaseFilter* filter, LPCSTR name, IPin** pin) PURE;
    STDMETHOD_(LONG, GetVideoInputCount)(LONG* count) PURE;
    // The name comes back as a pointer, not as a copy into a buffer of the caller's.
    STDMETHOD_(LONG, GetVideoInputName)(LONG index, LPCSTR* name) PURE;
    STDMETHOD_(LONG, GetAudioInputCount)(LONG* count) PURE;
    STDMETHOD_(LONG, GetAudioInputName)(LONG index, LPCSTR* name) PURE;
    STDMETHOD_(LONG, CreateVideoInputFilter)(LONG index, IBaseFilter** filter) PURE;
    STDMETHOD_(LONG, CreateAudioInputFilter)(LONG index, IBaseFilter** filter) PURE;
    STDMETHOD_(LONG, GetTunerCount)(LONG* count) PURE;
    STDMETHOD_(LONG, GetTunerName)(LONG index, LPCSTR* name) PURE;
    STDMETHOD_(LONG, CreateTunerFilter)(LONG index, IBaseFilter** filter) PURE;
    STDMETHOD_(LONG, GetCrossbarCount)(LONG* count) PURE;
    STDMETHOD_(LONG, GetCrossbarName)(LONG index, LPCSTR* name) PURE;
    STDMETHOD_(LONG, CreateCrossbarFilter)(LONG index, IBaseFilter** filter) PURE;
    STDMETHOD_(LONG, RouteCrossbar)(LONG kind, IBaseFilter* crossbar) PURE;
    STDMETHOD_(LONG, SetVideoPortFilter)(IBaseFilter* filter) PURE;
    STDMETHOD_(LONG, EditEncoderSettings)() PURE;
    STDMETHOD_(LONG, SetMaxFileSize)(LONGLONG bytes) PURE;
    STDMETHOD_(LONG, NotifySeek)() PURE;
    // Both seek hooks have the same type, so swapping reader and writer still compiles. The one
    // context is shared by all five hooks.
    STDMETHOD_(LONG, SetFileHooks)
    (TS_WRITE_HOOK write, TS_READ_HOOK read, TS_SIZE_HOOK size, TS_SEEK_HOOK readerSeek, TS_SEEK_HOOK writerSeek,
     void* context) PURE;
    STDMETHOD_(LONG, GetDecodeGraph)(IGraphBuilder** graph) PURE;
    STDMETHOD_(LONG, GetCircularBufferState)
    (double* bufferSeconds, double* totalSeconds, double* position, LONG* behind) PURE;
    // The callback and context are 32-bit tokens (Token32) of a FRAME_CALLBACK and its context.
    STDMETHOD_(LONG, SetFrameCallbacks)(DWORD value, DWORD callback, DWORD context) PURE;
    STDMETHOD_(LONG, SetDecodeRate)(double rate) PURE;

protected:
    // Protected and not virtual, so a caller cannot delete the object through this interface and
    // has to give it up with Release.
    ~IZedevTSBuilder() = default;
};
