#include "sim/signal/Sound.h"

#include "Noise.h"

#include <array>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <numeric>
#include <string>
#include <vector>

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

// One period of a tone at a rate, worked out once: sample n is entry n mod period, the very value Tone gives
// (the phase it reduces repeats after rate / gcd(f, rate) samples).
struct TonePeriod {
    int hz = 0;
    std::uint32_t rate = 0;
    std::vector<double> values;
    std::vector<std::int16_t> samples; // the values at kToneAmplitude, rounded
};

const TonePeriod& PeriodOf(int hz, std::uint32_t rate) {
    // Each thread keeps the few tones it renders; a sound thread renders one or two.
    thread_local std::array<TonePeriod, 4> periods;
    thread_local std::size_t next = 0;
    for (const TonePeriod& p : periods)
        if (p.rate == rate && p.hz == hz && !p.values.empty())
            return p;
    TonePeriod& p = periods[next];
    next = (next + 1) % periods.size();
    const std::uint64_t step = static_cast<std::uint64_t>(hz) % rate;
    const std::uint64_t length = rate / std::gcd(step, static_cast<std::uint64_t>(rate));
    p.hz = hz;
    p.rate = rate;
    p.values.resize(length);
    p.samples.resize(length);
    for (std::uint64_t k = 0; k < length; ++k) {
        p.values[k] = Tone(hz, k, rate);
        p.samples[k] = static_cast<std::int16_t>(std::lround(p.values[k] * kToneAmplitude));
    }
    return p;
}

// Tone(hz, n, rate) for n = first, first + 1, ... from the period, exact as long as hz * n fits 64 bits, which
// is what Tone needs too; beyond that (thousands of years of sound) each sample is worked out on its own.
bool FitsPeriod(int hz, std::uint64_t first, std::size_t count) {
    const std::uint64_t f = static_cast<std::uint64_t>(hz);
    return hz >= 0 && (f == 0 || first + count <= UINT64_MAX / f);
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

namespace {

// The click of the sync marks over rendered samples: a 1 kHz square wave at three times a tone's peak.
void AddSyncClicks(const Sound& sound, std::uint64_t firstSample, std::uint32_t sampleRate, std::int16_t* out,
                   std::size_t count) {
    if (sound.syncSeconds <= 0 || sampleRate == 0)
        return;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t n = firstSample + i;
        const auto ns = static_cast<std::int64_t>(static_cast<unsigned __int128>(n) * 1'000'000'000u / sampleRate);
        if (InSyncMark(sound, ns))
            out[i] = static_cast<std::int16_t>(n * 2000 / sampleRate % 2 ? -kSyncClickAmplitude : kSyncClickAmplitude);
    }
}

} // namespace

void RenderSound(const Sound& sound, SoundChannel channel, std::uint64_t firstSample, std::uint32_t sampleRate,
                 std::int16_t* out, std::size_t count) {
    RenderTones(sound, channel, firstSample, sampleRate, out, count);
    AddSyncClicks(sound, firstSample, sampleRate, out, count);
}

void RenderTones(const Sound& sound, SoundChannel channel, std::uint64_t firstSample, std::uint32_t sampleRate,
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
    // Periods are kept for rates a sound card plays; others are worked out sample by sample.
    constexpr std::uint32_t kLargestTabledRate = 192000;
    const bool tabled = sampleRate <= kLargestTabledRate && FitsPeriod(sound.toneAHz, firstSample, count) &&
                        FitsPeriod(sound.toneBHz, firstSample, count);
    if (tabled) {
        const TonePeriod* a = pick != B ? &PeriodOf(sound.toneAHz, sampleRate) : nullptr;
        const TonePeriod* b = pick != A ? &PeriodOf(sound.toneBHz, sampleRate) : nullptr;
        std::size_t at = a ? firstSample % a->values.size() : 0, bt = b ? firstSample % b->values.size() : 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (pick == A)
                out[i] = a->samples[at];
            else if (pick == B)
                out[i] = b->samples[bt];
            else
                out[i] = static_cast<std::int16_t>(std::lround(0.5 * (a->values[at] + b->values[bt]) * kToneAmplitude));
            if (a && ++at == a->values.size())
                at = 0;
            if (b && ++bt == b->values.size())
                bt = 0;
        }
        return;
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
