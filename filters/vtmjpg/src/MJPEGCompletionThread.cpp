/*
 * Drains the queue on a worker thread until told to exit; the queue's event and the thread's
 * request event wake it.
 */
#include "MJPEGCompletionThread.h"

#include "MJPEGRequestQueue.h"

CMJPEGCompletionThread::~CMJPEGCompletionThread() {
    if (ThreadExists()) {
        CallWorker(kExit);
        Close();
    }
}

DWORD CMJPEGCompletionThread::ThreadProc() {
    bool exit = false;
    while (!exit) {
        // When both are signalled the lower index wins, so queued frames are finished before an
        // exit request is answered.
        HANDLE handles[2] = {m_pQueue->HasItemsEvent(), GetRequestHandle()};
        const DWORD woken = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
        if (woken == WAIT_OBJECT_0 + 1) {
            if (GetRequestParam() == kExit)
                exit = true;
            Reply(0);
        } else if (woken != WAIT_OBJECT_0) {
            return 1;
        }
        while (CMJPEGRequest* head = m_pQueue->Head()) {
            WaitForSingleObject(head->event, INFINITE);
            // Off the queue before the sample goes: Receive reads the queued samples' times.
            m_pQueue->RemoveHead();
            // Kept aside because the request may be reused once it is recycled.
            IMediaSample* sample = head->sample;
            m_pQueue->Recycle(head);
            sample->Release();
        }
    }
    return 0;
}
