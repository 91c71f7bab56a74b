// The broadcast world: stations on their frequencies, and what a tuner sees at any frequency.
//
// A station is a picture carrier with a name, a video standard, a moving test picture, sound, and
// optionally line-21 captions (525-line) or teletext (625-line). A noise-only carrier has a carrier the
// tuner's AFC finds but no picture to lock to. Between carriers there is nothing.
//
// The default world is embedded; a world file in the prefix (signal/world.ini, format in the README)
// replaces it.
#pragma once

#include "sim/signal/Sound.h"
#include "sim/signal/Standard.h"
#include "sim/signal/Teletext.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telvio::sim {

inline constexpr std::size_t kMaxStationNameLength = 16;
inline constexpr std::size_t kMaxStations = 64;
inline constexpr std::int64_t kMinFrequencyHz = 40'000'000;
inline constexpr std::int64_t kMaxFrequencyHz = 1'000'000'000;
inline constexpr std::int64_t kMinCarrierSpacingHz = 1'000'000;

struct Station {
    std::string name;             // upper-case letters, digits and a few signs of the picture's font
    std::int64_t frequencyHz = 0; // the picture carrier
    VideoStandard standard = VideoStandard::NtscM;
    bool noiseOnly = false; // a carrier without picture or sound
    int strength = 80;      // 0-100 at the carrier
    Sound sound;
    std::vector<std::string> captions;  // caption lines sent in turn (525-line only); empty: no captions
    bool extendedData = false;          // extended data on line 21 of the second fields (with captions)
    std::vector<TeletextPage> teletext; // pages (625-line only); empty: no teletext
    int look = 0;                       // picks the colour scheme of the test picture

    bool operator==(const Station&) const = default;
};

// Tuning and AFC facts. The tuner tunes in steps of 62.5 kHz.
inline constexpr std::int64_t kTuningStepHz = 62'500;
inline constexpr std::int64_t kAfcCentreHz = 62'500;       // |offset| below this: AFC 2
inline constexpr std::int64_t kAfcNearHz = 187'500;        // below this: AFC 1 or 3
inline constexpr std::int64_t kCaptureRangeHz = 1'500'000; // farther than this the tuner sees no carrier
inline constexpr std::int64_t kLockRangeHz = 1'000'000;    // the video decoder locks within this offset
inline constexpr int kMinLockStrength = 10;

// What a tuner tuned to a frequency sees.
struct Reception {
    const Station* station = nullptr; // the nearest carrier within the capture range; null when none
    std::int64_t offsetHz = 0;        // carrier minus tuned frequency: positive when the carrier is above
    int offsetSteps = 0;              // the offset in tuning steps, rounded to the nearest
    // AFC window: 2 on the carrier (|offset| < 62.5 kHz); 3 the carrier a little above (up to 187.5 kHz),
    // 4 farther above; 1 a little below, 0 farther below or no carrier at all. So the tuning must go up
    // for 3 and 4 and down for 0 and 1.
    int afc = 0;
    bool videoLock = false; // a picture the video decoder locks to (horizontal lock)
    int strength = 0;       // 0-100: the carrier's strength, falling off with the offset
    int pictureNoise = 255; // suggested noise amplitude for TestPicture: 0 clean, 255 snow only

    bool HasCarrier() const { return station != nullptr; }
};

class World {
public:
    World() = default; // no stations

    // The embedded world: about eight stations on US cable (NTSC) and western-European (PAL, SECAM)
    // channels, one with stereo sound, one bilingual, one with captions, one with teletext, and one
    // noise-only carrier.
    static const World& Default();

    // Checks stations and orders them by frequency; none, with the reason in *error, when they do not make a
    // world. Gives each station its look from its place in the list.
    static std::optional<World> Make(std::vector<Station> stations, std::string* error);

    // Parses world-file text. Errors name the line: "line 7: unknown standard "PAL-X"".
    static std::optional<World> Parse(std::string_view text, std::string* error);
    static std::optional<World> LoadFile(const std::string& hostPath, std::string* error);

    // Host path of the world file in the prefix.
    static std::string FilePath();
    // The world file when there is one, else the default. A file that cannot be used gives the default,
    // and the reason in *error (empty when the world came from the file or no file exists).
    static World Load(std::string* error = nullptr);

    const std::vector<Station>& Stations() const { return stations_; }
    const Station* Find(std::string_view name) const;           // by name, case-insensitive
    const Station* AtFrequency(std::int64_t frequencyHz) const; // exact picture carrier

    Reception Receive(std::int64_t tunedHz) const;

    bool operator==(const World&) const = default;

private:
    std::vector<Station> stations_;
};

} // namespace telvio::sim
