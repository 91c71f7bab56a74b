// CMJPEGCompletionThread: the queue's only consumer. It waits for each queued frame in order until the driver
// has finished with it, then lets go of the request and its sample.
#pragma once

#include "dshow/wxutil.h"

class CMJPEGRequestQueue;

class CMJPEGCompletionThread : public CAMThread {
public:
    static constexpr DWORD kExit = 1;

    explicit CMJPEGCompletionThread(CMJPEGRequestQueue* queue) : m_pQueue(queue) {}
    ~CMJPEGCompletionThread() override;

protected:
    DWORD ThreadProc() override;

private:
    CMJPEGRequestQueue* m_pQueue;
};
