/*
 * Records live video into a time-shift file through the TS builder and plays that same file back
 * at an earlier point, while the base class keeps the plain live graph. InitTimeShift swaps the
 * live graph for the builder's, StartTimeShift begins the file, StartDecode plays it, the move
 * methods reposition the decoder, and StopTimeShift takes it all down and can bring live video
 * back. m_bTimeShiftMode decides which graph CreateGraph and DestroyGraph handle. The encoder
 * block, file name and buffer size are shared by graph building, recording and the buffer-time
 * figure, so they should be set before the graph is built.
 */
#include "TSAMCaptureDevice.h"

#include "TimeShiftRates.h"

#include "core/Exceptions.h"
#include "core/LogError.h"

#include <codeckit/EncoderParams.h>
#include <dshow/evcode.h>
#include <dshow/uuids.h>

#include <cstring>

#define TS_CREATE_GRAPH "CTSAMCaptureDevice::CreateGraph -> "

namespace {

// The characters "YUY2" as a little-endian code.
constexpr DWORD kYUY2 = 0x32595559;

// Copies the word out instead of casting the pointer, so the byte block needs no particular
// alignment.
std::int32_t Word(const BYTE* pBlock, size_t offset) {
    std::int32_t v = 0;
    std::memcpy(&v, pBlock + offset, sizeof v);
    return v;
}

void PutWord(BYTE* pBlock, size_t offset, std::int32_t value) {
    std::memcpy(pBlock + offset, &value, sizeof value);
}

} // namespace

CTSAMCaptureDevice::CTSAMCaptureDevice(CDirectShowManager* pManager, ICaptureDeviceOwner* pOwner)
    : CAMCaptureDevice(pManager, pOwner, false) {
    // The audio words CreateGraph puts in, so the buffer time has its rates before the first graph.
    PutWord(m_encoderParams, 44, kTSAudioMode);
    PutWord(m_encoderParams, 48, kTSAudioBitrateIndex);
    PutWord(m_encoderParams, 52, kTSAudioFrequency);
}

// m_pFilterGraph is a raw pointer holding a reference from InitGraph, so it is released by hand;
// DestroyGraph nulls it, which keeps the two from releasing it twice.
CTSAMCaptureDevice::~CTSAMCaptureDevice() {
    if (m_pFilterGraph) {
        m_pFilterGraph->Release();
        m_pFilterGraph = nullptr;
    }
}

// Creates the builder and switches to time-shift mode even when that fails. CreateGraph then finds
// the mode on without a builder and reports it through m_bGraphFailed, instead of quietly building
// the live graph.
void CTSAMCaptureDevice::InitTSGraphBuilder() {
    IUnknown* unknown = nullptr;
    const HRESULT hr = CoCreateInstance(CLSID_ZedevTSBuilder, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                                        IID_IUnknown, reinterpret_cast<void**>(&unknown));
    if (hr == S_OK && unknown) {
        // An earlier builder is let go before QueryInterface writes a new pointer into the same
        // member.
        m_pTSBuilder.Release();
        if (unknown->QueryInterface(IID_IZedevTSBuilder, reinterpret_cast<void**>(&m_pTSBuilder)) == S_OK &&
            m_pTSBuilder) {
            LONG count = 0;
            m_pTSBuilder->GetVideoInputCount(&count);
            m_pTSBuilder->GetAudioInputCount(&count);
        }
        unknown->Release();
    }
    m_bTimeShiftMode = true;
}

// The order matters: the base's live graph goes first, then InitTSGraphBuilder sets the mode flag,
// without which CreateGraph would build the live graph again.
void CTSAMCaptureDevice::InitTimeShift() {
    CAMCaptureDevice::DestroyGraph();
    InitTSGraphBuilder();
    CreateGraph();
}

// Takes just the words at offsets 12, 16, 20 and 36, so the caller's block must hold at least 40
// bytes; its other words are ignored. CreateGraph lays the same four over the builder's defaults.
void CTSAMCaptureDevice::SetTimeShiftParameters(const BYTE* pBlock, int width, int height) {
    m_encoderWidth = width;
    m_encoderHeight = height;
    for (size_t offset : {12u, 16u, 20u, 36u})
        PutWord(m_encoderParams, offset, Word(pBlock, offset));
}

// The source is remembered even without an input channel, and CreateGraph applies it once the
// video input filter exists.
void CTSAMCaptureDevice::SetTSSource(int source) {
    if (m_pInputChannel)
        m_pInputChannel->SetInput(source);
    m_nSource = source;
}

// Builds the live graph through the base or, in time-shift mode, the builder's graph with the path
// from video input to scaler to renderer. A missing builder or a failed InitGraph sets
// m_bGraphFailed and returns; failures of required steps after that throw and leave what was built
// so far in the members. Callers have to handle both kinds.
void CTSAMCaptureDevice::CreateGraph() {
    if (!m_bTimeShiftMode) {
        CAMCaptureDevice::CreateGraph();
        return;
    }
    m_bGraphFailed = false;
    // Without a builder there is no time-shift graph: the playback device goes back to live video.
    if (!m_pTSBuilder) {
        TRACE_ERROR(TS_CREATE_GRAPH "Could not initiate the TS Builder\n");
        m_bGraphFailed = true;
        return;
    }
    const std::string file(static_cast<LPCSTR>(m_fileName));
    // A refused decode file is traced but does not stop the build.
    LONG result = m_pTSBuilder->SetDecodeFile(file.c_str());
    if (result < 0)
        TRACE_ERROR(TS_CREATE_GRAPH "SetDecodeFile failed HRESULT = %X\n", static_cast<unsigned>(result));
    if (m_pTSBuilder->InitGraph(1, &m_pFilterGraph) < 0) {
        TRACE_ERROR(TS_CREATE_GRAPH "Could not initiate the TS Builder\n");
        m_bGraphFailed = true;
        return;
    }
    // SetGraphBuilder takes over the reference it is given, so one is added for it; the reference
    // from InitGraph stays with m_pFilterGraph until DestroyGraph.
    if (m_pFilterGraph)
        m_pFilterGraph->AddRef();
    m_pManager->SetGraphBuilder(m_pFilterGraph);
    m_pTSBuilder->AddRef();
    m_pManager->SetTSGraphBuilder(m_pTSBuilder);

    // Starts from the builder's defaults, overwrites the fixed words and the four chosen by
    // SetTimeShiftParameters, and leaves the rest as the builder gave them. The merged block goes
    // back into m_encoderParams, so StartTimeShift later records with the same values the builder
    // receives here.
    ENCODER_PARAMS block{};
    result = m_pTSBuilder->GetEncoderParameters(&block);
    if (result < 0) {
        TRACE_ERROR(TS_CREATE_GRAPH "Could not get the default encoder parameters\n");
        throw CCreateFiltergraphException(result);
    }
    BYTE* bytes = reinterpret_cast<BYTE*>(&block);
    PutWord(bytes, 0, 12);
    PutWord(bytes, 4, 3);
    PutWord(bytes, 8, 0);
    for (size_t offset : {12u, 16u, 20u, 36u})
        PutWord(bytes, offset, Word(m_encoderParams, offset));
    PutWord(bytes, 44, kTSAudioMode);
    PutWord(bytes, 48, kTSAudioBitrateIndex);
    PutWord(bytes, 52, kTSAudioFrequency);
    std::memcpy(m_encoderParams, bytes, sizeof m_encoderParams);
    m_pTSBuilder->SetEncoderParameters(&block);

    if (!m_pFilterGraph) {
        TRACE_ERROR(TS_CREATE_GRAPH "Invalid GraphBuilder\n");
        throw CCaptureDeviceException(0);
    }

    HRESULT hr = CoCreateInstance(CLSID_VideoInputFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void**>(&m_pVideoInput));
    if (FAILED(hr)) {
        TRACE_ERROR(TS_CREATE_GRAPH "unable to instantiate video input filter\n");
        throw CCreateFiltergraphException(hr);
    }
    hr = m_pVideoInput->QueryInterface(IID_IInputChannel, reinterpret_cast<void**>(&m_pInputChannel));
    if (FAILED(hr)) {
        TRACE_ERROR(TS_CREATE_GRAPH "unable to retrieve IInputChannel interface\n");
        throw CCaptureDeviceException(hr);
    }
    // Applies the source last asked for through SetTSSource, which may have come before this
    // filter existed.
    m_pInputChannel->SetInput(m_nSource);
    hr = m_pVideoInput->QueryInterface(IID_IProcAmp, reinterpret_cast<void**>(&m_pProcAmp));
    if (FAILED(hr)) {
        TRACE_ERROR(TS_CREATE_GRAPH "unable to retrieve IProcAmp interface\n");
        throw CCaptureDeviceException(hr);
    }
    // The standard detected on the signal is preferred; when detection fails, the one already set
    // is read instead. Either way it is written back with SetStandard, and the build ends if
    // neither can be read.
    LONG standard = 0;
    hr = m_pProcAmp->GetDetectedStandard(&standard);
    if (FAILED(hr))
        hr = m_pProcAmp->GetStandard(&standard);
    if (FAILED(hr)) {
        TRACE_ERROR(TS_CREATE_GRAPH "GetStandard failed -> HRESULT = %X\n", static_cast<unsigned>(hr));
        throw CCaptureDeviceException(hr);
    }
    hr = m_pProcAmp->SetStandard(standard);
    if (FAILED(hr)) {
        TRACE_ERROR(TS_CREATE_GRAPH "SetStandard failed -> HRESULT = %X\n", static_cast<unsigned>(hr));
        throw CCaptureDeviceException(hr);
    }
    m_pProcAmp->EnableDualFields(1);
    m_pProcAmp->SetFields(1);

    result = m_pTSBuilder->FindPinInterface(PIN_CATEGORY_CAPTURE, m_pVideoInput, IID_IAMVideoCompression,
                                            reinterpret_cast<void**>(&m_pVideoCompression));
    if (result < 0) {
        TRACE_ERROR(TS_CREATE_GRAPH "unable to retrieve IID_IAMVideoCompression interface\n");
        throw CCaptureDeviceException(result);
    }
    result = m_pTSBuilder->FindPinInterface(PIN_CATEGORY_CAPTURE, m_pVideoInput, IID_IAMStreamConfig,
                                            reinterpret_cast<void**>(&m_pStreamConfig));
    if (result < 0) {
        TRACE_ERROR(TS_CREATE_GRAPH "unable to retrieve IID_IAMStreamConfig interface\n");
        throw CCaptureDeviceException(result);
    }
    result = m_pTSBuilder->CreateAudioInputFilter(0, &m_pAudioInput);
    if (result < 0) {
        TRACE_ERROR(TS_CREATE_GRAPH "CreateAudioInputFilter failed HRESULT = %X\n", static_cast<unsigned>(result));
        throw CCaptureDeviceException(result);
    }
    hr = m_pVideoInput->QueryInterface(IID_ITvTuner, reinterpret_cast<void**>(&m_pTvTuner));
    if (FAILED(hr)) {
        TRACE_ERROR(TS_CREATE_GRAPH "QueryInterface ITvTuner HRESULT = %X\n", static_cast<unsigned>(hr));
        throw CCaptureDeviceException(hr);
    }
    hr = m_pVideoInput->QueryInterface(IID_ICCap, reinterpret_cast<void**>(&m_pCCap));
    if (FAILED(hr)) {
        TRACE_ERROR(TS_CREATE_GRAPH "QueryInterface ICCap HRESULT = %X\n", static_cast<unsigned>(hr));
        throw CCaptureDeviceException(hr);
    }
    hr = m_pVideoInput->QueryInterface(IID_IIntakaMisc, reinterpret_cast<void**>(&m_pIntakaMisc));
    if (FAILED(hr)) {
        TRACE_ERROR(TS_CREATE_GRAPH "QueryInterface IID_IIntakaMisc HRESULT = %X\n", static_cast<unsigned>(hr));
        throw CCaptureDeviceException(hr);
    }
    hr = m_pVideoInput->QueryInterface(IID_IExtendedAudio, reinterpret_cast<void**>(&m_pExtendedAudio));
    if (FAILED(hr)) {
        TRACE_ERROR(TS_CREATE_GRAPH "QueryInterface IExtendedAudio HRESULT = %X\n", static_cast<unsigned>(hr));
        throw CCaptureDeviceException(hr);
    }
    m_pCCap->RegisterCallbacks(0, 0, CCDataCallback);
    m_pCCap->SetFieldState(0, 1);
    m_pCCap->SetState(1);

    result = m_pTSBuilder->AddSourceCapFilters(m_pVideoInput, m_pAudioInput);
    if (result < 0) {
        TRACE_ERROR(TS_CREATE_GRAPH "AddSourceCapFilters failed HRESULT = %X\n", static_cast<unsigned>(result));
        throw CCaptureDeviceException(result);
    }
    // The same size from which GetTotalBufferTime works out the seconds the file can hold.
    m_pTSBuilder->SetMaxFileSize(static_cast<LONGLONG>(m_bufferSize));
    // The last argument is a fixed 4 here; StartTimeShift sets the format again with the word at
    // offset 12 of the encoder block.
    result = m_pTSBuilder->SetVideoFormat(kYUY2, m_encoderWidth, m_encoderHeight, 4);
    if (result < 0) {
        TRACE_ERROR(TS_CREATE_GRAPH "SetVideoFormat failed HRESULT = %X\n", static_cast<unsigned>(result));
        throw CCaptureDeviceException(result);
    }

    // GetGraphBuilder hands out a reference; the local smart pointer gives it back on the throwing
    // paths as well.
    CComInterfacePointer<IGraphBuilder> graph(m_pManager->GetGraphBuilder());
    CComInterfacePointer<IPin> out;
    result = m_pTSBuilder->FindPin(m_pVideoInput, "Out", &out);
    if (result < 0) {
        TRACE_ERROR(TS_CREATE_GRAPH "FindPin on Intaka filter failed HRESULT = %X\n", static_cast<unsigned>(result));
        throw CCaptureDeviceException(result);
    }
    hr = static_cast<HRESULT>(result);
    // When FindPin succeeds without handing out a pin, this part is skipped and the check for a
    // missing scaler below ends the build.
    if (out) {
        hr = CoCreateInstance(CLSID_ScalerFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              reinterpret_cast<void**>(&m_pScaler));
        if (FAILED(hr)) {
            TRACE_ERROR(TS_CREATE_GRAPH "unable to instantiate scaler filter\n");
            throw CCreateFiltergraphException(hr);
        }
        m_pManager->AddFilter(m_pScaler, "Veltrane Scaler");
        CComInterfacePointer<IBaseFilter> renderer;
        hr = CoCreateInstance(CLSID_VideoRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              reinterpret_cast<void**>(&renderer));
        if (FAILED(hr)) {
            TRACE_ERROR(TS_CREATE_GRAPH "unable to instantiate video renderer filter\n");
            throw CCaptureDeviceException(hr);
        }
        m_pManager->AddFilter(renderer, "Video Renderer");
        // TRUE selects the pins by the start of their names instead of by identifier. The u prefix
        // makes the names 16-bit characters whatever width the compiler gives wchar_t; the cast
        // changes only the pointer type.
        const FilterConnection live{m_pVideoInput, reinterpret_cast<LPCWSTR>(u"Out"),
                                    m_pScaler,     reinterpret_cast<LPCWSTR>(u"IN"),
                                    GUID_NULL,     TRUE,
                                    GUID_NULL};
        if (m_pManager->ConnectFilterAToFilterB(live) < 0) {
            TRACE_ERROR(TS_CREATE_GRAPH "Unable to connect Intaka and SCALER filters");
            throw CCaptureDeviceException(0);
        }
        CComInterfacePointer<IPin> scalerOut;
        hr = m_pScaler->FindPin(reinterpret_cast<LPCWSTR>(u"Out"), &scalerOut);
        if (FAILED(hr)) {
            TRACE_ERROR(TS_CREATE_GRAPH "Unable to retrieve SCALER's output pin");
            throw CCaptureDeviceException(hr);
        }
        // The renderer's input is taken as the first pin its enumerator yields, so no pin name has
        // to be known.
        CComInterfacePointer<IEnumPins> pins;
        hr = renderer->EnumPins(&pins);
        if (FAILED(hr)) {
            TRACE_ERROR(TS_CREATE_GRAPH "Unable to retrieve VR's pin enumerator");
            throw CCaptureDeviceException(hr);
        }
        pins->Reset();
        CComInterfacePointer<IPin> rendererIn;
        hr = pins->Next(1, &rendererIn, nullptr);
        // Next answers S_FALSE, a success code, when there is no pin, so the pointer is tested too
        // and E_FAIL is thrown in that case.
        if (FAILED(hr) || !rendererIn) {
            TRACE_ERROR(TS_CREATE_GRAPH "No input pins found on Video Renderer filter");
            throw CCaptureDeviceException(FAILED(hr) ? hr : E_FAIL);
        }
        // ConnectDirect inserts no filters in between, unlike Connect, so the scaler feeds the
        // renderer itself. The null type leaves the two pins to agree on a format.
        hr = graph->ConnectDirect(scalerOut, rendererIn, nullptr);
        if (FAILED(hr)) {
            TRACE_ERROR(TS_CREATE_GRAPH "Unable to connect SCALER to Video Renderer");
            throw CCaptureDeviceException(hr);
        }
        // The base's window operations (source changes, reconnections) act on this renderer.
        renderer->QueryInterface(IID_IVideoWindow, reinterpret_cast<void**>(&m_pVideoWindow));
    }
    // The interfaces fetched below all come from the scaler, so the build cannot go on without it.
    if (!m_pScaler) {
        TRACE_ERROR(TS_CREATE_GRAPH "Cannot get the Scaler filter\n");
        throw CCaptureDeviceException(hr);
    }
    hr = m_pScaler->QueryInterface(IID_IStillImage, reinterpret_cast<void**>(&m_pStillImage));
    if (FAILED(hr)) {
        TRACE_ERROR(TS_CREATE_GRAPH "Cannot get IStillImage from the Scaler\n");
        throw CCaptureDeviceException(hr);
    }
    hr = m_pScaler->QueryInterface(IID_IVeltraneCapabilities, reinterpret_cast<void**>(&m_pCapabilities));
    if (FAILED(hr)) {
        TRACE_ERROR(TS_CREATE_GRAPH "unable to get IID_IVeltraneCapabilities\n");
        throw CCaptureDeviceException(hr);
    }
    RestorePicture();
}

// Stops recording and decoding before the builder releases its graph, and only then drops the
// references held by this object and the manager. It needs m_bTimeShiftMode still set; with the
// flag cleared, only the base's part would run. The base's DestroyGraph follows in both modes.
void CTSAMCaptureDevice::DestroyGraph() {
    if (m_bTimeShiftMode) {
        if (m_pTSBuilder) {
            m_pTSBuilder->StopTimeShiftRecord();
            m_pTSBuilder->StopDecode(0);
            m_pTSBuilder->ReleaseGraph();
        }
        if (m_pFilterGraph) {
            m_pFilterGraph->Release();
            m_pFilterGraph = nullptr;
        }
        m_pManager->ReleaseTSGraphBuilder();
        m_pTSBuilder.Release();
        m_pVideoCompression.Release();
        m_pStreamConfig.Release();
        m_pVideoInput.Release();
        m_pAudioInput.Release();
    }
    CAMCaptureDevice::DestroyGraph();
}

// Stops the preview, sets the recording format and starts the file. A failed step is traced and
// the next one is still tried, and nothing is returned, so a caller learns of a recording that
// broke off from GetTimeShiftFailure.
void CTSAMCaptureDevice::StartTimeShift() {
    if (!m_pTSBuilder)
        return;
    if (m_pTSBuilder->StopPreview() < 0)
        TRACE_ERROR("CTSAMCaptureDevice::StartTimeShift -> Failed to Stop the Preview\n");
    if (m_pTSBuilder->SetVideoFormat(kYUY2, m_encoderWidth, m_encoderHeight, Word(m_encoderParams, 12)) < 0)
        TRACE_ERROR("CTSAMCaptureDevice::StartTimeShift -> Failed to set the video format\n");
    const std::string file(static_cast<LPCSTR>(m_fileName));
    // The record graph's aborts count from this start on.
    WatchRecording();
    if (m_pTSBuilder->StartTimeShiftRecord(reinterpret_cast<const ENCODER_PARAMS*>(m_encoderParams), file.c_str()) < 0)
        TRACE_ERROR("CTSAMCaptureDevice::StartTimeShift -> Failed to start the TimeShift record\n");
}

// Stops the decoder, which reads the file, before the recorder that writes it. DestroyGraph asks
// the builder for both stops again, but failures are traced only here. With keepDown the device is
// left without a graph; otherwise the live graph is rebuilt.
void CTSAMCaptureDevice::StopTimeShift(bool keepDown) {
    if (m_pTSBuilder) {
        if (m_pTSBuilder->StopDecode(0) < 0)
            TRACE_ERROR("CTSAMCaptureDevice::StopTimeShift -> Failed to Stop the timeShift Decode\n");
        if (m_pTSBuilder->StopTimeShiftRecord() < 0)
            TRACE_ERROR("CTSAMCaptureDevice::StopTimeShift -> Failed to Stop the timeshift Record\n");
    }
    // How the run ended stays readable until the next start.
    m_bWatchingEvents = false;
    DestroyGraph();
    // Cleared only after DestroyGraph, which takes the builder's graph apart only while the flag
    // is set.
    m_bTimeShiftMode = false;
    if (!keepDown) {
        CAMCaptureDevice::CreateGraph();
        // Reading the source position and setting it again applies it to the newly built graph.
        const CRect crop = GetSourcePosition();
        SetSourcePosition(&crop);
    }
}

// Collects pending graph events while the time-shift graph exists, then answers the stored
// failure, or S_OK. After StopTimeShift it still answers, from the stored value alone.
// m_bFailureTraced keeps repeated polling from tracing the same failure again.
HRESULT CTSAMCaptureDevice::GetTimeShiftFailure() {
    if (m_bTimeShiftMode && m_pFilterGraph)
        ReadGraphEvents();
    // Read once into a local, so the test, the trace and the returned value agree even if the
    // stored value changes meanwhile.
    const HRESULT failure = m_hrCaptureFailure.load();
    if (failure != S_OK && !m_bFailureTraced) {
        m_bFailureTraced = true;
        if (IsDiskFull(failure))
            TRACE_ERROR("CTSAMCaptureDevice::GetTimeShiftFailure -> the time-shift file stopped on a full disk\n");
        else
            TRACE_ERROR("CTSAMCaptureDevice::GetTimeShiftFailure -> HRESULT = %X\n", static_cast<unsigned>(failure));
    }
    return failure;
}

// Passes on the builder's answer as it is, including a negative failure code, so a caller must not
// take every non-zero value for yes. Without a builder the answer is 0.
int CTSAMCaptureDevice::CanPlayFile() {
    if (!m_pTSBuilder)
        return 0;
    // Polled while the file grows: a refused block is seen here at the latest.
    GetTimeShiftFailure();
    const LONG result = m_pTSBuilder->CanPlayFile();
    if (result < 0)
        TRACE_ERROR("CTSAMCaptureDevice::CanPlayFile %X\n", static_cast<unsigned>(result));
    return result;
}

// Plays the file named by m_fileName, the same one StartTimeShift records into, so recording has
// to be under way and CanPlayFile is the way to ask whether playback can begin.
void CTSAMCaptureDevice::StartDecode() {
    if (!m_pTSBuilder)
        return;
    const std::string file(static_cast<LPCSTR>(m_fileName));
    const LONG result = m_pTSBuilder->PlayDecodeFile(file.c_str());
    if (result < 0)
        TRACE_ERROR("CTSAMCaptureDevice::StartDecode -> HRESULT = %X\n", static_cast<unsigned>(result));
}

void CTSAMCaptureDevice::PauseDecode(int mode) {
    if (m_pTSBuilder && m_pTSBuilder->PauseDecode(mode) < 0)
        TRACE_ERROR("CTSAMCaptureDevice::PauseDecode -> Failed to Pause\n");
}

// Pauses the decode graph through its own media control, not through the builder's PauseDecode. A
// missing builder is traced as a failure here, whereas PauseDecode passes over it silently.
void CTSAMCaptureDevice::Pause() {
    CComInterfacePointer<IMediaControl> control;
    if (!m_pTSBuilder || m_pTSBuilder->GetDecodeMediaControl(&control) < 0 || !control || FAILED(control->Pause()))
        TRACE_ERROR("CTSAMCaptureDevice::Pause -> Failed to Pause\n");
}

// Shared path of the replay, step and positioning methods: pause the decoder, read the buffer
// state, announce the seek, compute a target in seconds, set it and run again. B is the buffered
// length, L the live time and P the play position, so the oldest time still in the file is L - B.
// With L = 100 and B = 60 that is 40.
void CTSAMCaptureDevice::MoveDecode(Move move, double t) {
    if (!m_pTSBuilder)
        return;
    CComInterfacePointer<IMediaControl> control;
    CComInterfacePointer<IMediaPosition> position;
    m_pTSBuilder->GetDecodeMediaControl(&control);
    m_pTSBuilder->GetDecodeMediaPosition(&position);
    if (!control || !position)
        return;
    const HRESULT paused = control->Pause();
    double B = 0;
    double L = 0;
    double P = 0;
    LONG behind = 0;
    m_pTSBuilder->GetCircularBufferState(&B, &L, &P, &behind);
    const LONG notified = m_pTSBuilder->NotifySeek();
    const double oldest = L - B;
    const double D = m_instantReplayDelay;
    const double S = m_stepTime;
    double target = 0;
    switch (move) {
    case Move::InstantReplay:
        // Goes back D seconds but not past the oldest time. With oldest 40 and D = 10, P = 80
        // gives 70, while P = 45 has only 5 seconds behind it and gives 40.
        target = D <= P - oldest ? P - D : oldest;
        break;
    case Move::InstantReplayFromLive:
        // Measured from live instead of from the play position: L = 100 and D = 10 give 90, or the
        // oldest time when less than D is buffered.
        target = B - D >= 0 ? L - D : oldest;
        break;
    case Move::BackStep:
        target = S <= P - oldest ? P - S : oldest;
        break;
    case Move::BackStepFromLive:
        target = B - S >= 0 ? L - S : oldest;
        break;
    case Move::ForwardStep:
        // Stays 5 seconds short of live. With L = 100 and S = 10, P = 80 gives 90, but P = 88
        // would give 98 and is held at 95.
        target = P + S < L - 5.0 ? P + S : L - 5.0;
        break;
    case Move::ToLive:
        target = L;
        break;
    case Move::To:
        // Holds the wanted time between the oldest and 5 seconds before live: with L = 100 and B =
        // 60, 20 becomes 40, 97 becomes 95 and 70 stays.
        target = t < oldest ? oldest : (t >= L - 5.0 ? L - 5.0 : t);
        break;
    }
    if (move == Move::ToLive || move == Move::To) {
        // Positioning at live or at a time: a failed NotifySeek ends the move with the decoder paused.
        if (notified < 0) {
            if (move == Move::ToLive)
                TRACE_ERROR("CTSAMCaptureDevice::PositionDecodeToLive -> NotifySeek failed HRESULT = %X\n",
                            static_cast<unsigned>(notified));
            else
                TRACE_ERROR("CTSAMCaptureDevice::SetDecodePosition -> NotifySeek failed HRESULT = %X\n",
                            static_cast<unsigned>(notified));
            return;
        }
        const HRESULT hr = position->put_CurrentPosition(target);
        if (FAILED(hr) && move == Move::ToLive)
            TRACE_ERROR("CTSAMCaptureDevice::PositionDecodeToLive put_CurrentPosition failed hr = %X\n",
                        static_cast<unsigned>(hr));
    } else if (SUCCEEDED(paused)) {
        // Replays and steps do not look at the NotifySeek result; they depend on the pause having
        // been accepted.
        position->put_CurrentPosition(target);
    }
    // Also reached when the position could not be set, so playback resumes rather than staying
    // paused.
    control->Run();
}

// The time argument is read only by Move::To, so the other moves pass 0.
void CTSAMCaptureDevice::InstantReplay() {
    MoveDecode(Move::InstantReplay, 0);
}
void CTSAMCaptureDevice::InstantReplayFromLive() {
    MoveDecode(Move::InstantReplayFromLive, 0);
}
void CTSAMCaptureDevice::BackStep() {
    MoveDecode(Move::BackStep, 0);
}
void CTSAMCaptureDevice::BackStepFromLive() {
    MoveDecode(Move::BackStepFromLive, 0);
}
void CTSAMCaptureDevice::ForwardStep() {
    MoveDecode(Move::ForwardStep, 0);
}
void CTSAMCaptureDevice::PositionDecodeToLive() {
    MoveDecode(Move::ToLive, 0);
}
// The time is on the same scale as the live time and position from GetCircularBufferState, and
// MoveDecode limits it to the playable range.
void CTSAMCaptureDevice::SetDecodePosition(double seconds) {
    MoveDecode(Move::To, seconds);
}

// Without a builder the three times are left untouched and only pOutOfRange is set, to 0, so the
// caller should initialise them.
void CTSAMCaptureDevice::GetCircularBufferState(double* pBuffered, double* pLive, double* pPosition, int* pOutOfRange) {
    LONG behind = 0;
    if (m_pTSBuilder) {
        // The builder holds the figures to what reached the disk and answers its failure.
        const LONG result = m_pTSBuilder->GetCircularBufferState(pBuffered, pLive, pPosition, &behind);
        // A full disk reported by the builder is noted as if the graph had sent an abort event, so
        // it reaches GetTimeShiftFailure the same way as a failure the graph reports itself.
        if (IsDiskFull(result))
            NoteGraphEvent(EC_ERRORABORT, result);
        GetTimeShiftFailure();
    }
    *pOutOfRange = static_cast<int>(behind);
}

// Derived from the file size and the encoder words at 44, 48 and 16. The constructor fills in the
// two audio words, while the one at 16 comes from SetTimeShiftParameters, so the figure follows
// the chosen settings only after that call.
void CTSAMCaptureDevice::GetTotalBufferTime(unsigned int* pSeconds) {
    *pSeconds = static_cast<unsigned int>(
        TSBufferSeconds(m_bufferSize, Word(m_encoderParams, 44), Word(m_encoderParams, 48), Word(m_encoderParams, 16)));
}
