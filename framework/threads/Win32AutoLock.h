// The scoped lock: takes the object in the constructor and releases it in the destructor, so that leaving the
// block by an exception releases it too.
#pragma once

#include "threads/Win32SynchronizationObject.h"

class CWin32AutoLock {
public:
    explicit CWin32AutoLock(CWin32SynchronizationObject* object);
    ~CWin32AutoLock();
    CWin32AutoLock(const CWin32AutoLock&) = delete;
    CWin32AutoLock& operator=(const CWin32AutoLock&) = delete;

private:
    CWin32SynchronizationObject* m_object; // not owned
};
