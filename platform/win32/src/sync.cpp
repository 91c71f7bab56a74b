// Events, mutexes, semaphores, the wait functions and critical sections.
#include "win32/sync.h"

#include "objects.h"
#include "objects_thread.h"
#include "win32/errors.h"

#include <climits>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace telvio::win32::detail;

// Gives programs the Win32 calls for events, mutexes, semaphores and waits, plus critical
// sections. Calls on kernel objects are thin: creation fills a NewObject, operations resolve the
// handle through LockedObject and then call a helper that expects the segment lock, and each wait
// function ends in WaitForObjects. Critical sections don't touch the shared segment. They live in
// the caller's CRITICAL_SECTION and use a private futex, so they work only between threads of one
// process, and the kernel is entered only to sleep or to wake a sleeper.
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName) {
    NewObject wanted;
    wanted.kind = Kind::Event;
    wanted.manualReset = bManualReset != FALSE;
    wanted.initialState = bInitialState != FALSE;
    return CreateKernelObject(wanted, lpName);
}

HANDLE OpenEventA(DWORD dwDesiredAccess, BOOL, LPCSTR lpName) {
    return OpenKernelObject(Kind::Event, dwDesiredAccess, lpName);
}

BOOL SetEvent(HANDLE hEvent) {
    LockedObject lo(hEvent, Kind::Event, EVENT_MODIFY_STATE);
    if (!lo)
        return FALSE;
    SetEventLocked(lo.segment(), lo.index());
    return TRUE;
}

BOOL ResetEvent(HANDLE hEvent) {
    LockedObject lo(hEvent, Kind::Event, EVENT_MODIFY_STATE);
    if (!lo)
        return FALSE;
    // Clearing the flag can't satisfy a waiter, so unlike SetEvent there is no one to hand the
    // object to.
    lo.object().signalled = 0;
    return TRUE;
}

BOOL PulseEvent(HANDLE hEvent) {
    LockedObject lo(hEvent, Kind::Event, EVENT_MODIFY_STATE);
    if (!lo)
        return FALSE;
    PulseEventLocked(lo.segment(), lo.index());
    return TRUE;
}

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCSTR lpName) {
    NewObject wanted;
    wanted.kind = Kind::Mutex;
    wanted.initialOwner = bInitialOwner != FALSE;
    return CreateKernelObject(wanted, lpName);
}

HANDLE OpenMutexA(DWORD dwDesiredAccess, BOOL, LPCSTR lpName) {
    return OpenKernelObject(Kind::Mutex, dwDesiredAccess, lpName);
}

BOOL ReleaseMutex(HANDLE hMutex) {
    const std::uint32_t thread = CurrentThreadId();
    LockedObject lo(hMutex, Kind::Mutex, 0);
    if (!lo)
        return FALSE;
    // Ownership is the pair of process object and thread id. SelfLocked needs the segment lock, so
    // it is asked only after `lo` has resolved the handle.
    DWORD error = ReleaseMutexLocked(lo.segment(), lo.index(), lo.segment().SelfLocked(), thread);
    if (error != 0) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG lInitialCount, LONG lMaximumCount, LPCSTR lpName) {
    NewObject wanted;
    wanted.kind = Kind::Semaphore;
    wanted.initialCount = lInitialCount;
    wanted.maximumCount = lMaximumCount;
    return CreateKernelObject(wanted, lpName);
}

HANDLE OpenSemaphoreA(DWORD dwDesiredAccess, BOOL, LPCSTR lpName) {
    return OpenKernelObject(Kind::Semaphore, dwDesiredAccess, lpName);
}

BOOL ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LPLONG lpPreviousCount) {
    LockedObject lo(hSemaphore, Kind::Semaphore, SEMAPHORE_MODIFY_STATE);
    if (!lo)
        return FALSE;
    DWORD error = ReleaseSemaphoreLocked(lo.segment(), lo.index(), lReleaseCount, lpPreviousCount);
    if (error != 0) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    return WaitForObjects(1, &hHandle, false, dwMilliseconds, nullptr);
}

// The last parameter, the alertable flag, is ignored, so this wait behaves exactly like
// WaitForSingleObject.
DWORD WaitForSingleObjectEx(HANDLE hHandle, DWORD dwMilliseconds, BOOL) {
    return WaitForObjects(1, &hHandle, false, dwMilliseconds, nullptr);
}

DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds) {
    return WaitForObjects(nCount, lpHandles, bWaitAll != FALSE, dwMilliseconds, nullptr);
}

DWORD WaitForMultipleObjectsEx(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds, BOOL) {
    return WaitForObjects(nCount, lpHandles, bWaitAll != FALSE, dwMilliseconds, nullptr);
}

DWORD SignalObjectAndWait(HANDLE hObjectToSignal, HANDLE hObjectToWaitOn, DWORD dwMilliseconds, BOOL) {
    // For WaitForObjects a null last argument means there is nothing to signal, as the plain waits
    // pass it. Without this check a null handle would quietly become an ordinary wait.
    if (!hObjectToSignal) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return WaitForObjects(1, &hObjectToWaitOn, false, dwMilliseconds, hObjectToSignal);
}

// --- critical sections: a futex lock word (0 free, 1 held, 2 held and contended) plus owner and depth ---------

namespace {

// The kernel sleeps only if the word still equals `expected`, so a release just before the call
// isn't missed. It may also return early, so the caller has to test the word again.
void LockWordWait(LONG* word, LONG expected) {
    ::syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void LockWordWake(LONG* word) {
    ::syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

bool TryLockWord(LONG* word) {
    LONG expected = 0;
    return __atomic_compare_exchange_n(word, &expected, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}

// Runs only after the lock word was won. Recursion can be a plain field because only the owner
// changes it.
void TakeOwnership(LPCRITICAL_SECTION cs, DWORD thread) {
    __atomic_store_n(&cs->OwnerThread, thread, __ATOMIC_RELAXED);
    cs->Recursion = 1;
}

} // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    *lpCriticalSection = CRITICAL_SECTION{};
}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD dwSpinCount) {
    *lpCriticalSection = CRITICAL_SECTION{};
    // Keeps the low 24 bits as the count: 0x80000400 gives 0x400, or 1024 spins.
    lpCriticalSection->SpinCount = dwSpinCount & 0x00FFFFFFu;
    return TRUE;
}

void EnterCriticalSection(LPCRITICAL_SECTION cs) {
    const DWORD me = CurrentThreadId();
    // A relaxed read is enough: only this thread ever stores its own id here, so a stale value
    // can't match by mistake.
    if (__atomic_load_n(&cs->OwnerThread, __ATOMIC_RELAXED) == me) {
        ++cs->Recursion;
        return;
    }
    if (!TryLockWord(&cs->LockWord)) {
        for (DWORD spin = 0; spin < cs->SpinCount; ++spin) {
            // The plain read comes first so that spinning threads don't fight over the cache line
            // with failed exchanges.
            if (__atomic_load_n(&cs->LockWord, __ATOMIC_RELAXED) == 0 && TryLockWord(&cs->LockWord))
                return TakeOwnership(cs, me);
            __builtin_ia32_pause();
        }
        // From here on the word is set to 2, even when the exchange returns 0 and so wins the
        // lock. Other threads may still be asleep, and a 1 would make LeaveCriticalSection skip
        // their wake. The price is at times a wake with no sleeper.
        LONG c = __atomic_exchange_n(&cs->LockWord, 2, __ATOMIC_ACQUIRE);
        while (c != 0) {
            LockWordWait(&cs->LockWord, 2);
            c = __atomic_exchange_n(&cs->LockWord, 2, __ATOMIC_ACQUIRE);
        }
    }
    TakeOwnership(cs, me);
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
    const DWORD me = CurrentThreadId();
    if (__atomic_load_n(&cs->OwnerThread, __ATOMIC_RELAXED) == me) {
        ++cs->Recursion;
        return TRUE;
    }
    if (!TryLockWord(&cs->LockWord))
        return FALSE;
    TakeOwnership(cs, me);
    return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION cs) {
    if (__atomic_load_n(&cs->OwnerThread, __ATOMIC_RELAXED) != CurrentThreadId() || cs->Recursion <= 0)
        return;
    // Entered twice, the depth goes from 2 to 1 here and the section stays held; only the last
    // leave goes on.
    if (--cs->Recursion > 0)
        return;
    // The owner must be cleared before the word is released. Afterwards another thread may already
    // have stored its id, and this store would wipe it out.
    __atomic_store_n(&cs->OwnerThread, 0u, __ATOMIC_RELAXED);
    // The release order publishes the writes made inside the section to the next thread that takes
    // the word. An old value of 1 means nobody slept, so no system call is made.
    if (__atomic_exchange_n(&cs->LockWord, 0, __ATOMIC_RELEASE) == 2)
        LockWordWake(&cs->LockWord);
}

void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    *lpCriticalSection = CRITICAL_SECTION{};
}
