// A thread started through the C run-time (_beginthreadex).
#pragma once

#include "threads/Win32BaseThread.h"

class CCLibThread : public CWin32BaseThread {
public:
    // Refuses a second thread while the object holds one.
    void Create(bool suspended) override;
};
