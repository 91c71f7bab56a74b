// Helpers the two display classes share.
#pragma once

#include "Log.h"
#include "SharedData.h"
#include "WorkerThread.h"

#include "ddraw/ddraw.h"

namespace vtdisplay {

// Holds a display's lock: the surfaces in use stay while it is held (a restore or a change of fields
// replaces them).
struct CVTDDrawLockHold {
    explicit CVTDDrawLockHold(CRITICAL_SECTION* cs) : cs_(cs) { EnterCriticalSection(cs_); }
    ~CVTDDrawLockHold() { LeaveCriticalSection(cs_); }
    CVTDDrawLockHold(const CVTDDrawLockHold&) = delete;
    CVTDDrawLockHold& operator=(const CVTDDrawLockHold&) = delete;
    CRITICAL_SECTION* cs_;
};

template <class T> void SafeRelease(T*& p) {
    if (p) {
        p->Release();
        p = nullptr;
    }
}

inline void Log(int level, const char* message, const char* place) {
    VTErrorLog(level, message, place);
}

inline DDSURFACEDESC NewDesc() {
    DDSURFACEDESC d{};
    d.dwSize = sizeof d;
    return d;
}

inline LONG Width(const RECT& r) {
    return r.right - r.left;
}
inline LONG Height(const RECT& r) {
    return r.bottom - r.top;
}

inline RECT Moved(const RECT& r, LONG dx, LONG dy) {
    return RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

inline bool StopThread(CVTWorkerThread& thread, DWORD runningId) {
    if (!thread.Running())
        return true;
    if (runningId != 0 && runningId == GetCurrentThreadId())
        return false; // the thread stopping itself ends on its own
    thread.Signal(1);
    thread.Join();
    return true;
}

} // namespace vtdisplay
