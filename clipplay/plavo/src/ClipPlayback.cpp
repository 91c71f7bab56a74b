/*
 * Plays cut lists of video and audio segments through a DirectShow graph whose source filter is
 * chosen by the video format. The constructor builds the graph, the source and the lists, AddFile
 * appends trimmed segments, Prepare hands the filled lists to the source and renders its pins, and
 * Play starts the graph at a frame. A watcher thread in Task waits for graph events or the quit
 * event, and either restarts a looping play or reports the end to the host. m_lock guards the
 * state that the host's calls and the watcher share.
 */
#include "ClipPlayback.h"

#include "clistel/AudioClipElement.h"
#include "clistel/ClipList.h"
#include "clistel/IClipListSource.h"
#include "clistel/VideoClipElement.h"
#include "com/oleauto.h"
#include "threads/WaitFunctions.h"
#include "threads/Win32AutoLock.h"
#include "threads/Win32HandleSyncObject.h"

#include <com/objbase.h>
#include <dshow/evcode.h>
#include <dshow/uuids.h>

#include <cstring>
#include <new>

namespace {

// {324A4321-4C74-11D1-84EB-444553540000}
constexpr CLSID kClipListSource = {0x324A4321, 0x4C74, 0x11D1, {0x84, 0xEB, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
// {25855F40-D680-11D0-9BE9-0020AF39E2AE}
constexpr CLSID kAviSource = {0x25855F40, 0xD680, 0x11D0, {0x9B, 0xE9, 0x00, 0x20, 0xAF, 0x39, 0xE2, 0xAE}};
constexpr DWORD kDmb1 = telvio::dshow::Fourcc('d', 'm', 'b', '1');
constexpr size_t kMaxName = 259;

// Success codes other than S_OK pass here, so a caller that minds a partial success has to test
// for it, as Prepare does after Render.
void ThrowIfFailed(HRESULT hr) {
    if (FAILED(hr))
        throw CDirectShowManagerException(hr);
}

} // namespace

CClipPlayback::CClipPlayback(HWND hWnd, const BITMAPINFOHEADER& video, const WAVEFORMATEX& /*audio*/, double rate)
    : m_hWnd(hWnd), m_rate(rate), m_bClipFilter(video.biCompression == kDmb1) {
    // A constructor that throws gets no destructor call, so the handler below undoes what was
    // built so far. The cleanup tolerates null pointers and can therefore run on a half-built
    // object.
    try {
        m_pGraph = new CDirectShowManager;
        {
            CComInterfacePointer<IGraphBuilder> graph(m_pGraph->GetGraphBuilder());
            ThrowIfFailed(graph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&m_pEvents)));
            ThrowIfFailed(graph->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(&m_pPosition)));
        }
        ThrowIfFailed(CoCreateInstance(m_bClipFilter ? kClipListSource : kAviSource, nullptr, CLSCTX_INPROC_SERVER,
                                       IID_IBaseFilter, reinterpret_cast<void**>(&m_pSource)));
        HRESULT hr = S_OK;
        m_pVideoList = new CClipList("Video Trimora", &hr);
        m_pVideoList->AddRef();
        m_pAudioList = new CClipList("Audio Trimora", &hr);
        m_pAudioList->AddRef();
        // The watcher starts last because Task uses m_pEvents without a null test.
        Create(false);
    } catch (...) {
        Shutdown();
        if (m_pSource)
            m_pSource->Release();
        ReleaseGraphInterfaces();
        delete m_pGraph;
        throw;
    }
}

CClipPlayback::~CClipPlayback() {
    // After a close from the end callback Shutdown has already run, and this call returns at once.
    Shutdown();
    // The watcher ends before what it watches goes.
    if (GetHandle())
        Wait(INFINITE);
    if (m_pSource)
        m_pSource->Release();
    m_pSource = nullptr;
    ReleaseGraphInterfaces();
    delete m_pGraph;
    m_pGraph = nullptr;
}

void CClipPlayback::ReleaseGraphInterfaces() {
    if (m_pPosition)
        m_pPosition->Release();
    m_pPosition = nullptr;
    if (m_pEvents)
        m_pEvents->Release();
    m_pEvents = nullptr;
}

void CClipPlayback::SetPosition(double seconds) {
    ThrowIfFailed(m_pPosition->put_CurrentPosition(seconds));
}

void CClipPlayback::StopGraph() {
    // Cleared before the graph is asked to stop, so even if Stop throws, the watcher drops
    // whatever the graph still queues.
    m_bPlaying = false;
    m_pGraph->Stop();
}

void CClipPlayback::DiscardEvents() {
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    // The timeout of 0 ends the loop as soon as the queue is empty instead of waiting for another
    // event.
    while (m_pEvents->GetEvent(&code, &p1, &p2, 0) == S_OK)
        m_pEvents->FreeEventParams(code, p1, p2);
}

void CClipPlayback::StartAt(double seconds) {
    SetPosition(seconds);
    // What the graph queued before this start belongs to an earlier play: a completion left from it would end
    // this one at once.
    DiscardEvents();
    m_pGraph->Start();
    // The caller holds m_lock, so a completion queued right after Start stays unread until this
    // flag is set, and then counts as the end of this play.
    m_bPlaying = true;
}

void CClipPlayback::Shutdown() {
    CWin32AutoLock lock(&m_lock);
    // Only the first call gets through, so the lists are released once although Destroy and the
    // destructor may both come here.
    if (m_bShutDown.exchange(true))
        return;
    if (m_pGraph) {
        // A graph that fails to stop must not keep the lists from being released or the watcher
        // from being told to quit.
        try {
            StopGraph();
        } catch (const CBaseException&) {
        }
    }
    if (m_pSource) {
        IClipListSource* source = nullptr;
        if (SUCCEEDED(m_pSource->QueryInterface(IID_IClipListSource, reinterpret_cast<void**>(&source)))) {
            AM_MEDIA_TYPE mt{};
            mt.majortype = MEDIATYPE_Video;
            source->SetClipList(nullptr, &mt);
            mt.majortype = MEDIATYPE_Audio;
            source->SetClipList(nullptr, &mt);
            source->Release();
        }
    }
    if (m_pVideoList)
        m_pVideoList->Release();
    if (m_pAudioList)
        m_pAudioList->Release();
    m_pVideoList = m_pAudioList = nullptr;
    m_quit.Set();
}

// Start of a frame in 100 ns units with the fraction cut off: at 29.97 frames per second frame 30
// comes to 10010010.01 and is returned as 10010010. The rate must not be zero.
LONGLONG CClipPlayback::FrameTime(UINT frame) const {
    return static_cast<LONGLONG>(static_cast<double>(frame) * 1e7 / m_rate);
}

bool CClipPlayback::AddFile(int type, LPCSTR name, UINT in, UINT out) {
    CWin32AutoLock lock(&m_lock);
    // A name longer than a path may be is refused, never cut to another name; an element must last.
    if (m_bShutDown || !name || !name[0] || std::strlen(name) > kMaxName || out <= in)
        return false;
    const std::u16string wide = telvio::com::AnsiToWide(name);
    // The out frame is the first one not played: 30 to 60 at 29.97 gives 10010010 to 20020020,
    // thirty frames lasting 10010010 units.
    const LONGLONG trimIn = FrameTime(in), trimOut = FrameTime(out), duration = trimOut - trimIn;
    if (duration <= 0)
        return false;
    HRESULT hr = S_OK;
    if (type == 1) {
        auto* e = new (std::nothrow)
            CVideoClipElement("Video Element", &hr, duration, wide.c_str(), trimIn, trimOut, 0, FALSE);
        if (!e)
            return false;
        // Nothing else owns the element before Append, so one whose construction failed is deleted
        // here.
        if (FAILED(hr)) {
            delete e;
            return false;
        }
        return SUCCEEDED(m_pVideoList->Append(e));
    }
    if (type == 2) {
        auto* e = new (std::nothrow)
            CAudioClipElement("Audio Element", &hr, duration, wide.c_str(), trimIn, trimOut, 0, FALSE, FALSE);
        if (!e)
            return false;
        if (FAILED(hr)) {
            delete e;
            return false;
        }
        return SUCCEEDED(m_pAudioList->Append(e));
    }
    return false;
}

// Returns false only after Shutdown; a source or render failure throws, which WithPlayback turns
// into the export's failure value.
bool CClipPlayback::Prepare(UPB_END_CALLBACK callback) {
    CWin32AutoLock lock(&m_lock);
    if (m_bShutDown)
        return false;
    m_callback = callback;
    m_pGraph->AddFilter(m_pSource);
    CComInterfacePointer<IClipListSource> source;
    ThrowIfFailed(m_pSource->QueryInterface(IID_IClipListSource, reinterpret_cast<void**>(&source)));
    REFERENCE_TIME duration = 0;
    m_pVideoList->GetDuration(&duration);
    if (duration > 0) {
        AM_MEDIA_TYPE mt{};
        mt.majortype = MEDIATYPE_Video;
        // For the cut-list filter this field carries the frame rate times 1000 rather than a yes
        // or no: 25 frames per second goes in as 25000.
        if (m_bClipFilter)
            mt.bTemporalCompression = static_cast<BOOL>(m_rate * 1000);
        ThrowIfFailed(source->SetClipList(m_pVideoList, &mt));
    }
    m_pAudioList->GetDuration(&duration);
    if (duration > 0) {
        AM_MEDIA_TYPE mt{};
        mt.majortype = MEDIATYPE_Audio;
        ThrowIfFailed(source->SetClipList(m_pAudioList, &mt));
    }
    CComInterfacePointer<IEnumPins> pins;
    ThrowIfFailed(m_pSource->EnumPins(&pins));
    for (;;) {
        IPin* pin = nullptr;
        HRESULT hr = pins->Next(1, &pin, nullptr);
        if (hr != S_OK)
            break;
        {
            CComInterfacePointer<IGraphBuilder> graph(m_pGraph->GetGraphBuilder());
            hr = graph->Render(pin);
        }
        pin->Release();
        // Render can succeed in part with a code other than S_OK. That counts as a failure too,
        // and E_FAIL replaces the success code so that the exception carries an error.
        if (hr != S_OK)
            throw CDirectShowManagerException(FAILED(hr) ? hr : E_FAIL);
    }
    try {
        m_pGraph->SetVideoParent(m_hWnd);
        if (m_hWnd)
            FitVideo();
    } catch (const CBaseException&) {
    }
    return true;
}

// Prepare calls this with m_lock already held, so the lock has to admit its owner again.
void CClipPlayback::FitVideo() {
    CWin32AutoLock lock(&m_lock);
    if (!m_hWnd || m_bShutDown)
        return;
    RECT rc = {};
    GetClientRect(m_hWnd, &rc);
    m_rcApplied = rc;
    m_pGraph->SetVideoDestination(rc);
}

void CClipPlayback::Play(UINT frame, bool loop) {
    CWin32AutoLock lock(&m_lock);
    if (m_bShutDown)
        throw CDirectShowManagerException(E_FAIL);
    m_bLoop = loop;
    // StartAt sets the flag only once the graph has started, so if it throws, no play is left
    // marked as running.
    m_bPlaying = false;
    // The frame's time as the segments have it, so that a play at a segment's first frame does not land in the
    // one before (the graph rounds the seconds to the nearest unit).
    StartAt(static_cast<double>(FrameTime(frame)) / 1e7);
}

void CClipPlayback::Stop() {
    CWin32AutoLock lock(&m_lock);
    if (m_bShutDown)
        throw CDirectShowManagerException(E_FAIL);
    StopGraph();
}

// At 29.97 frame 7 starts at 2335669 units, and 0.2335669 s times the rate is 6.999999993; the
// added 1e-4 lifts it to 7. Cutting loses less than one unit, about 0.000003 of a frame at this
// rate, far inside that margin.
int CClipPlayback::GetCurPos() {
    CWin32AutoLock lock(&m_lock);
    if (m_bShutDown)
        throw CDirectShowManagerException(E_FAIL);
    // Frame times are whole 100 ns units, cut down: the time of frame n is a hair short of n / rate, and a plain
    // cut of the product would name the frame before it.
    return static_cast<int>(m_pGraph->GetPosition() * m_rate + 1e-4);
}

DWORD CClipPlayback::Task() {
    HANDLE graphEvent = nullptr;
    OAEVENT event = 0;
    if (FAILED(m_pEvents->GetEventHandle(&event)))
        return 1;
    // A handle of our own: the graph keeps its event.
    if (!DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(event), GetCurrentProcess(), &graphEvent, 0,
                         FALSE, DUPLICATE_SAME_ACCESS))
        return 1;
    CWin32HandleSyncObject graph(graphEvent);
    for (;;) {
        CWin32HandleSyncObject* watch[] = {&m_quit, &graph};
        if (WaitForAny(2, watch, INFINITE) == &m_quit)
            return 0;
        int endCode = 0;
        UPB_END_CALLBACK callback = nullptr;
        {
            // Events are read under the lock that a play and a stop take, so each is judged against the play
            // it belongs to: with no play running (stopped, ended or about to start) it is dropped.
            CWin32AutoLock lock(&m_lock);
            LONG code = 0;
            LONG_PTR p1 = 0, p2 = 0;
            while (m_pEvents->GetEvent(&code, &p1, &p2, 0) == S_OK) {
                m_pEvents->FreeEventParams(code, p1, p2);
                if (m_bShutDown || !m_bPlaying ||
                    (code != EC_COMPLETE && code != EC_USERABORT && code != EC_ERRORABORT))
                    continue;
                try {
                    // A loop goes back to the start of the list, not to the frame Play was given:
                    // a looping play from frame 50 continues at 0. endCode stays 0, so the host
                    // hears nothing.
                    if (code == EC_COMPLETE && m_bLoop) {
                        m_pGraph->Stop();
                        StartAt(0);
                    } else {
                        // This clears m_bPlaying, so later events in the same drain are skipped
                        // and a play reports one end at most.
                        StopGraph();
                        endCode = code == EC_COMPLETE    ? UPB_END_COMPLETED
                                  : code == EC_USERABORT ? UPB_END_USERABORT
                                                         : UPB_END_ERRORABORT;
                    }
                } catch (const CBaseException&) {
                    m_bPlaying = false;
                    endCode = UPB_END_ERRORABORT;
                }
            }
            callback = m_bShutDown ? nullptr : m_callback;
        }
        // m_lock is free here because the host may call an export from its callback. Exports take
        // the global lock first and m_lock second; holding m_lock now would reverse that order and
        // could deadlock with another host thread.
        if (endCode && callback)
            callback(1, 1, endCode);
    }
}
