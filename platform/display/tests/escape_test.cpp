// The display driver's escapes as the card API sends them, through ExtEscape on a display device context.
#include "display/escape.h"

#include "gdi/wingdi.h"
#include "sim/display/Machine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using telvio::sim::Machine;

// Gives each test a display context of its own. The escape driver must be installed before the
// context is created and used.
class Escapes : public ::testing::Test {
protected:
    void SetUp() override {
        telvio::display::InstallEscapeDriver();
        dc_ = CreateDCA(nullptr, "\\\\.\\DISPLAY1", nullptr, nullptr);
        ASSERT_NE(dc_, nullptr);
    }
    void TearDown() override { DeleteDC(dc_); }
    // The size is passed in bytes, so a request of two DWORDs goes out as 8. The result is
    // ExtEscape's own: 1 when answered, 0 when refused.
    int Query(std::vector<DWORD> in, void* out, int outSize) {
        return ExtEscape(dc_, ESCAPE_QUERY, static_cast<int>(in.size() * 4), reinterpret_cast<LPCSTR>(in.data()),
                         outSize, static_cast<LPSTR>(out));
    }
    // Puts a three-DWORD head before the parameters: the sub-function, the whole input size and
    // the output size, both in bytes. Three parameters and a 36-byte answer give a head with 12 +
    // 4 * 3 = 24 and 36.
    int Control(DWORD sub, std::vector<DWORD> params, void* out, int outSize) {
        std::vector<DWORD> in{sub, static_cast<DWORD>(12 + 4 * params.size()), static_cast<DWORD>(outSize)};
        in.insert(in.end(), params.begin(), params.end());
        return ExtEscape(dc_, ESCAPE_CONTROL, static_cast<int>(in.size() * 4), reinterpret_cast<LPCSTR>(in.data()),
                         outSize, static_cast<LPSTR>(out));
    }
    HDC dc_ = nullptr;
};

// Goes through the query and control records in turn, pairing good requests with ones that must
// return 0: a bad index, a short buffer, a zero width, mismatched sizes and an unknown
// sub-function.
TEST_F(Escapes, AnswerTheRecordsOfTheSimulatedDisplayCard) {
    DWORD query = ESCAPE_QUERY;
    EXPECT_EQ(ExtEscape(dc_, ESCAPE_QUERYESCSUPPORT, 4, reinterpret_cast<LPCSTR>(&query), 0, nullptr) & 0xFFFF, 0xC4D8);
    DWORD count = 0;
    ASSERT_EQ(Query({QUERY_DEVICE_COUNT}, &count, 4), 1);
    EXPECT_EQ(count, 1u);
    BYTE record[116] = {};
    ASSERT_EQ(Query({QUERY_DEVICE_RECORD, 0}, record, sizeof record), 1);
    // Compares with the simulated card's own bytes, so the test does not depend on what the record
    // contains.
    const auto expected = Machine::Get()->Display().DeviceRecord();
    EXPECT_EQ(std::memcmp(record, expected.data(), 116), 0);
    // The count above was 1, so index 0 is the only valid one.
    EXPECT_EQ(Query({QUERY_DEVICE_RECORD, 1}, record, sizeof record), 0) << "no such device";
    EXPECT_EQ(Query({QUERY_DEVICE_RECORD, 0}, record, 100), 0) << "a short record buffer";
    DWORD mode[9] = {};
    ASSERT_EQ(Query({QUERY_MODE_RECORD}, mode, 36), 1);
    EXPECT_EQ(mode[0], 1024u);
    EXPECT_EQ(mode[4], 32u);
    Machine::Get()->Display().SetModeForTesting(800, 600, 16);
    // Queried again on purpose: the answer has to come from the current mode, not from one kept
    // since the context was opened.
    ASSERT_EQ(Query({QUERY_MODE_RECORD}, mode, 36), 1);
    EXPECT_EQ(mode[1], 600u) << "a mode change at run time";
    // The machine outlives this test, so the mode is put back for whatever runs next.
    Machine::Get()->Display().SetModeForTesting(1024, 768, 32);
    DWORD features[2] = {};
    ASSERT_EQ(Control(CONTROL_FEATURES, {}, features, 8), 1);
    EXPECT_EQ(features[0], 0x08u);
    EXPECT_EQ(features[1], 0x90u);
    // The clock record: the codec bus clock of the clock option (the PCI clock until the AGP clock is chosen),
    // the divisor down to the mode's pixel clock, the bytes per pixel.
    DWORD clock[9] = {};
    ASSERT_EQ(Control(CONTROL_CLOCK_RECORD, {1024, 768, 32}, clock, 36), 1);
    EXPECT_EQ(clock[5], 133'000u);
    // 133 MHz over 59 MHz is about 2.25, and the expected divisor is the next whole number up.
    EXPECT_EQ(clock[6], 3u) << "59 MHz for 1024 x 768 at 60 Hz";
    EXPECT_EQ(clock[7], 4u);
    DWORD answer[6] = {};
    // The choice stays in force after the call, so the following clock record starts from 266000
    // instead of 133000.
    ASSERT_EQ(Control(CONTROL_CLOCK_OPTION, {1, 3 | 48, 0, 0, 0, 0}, answer, 24), 1);
    ASSERT_EQ(Control(CONTROL_CLOCK_RECORD, {640, 480, 16}, clock, 36), 1);
    EXPECT_EQ(clock[5], 266'000u) << "the AGP clock";
    EXPECT_EQ(clock[6], 12u);
    // 16 bits per pixel make 2 bytes, as 32 bits made 4 above.
    EXPECT_EQ(clock[7], 2u);
    EXPECT_EQ(Control(CONTROL_CLOCK_RECORD, {0, 480, 16}, clock, 36), 0) << "no mode";
    // The sizes in the request must be the call's.
    std::vector<DWORD> bad{CONTROL_FEATURES, 12, 4};
    // The head announces a 4-byte answer while the call offers 8, and the disagreement alone makes
    // the driver refuse.
    EXPECT_EQ(
        ExtEscape(dc_, ESCAPE_CONTROL, 12, reinterpret_cast<LPCSTR>(bad.data()), 8, reinterpret_cast<LPSTR>(features)),
        0);
    EXPECT_EQ(Control(0x12345678, {}, features, 4), 0) << "an unknown sub-function";
}

// A write takes a property and a value, a read only the property. The stored value must survive a
// refused write.
TEST_F(Escapes, KeepTheEncoderStateAndRefuseWhatTheTestSays) {
    DWORD out = 0;
    ASSERT_EQ(Control(CONTROL_ENCODER_WRITE, {1, 1}, &out, 4), 1);
    ASSERT_EQ(Control(CONTROL_ENCODER_READ, {1}, &out, 4), 1);
    EXPECT_EQ(out, 1u);
    EXPECT_EQ(Control(CONTROL_ENCODER_WRITE, {3, 1}, &out, 4), 0) << "no property 3";
    auto& display = Machine::Get()->Display();
    {
        // Held only while the flag is set. The escape that follows may need the same lock, and
        // std::mutex cannot be taken twice by one thread.
        std::lock_guard<std::mutex> guard(display.EncoderLock());
        display.Encoder().refuseEncoderWrites = true;
    }
    EXPECT_EQ(Control(CONTROL_ENCODER_WRITE, {1, 0}, &out, 4), 0);
    ASSERT_EQ(Control(CONTROL_ENCODER_READ, {1}, &out, 4), 1);
    EXPECT_EQ(out, 1u) << "the refused write changed nothing";
    std::lock_guard<std::mutex> guard(display.EncoderLock());
    // Cleared under the lock so that later tests can write to the encoder again.
    display.Encoder().refuseEncoderWrites = false;
    // Counts only the write refused because of the flag; the earlier one for the missing property
    // 3 does not add to it.
    EXPECT_EQ(display.Encoder().refusedWrites, 1);
}

// Output words start at values the driver should not return, such as 7 or 9, so a 0 read back
// proves that the driver wrote it.
TEST_F(Escapes, AnswerTheDriverVersionAndSignatureAndTheTvOutputWords) {
    DWORD support[2] = {};
    ASSERT_EQ(Control(CONTROL_ESCAPE_SUPPORT, {}, support, 8), 1);
    EXPECT_EQ(support[0], CONTROL_DRIVER_VERSION);
    EXPECT_EQ(support[1], CONTROL_DRIVER_SIGNATURE);
    DWORD identity[4] = {};
    ASSERT_EQ(Control(CONTROL_DEVICE_INFORMATION, {}, identity, 16), 1);
    EXPECT_EQ(identity[0], 0x7E1A0D06u) << "vendor and chip of the card";
    // The TV output's standard word: read, written, read back.
    DWORD word = 7;
    ASSERT_EQ(Control(CONTROL_ENCODER_OUTPUT_READ, {}, &word, 4), 1);
    EXPECT_EQ(word, 0u);
    ASSERT_EQ(Control(CONTROL_ENCODER_OUTPUT_WRITE, {1}, &word, 4), 1);
    ASSERT_EQ(Control(CONTROL_ENCODER_OUTPUT_READ, {}, &word, 4), 1);
    EXPECT_EQ(word, 1u);
    // The second output's presence in its short (4-byte) and long (8-byte) forms; a plain card has none.
    DWORD presence[2] = {9, 9};
    ASSERT_EQ(Control(CONTROL_SECOND_PRESENCE, {}, presence, 4), 1);
    EXPECT_EQ(presence[0], 0u);
    // The second word still holds its starting 9, which shows that the driver kept to the 4 bytes
    // it was offered.
    EXPECT_EQ(presence[1], 9u) << "the short form writes one word";
    ASSERT_EQ(Control(CONTROL_SECOND_PRESENCE, {}, presence, 8), 1);
    EXPECT_EQ(presence[1], 0u);
    // Only sizes of exactly 4 or 8 are accepted; 6 is not rounded to either.
    EXPECT_EQ(Control(CONTROL_SECOND_PRESENCE, {}, presence, 6), 0) << "neither form";
    for (DWORD sub : {CONTROL_SECOND_OUTPUT, CONTROL_SECOND_BLOCKED}) {
        DWORD out = 9;
        ASSERT_EQ(Control(sub, {}, &out, 4), 1) << std::hex << sub;
        EXPECT_EQ(out, 0u) << std::hex << sub;
    }
}

// Does not use the fixture, because the machine has to be configured before the escape driver is
// installed and the context opened.
TEST(OldDriverEscapes, AnswerAnOlderVersion) {
    telvio::sim::MachineConfig config = telvio::sim::MachineConfig::MainRoad();
    config.display.oldDriver = true;
    ASSERT_TRUE(telvio::sim::SetMachineConfigForTesting(config));
    telvio::display::InstallEscapeDriver();
    HDC dc = CreateDCA(nullptr, "\\\\.\\DISPLAY1", nullptr, nullptr);
    ASSERT_NE(dc, nullptr);
    // The same head that Control builds: the sub-function, 12 input bytes without parameters, and
    // 8 output bytes.
    const DWORD in[3] = {CONTROL_ESCAPE_SUPPORT, 12, 8};
    DWORD out[2] = {};
    EXPECT_EQ(ExtEscape(dc, ESCAPE_CONTROL, 12, reinterpret_cast<LPCSTR>(in), 8, reinterpret_cast<LPSTR>(out)), 1);
    EXPECT_EQ(out[0], CONTROL_OLD_DRIVER_VERSION);
    // The signature matches the newer driver's, so only the version word tells the two apart.
    EXPECT_EQ(out[1], CONTROL_DRIVER_SIGNATURE);
    DeleteDC(dc);
}

} // namespace

namespace {

// Each plain adapter answers the feature words its configuration gives; the capture card's display its own.
TEST(PlainAdapterEscapes, ReportTheirOwnFeatureWords) {
    telvio::sim::MachineConfig config = telvio::sim::MachineConfig::MainRoad();
    // One extra adapter makes DISPLAY2 valid and leaves DISPLAY3 as the first name without a
    // device.
    config.display.plainAdapters = 1;
    config.display.plainFeatureWord0 = 0x80;
    config.display.plainFeatureWord1 = 0x10;
    ASSERT_TRUE(telvio::sim::SetMachineConfigForTesting(config));
    telvio::display::InstallEscapeDriver();
    // The answer is the expected ExtEscape result. The words are compared even after a refusal,
    // when the zeroed buffer must be unchanged.
    struct Case {
        const char* device;
        int answer;
        DWORD words[2];
    } cases[] = {
        {"\\\\.\\DISPLAY1", 1, {0x08, 0x90}},
        {"\\\\.\\DISPLAY2", 1, {0x80, 0x10}},
        {"\\\\.\\DISPLAY3", 0, {0, 0}},
    };
    for (const Case& c : cases) {
        HDC dc = CreateDCA(nullptr, c.device, nullptr, nullptr);
        // The context is expected to open even for DISPLAY3; the missing adapter shows only when
        // the escape returns 0.
        ASSERT_NE(dc, nullptr) << c.device;
        const DWORD in[3] = {CONTROL_FEATURES, 12, 8};
        // Zeroed afresh in each round, so one adapter's words cannot pass for the next one's.
        DWORD words[2] = {};
        EXPECT_EQ(ExtEscape(dc, ESCAPE_CONTROL, 12, reinterpret_cast<LPCSTR>(in), 8, reinterpret_cast<LPSTR>(words)),
                  c.answer)
            << c.device;
        EXPECT_EQ(words[0], c.words[0]) << c.device;
        EXPECT_EQ(words[1], c.words[1]) << c.device;
        DeleteDC(dc);
    }
}

} // namespace
