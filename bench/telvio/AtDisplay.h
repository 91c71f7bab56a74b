// The installed main program started as a user starts it, at a virtual X display of the bench's own: the time
// from its start to the tuned station's first picture on the screen (its colour bars), per round.
#pragma once

#include <vector>

namespace telvio::bench {

// The seconds of each round, or an empty list (the reason on the error stream) when the display or the prefix
// cannot be set up or a round shows no station picture.
std::vector<double> TelvioStartsAtDisplay(int rounds);

} // namespace telvio::bench
