// The tuner, audio devices, TV encoder and EEPROMs as the board-control driver drives them over the bus.
#include "BoardTestBus.h"

#include "sim/clock/Scheduler.h"
#include "win32/clock.h"

#include <gtest/gtest.h>

#include <string>

namespace telvio::sim {
namespace {

using testing::DriverBus;

constexpr std::uint8_t kTuner = 0xC2;

// The driver's programming word for a frequency and an intermediate frequency in 100 Hz units.
std::vector<std::uint8_t> TunerWord(std::uint32_t f100, std::uint32_t if100, std::uint8_t band) {
    std::uint32_t d = (f100 + if100) * 16 / 10000;
    return {static_cast<std::uint8_t>(d >> 8), static_cast<std::uint8_t>(d), 0x8E, band};
}

std::uint8_t TunerStatus(DriverBus& bus) {
    std::vector<std::uint8_t> b;
    EXPECT_TRUE(bus.WriteRead(kTuner + 1, {}, &b, 1));
    return b.empty() ? 0 : b[0];
}

TEST(Tuner, DividerGivesTheFrequencyAndTheStatusCarriesLockAndAfc) {
    Board board(DefaultBoardConfig()); // intermediate frequency 45.75 MHz
    DriverBus bus(board);
    EXPECT_EQ(TunerStatus(bus), 0);         // not programmed: no PLL lock
    ASSERT_TRUE(bus.Write(kTuner, {0x00})); // the probe leaves the tuning alone
    EXPECT_EQ(TunerStatus(bus), 0);

    // METRO 3 has its picture carrier at 61.25 MHz; the driver tunes in 62.5 kHz steps around it.
    struct Case {
        int steps; // from the carrier
        std::uint8_t afc;
        bool picture;
    };
    const Case cases[] = {{0, 2, true}, {-1, 3, true}, {-2, 3, true},   {-3, 4, true}, {1, 1, true},
                          {2, 1, true}, {3, 0, true},  {-20, 4, false}, {40, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.steps);
        const std::uint32_t f100 = 612500 + static_cast<std::uint32_t>(c.steps * 625);
        ASSERT_TRUE(bus.Write(kTuner, TunerWord(f100, 457500, 0xA1), {}));
        EXPECT_EQ(board.TunedFrequencyForTesting(), std::int64_t{f100} * 100);
        EXPECT_EQ(TunerStatus(bus), 0x40 | c.afc);
        ASSERT_TRUE(bus.DecoderWrite(2, 0x01)); // the tuner input
        EXPECT_EQ(board.SelectedSignalForTesting().HasPicture(), c.picture);
        EXPECT_EQ((bus.DecoderRead(0) & 0x02) != 0, c.picture); // horizontal lock
    }
    EXPECT_EQ(board.TunerBandByteForTesting(), 0xA1);

    // Far from any carrier: PLL lock, AFC 0; the noise-only carrier answers AFC but gives no picture.
    ASSERT_TRUE(bus.Write(kTuner, TunerWord(4000000, 457500, 0x92), {}));
    EXPECT_EQ(TunerStatus(bus), 0x40);
    ASSERT_TRUE(bus.Write(kTuner, TunerWord(1932500, 457500, 0x92), {}));
    EXPECT_EQ(TunerStatus(bus), 0x42);
    EXPECT_EQ(bus.DecoderRead(0), 0xA0);
}

TEST(Tuner, TheDriversDividerOfTheEdgeCaseAndTheInitialWord) {
    Board board(DefaultBoardConfig());
    DriverBus bus(board);
    auto word = TunerWord(5000000, 380000, 0x31);
    EXPECT_EQ(word[0], 0x21);
    EXPECT_EQ(word[1], 0xA0);
    ASSERT_TRUE(bus.Write(kTuner, word, {}));
    EXPECT_EQ(board.TunedFrequencyForTesting(), 0x21A0 * 62500LL - 45750000LL);
    ASSERT_TRUE(bus.Write(kTuner, {0x06, 0xB0, 0x8E, 0xA0}));
    EXPECT_EQ(board.TunedFrequencyForTesting(), 0x06B0 * 62500LL - 45750000LL);
}

TEST(Tuner, RefusedWritesFailAndLeaveTheTuning) {
    Board board(DefaultBoardConfig());
    DriverBus bus(board);
    ASSERT_TRUE(bus.Write(kTuner, TunerWord(612500, 457500, 0xA1), {}));
    board.RefuseTunerForTesting(2);
    EXPECT_FALSE(bus.Write(kTuner, TunerWord(772500, 457500, 0xA1), {}));
    std::vector<std::uint8_t> b;
    EXPECT_FALSE(bus.WriteRead(kTuner + 1, {}, &b, 1));
    EXPECT_EQ(board.TunedFrequencyForTesting(), 61'250'000);
    EXPECT_TRUE(bus.Write(kTuner, TunerWord(772500, 457500, 0xA1), {}));
    EXPECT_EQ(board.TunedFrequencyForTesting(), 77'250'000);

    BoardConfig none = DefaultBoardConfig();
    none.tunerFitted = false;
    Board without(none);
    DriverBus bus2(without);
    for (std::uint8_t a : {0xC0, 0xC2, 0xC4, 0xC6})
        EXPECT_FALSE(bus2.Write(a, {0x00}));
}

TEST(AudioProcessor, ComputedRegistersFollowTheTunedStationsSound) {
    struct Case {
        const char* station;
        std::int64_t carrierHz;
        std::uint16_t standard; // detected under automatic detection
        std::uint16_t ident;    // demodulator 0x0200
        std::int16_t pilot;     // DSP 0x0018
        std::uint16_t nicam;    // demodulator 0x0023
    };
    const Case cases[] = {
        {"METRO 3 mono FM", 61'250'000, 2, 0, 0, 0},
        {"VALLEY 5 BTSC stereo", 77'250'000, 0x20, 0x0040, 100, 0},
        {"NORDA 2 mono FM", 48'250'000, 3, 0, 0, 0},
        {"ALPEN 7 A2 bilingual", 189'250'000, 3, 0x0100, -100, 0},
        {"RHEIN 30 A2 stereo", 543'250'000, 3, 0x0040, 100, 0},
        {"LINDEN 21 NICAM stereo", 471'250'000, 8, 0, 0, 0x0001},
        {"SEINE 36 AM", 591'250'000, 9, 0, 0, 0},
        {"nothing", 100'000'000, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.station);
        BoardConfig config = DefaultBoardConfig();
        config.tunerIntermediateHz = 38'900'000;
        Board board(config);
        DriverBus bus(board);
        const std::uint32_t f100 = static_cast<std::uint32_t>(c.carrierHz / 100);
        ASSERT_TRUE(bus.Write(kTuner, TunerWord(f100, 389000, 0x94), {}));
        // Probe: the version in the first byte; then reset, run, and automatic standard detection.
        EXPECT_EQ(bus.AudioRead(0x13, 0x001F) >> 8, 30);
        ASSERT_TRUE(bus.Write(0x84, {0x00, 0x80, 0x00}));
        ASSERT_TRUE(bus.Write(0x84, {0x00, 0x00, 0x00}));
        EXPECT_EQ(bus.AudioRead(0x11, 0x007E), 0); // no standard selected yet
        ASSERT_TRUE(bus.AudioWrite(0x10, 0x0020, 1));
        EXPECT_EQ(bus.AudioRead(0x11, 0x007E), c.standard);
        EXPECT_EQ(bus.AudioRead(0x11, 0x0200), c.ident);
        EXPECT_EQ(static_cast<std::int16_t>(bus.AudioRead(0x13, 0x0018)), c.pilot);
        EXPECT_EQ(bus.AudioRead(0x11, 0x0023), c.nicam);
        if (c.standard != 0) {
            // A standard that does not fit the station hears nothing.
            ASSERT_TRUE(bus.AudioWrite(0x10, 0x0020, c.standard == 9 ? 3 : 9));
            EXPECT_EQ(bus.AudioRead(0x11, 0x007E), 0);
            EXPECT_EQ(bus.AudioRead(0x11, 0x0200), 0);
            EXPECT_EQ(bus.AudioRead(0x11, 0x0023), 0);
        }
    }
}

TEST(AudioProcessor, RegisterFilesLatchAndTheAudioSwitchRefusesTheProbe) {
    Board board(DefaultBoardConfig());
    DriverBus bus(board);
    // The probe order 0x81, 0x85, 0x89: the switch at 0x80 refuses the selector, the processor answers.
    std::vector<std::uint8_t> b;
    EXPECT_FALSE(bus.WriteRead(0x81, {0x13, 0x00, 0x1F}, &b, 2));
    EXPECT_TRUE(bus.WriteRead(0x85, {0x13, 0x00, 0x1F}, &b, 2));
    EXPECT_FALSE(bus.WriteRead(0x89, {0x13, 0x00, 0x1F}, &b, 2));

    ASSERT_TRUE(bus.AudioWrite(0x12, 0x0013, 0x0C00)); // index 39, read back through 0x12 or 0x13
    EXPECT_EQ(bus.AudioRead(0x12, 0x0013), 0x0C00);
    EXPECT_EQ(bus.AudioRead(0x13, 0x0013), 0x0C00);
    ASSERT_TRUE(bus.AudioWrite(0x10, 0x00BB, 0x1234));
    EXPECT_EQ(bus.AudioRead(0x11, 0x00BB), 0x1234);
    ASSERT_TRUE(bus.AudioWrite(0x11, 0x021F, 7)); // the write-back sends read subaddresses too
    ASSERT_TRUE(bus.AudioWrite(0x13, 0x001C, 9));
    EXPECT_FALSE(bus.Write(0x84, {0x14, 0x00, 0x00, 0x00, 0x00})); // no such subaddress
    ASSERT_TRUE(bus.Write(0x84, {0x00, 0x80, 0x00}));              // reset clears the files
    EXPECT_EQ(board.AudioProcessorControlForTesting(), 0x8000);
    EXPECT_EQ(bus.AudioRead(0x11, 0x00BB), 0);

    // The switch: registers 0-10, status at 0x81.
    ASSERT_TRUE(bus.Write(0x80, {5, 0x01}));
    EXPECT_EQ(board.AudioSwitchRegisterForTesting(5), 0x01);
    EXPECT_FALSE(bus.Write(0x80, {11, 0x00}));
    EXPECT_TRUE(bus.WriteRead(0x81, {0x00}, &b, 1));
    EXPECT_EQ(b[0], 0x80); // no sound carrier on the unprogrammed tuner
}

TEST(TvEncoder, InitialisationTransferAutoIncrementsAndPresenceReads) {
    Board board(DefaultBoardConfig());
    DriverBus bus(board);
    const std::vector<std::uint8_t> table = {0x04, 0x00, 0x16, 0x7C, 0xF0, 0x21, 0x00, 0x0C, 0x00, 0x00,
                                             0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00};
    ASSERT_TRUE(bus.Write(0x54, {0x00}, table));
    for (int r = 0; r < 20; ++r)
        EXPECT_EQ(board.EncoderRegisterForTesting(r), table[static_cast<std::size_t>(r)]) << r;
    ASSERT_TRUE(bus.Write(0x54, {7, 0x8C}));
    EXPECT_EQ(board.EncoderRegisterForTesting(7), 0x8C);
    std::vector<std::uint8_t> b;
    EXPECT_TRUE(bus.WriteRead(0x55, {0x00}, &b, 1));
    EXPECT_EQ(b[0], 0x04);
    EXPECT_FALSE(bus.Write(0x54, {0x00}, std::vector<std::uint8_t>(21, 0))); // 21 registers do not exist

    BoardConfig none = DefaultBoardConfig();
    none.encoderFitted = false;
    Board without(none);
    DriverBus bus2(without);
    EXPECT_FALSE(bus2.WriteRead(0x55, {0x00}, &b, 1));
}

TEST(Eeprom, SequentialReadsAndPageWritesAsTheDriverSendsThem) {
    win32::clock::EnableVirtualTimeForTesting();
    BoardConfig config = DefaultBoardConfig();
    config.eepromCount = 2;
    Board board(config);
    DriverBus bus(board);

    // Read the description: [start] then n bytes at the read address.
    std::vector<std::uint8_t> b;
    ASSERT_TRUE(bus.WriteRead(0xA1, {0x00}, &b, 128));
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "VLT2");
    std::uint8_t sum = 0;
    for (std::uint8_t x : b)
        sum = static_cast<std::uint8_t>(sum + x);
    EXPECT_EQ(sum, 0);
    ASSERT_TRUE(bus.WriteRead(0xA1, {120}, &b, 16)); // wraps at the end
    EXPECT_EQ(b[8], std::string("VLT2")[0]);
    ASSERT_TRUE(bus.WriteRead(0xA3, {0}, &b, 4)); // the second part is erased
    EXPECT_EQ(b, std::vector<std::uint8_t>(4, 0xFF));
    EXPECT_FALSE(bus.WriteRead(0xA5, {0}, &b, 1)); // no third part

    // The driver's pages for 13 bytes from offset 5: 5-7, 8-15, 16-17, each followed by a 10 ms wait.
    std::vector<std::uint8_t> data(13);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(0x40 + i);
    const std::pair<std::size_t, std::size_t> pages[] = {{5, 3}, {8, 8}, {16, 2}};
    for (auto [start, n] : pages) {
        std::vector<std::uint8_t> page(data.begin() + static_cast<std::ptrdiff_t>(start - 5),
                                       data.begin() + static_cast<std::ptrdiff_t>(start - 5 + n));
        ASSERT_TRUE(bus.Write(0xA2, {static_cast<std::uint8_t>(start)}, page));
        // Busy while it programs: the address is not acknowledged.
        EXPECT_FALSE(bus.WriteRead(0xA3, {0}, &b, 1));
        AdvanceSimulatedTimeForTesting(10'000'000);
    }
    ASSERT_TRUE(bus.WriteRead(0xA3, {5}, &b, 13));
    EXPECT_EQ(b, data);
    ASSERT_TRUE(bus.WriteRead(0xA3, {4}, &b, 1));
    EXPECT_EQ(b[0], 0xFF);

    // A page write past its page wraps inside it, as in the part.
    ASSERT_TRUE(bus.Write(0xA2, {30}, {1, 2, 3, 4}));
    AdvanceSimulatedTimeForTesting(10'000'000);
    ASSERT_TRUE(bus.WriteRead(0xA3, {24}, &b, 8));
    EXPECT_EQ(b, (std::vector<std::uint8_t>{3, 4, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2}));
    EXPECT_EQ(board.EepromForTesting(1)[30], 1);
}

} // namespace
} // namespace telvio::sim
