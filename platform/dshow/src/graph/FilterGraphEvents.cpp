// The graph's event queue, its default handling (EC_COMPLETE once every renderer ended) and window notification.
#include "FilterGraph.h"

#include "FilterRegistry.h"
#include "SystemClock.h"
#include "com/oleauto.h"
#include "dshow/amfilter.h"
#include "dshow/ctlutil.h"
#include "dshow/evcode.h"
#include "dshow/uuids.h"
#include "user/winuser.h"
#include "win32/file.h"
#include "win32/handles.h"
#include "win32/process.h"
#include "win32/registry.h"
#include "win32/timeapi.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

using namespace telvio::dshow;

// Collects events from filters in a queue that the application empties through GetEvent, a window
// message or a wait on the event handle. Notify decides what enters the queue: by default it holds
// back each EC_COMPLETE until enough renderers have ended, then queues a single one and signals
// m_hComplete for WaitForCompletion. QueueEvent runs with m_eventMutex already held by Notify, and
// it posts the window message instead of sending it, so a window that answers by calling GetEvent
// cannot deadlock against that lock.
void CFilterGraph::QueueEvent(LONG code, LONG_PTR p1, LONG_PTR p2) {
    m_events.push_back({code, p1, p2});
    SetEvent(m_hEventReady);
    if (m_notifyWindow && !(m_notifyFlags & AM_MEDIAEVENT_NONOTIFY))
        PostMessageA(m_notifyWindow, static_cast<UINT>(m_notifyMessage), 0, m_notifyData);
}

STDMETHODIMP CFilterGraph::Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
    std::lock_guard<std::mutex> guard(m_eventMutex);
    // After CancelDefaultHandling this branch is skipped: every EC_COMPLETE then reaches the
    // application, and the first one already counts as completion.
    if (EventCode == EC_COMPLETE && m_defaultComplete) {
        // One EC_COMPLETE for the application once every renderer has ended.
        if (EventParam2)
            m_completed.insert(EventParam2);
        else
            m_completed.insert(-static_cast<LONG_PTR>(m_completed.size()) - 1);
        // The latch keeps extra reports from queueing a second EC_COMPLETE. With m_renderers at 0,
        // the first report completes the graph.
        if (!m_completeSeen && static_cast<int>(m_completed.size()) >= m_renderers) {
            m_completeSeen = true;
            m_completionCode = EC_COMPLETE;
            SetEvent(m_hComplete);
            QueueEvent(EC_COMPLETE, S_OK, 0);
        }
        return S_OK;
    }
    if (EventCode == EC_ERRORABORT || EventCode == EC_USERABORT || EventCode == EC_COMPLETE) {
        // An abort releases waiters as well, and the first outcome wins: an EC_COMPLETE after
        // EC_USERABORT leaves the completion code unchanged.
        if (!m_completeSeen) {
            m_completeSeen = true;
            m_completionCode = EventCode;
            SetEvent(m_hComplete);
        }
    }
    QueueEvent(EventCode, EventParam1, EventParam2);
    return S_OK;
}

STDMETHODIMP CFilterGraph::GetEventHandle(OAEVENT* hEvent) {
    if (!hEvent)
        return E_POINTER;
    *hEvent = reinterpret_cast<OAEVENT>(m_hEventReady);
    return S_OK;
}

STDMETHODIMP CFilterGraph::GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, LONG msTimeout) {
    if (!lEventCode || !lParam1 || !lParam2)
        return E_POINTER;
    DWORD begin = GetTickCount();
    // Loops because being woken promises nothing: another thread may have taken the event first.
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(m_eventMutex);
            if (!m_events.empty()) {
                Event e = m_events.front();
                m_events.pop_front();
                // Reset under the same mutex that covers SetEvent in QueueEvent; otherwise an
                // event queued in between could be left with its signal cleared.
                if (m_events.empty())
                    ResetEvent(m_hEventReady);
                *lEventCode = e.code;
                *lParam1 = e.p1;
                *lParam2 = e.p2;
                return S_OK;
            }
        }
        DWORD left = static_cast<DWORD>(msTimeout);
        if (msTimeout != static_cast<LONG>(INFINITE)) {
            // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
            // gives 32 ms. With a timeout of 100 and 30 ms spent, 70 remain; a timeout of 0 checks
            // the queue once and returns E_ABORT.
            DWORD spent = GetTickCount() - begin;
            if (spent >= static_cast<DWORD>(msTimeout)) {
                *lEventCode = 0;
                *lParam1 = *lParam2 = 0;
                return E_ABORT;
            }
            left = static_cast<DWORD>(msTimeout) - spent;
        }
        WaitForSingleObject(m_hEventReady, left);
    }
}

STDMETHODIMP CFilterGraph::WaitForCompletion(LONG msTimeout, LONG* pEvCode) {
    if (!pEvCode)
        return E_POINTER;
    *pEvCode = 0;
    {
        // Held only for the state check. Keeping it during the wait would block other threads that
        // need m_lock, Connect and Render among them.
        CAutoLock lock(&m_lock);
        if (m_state != State_Running)
            return VFW_E_WRONG_STATE;
    }
    if (WaitForSingleObject(m_hComplete, static_cast<DWORD>(msTimeout)) != WAIT_OBJECT_0)
        return E_ABORT;
    std::lock_guard<std::mutex> guard(m_eventMutex);
    *pEvCode = m_completionCode;
    return S_OK;
}

STDMETHODIMP CFilterGraph::CancelDefaultHandling(LONG lEvCode) {
    std::lock_guard<std::mutex> guard(m_eventMutex);
    if (lEvCode != EC_COMPLETE)
        return S_FALSE;
    m_defaultComplete = false;
    return S_OK;
}

STDMETHODIMP CFilterGraph::RestoreDefaultHandling(LONG lEvCode) {
    std::lock_guard<std::mutex> guard(m_eventMutex);
    if (lEvCode != EC_COMPLETE)
        return S_FALSE;
    m_defaultComplete = true;
    return S_OK;
}

STDMETHODIMP CFilterGraph::FreeEventParams(LONG lEvCode, LONG_PTR lParam1, LONG_PTR lParam2) {
    // Only the text events carry memory of their own.
    if (lEvCode == EC_OLE_EVENT) {
        SysFreeString(reinterpret_cast<BSTR>(lParam1));
        SysFreeString(reinterpret_cast<BSTR>(lParam2));
    }
    return S_OK;
}

STDMETHODIMP CFilterGraph::SetNotifyWindow(OAHWND hwnd, LONG lMsg, LONG_PTR lInstanceData) {
    std::lock_guard<std::mutex> guard(m_eventMutex);
    HWND window = reinterpret_cast<HWND>(hwnd);
    // A null window passes this check and turns notification off.
    if (window && !IsWindow(window))
        return E_INVALIDARG;
    m_notifyWindow = window;
    m_notifyMessage = lMsg;
    m_notifyData = lInstanceData;
    // Events already waiting get their messages now.
    if (m_notifyWindow && !(m_notifyFlags & AM_MEDIAEVENT_NONOTIFY))
        for (size_t i = 0; i < m_events.size(); ++i)
            PostMessageA(m_notifyWindow, static_cast<UINT>(m_notifyMessage), 0, m_notifyData);
    return S_OK;
}

STDMETHODIMP CFilterGraph::SetNotifyFlags(LONG lNoNotifyFlags) {
    // Only the one defined flag, or 0, is accepted. It silences the window messages; events are
    // still queued and the event handle is still set.
    if (lNoNotifyFlags & ~AM_MEDIAEVENT_NONOTIFY)
        return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(m_eventMutex);
    m_notifyFlags = lNoNotifyFlags;
    return S_OK;
}

STDMETHODIMP CFilterGraph::GetNotifyFlags(LONG* lplNoNotifyFlags) {
    if (!lplNoNotifyFlags)
        return E_POINTER;
    std::lock_guard<std::mutex> guard(m_eventMutex);
    *lplNoNotifyFlags = m_notifyFlags;
    return S_OK;
}
