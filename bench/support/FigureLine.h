// The line every benchmark ends with, one per figure, for a script to read:
//   figure NAME ours PEER ratio TARGET met|missed
// With a peer (peer > 0) the target is the most ours / peer may be; without one PEER and ratio print "-" and the
// target is the most ours may be. Units belong in NAME ("registry_set_100k_values_us").
#pragma once

#include <cstdio>
#include <string>

namespace telvio::bench {

inline bool PrintFigure(const std::string& name, double ours, double peer, double target) {
    if (peer > 0) {
        const double ratio = ours / peer;
        const bool met = ratio <= target;
        std::printf("figure %s %.4g %.4g %.3f %.3g %s\n", name.c_str(), ours, peer, ratio, target,
                    met ? "met" : "missed");
        std::fflush(stdout);
        return met;
    }
    const bool met = ours <= target;
    std::printf("figure %s %.4g - - %.4g %s\n", name.c_str(), ours, target, met ? "met" : "missed");
    std::fflush(stdout);
    return met;
}

} // namespace telvio::bench
