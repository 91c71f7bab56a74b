/*
 * Passes the refusal of machine key writes on to the win32 registry hook.
 */
#include "testing/Registry.h"

#include "win32/testhooks_registry.h"

namespace telvio::testing {

void SetMachineWritesRefused(bool refused) {
    telvio::win32::SetMachineKeyReadOnlyForPrefixForTesting(refused);
}

} // namespace telvio::testing
