// The sound of a station: how it is carried (what an audio processor detects) and what it sounds like
// (PCM tones, one distinct tone per sound channel).
#pragma once

#include "sim/signal/Standard.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace telvio::sim {

enum class SoundMode { Mono, Stereo, Bilingual };

// The transmission system of the sound.
enum class SoundSystem {
    Fm,    // one FM carrier, mono
    Am,    // one AM carrier, mono (system L)
    Btsc,  // FM carrier with a multiplex; pilot at the line frequency when stereo (525-line M)
    A2,    // two FM carriers; an identification pilot on the second says stereo or bilingual
    Nicam, // FM or AM main carrier plus a digital carrier that says stereo, bilingual or mono
};

// What a receiver's sound demodulator finds on the air; frequencies relative to the picture carrier.
struct SoundCarriers {
    std::int64_t mainHz = 0; // the mono carrier (FM, or AM for system L)
    bool mainIsAm = false;
    std::int64_t secondHz = 0; // A2 second FM carrier, 0 when none
    double pilotHz = 0;        // BTSC stereo pilot or A2 identification pilot, 0 when none
    double identHz = 0;        // A2: the tone on the pilot, 117.5 Hz stereo, 274.1 Hz bilingual; 0 when none
    std::int64_t nicamHz = 0;  // digital sound carrier, 0 when none
};

struct Sound {
    SoundMode mode = SoundMode::Mono;
    SoundSystem system = SoundSystem::Fm;
    int toneAHz = 440; // left channel, or the first language, or the mono sound
    int toneBHz = 660; // right channel, or the second language
    // A sync mark every syncSeconds (0: none): for one frame time from each whole multiple of it on the
    // monotonic time line the sound is a loud click and the picture white, so that a recording shows how
    // its tracks line up.
    int syncSeconds = 0;

    bool operator==(const Sound&) const = default;
};

// The sync mark's length, and whether a moment of the monotonic time line lies in a mark.
inline constexpr std::int64_t kSyncMarkNanoseconds = 1'000'000'000LL * 1001 / 30000;
inline constexpr int kSyncClickAmplitude = 3 * 8000;
inline bool InSyncMark(const Sound& sound, std::int64_t monotonicNanoseconds) {
    if (sound.syncSeconds <= 0 || monotonicNanoseconds < 0)
        return false;
    return monotonicNanoseconds % (sound.syncSeconds * 1'000'000'000LL) < kSyncMarkNanoseconds;
}

// The channels a demodulator can deliver.
enum class SoundChannel {
    Mono,      // what a mono receiver plays: the mix of a stereo pair, the first language of a bilingual one
    Left,      // stereo left; the first language on a bilingual station
    Right,     // stereo right; the second language on a bilingual station
    LanguageA, // the first language (the mono sound on a non-bilingual station)
    LanguageB, // the second language (the mono sound on a non-bilingual station)
};

// The usual sound system for a standard and mode ("stereo on PAL-B/G" is A2 unless said otherwise).
SoundSystem DefaultSoundSystem(VideoStandard standard, SoundMode mode);
// Whether a standard can carry the system, and the system the mode.
bool SoundSystemFits(VideoStandard standard, SoundSystem system);
bool SoundModeFits(SoundSystem system, SoundMode mode);

SoundCarriers CarriersOf(VideoStandard standard, const Sound& sound);

std::optional<SoundMode> ParseSoundMode(std::string_view name);     // "mono", "stereo", "bilingual"
std::optional<SoundSystem> ParseSoundSystem(std::string_view name); // "fm", "am", "btsc", "a2", "nicam"

// Peak amplitude of one tone in the 16-bit samples.
inline constexpr int kToneAmplitude = 8000;

// Renders count 16-bit samples of a channel, sample index firstSample onwards at sampleRate. Tones keep
// their phase across calls: sample n of a tone f is sin(2 pi f n / sampleRate).
void RenderSound(const Sound& sound, SoundChannel channel, std::uint64_t firstSample, std::uint32_t sampleRate,
                 std::int16_t* out, std::size_t count);
// The tones alone, without the sync marks.
void RenderTones(const Sound& sound, SoundChannel channel, std::uint64_t firstSample, std::uint32_t sampleRate,
                 std::int16_t* out, std::size_t count);

// Receiver hiss (noise-only carriers, or nothing tuned): deterministic white noise of the given peak.
void RenderHiss(std::uint64_t firstSample, int amplitude, std::int16_t* out, std::size_t count);

} // namespace telvio::sim
