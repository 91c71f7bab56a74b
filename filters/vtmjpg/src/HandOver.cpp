/*
 * Signals the holder of the codec once, waits for its answer and retries the open; each early exit
 * closes the handles it has made.
 */
#include "vtmjpg/HandOver.h"

#include "windows.h"

namespace vtmjpg {

HandOverResult RequestMjpegHandOver(MjpegOpenCall open, void* context, DWORD waitMilliseconds) {
    // Made before the watcher is set, so that even an immediate answer finds the event to signal.
    HANDLE answer = CreateEventA(nullptr, FALSE, FALSE, kMjpegAnswerEventName);
    if (answer == nullptr)
        return {HandOverOutcome::NoAnswerEvent, 0};
    HANDLE watcher = OpenEventA(EVENT_MODIFY_STATE, FALSE, kMjpegWatcherEventName);
    if (watcher == nullptr) {
        CloseHandle(answer);
        return {HandOverOutcome::NoWatcher, 0};
    }
    if (!SetEvent(watcher)) {
        CloseHandle(watcher);
        CloseHandle(answer);
        return {HandOverOutcome::SignalFailed, 0};
    }
    const DWORD waited = WaitForSingleObject(answer, waitMilliseconds);
    CloseHandle(watcher);
    CloseHandle(answer);
    if (waited != WAIT_OBJECT_0)
        return {HandOverOutcome::TimedOut, 0};
    const LONG status = open(context);
    return {status == 0 ? HandOverOutcome::Opened : HandOverOutcome::RetryFailed, status};
}

} // namespace vtmjpg
