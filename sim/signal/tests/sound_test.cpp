#include "sim/signal/Sound.h"
#include "sim/signal/TestPicture.h"
#include "sim/signal/World.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

namespace telvio::sim {
namespace {

constexpr std::uint32_t kRate = 48000;

// The tone's frequency from the zero crossings of one second of samples.
int MeasuredHz(const Sound& sound, SoundChannel channel) {
    std::vector<std::int16_t> pcm(kRate);
    RenderSound(sound, channel, 12345, kRate, pcm.data(), pcm.size());
    int rises = 0;
    for (std::size_t i = 1; i < pcm.size(); ++i)
        rises += pcm[i - 1] < 0 && pcm[i] >= 0;
    return rises;
}

TEST(Sound, EachChannelCarriesItsOwnToneByMode) {
    struct Case {
        SoundMode mode;
        SoundChannel channel;
        int hz; // 0: the mix of both tones
    };
    const Case cases[] = {
        {SoundMode::Mono, SoundChannel::Mono, 500},           {SoundMode::Mono, SoundChannel::Right, 500},
        {SoundMode::Stereo, SoundChannel::Left, 500},         {SoundMode::Stereo, SoundChannel::Right, 750},
        {SoundMode::Bilingual, SoundChannel::LanguageA, 500}, {SoundMode::Bilingual, SoundChannel::LanguageB, 750},
        {SoundMode::Bilingual, SoundChannel::Mono, 500},
    };
    for (const Case& c : cases) {
        Sound sound{c.mode, SoundSystem::A2, 500, 750};
        EXPECT_NEAR(MeasuredHz(sound, c.channel), c.hz, 1) << static_cast<int>(c.mode) << static_cast<int>(c.channel);
    }
    // A stereo pair's mono sound is the mix: neither tone alone.
    Sound stereo{SoundMode::Stereo, SoundSystem::A2, 500, 750};
    std::vector<std::int16_t> mix(480), left(480);
    RenderSound(stereo, SoundChannel::Mono, 0, kRate, mix.data(), mix.size());
    RenderSound(stereo, SoundChannel::Left, 0, kRate, left.data(), left.size());
    EXPECT_NE(mix, left);

    // Phase carries across calls: two halves equal one whole.
    std::vector<std::int16_t> whole(1000), halves(1000);
    RenderSound(stereo, SoundChannel::Right, 777, kRate, whole.data(), 1000);
    RenderSound(stereo, SoundChannel::Right, 777, kRate, halves.data(), 500);
    RenderSound(stereo, SoundChannel::Right, 1277, kRate, halves.data() + 500, 500);
    EXPECT_EQ(whole, halves);
}

// Every sample is round(8000 sin(2 pi f n / rate)), the phase reduced exactly, at any rate and sample index,
// however the samples are asked for (the mix: the mean of the two tones, rounded once).
TEST(Sound, SamplesAreTheExactToneAtAnyIndexAndRate) {
    auto expected = [](int hz, std::uint64_t n, std::uint32_t rate) {
        const double cycles = static_cast<double>((static_cast<std::uint64_t>(hz) * n) % rate);
        return std::sin(2.0 * std::numbers::pi * cycles / rate);
    };
    struct Case {
        Sound sound;
        SoundChannel channel;
        std::uint32_t rate;
        std::uint64_t first;
    };
    const Case cases[] = {
        {{SoundMode::Mono, SoundSystem::Fm, 500, 660}, SoundChannel::Mono, 44100, 0},
        {{SoundMode::Mono, SoundSystem::Fm, 661, 660}, SoundChannel::Mono, 44100, 44100ull * 3600 * 30 + 7},
        {{SoundMode::Stereo, SoundSystem::Btsc, 600, 900}, SoundChannel::Mono, 48000, 123456789},
        {{SoundMode::Bilingual, SoundSystem::A2, 440, 750}, SoundChannel::LanguageB, 11025, 5},
        {{SoundMode::Mono, SoundSystem::Fm, 500, 660}, SoundChannel::Mono, 384000, 99}, // a rate not kept
        {{SoundMode::Mono, SoundSystem::Fm, 500, 660}, SoundChannel::Mono, 8000, UINT64_MAX / 500 - 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.sound.toneAHz << " Hz at " << c.rate << " from " << c.first);
        const bool mix = c.sound.mode == SoundMode::Stereo && c.channel == SoundChannel::Mono;
        const int hz = c.channel == SoundChannel::LanguageB ? c.sound.toneBHz : c.sound.toneAHz;
        // In pieces of odd lengths, so the pieces start anywhere in the tone's period.
        std::vector<std::int16_t> pcm(3000);
        for (std::size_t at = 0, piece = 1; at < pcm.size(); at += piece, piece = piece * 3 + 1)
            RenderSound(c.sound, c.channel, c.first + at, c.rate, pcm.data() + at, std::min(piece, pcm.size() - at));
        for (std::size_t i = 0; i < pcm.size(); ++i) {
            const std::uint64_t n = c.first + i;
            const double v = mix ? 0.5 * (expected(c.sound.toneAHz, n, c.rate) + expected(c.sound.toneBHz, n, c.rate))
                                 : expected(hz, n, c.rate);
            ASSERT_EQ(pcm[i], static_cast<std::int16_t>(std::lround(v * kToneAmplitude))) << i;
        }
    }
}

TEST(Sound, CarriersTellStereoAndBilingualApart) {
    const World& world = World::Default();
    const Station& bilingual = *world.Find("ALPEN 7");
    const Station& nicam = *world.Find("LINDEN 21");
    const Station& btsc = *world.Find("VALLEY 5");
    const Station& mono = *world.Find("METRO 3");

    SoundCarriers a2 = CarriersOf(bilingual.standard, bilingual.sound);
    EXPECT_EQ(a2.mainHz, 5'500'000);
    EXPECT_EQ(a2.secondHz, 5'742'188);
    EXPECT_DOUBLE_EQ(a2.identHz, 274.1);
    Sound a2Stereo{SoundMode::Stereo, SoundSystem::A2, 500, 750};
    EXPECT_DOUBLE_EQ(CarriersOf(VideoStandard::PalBG, a2Stereo).identHz, 117.5);

    SoundCarriers n = CarriersOf(nicam.standard, nicam.sound);
    EXPECT_EQ(n.nicamHz, 5'850'000);
    EXPECT_EQ(n.secondHz, 0);

    EXPECT_GT(CarriersOf(btsc.standard, btsc.sound).pilotHz, 15000);
    SoundCarriers plain = CarriersOf(mono.standard, mono.sound);
    EXPECT_EQ(plain.mainHz, 4'500'000);
    EXPECT_EQ(plain.pilotHz, 0);
    EXPECT_EQ(plain.nicamHz, 0);
    EXPECT_TRUE(CarriersOf(VideoStandard::SecamL, {SoundMode::Mono, SoundSystem::Am, 500, 750}).mainIsAm);
}

// A sync mark: for one frame time from each whole multiple of its period the sound is a click three times a
// tone's peak and the picture white, on one time line, and a world file asks for it by "sync".
TEST(Sound, SyncMarkIsAClickAndAWhitePictureAtTheSameMoment) {
    Station station = *World::Default().Find("METRO 3");
    station.sound.syncSeconds = 2;
    constexpr std::uint32_t kRate = 48000;
    // From 1.99 s to 2.05 s of the time line: tone, then 33.4 ms of click, then tone again.
    std::vector<std::int16_t> samples(static_cast<std::size_t>(kRate * 6 / 100));
    const std::uint64_t first = kRate * 199 / 100;
    RenderSound(station.sound, SoundChannel::Mono, first, kRate, samples.data(), samples.size());
    auto loud = [&](std::size_t i) { return std::abs(static_cast<int>(samples[i])) == kSyncClickAmplitude; };
    const std::size_t markStart = kRate / 100; // 2.00 s
    const std::size_t markEnd = markStart + static_cast<std::size_t>(kRate * kSyncMarkNanoseconds / 1'000'000'000);
    for (std::size_t i = 0; i < samples.size(); ++i)
        ASSERT_EQ(loud(i), i >= markStart && i <= markEnd) << i;
    std::vector<std::int16_t> tones(samples.size());
    RenderTones(station.sound, SoundChannel::Mono, first, kRate, tones.data(), tones.size());
    EXPECT_TRUE(std::equal(tones.begin(), tones.begin() + markStart, samples.begin())) << "the tone around it";
    EXPECT_TRUE(std::equal(tones.begin() + markEnd + 1, tones.end(), samples.begin() + markEnd + 1));
    EXPECT_LE(*std::max_element(tones.begin(), tones.end()), kToneAmplitude);

    auto brightness = [&](std::int64_t ns) {
        std::vector<std::uint8_t> yuy2(64 * 48 * 2);
        PictureBuffer out{yuy2.data(), 64, 48, 128, PixelFormat::Yuy2};
        FieldTime time;
        time.field = 1000;
        time.startNanoseconds = ns;
        EXPECT_TRUE(TestPicture::Render(station, time, PictureForm::Field, out));
        long sum = 0;
        for (std::size_t i = 0; i < yuy2.size(); i += 2)
            sum += yuy2[i];
        return sum / static_cast<long>(yuy2.size() / 2);
    };
    EXPECT_EQ(brightness(4'000'000'000LL), 235);
    EXPECT_EQ(brightness(4'000'000'000LL + kSyncMarkNanoseconds - 1), 235);
    EXPECT_LT(brightness(4'000'000'000LL + kSyncMarkNanoseconds), 200);
    EXPECT_LT(brightness(-1), 200) << "a field of unknown time carries no mark";

    std::string error;
    auto world = World::Parse("[station]\nname = SYNC\nfrequency = 61.25 MHz\nstandard = NTSC-M\nsync = 3\n", &error);
    ASSERT_TRUE(world) << error;
    EXPECT_EQ(world->Stations()[0].sound.syncSeconds, 3);
    EXPECT_FALSE(World::Parse("[station]\nname = SYNC\nfrequency = 61.25 MHz\nstandard = NTSC-M\nsync = 0\n", &error));
    EXPECT_NE(error.find("sync is a whole number of seconds"), std::string::npos) << error;
}

} // namespace
} // namespace telvio::sim
