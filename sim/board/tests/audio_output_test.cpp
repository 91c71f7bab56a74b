// The board's audio output: the audio processor's main output as its route and volume registers say, or the
// tuner's sound through the audio switch on a board without a processor.
#include "BoardTestBus.h"
#include "sim/board/Board.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace telvio::sim {
namespace {

using testing::DriverBus;

constexpr std::uint32_t kRate = 48000;

bool Tune(Board& board, const char* name) {
    const Station* s = board.GetWorld().Find(name);
    if (!s)
        return false;
    const auto d = static_cast<std::uint32_t>((s->frequencyHz + 45'750'000) / 62'500);
    std::vector<std::uint8_t> word{static_cast<std::uint8_t>(d >> 8), static_cast<std::uint8_t>(d), 0x8E, 0x01};
    return board.I2cWrite(0xC2, word, {});
}

struct Output {
    int leftCrossings = 0;
    int rightCrossings = 0;
    int peak = 0;
};

// One second of the output.
Output Listen(Board& board) {
    std::vector<std::int16_t> s(2 * kRate);
    board.RenderAudioOutput(1000, kRate, s.data(), kRate);
    Output o;
    for (std::size_t i = 0; i < kRate; ++i) {
        o.peak = std::max({o.peak, std::abs(int{s[2 * i]}), std::abs(int{s[2 * i + 1]})});
        if (i > 0) {
            o.leftCrossings += (s[2 * i - 2] < 0) != (s[2 * i] < 0);
            o.rightCrossings += (s[2 * i - 1] < 0) != (s[2 * i + 1] < 0);
        }
    }
    return o;
}

TEST(AudioOutput, TheProcessorRoutesTheStationsSound) {
    struct Case {
        const char* station;
        std::uint16_t standard; // demodulator 0x0020
        std::uint16_t route;    // DSP 0x000A
        int volume;             // DSP 0x0007 >> 4
        int leftHz, rightHz;    // 0: silence
    } cases[] = {
        {"METRO 3", 1, 0x0000, 2032, 500, 500},    // mono, sound A
        {"METRO 3", 0x20, 0x0020, 2032, 500, 500}, // a mono station on the stereo matrix
        {"VALLEY 5", 1, 0x0020, 2032, 600, 900},   // stereo
        {"ALPEN 7", 1, 0x0000, 2032, 650, 650},    // bilingual, first language
        {"ALPEN 7", 1, 0x0010, 2032, 1000, 1000},  // second language
        {"LINDEN 21", 1, 0x0120, 2032, 750, 1100}, // NICAM stereo
        {"VALLEY 5", 1, 0x0120, 2032, 0, 0},       // NICAM source on a station without it
        {"METRO 3", 1, 0x0200, 2032, 0, 0},        // the external input carries nothing
        {"METRO 3", 0, 0x0000, 2032, 0, 0},        // no standard written: nothing demodulated
        {"METRO 3", 3, 0x0000, 2032, 0, 0},        // a standard that does not fit the station
        {"METRO 3", 1, 0x0000, 0, 0, 0},           // volume 0
    };
    for (const Case& c : cases) {
        Board board(DefaultBoardConfig());
        DriverBus bus(board);
        ASSERT_TRUE(Tune(board, c.station)) << c.station;
        ASSERT_TRUE(bus.AudioWrite(0x10, 0x0020, c.standard));
        ASSERT_TRUE(bus.AudioWrite(0x12, 0x000A, c.route));
        ASSERT_TRUE(bus.AudioWrite(0x12, 0x0007, static_cast<std::uint16_t>(c.volume << 4)));
        const Output o = Listen(board);
        SCOPED_TRACE(::testing::Message() << c.station << " route " << std::hex << c.route);
        EXPECT_NEAR(o.leftCrossings, 2 * c.leftHz, 3);
        EXPECT_NEAR(o.rightCrossings, 2 * c.rightHz, 3);
        EXPECT_EQ(o.peak > 0, c.leftHz != 0);
    }
}

TEST(AudioOutput, VolumeScalesAndResetOrLosingTheStationSilences) {
    Board board(DefaultBoardConfig());
    DriverBus bus(board);
    ASSERT_TRUE(Tune(board, "METRO 3"));
    // Power-on: everything 0, so silent until set up.
    EXPECT_EQ(Listen(board).peak, 0);
    ASSERT_TRUE(bus.AudioWrite(0x10, 0x0020, 1));
    ASSERT_TRUE(bus.AudioWrite(0x12, 0x0007, 2032 << 4));
    const int full = Listen(board).peak;
    EXPECT_NEAR(full, kToneAmplitude, 2);
    ASSERT_TRUE(bus.AudioWrite(0x12, 0x0007, 1016 << 4));
    EXPECT_NEAR(Listen(board).peak, full / 2, 2);
    ASSERT_TRUE(bus.AudioWrite(0x12, 0x0007, 0x7FFF)); // above full: full
    EXPECT_EQ(Listen(board).peak, full);

    ASSERT_TRUE(board.I2cWrite(0x84, std::vector<std::uint8_t>{0x00, 0x80, 0x00}, {}));
    EXPECT_EQ(Listen(board).peak, 0); // held in reset, registers cleared
    ASSERT_TRUE(board.I2cWrite(0x84, std::vector<std::uint8_t>{0x00, 0x00, 0x00}, {}));
    ASSERT_TRUE(bus.AudioWrite(0x10, 0x0020, 1));
    ASSERT_TRUE(bus.AudioWrite(0x12, 0x0007, 2032 << 4));
    EXPECT_EQ(Listen(board).peak, full);
    // Between stations: no video lock, no sound.
    std::vector<std::uint8_t> nowhere{0x0A, 0x00, 0x8E, 0x01};
    ASSERT_TRUE(board.I2cWrite(0xC2, nowhere, {}));
    EXPECT_EQ(Listen(board).peak, 0);
}

TEST(AudioOutput, WithoutAProcessorTheSwitchCarriesTheTunersSound) {
    BoardConfig config = DefaultBoardConfig();
    config.audioProcessorFitted = false;
    Board board(config);
    ASSERT_TRUE(Tune(board, "VALLEY 5"));
    Output o = Listen(board);
    EXPECT_GT(o.peak, 0);
    EXPECT_EQ(o.leftCrossings, o.rightCrossings); // the mono mix on both sides
    ASSERT_TRUE(board.I2cWrite(0x80, std::vector<std::uint8_t>{5, 0x01}, {}));
    EXPECT_EQ(Listen(board).peak, 0);

    config.audioSwitchFitted = false;
    Board bare(config);
    ASSERT_TRUE(Tune(bare, "VALLEY 5"));
    EXPECT_EQ(Listen(bare).peak, 0);
}

} // namespace
} // namespace telvio::sim
