// The time-shift graph builder's interface as the video devices call it (in slot order; every operation returns
// a 32-bit result, negative on failure). The builder itself lives in its own deliverable.
#pragma once

#include <dshow/control.h>
#include <dshow/strmif.h>
#include <dshow/uuids.h>

// Gives callers what they need to drive a COM component: a class id to create it by, an interface
// id to ask for, and an abstract interface to call through. Filters, graphs and windows pass as
// interface pointers, settings as plain numbers or raw blocks, and devices are picked by an index
// into a counted list. Callers can hand in callbacks too, so control may come back into their
// code.
TELVIO_DS_GUID(CLSID_ZedevTSBuilder, 0xDF42FF85, 0x243A, 0x11D4, 0xB2, 0x6F, 0x00, 0x90, 0x27, 0x52, 0xC7, 0xB4)
TELVIO_DS_GUID(IID_IZedevTSBuilder, 0xDF42FF84, 0x243A, 0x11D4, 0xB2, 0x6F, 0x00, 0x90, 0x27, 0x52, 0xC7, 0xB4)

typedef LONG(STDMETHODCALLTYPE* TSBUILDER_FRAME_CALLBACK)(const BYTE* picture, LONG bytes, LONGLONG time,
                                                          void* context);

// The order of the functions is the binary contract. IUnknown takes slots 0 to 2, so InitGraph is
// slot 3 and ReleaseGraph slot 4; inserting, removing or moving a line makes later calls land in
// the wrong function without a compile error.
struct IZedevTSBuilder : public IUnknown {
    virtual LONG STDMETHODCALLTYPE InitGraph(LONG mode, IGraphBuilder** graph) = 0;
    virtual LONG STDMETHODCALLTYPE ReleaseGraph() = 0;
    virtual LONG STDMETHODCALLTYPE AddSourceCapFilters(IBaseFilter* video, IBaseFilter* audio) = 0;
    virtual LONG STDMETHODCALLTYPE GetVideoWindow(IVideoWindow** window) = 0;
    virtual LONG STDMETHODCALLTYPE StartPreview() = 0;
    virtual LONG STDMETHODCALLTYPE StopPreview() = 0;
    virtual LONG STDMETHODCALLTYPE SetEncoderParameters(const BYTE* block) = 0;
    // Writes into the caller's block without being told its length, so the buffer must have the
    // full size both sides agree on.
    virtual LONG STDMETHODCALLTYPE GetEncoderParameters(BYTE* block) = 0;
    virtual LONG STDMETHODCALLTYPE StartTimeShiftRecord(const BYTE* block, LPCSTR file) = 0;
    virtual LONG STDMETHODCALLTYPE StopTimeShiftRecord() = 0;
    virtual LONG STDMETHODCALLTYPE GetEncoderStatus(LONGLONG* encoded, LONGLONG* inserted, LONGLONG* streamMs,
                                                    LONGLONG* encoded2, LONGLONG* zero) = 0;
    virtual LONG STDMETHODCALLTYPE CanPlayFile() = 0;
    virtual LONG STDMETHODCALLTYPE PlayDecodeFile(LPCSTR file) = 0;
    virtual LONG STDMETHODCALLTYPE SetDecodeFile(LPCSTR file) = 0;
    virtual LONG STDMETHODCALLTYPE PauseDecode(LONG kind) = 0;
    virtual LONG STDMETHODCALLTYPE StopDecode(LONG live) = 0;
    virtual LONG STDMETHODCALLTYPE GetDecodeMediaControl(IMediaControl** control) = 0;
    virtual LONG STDMETHODCALLTYPE GetDecodeMediaPosition(IMediaPosition** position) = 0;
    // Three values of one type, so a swap compiles. Sixteen-bit stereo at 44100 Hz is 2, 16,
    // 44100, which is not the member order of WAVEFORMATEX, where the rate comes before the bits.
    virtual LONG STDMETHODCALLTYPE SetAudioFormat(LONG channels, LONG bits, LONG samplesPerSecond) = 0;
    virtual LONG STDMETHODCALLTYPE GetAudioFormat(LONG* channels, LONG* bits, LONG* samplesPerSecond) = 0;
    virtual LONG STDMETHODCALLTYPE SetVideoFormat(DWORD fourcc, LONG width, LONG height, LONG rateCode) = 0;
    virtual LONG STDMETHODCALLTYPE GetVideoFormat(DWORD* fourcc, LONG* width, LONG* height, LONG* rateCode) = 0;
    virtual LONG STDMETHODCALLTYPE FindPinInterface(const GUID* category, IBaseFilter* filter, REFIID iid,
                                                    void** out) = 0;
    // Takes the filter first and the category second, the reverse of FindPinInterface.
    virtual LONG STDMETHODCALLTYPE FindPinByCategory(IBaseFilter* filter, const GUID* category, IPin** pin) = 0;
    virtual LONG STDMETHODCALLTYPE FindPin(IBaseFilter* filter, LPCWSTR name, IPin** pin) = 0;
    virtual LONG STDMETHODCALLTYPE GetVideoInputCount(LONG* count) = 0;
    // The caller supplies the buffer for the name and passes no length, so it must be large enough
    // for the longest name.
    virtual LONG STDMETHODCALLTYPE GetVideoInputName(LONG index, LPSTR name) = 0;
    virtual LONG STDMETHODCALLTYPE GetAudioInputCount(LONG* count) = 0;
    virtual LONG STDMETHODCALLTYPE GetAudioInputName(LONG index, LPSTR name) = 0;
    virtual LONG STDMETHODCALLTYPE CreateVideoInputFilter(LONG index, IBaseFilter** filter) = 0;
    virtual LONG STDMETHODCALLTYPE CreateAudioInputFilter(LONG index, IBaseFilter** filter) = 0;
    virtual LONG STDMETHODCALLTYPE GetTunerCount(LONG* count) = 0;
    virtual LONG STDMETHODCALLTYPE GetTunerName(LONG index, LPSTR name) = 0;
    virtual LONG STDMETHODCALLTYPE CreateTunerFilter(LONG index, IBaseFilter** filter) = 0;
    virtual LONG STDMETHODCALLTYPE GetCrossbarCount(LONG* count) = 0;
    virtual LONG STDMETHODCALLTYPE GetCrossbarName(LONG index, LPSTR name) = 0;
    virtual LONG STDMETHODCALLTYPE CreateCrossbarFilter(LONG index, IBaseFilter** filter) = 0;
    virtual LONG STDMETHODCALLTYPE RouteCrossbar(LONG inputKind, IBaseFilter* crossbar) = 0;
    virtual LONG STDMETHODCALLTYPE SetVideoPortFilter(IBaseFilter* filter) = 0;
    virtual LONG STDMETHODCALLTYPE EditEncoderSettings() = 0;
    virtual LONG STDMETHODCALLTYPE SetMaxFileSize(LONGLONG bytes) = 0;
    virtual LONG STDMETHODCALLTYPE NotifySeek() = 0;
    // The functions travel as void pointers, so the compiler checks neither their parameters nor
    // their calling convention; both must match exactly what the builder calls.
    virtual LONG STDMETHODCALLTYPE SetFileHooks(void* write, void* read, void* size, void* readerSeek,
                                                void* writerSeek, void* context) = 0;
    virtual LONG STDMETHODCALLTYPE GetDecodeGraph(IGraphBuilder** graph) = 0;
    virtual LONG STDMETHODCALLTYPE GetCircularBufferState(double* buffered, double* total, double* position,
                                                          LONG* behind) = 0;
    virtual LONG STDMETHODCALLTYPE SetFrameCallbacks(LONG value, TSBUILDER_FRAME_CALLBACK callback,
                                                     void* context) = 0;
    virtual LONG STDMETHODCALLTYPE SetDecodeRate(double rate) = 0;

protected:
    // Protected, so delete through an interface pointer does not compile and Release stays the way
    // to let go; not virtual, so it adds no slot to the table.
    ~IZedevTSBuilder() = default;
};
