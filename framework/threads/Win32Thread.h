// A thread started with CreateThread.
#pragma once

#include "threads/Win32BaseThread.h"

class CWin32Thread : public CWin32BaseThread {
public:
    // Refuses a second thread while the object holds one.
    void Create(bool suspended) override;
};
