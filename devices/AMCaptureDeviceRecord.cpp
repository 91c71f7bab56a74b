// CAMCaptureDevice: the recording branches beside the live graph (MJPEG or uncompressed into AVI, MPEG through
// the MPEG-2 capture filter), their formats, statistics and data rates.
#include "AMCaptureDevice.h"
#include "RecordingFormats.h"

#include "core/LogError.h"

#include <codeckit/Mpeg2Capture.h>
#include <com/objbase.h>
#include <com/oleidl.h>
#include <dshow/amvideo.h>
#include <dshow/control.h>
#include <dshow/evcode.h>
#include <dshow/uuids.h>
#include <dshow/vfwmsgs.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Failures in this code leave as exceptions carrying the HRESULT. StartCapture relies on that: a
// throw from deep inside a Construct method reaches its catch block, which takes the half-built
// branch apart.
[[noreturn]] void Throw(HRESULT hr) {
    throw CCaptureDeviceException(hr);
}

constexpr const char* kCreate = "CAMCaptureDevice::CreateGraph -> ";
constexpr const char* kRenderFailed = "CAMCaptureDevice::CreateGraph -> RenderStream PIN_CATEGORY_CAPTURE failed -> "
                                      "HRESULT = %X\n";

// Code page 1252 into UTF-16, for the writers. A name the writers cannot take whole (empty, or longer than the
// 260 characters of a path) is refused rather than cut.
bool FileNameToWide(LPCSTR text, size_t length, std::u16string* out) {
    static constexpr char16_t kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                           0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                           0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                           0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    // Refused input returns before the output string is cleared, so on false the caller's string
    // keeps whatever it held.
    if (text == nullptr || length == 0 || length > MAX_PATH)
        return false;
    out->clear();
    for (size_t i = 0; i < length; ++i) {
        // The cast to unsigned matters: with a signed char, bytes from 0x80 up would turn negative
        // and miss both the range test and the table index.
        const auto b = static_cast<unsigned char>(text[i]);
        // Only 0x80 to 0x9F need the table; for the other bytes the Unicode value equals the byte.
        // Byte 0x85 reads entry 5, while 0xE9 passes through as 0x00E9.
        out->push_back(b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : static_cast<char16_t>(b));
    }
    return true;
}

// The pointer aims into the string passed in, so that string must outlive the call that uses it
// and stay unchanged meanwhile.
LPCOLESTR Ole(const std::u16string& s) {
    return reinterpret_cast<LPCOLESTR>(s.c_str());
}

// DirectShow derives the subtype of a FOURCC format by placing the code in the first field of a
// fixed GUID, so no table of subtypes is needed.
GUID FourccSubtype(DWORD fourcc) {
    return GUID{fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

// The stored block is plain bytes with no promised alignment, hence the copy instead of a cast.
// The offset is not checked: offset plus four must lie within the block.
std::int32_t BlockField(const BYTE* block, size_t offset) {
    std::int32_t v = 0;
    std::memcpy(&v, block + offset, sizeof v);
    return v;
}

// Gives the media type's format block exactly the size asked, keeping what fits and zeroing the rest.
bool ResizeFormat(AM_MEDIA_TYPE* mt, ULONG size) {
    // A block that already has the right size is kept untouched, contents included.
    if (mt->cbFormat == size && mt->pbFormat != nullptr)
        return true;
    // The new block comes from the COM allocator because DeleteMediaType later frees it with the
    // matching call. On failure the media type still owns its old block, so the caller can delete
    // it as usual.
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(size));
    if (block == nullptr)
        return false;
    std::memset(block, 0, size);
    if (mt->pbFormat != nullptr) {
        // The smaller of the two sizes is copied. Growing 16 bytes to 18 copies 16 and leaves the
        // last two zero; shrinking drops the tail.
        std::memcpy(block, mt->pbFormat, mt->cbFormat < size ? mt->cbFormat : size);
        CoTaskMemFree(mt->pbFormat);
    }
    mt->pbFormat = block;
    mt->cbFormat = size;
    return true;
}

// The first output pin of a filter (with a reference), or null.
IPin* FirstOutputPin(IBaseFilter* filter) {
    CComInterfacePointer<IEnumPins> pins;
    if (FAILED(filter->EnumPins(&pins)) || !pins)
        return nullptr;
    IPin* pin = nullptr;
    // Each pin handed out by Next carries a reference. Pins that do not match are released in the
    // loop, and the matching one goes to the caller with its reference.
    while (pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION direction;
        if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == PINDIR_OUTPUT)
            return pin;
        pin->Release();
    }
    return nullptr;
}

// The system's first audio input device into the graph and rendered into the target (the AVI Mux or the MPEG
// filter). An empty category records no sound; the audio branch then simply ends.
void AddAudioBranch(ICaptureGraphBuilder2* builder, CDirectShowManager* manager,
                    CComInterfacePointer<IBaseFilter>& audio, IBaseFilter* target) {
    CComInterfacePointer<ICreateDevEnum> devices;
    HRESULT hr = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                  reinterpret_cast<void**>(&devices));
    if (hr != S_OK) {
        TRACE_ERROR("%sunable to create device enumerator\n", kCreate);
        Throw(hr);
    }
    CComInterfacePointer<IEnumMoniker> monikers;
    hr = devices->CreateClassEnumerator(CLSID_AudioInputDeviceCategory, &monikers, 0);
    if (FAILED(hr)) {
        TRACE_ERROR("%sunable to create class enumerator\n", kCreate);
        Throw(hr);
    }
    // CreateClassEnumerator answers an empty category with S_FALSE and a null enumerator. That is
    // a success code, so the FAILED test above lets it pass and it has to be caught here before
    // the pointer is used.
    if (hr != S_OK || !monikers)
        return;
    hr = monikers->Reset();
    if (FAILED(hr)) {
        TRACE_ERROR("%sunable to reset audio device enumerator\n", kCreate);
        Throw(hr);
    }
    IMoniker* first = nullptr;
    if (monikers->Next(1, &first, nullptr) == S_OK && first != nullptr) {
        CComInterfacePointer<IMoniker> moniker(first);
        // The filter is bound straight into the caller's variable, which is the member
        // m_pAudioCapture. If a later step throws, StartCapture still finds the filter there and
        // can remove it from the graph.
        hr = moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&audio));
        if (FAILED(hr)) {
            TRACE_ERROR("%sunable to retrieve audio capture filter\n", kCreate);
            Throw(hr);
        }
    }
    if (!audio) {
        TRACE_ERROR("%sno audio capture driver available\n", kCreate);
        return;
    }
    // The filter must be in the graph before RenderStream can connect it.
    manager->AddFilter(audio);
    hr = builder->RenderStream(&PIN_CATEGORY_CAPTURE, nullptr, audio, nullptr, target);
    if (FAILED(hr)) {
        TRACE_ERROR(kRenderFailed, static_cast<unsigned>(hr));
        Throw(hr);
    }
}

} // namespace

float CAMCaptureDevice::GetDataRate(const VIDEOINFOHEADER* pVideo, const WAVEFORMATEX* pAudio, float quality) {
    TRACE_CALL("CAMCaptureDevice::GetDataRate\n");
    return CRecordingFormats::GetDataRate(pVideo, pAudio, quality);
}

// The list depends on the current video standard and on the values last given to SetCPUSpeed and
// SetOSVersion, so those should be set before asking.
void CAMCaptureDevice::GetVideoCaptureFormats(CCaptureFormatMap& formats) {
    TRACE_CALL("CAMCaptureDevice::GetVideoCaptureFormats\n");
    CRecordingFormats::GetVideoCaptureFormats(formats, GetStandard(), m_nCPUSpeed, m_nOSVersion);
}

// Only stores the block; the device sees it when StartCapture calls SetVideoCaptureFormatForReal
// with the graph stopped. The caller must supply at least kVideoFormatBlockSize bytes, since the
// VIDEOINFOHEADER at the front is followed by further fields read by offset.
void CAMCaptureDevice::SetVideoCaptureFormat(const BYTE* pBlock) {
    TRACE_CALL("CAMCaptureDevice::SetVideoCaptureFormat\n");
    if (pBlock == nullptr) {
        TRACE_ERROR("CAMCaptureDevice::SetVideoCaptureFormat -> no format\n");
        Throw(E_POINTER);
    }
    std::memcpy(m_videoFormat, pBlock, kVideoFormatBlockSize);
    m_bVideoFormatSet = true;
}

// Stores the format for the next StartCapture. As many bytes as m_audioFormat holds are read from
// the pointer, whatever extra size the format itself declares.
void CAMCaptureDevice::SetAudioCaptureFormat(const WAVEFORMATEX* pFormat) {
    TRACE_CALL("CAMCaptureDevice::SetAudioCaptureFormat\n");
    if (pFormat == nullptr) {
        TRACE_ERROR("CAMCaptureDevice::SetAudioCaptureFormat -> no format\n");
        Throw(E_POINTER);
    }
    std::memcpy(m_audioFormat, pFormat, sizeof m_audioFormat);
    m_bAudioFormatSet = true;
}

// Sets the format on the capture pin, then builds the branch that the block asks for. Failures
// while setting the format are traced and return without a branch; StartCapture notices because no
// writer exists afterwards. Failures while building the branch are thrown.
void CAMCaptureDevice::SetVideoCaptureFormatForReal(const BYTE* pBlock) {
    TRACE_CALL("CAMCaptureDevice::SetVideoCaptureFormatForReal\n");
    CComInterfacePointer<IAMStreamConfig> config;
    HRESULT hr = m_pBuilder ? m_pBuilder->FindInterface(&PIN_CATEGORY_CAPTURE, nullptr, m_pVideoInput,
                                                        IID_IAMStreamConfig, reinterpret_cast<void**>(&config))
                            : E_POINTER;
    if (FAILED(hr) || !config) {
        TRACE_ERROR("CAMCaptureDevice::SetVideoCaptureFormat -> unable to retrieve IAMStreamConfig interface\n");
        return;
    }
    AM_MEDIA_TYPE* mt = nullptr;
    hr = config->GetFormat(&mt);
    if (FAILED(hr) || mt == nullptr) {
        TRACE_ERROR("CAMCaptureDevice::SetVideoCaptureFormat -> GetFormat failed\n");
        return;
    }
    // The pin may use a longer or shorter format block. It is brought to exactly one
    // VIDEOINFOHEADER so that the copies below stay inside it.
    if (!ResizeFormat(mt, sizeof(VIDEOINFOHEADER))) {
        TRACE_ERROR("CAMCaptureDevice::SetVideoCaptureFormat -> GetFormat failed\n");
        DeleteMediaType(mt);
        return;
    }
    VIDEOINFOHEADER wanted;
    std::memcpy(&wanted, pBlock, sizeof wanted);
    // Starts from the pin's current header and replaces only the frame time, the error rate field
    // and the bitmap header. The source and target rectangles and the bit rate stay as the device
    // reported them.
    VIDEOINFOHEADER header;
    std::memcpy(&header, mt->pbFormat, sizeof header);
    header.AvgTimePerFrame = wanted.AvgTimePerFrame;
    // The counter lies in the low arena: its address is whole in the 32-bit field.
    header.dwBitErrorRate = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(m_pFieldCounter));
    header.bmiHeader = wanted.bmiHeader;
    std::memcpy(mt->pbFormat, &header, sizeof header);
    // Declares samples of varying size, as compressed pictures are; a sample size of zero goes
    // with that.
    mt->bFixedSizeSamples = FALSE;
    mt->lSampleSize = 0;
    mt->subtype = FourccSubtype(wanted.bmiHeader.biCompression);
    hr = config->SetFormat(mt);
    // Freed before the result is tested, so the success and failure paths both release the media
    // type.
    DeleteMediaType(mt);
    if (FAILED(hr)) {
        TRACE_ERROR("CAMCaptureDevice::SetVideoCaptureFormat -> SetFormat\n");
        return;
    }
    // The block itself says which branch to build. A value other than 0, 1 or 2 builds none, and
    // StartCapture then refuses to record.
    switch (BlockField(pBlock, kFormatTypeOffset)) {
    case 0:
        ConstructMJPEG();
        break;
    case 1:
        ConstructRGB();
        break;
    case 2:
        ConstructMPEG();
        break;
    default:
        break;
    }
}

// Works on m_pAudioCapture, which exists only once a Construct method has run AddAudioBranch.
// StartCapture therefore calls this after the video format, never before it.
void CAMCaptureDevice::SetAudioCaptureFormatForReal(const WAVEFORMATEX* pFormat) {
    TRACE_CALL("CAMCaptureDevice::SetAudioCaptureFormatForReal\n");
    CComInterfacePointer<IAMStreamConfig> config;
    HRESULT hr = m_pBuilder ? m_pBuilder->FindInterface(&PIN_CATEGORY_CAPTURE, nullptr, m_pAudioCapture,
                                                        IID_IAMStreamConfig, reinterpret_cast<void**>(&config))
                            : E_POINTER;
    if (FAILED(hr) || !config) {
        TRACE_ERROR("CAMCaptureDevice::SetAudioCaptureFormat -> unable to retrieve IAMStreamConfig interface\n");
        Throw(FAILED(hr) ? hr : E_NOINTERFACE);
    }
    AM_MEDIA_TYPE* mt = nullptr;
    hr = config->GetFormat(&mt);
    if (FAILED(hr) || mt == nullptr) {
        TRACE_ERROR("CAMCaptureDevice::SetVideoCaptureFormat -> GetFormat failed\n");
        return;
    }
    // The pin's block may be a bare 16-byte PCM header: it is grown to the 18 bytes copied over it.
    if (mt->cbFormat < sizeof(WAVEFORMATEX) && !ResizeFormat(mt, sizeof(WAVEFORMATEX))) {
        DeleteMediaType(mt);
        TRACE_ERROR("CAMCaptureDevice::SetAudioCaptureFormat -> unable to set audio capture format\n");
        Throw(E_OUTOFMEMORY);
    }
    std::memcpy(mt->pbFormat, pFormat, sizeof(WAVEFORMATEX));
    hr = config->SetFormat(mt);
    DeleteMediaType(mt);
    if (FAILED(hr)) {
        TRACE_ERROR("CAMCaptureDevice::SetAudioCaptureFormat -> unable to set audio capture format\n");
        Throw(hr);
    }
}

namespace {

// The AVI Mux and File Writer of the AVI branches, pointed at the temporary file until a recording names its
// own.
void AddAviOutput(ICaptureGraphBuilder2* builder, const CString& tempPath, CComInterfacePointer<IBaseFilter>& mux,
                  CComInterfacePointer<IFileSinkFilter2>& writer) {
    std::u16string temp;
    FileNameToWide(tempPath, static_cast<size_t>(tempPath.GetLength()), &temp);
    CComInterfacePointer<IFileSinkFilter> sink;
    // The builder creates the AVI Mux and the File Writer, adds both to the graph and connects
    // them, handing back the mux and the writer's file interface. The mux lands in the caller's
    // member, so a throw further down still leaves it where the cleanup can find it.
    HRESULT hr = builder->SetOutputFileName(&MEDIASUBTYPE_Avi, Ole(temp), &mux, &sink);
    if (FAILED(hr)) {
        TRACE_ERROR("%sSetOutputFilename failed\n", kCreate);
        Throw(hr);
    }
    hr = sink ? sink->QueryInterface(IID_IFileSinkFilter2, reinterpret_cast<void**>(&writer)) : E_NOINTERFACE;
    // Overwrite mode makes the writer start a fresh file when the name already exists, instead of
    // writing into the old contents and leaving a stale tail.
    if (SUCCEEDED(hr))
        hr = writer->SetMode(AM_FILE_OVERWRITE);
    if (FAILED(hr)) {
        TRACE_ERROR("%sunable to retrieve IFileSinkFilter2\n", kCreate);
        Throw(hr);
    }
    CComInterfacePointer<IConfigAviMux> config;
    hr = mux->QueryInterface(IID_IConfigAviMux, reinterpret_cast<void**>(&config));
    // Asks the mux to add the older style AVI index as well, so that players which know only that
    // index can seek in the file.
    if (SUCCEEDED(hr))
        hr = config->SetOutputCompatibilityIndex(TRUE);
    if (FAILED(hr)) {
        TRACE_ERROR("%sunable to retrieve IConfigAviMux interface\n", kCreate);
        Throw(hr);
    }
}

} // namespace

// Sends the capture pin's compressed pictures into the AVI Mux, with sound as an optional second
// stream. The format type is set only at the end, once the whole branch stands.
void CAMCaptureDevice::ConstructMJPEG() {
    TRACE_CALL("CAMCaptureDevice::ConstructMJPEG\n");
    AddAviOutput(m_pBuilder, m_strTempPath, m_pAviMux, m_pFileSink);
    HRESULT hr = m_pBuilder->RenderStream(&PIN_CATEGORY_CAPTURE, nullptr, m_pVideoInput, nullptr, m_pAviMux);
    if (FAILED(hr)) {
        TRACE_ERROR(kRenderFailed, static_cast<unsigned>(hr));
        Throw(hr);
    }
    if (m_bRecordAudio) {
        AddAudioBranch(m_pBuilder, m_pManager, m_pAudioCapture, m_pAviMux);
        if (m_pAudioCapture) {
            IPin* out = FirstOutputPin(m_pAudioCapture);
            if (out == nullptr) {
                TRACE_ERROR("%sUnable to retrieve MUX's pin enumerator", kCreate);
                Throw(E_FAIL);
            }
            m_pAudioOutPin.Attach(out);
            // Keeps both ends of the audio connection for the length of the recording. ConnectedTo
            // fails on an unconnected pin, so this also proves that the sound really reached
            // something.
            hr = m_pAudioOutPin->ConnectedTo(&m_pAudioConnectedPin);
            if (FAILED(hr)) {
                TRACE_ERROR("%sunable to retrieve audio capture connection pins\n", kCreate);
                Throw(hr);
            }
        }
    }
    m_nFormatType = RecordFormat::Mjpeg;
}

// Puts the AVI Decompressor between the capture pin and the mux, so that the file receives
// uncompressed pictures.
void CAMCaptureDevice::ConstructRGB() {
    TRACE_CALL("CAMCaptureDevice::ConstructRGB\n");
    AddAviOutput(m_pBuilder, m_strTempPath, m_pAviMux, m_pFileSink);
    HRESULT hr = CoCreateInstance(CLSID_AVIDec, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void**>(&m_pAviDecompressor));
    if (FAILED(hr)) {
        TRACE_ERROR("%sunable to instantiate AVI Decompressor\n", kCreate);
        Throw(hr);
    }
    // ConnectFilterAToFilterB and RenderStream work on filters within the graph, so the
    // decompressor has to join it first.
    m_pManager->AddFilter(m_pAviDecompressor, "AVI Decompressor");
    // The two pins are picked by name, so this fails if the capture filter has no pin called
    // Capture.
    const int connected = m_pManager->ConnectFilterAToFilterB(
        FilterConnection{m_pVideoInput, reinterpret_cast<LPCWSTR>(u"Capture"), m_pAviDecompressor,
                         reinterpret_cast<LPCWSTR>(u"In"), GUID_NULL, FALSE, GUID_NULL});
    if (connected != 1) {
        TRACE_ERROR("CAMCaptureDevice::ConstructRGB -> Unable to connect Intaka and AVI Decompressor filters");
        Throw(0);
    }
    // The source is now the decompressor's output, which belongs to no pin category, hence the
    // null category where the MJPEG branch asks for the capture category.
    hr = m_pBuilder->RenderStream(nullptr, nullptr, m_pAviDecompressor, nullptr, m_pAviMux);
    if (FAILED(hr)) {
        TRACE_ERROR(kRenderFailed, static_cast<unsigned>(hr));
        Throw(hr);
    }
    if (m_bRecordAudio)
        AddAudioBranch(m_pBuilder, m_pManager, m_pAudioCapture, m_pAviMux);
    m_nFormatType = RecordFormat::Rgb;
}

// Builds a branch in which one filter both encodes and writes the file. There is no mux or
// separate File Writer here; the file name goes to the filter through m_pMpegFileSink.
void CAMCaptureDevice::ConstructMPEG() {
    TRACE_CALL("CAMCaptureDevice::ConstructMPEG\n");
    HRESULT hr = CoCreateInstance(CLSID_Mpeg2CaptureFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void**>(&m_pMpegFilter));
    if (FAILED(hr)) {
        TRACE_ERROR("%sUnable to instantiate MPEG2 capture filter\n", kCreate);
        Throw(hr);
    }
    m_pManager->AddFilter(m_pMpegFilter);
    // The result is not tested here. A missing interface leaves the pointer empty and turns into
    // E_NOINTERFACE in the parameter step below.
    m_pMpegFilter->QueryInterface(IID_IEncoderControl, reinterpret_cast<void**>(&m_pEncoderControl));

    // The encoder's own block with what a recording decides changed in it.
    ENCODER_PARAMS params;
    std::memset(&params, 0, sizeof params);
    // The current settings are read first because the whole structure is written back: fields not
    // assigned below keep the encoder's own values.
    hr = m_pEncoderControl ? m_pEncoderControl->GetParameters(&params) : E_NOINTERFACE;
    if (SUCCEEDED(hr)) {
        VIDEOINFOHEADER video;
        std::memcpy(&video, m_videoFormat, sizeof video);
        const std::int32_t pFrames = BlockField(m_videoFormat, 108), bFrames = BlockField(m_videoFormat, 112);
        params.framesInGroup = (bFrames + 1) * (pFrames + 1);
        params.framesInSubgroup = bFrames + 1;
        params.mpeg1 = 0;
        // Faster than 26 pictures a second is 29.97 (NTSC), else 25 (PAL).
        params.frameRateCode = static_cast<double>(video.AvgTimePerFrame) < 384615.38 ? 4 : 3;
        // The stored rate is in units of 1024 bits: 6000 becomes 6,144,000.
        params.bitRate = BlockField(m_videoFormat, 96) * 1024;
        params.mePerformance = BlockField(m_videoFormat, 104);
        params.profile = 4;
        params.level = 8;
        params.aspectRatio = 2;
        // Follows the frame rate code chosen above, so rate and video format cannot disagree.
        params.videoFormat = params.frameRateCode == 4 ? 2 : 1;
        // Without a stored sound format the encoder keeps its own channel mode.
        if (m_bAudioFormatSet) {
            WAVEFORMATEX audio;
            std::memcpy(&audio, m_audioFormat, sizeof audio);
            // The encoder counts modes from zero: one channel gives 0 and two give 1.
            params.audioMode = static_cast<std::int32_t>(audio.nChannels) - 1;
        }
        params.audioBitRateIndex = BlockField(m_videoFormat, 100);
        params.audioFrequency = 44100;
        hr = m_pEncoderControl->SetParameters(&params);
    }
    // One test covers three failures: no encoder interface, settings that could not be read, and
    // settings that were refused.
    if (FAILED(hr)) {
        TRACE_ERROR("%sUnable to set the Mpeg2 capture settings\n", kCreate);
        Throw(hr);
    }
    hr = m_pMpegFilter->QueryInterface(IID_IFileSinkFilter, reinterpret_cast<void**>(&m_pMpegFileSink));
    if (FAILED(hr)) {
        TRACE_ERROR("%sUnable to qwery IFileSinkFilter -> HRESULT = %X\n", kCreate, static_cast<unsigned>(hr));
        Throw(hr);
    }
    hr = m_pBuilder->RenderStream(nullptr, nullptr, m_pCapturePin, nullptr, m_pMpegFilter);
    if (FAILED(hr)) {
        TRACE_ERROR(kRenderFailed, static_cast<unsigned>(hr));
        Throw(hr);
    }
    // Both streams flow from the start of the run until it ends.
    auto flowFromStart = [this](IBaseFilter* filter) {
        // A filter without stream control is passed over in silence, as it has no start and stop
        // times to adjust.
        CComInterfacePointer<IAMStreamControl> control;
        if (SUCCEEDED(m_pBuilder->FindInterface(&PIN_CATEGORY_CAPTURE, nullptr, filter, IID_IAMStreamControl,
                                                reinterpret_cast<void**>(&control))) &&
            control) {
            const REFERENCE_TIME never = MAX_TIME, start = 0;
            control->StopAt(&never, FALSE, 0);
            control->StartAt(&start, 0);
        }
    };
    flowFromStart(m_pVideoInput);
    if (m_bRecordAudio) {
        AddAudioBranch(m_pBuilder, m_pManager, m_pAudioCapture, m_pMpegFilter);
        if (m_pAudioCapture)
            flowFromStart(m_pAudioCapture);
    }
    m_nFormatType = RecordFormat::Mpeg;
}

// Checks the request, stops the graph, builds the branch, names the file, resets the counts and
// restarts the graph. A throw after the stop undoes the branch and is passed on to the caller, so
// on failure the device is back to live video wherever that can be restarted. The file name is
// taken in code page 1252.
void CAMCaptureDevice::StartCapture(CString fileName, bool video, bool audio) {
    TRACE_CALL("CAMCaptureDevice::StartCapture\n");
    // Refused before the graph is touched: a name is never cut to fit, and one recording runs at a time.
    std::u16string file;
    if (!FileNameToWide(fileName, static_cast<size_t>(fileName.GetLength()), &file)) {
        TRACE_ERROR("CAMCaptureDevice::StartCapture -> invalid file name\n");
        Throw(E_INVALIDARG);
    }
    if (m_bRecording) {
        TRACE_ERROR("CAMCaptureDevice::StartCapture -> already recording\n");
        Throw(VFW_E_WRONG_STATE);
    }
    if (m_strTempPath.IsEmpty() || !m_pBuilder || !m_pVideoInput) {
        TRACE_ERROR("CAMCaptureDevice::StartCapture -> no graph to record from\n");
        Throw(VFW_E_WRONG_STATE);
    }
    // Nothing half built stays behind: what this call added goes, and live video runs again.
    auto removeBranch = [this] {
        auto remove = [this](IBaseFilter* filter) {
            if (filter == nullptr)
                return;
            // This runs while another exception is being handled. An error in removing one filter
            // is swallowed so that the remaining filters still get removed and the first error is
            // the one reported.
            try {
                m_pManager->RemoveFilter(filter);
            } catch (const CBaseException&) {
            }
        };
        remove(m_pAviMux);
        remove(m_pAviDecompressor);
        remove(m_pMpegFilter);
        remove(m_pAudioCapture);
        // The File Writer is held only as its sink; it is left unconnected once the mux has gone.
        try {
            m_pManager->RemoveUnconnectedFilters();
        } catch (const CBaseException&) {
        }
        // The pointers are released only after the removals above, which need them to name the
        // filters. Emptying them also matters for the next attempt, whose check for a built branch
        // tests these same members.
        m_pAudioConnectedPin.Release();
        m_pAudioOutPin.Release();
        m_pDroppedFrames.Release();
        m_pFileSink.Release();
        m_pAviMux.Release();
        m_pAviDecompressor.Release();
        m_pMpegFileSink.Release();
        m_pEncoderControl.Release();
        m_pMpegFilter.Release();
        m_pAudioCapture.Release();
        try {
            m_pManager->Start();
        } catch (const CBaseException&) {
            TRACE_ERROR("CAMCaptureDevice::StartCapture -> unable to restart live video\n");
        }
    };
    // Filters are added and connected below, which needs a stopped graph.
    m_pManager->Stop();
    // Must be set before the format calls: the Construct methods read it to decide whether to add
    // the audio branch.
    m_bRecordAudio = audio;
    bool named = false;
    try {
        // Building the branch is a side effect of this call. Without a stored video format, or
        // with video false, nothing is built and the check below throws.
        if (video && m_bVideoFormatSet)
            SetVideoCaptureFormatForReal(m_videoFormat);
        if (audio && m_bAudioFormatSet)
            SetAudioCaptureFormatForReal(reinterpret_cast<const WAVEFORMATEX*>(m_audioFormat));
        // Without a branch (no format stored, the format refused) there is no writer to name.
        const bool built =
            m_nFormatType == RecordFormat::Mpeg ? m_pMpegFileSink && m_pEncoderControl : m_pFileSink && m_pAviMux;
        // The format type may still be that of an earlier recording, but the Stop methods and the
        // cleanup release the writer pointers, so an old type alone cannot pass.
        if (!built) {
            TRACE_ERROR("CAMCaptureDevice::StartCapture -> no recording branch was built\n");
            Throw(VFW_E_NOT_CONNECTED);
        }
        HRESULT hr;
        if (m_nFormatType == RecordFormat::Mpeg) {
            // Replaces whatever target the filter had with the real file, and encoding is started
            // only once the name is accepted.
            hr = m_pMpegFileSink->SetFileName(Ole(file), nullptr);
            if (SUCCEEDED(hr))
                m_pEncoderControl->StartEncoding();
        } else {
            hr = m_pFileSink->SetFileName(Ole(file), nullptr);
        }
        if (FAILED(hr)) {
            TRACE_ERROR("CAMCaptureDevice::StartCapture -> unable to set the file name\n");
            Throw(hr);
        }
        // From here on the writer may have created the file. Before this point the cleanup must
        // leave the name alone, since an empty file found there could be the user's own.
        named = true;
        // This interface is held for the length of the recording. The stop and status methods take
        // its presence as the sign that live statistics can be read.
        hr = m_pBuilder->FindInterface(&PIN_CATEGORY_CAPTURE, nullptr, m_pVideoInput, IID_IAMDroppedFrames,
                                       reinterpret_cast<void**>(&m_pDroppedFrames));
        if (FAILED(hr)) {
            TRACE_ERROR("CAMCaptureDevice::StartCapture -> unable to retrieve IAMDroppedFrames interface\n");
            Throw(hr);
        }
        m_lCapturedAtStop = 0;
        m_lDroppedAtStop = 0;
        m_dwCountAtStop = 0;
        // Minus one means that the first captured picture has not been seen yet; NoteCaptureStart
        // replaces it with zero or more.
        m_lDroppedAtStart = -1;
        // The capture side counts this recording's fields from 0; the last one's count must not show meanwhile.
        if (m_pFieldCounter != nullptr)
            m_pFieldCounter->store(0);
        // Watching starts before the graph runs, so that a failure in the very first moments is
        // not lost.
        WatchRecording();
        m_strRecordFile = fileName;
        m_pManager->Start();
    } catch (...) {
        // Taking the branch apart may raise events of its own, which must not be booked as a
        // recording failure.
        m_bWatchingEvents = false;
        removeBranch();
        if (named)
            RemoveIfNothingWritten(fileName);
        throw;
    }
    // Set last, so it is true only when the graph has really started.
    m_bRecording = true;
}

// A full disk can be reported as either of two Win32 errors or as the structured storage code,
// depending on which layer hit it.
bool CAMCaptureDevice::IsDiskFull(HRESULT hr) {
    return hr == HRESULT_FROM_WIN32(ERROR_DISK_FULL) || hr == HRESULT_FROM_WIN32(ERROR_HANDLE_DISK_FULL) ||
           hr == STG_E_MEDIUMFULL;
}

void CAMCaptureDevice::NoteGraphEvent(LONG code, LONG_PTR param1) {
    // Events outside a recording are dropped here, as are event codes other than the two that
    // report a streaming error.
    if (!m_bWatchingEvents.load() || (code != EC_ERRORABORT && code != EC_STREAM_ERROR_STOPPED))
        return;
    HRESULT hr = static_cast<HRESULT>(param1);
    // S_OK in m_hrCaptureFailure stands for no failure, so an error event carrying a success code
    // is stored as E_FAIL.
    if (!FAILED(hr))
        hr = E_FAIL;
    // The first failure counts, unless a later one names the full disk behind a generic first.
    HRESULT seen = m_hrCaptureFailure.load();
    // A failed exchange reloads the stored value and the condition is tested again. After E_FAIL,
    // a full disk code replaces it; after a full disk code, nothing does.
    while ((seen == S_OK || (!IsDiskFull(seen) && IsDiskFull(hr))) &&
           !m_hrCaptureFailure.compare_exchange_weak(seen, hr))
        ;
}

// Empties the graph's event queue without waiting. Events that NoteGraphEvent ignores are consumed
// too, so nothing else reading this queue will see them afterwards.
void CAMCaptureDevice::ReadGraphEvents() {
    CComInterfacePointer<IGraphBuilder> graph(m_pManager->GetGraphBuilder());
    CComInterfacePointer<IMediaEvent> events;
    if (!graph || FAILED(graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events))) || !events)
        return;
    LONG code = 0;
    LONG_PTR param1 = 0, param2 = 0;
    while (events->GetEvent(&code, &param1, &param2, 0) == S_OK) {
        NoteGraphEvent(code, param1);
        // Event parameters can own memory or references, so each event fetched has to be freed,
        // including the ignored ones.
        events->FreeEventParams(code, param1, param2);
    }
}

void CAMCaptureDevice::WatchRecording() {
    // The order matters: with watching off, events left from live video are drained and ignored,
    // then the failure state is cleared, and only then does watching begin.
    m_bWatchingEvents = false;
    ReadGraphEvents();
    m_hrCaptureFailure = S_OK;
    m_bFailureTraced = false;
    m_bFailureNamed = false;
    m_bWatchingEvents = true;
}

// Turns a generic failure into a full disk one when the drive has almost no room left, since the
// graph does not always name the real cause.
void CAMCaptureDevice::NameCaptureFailure() {
    const HRESULT failure = m_hrCaptureFailure.load();
    if (failure == S_OK || m_bFailureNamed)
        return;
    // Marked before the checks, so the disk is examined once per recording and a later change in
    // free space cannot alter the verdict.
    m_bFailureNamed = true;
    // Needs a path such as D:\clip.avi, whose first three characters form the drive root. Network
    // and relative paths keep the failure as reported.
    if (IsDiskFull(failure) || m_strRecordFile.GetLength() < 3 || m_strRecordFile[1] != ':')
        return;
    const CString root = m_strRecordFile.Left(3);
    ULARGE_INTEGER available{}, total{}, free{};
    if (!GetDiskFreeSpaceExA(root, &available, &total, &free))
        return;
    // The stored blocks are bytes: copied out, aligned.
    VIDEOINFOHEADER video{};
    std::memcpy(&video, m_videoFormat, sizeof video);
    WAVEFORMATEX audio{};
    std::memcpy(&audio, m_audioFormat, sizeof audio);
    const bool withAudio = m_bRecordAudio && m_bAudioFormatSet;
    // Estimates the bytes in one second of recording. A rate of 3.5 gives 3.5 * 1048576 =
    // 3,670,016 bytes; formats that were not set count as null.
    const double second =
        GetDataRate(m_bVideoFormatSet ? &video : nullptr, withAudio ? &audio : nullptr, 1.0f) * 1048576.0;
    // Compares the space available to the caller, which respects quotas, with one second of data
    // but at least 1 MiB. A writer can fail with a little room left because the next block did not
    // fit, so zero free bytes is not required.
    if (static_cast<double>(available.QuadPart) < std::max(second, 1048576.0))
        m_hrCaptureFailure = HRESULT_FROM_WIN32(ERROR_DISK_FULL);
}

// Notes how many pictures were already counted as dropped when capture got going, so that they can
// be taken out of the figures. It does nothing once a value is stored, and waits while no picture
// has been captured.
void CAMCaptureDevice::NoteCaptureStart() {
    if (m_lDroppedAtStart >= 0 || !m_pDroppedFrames)
        return;
    LONG captured = 0, dropped = 0;
    if (FAILED(m_pDroppedFrames->GetNumNotDropped(&captured)) || captured <= 0)
        return;
    if (FAILED(m_pDroppedFrames->GetNumDropped(&dropped)))
        return;
    m_lDroppedAtStart = std::max<LONG>(dropped, 0);
}

// The pictures before the first one captured are counted as dropped (all but the very first): the first
// captured picture is the one after them, and its two fields begin the recording.
DWORD CAMCaptureDevice::RecordedFields(DWORD fields) const {
    // With 3 dropped at the start, 2 * (3 + 1) = 8 fields are taken off, so a counter at 308 gives
    // 300. A start value of 0, or -1 while unknown, takes nothing off.
    const DWORD before = m_lDroppedAtStart > 0 ? 2 * static_cast<DWORD>(m_lDroppedAtStart + 1) : 0;
    // The fields are unsigned, so a count below the offset must become 0 rather than wrap to a
    // huge number.
    return fields > before ? fields - before : 0;
}

// EndCapture does the work; this adds the check and the report. When a recording failure is thrown
// from here, m_bRecording is already false and a new recording can be started.
void CAMCaptureDevice::StopCapture() {
    TRACE_CALL("CAMCaptureDevice::StopCapture\n");
    if (!m_bRecording || !m_pDroppedFrames) {
        TRACE_ERROR("CAMCaptureDevice::StopCapture -> not recording\n");
        return;
    }
    ReadGraphEvents();
    EndCapture();
    NameCaptureFailure();
    // The stop is whole (counts kept, branch gone, live video on); then the caller learns the file ends early.
    const HRESULT failure = m_hrCaptureFailure.load();
    if (failure != S_OK) {
        if (IsDiskFull(failure))
            TRACE_ERROR("CAMCaptureDevice::StopCapture -> the recording stopped on a full disk\n");
        else
            TRACE_ERROR("CAMCaptureDevice::StopCapture -> the recording failed, HRESULT = %X\n",
                        static_cast<unsigned>(failure));
        Throw(failure);
    }
}

// Ends the recording without throwing the graph's recorded failure; that is left to StopCapture.
// It returns quietly when nothing is being recorded.
void CAMCaptureDevice::EndCapture() {
    if (!m_bRecording || !m_pDroppedFrames)
        return;
    // The graph is stopped before the counts are read, so they are final, and before the branch is
    // dismantled, since connections cannot be changed while it runs.
    m_pManager->Stop();
    // Stopping makes the writer finish its file, which can itself fail. Those events are collected
    // before watching is switched off.
    ReadGraphEvents();
    m_bWatchingEvents = false;
    // Covers a recording that nobody polled with GetCaptureStatus; RecordedFields on the next line
    // needs the start value.
    NoteCaptureStart();
    m_dwCountAtStop = RecordedFields(m_pFieldCounter != nullptr ? m_pFieldCounter->load() : 0);
    if (FAILED(m_pDroppedFrames->GetNumNotDropped(&m_lCapturedAtStop))) {
        TRACE_ERROR("CAMCaptureDevice::StopCapture -> unable to report captured frames count\n");
        m_lCapturedAtStop = 0;
    }
    if (FAILED(m_pDroppedFrames->GetNumDropped(&m_lDroppedAtStop))) {
        TRACE_ERROR("CAMCaptureDevice::StopCapture -> unable to report dropped frames count\n");
        m_lDroppedAtStop = 0;
    }
    // With 12 dropped in all and 5 of them before the start, 7 are reported.
    if (m_lDroppedAtStart > 0)
        m_lDroppedAtStop -= m_lDroppedAtStart;
    if (m_lDroppedAtStop < 0)
        m_lDroppedAtStop = 0;
    // Released before the branch goes. From here on GetCaptureStatus answers from the stored
    // totals.
    m_pDroppedFrames.Release();
    switch (m_nFormatType) {
    case RecordFormat::Mjpeg:
        StopMJPEG();
        break;
    case RecordFormat::Rgb:
        StopRGB();
        break;
    case RecordFormat::Mpeg:
        StopMPEG();
        break;
    }
    // Must follow the Stop method, which points the writer back at the temporary file: only then
    // is the recorded file closed, its size final and deletion possible.
    RemoveIfNothingWritten(m_strRecordFile);
    m_pManager->Start();
    m_bRecording = false;
}

// A recording whose file never got a byte (the disk refused even its header) leaves nothing behind; a file with
// anything in it is kept.
void CAMCaptureDevice::RemoveIfNothingWritten(const CString& fileName) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    // A missing file, one whose attributes cannot be read, or one with a nonzero size is left
    // alone. Both halves of the size are tested because a file of exactly 4 GiB has a low half of
    // zero.
    if (fileName.IsEmpty() || !::GetFileAttributesExA(fileName, GetFileExInfoStandard, &data) ||
        data.nFileSizeHigh != 0 || data.nFileSizeLow != 0)
        return;
    if (::DeleteFileA(fileName))
        TRACE_ERROR("CAMCaptureDevice::StopCapture -> the recording wrote nothing, its empty file %s is removed\n",
                    static_cast<LPCSTR>(fileName));
    else
        TRACE_ERROR("CAMCaptureDevice::StopCapture -> the recording wrote nothing, its empty file %s could not be "
                    "removed\n",
                    static_cast<LPCSTR>(fileName));
}

namespace {

// Points a writer back at the temporary file, which closes the recorded one.
void ReleaseRecordedFile(IFileSinkFilter* sink, const CString& tempPath) {
    std::u16string temp;
    FileNameToWide(tempPath, static_cast<size_t>(tempPath.GetLength()), &temp);
    // Serves the AVI and the MPEG branch alike, because IFileSinkFilter2 derives from
    // IFileSinkFilter.
    HRESULT hr = sink ? sink->SetFileName(Ole(temp), nullptr) : E_POINTER;
    if (FAILED(hr)) {
        TRACE_ERROR("CAMCaptureDevice::StopCapture -> unable to release the recorded file\n");
        Throw(hr);
    }
}

} // namespace

void CAMCaptureDevice::StopMJPEG() {
    TRACE_CALL("CAMCaptureDevice::StopMJPEG\n");
    ReleaseRecordedFile(m_pFileSink, m_strTempPath);
    if (m_pCapturePin) {
        CComInterfacePointer<IPin> peer;
        // Disconnect acts on one pin only, so both ends of the connection are broken: the peer
        // first, while the capture pin can still name it.
        if (SUCCEEDED(m_pCapturePin->ConnectedTo(&peer)) && peer)
            m_pGraph->Disconnect(peer);
        m_pGraph->Disconnect(m_pCapturePin);
    }
    m_pManager->RemoveFilter(m_pAviMux);
    if (m_bRecordAudio && m_pAudioCapture)
        m_pManager->RemoveFilter(m_pAudioCapture);
    // The File Writer is not held as a filter. With the mux gone it has no connection left, and
    // this call takes it out of the graph.
    m_pManager->RemoveUnconnectedFilters();
    m_pAudioConnectedPin.Release();
    m_pAudioOutPin.Release();
    m_pFileSink.Release();
    m_pAviMux.Release();
    m_pAudioCapture.Release();
}

void CAMCaptureDevice::StopRGB() {
    TRACE_CALL("CAMCaptureDevice::StopRGB\n");
    // The recorded file is let go while the writer is still in the graph; afterwards the mux, the
    // decompressor and the audio filter are removed, which leaves the writer unconnected for the
    // sweep below.
    ReleaseRecordedFile(m_pFileSink, m_strTempPath);
    m_pManager->RemoveFilter(m_pAviMux);
    m_pManager->RemoveFilter(m_pAviDecompressor);
    if (m_bRecordAudio && m_pAudioCapture)
        m_pManager->RemoveFilter(m_pAudioCapture);
    m_pManager->RemoveUnconnectedFilters();
    m_pFileSink.Release();
    m_pAviMux.Release();
    m_pAudioCapture.Release();
    m_pAviDecompressor.Release();
}

void CAMCaptureDevice::StopMPEG() {
    TRACE_CALL("CAMCaptureDevice::StopMPEG\n");
    // The sink is an interface of the MPEG filter itself, so removing that filter also removes the
    // writer and no sweep for unconnected filters is needed.
    ReleaseRecordedFile(m_pMpegFileSink, m_strTempPath);
    m_pManager->RemoveFilter(m_pMpegFilter);
    if (m_bRecordAudio && m_pAudioCapture)
        m_pManager->RemoveFilter(m_pAudioCapture);
    m_pMpegFileSink.Release();
    m_pAudioCapture.Release();
    m_pMpegFilter.Release();
    m_pEncoderControl.Release();
}

// Reports live figures during a recording and the stored totals after it. Each output pointer may
// be null, and the seconds are also the return value. A failed recording throws, but only after
// the outputs have been filled.
unsigned int CAMCaptureDevice::GetCaptureStatus(LONG* pCaptured, LONG* pDropped, unsigned int* pSeconds) {
    TRACE_CALL("CAMCaptureDevice::GetCaptureStatus\n");
    if (m_bRecording) {
        // Polling is what brings failures in: events are read here, and the start count is taken
        // at the first call that sees a captured picture.
        ReadGraphEvents();
        NoteCaptureStart();
    }
    LONG captured = m_lCapturedAtStop, dropped = m_lDroppedAtStop;
    if (m_bRecording && m_pDroppedFrames) {
        if (FAILED(m_pDroppedFrames->GetNumNotDropped(&captured))) {
            TRACE_ERROR("CAMCaptureDevice::StopRecording -> unable to report captured frames count\n");
            captured = 0;
        }
        if (FAILED(m_pDroppedFrames->GetNumDropped(&dropped))) {
            TRACE_ERROR("CAMCaptureDevice::StopRecording -> unable to report dropped frames count\n");
            dropped = 0;
        }
        if (m_lDroppedAtStart > 0)
            dropped -= m_lDroppedAtStart;
        if (dropped < 0)
            dropped = 0;
    }
    if (pCaptured != nullptr)
        *pCaptured = captured;
    if (pDropped != nullptr)
        *pDropped = dropped;
    // The counter counts video fields: two a picture, 30 or 25 pictures a second.
    const unsigned int rate = (GetStandard() & 1) != 0 ? 30 : 25;
    if (m_bRecording && m_pFieldCounter != nullptr)
        m_dwCountAtStop = RecordedFields(m_pFieldCounter->load());
    // Whole seconds, rounded down: 1798 fields at 30 pictures give 1798 / 30 = 59, then 59 / 2 =
    // 29.
    const unsigned int seconds = (m_dwCountAtStop / rate) / 2;
    if (pSeconds != nullptr)
        *pSeconds = seconds;
    // A recording whose file stopped growing says so, or a caller waiting for its length would wait for ever;
    // the figures above are those of the file as it was when it failed.
    if (m_bRecording)
        NameCaptureFailure();
    // Once stopped, the failure is no longer raised here, since StopCapture has the task of
    // reporting it; the totals can then be read normally.
    const HRESULT failure = m_bRecording ? m_hrCaptureFailure.load() : S_OK;
    if (failure != S_OK) {
        if (!m_bFailureTraced && IsDiskFull(failure))
            TRACE_ERROR("CAMCaptureDevice::GetCaptureStatus -> the recording stopped on a full disk\n");
        else if (!m_bFailureTraced)
            TRACE_ERROR("CAMCaptureDevice::GetCaptureStatus -> the recording failed, HRESULT = %X\n",
                        static_cast<unsigned>(failure));
        // The trace is written once per recording, while the exception is thrown on each call
        // until the recording is stopped.
        m_bFailureTraced = true;
        Throw(failure);
    }
    return seconds;
}

HRESULT CAMCaptureDevice::GetTotalVideoDataCaptured(LONG* pTotal) {
    TRACE_CALL("CAMCaptureDevice::GetTotalVideoDataCaptured\n");
    // Only a recording has the capture pin's statistics.
    if (!m_pDroppedFrames)
        return VFW_E_WRONG_STATE;
    // The value passed back is the pin's average frame size, as IAMDroppedFrames reports it, not a
    // running sum.
    return m_pDroppedFrames->GetAverageFrameSize(pTotal);
}

void CAMCaptureDevice::SetCompressionQuality(double quality) {
    TRACE_CALL("CAMCaptureDevice::SetCompressionQuality\n");
    // Only the upper end is limited; values below zero go to the driver unchanged.
    if (quality > 1.0)
        quality = 1.0;
    CComInterfacePointer<IAMVideoCompression> compression;
    HRESULT hr = m_pBuilder ? m_pBuilder->FindInterface(&PIN_CATEGORY_CAPTURE, nullptr, m_pVideoInput,
                                                        IID_IAMVideoCompression, reinterpret_cast<void**>(&compression))
                            : E_POINTER;
    // A device without compression control throws, while one that has it but refuses the value is
    // only traced, and the old quality stays in force.
    if (FAILED(hr) || !compression) {
        TRACE_ERROR("CAMCaptureDevice::SetCompressionQuality -> unable to retrieve IAMVideoCompression interface\n");
        Throw(FAILED(hr) ? hr : E_NOINTERFACE);
    }
    if (FAILED(compression->put_Quality(quality)))
        TRACE_ERROR("CAMCaptureDevice::SetCompressionQuality -> unable to set the requested quality\n");
}

void CAMCaptureDevice::SetCPUSpeed(unsigned int mhz) {
    TRACE_CALL("CAMCaptureDevice::SetCPUSpeed\n");
    // Only stored. It takes effect the next time GetVideoCaptureFormats builds its list; lists
    // already handed out do not change.
    m_nCPUSpeed = mhz;
}

void CAMCaptureDevice::SetOSVersion(int family) {
    TRACE_CALL("CAMCaptureDevice::SetOSVersion\n");
    m_nOSVersion = family;
}
