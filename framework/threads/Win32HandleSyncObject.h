// A synchronisation object behind a kernel handle, which it owns and closes.
#pragma once

#include "threads/Win32SynchronizationObject.h"

class CWin32HandleSyncObject : public CWin32SynchronizationObject {
public:
    // No handle yet: a subclass creates it.
    CWin32HandleSyncObject();
    // Duplicates the handle into the object; the caller keeps and closes its own.
    explicit CWin32HandleSyncObject(HANDLE handle);
    ~CWin32HandleSyncObject() override;
    CWin32HandleSyncObject(const CWin32HandleSyncObject&) = delete;
    CWin32HandleSyncObject& operator=(const CWin32HandleSyncObject&) = delete;

    // WaitForSingleObject: true when signalled, false on time-out.
    bool Wait(DWORD timeout) override;
    // A plain handle object cannot be released: always throws.
    void Release() override;

    HANDLE GetHandle() const { return m_handle; }

protected:
    HANDLE m_handle;
};
