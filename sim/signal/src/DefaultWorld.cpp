// The embedded world, written in the world-file format so that it is checked like any file.
#include "sim/signal/World.h"

#include <cstdio>
#include <cstdlib>

namespace telvio::sim {

namespace {

// MakeSchedule takes the channel number and call letters from a station's name: METRO 3 gives 3
// and METR, so a renamed station changes in the guide too.
constexpr const char* kDefaultWorld = R"(# US cable (NTSC-M): channels 3, 5, 10, 13 and 40
[station]
name = METRO 3
frequency = 61.25 MHz
standard = NTSC-M
sound = mono
tone = 500
captions = yes
xds = yes

[station]
name = VALLEY 5
frequency = 77.25 MHz
standard = NTSC-M
sound = stereo
tone = 600 900

[noise]
frequency = 193.25 MHz
strength = 30

[station]
name = SUMMIT 13
frequency = 211.25 MHz
standard = NTSC-M
sound = mono
tone = 700
strength = 45

[station]
name = RIVER 40
frequency = 319.25 MHz
standard = NTSC-M
sound = mono
tone = 800

# Western Europe: E2, E7, E21, E30 (PAL-B/G) and 36 (SECAM-L)
[station]
name = NORDA 2
frequency = 48.25 MHz
standard = PAL-B/G
sound = mono
tone = 550

[station]
name = ALPEN 7
frequency = 189.25 MHz
standard = PAL-B/G
sound = bilingual
sound-system = a2
tone = 650 1000

[station]
name = LINDEN 21
frequency = 471.25 MHz
standard = PAL-B/G
sound = stereo
sound-system = nicam
tone = 750 1100
teletext = yes

[station]
name = RHEIN 30
frequency = 543.25 MHz
standard = PAL-B/G
sound = stereo
sound-system = a2
tone = 850 1200

[station]
name = SEINE 36
frequency = 591.25 MHz
standard = SECAM-L
sound = mono
tone = 950
)";

// The text is built in, so a parse failure is a mistake in this source and ends the program with
// the parser's message.
World MakeDefault() {
    std::string error;
    auto world = World::Parse(kDefaultWorld, &error);
    if (!world) {
        std::fprintf(stderr, "the embedded broadcast world is broken: %s\n", error.c_str());
        std::abort();
    }
    // Without the move, the world would be copied out of the optional.
    return std::move(*world);
}

} // namespace

// Parsed once, on the first call, even when several threads arrive together; the reference stays
// good until static objects are destroyed at exit.
const World& World::Default() {
    static const World world = MakeDefault();
    return world;
}

} // namespace telvio::sim
