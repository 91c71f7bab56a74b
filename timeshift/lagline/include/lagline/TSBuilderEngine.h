// The time-shift graph builder: the record graph (capture source into the encoder, whose output goes into the
// segmented growing file) and the decode graph (time-shift source, splitter, decoder, mixer, renderer), driven
// by the main program through IZedevTSBuilder. Its parts live in their own files: the settings and the small
// operations here (ZedevTSBuilder.cpp), the device lists, the pin utilities, the record graph, the encoder
// hand-off, the decode graph and the module's registration.
#pragma once

#include "codeckit/codeckit.h"
#include "dshow/axextend.h"
#include "dshow/combase.h"
#include "lagline/EncoderChunk.h"
#include "lagline/TSGrowingFile.h"
#include "timeshift/MotivaTSSplitter.h"
#include "timeshift/ZedevTSBuilder.h"

#include <windows.h>

#include <atomic>

namespace timeshift {
// Lets a record graph and a decode graph meet in one growing file owned by the builder. Encoded
// pieces come in through a static output callback and WriteChunk, and the static source callbacks
// have the shape of the read, size, seek and wait requests of the playback side. These calls
// arrive on other threads than the main program's interface calls, so the splitter pointer, the
// frame-rate code and the abort flag are atomics. The device list type is only named here, because
// references to it need no definition.
struct DeviceList;
}

// Both bases lead to COM identity: CUnknown holds the reference count and the owner, the interface
// supplies the slots callers use. The order of the slots is set by the interface, not by the order
// of the overrides here.
class CZedevTSBuilder : public CUnknown, public IZedevTSBuilder {
public:
    CZedevTSBuilder(LPUNKNOWN pUnk, HRESULT* phr);
    // CUnknown's destructor is virtual, so the last Release, which deletes through that base,
    // reaches this one.
    ~CZedevTSBuilder() override;

    // Supplies QueryInterface, AddRef and Release, which forward to the owner, so the object also
    // works when it is aggregated.
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        // The cast selects the base whose table holds the builder's slots, and GetInterface adds
        // the reference the caller must release.
        if (riid == IID_IZedevTSBuilder)
            return GetInterface(static_cast<IZedevTSBuilder*>(this), ppv);
        // The base class answers for IUnknown and refuses identifiers it does not know.
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }

    STDMETHODIMP_(LONG) InitGraph(LONG mode, IGraphBuilder** graph) override;
    STDMETHODIMP_(LONG) ReleaseGraph() override;
    STDMETHODIMP_(LONG) AddSourceCapFilters(IBaseFilter* video, IBaseFilter* audio) override;
    STDMETHODIMP_(LONG) GetVideoWindow(IVideoWindow** window) override;
    STDMETHODIMP_(LONG) StartPreview() override;
    STDMETHODIMP_(LONG) StopPreview() override;
    STDMETHODIMP_(LONG) SetEncoderParameters(const ENCODER_PARAMS* block) override;
    STDMETHODIMP_(LONG) GetEncoderParameters(ENCODER_PARAMS* block) override;
    STDMETHODIMP_(LONG) StartTimeShiftRecord(const ENCODER_PARAMS* block, LPCSTR fileName) override;
    STDMETHODIMP_(LONG) StopTimeShiftRecord() override;
    STDMETHODIMP_(LONG) GetEncoderStatus(LONGLONG* a, LONGLONG* b, LONGLONG* c, LONGLONG* d, LONGLONG* e) override;
    STDMETHODIMP_(LONG) CanPlayFile() override;
    STDMETHODIMP_(LONG) PlayDecodeFile(LPCSTR fileName) override;
    STDMETHODIMP_(LONG) SetDecodeFile(LPCSTR fileName) override;
    STDMETHODIMP_(LONG) PauseDecode(LONG kind) override;
    STDMETHODIMP_(LONG) StopDecode(LONG live) override;
    STDMETHODIMP_(LONG) GetDecodeMediaControl(IMediaControl** control) override;
    STDMETHODIMP_(LONG) GetDecodeMediaPosition(IMediaPosition** position) override;
    STDMETHODIMP_(LONG) SetAudioFormat(LONG channels, LONG bits, LONG samplesPerSecond) override;
    STDMETHODIMP_(LONG) GetAudioFormat(LONG* channels, LONG* bits, LONG* samplesPerSecond) override;
    STDMETHODIMP_(LONG) SetVideoFormat(DWORD fourcc, LONG width, LONG height, LONG frameRateCode) override;
    STDMETHODIMP_(LONG) GetVideoFormat(DWORD* fourcc, LONG* width, LONG* height, LONG* frameRateCode) override;
    STDMETHODIMP_(LONG) FindPinInterface(GUID category, IBaseFilter* filter, REFIID iid, void** out) override;
    STDMETHODIMP_(LONG) FindPinByCategory(IBaseFilter* filter, GUID category, IPin** pin) override;
    STDMETHODIMP_(LONG) FindPin(IBaseFilter* filter, LPCSTR name, IPin** pin) override;
    STDMETHODIMP_(LONG) GetVideoInputCount(LONG* count) override;
    STDMETHODIMP_(LONG) GetVideoInputName(LONG index, LPCSTR* name) override;
    STDMETHODIMP_(LONG) GetAudioInputCount(LONG* count) override;
    STDMETHODIMP_(LONG) GetAudioInputName(LONG index, LPCSTR* name) override;
    STDMETHODIMP_(LONG) CreateVideoInputFilter(LONG index, IBaseFilter** f) override;
    STDMETHODIMP_(LONG) CreateAudioInputFilter(LONG index, IBaseFilter** f) override;
    STDMETHODIMP_(LONG) GetTunerCount(LONG* count) override;
    STDMETHODIMP_(LONG) GetTunerName(LONG index, LPCSTR* name) override;
    STDMETHODIMP_(LONG) CreateTunerFilter(LONG index, IBaseFilter** f) override;
    STDMETHODIMP_(LONG) GetCrossbarCount(LONG* count) override;
    STDMETHODIMP_(LONG) GetCrossbarName(LONG index, LPCSTR* name) override;
    STDMETHODIMP_(LONG) CreateCrossbarFilter(LONG index, IBaseFilter** f) override;
    STDMETHODIMP_(LONG) RouteCrossbar(LONG kind, IBaseFilter* crossbar) override;
    STDMETHODIMP_(LONG) SetVideoPortFilter(IBaseFilter* filter) override;
    STDMETHODIMP_(LONG) EditEncoderSettings() override;
    // The growing file's own setter stores a negative maximum as 0.
    STDMETHODIMP_(LONG) SetMaxFileSize(LONGLONG bytes) override;
    STDMETHODIMP_(LONG) NotifySeek() override;
    STDMETHODIMP_(LONG)
    SetFileHooks(TS_WRITE_HOOK write, TS_READ_HOOK read, TS_SIZE_HOOK size, TS_SEEK_HOOK readerSeek,
                 TS_SEEK_HOOK writerSeek, void* context) override;
    STDMETHODIMP_(LONG) GetDecodeGraph(IGraphBuilder** graph) override;
    STDMETHODIMP_(LONG) GetCircularBufferState(double* buffer, double* total, double* position, LONG* behind) override;
    STDMETHODIMP_(LONG) SetFrameCallbacks(DWORD value, DWORD callback, DWORD context) override;
    STDMETHODIMP_(LONG) SetDecodeRate(double rate) override;

    // The hand-off and the source callbacks (other threads).
    LONG WriteChunk(const BYTE* data, LONG length);
    // Static, because the encoder stage calls a plain function pointer; what it works on has to
    // come through the context. A negative length marks the start of a group of pictures: a
    // 2048-byte piece split at offset 500 arrives as 500 and then -1548. The stage ignores the
    // result for multiplexed pieces, so returning an error does not stop the encoder.
    static int STDMETHODCALLTYPE OnEncoderOutput(const BYTE* data, LONG length, void* context);
    // Has the same signature as TS_READ_HOOK.
    static LONG STDMETHODCALLTYPE SourceRead(BYTE* destination, LONG length, void* context);
    static LONGLONG STDMETHODCALLTYPE SourceSize(void* context);
    // Returns a LONG, unlike TS_SEEK_HOOK, so it cannot stand in for one of the file's seek hooks.
    static LONG STDMETHODCALLTYPE SourceSeek(LONGLONG position, void* context);
    // Matches TS_GROWTH_WAIT and runs on the splitter's reading thread. Whatever the context
    // points to must stay valid until the splitter's input is inactive.
    static void STDMETHODCALLTYPE SourceGrowthWait(LONGLONG length, HANDLE cancel, DWORD ms, void* context);
    // A reference to the member itself, valid only as long as the builder; the file cannot be
    // copied.
    CTSGrowingFile& File() { return m_file; }
    // Points into the builder's own buffer, so its text changes when that buffer is rewritten.
    LPCSTR DecodeFileName() const { return m_decodeFile; }

private:
    // This and the next two helpers take the list as an argument, so one implementation can serve
    // video inputs, audio inputs, tuners and crossbars.
    static LONG Count(timeshift::DeviceList& list, LONG* count);
    static LONG Name(timeshift::DeviceList& list, LONG index, LPCSTR* name);
    static LONG Create(timeshift::DeviceList& list, LONG index, IBaseFilter** filter);
    LONG ConnectPins(IGraphBuilder* graph, IBaseFilter* filter, IPin* out, int n);
    LONG DisconnectFilter(IGraphBuilder* graph, IBaseFilter* filter);
    void ReadRegistry();
    void FirstRunDefaults();
    LONG AddEncoder();
    LONG CaptureFormat();
    void FrameInterval();
    LONG ConnectForPreview();
    LONG ConnectForRecording();
    LONG ConnectRecordGraph();
    LONG StartRecord();
    void StopRecordCore();
    void ApplyAudioFormat();
    LONG BuildDecodeGraph();
    LONG AddDecodeSource();
    LONG ConnectDecodeChain();
    LONG PrepareDecode();
    void OpenReader();
    void CloseReader();
    void TearDownDecodeGraph();
    void RemoveAllFilters(IGraphBuilder* graph);
    bool IsRecordFile(LPCSTR name) const;
    void ReconnectCapturePin();
    void NotifyRecordAbort();
    // Loads the atomic code on each call, so a changed code takes effect with the next use.
    double FrameRate() const { return FrameRateOfCode(m_frameRateCode); }
    // Pictures of the whole groups that reached the disk before a block was refused (entry k of the index is
    // the start of group k, so groups 0 to k-1 are whole when entry k lies below what was flushed).
    LONGLONG FramesOnDisk() const;

    // Held by value, so it is destroyed only after the destructor's body has run. Threads that
    // call back into the file must have stopped by then.
    CTSGrowingFile m_file;
    CRITICAL_SECTION m_cs; // created and destroyed with the object; never entered

    // Record graph.
    IGraphBuilder* m_pRecordGraph = nullptr;
    // The interface pointers here and in the decode graph are plain pointers: nothing releases
    // them when the object goes, so each reference held needs an explicit Release.
    IBaseFilter* m_pVideoCap = nullptr;
    IBaseFilter* m_pAudioCap = nullptr;
    IAMStreamConfig* m_pVideoConfig = nullptr;
    IAMVideoCompression* m_pCompression = nullptr;
    IAMVfwCaptureDialogs* m_pDialogs = nullptr;
    IAMStreamConfig* m_pAudioConfig = nullptr;
    IBaseFilter* m_pEncoder = nullptr;
    IEncoderControl* m_pEncoderControl = nullptr;
    IBaseFilter* m_pVideoPort = nullptr;
    bool m_bAudio = false;
    bool m_bCaptureConnected = false;
    bool m_bCaptureConnected2 = false;
    bool m_bPreview = false;
    bool m_bRecordConnected = false;
    std::atomic<bool> m_bAbortSent{false};

    // Decode graph.
    IGraphBuilder* m_pDecodeGraph = nullptr;
    IMediaControl* m_pDecodeControl = nullptr;
    IMediaPosition* m_pDecodePosition = nullptr;
    IBaseFilter* m_pSource = nullptr;
    ITimeShiftFileSource* m_pSourceControl = nullptr;
    IBaseFilter* m_pSplitter = nullptr;
    // WriteEncoderChunk takes this pointer to pass on index entries, on another thread than the
    // one that builds the decode graph. The atomic covers the pointer only, not the lifetime of
    // the splitter behind it.
    std::atomic<IMotivaTSSplitter*> m_pTSSplitter{nullptr};
    IBaseFilter* m_pDecoder = nullptr;
    IMediaPosition* m_pDecoderPosition = nullptr;
    IBaseFilter* m_pMixer = nullptr;
    IVuzidEzera* m_pMixerControl = nullptr;
    bool m_bDecodeChain = false;
    // The input pin of the audio branch the splitter's audio was rendered into, kept across a reconnect.
    IPin* m_pAudioBranch = nullptr;
    // Starts as a failure, so a check made before a source exists does not read as success.
    HRESULT m_hrSource = E_FAIL;

    // Both names start out equal, so by default playback refers to the file being recorded. Each
    // buffer takes 2047 characters and the terminator, while the growing file's name buffers are
    // 1024 bytes.
    char m_recordFile[2048] = "Motiva.mpg";
    char m_decodeFile[2048] = "Motiva.mpg";
    DWORD m_fourcc = 0;
    LONG m_width = 352, m_height = 480;
    // Code 4 falls under FrameRateOfCode's default, 29.97 pictures per second.
    std::atomic<LONG> m_frameRateCode{4};
    // Mono, 16 bits at 44100 Hz: 1 x 2 x 44100 = 88200 bytes per second.
    LONG m_channels = 1, m_bits = 16, m_samplesPerSecond = 44100;
    ENCODER_PARAMS m_params{};
    LONG m_playbackMode = 0;
    bool m_bLiveThroughMixer = true;
    bool m_bVideoOutput = true;
    LONG m_decodeState = 0;
    LONG m_recordState = 0;
    // The callback and context are kept as 32-bit tokens, since a 64-bit address does not fit a
    // DWORD; they must be turned back into pointers before use.
    DWORD m_frameValue = 0, m_frameCallback = 0, m_frameContext = 0;
    LONGLONG m_lastStepBack = 0;
    DWORD m_timeShiftDelay = 5;
    DWORD m_disableAudio = 0;
    // The same six values, in the same order, as CTSGrowingFile::SetHooks takes. The empty
    // initializer makes them all null, which is also how the file's own hooks start.
    struct Hooks {
        TS_WRITE_HOOK write;
        TS_READ_HOOK read;
        TS_SIZE_HOOK size;
        TS_SEEK_HOOK readerSeek;
        TS_SEEK_HOOK writerSeek;
        void* context;
    } m_hooks{};
};

// The class factory's creator (the module's one class).
CUnknown* CreateZedevTSBuilder(LPUNKNOWN pUnk, HRESULT* phr);
