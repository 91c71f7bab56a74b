// The card's blitter. A blit's pixels are in place when Blt returns, and the blitter is done with it at once,
// unless a test holds the blitter: then every blit into a video-memory surface is still drawing until the test
// lets it go. Held marks are rounds of the blitter; a release ends the round.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace telvio::ddraw {

struct Blitter {
    std::mutex lock;
    std::condition_variable done;
    bool held = false;
    std::uint64_t round = 1;
};

Blitter& TheBlitter();

} // namespace telvio::ddraw
