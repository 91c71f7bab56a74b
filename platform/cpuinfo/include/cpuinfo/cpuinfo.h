// The CPU-information library's exports, as callers find them with GetProcAddress in "cpuinf32.dll", and the
// machine a prefix may be given in their place.
#pragma once

#include <cstdint>
#include <string>

// What "cpuspeed" answers: four 32-bit values, the fourth the normalised clock in MHz.
struct CpuSpeedResult {
    std::uint32_t cycles;       // processor cycles counted over the measurement
    std::uint32_t microseconds; // length of the measurement
    std::uint32_t rawMhz;       // cycles / microseconds
    std::uint32_t normalisedMhz;
};
static_assert(sizeof(CpuSpeedResult) == 16);

extern "C" {
// The argument selects the measurement; 0 is the only one callers use.
typedef CpuSpeedResult (*CpuSpeedFunction)(int);
// 2 Intel, 3 AMD, 0 any other vendor.
typedef std::uint32_t (*CpuVendorFunction)();
// The processor signature: stepping bits 0-3, model 4-7, family 8-11.
typedef std::uint32_t (*CpuIdExtFunction)();
}

namespace telvio::cpuinfo {

constexpr std::uint32_t kVendorOther = 0;
constexpr std::uint32_t kVendorIntel = 2;
constexpr std::uint32_t kVendorAmd = 3;

struct CpuIdentity {
    std::uint32_t vendor = kVendorOther;
    std::uint32_t family = 0;
    std::uint32_t model = 0;
    std::uint32_t mhz = 0;
};

// The prefix's machine when one was set, else this host's.
CpuIdentity CurrentIdentity();
// This host's processor, from cpuid and /proc/cpuinfo.
CpuIdentity HostIdentity();
// The machine every process of the prefix sees; false when it cannot be stored.
bool SetPrefixIdentity(const CpuIdentity& identity);
void ClearPrefixIdentity();

} // namespace telvio::cpuinfo
