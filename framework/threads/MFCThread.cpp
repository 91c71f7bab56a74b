#include "threads/MFCThread.h"

#include "core/Exceptions.h"
#include "core/LogError.h"

#include <afx.h>

void CMFCThread::Create(bool suspended) {
    TRACE_CALL("CMFCThread::Create\n");
    if (m_handle) {
        // A second thread would leave the first one running unjoined, with its handle lost.
        TRACE_ERROR("CMFCThread::Create -> thread already created\n");
        throw CMFCThreadException();
    }
    CWinThread* thread = AfxBeginThread(ThreadProc, this, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    if (!thread) {
        TRACE_ERROR("CMFCThread::Create -> could not create a thread\n");
        throw CMFCThreadException();
    }
    // The framework's thread object deletes itself, with its handle, when the thread ends: keep a handle of our
    // own while the thread cannot have ended yet.
    HANDLE duplicate = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), thread->m_hThread, GetCurrentProcess(), &duplicate, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        // Let the thread end at once without a task, so it neither touches this object nor lingers suspended.
        thread->m_pThreadParams = nullptr;
        thread->ResumeThread();
        TRACE_ERROR("CMFCThread::Create -> couldn't duplicate handle\n");
        throw CMFCThreadException();
    }
    m_handle = duplicate;
    m_threadId = thread->m_nThreadID;
    if (!suspended)
        thread->ResumeThread();
}
