// The simulated machine as the mm tests use it: the board tuned to a station with its sound routed to the
// audio connector, as the card's software would set it up.
#pragma once

#include "sim/board/AudioProcessor.h"
#include "sim/display/Machine.h"

#include <cstdint>
#include <string>
#include <vector>

namespace telvio::mm::testing {

inline sim::Board& PoweredBoard() {
    return *sim::Machine::PowerOn().GetBoard();
}

inline bool ProcessorWrite(std::uint8_t sub, std::uint16_t reg, std::uint16_t value) {
    std::vector<std::uint8_t> b{sub, static_cast<std::uint8_t>(reg >> 8), static_cast<std::uint8_t>(reg),
                                static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
    return PoweredBoard().I2cWrite(0x84, b, {});
}

// Tunes the US tuner (IF 45.75 MHz) to a picture carrier.
inline bool TuneTo(std::int64_t hz) {
    const auto divider = static_cast<std::uint32_t>((hz + 45'750'000) / 62'500);
    std::vector<std::uint8_t> word{static_cast<std::uint8_t>(divider >> 8), static_cast<std::uint8_t>(divider), 0x8E,
                                   0x01};
    return PoweredBoard().I2cWrite(0xC2, word, {});
}

// The station by name, tuned, its standard detected, its sound on the main output at `volume` (0-2032).
inline bool TuneStation(const std::string& name, std::uint16_t matrix = 0x00, int volume = 2032) {
    const sim::Station* s = PoweredBoard().GetWorld().Find(name);
    if (!s || !TuneTo(s->frequencyHz))
        return false;
    return ProcessorWrite(sim::AudioProcessor::kDemodWrite, sim::AudioProcessor::kStandardSelect, 1) &&
           ProcessorWrite(sim::AudioProcessor::kDspWrite, sim::AudioProcessor::kMainRoute, matrix) &&
           ProcessorWrite(sim::AudioProcessor::kDspWrite, sim::AudioProcessor::kMainVolume,
                          static_cast<std::uint16_t>(volume << 4));
}

// Crossings of zero in a run of samples: twice the frequency times the seconds for a pure tone.
inline int ZeroCrossings(const std::vector<std::int16_t>& s) {
    int n = 0;
    for (std::size_t i = 1; i < s.size(); ++i) {
        if ((s[i - 1] < 0) != (s[i] < 0))
            ++n;
    }
    return n;
}

} // namespace telvio::mm::testing
