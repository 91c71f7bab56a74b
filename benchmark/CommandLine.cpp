#include "CommandLine.h"

DiskrateCommandLine ParseDiskrateCommandLine(const char* commandLine) {
    CString line(commandLine ? commandLine : "");
    line.MakeUpper();
    DiskrateCommandLine result;
    if (line.Find("/M") >= 0) {
        result.automatic = 1;
        return result;
    }
    const int at = line.Find(" -D:");
    if (at < 0)
        return result;
    result.automatic = 1;
    const int next = at + 4;
    if (next >= line.GetLength())
        return result; // " -D:" at the end: every fixed drive
    // The letter names a root where a file is created and deleted: nothing but A-Z is taken.
    const char letter = line[next];
    if (letter < 'A' || letter > 'Z') {
        result.valid = false;
        result.automatic = 0;
        return result;
    }
    result.drive = line.Mid(next, 1);
    return result;
}
