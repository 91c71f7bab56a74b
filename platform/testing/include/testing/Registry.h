// The registry in tests: a user without administrator rights, for every process of the prefix.
#pragma once

namespace telvio::testing {

// While refused, every process of the prefix may read HKEY_LOCAL_MACHINE but neither open it for writing nor
// create keys or write or delete values there (ERROR_ACCESS_DENIED); HKEY_CURRENT_USER stays writable.
void SetMachineWritesRefused(bool refused);

// Refuses machine writes for the life of the object.
class ScopedMachineWritesRefused {
public:
    ScopedMachineWritesRefused() { SetMachineWritesRefused(true); }
    ~ScopedMachineWritesRefused() { SetMachineWritesRefused(false); }
    ScopedMachineWritesRefused(const ScopedMachineWritesRefused&) = delete;
    ScopedMachineWritesRefused& operator=(const ScopedMachineWritesRefused&) = delete;
};

} // namespace telvio::testing
