// A counting semaphore that starts at zero; Release adds one.
#pragma once

#include "threads/Win32HandleSyncObject.h"

#include <string>

class CWin32Semaphore : public CWin32HandleSyncObject {
public:
    explicit CWin32Semaphore(LONG maximumCount);
    CWin32Semaphore(const std::string& name, LONG maximumCount);

    // Fails (throws) when the count is at its maximum.
    void Release() override;
};
