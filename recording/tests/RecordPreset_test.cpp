// The record preset: the quality rule's MPEG fields, the data rates (MPEG from its own fields, the other types
// through the capture device's rule), the format blocks, and the 68-byte record as the registry holds it.
#include "RecordPreset.h"

#include "RecordingFormats.h"
#include "SettingsTestSupport.h"
#include "registry/RegistryPersistence.h"
#include "testing/Prefix.h"
#include "testing/RunTool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The capture device's data-rate rule, as the controller hands it over.
using rectest::CaptureDeviceRates;

// The data-rate rule is set on the CRecordPreset class, not on one preset, so every preset a test
// builds while the fixture is up uses rates_, including those decoded from bytes or read from the
// registry.
class RecordPresetTest : public telvio::testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        CRecordPreset::SetDataRateInterface(&rates_);
    }
    void TearDown() override {
        // The class keeps a pointer to a member of this fixture, so it is cleared before rates_ is
        // destroyed; otherwise a later preset would call through a dangling pointer.
        CRecordPreset::SetDataRateInterface(nullptr);
        PrefixTest::TearDown();
    }
    CaptureDeviceRates rates_;
};

// A double, so that sums with the integer video rates are divided as floating point: (1200 + 384)
// / 8192.0 is 0.193, where integer division would give 0.
constexpr double kMpegAudio = 2 * 192.0; // stereo at index 9, kbit/s

std::vector<BYTE> Bytes(const CRecordPreset& preset) {
    // Encode gets a bare pointer and no length, so the buffer must already have the full record
    // size.
    std::vector<BYTE> out(68);
    RegistryStoredForm<CRecordPreset>::Encode(preset, out.data());
    return out;
}

// Writes the lowest byte first: 3500 is 0x0dac and becomes ac 0d 00 00. Nothing is checked here,
// so the caller must leave four bytes from the offset on.
void Put32(std::vector<BYTE>& v, size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        v[at + i] = static_cast<BYTE>(value >> (8 * i));
}

void PutFloat(std::vector<BYTE>& v, size_t at, float value) {
    std::uint32_t bits;
    // Copying the bytes takes the float's bit pattern without reading it through a pointer of the
    // wrong type; 25.0f is 0x41c80000 and is stored as 00 00 c8 41.
    std::memcpy(&bits, &value, 4);
    Put32(v, at, bits);
}

std::string Hex(const std::vector<BYTE>& bytes) {
    std::string out;
    char two[3];
    for (BYTE b : bytes) {
        // The width of two keeps leading zeros, so each byte gives exactly two digits and 68 bytes
        // give 136; the third char of the buffer holds the terminator.
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

} // namespace

TEST_F(RecordPresetTest, QualityAndSizeGiveTheMpegFieldsAndTheDataRate) {
    // The expected fields fall into groups by size: motion 10 for 352 x 240 and 352 x 288, then 5
    // with doubled rates when one side doubles, then 3 for the full sizes. The grouping is not by
    // area, since 176 x 120 also gives 3. Types 0 and 1 get the same fields as MPEG.
    struct Case {
        int type, width, height, quality;
        int motion;
        DWORD videoRate;
    } cases[] = {
        {2, 352, 240, 0, 10, 1200}, {2, 352, 288, 1, 10, 1600}, {2, 352, 240, 2, 10, 2800}, {2, 352, 480, 0, 5, 2400},
        {2, 704, 240, 1, 5, 3200},  {2, 352, 576, 2, 5, 5600},  {2, 704, 480, 0, 3, 4800},  {2, 704, 576, 1, 3, 6400},
        {2, 176, 120, 2, 3, 8000},  {0, 352, 240, 2, 10, 2800}, {1, 704, 576, 0, 3, 4800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " " << c.width << "x" << c.height << " q" << c.quality);
        CRecordPreset preset(c.type);
        // These three values differ from what the rule writes, so the checks below for 0, 3 and 9
        // show that the quality and size setters overwrite them.
        preset.SetRecordFrameSequence(2);
        preset.SetNumberOfPFrame(7);
        preset.SetAudioDataRate(1);
        preset.SetVideoQuality(c.quality);
        // The size comes after the quality, so this setter has to apply the rule again: for 704 x
        // 480 at quality 0 the rate must move from the 1200 of the default 352 x 240 to 4800.
        preset.SetVideoSize(CSize(c.width, c.height));
        EXPECT_EQ(preset.GetVideoQuality(), c.quality);
        EXPECT_EQ(preset.GetMotionEstimation(), c.motion);
        EXPECT_EQ(preset.GetVideoDataRate(), c.videoRate);
        EXPECT_EQ(preset.GetNumberOfPFrame(), 3);
        EXPECT_EQ(preset.GetNumberOfBFrame(), 2);
        EXPECT_EQ(preset.GetRecordFrameSequence(), 0);
        EXPECT_EQ(preset.GetAudioDataRate(), 9);
        if (c.type == CRecordPreset::kMPEG) {
            EXPECT_FLOAT_EQ(preset.GetDataRate(), static_cast<float>((c.videoRate + kMpegAudio) / 8192.0));
        } else {
            // The capture device's rule over the preset's own blocks.
            RecordVideoFormat block;
            WAVEFORMATEX wave;
            preset.GetVideoInfoHeader(&block);
            preset.GetWaveFormatEx(&wave);
            // The rule takes the quality as a fraction, so 0, 1 and 2 become 0.0, 0.5 and 1.0;
            // dividing by an integer 2 would turn the middle quality into 0.
            EXPECT_FLOAT_EQ(preset.GetDataRate(),
                            CRecordingFormats::GetDataRate(&block.header, &wave, c.quality / 2.0f));
            // Both sides of the comparison above could agree on zero; this bound shows that a real
            // rate came out.
            EXPECT_GT(preset.GetDataRate(), 0.1f);
        }
    }
}

TEST_F(RecordPresetTest, ANewPresetHasTheDefaultsAndTheBestQuality) {
    CRecordPreset preset(0);
    EXPECT_EQ(preset.GetRecordVideo(), 1);
    EXPECT_EQ(preset.GetRecordAudio(), 1);
    EXPECT_EQ(preset.GetAudioChannels(), 2);
    EXPECT_EQ(preset.GetBitsPerAudioSample(), 16);
    EXPECT_EQ(preset.GetAudioSamplingRate(), 44100);
    EXPECT_EQ(preset.GetVideoSize(), CSize(352, 240));
    // 2 is the highest quality that still follows the rule; 3 is the custom one, which leaves the
    // MPEG fields to the caller.
    EXPECT_EQ(preset.GetVideoQuality(), 2);
    EXPECT_EQ(preset.GetVideoStandard(), 1);
    EXPECT_EQ(preset.GetFrameRate(), 30.0f);
    // MJPEG at 352 x 240, 30 frames a second as the NTSC card gives them (29.97): trunc(1.0 x 30 + 20) x 0.8 KB a
    // frame, plus 44100 x 4 bytes.
    const double fps = 10000000.0 / 333667;
    // In numbers: 50 x 0.8 is 40 KB a frame, at 29.97 frames about 1.171 MB/s, and the 16-bit
    // stereo sound adds about 0.168, so about 1.339 in all.
    EXPECT_NEAR(preset.GetDataRate(), fps * 50 * 0.8 / 1024 + 176400.0 / 1048576, 1e-5);

    CRecordPreset mpeg(2);
    EXPECT_NEAR(mpeg.GetDataRate(), (2800 + 2 * 192) / 8192.0, 1e-6); // 0.38867...
}

TEST_F(RecordPresetTest, CustomQualityKeepsTheMpegFieldsAndBFramesKeepTheRate) {
    CRecordPreset preset(2);
    preset.SetVideoQuality(3);
    preset.SetVideoDataRate(4000);
    preset.SetNumberOfPFrame(5);
    // With quality 0 to 2 this size would rewrite the MPEG fields. Under quality 3 they stay, and
    // the motion value is still the 10 that the constructor's 352 x 240 at quality 2 produced.
    preset.SetVideoSize(CSize(704, 576));
    EXPECT_EQ(preset.GetVideoDataRate(), 4000u);
    EXPECT_EQ(preset.GetNumberOfPFrame(), 5);
    EXPECT_EQ(preset.GetMotionEstimation(), 10);
    const float rate = preset.GetDataRate();
    EXPECT_FLOAT_EQ(rate, static_cast<float>((4000 + kMpegAudio) / 8192.0));

    // B frames do not enter the rate, so they leave the stored rate as it was; every other setter recomputes.
    CRecordPreset stale(2);
    std::vector<BYTE> bytes = Bytes(stale);
    // Offset 36 holds the stored data rate. Decode takes it as it stands, so 9.5, a rate these
    // settings would never compute, serves as a marker for whether a setter recalculates.
    PutFloat(bytes, 36, 9.5f);
    RegistryStoredForm<CRecordPreset>::Decode(bytes.data(), stale);
    stale.SetNumberOfBFrame(4);
    EXPECT_EQ(stale.GetDataRate(), 9.5f);
    EXPECT_EQ(stale.GetNumberOfBFrame(), 4);
    stale.SetMotionEstimation(5);
    EXPECT_FLOAT_EQ(stale.GetDataRate(), static_cast<float>((2800 + kMpegAudio) / 8192.0));

    // Audio alone, and video alone.
    CRecordPreset parts(2);
    parts.SetRecordVideoAudio(0, 1);
    EXPECT_FLOAT_EQ(parts.GetDataRate(), static_cast<float>(kMpegAudio / 8192.0));
    // One channel counts its bit rate once: index 7 is 128 kbit/s, giving 128 / 8192, where stereo
    // would double it.
    parts.SetAudioChannels(1);
    parts.SetAudioDataRate(7);
    EXPECT_FLOAT_EQ(parts.GetDataRate(), static_cast<float>(128 / 8192.0));
    parts.SetRecordVideoAudio(1, 0);
    EXPECT_FLOAT_EQ(parts.GetDataRate(), static_cast<float>(2800 / 8192.0));
}

TEST_F(RecordPresetTest, EqualityTakesEveryFieldButThePadding) {
    CRecordPreset a(2), b(2);
    EXPECT_TRUE(a == b);
    std::vector<BYTE> bytes = Bytes(b);
    // Byte 2 lies between the two one-byte flags at 0 and 1 and the type at offset 4, so it
    // belongs to no field.
    bytes[2] = 0x55; // padding
    RegistryStoredForm<CRecordPreset>::Decode(bytes.data(), b);
    EXPECT_TRUE(a == b);
    // The rate is derived from other fields but still takes part in the comparison. The changed
    // padding byte is still in the buffer and has just been shown not to matter.
    PutFloat(bytes, 36, a.GetDataRate() + 0.001f); // only the stored data rate differs
    RegistryStoredForm<CRecordPreset>::Decode(bytes.data(), b);
    EXPECT_FALSE(a == b);
    CRecordPreset c(2);
    // A B-frame change leaves the data rate alone, so the inequality must come from comparing the
    // field itself.
    c.SetNumberOfBFrame(1);
    EXPECT_FALSE(a == c);
}

TEST_F(RecordPresetTest, FormatBlocksCarryTheTypeAndTheMpegSettings) {
    CRecordPreset mpeg(2);
    mpeg.SetVideoQuality(3);
    mpeg.SetRecordFrameSequence(1);
    mpeg.SetVideoDataRate(3000);
    mpeg.SetAudioDataRate(4);
    mpeg.SetMotionEstimation(7);
    mpeg.SetNumberOfPFrame(6);
    mpeg.SetNumberOfBFrame(0);
    RecordVideoFormat block;
    // Filling the block with a nonzero pattern first means that the zeros expected below must have
    // been written by GetVideoInfoHeader.
    std::memset(&block, 0xcc, sizeof block);
    mpeg.GetVideoInfoHeader(&block);
    const BYTE* raw = reinterpret_cast<const BYTE*>(&block);
    EXPECT_EQ(block.header.AvgTimePerFrame, 333667);
    EXPECT_EQ(block.header.bmiHeader.biSize, 40u);
    EXPECT_EQ(block.header.bmiHeader.biWidth, 352);
    EXPECT_EQ(block.header.bmiHeader.biHeight, 240);
    EXPECT_EQ(block.header.bmiHeader.biPlanes, 1);
    EXPECT_EQ(block.header.bmiHeader.biBitCount, 16);
    EXPECT_EQ(std::memcmp(raw + 64, "YUY2", 4), 0);
    EXPECT_EQ(block.header.bmiHeader.biSizeImage, 352u * 240 * 2);
    // The 88 bytes before this are the standard video header. After it come type, frame sequence,
    // video rate, audio index, motion and P frames, then zeros, the B frames having been set to 0.
    const DWORD tail[8] = {2, 1, 3000, 4, 7, 6, 0, 0};
    EXPECT_EQ(std::memcmp(raw + 88, tail, sizeof tail), 0);
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(raw[i], 0) << i;

    CRecordPreset mjpeg(0);
    mjpeg.SetVideoStandard(16);
    mjpeg.SetFrameRate(25.0f);
    // The block still holds the MPEG values, so the zero tail shows that another type clears those
    // settings rather than leaving them in place.
    mjpeg.GetVideoInfoHeader(&block);
    EXPECT_EQ(block.header.AvgTimePerFrame, 400000);
    EXPECT_EQ(block.header.bmiHeader.biBitCount, 24);
    EXPECT_EQ(std::memcmp(raw + 64, "dmb1", 4), 0);
    const DWORD mjpegTail[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(raw + 88, mjpegTail, sizeof mjpegTail), 0);

    CRecordPreset other(5);
    // For a type that is none of the known ones the planes, compression and format code must be
    // reset to 0, again over a block filled by the previous preset.
    other.GetVideoInfoHeader(&block);
    EXPECT_EQ(block.header.bmiHeader.biPlanes, 0);
    EXPECT_EQ(block.header.bmiHeader.biCompression, 0u);
    EXPECT_EQ(block.formatCode, 0u);

    WAVEFORMATEX wave;
    // The derived fields follow from these: the block is 1 channel x 8 / 8 = 1 byte, and 22050
    // blocks a second give 22050 bytes.
    mpeg.SetAudioChannels(1);
    mpeg.SetBitsPerAudioSample(8);
    mpeg.SetAudioSamplingRate(22050);
    mpeg.GetWaveFormatEx(&wave);
    EXPECT_EQ(wave.wFormatTag, 1);
    EXPECT_EQ(wave.nChannels, 1);
    EXPECT_EQ(wave.nSamplesPerSec, 22050u);
    EXPECT_EQ(wave.wBitsPerSample, 8);
    EXPECT_EQ(wave.nBlockAlign, 1);
    EXPECT_EQ(wave.nAvgBytesPerSec, 22050u);
    EXPECT_EQ(wave.cbSize, 0);
}

// The preset keeps the nominal rate it was given; the frame time is the one the card delivers: a 525-line card
// runs at 30000/1001 where the nominal rate says 30, a 625-line card at 25.
TEST_F(RecordPresetTest, TheFrameTimeIsTheCardsWhileTheStoredRateStaysNominal) {
    // Times are in 100 ns units, rounded to the nearest: 30 nominal gives 10000000 x 1001 / 30000
    // = 333666.67, so 333667, and 15 gives 667333.33, so 667333. Standards 1 and 2 count as
    // 525-line, 16 and 262144 as 625-line.
    struct Case {
        int standard;
        float rate;
        REFERENCE_TIME frameTime;
    } cases[] = {
        {1, 30.0f, 333667},  {1, 15.0f, 667333},  {1, 10.0f, 1001000},     {2, 30.0f, 333667},
        {16, 25.0f, 400000}, {16, 12.5f, 800000}, {262144, 25.0f, 400000},
    };
    for (const Case& c : cases) {
        CRecordPreset preset(0);
        preset.SetVideoStandard(c.standard);
        preset.SetFrameRate(c.rate);
        RecordVideoFormat block;
        preset.GetVideoInfoHeader(&block);
        EXPECT_EQ(block.header.AvgTimePerFrame, c.frameTime) << c.standard << " " << c.rate;
        EXPECT_EQ(preset.GetFrameRate(), c.rate);
    }
}

TEST_F(RecordPresetTest, StoredValuesOutsideTheirRangesGiveNoRateInsteadOfAFault) {
    // A frame rate of 0 has no frame time; an audio index beyond the table has no bit rate.
    CRecordPreset mjpeg(0);
    // Sound is switched off because its bytes would keep the rate above zero and hide the result
    // of the missing frame time.
    mjpeg.SetRecordVideoAudio(1, 0);
    mjpeg.SetFrameRate(0.0f);
    RecordVideoFormat block;
    mjpeg.GetVideoInfoHeader(&block);
    EXPECT_EQ(block.header.AvgTimePerFrame, 0);
    EXPECT_EQ(mjpeg.GetDataRate(), 0.0f);

    CRecordPreset mpeg(2);
    mpeg.SetRecordVideoAudio(0, 1);
    // Index 9 is in use elsewhere as a valid entry, so 10 tests the first step past it, and -1 the
    // step below the start.
    for (int index : {-1, 10, 1000000}) {
        mpeg.SetAudioDataRate(index);
        EXPECT_EQ(mpeg.GetDataRate(), 0.0f) << index;
    }
}

TEST_F(RecordPresetTest, TheRecordIsStoredAs68BytesInItsLayout) {
    CRecordPreset preset(2);
    preset.SetRecordVideoAudio(1, 0);
    preset.SetVideoQuality(3);
    preset.SetVideoDataRate(3500);
    preset.SetNumberOfBFrame(1);
    preset.SetVideoStandard(16);
    preset.SetFrameRate(25.0f);
    preset.SetVideoSize(CSize(704, 576));
    const char* key = "Software\\Vorkel\\Telvio\\Record\\";
    {
        // The block ends this object's life before the tool reads the key, so the value is in the
        // registry by then. The default differs from the preset, so storing the default by mistake
        // would show.
        CRegistryPersistence<CRecordPreset> stored(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, key, "Current Settings",
                                                   CRecordPreset(0));
        stored = preset;
    }
    // Starting from zeros also requires that the padding bytes 2 and 3 are stored as 0.
    std::vector<BYTE> expected(68, 0);
    expected[0] = 1;
    expected[1] = 0;
    Put32(expected, 4, 2);
    Put32(expected, 8, 16);
    Put32(expected, 12, 44100);
    Put32(expected, 16, 3500);
    // Custom quality was chosen before the size, so the motion value is still the 10 of 352 x 240
    // and not the 3 that 704 x 576 would bring.
    Put32(expected, 20, 10);
    Put32(expected, 24, 3);
    Put32(expected, 28, 1);
    PutFloat(expected, 32, 25.0f);
    PutFloat(expected, 36, static_cast<float>(3500 / 8192.0));
    Put32(expected, 40, 704);
    Put32(expected, 44, 576);
    Put32(expected, 48, 3);
    Put32(expected, 52, 2);
    Put32(expected, 56, 16);
    Put32(expected, 60, 0);
    Put32(expected, 64, 9);
    // The value is read by a separate program and compared as hex, so an error made alike in
    // Encode and Decode cannot cancel itself out.
    telvio::testing::ToolResult got =
        telvio::testing::RunTool(REGTOOL_PATH, {"get", std::string("HKCU\\") + key, "Current Settings"});
    ASSERT_EQ(got.exitCode, 0) << got.err;
    EXPECT_EQ(got.out, Hex(expected) + "\n");

    // And back: the record read is the one written.
    CRegistryPersistence<CRecordPreset> read(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, key, "Current Settings",
                                             CRecordPreset(0));
    EXPECT_TRUE(static_cast<CRecordPreset&>(read) == preset);

    // A value of another length is no preset: the default applies.
    ASSERT_EQ(telvio::testing::RunTool(REGTOOL_PATH, {"set", std::string("HKCU\\") + key, "Short", "binary", "0101"})
                  .exitCode,
              0);
    // Two bytes were stored under this name. The default has type 1, unlike the other presets in
    // this test, so a match can only come from the default given here.
    CRegistryPersistence<CRecordPreset> shortValue(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, key, "Short",
                                                   CRecordPreset(1));
    EXPECT_TRUE(static_cast<CRecordPreset&>(shortValue) == CRecordPreset(1));
}
