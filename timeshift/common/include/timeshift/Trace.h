// The time-shift deliverables' trace line: formatted into the debugger output.
#pragma once

#include <windows.h>

#include <cstdarg>
#include <cstdio>

namespace timeshift {

__attribute__((format(printf, 1, 2))) inline void Trace(const char* format, ...) {
    char line[1100];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    OutputDebugStringA(line);
}

} // namespace timeshift
