// A mutex: re-entrant for the owning thread; a named one is shared by every process that opens the name.
#pragma once

#include "threads/Win32HandleSyncObject.h"

#include <string>

class CWin32Mutex : public CWin32HandleSyncObject {
public:
    CWin32Mutex();
    // Opens the mutex when another holder created the name first. Never initially owned.
    explicit CWin32Mutex(const std::string& name);

    void Release() override;
};
