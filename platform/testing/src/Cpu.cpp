/*
 * Hands a test's processor vendor, family, model and clock rate to cpuinfo as the prefix's
 * identity.
 */
#include "testing/Cpu.h"

#include "cpuinfo/cpuinfo.h"

namespace telvio::testing {

bool SetCpuForTesting(const CpuSetup& cpu) {
    return telvio::cpuinfo::SetPrefixIdentity({cpu.vendor, cpu.family, cpu.model, cpu.mhz});
}

void ClearCpuForTesting() {
    telvio::cpuinfo::ClearPrefixIdentity();
}

} // namespace telvio::testing
