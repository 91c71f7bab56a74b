// What a scoped lock needs of a synchronisation object: take it (Wait) and give it back (Release).
#pragma once

#include <windows.h>

class CWin32SynchronizationObject {
public:
    virtual ~CWin32SynchronizationObject() = default;
    // True when the object was taken (signalled), false when the time-out (milliseconds) passed first.
    virtual bool Wait(DWORD timeout) = 0;
    virtual void Release() = 0;
};
