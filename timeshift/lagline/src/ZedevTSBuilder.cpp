// The builder's face: construction, its registry values, the encoder and format settings and the small
// operations of IZedevTSBuilder. The rest of the class lives beside it, one file per part.
#include "lagline/TSBuilderEngine.h"

#include "TSDvChain.h"
#include "TSPinUtilities.h"
#include "timeshift/Trace.h"

#include "codeckit/ZMXConfig.h"

#include <win32/token32.h>

#include <algorithm>
#include <cstring>
#include <utility>

using timeshift::Trace;
using namespace timeshift;

// Moves the encoder settings between three places: the caller's ENCODER_PARAMS block, the member
// copy m_params, and the stored settings reached through the Retrieve and Store calls.
// Construction fills m_params with built-in values, seeds the store on a first run and then reads
// two overrides from the registry. SetEncoderParameters writes a given block through to the store,
// and GetEncoderParameters reads the store back into m_params, so edits made in the store reach
// the caller. The video format and callback calls keep their values in members and pass them to
// the capture pin, mixer or encoder control when those exist.
CZedevTSBuilder::CZedevTSBuilder(LPUNKNOWN pUnk, HRESULT* phr) : CUnknown("CZedevTSBuilder", pUnk, phr) {
    Trace("CZedevTSBuilder::CZedevTSBuilder\n");
    InitializeCriticalSection(&m_cs);
    // Callers hand these blocks over by pointer, so both sides must agree on the layout; a change
    // of size stops the build here.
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
    // The names must be set before FirstRunDefaults, which makes the first Retrieve and Store
    // calls.
    SetRegistryNames("Zedev", "Lagline");
    FirstRunDefaults();
    ReadRegistry();
}

CZedevTSBuilder::~CZedevTSBuilder() {
    Trace("CZedevTSBuilder::~CZedevTSBuilder\n");
    // The graph goes first, while m_cs is still valid for anything that takes it during the
    // teardown.
    ReleaseGraph();
    DeleteCriticalSection(&m_cs);
}

// A missing key, a missing value or one that is not four bytes long leaves the member as it was.
void CZedevTSBuilder::ReadRegistry() {
    HKEY key = nullptr;
    if (RegOpenKeyA(HKEY_CURRENT_USER, "Software\\Zedev\\Motiva Tools\\Lagline", &key) != ERROR_SUCCESS)
        return;
    for (auto [name, value] : {std::pair<const char*, DWORD*>{"TimeShiftDelay", &m_timeShiftDelay},
                               std::pair<const char*, DWORD*>{"DisableAudio", &m_disableAudio}}) {
        // RegQueryValueExA takes size as the buffer's capacity and returns the value's length in
        // it, so it is set afresh for each name.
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
    // 999999999 marks a store that has been seeded: the defaults below write it themselves, so a
    // later construction returns here and the user's edits survive.
    if (video.nInputFrames == 999999999)
        return;
    // The initialisers are positional, so a field added or moved in the struct shifts what
    // follows. The third value is the nInputFrames marker tested above.
    video = ZMX_VIDEO_PARAMS_{720, 480, 999999999, 0,   12, 3, 0,       4,  4000000, 20, 5, 5, 5, 2, 32,
                              32,  16,  16,        0,   0,  0, 1,       10, 0,       4,  8, 2, 0, 0, 30,
                              1,   0,   0,         100, 1,  0, 2097152, 1,  1,       0,  0, 0, 0, 0, 0};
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
    // The stored values are read first so that fields the block does not carry go back unchanged
    // in the Store calls below.
    RetrieveAudioAndVideoParams(&audio, &video);
    RetrieveBitRateParams(&rate);
    // A null block stores nothing; it reloads m_params from the stored settings, with group,
    // profile and level fixed. The memset leaves vbr at 0.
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
    // Group, subgroup, mpeg1, profile and level are stored as fixed values whatever the block
    // says; m_params keeps the caller's.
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
    // vbr 0 is stored as 1 and vbr 1 as 2, which GetEncoderParameters turns back into vbr 1.
    rate.Constant = block->vbr + 1;
    if (block->vbr == 1) {
        // The cap applies to m_params and the limits derived from it, not to video.bitRate,
        // already taken from the block. Asked for 9000000, b is 7000000, the maximum 14000000 and
        // the minimum average 3500000.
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
    // Profile and level are not refreshed from the store; the caller gets what m_params already
    // holds.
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
    // Without an audio capture the format is refused and the members keep their old values.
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
    // The members are set before this call so that the reconnect can work from the new format. A
    // DV source is left connected as it is.
    if (!g_dvSource && m_pVideoCap)
        ReconnectCapturePin();
    // Passes the members, not the arguments, so the mixer gets whatever they hold after the
    // reconnect.
    if (m_pMixerControl)
        m_pMixerControl->SetFormat(m_width, m_height, m_fourcc);
    return 0;
}

LONG CZedevTSBuilder::SetFrameCallbacks(DWORD value, DWORD callback, DWORD context) {
    m_frameValue = value;
    m_frameCallback = callback;
    m_frameContext = context;
    // The callback and context arrive as 32-bit tokens and are resolved to pointers here; the
    // members keep the raw tokens.
    auto* cb = reinterpret_cast<FRAME_CALLBACK>(telvio::win32::Token32::Resolve(callback));
    void* ctx = telvio::win32::Token32::Resolve(context);
    if (m_pMixerControl)
        m_pMixerControl->SetFrameCallback(cb, ctx);
    if (m_pEncoderControl)
        m_pEncoderControl->SetFrameCallback(static_cast<LONG>(value), ctx);
    return 0;
}

LONG CZedevTSBuilder::EditEncoderSettings() {
    Trace("CZedevTSBuilder::EditEncoderSettings\n");
    EditAudioAndVideoParams(nullptr);
    return 0;
}

LONG CZedevTSBuilder::SetMaxFileSize(LONGLONG bytes) {
    m_file.SetMaxSize(bytes);
    // Returns the low 32 bits only: 100 MiB comes back as 104857600, but 5 GiB as 1073741824.
    return static_cast<LONG>(bytes & 0xFFFFFFFF);
}

LONG CZedevTSBuilder::NotifySeek() {
    m_file.MarkReadWindow();
    return 0;
}

LONG CZedevTSBuilder::SetFileHooks(TS_WRITE_HOOK write, TS_READ_HOOK read, TS_SIZE_HOOK size, TS_SEEK_HOOK readerSeek,
                                   TS_SEEK_HOOK writerSeek, void* context) {
    // Kept in m_hooks as well as handed to the file; both take the hooks in the same order.
    m_hooks = {write, read, size, readerSeek, writerSeek, context};
    m_file.SetHooks(write, read, size, readerSeek, writerSeek, context);
    return 0;
}
