// The builder's decode graph: the time-shift source, the splitter, the decoder and the mixer with its renderer;
// when playback may start, playing, pausing and stopping behind the live recording, and the circular buffer's
// state.
#include "lagline/TSBuilderEngine.h"

#include "TSPinUtilities.h"
#include "timeshift/Trace.h"

#include "com/objbase.h"
#include "dshow/uuids.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using timeshift::Trace;
using namespace timeshift;

void CZedevTSBuilder::OpenReader() {
    // WriteEncoderChunk sends entries only for nonzero counts, so entry 0 reaches the splitter
    // from opening and closing the reader, not from a written block.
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
            // m_hrSource keeps its earlier value on this path, and PrepareDecode goes by that
            // field, not by this return value.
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
            // A video renderer shows its own window when the graph starts unless AutoShow is off;
            // the main program gets the window through GetVideoWindow.
            window->put_AutoShow(0);
            window->put_Visible(0);
            window->Release();
        }
    }
    // The chain's result is kept in m_hrSource instead of being returned, so 0 from here only
    // means that the graph exists.
    m_hrSource = AddDecodeSource();
    return 0;
}

// Works in two ways, chosen by m_bDecodeChain. The first call creates the filters and adds them to
// the graph without connecting them; later calls keep the filters, undo their connections and let
// ConnectDecodeChain join them again.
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
        // ConnectedTo hands over a counted reference, which m_pAudioBranch takes on. It must be
        // asked before the splitter is disconnected below, because an unconnected pin has no peer
        // to report.
        if (audio && audio->ConnectedTo(&branch) == S_OK) {
            SafeRelease(m_pAudioBranch);
            m_pAudioBranch = branch;
        }
        SafeRelease(audio);
        // A connected pin refuses a second connection, so all three filters must be free before
        // the chain is joined again.
        DisconnectFilter(m_pDecodeGraph, m_pSource);
        DisconnectFilter(m_pDecodeGraph, m_pSplitter);
        DisconnectFilter(m_pDecodeGraph, m_pDecoder);
        return ConnectDecodeChain();
    }
    m_lastStepBack = 0;
    if (SUCCEEDED(CoCreateInstance(CLSID_TimeShiftFileSource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   reinterpret_cast<void**>(&m_pSource)))) {
        m_pSource->QueryInterface(IID_ITimeShiftFileSource, reinterpret_cast<void**>(&m_pSourceControl));
        // The callbacks go in before Load, and the reader is opened before it too, so a source
        // that asks for size or data while loading already finds the builder's file behind it.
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
            // This position comes from the decoder's output pin and is what GetCircularBufferState
            // reports; seeking goes through the graph's own m_pDecodePosition.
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
        // The pointer is atomic because WriteChunk loads it on the encoder's output thread while
        // this thread may be building the graph.
        m_pTSSplitter.store(ts);
        // At the growing edge the splitter's reading thread then sleeps until the writer has flushed enough.
        IMotivaTSGrowth* growth = nullptr;
        if (SUCCEEDED(m_pSplitter->QueryInterface(IID_IMotivaTSGrowth, reinterpret_cast<void**>(&growth)))) {
            growth->SetGrowthWait(&CZedevTSBuilder::SourceGrowthWait, this);
            growth->Release();
        }
    }
    // From now on a call takes the reconnecting path at the top, even if one of the filters could
    // not be created.
    m_bDecodeChain = true;
    // Only the decoder's creation decides this result. A missing source or splitter is traced here
    // and turns into -1 from ConnectDecodeChain at the next call.
    return hr;
}

// Joins source, splitter, decoder and mixer from upstream to downstream, since a filter offers
// useful output pins only once its input is connected. Failing at the source ends the work; audio
// trouble does not keep the video from being connected.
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
    // The test does the reconnecting itself: ConnectDirect runs only with an audio pin present and
    // audio enabled. If it succeeds, the branch stays, and the Render call below is skipped.
    if (m_pAudioBranch &&
        (!audio || m_disableAudio != 0 || FAILED(m_pDecodeGraph->ConnectDirect(audio, m_pAudioBranch, nullptr)))) {
        // A stream without audio now, or one the old branch does not take: the branch goes.
        PIN_INFO info{};
        if (SUCCEEDED(m_pAudioBranch->QueryPinInfo(&info)) && info.pFilter) {
            RemoveBranch(m_pDecodeGraph, info.pFilter);
            // QueryPinInfo adds a reference to the filter it reports, which has to be given back
            // here.
            info.pFilter->Release();
        }
        SafeRelease(m_pAudioBranch);
    }
    if (audio && m_disableAudio == 0) {
        if (!m_pAudioBranch)
            hr = m_pDecodeGraph->Render(audio);
    }
    // The branch is remembered only across one reconnection; the next AddDecodeSource finds it
    // again through the splitter's audio pin.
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
        // The peer itself is not needed, only the fact that there is one, so its reference is
        // dropped at once.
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
    // The return value is not needed: m_hrSource tells whether the source step worked, and it must
    // be a failure whenever no graph exists, because the lines below use the graph unchecked.
    BuildDecodeGraph();
    if (SUCCEEDED(m_hrSource)) {
        // Both interfaces are fetched once and kept over later builds until TearDownDecodeGraph
        // releases them.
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

// Answers 1 once enough of the stream exists to start. A file other than the recording needs more
// than 500000 bytes, the recording without a running encoder more than 1000000, and a live
// recording must also have outrun the time-shift delay.
LONG CZedevTSBuilder::CanPlayFile() {
    LONGLONG size = SourceSize(this);
    if (!IsRecordFile(m_decodeFile))
        return size > 500000 ? 1 : 0;
    if (!m_pEncoderControl)
        return size > 1000000 ? 1 : 0;
    // Both start at 0, so if the status call leaves them unset, the delay tests below fail and
    // playback waits.
    LONGLONG frames = 0, time = 0;
    GetEncoderStatus(&frames, nullptr, &time, nullptr, nullptr);
    auto frames32 = static_cast<std::int32_t>(frames);
    auto time32 = static_cast<std::int32_t>(time);
    // The delay is in seconds, the encoder's stream time in milliseconds.
    auto delay = static_cast<std::int32_t>(m_timeShiftDelay);
    // The product is formed in 64 bits, as the delay times 1000 can pass the 32-bit range before
    // it is cut back.
    auto delayMs = static_cast<std::int32_t>(static_cast<std::int64_t>(m_timeShiftDelay) * 1000);
    // A delay of 5 needs more than 150 frames and more than 5000 ms. The factor is 30 whatever the
    // real rate, so at 25 frames per second this test passes only after 6 seconds.
    if (m_pDecodeGraph && frames32 > delay * 30 && time32 > delayMs)
        return 1;
    // The other way in drops the frame count and asks for bytes instead, so it also serves when no
    // decode graph exists yet.
    return size > 1000000 && time32 > delayMs ? 1 : 0;
}

// Changes the file to decode and, if a source exists, moves the chain over to it, running again
// afterwards if it was playing. PlayDecodeFile is the call that starts playback.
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
            // Filters can be disconnected and joined only while stopped, so the graph must stop
            // before AddDecodeSource reconnects it.
            if ((state == 2 || state == 4) && m_pDecodeControl)
                m_pDecodeControl->Stop();
            OpenReader();
            IFileSourceFilter* load = nullptr;
            if (SUCCEEDED(m_pSource->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&load)))) {
                // The temporary string lives until the end of this full statement, so the pointer
                // holds for the whole Load call.
                load->Load(reinterpret_cast<LPCOLESTR>(Wide(m_decodeFile).substr(0, 260).c_str()), nullptr);
                load->Release();
            }
            if (m_bDecodeChain)
                AddDecodeSource();
            if (state == 2 && m_pDecodeControl)
                m_pDecodeControl->Run();
        }
    }
    // A null name selects the recording. Only the name is set in that case; the reader takes it up
    // at the next OpenReader.
    std::snprintf(m_decodeFile, sizeof m_decodeFile, "%s", fileName ? fileName : m_recordFile);
    return 0;
}

// Returns the decode state, not an error code: 2 is playing, 4 paused, 1 stopped, 5 a new file
// given to an existing source, 0 torn down. A caller sees that playback did not start by getting
// something other than 2.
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
        // Circular reading is for the recording, whose file can wrap; replaying any other file
        // under the same name leaves it off.
        m_file.SetCircularRead(IsRecordFile(m_decodeFile));
    }
    if (m_decodeState == 2)
        return 2;
    // Too little stream is no error: the state goes back unchanged, and the caller can ask again
    // later.
    if (CanPlayFile() != 1 && !(m_decodeState == 4 && CanPlayFile() == 1))
        return m_decodeState;
    // The decoder is about to feed the mixer, so the encoder's live pictures are taken off it
    // first; PauseDecode and StopDecode can put them back.
    if (m_pEncoderControl)
        m_pEncoderControl->SetMixer(nullptr);
    // Resuming from a pause skips the rebuilding and the rewind, so playback goes on where it was
    // held.
    if (m_decodeState != 4) {
        if (PrepareDecode() < 0)
            return m_decodeState;
        // Pausing first cues the graph, so the seek to the start is done before any picture runs.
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

// While playing, a kind other than 0 may put live pictures on the mixer, held still for kind 2 and
// moving otherwise. While not playing, kind 2 holds the live picture, kind 3 releases it, and
// other kinds change nothing.
LONG CZedevTSBuilder::PauseDecode(LONG kind) {
    Trace("CZedevTSBuilder::PauseDecode\n");
    if (m_decodeState == 2) {
        if (m_pDecodeControl)
            m_pDecodeControl->Pause();
        if (m_pEncoderControl && m_pMixerControl && kind != 0 && m_bLiveThroughMixer) {
            // The decode graph is paused by now, so the encoder and the decoder do not both feed
            // the mixer.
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
    // With nothing playing or paused there is no graph to stop; only the reader is reset, and 0
    // tells the caller so.
    if (m_decodeState != 2 && m_decodeState != 4) {
        m_file.ResetReader();
        return 0;
    }
    // The rewind is done on a paused graph before the stop, so the graph is left at the start of
    // the stream.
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
    if (!m_pDecodeGraph || FAILED(m_pDecodeGraph->QueryInterface(IID_IVideoWindow, reinterpret_cast<void**>(window)))) {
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
    // The caller receives a reference of its own and must release it; the other interface getters
    // here work the same way.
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

// Reports the buffer in seconds, but is more than a getter: a call can also seek the running
// playback back, so how often it is polled matters.
LONG CZedevTSBuilder::GetCircularBufferState(double* buffer, double* total, double* position, LONG* behind) {
    double rate = FrameRate();
    LONGLONG encoded = 0, inserted = 0;
    const LONG status = GetEncoderStatus(&encoded, &inserted, nullptr, nullptr, nullptr);
    // A full disk is the one encoder status passed on; the figures are still filled in then, and
    // other statuses count as 0.
    const LONG result = status == HRESULT_FROM_WIN32(ERROR_DISK_FULL) ? status : 0;
    // Encoded and inserted frames both take up stream time: 8900 + 100 frames at 25 per second
    // make 360 seconds.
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
    // Without a decoder position there is nothing to compare, so position and behind are left
    // untouched.
    if (!m_pDecoderPosition)
        return result;
    double now = 0;
    m_pDecoderPosition->get_CurrentPosition(&now);
    if (position)
        *position = now;
    else
        now = 0;
    // With 3600 seconds in total and 1800 buffered, the oldest readable moment is 1800; a position
    // of 1700 has been overtaken and gives 1.
    if (behind)
        *behind = now < totalSeconds - bufferSeconds ? 1 : 0;
    // The step comes due when the total has grown by more than 21600 seconds, six hours, since the
    // last one. The mark moves even when nothing is playing, which skips that step.
    // AddDecodeSource sets it back to 0.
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
        // The mixer takes whole rates only, so 1.5 reaches it as 1.
        if (m_pMixerControl)
            m_pMixerControl->SetRate(static_cast<LONG>(rate));
        return 0;
    }
    // When a rate such as 8 is refused, the graph is tried at 2 while the mixer is still told 8.
    // The -1 says that the requested rate was not taken, even if the fallback was.
    if (SUCCEEDED(m_pDecodePosition->put_Rate(2.0)) && m_pMixerControl)
        m_pMixerControl->SetRate(static_cast<LONG>(rate));
    return -1;
}

void CZedevTSBuilder::TearDownDecodeGraph() {
    m_decodeState = 0;
    m_bDecodeChain = false;
    SafeRelease(m_pAudioBranch);
    // Streaming has to end before the interfaces and filters are let go.
    if (m_pDecodeControl)
        m_pDecodeControl->Stop();
    SafeRelease(m_pDecoderPosition);
    SafeRelease(m_pDecodePosition);
    SafeRelease(m_pDecodeControl);
    IMotivaTSGrowth* growth = nullptr;
    if (m_pSplitter && SUCCEEDED(m_pSplitter->QueryInterface(IID_IMotivaTSGrowth, reinterpret_cast<void**>(&growth)))) {
        // The splitter's wait callback carries this builder as its context, so it is withdrawn
        // before the splitter is released.
        growth->SetGrowthWait(nullptr, nullptr);
        growth->Release();
    }
    SafeRelease(m_pSplitter);
    SafeRelease(m_pSourceControl);
    SafeRelease(m_pSource);
    SafeRelease(m_pDecoder);
    if (m_pDecodeGraph) {
        // The builder's mixer pointer is not released here, so BuildDecodeGraph can put the same
        // mixer into a new graph.
        RemoveAllFilters(m_pDecodeGraph);
        SafeRelease(m_pDecodeGraph);
    }
    // If the next build cannot create a graph, this failure keeps PrepareDecode from querying a
    // null one.
    m_hrSource = E_FAIL;
}
