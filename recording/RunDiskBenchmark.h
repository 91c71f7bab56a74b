// Starts the disk benchmark of the program's own folder for one drive and waits for it to end, the calling
// thread's windows painting and answering meanwhile.
#pragma once

#include "mfc/CString.h"

#include <windows.h>

// The benchmark by its full path in the program's folder, never one found by name, measuring the drive of
// `drive` ("C:\" or "C:"); owner may be null. False when it could not be started.
bool RunDiskBenchmark(HWND owner, const CString& programFolder, const CString& drive);
