// Time in the broadcast: which field is on the air, and the time of day the stations' clocks show.
#pragma once

#include "sim/signal/Standard.h"

#include <cstdint>

namespace telvio::sim {

struct FieldTime {
    std::uint64_t field = 0;            // fields since the broadcast began; field % 2 == 0 is a frame's first
    std::int64_t startSecondsOfDay = 0; // the time of day at field 0
    std::int64_t startNanoseconds = -1; // monotonic time at which the field starts; -1 when not known
};

// Frames since the broadcast began (two fields each).
inline std::uint64_t FrameOf(const FieldTime& t) {
    return t.field / 2;
}

// The time of day shown in a field, in seconds and in hundredths of a second (0 to 86399 / 8639999).
std::int64_t SecondsOfDay(const FieldTime& t, VideoStandard standard);
std::int64_t HundredthsOfDay(const FieldTime& t, VideoStandard standard);

// The field on the air at a wall-clock time, counting fields from 1970-01-01 00:00 UTC, so that every
// process that receives the world sees the same field at the same moment; clocks show UTC.
FieldTime FieldTimeFromWallClock(std::int64_t wallNanoseconds, VideoStandard standard);

} // namespace telvio::sim
