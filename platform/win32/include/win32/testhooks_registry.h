// Test hooks of the registry.
#pragma once

#include "win32/types.h"

namespace telvio::win32 {

// Makes HKEY_LOCAL_MACHINE (and the keys inside it: HKEY_CLASSES_ROOT, HKEY_CURRENT_CONFIG) read-only for this
// process, as for a user without administrator rights: opening or creating such a key with a write right,
// creating a key there, and writing or deleting a value or key there fail with ERROR_ACCESS_DENIED.
void SetMachineKeyReadOnlyForTesting(bool readOnly);
// The same for every process of the prefix (regtool and child programs included), until switched off.
void SetMachineKeyReadOnlyForPrefixForTesting(bool readOnly);

// RegSetValueEx fails with ERROR_ACCESS_DENIED in this process, in every hive, while keys still open and are
// created: a value the system refuses to store.
void SetValueWritesRefusedForTesting(bool refused);

// The next write of a hive kills this process (SIGKILL) after the new file is renamed into place and before
// the change counter that tells other processes about it is bumped.
void KillAfterHiveRenameForTesting(bool kill);

// When this process writes its unwritten changes of the hive on its own (CLOCK_MONOTONIC nanoseconds); 0 when
// none wait.
long long HiveWriteDueForTesting(HKEY root);

} // namespace telvio::win32
