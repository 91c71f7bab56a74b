// A thread started through the application framework (AfxBeginThread).
#pragma once

#include "threads/Win32BaseThread.h"

class CMFCThread : public CWin32BaseThread {
public:
    // Refuses a second thread while the object holds one.
    void Create(bool suspended) override;
};
