// Broadcast television standards: line count, field rate, colour system and sound carrier.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace telvio::sim {

enum class VideoStandard { NtscM, PalM, PalBG, PalI, PalDK, SecamL, SecamDK };

enum class ColourSystem { Ntsc, Pal, Secam };

struct StandardInfo {
    VideoStandard standard;
    std::string_view name;        // as written in world files: "NTSC-M", "PAL-B/G" ...
    int lines;                    // 525 or 625
    std::int64_t fieldsNumerator; // fields per second = numerator / denominator
    std::int64_t fieldsDenominator;
    ColourSystem colour;
    int activeLines;             // visible lines of a frame (480 or 576)
    std::int64_t soundCarrierHz; // main sound carrier above the picture carrier
    bool amSound;                // main sound is AM (system L), else FM
};

const StandardInfo& Describe(VideoStandard standard);

// Accepts the names of Describe() and a few common spellings ("PAL-BG", "PAL-B", "PAL-G", "PAL-DK",
// "SECAM-DK"); case-insensitive.
std::optional<VideoStandard> ParseVideoStandard(std::string_view name);

} // namespace telvio::sim
