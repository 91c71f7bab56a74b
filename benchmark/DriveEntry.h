// One drive of the benchmark's run, and the process-wide list of them in the order they were found.
#pragma once

#include <afx.h>

#include <vector>

struct DriveEntry {
    // The drive letter, upper case.
    char letter = 0;
    // -1: not selected; 0: selected, or tested and too full; otherwise the free space in bytes at test time.
    LONGLONG state = -1;
    // The measured speed in KiB per second; 0 until measured.
    LONGLONG speed = 0;
    // Why the test file could not be created on the drive (the system's error), 0 when it could.
    DWORD writeError = 0;
    // The drive letter names no drive, or one whose root cannot be reached.
    bool missing = false;
};

extern std::vector<DriveEntry> DriveList;

// The benchmark's sizes and its stored figure.
namespace diskrate {

constexpr LONGLONG kMinimumFreeSpace = 0xA00000; // 10 MiB: this much or less is too full to test
constexpr LONGLONG kTestSize = 0x1900000;        // 25 MiB
constexpr LONGLONG kStopMargin = 0x200000;       // 2 MiB
constexpr LONGLONG kProgressBase = 0x500000;     // 5 MiB
constexpr DWORD kWriteSize = 1 << 20;            // the buffer: 64 characters doubled 14 times

// What is stored for a speed in bytes per second: 65 % of the KiB/s in unsigned 32-bit arithmetic, as decimal
// text; "" when that is 0.
CString StoredText(double bytesPerSecond);

} // namespace diskrate
