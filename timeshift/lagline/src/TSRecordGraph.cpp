// The builder's record graph: the capture filters and the encoder, the capture format, the connections for
// preview and for recording, starting and stopping them, the encoder's status and the graph's release.
#include "lagline/TSBuilderEngine.h"

#include "TSDvChain.h"
#include "TSPinUtilities.h"
#include "timeshift/Trace.h"

#include "codeckit/ZMXConfig.h"
#include "com/objbase.h"
#include "dshow/mtype.h"
#include "dshow/uuids.h"

#include <algorithm>
#include <cstring>
#include <vector>

using timeshift::Trace;
using namespace timeshift;

// Builds and drives the DirectShow graph that takes video and audio from capture filters into an
// MPEG encoder, either for preview or for recording to the time-shift file. InitGraph must run
// first, then AddSourceCapFilters, which also puts the encoder in the graph. After that, starting
// a preview or a recording negotiates the capture format, connects the pins and runs the graph.
// The first successful connection sets m_bCaptureConnected, and later starts reuse the connected
// graph and mainly renegotiate formats. Encoder output reaches the builder through a callback
// installed for recording and detached for preview. ReleaseGraph undoes all of it and resets the
// state, so that InitGraph can be called again.
TELVIO_DS_GUID(CLSID_DvVideoDecoder, 0x64737664, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71)

namespace timeshift {

// True when the video capture filter has a "DV A/V Out" pin. Picture and sound then share that one
// pin, so the separate audio filter and the capture pin's own format interfaces are left aside.
bool g_dvSource = false;
// The DV splitter and decoder live at namespace scope, not in the builder, so builders in one
// process share them. AddEncoder creates them on demand, and ReleaseGraph releases them and sets
// them back to null.
IBaseFilter* g_dvSplitter = nullptr;
IBaseFilter* g_dvDecoder = nullptr;

} // namespace timeshift

namespace {

// Bit depth for each FOURCC that CaptureFormat may force on the capture pin. A requested code that
// is not listed here leaves the pin's own compression and depth as they were.
const struct {
    const char* requested;
    WORD bits;
} kFourccTable[] = {{"I420", 12}, {"Y411", 12}, {"IYUV", 12}, {"YV12", 12}, {"Y41P", 12}, {"YVU9", 10},
                    {"YUY2", 16}, {"YVYU", 16}, {"VYUY", 16}, {"UYVY", 16}, {"cyuv", 16}};

} // namespace

// Turns mode into flags, then creates the mixer and the empty record graph. Mode 8 means no video
// output, and 16 and above keeps the live picture off the mixer: 16 gives playback mode 0, 17
// gives playback mode 1. Other values become the playback mode themselves. Returns 0, or -1 on
// failure or when a graph already exists.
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
    // A mixer kept from an earlier call is reused. One that cannot be created is tolerated, and
    // the graph is still built; one that reports no overlay ends the call.
    if (m_bVideoOutput && !m_pMixer) {
        if (SUCCEEDED(CoCreateInstance(CLSID_ZedevMixer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                       reinterpret_cast<void**>(&m_pMixer)))) {
            m_pMixer->QueryInterface(IID_IVuzidEzera, reinterpret_cast<void**>(&m_pMixerControl));
            // A format of all zeros serves here as a probe: an answer of 2 is taken as no overlay,
            // and both mixer pointers are dropped before returning.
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
        // The caller gets a reference of its own and has to release it; the builder keeps the
        // other one until ReleaseGraph.
        m_pRecordGraph->AddRef();
        *graph = m_pRecordGraph;
    }
    return 0;
}

// Adds the capture filters, reads the video format and then adds the encoder. Video is required,
// audio may be null. A filter that is already held is kept, so a second call does not replace it.
// The result is -2 without video or graph and 0 otherwise, whatever AddEncoder answers.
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
        // This interface has to be fetched before CaptureFormat, which settles width, height and
        // FOURCC. The mixer is told those values afterwards, so that both sides work with the same
        // picture.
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
    // A DV source carries its sound in the same stream, so a separate audio filter is taken only
    // for other sources.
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

// Writes the builder's channel count, sample size and rate into the audio pin's current format.
// The pin's own block is edited, not a new one, so fields not touched here keep the driver's
// values. GetFormat allocates the block, and it must be freed on each path that received one.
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
        // Bytes for one sample across the channels, needed by the next line. 16 bits in stereo
        // give 16 / 8 * 2 = 4, and at 44100 samples per second that makes 176400 bytes per second.
        wfx->nBlockAlign = static_cast<WORD>(m_bits / 8 * m_channels);
        wfx->nAvgBytesPerSec = static_cast<DWORD>(m_samplesPerSecond) * wfx->nBlockAlign;
        m_pAudioConfig->SetFormat(mt);
    }
    DeleteMediaType(mt);
}

// Puts the encoder, and for DV the splitter and decoder, into the graph without connecting
// anything. It does nothing and returns 0 once the graph is connected, previewing or recording.
// The failures are told apart: -2 no video filter, -3 audio expected but missing, -4 no encoder.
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
        // The wide string is a temporary that lives until the end of this statement, so the
        // pointer is good for this call only and must not be kept.
        sink->SetFileName(reinterpret_cast<LPCOLESTR>(Wide(m_recordFile).c_str()), nullptr);
        sink->Release();
    }
    IPin* dv = nullptr;
    FindPin(m_pVideoCap, "DV A/V Out", &dv);
    if (dv) {
        dv->Release();
        if (!g_dvSplitter && SUCCEEDED(CoCreateInstance(CLSID_DVSplitter, nullptr, CLSCTX_INPROC_SERVER,
                                                        IID_IBaseFilter, reinterpret_cast<void**>(&g_dvSplitter))))
            m_pRecordGraph->AddFilter(g_dvSplitter, u"DV Splitter");
        if (!g_dvDecoder && SUCCEEDED(CoCreateInstance(CLSID_DvVideoDecoder, nullptr, CLSCTX_INPROC_SERVER,
                                                       IID_IBaseFilter, reinterpret_cast<void**>(&g_dvDecoder))))
            m_pRecordGraph->AddFilter(g_dvDecoder, u"DV Video Decoder");
        // Both helper filters must exist before the source counts as DV here, because
        // ConnectForPreview leads the picture through the two of them.
        if (g_dvSplitter && g_dvDecoder)
            g_dvSource = true;
    }
    if (m_pVideoPort)
        m_pRecordGraph->AddFilter(m_pVideoPort, u"Video Port");
    return 0;
}

// Takes the capture pin's current format, puts in the wanted FOURCC and size and offers it back.
// Returns 0 when the pin accepted it, -10 when it refused, and -1 when there is no format to read
// or the source is DV. Callers set the frame interval only after a 0.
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
        // With no size chosen yet, the pin's size becomes the builder's. A negative biHeight marks
        // a top-down bitmap, so the sign is removed before it is stored as a height.
        if (m_width < 1 || m_height < 1) {
            m_width = b.biWidth;
            m_height = b.biHeight < 0 ? -b.biHeight : b.biHeight;
        } else {
            b.biWidth = m_width;
            b.biHeight = m_height;
        }
        // Rows are rounded up to a multiple of 4 bytes. At 352 x 240 with 12 bits, (352 * 12 + 31)
        // / 32 is 132, times 4 is 528 bytes per row, times 240 is 126720. Compression, depth and
        // size must be final before this line, and the subtype is derived from the same header.
        b.biSizeImage = static_cast<DWORD>(((b.biWidth * b.biBitCount + 31) / 32) * 4 *
                                           (b.biHeight < 0 ? -b.biHeight : b.biHeight));
        mt->majortype = MEDIATYPE_Video;
        mt->subtype = GetBitmapSubtype(&b);
        mt->lSampleSize = b.biSizeImage;
        // After a refusal the pin still has a format of its own. Its size is read back into the
        // builder, so that later users of m_width and m_height match what the pin delivers.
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

// Sets the time per picture in units of 100 ns: 400000 is 25 pictures per second, 333667 is about
// 29.97 and also the default. Code 3 in m_params wins, then code 4 in either place, then code 3 in
// m_frameRateCode. So m_params 4 with m_frameRateCode 3 still gives 333667.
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

// Breaks and remakes the capture pin's existing connection, so that a format set since then is
// negotiated with the peer. An unconnected pin is left alone.
void CZedevTSBuilder::ReconnectCapturePin() {
    if (!m_pRecordGraph || !m_pVideoCap)
        return;
    IPin* pin = nullptr;
    if (FindPinByCategory(m_pVideoCap, PIN_CATEGORY_CAPTURE, &pin) == 0) {
        IPin* peer = nullptr;
        if (pin->ConnectedTo(&peer) == S_OK) {
            // The peer was asked for only to learn that a connection exists; ConnectedTo added a
            // reference, which is given back at once.
            peer->Release();
            m_pRecordGraph->Reconnect(pin);
        }
        pin->Release();
    }
}

// Switches the encoder to mode 2 and joins the sources to it. On a graph already connected it only
// renews format and mixer size. Returns 0 on success and a negative value otherwise; just the
// picture's path decides this, as a missing audio connection does not fail the preview.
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
    // The DV path runs from the camera's pin to the splitter, from its video pin to the decoder,
    // and from the decoder's output to the encoder. Each link has to exist before the next pin is
    // looked up, since a splitter commonly offers its output pins only after its input is
    // connected.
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
            // The last argument is 1 for sound and 0 for the picture wherever the encoder is
            // connected in this code.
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
        // A video port filter that cannot be connected is taken out of the graph again, so that it
        // does not stand there unconnected when the graph runs. The builder still holds its
        // reference.
        if (!vp || FAILED(ConnectPins(m_pRecordGraph, m_pVideoPort, vp, 0)))
            m_pRecordGraph->RemoveFilter(m_pVideoPort);
        SafeRelease(vp);
    }
    BuildDecodeGraph();
    // From here on both connect methods take their short path, until ReleaseGraph clears the
    // flags.
    m_bCaptureConnected = m_bCaptureConnected2 = true;
    m_decodeState = 1;
    return 0;
}

// The counterpart of ConnectForPreview with encoder mode 0. A connected graph, for instance after
// a preview, only gets the current file name and a renewed capture connection. Otherwise the file
// name is handed over before the encoder is connected.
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

// Opens the writer, connects for recording and installs the callback that receives the encoder's
// output. The capture and audio links are then made afresh, so that they carry the formats just
// set. A negative result leaves the writer open, and StartRecord closes it.
LONG CZedevTSBuilder::ConnectRecordGraph() {
    if (IMotivaTSSplitter* s = m_pTSSplitter.load())
        s->AddGopIndexEntry(0, 0);
    m_bAbortSent = false;
    // The writer is opened before the graph is touched, so a file that cannot be created ends the
    // attempt with the connections unchanged.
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
        // The audio pin is disconnected first, then given its format, then connected again, so the
        // new connection is negotiated with the new format.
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

// Returns 1 when the preview runs, including when it ran already, and 0 when it could not be
// started. StopPreview counts the other way round: there 0 is the good result.
LONG CZedevTSBuilder::StartPreview() {
    Trace("CZedevTSBuilder::StartPreview\n");
    if (m_bPreview)
        return 1;
    if (ConnectForPreview() < 0 || !m_bCaptureConnected)
        return 0;
    m_pEncoderControl->SetMode(2);
    // A recording installs OnEncoderOutput, and the same encoder is reused here, so the callback
    // is removed to keep preview data away from it.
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

// Detaches the mixer, stops the capture stream, then the graph, then the encoder. Returns 1 only
// if the graph refused to stop, and 0 otherwise, also when there was no preview.
LONG CZedevTSBuilder::StopPreview() {
    Trace("CZedevTSBuilder::StopPreview\n");
    if (!m_pRecordGraph || !m_bPreview || !m_bCaptureConnected)
        return 0;
    if (m_pMixerControl && m_pEncoderControl)
        m_pEncoderControl->SetMixer(nullptr);
    IAMStreamControl* stream = nullptr;
    if (FindPinInterface(PIN_CATEGORY_CAPTURE, m_pVideoCap, IID_IAMStreamControl, reinterpret_cast<void**>(&stream)) ==
        0) {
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

// Ends a preview, connects for recording, sets up the encoder and runs the graph last. Returns 1
// when recording, also if it was already, and 0 on failure. It does not touch m_recordState;
// StartTimeShiftRecord does that.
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
    // Parameters and callbacks are given to the encoder and mixer before Run, so they are in place
    // when the first sample arrives.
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
    if (FindPinInterface(PIN_CATEGORY_CAPTURE, m_pVideoCap, IID_IAMStreamControl, reinterpret_cast<void**>(&stream)) ==
        0) {
        REFERENCE_TIME never = MAX_TIME, zero = 0;
        // A stop time of MAX_TIME cancels a stop requested earlier. StopPreview and
        // StopTimeShiftRecord both request an immediate one on this pin, which would otherwise
        // still hold back the stream.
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

// The public way into a recording: stores name and parameters, starts, and marks state 4. A null
// name or block keeps the earlier one. Unlike StartRecord it returns 0 when a recording is already
// running.
LONG CZedevTSBuilder::StartTimeShiftRecord(const ENCODER_PARAMS* block, LPCSTR fileName) {
    Trace("CZedevTSBuilder::StartTimeShiftRecord\n");
    if (m_recordState == 4)
        return 0;
    if (fileName) {
        // The name needs room for its terminating zero, so a length equal to the buffer size is
        // refused too. It is rejected whole, since a shortened name would point to another file.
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

// Ends the playback side of a recording: the mixer is detached, a decode graph in state 2 or 4 is
// stopped, and the source is told that no more data will come. It leaves the record graph and the
// file to the caller.
void CZedevTSBuilder::StopRecordCore() {
    if (m_pEncoderControl)
        m_pEncoderControl->SetMixer(nullptr);
    if ((m_decodeState == 2 || m_decodeState == 4) && m_pDecodeControl)
        m_pDecodeControl->Stop();
    if (m_pSourceControl)
        m_pSourceControl->RecordingStopped();
    m_decodeState = 3;
}

// Stops in the direction of the data: playback, capture pins, graph, encoder and last the file.
// Returns 1 after stopping and 0 when no recording was running. The connections stay, so the next
// start is a short one.
LONG CZedevTSBuilder::StopTimeShiftRecord() {
    Trace("CZedevTSBuilder::StopTimeShiftRecord\n");
    if (m_recordState != 4)
        return 0;
    StopRecordCore();
    IAMStreamControl* stream = nullptr;
    if (FindPinInterface(PIN_CATEGORY_CAPTURE, m_pVideoCap, IID_IAMStreamControl, reinterpret_cast<void**>(&stream)) ==
        0) {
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
    // Closed only after the graph and the encoder have been told to stop, since the encoder's
    // output is what the recording consists of.
    m_file.CloseWriter();
    m_bRecordConnected = false;
    m_recordState = 1;
    return 1;
}

LONG CZedevTSBuilder::SetVideoPortFilter(IBaseFilter* filter) {
    // The new reference is taken before the old one is dropped, so passing the filter already held
    // cannot destroy it in between. Null simply clears the filter.
    if (filter)
        filter->AddRef();
    SafeRelease(m_pVideoPort);
    m_pVideoPort = filter;
    return 0;
}

// Finds by bisection the last index entry whose position is already flushed and counts 12 pictures
// per entry. Entries must not decrease for this to work. Entry 0 is assumed and never tested, so
// an empty index gives 0.
LONGLONG CZedevTSBuilder::FramesOnDisk() const {
    const LONGLONG flushed = m_file.TotalFlushed();
    LONGLONG low = 0, high = std::min<LONGLONG>(m_file.IndexCount(), CTSGrowingFile::kIndexCapacity - 1);
    while (low < high) {
        // Rounding up makes each pass shrink the range, even with low and high adjacent. From 0 to
        // 4, mid is 2; if that is flushed, mid is then 3; if that is not, high becomes 2 and the
        // result is 24.
        const LONGLONG mid = (low + high + 1) / 2;
        if (m_file.IndexEntry(mid) <= flushed)
            low = mid;
        else
            high = mid - 1;
    }
    return low * 12;
}

// Copies the encoder's counters to whichever pointers are not null. Returns -1 without an encoder,
// leaving the outputs untouched, and a disk-full HRESULT after a failed write, with the outputs
// still filled in.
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
        // Picture count turned into milliseconds: 24 pictures at 25 per second are 960 ms. The
        // smaller value is kept, so the time never exceeds what the encoder reported.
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

// The filters are collected before the first is removed, because changing the graph puts a running
// enumerator out of step. Each one listed carries a reference from Next, given back after its
// removal.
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

// Stops a recording, then playback, then takes down both graphs and drops each interface held. It
// copes with a builder that is only partly set up, and InitGraph succeeds again afterwards because
// m_pRecordGraph is null.
LONG CZedevTSBuilder::ReleaseGraph() {
    Trace("CZedevTSBuilder::ReleaseGraph\n");
    if (m_bRecordConnected || m_recordState == 4)
        StopTimeShiftRecord();
    // The pull thread reads through the reader until the decode graph has stopped.
    if (m_pDecodeControl)
        m_pDecodeControl->Stop();
    CloseReader();
    m_file.CloseWriter();
    // The pointer is swapped for null before the teardown, so whoever loads it from now on finds
    // nothing. The reference itself is dropped only after the decode graph is gone.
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
        // The callback was registered with this builder's address, so it is removed before the
        // encoder is let go, in case someone else still holds a reference to the encoder.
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
