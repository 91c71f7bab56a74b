// The middle of a figure's rounds, for benchmarks that measure in rounds on a shared machine.
#pragma once

#include <algorithm>
#include <vector>

namespace telvio::bench {

// The mean of the two middle rounds for an even count; 0 for none.
inline double Median(std::vector<double> rounds) {
    if (rounds.empty())
        return 0;
    std::sort(rounds.begin(), rounds.end());
    const std::size_t n = rounds.size();
    return n % 2 ? rounds[n / 2] : (rounds[n / 2 - 1] + rounds[n / 2]) / 2;
}

} // namespace telvio::bench
