// Tick counts and the performance counter, from the process's time source (win32/clock.h): real time, or
// virtual time in tests.
#pragma once

#include "win32/types.h"

// Milliseconds since the system started; the 32-bit forms wrap after 49.7 days.
DWORD GetTickCount();
ULONGLONG GetTickCount64();
DWORD timeGetTime();

// The counter runs at a fixed 10 MHz.
BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency);
