// What the speakers send to the machine's audio output: wave out through its volume, mute and the master volume,
// mixed over line in; and when nothing is played at all.
#include "sim/sound/SoundCard.h"
#include "sim/sound/SpeakerOutput.h"
#include "testing/Prefix.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace telvio::sim {
namespace {

// Runs speaker output objects that have no device through queueing and mixing, and checks the
// frame counts and samples that come out. Levels and mutes are not passed to the output: Set
// writes them to the current sound card's mixer lines, using the id Control looks up, and Mix has
// to pick them up from there. A test therefore sets its lines before it mixes. The last test uses
// environment variables instead of the mixer.
class SpeakerOutputTest : public telvio::testing::PrefixTest {
protected:
    // Gives 0 when no line of destination 0 has the name. The index must lie within the line's
    // controls; here 0 is used as the volume and 1 as the mute.
    static std::uint32_t Control(const char* line, int index) {
        for (const MixerLineInfo& l : SoundCard::Current()->Lines())
            if (l.destination == 0 && l.name == line)
                return l.controls[index].id;
        return 0;
    }
    // Writes the same value for both channels. A failed ASSERT_TRUE leaves only this helper, so
    // the calling test still runs on.
    static void Set(const char* line, int index, std::int32_t value) {
        bool changed = false;
        ASSERT_TRUE(SoundCard::Current()->SetValues(Control(line, index), {value, value}, &changed));
    }
};

TEST_F(SpeakerOutputTest, WaveOutIsScaledByItsLineAndTheMasterAndMutedByEither) {
    auto output = SpeakerOutput::CreateWithoutDevice();
    // 32768 of 65535 is about half, so with the master at full scale a sample of 10000 comes out
    // near 5000.
    Set("Wave Out", 0, 32768);
    Set("Master Out", 0, 65535);
    // Line in carries the board of a machine an earlier test of the process powered on: only wave out here.
    if (Control("Line In", 1) != 0)
        Set("Line In", 1, 1);
    // 22.05 kHz mono, played at 48 kHz stereo.
    const std::vector<std::int16_t> wave(2205, 10000);
    output->QueueWaveOut(wave.data(), wave.size(), 1, 22050);
    // 2205 frames at 22050 Hz last 0.1 s, which is 4800 frames at 48 kHz.
    EXPECT_EQ(output->QueuedWaveOutFrames(), 4800u);
    std::vector<std::int16_t> out(2 * 100);
    output->Mix(out.data(), 100);
    for (std::int16_t s : out)
        EXPECT_NEAR(s, 5000, 2);
    EXPECT_EQ(output->QueuedWaveOutFrames(), 4700u);

    Set("Wave Out", 1, 1);
    output->Mix(out.data(), 100);
    for (std::int16_t s : out)
        EXPECT_EQ(s, 0) << "the line muted";
    // Unmuted again first, so that the silence below can only come from the master.
    Set("Wave Out", 1, 0);
    Set("Master Out", 1, 1);
    output->Mix(out.data(), 100);
    for (std::int16_t s : out)
        EXPECT_EQ(s, 0) << "the master muted";
}

TEST_F(SpeakerOutputTest, AFullQueueDropsWhatComesAndBadBuffersAreRefused) {
    auto output = SpeakerOutput::CreateWithoutDevice();
    const std::vector<std::int16_t> wave(2 * 48000, 1);
    // Offers 4 x 48000 = 192000 frames and mixes none, so the check holds only while the limit is
    // no higher than that.
    for (int i = 0; i < 4; ++i)
        output->QueueWaveOut(wave.data(), 48000, 2, 48000);
    EXPECT_EQ(output->QueuedWaveOutFrames(), SpeakerOutput::kMaxQueuedFrames);
    auto other = SpeakerOutput::CreateWithoutDevice();
    other->QueueWaveOut(nullptr, 10, 2, 48000);
    other->QueueWaveOut(wave.data(), 10, 3, 48000);
    other->QueueWaveOut(wave.data(), 10, 2, 0);
    EXPECT_EQ(other->QueuedWaveOutFrames(), 0u);
}

TEST_F(SpeakerOutputTest, NothingIsPlayedHeadlessOrWithAudioOff) {
    const char* display = std::getenv("DISPLAY");
    // Copied because setenv and unsetenv may invalidate the pointer getenv returned.
    const std::string saved = display ? display : "";
    ::setenv("DISPLAY", ":99", 1);
    ::setenv("TELVIO_AUDIO", "none", 1);
    EXPECT_FALSE(SpeakerOutput::Wanted());
    ::unsetenv("TELVIO_AUDIO");
    ::setenv("TELVIO_DISPLAY", "none", 1);
    EXPECT_FALSE(SpeakerOutput::Wanted());
    ::unsetenv("TELVIO_DISPLAY");
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    EXPECT_FALSE(SpeakerOutput::Wanted()) << "headless";
    EXPECT_EQ(SpeakerOutput::Get(), nullptr);
    if (!saved.empty())
        ::setenv("DISPLAY", saved.c_str(), 1);
}

} // namespace
} // namespace telvio::sim
