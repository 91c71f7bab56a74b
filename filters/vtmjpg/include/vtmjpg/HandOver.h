// Asking the program that holds a board's MJPEG codec to give it up: the requester's side of the two named
// events. The holder keeps "Vtrun_MJPG_Handle_Watcher_Event"; the requester makes the answer event for the
// length of one request, sets the watcher, waits for the answer and tries its open call once more.
#pragma once

#include "windows.h"

namespace vtmjpg {

inline constexpr char kMjpegWatcherEventName[] = "Vtrun_MJPG_Handle_Watcher_Event";
inline constexpr char kMjpegAnswerEventName[] = "Vtrun_MJPG_Handle_Answer_Event";
inline constexpr DWORD kMjpegHandOverWaitMilliseconds = 5000;

enum class HandOverOutcome {
    Opened,        // the second open succeeded
    NoAnswerEvent, // the answer event could not be made
    NoWatcher,     // nobody holds the watcher event: given up at once
    SignalFailed,  // the watcher could not be set
    TimedOut,      // no answer within the wait (or the wait failed)
    RetryFailed,   // answered, but the second open failed with `status`
};

struct HandOverResult {
    HandOverOutcome outcome;
    LONG status; // the second open's status (RetryFailed, Opened); 0 otherwise
};

// The open call the requester repeats once the holder answered (a card API open of the MJPEG context); 0 is
// success.
using MjpegOpenCall = LONG (*)(void* context);

// One request: no loop, no second signal. Both event handles are closed before it returns.
HandOverResult RequestMjpegHandOver(MjpegOpenCall open, void* context,
                                    DWORD waitMilliseconds = kMjpegHandOverWaitMilliseconds);

} // namespace vtmjpg
