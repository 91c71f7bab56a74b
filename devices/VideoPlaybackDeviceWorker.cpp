// The playback device's worker: reports the position while a seekable file plays, drains the graph's events,
// turns caption-data events into messages and sees the end of a file. Its notices go to the notice window of
// the user-interface thread, which dispatches them and handles the end of the file there; the worker itself
// calls the graph only under the device lock and never dispatches. A file's caption blocks and the card's take
// the same window to the parser, and the card's channel-search notices to the device's receivers.
#include "VideoPlaybackDevice.h"

#include "CCParser.h"

#include "core/Exceptions.h"
#include "core/LogError.h"
#include "messaging/CaptureDeviceMessages.h"
#include "messaging/PlaybackMessages.h"
#include "threads/WaitFunctions.h"
#include "threads/Win32AutoLock.h"
#include "threads/Win32Mutex.h"

#include "com/oleauto.h"

#include <dshow/evcode.h>

#include <cstring>

namespace {

constexpr DWORD kReportingPeriod = 500;
constexpr LONG kCaptionDataEvent = 24;
constexpr UINT kPositionNotice = WM_APP + 1;
constexpr UINT kEndOfFileNotice = WM_APP + 2;
constexpr UINT kCaptionNotice = WM_APP + 3;
constexpr UINT kRelayNotice = WM_APP + 4;

WPARAM PackPosition(double position) {
    static_assert(sizeof(WPARAM) >= sizeof(double));
    WPARAM w = 0;
    std::memcpy(&w, &position, sizeof position);
    return w;
}

double UnpackPosition(WPARAM w) {
    double position = 0.0;
    std::memcpy(&position, &w, sizeof position);
    return position;
}

} // namespace

void CVideoPlaybackDevice::SetTask() {
    if (GetCurrentThreadId() == GetThreadId()) {
        ArmWorker();
        return;
    }
    m_armedEvent.Reset();
    m_armEvent.Set();
    CWin32HandleSyncObject* done[] = {&m_armedEvent, this};
    WaitForAny(2, done, INFINITE);
}

void CVideoPlaybackDevice::ArmWorker() {
    m_pMediaEvent.Release();
    m_pEventGraph.Release();
    m_hMediaEvent = nullptr;
    m_pMediaEventWait.reset();

    m_idleWaitList[0] = &m_exitEvent;
    m_idleWaitList[1] = &m_armEvent;
    m_idleWaitList[2] = &m_runEvent;
    m_runningWaitList[0] = &m_exitEvent;
    m_runningWaitList[1] = &m_armEvent;
    m_runningWaitList[2] = &m_stopEvent;
    m_runningWaitList[3] = &m_runEvent;

    IGraphBuilder* graph = nullptr;
    {
        CWin32AutoLock lock(&m_lock);
        graph = m_manager.GetGraphBuilder();
    }
    m_pEventGraph.Attach(graph);
    if (!graph || FAILED(graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&m_pMediaEvent)))) {
        TRACE_ERROR("CVideoPlaybackDevice::SetTask -> couldn't get IMediaEvent");
        throw CVideoPlaybackDeviceException();
    }
    OAEVENT handle = 0;
    if (FAILED(m_pMediaEvent->GetEventHandle(&handle))) {
        TRACE_ERROR("CVideoPlaybackDevice::SetTask -> couldn't get media event handle");
        throw CVideoPlaybackDeviceException();
    }
    m_hMediaEvent = reinterpret_cast<HANDLE>(handle);
    m_pMediaEventWait = std::make_unique<CWin32HandleSyncObject>(m_hMediaEvent);
    m_runningWaitList[4] = m_pMediaEventWait.get();
    m_armedEvent.Set();
}

DWORD CVideoPlaybackDevice::Task() {
    try {
        ArmWorker();
    } catch (...) {
        // The constructor waits for the thread's end instead of the armed event.
        return 1;
    }
    // A new task for the worker: armed again, or the worker ends when arming fails (the waiting caller woken).
    auto Rearm = [this] {
        m_armEvent.Reset();
        try {
            ArmWorker();
        } catch (...) {
            m_armedEvent.Set();
            return false;
        }
        return true;
    };
    for (;;) {
        CWin32HandleSyncObject* woken = WaitForAny(3, m_idleWaitList, INFINITE);
        if (woken == &m_exitEvent)
            return 0;
        if (woken == &m_armEvent) {
            if (!Rearm())
                return 1;
            continue;
        }

        // A reporting run, for the playback run the device has under way now.
        bool ended = false;
        unsigned generation = m_runGeneration;
        m_runEvent.Reset();
        m_stopEvent.Reset();
        CWin32HandleSyncObject* leftBy = nullptr;
        while (!leftBy) {
            woken = WaitForAny(5, m_runningWaitList, kReportingPeriod);
            if (woken == &m_runEvent) {
                // Resumed while this run still reported (its pause not seen yet): the run is the new one now,
                // or the new run's end would be taken for a stale one.
                generation = m_runGeneration;
                m_runEvent.Reset();
                ended = false;
            } else if (!woken) {
                bool report = false;
                double position = 0.0;
                {
                    CWin32AutoLock lock(&m_lock);
                    if (m_bPlaybackMode && !m_bStill) {
                        try {
                            position = m_manager.GetPosition();
                            report = true;
                        } catch (...) {
                        }
                    }
                }
                if (report && m_hNoticeWnd)
                    PostMessageA(m_hNoticeWnd, kPositionNotice, PackPosition(position), generation);
            } else if (woken == m_pMediaEventWait.get()) {
                LONG code = 0;
                LONG_PTR param1 = 0;
                LONG_PTR param2 = 0;
                while (SUCCEEDED(m_pMediaEvent->GetEvent(&code, &param1, &param2, 0))) {
                    if (code == kCaptionDataEvent && m_bCCDataWanted && param1) {
                        // Parsed on the user-interface thread, as the card's blocks are: dispatched from here, the
                        // block would wait for the dispatcher's mutex, which a request handler that ends this
                        // worker may hold. The graph frees its own block with the event; the parser frees the copy.
                        const BSTR block = reinterpret_cast<BSTR>(param1);
                        if (BSTR copy = SysAllocStringLen(block, SysStringLen(block))) {
                            CCCDataMsg data(reinterpret_cast<WCHAR*>(copy));
                            QueueCaptionData(&data);
                        }
                    }
                    // A recording's failure, drained here, still reaches the device that records. The capture
                    // device is made before the first run and goes only after this thread has ended.
                    if (code == EC_ERRORABORT && m_pCaptureDevice)
                        m_pCaptureDevice->NoteGraphEvent(code, param1);
                    m_pMediaEvent->FreeEventParams(code, param1, param2);
                    if (!ended && (code == EC_COMPLETE || code == EC_USERABORT || code == EC_ERRORABORT)) {
                        ended = true;
                        if (m_hNoticeWnd)
                            PostMessageA(m_hNoticeWnd, kEndOfFileNotice, 0, generation);
                    }
                }
            } else {
                leftBy = woken;
            }
        }
        // A resume that came while this run was left stays set: the next run starts at once.
        m_stopEvent.Reset();
        if (leftBy == &m_exitEvent)
            return 0;
        if (leftBy == &m_armEvent && !Rearm())
            return 1;
    }
}

LRESULT CALLBACK CVideoPlaybackDevice::NoticeWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* device = reinterpret_cast<CVideoPlaybackDevice*>(GetWindowLongPtrA(hWnd, GWLP_USERDATA));
    if (device) {
        switch (message) {
        case kPositionNotice:
            device->OnWorkerPosition(UnpackPosition(wParam), static_cast<unsigned>(lParam));
            return 0;
        case kEndOfFileNotice:
            device->OnWorkerEndOfFile(static_cast<unsigned>(lParam));
            return 0;
        case kCaptionNotice:
            device->OnCaptionNotice();
            return 0;
        case kRelayNotice:
            device->OnRelayNotice();
            return 0;
        default:
            break;
        }
    }
    return DefWindowProcA(hWnd, message, wParam, lParam);
}

// The card's caption reader hands a block over and goes on. Parsed on its own thread, the block's messages would
// wait for the dispatcher's mutex, and a request handler that takes the live graph down holds that mutex while it
// waits for the reader to end.
void CVideoPlaybackDevice::QueueCaptionData(CMessage* message) {
    BSTR data = reinterpret_cast<BSTR>(static_cast<CCCDataMsg*>(message)->GetData());
    if (data)
        m_queuedCaptions.Push(data, m_hNoticeWnd, kCaptionNotice);
}

// The queued blocks in their order, each taken out before it is parsed (the parser frees it).
void CVideoPlaybackDevice::OnCaptionNotice() {
    m_queuedCaptions.NoticeArrived();
    BSTR data = nullptr;
    while (m_queuedCaptions.Take(&data)) {
        CCCDataMsg block(reinterpret_cast<WCHAR*>(data));
        m_pCCParser->Receive(&block);
    }
}

void CVideoPlaybackDevice::DispatchOnDeviceThread(std::unique_ptr<CMessage> message) {
    if (GetCurrentThreadId() == m_threadId) {
        Dispatch(message.get());
        return;
    }
    m_queuedRelays.Push(std::move(message), m_hNoticeWnd, kRelayNotice);
}

// The queued messages in their order, each taken out before it is dispatched.
void CVideoPlaybackDevice::OnRelayNotice() {
    m_queuedRelays.NoticeArrived();
    std::unique_ptr<CMessage> message;
    while (m_queuedRelays.Take(&message)) {
        try {
            Dispatch(message.get());
        } catch (...) {
            // A receiver's failure stays with it: the notices behind this one still go.
            TRACE_ERROR("CVideoPlaybackDevice::OnRelayNotice -> a receiver failed on a search notice\n");
        }
        message.reset(); // gone before the next is taken, outside the queue's lock
    }
}

void CVideoPlaybackDevice::FreeQueuedCaptions() {
    for (BSTR data : m_queuedCaptions.TakeAll())
        SysFreeString(data);
}

void CVideoPlaybackDevice::OnWorkerPosition(double position, unsigned generation) {
    // A report of a run the user has stopped, paused or replaced since is stale.
    if (generation != m_runGeneration)
        return;
    CPlaybackPositionMsg message(position, 0);
    Dispatch(&message);
}

void CVideoPlaybackDevice::OnWorkerEndOfFile(unsigned generation) {
    if (generation != m_runGeneration)
        return;
    Notices notices;
    {
        // The video window resizes under the same mutex, so the stop never falls in the middle of a resize.
        CWin32Mutex sizeMutex("VorkelSizeMutex");
        CWin32AutoLock sizeLock(&sizeMutex);
        CWin32AutoLock lock(&m_lock);
        if (!m_bPlaybackMode)
            return;
        StopLocked(notices);
    }
    DispatchNotices(notices);
    CPlaybackPositionMsg ended(0.0, 1);
    Dispatch(&ended);
    PostRegisteredMessage(kEndOfFileMessage, 0, 0);
}
