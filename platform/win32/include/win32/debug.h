// Debugger output.
//
// There is no debugger: every string goes into a sink of the process that tests read, and to the standard
// error stream as well when the environment variable TELVIO_DEBUG is set (to anything).
#pragma once

#include "win32/types.h"

#include <string>

void OutputDebugStringA(LPCSTR lpOutputString);
inline void OutputDebugString(LPCSTR lpOutputString) {
    OutputDebugStringA(lpOutputString);
}

namespace telvio::win32 {

// Everything this process sent to the debugger output since it started (or since the last clear), in order.
// The sink keeps the most recent megabyte.
std::string DebugOutputForTesting();
void ClearDebugOutputForTesting();

} // namespace telvio::win32
