#include "sim/signal/Sound.h"
#include "sim/signal/World.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace telvio::sim
