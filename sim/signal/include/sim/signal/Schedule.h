// The programme schedule of the broadcast world: what each station airs, a week of back-to-back broadcasts from a
// fixed start, in UTC. Like the rest of the world it is a function of the stations alone, so every reader (the
// TV-services store the install step fills, the tests) sees the same week.
#pragma once

#include "sim/signal/World.h"

#include <cstdint>
#include <string>
#include <vector>

namespace telvio::sim {

// 29 October 2026 00:00 UTC: the week holds the end of summer time in North America (1 November).
inline constexpr std::int64_t kScheduleStartUtc = 1'793'232'000;
inline constexpr int kScheduleDays = 7;

struct Broadcast {
    std::int64_t startUtc = 0; // seconds since 1970-01-01 UTC
    int minutes = 0;
    std::string title;
    std::string description; // may be empty
    std::string genre;       // empty when the broadcast has none
    std::string subGenre;    // empty when the broadcast has none
    std::string rating;      // a rating's description, empty when none
    bool captions = false;
    bool stereo = false;
    bool rerun = false;
};

struct StationSchedule {
    std::string station;               // the station's name in the world
    int channelNumber = 0;             // the tuner channel the station sits on (the number its name ends with)
    std::string callLetters;           // up to four letters
    std::string logo;                  // logo name, without folder or extension
    std::vector<Broadcast> broadcasts; // in time order, each starting where the one before ends
};

// One schedule per station with a picture (noise-only carriers have none), in the world's order.
std::vector<StationSchedule> MakeSchedule(const World& world, std::int64_t startUtc = kScheduleStartUtc,
                                          int days = kScheduleDays);

} // namespace telvio::sim
