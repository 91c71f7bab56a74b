// The benchmark's command line: "/M" tests every fixed drive by itself, " -D:" and a letter that one drive.
#pragma once

#include <afx.h>

struct DiskrateCommandLine {
    bool valid = true;  // false: " -D:" is followed by something other than a letter A-Z
    BYTE automatic = 0; // 1: start the test by itself
    CString drive;      // the one drive to test, empty for all fixed drives
};

// The whole command line, program name included, upper-cased and searched as text.
DiskrateCommandLine ParseDiskrateCommandLine(const char* commandLine);
