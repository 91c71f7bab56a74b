#include "lagline/ZedevTSBuilder.h"

#include "codeckit/ZMXConfig.h"
#include "com/objbase.h"
#include "com/objidl.h"
#include "com/ocidl.h"
#include "com/oleauto.h"
#include "dshow/evcode.h"
#include "dshow/mtype.h"
#include "dshow/uuids.h"
#include "lagline/EncoderChunk.h"
#include "timeshift/Trace.h"

#include <win32/token32.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

using timeshift::Trace;

TELVIO_DS_GUID(CLSID_DvVideoDecoder, 0x64737664, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71)

namespace {

constexpr int kDeviceSlots = 30;
constexpr int kNameBytes = 80;
constexpr LONG kPinBatch = 64;

// The four device lists, process-wide and filled once.
struct DeviceList {
    const GUID* category;
    LONG count = 0;
    char names[kDeviceSlots][256] = {};
};
DeviceList g_video{&CLSID_VideoInputDeviceCategory};
DeviceList g_audio{&CLSID_AudioInputDeviceCategory};
DeviceList g_tuners{&KSCATEGORY_TVTUNER};
DeviceList g_crossbars{&KSCATEGORY_CROSSBAR};

// The DV-source flag and the DV chain, process-wide (one builder per process).
bool g_dvSource = false;
IBaseFilter* g_dvSplitter = nullptr;
IBaseFilter* g_dvDecoder = nullptr;

template <class T> void SafeRelease(T*& p) {
    if (p) {
        p->Release();
        p = nullptr;
    }
}

std::u16string Wide(const char* s) {
    std::u16string out;
    for (; s && *s; ++s)
        out += static_cast<char16_t>(static_cast<unsigned char>(*s));
    return out;
}

std::string Narrow(const WCHAR* s, std::size_t max) {
    std::string out;
    for (; s && *s && out.size() + 1 < max; ++s)
        out += *s < 256 ? static_cast<char>(*s) : '?';
    return out;
}

bool SameName(const char* a, const char* b, std::size_t n) {
    return strncasecmp(a, b, n) == 0;
}

DWORD Fourcc(const char* s) {
    return DWORD(BYTE(s[0])) | DWORD(BYTE(s[1])) << 8 | DWORD(BYTE(s[2])) << 16 | DWORD(BYTE(s[3])) << 24;
}

// Every pin of a filter, as the builder examines them: fetched up to 64 at once, last fetched first.
std::vector<IPin*> PinsOf(IBaseFilter* filter) {
    std::vector<IPin*> all;
    IEnumPins* e = nullptr;
    if (!filter || FAILED(filter->EnumPins(&e)) || !e)
        return all;
    IPin* batch[kPinBatch];
    ULONG got = 0;
    while (e->Next(kPinBatch, batch, &got) == S_OK || got > 0) {
        for (ULONG i = got; i-- > 0;)
            all.push_back(batch[i]);
        if (got < ULONG(kPinBatch))
            break;
        got = 0;
    }
    e->Release();
    return all;
}

// The same pins in enumeration order.
std::vector<IPin*> PinsInOrder(IBaseFilter* filter) {
    std::vector<IPin*> all;
    IEnumPins* e = nullptr;
    if (!filter || FAILED(filter->EnumPins(&e)) || !e)
        return all;
    IPin* pin = nullptr;
    while (e->Next(1, &pin, nullptr) == S_OK)
        all.push_back(pin);
    e->Release();
    return all;
}

void ReleaseAll(std::vector<IPin*>& pins) {
    for (IPin* p : pins)
        if (p)
            p->Release();
    pins.clear();
}

// Removes a filter and every filter downstream of its output pins from the graph.
void RemoveBranch(IGraphBuilder* graph, IBaseFilter* filter, int depth = 0) {
    if (!graph || !filter || depth > 16)
        return;
    std::vector<IPin*> pins = PinsInOrder(filter);
    for (IPin* p : pins) {
        PIN_DIRECTION direction = PINDIR_INPUT;
        IPin* peer = nullptr;
        if (SUCCEEDED(p->QueryDirection(&direction)) && direction == PINDIR_OUTPUT && p->ConnectedTo(&peer) == S_OK) {
            PIN_INFO info{};
            if (SUCCEEDED(peer->QueryPinInfo(&info)) && info.pFilter) {
                RemoveBranch(graph, info.pFilter, depth + 1);
                info.pFilter->Release();
            }
            peer->Release();
        }
    }
    ReleaseAll(pins);
    graph->RemoveFilter(filter);
}

const struct {
    const char* requested;
    WORD bits;
} kFourccTable[] = {{"I420", 12}, {"Y411", 12}, {"IYUV", 12}, {"YV12", 12}, {"Y41P", 12}, {"YVU9", 10},
                    {"YUY2", 16}, {"YVYU", 16}, {"VYUY", 16}, {"UYVY", 16}, {"cyuv", 16}};

LONG STDMETHODCALLTYPE SourceRead(BYTE* destination, LONG length, void* context);
LONGLONG STDMETHODCALLTYPE SourceSize(void* context);
LONG STDMETHODCALLTYPE SourceSeek(LONGLONG position, void* context);
int STDMETHODCALLTYPE OnEncoderOutput(const BYTE* data, LONG length, void* context);

class CZedevTSBuilder : public CUnknown, public IZedevTSBuilder {
public:
    CZedevTSBuilder(LPUNKNOWN pUnk, HRESULT* phr);
    ~CZedevTSBuilder() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IZedevTSBuilder)
            return GetInterface(static_cast<IZedevTSBuilder*>(this), ppv);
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
    STDMETHODIMP_(LONG) GetVideoInputCount(LONG* count) override { return Count(g_video, count); }
    STDMETHODIMP_(LONG) GetVideoInputName(LONG index, LPCSTR* name) override { return Name(g_video, index, name); }
    STDMETHODIMP_(LONG) GetAudioInputCount(LONG* count) override { return Count(g_audio, count); }
    STDMETHODIMP_(LONG) GetAudioInputName(LONG index, LPCSTR* name) override { return Name(g_audio, index, name); }
    STDMETHODIMP_(LONG) CreateVideoInputFilter(LONG index, IBaseFilter** f) override { return Create(g_video, index, f); }
    STDMETHODIMP_(LONG) CreateAudioInputFilter(LONG index, IBaseFilter** f) override { return Create(g_audio, index, f); }
    STDMETHODIMP_(LONG) GetTunerCount(LONG* count) override { return Count(g_tuners, count); }
    STDMETHODIMP_(LONG) GetTunerName(LONG index, LPCSTR* name) override { return Name(g_tuners, index, name); }
    STDMETHODIMP_(LONG) CreateTunerFilter(LONG index, IBaseFilter** f) override { return Create(g_tuners, index, f); }
    STDMETHODIMP_(LONG) GetCrossbarCount(LONG* count) override { return Count(g_crossbars, count); }
    STDMETHODIMP_(LONG) GetCrossbarName(LONG index, LPCSTR* name) override { return Name(g_crossbars, index, name); }
    STDMETHODIMP_(LONG) CreateCrossbarFilter(LONG index, IBaseFilter** f) override {
        return Create(g_crossbars, index, f);
    }
    STDMETHODIMP_(LONG) RouteCrossbar(LONG kind, IBaseFilter* crossbar) override;
    STDMETHODIMP_(LONG) SetVideoPortFilter(IBaseFilter* filter) override;
    STDMETHODIMP_(LONG) EditEncoderSettings() override {
        Trace("CZedevTSBuilder::EditEncoderSettings\n");
        EditAudioAndVideoParams(nullptr);
        return 0;
    }
    STDMETHODIMP_(LONG) SetMaxFileSize(LONGLONG bytes) override {
        m_file.SetMaxSize(bytes);
        return static_cast<LONG>(bytes & 0xFFFFFFFF);
    }
    STDMETHODIMP_(LONG) NotifySeek() override {
        m_file.MarkReadWindow();
        return 0;
    }
    STDMETHODIMP_(LONG) SetFileHooks(TS_WRITE_HOOK write, TS_READ_HOOK read, TS_SIZE_HOOK size, TS_SEEK_HOOK readerSeek,
                                     TS_SEEK_HOOK writerSeek, void* context) override {
        m_hooks = {write, read, size, readerSeek, writerSeek, context};
        m_file.SetHooks(write, read, size, readerSeek, writerSeek, context);
        return 0;
    }
    STDMETHODIMP_(LONG) GetDecodeGraph(IGraphBuilder** graph) override;
    STDMETHODIMP_(LONG) GetCircularBufferState(double* buffer, double* total, double* position, LONG* behind) override;
    STDMETHODIMP_(LONG) SetFrameCallbacks(DWORD value, DWORD callback, DWORD context) override;
    STDMETHODIMP_(LONG) SetDecodeRate(double rate) override;

    // The hand-off and the source callbacks (other threads).
    LONG WriteChunk(const BYTE* data, LONG length);
    CTSGrowingFile& File() { return m_file; }
    LPCSTR DecodeFileName() const { return m_decodeFile; }

private:
    static LONG Count(DeviceList& list, LONG* count);
    static LONG Name(DeviceList& list, LONG index, LPCSTR* name);
    static LONG Create(DeviceList& list, LONG index, IBaseFilter** filter);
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
    double FrameRate() const { return FrameRateOfCode(m_frameRateCode); }
    // Pictures of the whole groups that reached the disk before a block was refused (entry k of the index is
    // the start of group k, so groups 0 to k-1 are whole when entry k lies below what was flushed).
    LONGLONG FramesOnDisk() const;

    CTSGrowingFile m_file;
    CRITICAL_SECTION m_cs; // created and destroyed with the object; never entered

    // Record graph.
    IGraphBuilder* m_pRecordGraph = nullptr;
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
    std::atomic<IMotivaTSSplitter*> m_pTSSplitter{nullptr};
    IBaseFilter* m_pDecoder = nullptr;
    IMediaPosition* m_pDecoderPosition = nullptr;
    IBaseFilter* m_pMixer = nullptr;
    IVuzidEzera* m_pMixerControl = nullptr;
    bool m_bDecodeChain = false;
    // The input pin of the audio branch the splitter's audio was rendered into, kept across a reconnect.
    IPin* m_pAudioBranch = nullptr;
    HRESULT m_hrSource = E_FAIL;

    char m_recordFile[2048] = "Motiva.mpg";
    char m_decodeFile[2048] = "Motiva.mpg";
    DWORD m_fourcc = 0;
    LONG m_width = 352, m_height = 480;
    std::atomic<LONG> m_frameRateCode{4};
    LONG m_channels = 1, m_bits = 16, m_samplesPerSecond = 44100;
    ENCODER_PARAMS m_params{};
    LONG m_playbackMode = 0;
    bool m_bLiveThroughMixer = true;
    bool m_bVideoOutput = true;
    LONG m_decodeState = 0;
    LONG m_recordState = 0;
    DWORD m_frameValue = 0, m_frameCallback = 0, m_frameContext = 0;
    LONGLONG m_lastStepBack = 0;
    DWORD m_timeShiftDelay = 5;
    DWORD m_disableAudio = 0;
    struct Hooks {
        TS_WRITE_HOOK write;
        TS_READ_HOOK read;
        TS_SIZE_HOOK size;
        TS_SEEK_HOOK readerSeek;
        TS_SEEK_HOOK writerSeek;
        void* context;
    } m_hooks{};
};

CZedevTSBuilder::CZedevTSBuilder(LPUNKNOWN pUnk, HRESULT* phr) : CUnknown("CZedevTSBuilder", pUnk, phr) {
    Trace("CZedevTSBuilder::CZedevTSBuilder\n");
    InitializeCriticalSection(&m_cs);
    static_assert(sizeof(ENCODER_PARAMS) == 96 && sizeof(ENCODER_STATUS) == 56, "encoder blocks");
    m_params.framesInGroup = 12;
    m_params.framesInSubgroup = 3;
    m_params.mpeg1 = 0;
    m_params.frameRateCode = 4;
    m_params.bitRate = 4096;
    m_params.mePerformance = 10;
    m_params.profile = 4;
    m_params.level = 8;
    m_params.aspectRatio = 2;
    m_params.videoFormat = 2;
    m_params.audioMode = 0;
    m_params.audioBitRateIndex = 9;
    m_params.audioFrequency = 44100;
    m_params.vbr = 0;
    SetRegistryNames("Zedev", "Lagline");
    FirstRunDefaults();
    ReadRegistry();
}

CZedevTSBuilder::~CZedevTSBuilder() {
    Trace("CZedevTSBuilder::~CZedevTSBuilder\n");
    ReleaseGraph();
    DeleteCriticalSection(&m_cs);
}

void CZedevTSBuilder::ReadRegistry() {
    HKEY key = nullptr;
    if (RegOpenKeyA(HKEY_CURRENT_USER, "Software\\Zedev\\Motiva Tools\\Lagline", &key) != ERROR_SUCCESS)
        return;
    for (auto [name, value] : {std::pair<const char*, DWORD*>{"TimeShiftDelay", &m_timeShiftDelay},
                               std::pair<const char*, DWORD*>{"DisableAudio", &m_disableAudio}}) {
        DWORD v = 0, type = 0, size = sizeof v;
        if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) == ERROR_SUCCESS &&
            size == 4)
            *value = v;
    }
    RegCloseKey(key);
}

void CZedevTSBuilder::FirstRunDefaults() {
    ZMX_AUDIO_PARAMS_ audio{};
    ZMX_VIDEO_PARAMS_ video{};
    ZMX_BITRATE_CONTROL_PARAMS_ rate{};
    RetrieveAudioAndVideoParams(&audio, &video);
    RetrieveBitRateParams(&rate);
    if (video.nInputFrames == 999999999)
        return;
    video = ZMX_VIDEO_PARAMS_{720, 480, 999999999, 0, 12, 3, 0, 4, 4000000, 20, 5, 5, 5, 2, 32, 32, 16,
                              16,  0,   0,         0, 1,  10, 0, 4, 8,       2,  0, 0, 30, 1, 0, 0, 100,
                              1,   0,   2097152,   1, 1,  0,  0, 0, 0,       0,  0};
    audio = ZMX_AUDIO_PARAMS_{0, 9, 16, 1, 44100};
    rate = ZMX_BITRATE_CONTROL_PARAMS_{1, 7000000, 1, 4000000, 5, 5000000, 2000000, 0, 0, 0, 0, 0, 0};
    StoreAudioAndVideoParams(&audio, &video);
    StoreBitRateParams(&rate);
}

// ---- settings ----

LONG CZedevTSBuilder::SetEncoderParameters(const ENCODER_PARAMS* block) {
    Trace("CZedevTSBuilder::SetEncoderParameters\n");
    ZMX_AUDIO_PARAMS_ audio{};
    ZMX_VIDEO_PARAMS_ video{};
    ZMX_BITRATE_CONTROL_PARAMS_ rate{};
    RetrieveAudioAndVideoParams(&audio, &video);
    RetrieveBitRateParams(&rate);
    if (!block) {
        std::memset(&m_params, 0, sizeof m_params);
        m_params.framesInGroup = 12;
        m_params.framesInSubgroup = 3;
        m_params.mpeg1 = 0;
        m_params.frameRateCode = video.frameRateCode;
        m_params.bitRate = video.bitRate;
        m_params.mePerformance = video.mePerformance;
        m_params.profile = 4;
        m_params.level = 8;
        m_params.aspectRatio = video.aspectRatio;
        m_params.videoFormat = video.videoFormat;
        m_params.audioMode = audio.mode;
        m_params.audioBitRateIndex = audio.bitRateIndex;
        m_params.audioFrequency = audio.frequency;
        return 0;
    }
    m_params = *block;
    audio.mode = block->audioMode;
    audio.bitRateIndex = block->audioBitRateIndex;
    audio.frequency = block->audioFrequency;
    video.framesInGroup = 12;
    video.framesInSubgroup = 3;
    video.mpeg1 = 0;
    video.frameRateCode = block->frameRateCode;
    video.bitRate = block->bitRate;
    video.mePerformance = block->mePerformance;
    video.aspectRatio = block->aspectRatio;
    video.videoFormat = block->videoFormat;
    video.profile = 4;
    video.level = 8;
    rate.Constant = block->vbr + 1;
    if (block->vbr == 1) {
        m_params.bitRate = std::min(m_params.bitRate, 7000000);
        std::int32_t b = m_params.bitRate;
        rate.VBRMode = 5;
        rate.QuantizationScale = 3;
        rate.MaximumBitRate = 2 * b;
        rate.AverageBitRate = b;
        rate.AverageBitRateMax = b;
        rate.AverageBitRateMin = b / 2;
    }
    StoreAudioAndVideoParams(&audio, &video);
    StoreBitRateParams(&rate);
    return 0;
}

LONG CZedevTSBuilder::GetEncoderParameters(ENCODER_PARAMS* block) {
    Trace("CZedevTSBuilder::GetEncoderParameters\n");
    if (!block)
        return -1;
    ZMX_AUDIO_PARAMS_ audio{};
    ZMX_VIDEO_PARAMS_ video{};
    ZMX_BITRATE_CONTROL_PARAMS_ rate{};
    RetrieveAudioAndVideoParams(&audio, &video);
    RetrieveBitRateParams(&rate);
    m_params.framesInGroup = video.framesInGroup;
    m_params.framesInSubgroup = video.framesInSubgroup;
    m_params.mpeg1 = 0;
    m_params.frameRateCode = video.frameRateCode;
    m_params.bitRate = video.bitRate;
    m_params.mePerformance = video.mePerformance;
    m_params.aspectRatio = video.aspectRatio;
    m_params.videoFormat = video.videoFormat;
    m_params.audioMode = audio.mode;
    m_params.audioBitRateIndex = audio.bitRateIndex;
    m_params.audioFrequency = audio.frequency;
    if (rate.Constant == 2)
        m_params.vbr = 1;
    *block = m_params;
    return 0;
}

LONG CZedevTSBuilder::SetAudioFormat(LONG channels, LONG bits, LONG samplesPerSecond) {
    if (!m_pAudioCap)
        return -1;
    m_channels = channels;
    m_bits = bits;
    m_samplesPerSecond = samplesPerSecond;
    return 0;
}

LONG CZedevTSBuilder::GetAudioFormat(LONG* channels, LONG* bits, LONG* samplesPerSecond) {
    if (channels)
        *channels = m_channels;
    if (bits)
        *bits = m_bits;
    if (samplesPerSecond)
        *samplesPerSecond = m_samplesPerSecond;
    return 0;
}

LONG CZedevTSBuilder::GetVideoFormat(DWORD* fourcc, LONG* width, LONG* height, LONG* frameRateCode) {
    if (fourcc)
        *fourcc = m_fourcc;
    if (width)
        *width = m_width;
    if (height)
        *height = m_height;
    if (frameRateCode)
        *frameRateCode = m_frameRateCode;
    return 0;
}

LONG CZedevTSBuilder::SetVideoFormat(DWORD fourcc, LONG width, LONG height, LONG frameRateCode) {
    Trace("CZedevTSBuilder::SetVideoFormat\n");
    m_fourcc = fourcc;
    m_width = width;
    m_height = height;
    m_frameRateCode = frameRateCode;
    if (!g_dvSource && m_pVideoCap)
        ReconnectCapturePin();
    if (m_pMixerControl)
        m_pMixerControl->SetFormat(m_width, m_height, m_fourcc);
    return 0;
}

LONG CZedevTSBuilder::SetFrameCallbacks(DWORD value, DWORD callback, DWORD context) {
    m_frameValue = value;
    m_frameCallback = callback;
    m_frameContext = context;
    auto* cb = reinterpret_cast<FRAME_CALLBACK>(telvio::win32::Token32::Resolve(callback));
    void* ctx = telvio::win32::Token32::Resolve(context);
    if (m_pMixerControl)
        m_pMixerControl->SetFrameCallback(cb, ctx);
    if (m_pEncoderControl)
        m_pEncoderControl->SetFrameCallback(static_cast<LONG>(value), ctx);
    return 0;
}

// ---- device lists ----

LONG CZedevTSBuilder::Count(DeviceList& list, LONG* count) {
    if (list.count != 0) {
        if (count)
            *count = list.count;
        return list.count;
    }
    ICreateDevEnum* devices = nullptr;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                reinterpret_cast<void**>(&devices))))
        return -1;
    IEnumMoniker* monikers = nullptr;
    HRESULT hr = devices->CreateClassEnumerator(*list.category, &monikers, 0);
    devices->Release();
    if (hr != S_OK || !monikers)
        return -1;
    monikers->Reset();
    IMoniker* moniker = nullptr;
    int slot = 0;
    LONG counted = 0;
    // Every moniker takes a slot; past the table's 30 slots later devices are not listed.
    while (slot < kDeviceSlots && monikers->Next(1, &moniker, nullptr) == S_OK) {
        IPropertyBag* bag = nullptr;
        if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)))) {
            VARIANT v;
            VariantInit(&v);
            v.vt = VT_BSTR;
            if (SUCCEEDED(bag->Read(reinterpret_cast<LPCOLESTR>(u"FriendlyName"), &v, nullptr)) && v.vt == VT_BSTR) {
                std::string name = Narrow(v.bstrVal, kNameBytes);
                std::snprintf(list.names[slot], sizeof list.names[slot], "%s", name.c_str());
                ++counted;
            }
            VariantClear(&v);
            bag->Release();
        }
        moniker->Release();
        ++slot;
    }
    monikers->Release();
    list.count = counted;
    if (count)
        *count = counted;
    return counted;
}

LONG CZedevTSBuilder::Name(DeviceList& list, LONG index, LPCSTR* name) {
    if (!name)
        return 0;
    *name = list.count != 0 && static_cast<ULONG>(index) < static_cast<ULONG>(list.count) ? list.names[index] : nullptr;
    return 0;
}

LONG CZedevTSBuilder::Create(DeviceList& list, LONG index, IBaseFilter** filter) {
    if (!filter)
        return -1;
    if (list.count == 0)
        Count(list, nullptr);
    ICreateDevEnum* devices = nullptr;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                reinterpret_cast<void**>(&devices))))
        return 0;
    IEnumMoniker* monikers = nullptr;
    HRESULT hr = devices->CreateClassEnumerator(*list.category, &monikers, 0);
    devices->Release();
    if (hr != S_OK || !monikers)
        return 0;
    *filter = nullptr;
    if (list.count != 0 && static_cast<ULONG>(index) < static_cast<ULONG>(list.count)) {
        IMoniker* moniker = nullptr;
        for (LONG i = 0; monikers->Next(1, &moniker, nullptr) == S_OK; ++i) {
            if (i == index)
                moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(filter));
            moniker->Release();
            if (i == index)
                break;
        }
    }
    monikers->Release();
    return *filter ? 0 : -1;
}

// ---- pin utilities ----

LONG CZedevTSBuilder::FindPinByCategory(IBaseFilter* filter, GUID category, IPin** pin) {
    if (!pin)
        return -1;
    *pin = nullptr;
    auto pins = PinsOf(filter);
    for (IPin*& p : pins) {
        if (*pin)
            break;
        IKsPropertySet* props = nullptr;
        if (FAILED(p->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&props))))
            continue;
        DWORD support = 0;
        if (props->QuerySupported(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, &support) != E_NOTIMPL &&
            support == KSPROPERTY_SUPPORT_GET) {
            GUID got{};
            DWORD returned = 0;
            if (SUCCEEDED(props->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &got, sizeof got,
                                     &returned)) &&
                got == category) {
                *pin = p;
                p = nullptr;
            }
        }
        props->Release();
    }
    ReleaseAll(pins);
    return *pin ? 0 : -1;
}

LONG CZedevTSBuilder::FindPinInterface(GUID category, IBaseFilter* filter, REFIID iid, void** out) {
    if (!filter)
        return E_FAIL;
    HRESULT hr = filter->QueryInterface(iid, out);
    if (SUCCEEDED(hr))
        return 0;
    IPin* pin = nullptr;
    if (FindPinByCategory(filter, category, &pin) != 0)
        return hr;
    hr = pin->QueryInterface(iid, out);
    pin->Release();
    return SUCCEEDED(hr) ? 0 : hr;
}

LONG CZedevTSBuilder::FindPin(IBaseFilter* filter, LPCSTR name, IPin** pin) {
    if (!pin)
        return 0;
    *pin = nullptr;
    if (!name)
        return 0;
    auto pins = PinsOf(filter);
    for (IPin*& p : pins) {
        PIN_INFO info{};
        if (FAILED(p->QueryPinInfo(&info)))
            continue;
        if (info.pFilter)
            info.pFilter->Release();
        std::string pinName = Narrow(info.achName, 128);
        if (SameName(pinName.c_str(), name, pinName.size())) {
            *pin = p;
            p = nullptr;
            break;
        }
    }
    ReleaseAll(pins);
    return 0;
}

LONG CZedevTSBuilder::ConnectPins(IGraphBuilder* graph, IBaseFilter* filter, IPin* out, int n) {
    if (!graph || !filter || !out)
        return E_FAIL;
    auto pins = PinsInOrder(filter);
    HRESULT hr = E_FAIL;
    for (std::size_t i = 0; i < pins.size(); ++i) {
        if (n == -1 || static_cast<int>(i) == n) {
            hr = graph->Connect(out, pins[i]);
            if (SUCCEEDED(hr))
                break;
        }
    }
    ReleaseAll(pins);
    return hr;
}

LONG CZedevTSBuilder::DisconnectFilter(IGraphBuilder* graph, IBaseFilter* filter) {
    auto pins = PinsInOrder(filter);
    HRESULT hr = E_FAIL;
    for (IPin* p : pins) {
        IPin* peer = nullptr;
        if (p->ConnectedTo(&peer) == S_OK && peer) {
            graph->Disconnect(peer);
            peer->Release();
        }
        hr = graph->Disconnect(p);
    }
    ReleaseAll(pins);
    return hr;
}

LONG CZedevTSBuilder::RouteCrossbar(LONG kind, IBaseFilter* filter) {
    Trace("CZedevTSBuilder::RouteCrossbar %d\n", static_cast<int>(kind));
    if (!filter)
        return -1;
    IAMCrossbar* crossbar = nullptr;
    HRESULT hr = filter->QueryInterface(IID_IAMCrossbar, reinterpret_cast<void**>(&crossbar));
    if (FAILED(hr))
        return hr;
    LONG outputs = 0, inputs = 0;
    hr = crossbar->get_PinCounts(&outputs, &inputs);
    if (FAILED(hr)) {
        crossbar->Release();
        return hr;
    }
    LONG videoType = -1, audioType = -1;
    if (kind == 1) {
        videoType = 1;
        audioType = 0x1000;
    } else if (kind == 2) {
        videoType = 3;
        audioType = 0x1001;
    } else if (kind == 3) {
        videoType = 2;
        audioType = 0x1001;
    }
    LONG videoIn = -1, audioIn = -1;
    for (LONG i = 0; i < inputs && videoType >= 0; ++i) {
        LONG related = -1, type = 0;
        crossbar->get_CrossbarPinInfo(TRUE, i, &related, &type);
        if (type == videoType) {
            videoIn = i;
            audioIn = related;
            break;
        }
    }
    bool videoRouted = false, audioRouted = false;
    if (videoIn >= 0) {
        for (LONG j = 0; j < outputs; ++j) {
            LONG related = -1, type = 0;
            crossbar->get_CrossbarPinInfo(FALSE, j, &related, &type);
            if (type == videoType) {
                videoRouted = SUCCEEDED(crossbar->Route(j, videoIn)) || videoRouted;
                Trace("CZedevTSBuilder::RouteCrossbar -> output %d to video input %d\n", int(j), int(videoIn));
            } else if (type == audioType) {
                audioRouted = SUCCEEDED(crossbar->Route(j, audioIn)) || audioRouted;
                Trace("CZedevTSBuilder::RouteCrossbar -> output %d to audio input %d\n", int(j), int(audioIn));
            }
        }
        if (!videoRouted || !audioRouted) {
            bool videoDone = false, audioDone = false;
            for (LONG j = 0; j < outputs; ++j) {
                LONG related = -1, type = 0;
                crossbar->get_CrossbarPinInfo(FALSE, j, &related, &type);
                if (type == 12 && !videoDone) {
                    crossbar->Route(j, videoIn);
                    videoDone = true;
                    Trace("CZedevTSBuilder::RouteCrossbar -> decoder output %d to video input %d\n", int(j),
                          int(videoIn));
                } else if (type == 0x1009 && !audioDone) {
                    LONG routed = -1;
                    crossbar->get_IsRoutedTo(j, &routed);
                    crossbar->Route(j, audioIn);
                    crossbar->get_IsRoutedTo(j, &routed);
                    audioDone = true;
                    Trace("CZedevTSBuilder::RouteCrossbar -> decoder output %d to audio input %d (now %d)\n", int(j),
                          int(audioIn), int(routed));
                }
            }
        }
    }
    crossbar->Release();
    return 0;
}

// ---- record graph ----

LONG CZedevTSBuilder::InitGraph(LONG mode, IGraphBuilder** graph) {
    Trace("CZedevTSBuilder::InitGraph\n");
    if (m_pRecordGraph)
        return -1;
    m_decodeState = 0;
    m_bLiveThroughMixer = true;
    m_playbackMode = 0;
    m_bVideoOutput = true;
    if (mode == 8)
        m_bVideoOutput = false;
    else if (mode >= 16) {
        m_bLiveThroughMixer = false;
        if (mode > 16)
            m_playbackMode = 1;
    } else
        m_playbackMode = mode;
    if (m_bVideoOutput && !m_pMixer) {
        if (SUCCEEDED(CoCreateInstance(CLSID_ZedevMixer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                       reinterpret_cast<void**>(&m_pMixer)))) {
            m_pMixer->QueryInterface(IID_IVuzidEzera, reinterpret_cast<void**>(&m_pMixerControl));
            if (m_pMixerControl && m_pMixerControl->SetFormat(0, 0, 0) == 2) {
                Trace("CZedevTSBuilder::InitGraph -> No overlay available\n");
                SafeRelease(m_pMixerControl);
                SafeRelease(m_pMixer);
                return -1;
            }
        } else {
            m_pMixer = nullptr;
            Trace("CZedevTSBuilder::InitGraph -> No mixer: time-shift playback shows no video\n");
        }
    }
    if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                reinterpret_cast<void**>(&m_pRecordGraph)))) {
        m_pRecordGraph = nullptr;
        return -1;
    }
    if (graph) {
        m_pRecordGraph->AddRef();
        *graph = m_pRecordGraph;
    }
    return 0;
}

LONG CZedevTSBuilder::AddSourceCapFilters(IBaseFilter* video, IBaseFilter* audio) {
    Trace("CZedevTSBuilder::AddSourceCapFilters\n");
    m_decodeState = 0;
    if (!video || !m_pRecordGraph)
        return -2;
    g_dvSource = false;
    if (!m_pVideoCap) {
        m_pVideoCap = video;
        m_pVideoCap->AddRef();
        m_pRecordGraph->AddFilter(m_pVideoCap, u"Video Capture");
        IPin* dv = nullptr;
        FindPin(m_pVideoCap, "DV A/V Out", &dv);
        if (dv) {
            g_dvSource = true;
            dv->Release();
        }
    }
    if (!g_dvSource) {
        FindPinInterface(PIN_CATEGORY_CAPTURE, m_pVideoCap, IID_IAMVideoCompression,
                         reinterpret_cast<void**>(&m_pCompression));
        FindPinInterface(PIN_CATEGORY_CAPTURE, m_pVideoCap, IID_IAMStreamConfig,
                         reinterpret_cast<void**>(&m_pVideoConfig));
        if (m_pVideoConfig)
            CaptureFormat();
        if (m_pMixerControl)
            m_pMixerControl->SetFormat(m_width, m_height, m_fourcc);
        FindPinInterface(PIN_CATEGORY_CAPTURE, m_pVideoCap, IID_IAMVfwCaptureDialogs,
                         reinterpret_cast<void**>(&m_pDialogs));
        m_bAudio = false;
    }
    if (audio && !g_dvSource && !m_pAudioCap) {
        m_pAudioCap = audio;
        m_pAudioCap->AddRef();
        m_pRecordGraph->AddFilter(m_pAudioCap, u"Audio Capture");
        m_bAudio = true;
        FindPinInterface(PIN_CATEGORY_CAPTURE, m_pAudioCap, IID_IAMStreamConfig,
                         reinterpret_cast<void**>(&m_pAudioConfig));
        ApplyAudioFormat();
    }
    AddEncoder();
    return 0;
}

void CZedevTSBuilder::ApplyAudioFormat() {
    if (!m_pAudioConfig)
        return;
    AM_MEDIA_TYPE* mt = nullptr;
    if (FAILED(m_pAudioConfig->GetFormat(&mt)) || !mt)
        return;
    if (mt->pbFormat && mt->cbFormat >= sizeof(WAVEFORMATEX)) {
        auto* wfx = reinterpret_cast<WAVEFORMATEX*>(mt->pbFormat);
        wfx->nChannels = static_cast<WORD>(m_channels);
        wfx->wBitsPerSample = static_cast<WORD>(m_bits);
        wfx->nSamplesPerSec = static_cast<DWORD>(m_samplesPerSecond);
        wfx->nBlockAlign = static_cast<WORD>(m_bits / 8 * m_channels);
        wfx->nAvgBytesPerSec = static_cast<DWORD>(m_samplesPerSecond) * wfx->nBlockAlign;
        m_pAudioConfig->SetFormat(mt);
    }
    DeleteMediaType(mt);
}

LONG CZedevTSBuilder::AddEncoder() {
    if (m_bRecordConnected || m_bPreview || m_bCaptureConnected)
        return 0;
    if (!m_pVideoCap)
        return -2;
    if (m_bAudio && !m_pAudioCap)
        return -3;
    if (!m_pEncoder) {
        if (FAILED(CoCreateInstance(CLSID_MotivaEncoder, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                    reinterpret_cast<void**>(&m_pEncoder)))) {
            m_pEncoder = nullptr;
            Trace("CZedevTSBuilder::AddEncoder -> Cannot create the encoder\n");
            return -4;
        }
        m_pRecordGraph->AddFilter(m_pEncoder, u"Motiva MPEG Encoder");
        m_pEncoder->QueryInterface(IID_IEncoderControl, reinterpret_cast<void**>(&m_pEncoderControl));
    }
    IFileSinkFilter* sink = nullptr;
    if (SUCCEEDED(m_pEncoder->QueryInterface(IID_IFileSinkFilter, reinterpret_cast<void**>(&sink)))) {
        sink->SetFileName(reinterpret_cast<LPCOLESTR>(Wide(m_recordFile).c_str()), nullptr);
        sink->Release();
    }
    IPin* dv = nullptr;
    FindPin(m_pVideoCap, "DV A/V Out", &dv);
    if (dv) {
        dv->Release();
        if (!g_dvSplitter &&
            SUCCEEDED(CoCreateInstance(CLSID_DVSplitter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                       reinterpret_cast<void**>(&g_dvSplitter))))
            m_pRecordGraph->AddFilter(g_dvSplitter, u"DV Splitter");
        if (!g_dvDecoder &&
            SUCCEEDED(CoCreateInstance(CLSID_DvVideoDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                       reinterpret_cast<void**>(&g_dvDecoder))))
            m_pRecordGraph->AddFilter(g_dvDecoder, u"DV Video Decoder");
        if (g_dvSplitter && g_dvDecoder)
            g_dvSource = true;
    }
    if (m_pVideoPort)
        m_pRecordGraph->AddFilter(m_pVideoPort, u"Video Port");
    return 0;
}

LONG CZedevTSBuilder::CaptureFormat() {
    if (g_dvSource || !m_pVideoConfig)
        return -1;
    AM_MEDIA_TYPE* mt = nullptr;
    if (FAILED(m_pVideoConfig->GetFormat(&mt)) || !mt)
        return -1;
    LONG result = 0;
    if (mt->formattype == FORMAT_VideoInfo && mt->pbFormat && mt->cbFormat >= sizeof(VIDEOINFOHEADER)) {
        auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat);
        BITMAPINFOHEADER& b = vih->bmiHeader;
        for (const auto& row : kFourccTable)
            if (m_fourcc == Fourcc(row.requested)) {
                b.biCompression = m_fourcc;
                b.biBitCount = row.bits;
            }
        b.biPlanes = 1;
        b.biSize = 40;
        if (m_width < 1 || m_height < 1) {
            m_width = b.biWidth;
            m_height = b.biHeight < 0 ? -b.biHeight : b.biHeight;
        } else {
            b.biWidth = m_width;
            b.biHeight = m_height;
        }
        b.biSizeImage = static_cast<DWORD>(((b.biWidth * b.biBitCount + 31) / 32) * 4 *
                                           (b.biHeight < 0 ? -b.biHeight : b.biHeight));
        mt->majortype = MEDIATYPE_Video;
        mt->subtype = GetBitmapSubtype(&b);
        mt->lSampleSize = b.biSizeImage;
        if (FAILED(m_pVideoConfig->SetFormat(mt))) {
            AM_MEDIA_TYPE* current = nullptr;
            if (SUCCEEDED(m_pVideoConfig->GetFormat(&current)) && current) {
                if (current->pbFormat && current->cbFormat >= sizeof(VIDEOINFOHEADER)) {
                    auto* cv = reinterpret_cast<VIDEOINFOHEADER*>(current->pbFormat);
                    m_width = cv->bmiHeader.biWidth;
                    m_height = cv->bmiHeader.biHeight < 0 ? -cv->bmiHeader.biHeight : cv->bmiHeader.biHeight;
                }
                DeleteMediaType(current);
            }
            m_fourcc = Fourcc("YV12");
            Trace("CZedevTSBuilder::CaptureFormat -> The capture pin refused the format; YV12 at its own size\n");
            result = -10;
        }
    }
    DeleteMediaType(mt);
    return result;
}

void CZedevTSBuilder::FrameInterval() {
    if (!m_pVideoConfig)
        return;
    AM_MEDIA_TYPE* mt = nullptr;
    if (FAILED(m_pVideoConfig->GetFormat(&mt)) || !mt)
        return;
    if (mt->pbFormat && mt->cbFormat >= sizeof(VIDEOINFOHEADER)) {
        auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat);
        vih->AvgTimePerFrame = 333667;
        if (m_params.frameRateCode == 3)
            vih->AvgTimePerFrame = 400000;
        else if (m_params.frameRateCode == 4 || m_frameRateCode == 4)
            vih->AvgTimePerFrame = 333667;
        else if (m_frameRateCode == 3)
            vih->AvgTimePerFrame = 400000;
        m_pVideoConfig->SetFormat(mt);
    }
    DeleteMediaType(mt);
}

void CZedevTSBuilder::ReconnectCapturePin() {
    if (!m_pRecordGraph || !m_pVideoCap)
        return;
    IPin* pin = nullptr;
    if (FindPinByCategory(m_pVideoCap, PIN_CATEGORY_CAPTURE, &pin) == 0) {
        IPin* peer = nullptr;
        if (pin->ConnectedTo(&peer) == S_OK) {
            peer->Release();
            m_pRecordGraph->Reconnect(pin);
        }
        pin->Release();
    }
}

LONG CZedevTSBuilder::ConnectForPreview() {
    if (!m_pEncoderControl)
        return -1;
    m_pEncoderControl->SetMode(2);
    if (m_pVideoConfig && CaptureFormat() == 0)
        FrameInterval();
    if (m_bCaptureConnected) {
        m_pEncoderControl->SetMode(2);
        if (!g_dvSource)
            ReconnectCapturePin();
        if (m_pMixerControl)
            m_pMixerControl->SetFormat(m_width, m_height, m_fourcc);
        return 0;
    }
    IPin* out = nullptr;
    HRESULT hr = E_FAIL;
    if (g_dvSource) {
        FindPin(m_pVideoCap, "DV A/V Out", &out);
        if (!out || !g_dvSplitter || !g_dvDecoder) {
            SafeRelease(out);
            return -1;
        }
        hr = ConnectPins(m_pRecordGraph, g_dvSplitter, out, 0);
        out->Release();
        out = nullptr;
        IPin* dvVideo = nullptr;
        FindPin(g_dvSplitter, "DVVidOut0", &dvVideo);
        if (dvVideo) {
            hr = ConnectPins(m_pRecordGraph, g_dvDecoder, dvVideo, 0);
            dvVideo->Release();
        }
        FindPin(g_dvDecoder, "XForm Out", &out);
    } else {
        FindPin(m_pVideoCap, "Capture", &out);
        if (!out)
            FindPinByCategory(m_pVideoCap, PIN_CATEGORY_CAPTURE, &out);
    }
    if (!out)
        return -1;
    hr = ConnectPins(m_pRecordGraph, m_pEncoder, out, 0);
    out->Release();
    if (FAILED(hr))
        return hr;
    if (g_dvSource) {
        IPin* dvAudio = nullptr;
        FindPin(g_dvSplitter, "AudOut00", &dvAudio);
        if (dvAudio) {
            ConnectPins(m_pRecordGraph, m_pEncoder, dvAudio, 1);
            dvAudio->Release();
        }
    } else if (m_bAudio && m_pAudioCap) {
        IPin* audioOut = nullptr;
        FindPinByCategory(m_pAudioCap, PIN_CATEGORY_CAPTURE, &audioOut);
        if (audioOut) {
            ConnectPins(m_pRecordGraph, m_pEncoder, audioOut, 1);
            audioOut->Release();
        }
    }
    if (m_pVideoPort) {
        IPin* vp = nullptr;
        FindPinByCategory(m_pVideoCap, PIN_CATEGORY_VIDEOPORT, &vp);
        if (!vp || FAILED(ConnectPins(m_pRecordGraph, m_pVideoPort, vp, 0)))
            m_pRecordGraph->RemoveFilter(m_pVideoPort);
        SafeRelease(vp);
    }
    BuildDecodeGraph();
    m_bCaptureConnected = m_bCaptureConnected2 = true;
    m_decodeState = 1;
    return 0;
}

LONG CZedevTSBuilder::ConnectForRecording() {
    if (!m_pEncoderControl)
        return -1;
    m_pEncoderControl->SetMode(0);
    if (m_pVideoConfig && CaptureFormat() == 0)
        FrameInterval();
    IFileSinkFilter* sink = nullptr;
    if (m_bCaptureConnected) {
        if (SUCCEEDED(m_pEncoder->QueryInterface(IID_IFileSinkFilter, reinterpret_cast<void**>(&sink)))) {
            sink->SetFileName(reinterpret_cast<LPCOLESTR>(Wide(m_recordFile).c_str()), nullptr);
            sink->Release();
        }
        if (!g_dvSource)
            ReconnectCapturePin();
        return 0;
    }
    IPin* out = nullptr;
    FindPin(m_pVideoCap, "Capture", &out);
    if (!out)
        FindPinByCategory(m_pVideoCap, PIN_CATEGORY_CAPTURE, &out);
    if (!out)
        return -1;
    if (SUCCEEDED(m_pEncoder->QueryInterface(IID_IFileSinkFilter, reinterpret_cast<void**>(&sink)))) {
        sink->SetFileName(reinterpret_cast<LPCOLESTR>(Wide(m_recordFile).c_str()), nullptr);
        sink->Release();
    }
    HRESULT hr = ConnectPins(m_pRecordGraph, m_pEncoder, out, 0);
    out->Release();
    if (FAILED(hr))
        return hr;
    if (m_bAudio && m_pAudioCap) {
        IPin* audioOut = nullptr;
        FindPinByCategory(m_pAudioCap, PIN_CATEGORY_CAPTURE, &audioOut);
        if (audioOut) {
            ConnectPins(m_pRecordGraph, m_pEncoder, audioOut, 1);
            audioOut->Release();
        }
    }
    BuildDecodeGraph();
    m_bCaptureConnected = m_bCaptureConnected2 = true;
    m_decodeState = 1;
    return 0;
}

LONG CZedevTSBuilder::ConnectRecordGraph() {
    if (IMotivaTSSplitter* s = m_pTSSplitter.load())
        s->AddGopIndexEntry(0, 0);
    m_bAbortSent = false;
    if (m_file.OpenWriter(m_recordFile) != 0)
        return -1;
    BuildDecodeGraph();
    LONG hr = ConnectForRecording();
    if (hr < 0)
        return hr;
    m_pEncoderControl->SetOutputCallback(&OnEncoderOutput, this);
    if (!g_dvSource) {
        DisconnectFilter(m_pRecordGraph, m_pEncoder);
        IPin* capture = nullptr;
        if (FindPinByCategory(m_pVideoCap, PIN_CATEGORY_CAPTURE, &capture) == 0) {
            hr = ConnectPins(m_pRecordGraph, m_pEncoder, capture, 0);
            capture->Release();
        }
    }
    if (m_bAudio && m_pAudioCap) {
        DisconnectFilter(m_pRecordGraph, m_pAudioCap);
        ApplyAudioFormat();
        IPin* audioOut = nullptr;
        FindPinByCategory(m_pAudioCap, PIN_CATEGORY_CAPTURE, &audioOut);
        if (audioOut) {
            hr = ConnectPins(m_pRecordGraph, m_pEncoder, audioOut, 1);
            audioOut->Release();
        } else {
            hr = E_FAIL;
        }
    }
    return hr;
}

LONG CZedevTSBuilder::StartPreview() {
    Trace("CZedevTSBuilder::StartPreview\n");
    if (m_bPreview)
        return 1;
    if (ConnectForPreview() < 0 || !m_bCaptureConnected)
        return 0;
    m_pEncoderControl->SetMode(2);
    m_pEncoderControl->SetOutputCallback(nullptr, nullptr);
    if (!g_dvSource)
        ReconnectCapturePin();
    if (m_bLiveThroughMixer && m_pMixerControl)
        m_pEncoderControl->SetMixer(m_pMixerControl);
    IMediaControl* control = nullptr;
    m_pRecordGraph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
    if (!control || FAILED(control->Run())) {
        SafeRelease(control);
        m_bPreview = false;
        return 0;
    }
    control->Release();
    IVideoWindow* window = nullptr;
    if (m_pDecodeGraph &&
        SUCCEEDED(m_pDecodeGraph->QueryInterface(IID_IVideoWindow, reinterpret_cast<void**>(&window)))) {
        window->put_Visible(0);
        window->Release();
    }
    m_bPreview = true;
    return 1;
}

LONG CZedevTSBuilder::StopPreview() {
    Trace("CZedevTSBuilder::StopPreview\n");
    if (!m_pRecordGraph || !m_bPreview || !m_bCaptureConnected)
        return 0;
    if (m_pMixerControl && m_pEncoderControl)
        m_pEncoderControl->SetMixer(nullptr);
    IAMStreamControl* stream = nullptr;
    if (FindPinInterface(PIN_CATEGORY_CAPTURE, m_pVideoCap, IID_IAMStreamControl,
                         reinterpret_cast<void**>(&stream)) == 0) {
        stream->StopAt(nullptr, FALSE, 0);
        stream->Release();
    }
    LONG result = 0;
    IMediaControl* control = nullptr;
    m_pRecordGraph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
    if (control) {
        control->Pause();
        if (FAILED(control->StopWhenReady()))
            result = 1;
        control->Release();
    }
    if (m_pEncoderControl)
        m_pEncoderControl->StopEncoding();
    m_bPreview = false;
    return result;
}

LONG CZedevTSBuilder::StartRecord() {
    if (m_bRecordConnected)
        return 1;
    if (m_bPreview)
        StopPreview();
    if (ConnectRecordGraph() < 0 || !m_bCaptureConnected) {
        // No recording: the writer's segments go, so the file is free for others.
        m_file.CloseWriter();
        return 0;
    }
    m_pEncoderControl->SetParameters(&m_params);
    m_pEncoderControl->StartEncoding();
    void* context = telvio::win32::Token32::Resolve(m_frameContext);
    if (m_pMixerControl)
        m_pMixerControl->SetFrameCallback(
            reinterpret_cast<FRAME_CALLBACK>(telvio::win32::Token32::Resolve(m_frameCallback)), context);
    m_pEncoderControl->SetFrameCallback(static_cast<LONG>(m_frameValue), context);
    m_pRecordGraph->SetDefaultSyncSource();
    if (m_playbackMode == 0 && !m_pVideoPort) {
        IAMStreamControl* stream = nullptr;
        if (FindPinInterface(PIN_CATEGORY_PREVIEW, m_pVideoCap, IID_IAMStreamControl,
                             reinterpret_cast<void**>(&stream)) == 0) {
            REFERENCE_TIME never = MAX_TIME, zero = 0;
            stream->StopAt(&never, FALSE, 0);
            stream->StartAt(&zero, 0);
            stream->Release();
        }
    }
    IAMStreamControl* stream = nullptr;
    if (FindPinInterface(PIN_CATEGORY_CAPTURE, m_pVideoCap, IID_IAMStreamControl,
                         reinterpret_cast<void**>(&stream)) == 0) {
        REFERENCE_TIME never = MAX_TIME, zero = 0;
        stream->StopAt(&never, FALSE, 0);
        stream->StartAt(&zero, 0);
        stream->Release();
    }
    IMediaControl* control = nullptr;
    m_pRecordGraph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
    if (control) {
        control->Run();
        control->Release();
    }
    m_bRecordConnected = true;
    return 1;
}

LONG CZedevTSBuilder::StartTimeShiftRecord(const ENCODER_PARAMS* block, LPCSTR fileName) {
    Trace("CZedevTSBuilder::StartTimeShiftRecord\n");
    if (m_recordState == 4)
        return 0;
    if (fileName) {
        if (std::strlen(fileName) >= sizeof m_recordFile) {
            Trace("CZedevTSBuilder::StartTimeShiftRecord -> File name too long\n");
            return 0;
        }
        std::snprintf(m_recordFile, sizeof m_recordFile, "%s", fileName);
    }
    if (block)
        SetEncoderParameters(block);
    if (m_bPreview)
        StopPreview();
    LONG result = StartRecord();
    if (result == 1) {
        m_recordState = 4;
        if (m_bLiveThroughMixer && m_pEncoderControl && m_pMixerControl)
            m_pEncoderControl->SetMixer(m_pMixerControl);
    }
    return result;
}

void CZedevTSBuilder::StopRecordCore() {
    if (m_pEncoderControl)
        m_pEncoderControl->SetMixer(nullptr);
    if ((m_decodeState == 2 || m_decodeState == 4) && m_pDecodeControl)
        m_pDecodeControl->Stop();
    if (m_pSourceControl)
        m_pSourceControl->RecordingStopped();
    m_decodeState = 3;
}

LONG CZedevTSBuilder::StopTimeShiftRecord() {
    Trace("CZedevTSBuilder::StopTimeShiftRecord\n");
    if (m_recordState != 4)
        return 0;
    StopRecordCore();
    IAMStreamControl* stream = nullptr;
    if (FindPinInterface(PIN_CATEGORY_CAPTURE, m_pVideoCap, IID_IAMStreamControl,
                         reinterpret_cast<void**>(&stream)) == 0) {
        stream->StopAt(nullptr, FALSE, 0);
        stream->Release();
    }
    if (!m_pVideoPort && FindPinInterface(PIN_CATEGORY_PREVIEW, m_pVideoCap, IID_IAMStreamControl,
                                          reinterpret_cast<void**>(&stream)) == 0) {
        stream->StopAt(nullptr, FALSE, 0);
        stream->Release();
    }
    IMediaControl* control = nullptr;
    m_pRecordGraph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
    if (control) {
        control->Pause();
        control->StopWhenReady();
        control->Stop();
        control->Release();
    }
    if (m_pEncoderControl)
        m_pEncoderControl->StopEncoding();
    m_file.CloseWriter();
    m_bRecordConnected = false;
    m_recordState = 1;
    return 1;
}

LONG CZedevTSBuilder::SetVideoPortFilter(IBaseFilter* filter) {
    if (filter)
        filter->AddRef();
    SafeRelease(m_pVideoPort);
    m_pVideoPort = filter;
    return 0;
}

LONGLONG CZedevTSBuilder::FramesOnDisk() const {
    const LONGLONG flushed = m_file.TotalFlushed();
    LONGLONG low = 0, high = std::min<LONGLONG>(m_file.IndexCount(), CTSGrowingFile::kIndexCapacity - 1);
    while (low < high) {
        const LONGLONG mid = (low + high + 1) / 2;
        if (m_file.IndexEntry(mid) <= flushed)
            low = mid;
        else
            high = mid - 1;
    }
    return low * 12;
}

LONG CZedevTSBuilder::GetEncoderStatus(LONGLONG* a, LONGLONG* b, LONGLONG* c, LONGLONG* d, LONGLONG* e) {
    if (!m_pEncoderControl)
        return -1;
    ENCODER_STATUS status{};
    m_pEncoderControl->GetStatus(&status);
    // Once the disk refused a block the encoder counts pictures that are nowhere: the status is what the file
    // holds, and says why it stopped growing.
    const bool failed = m_file.WriteFailed();
    if (failed) {
        const LONGLONG frames = FramesOnDisk();
        status.framesEncoded = std::min<LONGLONG>(status.framesEncoded, frames);
        status.framesEncoded2 = std::min<LONGLONG>(status.framesEncoded2, frames);
        status.framesInserted = 0;
        status.streamTimeMs =
            std::min<LONGLONG>(status.streamTimeMs, static_cast<LONGLONG>(double(frames) * 1000.0 / FrameRate()));
    }
    if (a)
        *a = status.framesEncoded;
    if (b)
        *b = status.framesInserted;
    if (c)
        *c = status.streamTimeMs;
    if (d)
        *d = status.framesEncoded2;
    if (e)
        *e = status.zero;
    return failed ? HRESULT_FROM_WIN32(ERROR_DISK_FULL) : 0;
}

void CZedevTSBuilder::RemoveAllFilters(IGraphBuilder* graph) {
    std::vector<IBaseFilter*> list; // "List of filters to be removed"
    IEnumFilters* e = nullptr;
    if (SUCCEEDED(graph->EnumFilters(&e)) && e) {
        IBaseFilter* f = nullptr;
        while (e->Next(1, &f, nullptr) == S_OK)
            list.push_back(f);
        e->Release();
    }
    for (IBaseFilter* f : list) {
        graph->RemoveFilter(f);
        f->Release();
    }
}

LONG CZedevTSBuilder::ReleaseGraph() {
    Trace("CZedevTSBuilder::ReleaseGraph\n");
    if (m_bRecordConnected || m_recordState == 4)
        StopTimeShiftRecord();
    // The pull thread reads through the reader until the decode graph has stopped.
    if (m_pDecodeControl)
        m_pDecodeControl->Stop();
    CloseReader();
    m_file.CloseWriter();
    IMotivaTSSplitter* splitter = m_pTSSplitter.exchange(nullptr);
    TearDownDecodeGraph();
    if (splitter)
        splitter->Release();
    if (m_pRecordGraph) {
        IMediaControl* control = nullptr;
        m_pRecordGraph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
        if (control) {
            control->Stop();
            control->Release();
        }
        RemoveAllFilters(m_pRecordGraph);
    }
    SafeRelease(g_dvSplitter);
    SafeRelease(g_dvDecoder);
    g_dvSource = false;
    SafeRelease(m_pRecordGraph);
    SafeRelease(m_pVideoConfig);
    SafeRelease(m_pCompression);
    SafeRelease(m_pDialogs);
    SafeRelease(m_pAudioConfig);
    SafeRelease(m_pVideoCap);
    SafeRelease(m_pAudioCap);
    if (m_pEncoderControl) {
        m_pEncoderControl->SetOutputCallback(nullptr, nullptr);
        m_pEncoderControl->SetMixer(nullptr);
    }
    SafeRelease(m_pEncoderControl);
    SafeRelease(m_pEncoder);
    SafeRelease(m_pMixerControl);
    SafeRelease(m_pMixer);
    SafeRelease(m_pVideoPort);
    m_bCaptureConnected = m_bCaptureConnected2 = false;
    m_bPreview = false;
    m_bRecordConnected = false;
    m_bAudio = false;
    m_recordState = 0;
    return 0;
}

// ---- the hand-off ----

void CZedevTSBuilder::NotifyRecordAbort() {
    if (m_bAbortSent.exchange(true) || !m_pRecordGraph)
        return;
    IMediaEventSink* sink = nullptr;
    if (SUCCEEDED(m_pRecordGraph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink)))) {
        sink->Notify(EC_ERRORABORT, HRESULT_FROM_WIN32(ERROR_DISK_FULL), 0);
        sink->Release();
    }
}

LONG CZedevTSBuilder::WriteChunk(const BYTE* data, LONG length) {
    LONG result = WriteEncoderChunk(m_file, m_frameRateCode, m_pTSSplitter.load(), data, length);
    // A block the disk refused ends the recording rather than leave a hole in the stream.
    if (result < 0 && m_file.WriteFailed())
        NotifyRecordAbort();
    return result;
}

int STDMETHODCALLTYPE OnEncoderOutput(const BYTE* data, LONG length, void* context) {
    if (context)
        static_cast<CZedevTSBuilder*>(context)->WriteChunk(data, length);
    return 0;
}

LONG STDMETHODCALLTYPE SourceRead(BYTE* destination, LONG length, void* context) {
    return context ? static_cast<CZedevTSBuilder*>(context)->File().Read(destination, length) : 0;
}

LONGLONG STDMETHODCALLTYPE SourceSize(void* context) {
    if (!context)
        return 0;
    auto* self = static_cast<CZedevTSBuilder*>(context);
    LONGLONG size = self->File().GetSize();
    if (size >= 0)
        return size;
    HANDLE h = CreateFileA(self->DecodeFileName(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    LARGE_INTEGER li{};
    GetFileSizeEx(h, &li);
    CloseHandle(h);
    return li.QuadPart;
}

LONG STDMETHODCALLTYPE SourceSeek(LONGLONG position, void* context) {
    if (!context)
        return 0;
    static_cast<CZedevTSBuilder*>(context)->File().SeekReader(position);
    return 0;
}

// ---- decode graph ----

void CZedevTSBuilder::OpenReader() {
    if (IMotivaTSSplitter* s = m_pTSSplitter.load())
        s->AddGopIndexEntry(0, 0);
    m_file.OpenReader(m_decodeFile);
}

void CZedevTSBuilder::CloseReader() {
    if (IMotivaTSSplitter* s = m_pTSSplitter.load())
        s->AddGopIndexEntry(0, 0);
    m_file.CloseReader();
}

bool CZedevTSBuilder::IsRecordFile(LPCSTR name) const {
    return SameName(m_recordFile, name, std::strlen(m_recordFile));
}

// The graph, the mixer and its renderer are made once; the decode source is added at every build, so a later
// build (the connect steps, prepare decode) connects the chain again over the file as it is then.
LONG CZedevTSBuilder::BuildDecodeGraph() {
    if (!m_pDecodeGraph) {
        if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                    reinterpret_cast<void**>(&m_pDecodeGraph)))) {
            m_pDecodeGraph = nullptr;
            return -1;
        }
        if (m_pMixer) {
            m_pDecodeGraph->AddFilter(m_pMixer, u"Zedev Mixer");
            IPin* out = nullptr;
            FindPin(m_pMixer, "Output", &out);
            if (m_pMixerControl)
                m_pMixerControl->SetFormat(m_width, m_height, m_fourcc);
            if (out) {
                m_pDecodeGraph->Render(out);
                out->Release();
            }
        }
        IVideoWindow* window = nullptr;
        if (SUCCEEDED(m_pDecodeGraph->QueryInterface(IID_IVideoWindow, reinterpret_cast<void**>(&window)))) {
            window->put_AutoShow(0);
            window->put_Visible(0);
            window->Release();
        }
    }
    m_hrSource = AddDecodeSource();
    return 0;
}

LONG CZedevTSBuilder::AddDecodeSource() {
    if (m_bDecodeChain) {
        m_lastStepBack = 0;
        IPin* mixerIn = nullptr;
        if (m_pMixer)
            FindPin(m_pMixer, "Input", &mixerIn);
        if (mixerIn) {
            IPin* peer = nullptr;
            if (mixerIn->ConnectedTo(&peer) == S_OK)
                peer->Release();
            mixerIn->Release();
        }
        // The audio branch rendered at the last connection is connected again rather than rendered anew (one
        // remembered from a connection that failed since stays remembered).
        IPin* audio = nullptr;
        IPin* branch = nullptr;
        if (m_pSplitter)
            FindPin(m_pSplitter, "Audio", &audio);
        if (audio && audio->ConnectedTo(&branch) == S_OK) {
            SafeRelease(m_pAudioBranch);
            m_pAudioBranch = branch;
        }
        SafeRelease(audio);
        DisconnectFilter(m_pDecodeGraph, m_pSource);
        DisconnectFilter(m_pDecodeGraph, m_pSplitter);
        DisconnectFilter(m_pDecodeGraph, m_pDecoder);
        return ConnectDecodeChain();
    }
    m_lastStepBack = 0;
    if (SUCCEEDED(CoCreateInstance(CLSID_TimeShiftFileSource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   reinterpret_cast<void**>(&m_pSource)))) {
        m_pSource->QueryInterface(IID_ITimeShiftFileSource, reinterpret_cast<void**>(&m_pSourceControl));
        if (m_pSourceControl)
            m_pSourceControl->SetCallbacks(&SourceRead, &SourceSize, &SourceSeek, this);
        IFileSourceFilter* load = nullptr;
        if (SUCCEEDED(m_pSource->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&load)))) {
            OpenReader();
            std::u16string name = Wide(m_decodeFile).substr(0, 260);
            load->Load(reinterpret_cast<LPCOLESTR>(name.c_str()), nullptr);
            load->Release();
        }
        m_pDecodeGraph->AddFilter(m_pSource, u"Time Shift File Source");
    } else {
        m_pSource = nullptr;
        Trace("CZedevTSBuilder::AddDecodeSource -> No time-shift source\n");
    }
    IBaseFilter* splitter = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_ZedevTSSplitter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   reinterpret_cast<void**>(&splitter))))
        m_pSplitter = splitter;
    HRESULT hr = CoCreateInstance(CLSID_ZedevMpeg2Decoder, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void**>(&m_pDecoder));
    if (SUCCEEDED(hr)) {
        m_pDecodeGraph->AddFilter(m_pDecoder, u"Zedev MPEG-2 Video Decoder");
        IPin* xform = nullptr;
        FindPin(m_pDecoder, "XForm Out", &xform);
        if (xform) {
            xform->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(&m_pDecoderPosition));
            xform->Release();
        }
    } else {
        m_pDecoder = nullptr;
        Trace("CZedevTSBuilder::AddDecodeSource -> No MPEG-2 decoder\n");
    }
    if (!m_pSplitter)
        Trace("CZedevTSBuilder::AddDecodeSource -> No time-shift splitter\n");
    if (m_pSplitter) {
        m_pDecodeGraph->AddFilter(m_pSplitter, u"Zedev MPEG Splitter (Time Shift)");
        IMotivaTSSplitter* ts = nullptr;
        m_pSplitter->QueryInterface(IID_IMotivaTSSplitter, reinterpret_cast<void**>(&ts));
        m_pTSSplitter.store(ts);
    }
    m_bDecodeChain = true;
    return hr;
}

LONG CZedevTSBuilder::ConnectDecodeChain() {
    OpenReader();
    IPin* out = nullptr;
    if (m_pSource)
        FindPin(m_pSource, "Output", &out);
    if (!m_pSplitter || !out) {
        SafeRelease(out);
        return -1;
    }
    HRESULT hr = ConnectPins(m_pDecodeGraph, m_pSplitter, out, 0);
    out->Release();
    if (FAILED(hr)) {
        Trace("CZedevTSBuilder::ConnectDecodeChain -> The splitter refused the source (%08X)\n",
              static_cast<unsigned>(hr));
        return hr;
    }
    IPin* audio = nullptr;
    FindPin(m_pSplitter, "Audio", &audio);
    if (m_pAudioBranch && (!audio || m_disableAudio != 0 ||
                           FAILED(m_pDecodeGraph->ConnectDirect(audio, m_pAudioBranch, nullptr)))) {
        // A stream without audio now, or one the old branch does not take: the branch goes.
        PIN_INFO info{};
        if (SUCCEEDED(m_pAudioBranch->QueryPinInfo(&info)) && info.pFilter) {
            RemoveBranch(m_pDecodeGraph, info.pFilter);
            info.pFilter->Release();
        }
        SafeRelease(m_pAudioBranch);
    }
    if (audio && m_disableAudio == 0) {
        if (!m_pAudioBranch)
            hr = m_pDecodeGraph->Render(audio);
    }
    SafeRelease(m_pAudioBranch);
    SafeRelease(audio);
    IPin* video = nullptr;
    FindPin(m_pSplitter, "Video", &video);
    if (!video || !m_pDecoder) {
        SafeRelease(video);
        return hr;
    }
    hr = ConnectPins(m_pDecodeGraph, m_pDecoder, video, 0);
    video->Release();
    if (FAILED(hr))
        Trace("CZedevTSBuilder::ConnectDecodeChain -> The decoder refused the video (%08X)\n",
              static_cast<unsigned>(hr));
    if (FAILED(hr) || !m_pMixer)
        return hr;
    IPin* xform = nullptr;
    IPin* mixerIn = nullptr;
    FindPin(m_pDecoder, "XForm Out", &xform);
    FindPin(m_pMixer, "Input", &mixerIn);
    if (xform && mixerIn)
        hr = m_pDecodeGraph->ConnectDirect(xform, mixerIn, nullptr);
    if (FAILED(hr))
        Trace("CZedevTSBuilder::ConnectDecodeChain -> The mixer refused the pictures (%08X)\n",
              static_cast<unsigned>(hr));
    // The mixer offers its output only once its input has a format: render it now if that did not work before.
    IPin* mixerOut = nullptr;
    FindPin(m_pMixer, "Output", &mixerOut);
    if (mixerOut) {
        IPin* peer = nullptr;
        if (mixerOut->ConnectedTo(&peer) == S_OK)
            peer->Release();
        else if (SUCCEEDED(hr) && FAILED(m_pDecodeGraph->Render(mixerOut)))
            Trace("CZedevTSBuilder::ConnectDecodeChain -> The mixer's output cannot be rendered\n");
        mixerOut->Release();
    }
    SafeRelease(xform);
    SafeRelease(mixerIn);
    return hr;
}

LONG CZedevTSBuilder::PrepareDecode() {
    if (m_playbackMode == 0)
        return -1;
    BuildDecodeGraph();
    if (SUCCEEDED(m_hrSource)) {
        if (!m_pDecodeControl)
            m_pDecodeGraph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&m_pDecodeControl));
        if (!m_pDecodePosition)
            m_pDecodeGraph->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(&m_pDecodePosition));
    }
    // A chain that never connected (no source or decoder installed) has nothing to run: decoding has not
    // started, and PlayDecodeFile says so by the unchanged state.
    if (!m_pDecodeControl) {
        Trace("CZedevTSBuilder::PrepareDecode -> The decode chain cannot run\n");
        return -1;
    }
    return 0;
}

LONG CZedevTSBuilder::CanPlayFile() {
    LONGLONG size = SourceSize(this);
    if (!IsRecordFile(m_decodeFile))
        return size > 500000 ? 1 : 0;
    if (!m_pEncoderControl)
        return size > 1000000 ? 1 : 0;
    LONGLONG frames = 0, time = 0;
    GetEncoderStatus(&frames, nullptr, &time, nullptr, nullptr);
    auto frames32 = static_cast<std::int32_t>(frames);
    auto time32 = static_cast<std::int32_t>(time);
    // The delay is in seconds, the encoder's stream time in milliseconds.
    auto delay = static_cast<std::int32_t>(m_timeShiftDelay);
    auto delayMs = static_cast<std::int32_t>(static_cast<std::int64_t>(m_timeShiftDelay) * 1000);
    if (m_pDecodeGraph && frames32 > delay * 30 && time32 > delayMs)
        return 1;
    return size > 1000000 && time32 > delayMs ? 1 : 0;
}

LONG CZedevTSBuilder::SetDecodeFile(LPCSTR fileName) {
    Trace("CZedevTSBuilder::SetDecodeFile\n");
    if (fileName && std::strlen(fileName) >= sizeof m_decodeFile) {
        Trace("CZedevTSBuilder::SetDecodeFile -> File name too long\n");
        return 0;
    }
    if (fileName && !SameName(fileName, m_decodeFile, std::strlen(fileName))) {
        std::snprintf(m_decodeFile, sizeof m_decodeFile, "%s", fileName);
        if (m_pSource) {
            LONG state = m_decodeState;
            if ((state == 2 || state == 4) && m_pDecodeControl)
                m_pDecodeControl->Stop();
            OpenReader();
            IFileSourceFilter* load = nullptr;
            if (SUCCEEDED(m_pSource->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&load)))) {
                load->Load(reinterpret_cast<LPCOLESTR>(Wide(m_decodeFile).substr(0, 260).c_str()), nullptr);
                load->Release();
            }
            if (m_bDecodeChain)
                AddDecodeSource();
            if (state == 2 && m_pDecodeControl)
                m_pDecodeControl->Run();
        }
    }
    std::snprintf(m_decodeFile, sizeof m_decodeFile, "%s", fileName ? fileName : m_recordFile);
    return 0;
}

LONG CZedevTSBuilder::PlayDecodeFile(LPCSTR fileName) {
    Trace("CZedevTSBuilder::PlayDecodeFile\n");
    if (fileName && std::strlen(fileName) >= sizeof m_decodeFile) {
        Trace("CZedevTSBuilder::PlayDecodeFile -> File name too long\n");
        return m_decodeState;
    }
    if (fileName && !SameName(fileName, m_decodeFile, std::strlen(fileName))) {
        m_file.SetCircularRead(false);
        std::snprintf(m_decodeFile, sizeof m_decodeFile, "%s", fileName);
        if (m_pSource) {
            if (m_pDecodeControl)
                m_pDecodeControl->Stop();
            OpenReader();
            IFileSourceFilter* load = nullptr;
            if (SUCCEEDED(m_pSource->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&load)))) {
                load->Load(reinterpret_cast<LPCOLESTR>(Wide(m_decodeFile).substr(0, 260).c_str()), nullptr);
                load->Release();
            }
            if (m_bDecodeChain && AddDecodeSource() < 0)
                Trace("CZedevTSBuilder::PlayDecodeFile -> Reconnecting the decode chain failed\n");
            m_decodeState = 5;
        }
    } else {
        m_file.SetCircularRead(IsRecordFile(m_decodeFile));
    }
    if (m_decodeState == 2)
        return 2;
    if (CanPlayFile() != 1 && !(m_decodeState == 4 && CanPlayFile() == 1))
        return m_decodeState;
    if (m_pEncoderControl)
        m_pEncoderControl->SetMixer(nullptr);
    if (m_decodeState != 4) {
        if (PrepareDecode() < 0)
            return m_decodeState;
        if (m_pDecodeControl)
            m_pDecodeControl->Pause();
        if (m_pDecodePosition)
            m_pDecodePosition->put_CurrentPosition(0);
    }
    m_decodeState = 2;
    if (m_pDecodeControl)
        m_pDecodeControl->Run();
    return 2;
}

LONG CZedevTSBuilder::PauseDecode(LONG kind) {
    Trace("CZedevTSBuilder::PauseDecode\n");
    if (m_decodeState == 2) {
        if (m_pDecodeControl)
            m_pDecodeControl->Pause();
        if (m_pEncoderControl && m_pMixerControl && kind != 0 && m_bLiveThroughMixer) {
            m_pEncoderControl->SetMixer(m_pMixerControl);
            m_pEncoderControl->PauseLive(kind == 2 ? 1 : 0);
        }
        m_decodeState = 4;
    } else if (m_pEncoderControl) {
        if (kind == 2)
            m_pEncoderControl->PauseLive(1);
        else if (kind == 3)
            m_pEncoderControl->PauseLive(0);
    }
    return 1;
}

LONG CZedevTSBuilder::StopDecode(LONG live) {
    Trace("CZedevTSBuilder::StopDecode\n");
    if (m_decodeState != 2 && m_decodeState != 4) {
        m_file.ResetReader();
        return 0;
    }
    if (m_pDecodeControl)
        m_pDecodeControl->Pause();
    if (m_pDecodePosition)
        m_pDecodePosition->put_CurrentPosition(0);
    if (m_pDecodeControl)
        m_pDecodeControl->Stop();
    if (m_pEncoderControl && m_pMixerControl && live != 0 && m_bLiveThroughMixer)
        m_pEncoderControl->SetMixer(m_pMixerControl);
    m_decodeState = 1;
    return 1;
}

LONG CZedevTSBuilder::GetVideoWindow(IVideoWindow** window) {
    if (!window)
        return -1;
    *window = nullptr;
    if (!m_pDecodeGraph ||
        FAILED(m_pDecodeGraph->QueryInterface(IID_IVideoWindow, reinterpret_cast<void**>(window)))) {
        *window = nullptr;
        return -1;
    }
    return 0;
}

LONG CZedevTSBuilder::GetDecodeMediaControl(IMediaControl** control) {
    if (!control)
        return -1;
    *control = m_pDecodeControl;
    if (!m_pDecodeControl)
        return -1;
    m_pDecodeControl->AddRef();
    return 0;
}

LONG CZedevTSBuilder::GetDecodeMediaPosition(IMediaPosition** position) {
    if (!position)
        return -1;
    *position = nullptr;
    if (!m_pDecodeControl || !m_pDecodePosition)
        return -1;
    *position = m_pDecodePosition;
    m_pDecodePosition->AddRef();
    return 0;
}

LONG CZedevTSBuilder::GetDecodeGraph(IGraphBuilder** graph) {
    if (!graph)
        return -1;
    *graph = m_pDecodeGraph;
    if (!m_pDecodeGraph)
        return -1;
    m_pDecodeGraph->AddRef();
    return 0;
}

LONG CZedevTSBuilder::GetCircularBufferState(double* buffer, double* total, double* position, LONG* behind) {
    double rate = FrameRate();
    LONGLONG encoded = 0, inserted = 0;
    const LONG status = GetEncoderStatus(&encoded, &inserted, nullptr, nullptr, nullptr);
    const LONG result = status == HRESULT_FROM_WIN32(ERROR_DISK_FULL) ? status : 0;
    double totalSeconds = double(encoded + inserted) / rate;
    if (total)
        *total = totalSeconds;
    double buffered = m_file.BufferedDuration();
    // 0: the first lap is still being written. A buffer smaller than the writer's reserve gives a negative
    // safe span: nothing behind live is safe to read, never less than nothing.
    double bufferSeconds = buffered > 0 ? buffered : buffered < 0 ? 0.0 : totalSeconds;
    // After a refused block nothing beyond the disk's content is held.
    if (result != 0)
        bufferSeconds = std::min(bufferSeconds, totalSeconds);
    if (buffer)
        *buffer = bufferSeconds;
    if (!m_pDecoderPosition)
        return result;
    double now = 0;
    m_pDecoderPosition->get_CurrentPosition(&now);
    if (position)
        *position = now;
    else
        now = 0;
    if (behind)
        *behind = now < totalSeconds - bufferSeconds ? 1 : 0;
    if (m_lastStepBack + 21600 < totalSeconds) {
        m_lastStepBack = static_cast<LONGLONG>(totalSeconds);
        if (m_decodeState == 2 && m_pDecodeControl && m_pDecodePosition) {
            m_pDecodeControl->Pause();
            m_pDecodePosition->put_CurrentPosition(now - 5);
            NotifySeek();
            m_pDecodeControl->Run();
        }
    }
    return result;
}

LONG CZedevTSBuilder::SetDecodeRate(double rate) {
    if (!m_pDecodeControl || !m_pDecodePosition)
        return -1;
    if (SUCCEEDED(m_pDecodePosition->put_Rate(rate))) {
        if (m_pMixerControl)
            m_pMixerControl->SetRate(static_cast<LONG>(rate));
        return 0;
    }
    if (SUCCEEDED(m_pDecodePosition->put_Rate(2.0)) && m_pMixerControl)
        m_pMixerControl->SetRate(static_cast<LONG>(rate));
    return -1;
}

void CZedevTSBuilder::TearDownDecodeGraph() {
    m_decodeState = 0;
    m_bDecodeChain = false;
    SafeRelease(m_pAudioBranch);
    if (m_pDecodeControl)
        m_pDecodeControl->Stop();
    SafeRelease(m_pDecoderPosition);
    SafeRelease(m_pDecodePosition);
    SafeRelease(m_pDecodeControl);
    SafeRelease(m_pSplitter);
    SafeRelease(m_pSourceControl);
    SafeRelease(m_pSource);
    SafeRelease(m_pDecoder);
    if (m_pDecodeGraph) {
        RemoveAllFilters(m_pDecodeGraph);
        SafeRelease(m_pDecodeGraph);
    }
    m_hrSource = E_FAIL;
}

CUnknown* CreateZedevTSBuilder(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* builder = new (std::nothrow) CZedevTSBuilder(pUnk, phr);
    if (!builder && phr)
        *phr = E_OUTOFMEMORY;
    return builder;
}

} // namespace

CFactoryTemplate g_Templates[] = {
    {u"Zedev Time Shift Graph Builder", &CLSID_ZedevTSBuilder, CreateZedevTSBuilder, nullptr, nullptr},
};
int g_cTemplates = sizeof g_Templates / sizeof g_Templates[0];

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    return AMovieDllRegisterServer2(TRUE);
}
extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
    return AMovieDllRegisterServer2(FALSE);
}
