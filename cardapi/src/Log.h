// A log of the card API: lines with a level prefix, a message and the place, into the file the registry names.
#pragma once

#include "windows.h"

class CVTLog {
public:
    // valueName: "Logfilename" or "Debugfilename" under HKLM\Software\Vorkel\Veltrane\APILOG. The first process
    // empties the file; later ones append to it.
    CVTLog(const char* valueName, bool empty);
    ~CVTLog();
    CVTLog(const CVTLog&) = delete;
    CVTLog& operator=(const CVTLog&) = delete;

    void Write(int level, const char* message, const char* place);
    bool Enabled() const { return enabled_; }

private:
    int levelFilter_ = 100;
    HANDLE file_ = INVALID_HANDLE_VALUE;
    bool enabled_ = false;
};
