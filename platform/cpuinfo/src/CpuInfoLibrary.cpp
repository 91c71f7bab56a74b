// The library's three exports. The clock is the rated one the operating system gives (or the prefix's), so it
// does not move with the load; the cycle count is that clock over a nominal 10 ms measurement.
#include "cpuinfo/cpuinfo.h"

#define CPUINFO_EXPORT extern "C" __attribute__((visibility("default")))

CPUINFO_EXPORT CpuSpeedResult cpuspeed(int /*measurement*/) {
    const auto id = telvio::cpuinfo::CurrentIdentity();
    CpuSpeedResult r{};
    r.microseconds = 10000;
    r.cycles = id.mhz * r.microseconds;
    r.rawMhz = id.mhz;
    r.normalisedMhz = id.mhz;
    return r;
}

CPUINFO_EXPORT std::uint32_t wincpuvendor() {
    return telvio::cpuinfo::CurrentIdentity().vendor;
}

CPUINFO_EXPORT std::uint32_t wincpuidext() {
    const auto id = telvio::cpuinfo::CurrentIdentity();
    return ((id.family & 0xF) << 8) | ((id.model & 0xF) << 4);
}
