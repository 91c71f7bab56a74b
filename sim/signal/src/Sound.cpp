#include "sim/signal/Sound.h"

#include "Noise.h"

#include <cctype>
#include <cmath>
#include <numbers>
#include <string>

namespace telvio::sim {

namespace {

std::string Lower(std::string_view s) {
    std::string out;
    for (char c : s)
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool Is525(VideoStandard s) {
    return Describe(s).lines == 525;
}

// sin(2 pi f n / rate), with the phase reduced in integers so that it stays exact for any n.
double Tone(int hz, std::uint64_t n, std::uint32_t rate) {
    std::uint64_t cycles = (static_cast<std::uint64_t>(hz) * n) % rate;
    return std::sin(2.0 * std::numbers::pi * static_cast<double>(cycles) / rate);
}

} // namespace

SoundSystem DefaultSoundSystem(VideoStandard standard, SoundMode mode) {
    if (mode == SoundMode::Mono)
        return Describe(standard).amSound ? SoundSystem::Am : SoundSystem::Fm;
    switch (standard) {
    case VideoStandard::NtscM:
    case VideoStandard::PalM:
        return mode == SoundMode::Stereo ? SoundSystem::Btsc : SoundSystem::A2;
    case VideoStandard::PalI:
    case VideoStandard::SecamL:
        return SoundSystem::Nicam;
    default:
        return SoundSystem::A2;
    }
}

bool SoundSystemFits(VideoStandard standard, SoundSystem system) {
    switch (system) {
    case SoundSystem::Fm:
        return !Describe(standard).amSound;
    case SoundSystem::Am:
        return Describe(standard).amSound;
    case SoundSystem::Btsc:
        return Is525(standard);
    case SoundSystem::A2:
        return standard == VideoStandard::NtscM || standard == VideoStandard::PalBG ||
               standard == VideoStandard::PalDK || standard == VideoStandard::SecamDK;
    case SoundSystem::Nicam:
        return !Is525(standard);
    }
    return false;
}

bool SoundModeFits(SoundSystem system, SoundMode mode) {
    switch (system) {
    case SoundSystem::Fm:
    case SoundSystem::Am:
        return mode == SoundMode::Mono;
    case SoundSystem::Btsc:
        return mode != SoundMode::Bilingual;
    case SoundSystem::A2:
    case SoundSystem::Nicam:
        return true;
    }
    return false;
}

SoundCarriers CarriersOf(VideoStandard standard, const Sound& sound) {
    const StandardInfo& info = Describe(standard);
    SoundCarriers c;
    c.mainHz = info.soundCarrierHz;
    c.mainIsAm = info.amSound;
    switch (sound.system) {
    case SoundSystem::Fm:
    case SoundSystem::Am:
        break;
    case SoundSystem::Btsc:
        if (sound.mode == SoundMode::Stereo)
            c.pilotHz = 15734.264; // the line frequency of 525-line colour
        break;
    case SoundSystem::A2:
        if (Is525(standard)) {
            c.secondHz = 4'724'212;
            c.pilotHz = 55069.0;
            c.identHz = sound.mode == SoundMode::Stereo ? 149.9 : sound.mode == SoundMode::Bilingual ? 276.0 : 0;
        } else {
            c.secondHz = standard == VideoStandard::PalBG ? 5'742'188 : 6'257'812;
            c.pilotHz = 54687.5;
            c.identHz = sound.mode == SoundMode::Stereo ? 117.5 : sound.mode == SoundMode::Bilingual ? 274.1 : 0;
        }
        break;
    case SoundSystem::Nicam:
        c.nicamHz = standard == VideoStandard::PalI ? 6'552'000 : 5'850'000;
        break;
    }
    return c;
}

std::optional<SoundMode> ParseSoundMode(std::string_view name) {
    std::string n = Lower(name);
    if (n == "mono")
        return SoundMode::Mono;
    if (n == "stereo")
        return SoundMode::Stereo;
    if (n == "bilingual" || n == "dual")
        return SoundMode::Bilingual;
    return std::nullopt;
}

std::optional<SoundSystem> ParseSoundSystem(std::string_view name) {
    std::string n = Lower(name);
    if (n == "fm")
        return SoundSystem::Fm;
    if (n == "am")
        return SoundSystem::Am;
    if (n == "btsc")
        return SoundSystem::Btsc;
    if (n == "a2" || n == "dual-fm")
        return SoundSystem::A2;
    if (n == "nicam")
        return SoundSystem::Nicam;
    return std::nullopt;
}

void RenderSound(const Sound& sound, SoundChannel channel, std::uint64_t firstSample, std::uint32_t sampleRate,
                 std::int16_t* out, std::size_t count) {
    if (!out || count == 0)
        return;
    if (sampleRate == 0) {
        for (std::size_t i = 0; i < count; ++i)
            out[i] = 0;
        return;
    }
    // Which tones the channel carries: A alone, B alone, or the mix of both.
    enum { A, B, Mix } pick = A;
    if (sound.mode == SoundMode::Stereo) {
        pick = channel == SoundChannel::Left ? A : channel == SoundChannel::Right ? B : Mix;
    } else if (sound.mode == SoundMode::Bilingual) {
        pick = (channel == SoundChannel::Right || channel == SoundChannel::LanguageB) ? B : A;
    }
    for (std::size_t i = 0; i < count; ++i) {
        std::uint64_t n = firstSample + i;
        double v;
        if (pick == A)
            v = Tone(sound.toneAHz, n, sampleRate);
        else if (pick == B)
            v = Tone(sound.toneBHz, n, sampleRate);
        else
            v = 0.5 * (Tone(sound.toneAHz, n, sampleRate) + Tone(sound.toneBHz, n, sampleRate));
        out[i] = static_cast<std::int16_t>(std::lround(v * kToneAmplitude));
    }
}

void RenderHiss(std::uint64_t firstSample, int amplitude, std::int16_t* out, std::size_t count) {
    if (!out)
        return;
    amplitude = amplitude < 0 ? 0 : amplitude > 32767 ? 32767 : amplitude;
    for (std::size_t i = 0; i < count; ++i)
        out[i] = static_cast<std::int16_t>(detail::NoiseAt(0x51550000ULL ^ (firstSample + i), amplitude));
}

} // namespace telvio::sim
