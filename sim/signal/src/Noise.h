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

// NoiseAt for many positions at one amplitude: the remainder by the span through a multiply by its
// reciprocal (the estimated quotient is the true one or one less; one step corrects it).
class NoiseSource {
public:
    explicit NoiseSource(int amplitude)
        : amplitude_(amplitude), span_(amplitude > 0 ? 2 * static_cast<std::uint64_t>(amplitude) + 1 : 1),
          reciprocal_(~std::uint64_t{0} / span_) {}
    int At(std::uint64_t position) const {
        if (amplitude_ <= 0)
            return 0;
        const std::uint64_t x = Mix64(position);
        const auto quotient = static_cast<std::uint64_t>((static_cast<unsigned __int128>(x) * reciprocal_) >> 64);
        std::uint64_t remainder = x - quotient * span_;
        if (remainder >= span_)
            remainder -= span_;
        return static_cast<int>(remainder) - amplitude_;
    }

private:
    int amplitude_;
    std::uint64_t span_;
    std::uint64_t reciprocal_;
};

} // namespace telvio::sim::detail
