// The time-shift settings: the registry values and their defaults, the encoder rows by processor clock,
// standard and quality, and the data rate and minutes of the buffer.
#include "TimeShiftRates.h"
#include "TimeShiftSettings.h"

#include "testing/Prefix.h"
#include "win32/registry.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The same subkey is opened under both the machine root and the user root, so a lookup in the
// tests differs only by its root.
constexpr const char* kKey = "Software\\Vorkel\\Telvio\\TimeShift\\";

// Copies four bytes instead of casting, because a byte array need not be aligned for a 32-bit
// read. The caller keeps offset + 4 within the block; nothing here checks it.
std::int32_t Word(const BYTE* block, size_t offset) {
    std::int32_t v = 0;
    std::memcpy(&v, block + offset, sizeof v);
    return v;
}

class TimeShiftSettings : public telvio::testing::PrefixTest {};

TEST_F(TimeShiftSettings, EncoderRowsByClockStandardAndQuality) {
    // The clock boundary is inclusive: 790 MHz gets the faster rates and 789 the slower ones. The
    // slower high quality equals the faster low quality, 2,867,200, and clocks of 0 and 489 share
    // the slower rows, so no third tier lies below. Standard 16 in fast high quality is the one
    // row with motion 5.
    const struct {
        unsigned mhz;
        int standard;
        eTimeShiftQuality quality;
        std::int32_t bitRate, motion;
        int width, height;
        std::int32_t frameRate, videoFormat;
    } rows[] = {
        {790, 1, eTSHighQuality, 4300800, 10, 352, 240, 4, 2},
        {790, 1, eTSLowQuality, 2867200, 10, 352, 240, 4, 2},
        {790, 16, eTSHighQuality, 4300800, 5, 352, 288, 3, 1},
        {790, 0x40000, eTSLowQuality, 2867200, 10, 352, 288, 3, 1},
        {789, 1, eTSHighQuality, 2867200, 10, 352, 240, 4, 2},
        {789, 1, eTSLowQuality, 1638400, 10, 352, 240, 4, 2},
        {0, 16, eTSHighQuality, 2867200, 10, 352, 288, 3, 1},
        {489, 16, eTSLowQuality, 1638400, 10, 352, 288, 3, 1},
    };
    // One object serves all the rows, so each row also shows that nothing of the previous clock,
    // standard or quality lingers.
    CTimeShiftSettings settings;
    for (const auto& r : rows) {
        settings.SetCPUSpeed(r.mhz);
        settings.SetVideoStandard(r.standard);
        settings.SetMode(r.quality);
        BYTE block[kEncoderParamsSize];
        // The filler makes the zero checks below mean something: a word reads 0 only if the call
        // wrote it.
        std::memset(block, 0xAB, sizeof block);
        int width = -1;
        int height = -1;
        settings.GetTSEncoderParams(block, &width, &height);
        SCOPED_TRACE(testing::Message() << r.mhz << " MHz, standard " << r.standard << ", quality " << r.quality);
        EXPECT_EQ(Word(block, 12), r.frameRate);
        EXPECT_EQ(Word(block, 16), r.bitRate);
        EXPECT_EQ(Word(block, 20), r.motion);
        EXPECT_EQ(Word(block, 36), r.videoFormat);
        EXPECT_EQ(width, r.width);
        EXPECT_EQ(height, r.height);
        // Covers the words without an expected value. Each step reads four bytes, so the block
        // size must be a multiple of four.
        for (size_t offset = 0; offset < kEncoderParamsSize; offset += 4) {
            if (offset != 12 && offset != 16 && offset != 20 && offset != 36) {
                EXPECT_EQ(Word(block, offset), 0) << offset;
            }
        }
    }

    // The third quality has no row: the rate words stay zero and the size is the caller's.
    settings.SetMode(eTSThirdQuality);
    // The last row left standard 16 behind. With standard 1 the words at 12 and 36 become 4 and 2
    // even without a quality row, so they depend on the standard alone.
    settings.SetVideoStandard(1);
    BYTE block[kEncoderParamsSize];
    int width = 7;
    int height = 9;
    settings.GetTSEncoderParams(block, &width, &height);
    EXPECT_EQ(Word(block, 12), 4);
    EXPECT_EQ(Word(block, 36), 2);
    EXPECT_EQ(Word(block, 16), 0);
    EXPECT_EQ(Word(block, 20), 0);
    EXPECT_EQ(width, 7);
    EXPECT_EQ(height, 9);
}

TEST_F(TimeShiftSettings, MinutesAndRateFollowTheBuffersOwnFormula) {
    CTimeShiftSettings settings;
    settings.SetVideoStandard(1);
    settings.SetCPUSpeed(1000);
    // 400 MB at the lower fast rate: 419,430,400 / (98,304 + 358,400) = 918 s; at the higher one 659 s.
    settings.SetMode(eTSLowQuality);
    // Both divisions drop the remainder: 918 s gives 15 minutes, and 659 s below gives 10.
    EXPECT_EQ(settings.GetDuration(), 918 / 60);
    EXPECT_FLOAT_EQ(settings.GetDataRate(), static_cast<float>((98304 + 358400) / 1048576.0));
    settings.SetMode(eTSHighQuality);
    EXPECT_EQ(settings.GetDuration(), 659 / 60);
    // The video rate goes in as bits per second: 4,300,800 / 8 = 537,600 bytes, plus 98,304 of
    // sound, makes 635,904 bytes per second.
    EXPECT_EQ(TSBufferSeconds(419430400ull, kTSAudioMode, kTSAudioBitrateIndex, 4300800), 659u);
    EXPECT_EQ(TSBufferSeconds(419430400ull, kTSAudioMode, kTSAudioBitrateIndex, 2867200), 918u);
    // The same bytes and rates give the same time through either door.
    for (unsigned long mb : {1ul, 100ul, 400ul, 4096ul}) {
        // High quality is still set from above. 1 MB lasts 1 s and so gives 0 minutes; 4096 MB is
        // exactly 2^32 bytes, which needs the 64-bit cast before the multiplication, and gives
        // 6,754 s or 112 minutes.
        settings.SetFileSize(mb);
        EXPECT_EQ(settings.GetDuration(),
                  static_cast<int>(TSBufferSeconds(static_cast<std::uint64_t>(mb) * 1048576, kTSAudioMode,
                                                   kTSAudioBitrateIndex, 4300800) /
                                   60))
            << mb;
    }
    settings.SetFileSize(0);
    EXPECT_EQ(settings.GetDuration(), 0);
    // The audio table, doubled for stereo.
    EXPECT_EQ(TSAudioBytesPerSecond(0, 0), 8192u);
    EXPECT_EQ(TSAudioBytesPerSecond(1, 9), 98304u);
    EXPECT_EQ(TSAudioBytesPerSecond(1, 10), 0u);
}

TEST_F(TimeShiftSettings, DefaultsThenTheMachineValueThenTheUsersAndWritesToTheUser) {
    {
        CTimeShiftSettings settings;
        EXPECT_EQ(settings.GetInstantReplay(), 10u);
        EXPECT_EQ(settings.GetStepDelay(), 20u);
        EXPECT_EQ(settings.GetFileSize(), 400u);
        EXPECT_EQ(settings.GetTimeShiftOn(), eTSOnRequest);
        EXPECT_EQ(settings.GetPath(), CString("C:\\"));
        EXPECT_EQ(settings.GetMode(), eTSLowQuality);
    }
    // A machine value serves until the user has one.
    HKEY machine = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &machine, nullptr),
              ERROR_SUCCESS);
    // 250 differs from the default 400 and from the 800 set later, so the size read back tells
    // which source supplied it.
    DWORD size = 250;
    RegSetValueExA(machine, "FileSize", 0, REG_DWORD, reinterpret_cast<BYTE*>(&size), sizeof size);
    RegCloseKey(machine);
    HKEY user = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_ALL_ACCESS, &user), ERROR_SUCCESS)
        << "the destructor wrote the user's values";
    // The first object's destructor stored its 400 here, which would hide the machine value. The
    // user's other values stay.
    RegDeleteValueA(user, "FileSize");
    RegCloseKey(user);
    {
        CTimeShiftSettings settings;
        EXPECT_EQ(settings.GetFileSize(), 250u);
        settings.SetFileSize(800);
        settings.SetPath("D:\\Buffer");
        settings.SetMode(eTSHighQuality);
        settings.SetStepDelay(5);
    }
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &user), ERROR_SUCCESS);
    DWORD type = 0;
    DWORD value = 0;
    DWORD length = sizeof value;
    EXPECT_EQ(RegQueryValueExA(user, "FileSize", nullptr, &type, reinterpret_cast<BYTE*>(&value), &length),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(value, 800u);
    char path[32] = {};
    // The query uses the length as both capacity and result. It still holds 4 from the number, too
    // small for the ten bytes of the path with its terminator.
    length = sizeof path;
    EXPECT_EQ(RegQueryValueExA(user, "Path", nullptr, &type, reinterpret_cast<BYTE*>(path), &length), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_STREQ(path, "D:\\Buffer");
    RegCloseKey(user);
    // The machine's 250 is still in place, so reading 800 shows that the user's value wins.
    CTimeShiftSettings again;
    EXPECT_EQ(again.GetFileSize(), 800u);
    EXPECT_EQ(again.GetMode(), eTSHighQuality);
    EXPECT_EQ(again.GetStepDelay(), 5u);
    EXPECT_EQ(again.GetPath(), CString("D:\\Buffer"));
}

} // namespace
