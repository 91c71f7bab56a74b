#include "threads/WaitFunctions.h"

#include "core/Exceptions.h"
#include "core/LogError.h"

namespace {

constexpr DWORD kMaximumObjects = 64;

// Collects the handles after checking the arguments; `name` is the function's name for the traces.
void CollectHandles(const char* name, DWORD count, CWin32HandleSyncObject* objects[], HANDLE* handles) {
    if (count < 1 || count > kMaximumObjects) {
        TRACE_ERROR("%s -> invalid sync object count\n", name);
        throw CWin32HandleSyncObjectException();
    }
    if (!objects) {
        TRACE_ERROR("%s -> invalid sync object array\n", name);
        throw CWin32HandleSyncObjectException();
    }
    for (DWORD i = 0; i < count; ++i) {
        if (!objects[i]) {
            TRACE_ERROR("%s -> invalid sync object pointer\n", name);
            throw CWin32HandleSyncObjectException();
        }
        handles[i] = objects[i]->GetHandle();
    }
}

// An abandoned mutex was taken by the wait, but the caller sees a failure and will not release it: give back
// what the wait took of the mutexes (ReleaseMutex fails harmlessly on the other kinds).
void GiveBackAbandoned(DWORD result, DWORD count, const HANDLE* handles, bool all) {
    if (result < WAIT_ABANDONED_0 || result >= WAIT_ABANDONED_0 + count)
        return;
    if (!all) {
        ReleaseMutex(handles[result - WAIT_ABANDONED_0]);
        return;
    }
    for (DWORD i = 0; i < count; ++i)
        ReleaseMutex(handles[i]);
}

} // namespace

CWin32HandleSyncObject* WaitForAny(DWORD count, CWin32HandleSyncObject* objects[], DWORD timeout) {
    TRACE_CALL("WaitForAny\n");
    HANDLE handles[kMaximumObjects];
    CollectHandles("WaitForAny", count, objects, handles);
    const DWORD result = WaitForMultipleObjects(count, handles, FALSE, timeout);
    if (result == WAIT_TIMEOUT)
        return nullptr;
    if (result < WAIT_OBJECT_0 + count)
        return objects[result - WAIT_OBJECT_0];
    GiveBackAbandoned(result, count, handles, false);
    TRACE_ERROR("WaitForAny -> WaitForMultipleObjects failed\n");
    throw CWin32HandleSyncObjectException();
}

bool WaitForAll(DWORD count, CWin32HandleSyncObject* objects[], DWORD timeout) {
    TRACE_CALL("WaitForAll\n");
    HANDLE handles[kMaximumObjects];
    CollectHandles("WaitForAll", count, objects, handles);
    const DWORD result = WaitForMultipleObjects(count, handles, TRUE, timeout);
    if (result == WAIT_TIMEOUT)
        return false;
    if (result < WAIT_OBJECT_0 + count)
        return true;
    GiveBackAbandoned(result, count, handles, true);
    TRACE_ERROR("WaitForAll -> WaitForMultipleObjects failed\n");
    throw CWin32HandleSyncObjectException();
}
