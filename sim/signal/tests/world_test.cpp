/*
 * Checks the simulated world of stations: its built-in list, what a tuner receives at a given
 * frequency, and the text format that can replace the list. Reception is tested first against a
 * table of offsets around known carriers, then by a search loop that feeds each AFC reading back
 * into the next tuning step. The parser is given one good file, a list of bad ones with the
 * messages they must yield, and randomly damaged text. The last test goes through the file in the
 * prefix, where a missing or bad file must leave the default world in place.
 */
#include "sim/signal/World.h"

#include "testing/Prefix.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>

namespace telvio::sim {
namespace {

constexpr std::int64_t kMHz = 1'000'000;

TEST(World, DefaultWorldOffersEveryServiceOnUsAndEuropeanChannels) {
    const World& world = World::Default();
    const auto& stations = world.Stations();
    ASSERT_GE(stations.size(), 8u);
    int stereo = 0, bilingual = 0, captions = 0, teletext = 0, noise = 0, ntsc = 0, pal = 0;
    std::set<std::string> names;
    for (std::size_t i = 0; i < stations.size(); ++i) {
        const Station& s = stations[i];
        // The difference is signed, so a list out of ascending order fails here as well as one
        // packed too tightly. The check comes before noise-only carriers are skipped, because they
        // need the same spacing.
        if (i > 0) {
            EXPECT_GE(s.frequencyHz - stations[i - 1].frequencyHz, kMinCarrierSpacingHz);
        }
        if (s.noiseOnly) {
            ++noise;
            continue;
        }
        EXPECT_TRUE(names.insert(s.name).second) << s.name;
        stereo += s.sound.mode == SoundMode::Stereo;
        bilingual += s.sound.mode == SoundMode::Bilingual;
        captions += !s.captions.empty();
        teletext += !s.teletext.empty();
        ntsc += s.standard == VideoStandard::NtscM;
        pal += s.standard == VideoStandard::PalBG;
    }
    EXPECT_GE(stereo, 1);
    EXPECT_GE(bilingual, 1);
    EXPECT_GE(captions, 1);
    EXPECT_GE(teletext, 1);
    EXPECT_EQ(noise, 1);
    EXPECT_GE(ntsc, 3);
    EXPECT_GE(pal, 3);
    // Picture carriers of US cable channel 3 and European channel E21.
    ASSERT_NE(world.AtFrequency(61'250'000), nullptr);
    EXPECT_EQ(world.AtFrequency(61'250'000)->name, "METRO 3");
    ASSERT_NE(world.AtFrequency(471'250'000), nullptr);
    EXPECT_FALSE(world.AtFrequency(471'250'000)->teletext.empty());
    // Comparing pointers shows that both lookups reach the same station object, and that names are
    // matched without regard to case.
    EXPECT_EQ(world.Find("linden 21"), world.AtFrequency(471'250'000));
}

TEST(World, ReceptionFollowsTheOffsetFromTheNearestCarrier) {
    const World& world = World::Default();
    struct Case {
        const char* what;
        std::int64_t tunedHz;
        const char* station; // nullptr: nothing there
        int afc;
        std::int64_t offsetHz;
        // The offset in steps of 62.5 kHz, rounded to the nearest: 62'499 Hz is one step, 25'000
        // Hz (0.4 of a step) is none.
        int offsetSteps;
        bool videoLock;
    };
    const std::int64_t metro = 61'250'000;
    // Offsets are carrier minus tuned frequency, so they are positive when tuned too low. The AFC
    // reads 2 closer than 62.5 kHz, 3 or 1 at one and two steps, and 4 or 0 from three steps on.
    // It also reads 0 where there is no station, so that value alone does not prove a carrier. The
    // last case puts NORDA 2 at 48'225'000 + 25'000 = 48.25 MHz.
    const Case cases[] = {
        {"on the carrier", metro, "METRO 3", 2, 0, 0, true},
        {"one step below", metro - 62'500, "METRO 3", 3, 62'500, 1, true},
        {"two steps below", metro - 125'000, "METRO 3", 3, 125'000, 2, true},
        {"three steps below", metro - 187'500, "METRO 3", 4, 187'500, 3, true},
        {"one step above", metro + 62'500, "METRO 3", 1, -62'500, -1, true},
        {"two steps above", metro + 125'000, "METRO 3", 1, -125'000, -2, true},
        {"three steps above", metro + 187'500, "METRO 3", 0, -187'500, -3, true},
        {"just inside the centre", metro + 62'499, "METRO 3", 2, -62'499, -1, true},
        {"a slot's lower edge", metro - 1'250'000, "METRO 3", 4, 1'250'000, 20, false},
        {"between stations", 69 * kMHz, nullptr, 0, 0, 0, false},
        {"beyond the capture range", metro + 1'600'000, nullptr, 0, 0, 0, false},
        {"off the 62.5 kHz grid", 48'225'000, "NORDA 2", 2, 25'000, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reception r = world.Receive(c.tunedHz);
        if (!c.station) {
            EXPECT_FALSE(r.HasCarrier());
            EXPECT_EQ(r.strength, 0);
            EXPECT_EQ(r.pictureNoise, 255);
        } else {
            ASSERT_TRUE(r.HasCarrier());
            EXPECT_EQ(r.station->name, c.station);
            EXPECT_EQ(r.offsetHz, c.offsetHz);
            EXPECT_EQ(r.offsetSteps, c.offsetSteps);
            EXPECT_GT(r.strength, 0);
        }
        EXPECT_EQ(r.afc, c.afc);
        EXPECT_EQ(r.videoLock, c.videoLock);
    }
    // Strength falls with the offset; the picture gets noisier.
    Reception on = world.Receive(metro), off = world.Receive(metro - 900'000);
    EXPECT_EQ(on.strength, 80);
    EXPECT_EQ(on.pictureNoise, 0);
    // 900 kHz is still within reach of the carrier, so this compares two receptions of one
    // station, not a station with an empty channel.
    EXPECT_LT(off.strength, on.strength);
    EXPECT_GT(off.pictureNoise, on.pictureNoise);

    // The noise-only carrier: the AFC finds it, the decoder does not lock, the picture is snow.
    Reception noise = world.Receive(193'250'000);
    ASSERT_TRUE(noise.HasCarrier());
    EXPECT_TRUE(noise.station->noiseOnly);
    EXPECT_EQ(noise.afc, 2);
    EXPECT_FALSE(noise.videoLock);
    EXPECT_EQ(noise.pictureNoise, 255);
}

// From 1.25 MHz below, a reading of 4 moves up 250 kHz at a time, so five moves land on the
// carrier.
TEST(World, MovingByTheAfcFromEachSlotEdgeEndsOnTheCarrier) {
    // What a channel search does: start at the slot's lower edge, step by the AFC until it says centre.
    for (const Station& s : World::Default().Stations()) {
        SCOPED_TRACE(s.frequencyHz);
        std::int64_t f = s.frequencyHz - 1'250'000;
        int afc = -1;
        // The bound turns a search that swings back and forth without settling into a failed
        // expectation instead of an endless loop.
        for (int step = 0; step < 64; ++step) {
            afc = World::Default().Receive(f).afc;
            if (afc == 2)
                break;
            // The last branch takes a reading of 0, far above the carrier. An empty spot reads the
            // same, so a search that lost the station would keep moving down.
            f += afc == 4 ? 250'000 : afc == 3 ? 62'500 : afc == 1 ? -62'500 : -250'000;
        }
        EXPECT_EQ(afc, 2);
        EXPECT_LT(std::llabs(f - s.frequencyHz), kAfcCentreHz);
        EXPECT_EQ(World::Default().Receive(f).videoLock, !s.noiseOnly);
    }
}

// Covers the freedoms of the format in one text: both comment marks, section names and keys in
// mixed case, frequencies in MHz, kHz and plain Hz, and a noise section that comes last although
// its carrier lies between the other two.
constexpr const char* kTwoStations = R"(# a small world
[station]
name = Test One
frequency = 55.25 MHz
standard = ntsc-m
sound = stereo
tone = 1000 1500
captions = HELLO | SECOND LINE

; a comment
[Station]
Name = TWO
frequency = 471250 kHz
standard = PAL-BG
sound = bilingual
teletext = yes
strength = 60

[noise]
frequency = 300000000
)";

TEST(World, ParsesTheWorldFileFormat) {
    std::string error;
    auto world = World::Parse(kTwoStations, &error);
    ASSERT_TRUE(world) << error;
    // Stations are ordered by frequency, not by their place in the file: the noise carrier at 300
    // MHz becomes index 1 and TWO, at 471.25 MHz, index 2.
    ASSERT_EQ(world->Stations().size(), 3u);
    const Station& one = world->Stations()[0];
    EXPECT_EQ(one.name, "Test One");
    EXPECT_EQ(one.frequencyHz, 55'250'000);
    EXPECT_EQ(one.standard, VideoStandard::NtscM);
    EXPECT_EQ(one.sound.mode, SoundMode::Stereo);
    // The file names no sound system, so it follows from the standard: BTSC for NTSC-M here, A2
    // for the PAL-BG station below.
    EXPECT_EQ(one.sound.system, SoundSystem::Btsc);
    EXPECT_EQ(one.sound.toneAHz, 1000);
    EXPECT_EQ(one.sound.toneBHz, 1500);
    EXPECT_EQ(one.captions, (std::vector<std::string>{"HELLO", "SECOND LINE"}));
    EXPECT_EQ(world->Stations()[1].frequencyHz, 300'000'000);
    EXPECT_TRUE(world->Stations()[1].noiseOnly);
    const Station& two = world->Stations()[2];
    EXPECT_EQ(two.sound.system, SoundSystem::A2);
    EXPECT_EQ(two.strength, 60);
    EXPECT_FALSE(two.teletext.empty());
    // TWO sets no tone, so it must get a default that can be told from the other station's 1000
    // Hz.
    EXPECT_NE(one.sound.toneAHz, two.sound.toneAHz);
}

TEST(World, MalformedFilesAreRefusedWithTheLineAndTheReason) {
    struct Case {
        const char* text;
        const char* message;
    };
    // A bad value is reported at its own line, a missing key at the line of its section header.
    // 61.2500001 MHz is refused because it is 61'250'000.1 Hz, not a whole number; 99999999999999
    // MHz would be about 10^20 Hz, more than 64 bits hold. The last station pairs break rules
    // between sections: carriers 0.25 MHz apart, and names that differ only in case.
    const Case cases[] = {
        {"[station]\nname = A\nfrequency = 61.25 MHz\nstandard = PAL-X\n", "line 4: unknown standard \"PAL-X\""},
        {"name = A\n", "line 1: \"key = value\" outside"},
        {"[channel]\n", "line 1: unknown section [channel]"},
        {"[station\n", "line 1: a section header ends with ']'"},
        {"[station]\nname = A\nstandard = NTSC-M\n", "line 1: the section has no frequency"},
        {"[station]\nfrequency = 61.25 MHz\nstandard = NTSC-M\n", "line 1: the station has no name"},
        {"[station]\nname = A\nname = B\n", "line 3: \"name\" given twice"},
        {"[station]\nname = A\nfrequency = 61.25 GHz\n", "line 3: frequency \"61.25 GHz\""},
        {"[station]\nname = A\nfrequency = 61.2500001 MHz\n", "line 3: frequency"},
        {"[station]\nname = A\nfrequency = 99999999999999 MHz\n", "line 3: frequency"},
        {"[station]\ncolour = red\n", "line 2: unknown key \"colour\""},
        {"[station]\nname\n", "line 2: expected \"key = value\""},
        {"[station]\nstrength = 101\n", "line 2: strength"},
        {"[noise]\nname = X\n", "line 2: unknown key \"name\" in [noise]"},
        {"[station]\nname = A\nfrequency = 20 MHz\nstandard = NTSC-M\n", "frequency outside 40-1000 MHz"},
        {"[station]\nname = A\nfrequency = 61.25 MHz\nstandard = PAL-B/G\ncaptions = yes\n", "captions need"},
        {"[station]\nname = A\nfrequency = 61.25 MHz\nstandard = NTSC-M\nteletext = yes\n", "teletext needs"},
        {"[station]\nname = A\nfrequency = 61.25 MHz\nstandard = NTSC-M\nsound-system = nicam\n", "cannot carry"},
        {"[station]\nname = A\nfrequency = 61.25 MHz\nstandard = NTSC-M\nsound = bilingual\nsound-system = btsc\n",
         "cannot carry that sound mode"},
        {"[station]\nname = A~B\nfrequency = 61.25 MHz\nstandard = NTSC-M\n", "font has no character '~'"},
        {"[station]\nname = A\nfrequency = 61.25 MHz\nstandard = NTSC-M\n[station]\nname = B\nfrequency = 61.5 "
         "MHz\nstandard = NTSC-M\n",
         "closer than 1 MHz"},
        {"[station]\nname = A\nfrequency = 61.25 MHz\nstandard = NTSC-M\n[station]\nname = a\nfrequency = 67.25 "
         "MHz\nstandard = NTSC-M\n",
         "two stations are named"},
        {"# nothing\n", "no stations"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        EXPECT_FALSE(World::Parse(c.text, &error));
        // Searches for a part of the message, so a case can pin down the reason without fixing the
        // full wording.
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

TEST(World, MangledFilesNeverCrashTheParser) {
    // The fixed seed makes a build try the same texts on each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string base = kTwoStations;
    for (int round = 0; round < 300; ++round) {
        std::string text = base;
        for (int edits = 1 + round % 8; edits > 0; --edits) {
            std::size_t at = random() % text.size();
            switch (random() % 3) {
            case 0:
                text[at] = static_cast<char>(random() % 256);
                break;
            case 1:
                text.erase(at, random() % 12);
                break;
            default:
                // substr makes a copy first, so inserting a piece of the text into itself is well
                // defined.
                text.insert(at, text.substr(random() % text.size(), random() % 40));
                break;
            }
            // The next edit takes a remainder by text.size(), which would divide by zero on an
            // empty text.
            if (text.empty())
                text = "[";
        }
        std::string error;
        auto world = World::Parse(text, &error);
        // Damage may leave a valid file, for instance when it only hits a comment, so success is
        // allowed; a refusal has to give a reason.
        EXPECT_TRUE(world || !error.empty());
    }
}

class WorldFile : public testing::PrefixTest {};

TEST_F(WorldFile, AFileInThePrefixReplacesTheDefaultAndABadOneFallsBack) {
    // Starts non-empty to show that Load clears the message on success, even when there is no file
    // to read.
    std::string error = "stale";
    World world = World::Load(&error);
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(world.Stations().size(), World::Default().Stations().size());

    const std::string path = World::FilePath();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // Load reads it. The directory has to exist first, since a stream does not create one.
    std::ofstream(path) << kTwoStations;
    // Compares the files themselves, as the two paths may be spelled differently; both must exist,
    // so this has to follow the write.
    EXPECT_TRUE(std::filesystem::equivalent(path, HostPath("signal/world.ini")));
    world = World::Load(&error);
    EXPECT_TRUE(error.empty()) << error;
    ASSERT_EQ(world.Stations().size(), 3u);
    EXPECT_NE(world.Find("TWO"), nullptr);

    std::ofstream(path) << "[station]\nname = A\nfrequency = 61.25 MHz\nstandard = PAL-X\n";
    world = World::Load(&error);
    // The fallback is the default world, not the three stations loaded just before.
    EXPECT_EQ(world.Stations().size(), World::Default().Stations().size());
    EXPECT_NE(error.find("world.ini: line 4: unknown standard"), std::string::npos) << error;
}

} // namespace
} // namespace telvio::sim
