// Deterministic noise: the same position always gives the same value, in every process.
#pragma once

#include <cstdint>

namespace telvio::sim::detail {

inline std::uint64_t Mix64(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// A value in [-amplitude, amplitude].
inline int NoiseAt(std::uint64_t position, int amplitude) {
    if (amplitude <= 0)
        return 0;
    std::uint64_t span = 2 * static_cast<std::uint64_t>(amplitude) + 1;
    return static_cast<int>(Mix64(position) % span) - amplitude;
}

} // namespace telvio::sim::detail
