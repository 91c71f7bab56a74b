// The trace and error-log writer of a module (program or control).
//
// Each text goes to the debugger output and is appended to "TelvioErr.log" in the installation folder. The
// first write of each module starts its part with a header: two line ends, the long date, a line end, the time
// (HH:mm:ss), a line end. The first writer of a run empties the file before that; a module that starts while
// another still writes (a control, a second program) adds to the log instead. A text is written whole, whatever its
// length, as one line: one that does not end in a line end gets one.
#pragma once

#include <windows.h>

void LogError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// This module's writer as at its load: its next write joins the writers afresh (and empties the log when it is
// the only one), reads the folder again, and reports a log it cannot open again (for tests that run one after
// the other in a process).
void ResetLogErrorForTesting();

// The installation folder ("AppPath" under HKLM "SOFTWARE\Vorkel\Vtpath"), read afresh on each call into a
// module-wide buffer that keeps its last value when the registry cannot be read; empty when never read.
const char* GetAppPath();

// Method-entry traces ("CClass::Method\n") are compiled only with TELVIO_CALL_TRACES=1 (CMake option of the
// same name); the delivered build writes error traces only.
#ifndef TELVIO_CALL_TRACES
#define TELVIO_CALL_TRACES 0
#endif

// Copies compiled into a module that writes no traces define TELVIO_NO_TRACES=1: every trace is left out.
#if defined(TELVIO_NO_TRACES) && TELVIO_NO_TRACES
// The arguments stay named (unevaluated), so that nothing becomes unused.
template <class... Args> int TelvioNoTrace(const Args&...);
#define TRACE_ERROR(...) ((void)sizeof(TelvioNoTrace(__VA_ARGS__)))
#define TRACE_CALL(...) ((void)sizeof(TelvioNoTrace(__VA_ARGS__)))
#else
// An error trace: "ERR: " to the debugger alone, then the text through LogError.
#define TRACE_ERROR(...)                                                                                               \
    do {                                                                                                               \
        OutputDebugStringA("ERR: ");                                                                                   \
        LogError(__VA_ARGS__);                                                                                         \
    } while (0)

#define TRACE_CALL(...)                                                                                                \
    do {                                                                                                               \
        if constexpr (TELVIO_CALL_TRACES) {                                                                            \
            OutputDebugStringA("TRC: ");                                                                               \
            LogError(__VA_ARGS__);                                                                                     \
        }                                                                                                              \
    } while (0)
#endif
