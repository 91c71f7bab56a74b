// The test control of the CPU-information library: the processor that "cpuinf32.dll" reports to every process
// of the prefix, so the clock boundaries and vendor rules of its callers can be reached on any host.
#pragma once

#include <cstdint>

namespace telvio::testing {

struct CpuSetup {
    std::uint32_t vendor; // 2 Intel, 3 AMD, 0 other
    std::uint32_t family;
    std::uint32_t model;
    std::uint32_t mhz;
};

bool SetCpuForTesting(const CpuSetup& cpu);
// The host's processor again.
void ClearCpuForTesting();

} // namespace telvio::testing
