/*
 * Keeps the fixed figures of each television standard in one table, which Describe searches by
 * enum value and ParseVideoStandard by name. Both hand out data from the table, so a change to a
 * row reaches every caller.
 */
#include "sim/signal/Standard.h"

#include <array>
#include <cctype>
#include <string>

namespace telvio::sim {

namespace {

constexpr std::array<StandardInfo, 7> kStandards{{
    {VideoStandard::NtscM, "NTSC-M", 525, 60000, 1001, ColourSystem::Ntsc, 480, 4'500'000, false},
    {VideoStandard::PalM, "PAL-M", 525, 60000, 1001, ColourSystem::Pal, 480, 4'500'000, false},
    {VideoStandard::PalBG, "PAL-B/G", 625, 50, 1, ColourSystem::Pal, 576, 5'500'000, false},
    {VideoStandard::PalI, "PAL-I", 625, 50, 1, ColourSystem::Pal, 576, 6'000'000, false},
    {VideoStandard::PalDK, "PAL-D/K", 625, 50, 1, ColourSystem::Pal, 576, 6'500'000, false},
    {VideoStandard::SecamL, "SECAM-L", 625, 50, 1, ColourSystem::Secam, 576, 6'500'000, true},
    {VideoStandard::SecamDK, "SECAM-D/K", 625, 50, 1, ColourSystem::Secam, 576, 6'500'000, false},
}};

std::string Upper(std::string_view s) {
    std::string out;
    for (char c : s)
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

} // namespace

// The reference points into static storage and stays valid; a value outside the table gets the
// NTSC-M row.
const StandardInfo& Describe(VideoStandard standard) {
    for (const auto& info : kStandards)
        if (info.standard == standard)
            return info;
    return kStandards[0];
}

// Case is ignored and full names are tried before aliases: "pal-g" becomes "PAL-G", misses the
// table and matches an alias.
std::optional<VideoStandard> ParseVideoStandard(std::string_view name) {
    std::string n = Upper(name);
    for (const auto& info : kStandards)
        if (n == info.name)
            return info.standard;
    struct Alias {
        std::string_view name;
        VideoStandard standard;
    };
    // Names here must be in upper case, because they are compared with the upper-cased input.
    static constexpr Alias kAliases[] = {
        {"NTSC", VideoStandard::NtscM},       {"PAL-BG", VideoStandard::PalBG},    {"PAL-B", VideoStandard::PalBG},
        {"PAL-G", VideoStandard::PalBG},      {"PAL-DK", VideoStandard::PalDK},    {"PAL-D", VideoStandard::PalDK},
        {"SECAM-DK", VideoStandard::SecamDK}, {"SECAM-D", VideoStandard::SecamDK},
    };
    for (const auto& alias : kAliases)
        if (n == alias.name)
            return alias.standard;
    return std::nullopt;
}

} // namespace telvio::sim
