// An event, created not signalled. Release is not valid on an event (inherited: throws).
#pragma once

#include "threads/Win32HandleSyncObject.h"

#include <string>
#include <type_traits>

class CWin32Event : public CWin32HandleSyncObject {
public:
    explicit CWin32Event(bool manualReset);
    CWin32Event(const std::string& name, bool manualReset);
    // A name alone would silently pick the unnamed form through the pointer's conversion to bool.
    template <class T>
    requires std::is_pointer_v<T>
    explicit CWin32Event(T) = delete;

    void Set();
    void Reset();
    void Pulse();
};
