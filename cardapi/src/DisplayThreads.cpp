// The field thread and the watch thread of a display.
#include "DisplayThreads.h"

#include "VTDDraw.h"

namespace {

constexpr LONG kStopCommand = 1;

bool SwapOf(CVTDDraw* owner) {
    EnterCriticalSection(&owner->Lock);
    const bool swap = owner->FieldSwap != FALSE;
    LeaveCriticalSection(&owner->Lock);
    return swap;
}

} // namespace

BOOL CVTFieldEventThread::Begin(CVTDDraw* owner, LONG state) {
    Owner = owner;
    if (!owner || !Start(state))
        return FALSE;
    SetThreadPriority(Thread, THREAD_PRIORITY_TIME_CRITICAL);
    return TRUE;
}

DWORD CVTFieldEventThread::Run() {
    RunningThreadId = GetCurrentThreadId();
    CVTDDraw* owner = Owner;
    if (!owner)
        return 1;
    HANDLE even = VTGetFieldEvent(1), odd = VTGetFieldEvent(2);
    const HANDLE waits[3] = {CommandEvent, even, odd};
    DWORD last = 0;
    for (;;) {
        const DWORD index = WaitForMultipleObjects(3, waits, FALSE, INFINITE) - WAIT_OBJECT_0;
        if (index > 2)
            return 1;
        owner->LastField = static_cast<LONG>(index);
        if (index == 0) {
            ResetEvent(CommandEvent);
            if (InterlockedCompareExchange(&Command, 0, 0) == kStopCommand)
                return 0;
        }
        const DWORD counter = owner->GetVsyncCount();
        if (counter == last && index == 1) {
            // The same field woke us again: the even event stays set until the counter moves on. Block briefly
            // rather than spin, so that the driver's DPC gets the processor.
            if (WaitForSingleObject(CommandEvent, 1) == WAIT_OBJECT_0) {
                ResetEvent(CommandEvent);
                if (InterlockedCompareExchange(&Command, 0, 0) == kStopCommand)
                    return 0;
            }
            continue;
        }
        last = counter;
        bool blitted = false;
        if (InterlockedCompareExchange(&Parameter, 0, 0) == 1 &&
            InterlockedCompareExchange(&owner->DisplayState, 0, 0) != 0) {
            InterlockedCompareExchange(&owner->DisplayState, 0, 2); // one field only
            // The surfaces' field mode and the swap change under the display's lock (restores, dual fields).
            EnterCriticalSection(&owner->Lock);
            const LONG mode = owner->FieldMode;
            LeaveCriticalSection(&owner->Lock);
            const bool evenReady = (mode & 1) && index == 1;
            const bool oddReady = (mode & 2) && index == 2;
            // The swap is read again before each test: it may change between the two.
            bool swap = SwapOf(owner);
            if (swap ? oddReady : evenReady) {
                owner->BlitField(1);
                ResetEvent(swap ? odd : even);
                blitted = true;
            }
            swap = SwapOf(owner);
            if (swap ? evenReady : oddReady) {
                owner->BlitField(2);
                ResetEvent(swap ? even : odd);
                blitted = true;
            }
        }
        if (!blitted) {
            ResetEvent(even);
            ResetEvent(odd);
        }
    }
}

BOOL CVTSurfaceWatchThread::Begin(CVTDDraw* owner, LONG state) {
    Owner = owner;
    if (!owner || !Start(state))
        return FALSE;
    SetThreadPriority(Thread, THREAD_PRIORITY_NORMAL);
    return TRUE;
}

DWORD CVTSurfaceWatchThread::Run() {
    RunningThreadId = GetCurrentThreadId();
    CVTDDraw* owner = Owner;
    if (!owner)
        return 1;
    DWORD last = 0xFFFFFFFFu;
    for (;;) {
        if (WaitForSingleObject(CommandEvent, 500) == WAIT_OBJECT_0) {
            ResetEvent(CommandEvent);
            if (InterlockedCompareExchange(&Command, 0, 0) == kStopCommand)
                return 0;
        }
        if (InterlockedCompareExchange(&Parameter, 0, 0) != 1)
            continue;
        const DWORD counter = owner->GetVsyncCount();
        if (counter != last) {
            owner->RestoreSurfaces();
            last = counter;
        }
    }
}
