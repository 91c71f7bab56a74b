#pragma once

#include "WorkerThread.h"

class CVTDDraw;

// The watch thread: every 500 ms, while its state is 1 and fields arrive, has lost surfaces re-created.
class CVTSurfaceWatchThread : public CVTWorkerThread {
public:
    BOOL Begin(CVTDDraw* owner, LONG state);
    DWORD Run() override;
    LONG State() const { return Parameter; }
    CVTDDraw* Owner = nullptr;
    DWORD RunningThreadId = 0;
};
