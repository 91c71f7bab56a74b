// Test hooks of the registry.
#pragma once

namespace telvio::win32 {

// Makes HKEY_LOCAL_MACHINE (and the keys inside it: HKEY_CLASSES_ROOT, HKEY_CURRENT_CONFIG) read-only for this
// process, as for a user without administrator rights: opening or creating such a key with a write right,
// creating a key there, and writing or deleting a value or key there fail with ERROR_ACCESS_DENIED.
void SetMachineKeyReadOnlyForTesting(bool readOnly);

} // namespace telvio::win32
