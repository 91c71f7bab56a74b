#pragma once

#include "WorkerThread.h"

class CVTDDraw;

// The field thread: woken by the even and odd field events, presents each field of its display.
class CVTFieldEventThread : public CVTWorkerThread {
public:
    BOOL Begin(CVTDDraw* owner, LONG state); // time-critical priority; 0 when there is no owner or no thread
    DWORD Run() override;
    LONG State() const { return Parameter; }
    CVTDDraw* Owner = nullptr;
    DWORD RunningThreadId = 0; // set by Run, so that a stop from the thread itself does not wait for itself
};
