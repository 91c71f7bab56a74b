// The capture chips' register windows, the codec engine and the PCI configuration space, accessed the way
// the drivers access them.
#include "BoardTestBus.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace telvio::sim {
namespace {

// The byte-masked register access of the card API's register requests: the bytes the mask enables, one at a
// time in rising address order, at 0x3E00 + offset.
void MaskedWrite(Board& b, std::uint32_t offset, std::uint32_t mask, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        if (mask & (0xFFu << (8 * i)))
            b.WriteRegister(0, 0x3E00 + offset + static_cast<std::uint32_t>(i), 1, (value >> (8 * i)) & 0xFF);
}

std::uint32_t MaskedRead(Board& b, std::uint32_t offset, std::uint32_t mask) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        if (mask & (0xFFu << (8 * i)))
            v |= b.ReadRegister(0, 0x3E00 + offset + static_cast<std::uint32_t>(i), 1) << (8 * i);
    return v;
}

TEST(CaptureChip, ByteWritesAssembleRegistersThatReadBackWhole) {
    Board board(DefaultBoardConfig());
    struct Case {
        std::uint32_t offset, mask, value, whole;
    };
    const Case cases[] = {
        {0x00, 0x0000FFFF, 0x12345678, 0x00005678},                                             // start word
        {0x08, 0x00FFFFFF, 0xAABBCCDD, 0x00BBCCDD},                                             // plane parameters
        {0x18, 0x000000FF, 0x000000A5, 0x000000A5}, {0x38, 0x000000FF, 0x00000041, 0x00000041}, // interrupt enable
        {0x44, 0x00FFFFFF, 0x00120001, 0x00120001}, // code-buffer base, 24 bits
        {0x48, 0x0000FFFF, 0x00000400, 0x00000400}, // host position
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        MaskedWrite(board, c.offset, c.mask, c.value);
        EXPECT_EQ(board.ReadRegister(0, 0x3E00 + c.offset, 4), c.whole);
        EXPECT_EQ(MaskedRead(board, c.offset, c.mask), c.value & c.mask);
    }
    // Whole 32-bit writes, as capture start and stop and the interrupt switches do them.
    board.WriteRegister(0, 0x3E20, 4, 0xCAFEF00D);
    EXPECT_EQ(board.ReadRegister(0, 0x3E20, 4), 0xCAFEF00Du);
    EXPECT_EQ(board.ReadRegister(0, 0x3E22, 2), 0xCAFEu);
    board.WriteRegister(0, 0x1E1C, 4, 0x40);
    EXPECT_EQ(board.LatchedRegisterForTesting(0, 0x1E1C), 0x40u);
    // Past the window: reads all ones, writes go nowhere.
    board.WriteRegister(0, 0x4000, 4, 1);
    EXPECT_EQ(board.ReadRegister(0, 0x3FFE, 4), 0xFFFF0000u);
    EXPECT_EQ(board.ReadRegister(1, 0, 4), 0xFFFFFFFFu); // one chip only
}

TEST(CaptureChip, IndexedAndIndirectRegistersAndTheSourceZeroRearm) {
    BoardConfig config = DefaultBoardConfig();
    config.chipCount = 2;
    Board board(config);
    for (int i = 0; i < 7; ++i) {
        board.WriteRegister(0, 0x1FDE, 1, static_cast<std::uint32_t>(i));
        board.WriteRegister(0, 0x1FDF, 1, static_cast<std::uint32_t>(0x10 + i));
    }
    board.WriteRegister(0, 0x1FDE, 1, 6); // engine register 19: saved, set to 3, restored
    EXPECT_EQ(board.ReadRegister(0, 0x1FDF, 1), 0x16u);
    board.WriteRegister(0, 0x1FDF, 1, 3);
    board.WriteRegister(0, 0x1FDE, 1, 2);
    EXPECT_EQ(board.ReadRegister(0, 0x1FDF, 1), 0x12u);
    board.WriteRegister(0, 0x1FDE, 1, 6);
    EXPECT_EQ(board.ReadRegister(0, 0x1FDF, 1), 0x03u);

    board.WriteRegister(1, 0x3C00, 1, 0x2A);
    board.WriteRegister(1, 0x3C0A, 1, 0x5A);
    board.WriteRegister(1, 0x3C00, 1, 0x2B);
    EXPECT_EQ(board.ReadRegister(1, 0x3C0A, 1), 0u);
    board.WriteRegister(1, 0x3C00, 1, 0x2A);
    EXPECT_EQ(board.ReadRegister(1, 0x3C0A, 1), 0x5Au);
    EXPECT_EQ(board.IndirectRegisterForTesting(1, 42), 0x5A);
    EXPECT_EQ(board.IndirectRegisterForTesting(0, 42), 0);

    for (int chip : {0, 1}) {
        board.WriteRegister(chip, 0x3E1C, 4, 0);
        board.WriteRegister(chip, 0x3E1C, 4, 1);
    }
    board.WriteRegister(0, 0x3E1C, 4, 1); // 1 again without 0 first: no re-arm
    EXPECT_EQ(board.SourceZeroRearmsForTesting(0), 1);
    EXPECT_EQ(board.SourceZeroRearmsForTesting(1), 1);
}

TEST(CaptureChip, InputsFourAndFiveOfAMultiChipBoard) {
    BoardConfig config = DefaultBoardConfig();
    config.boardType = 5;
    config.chipCount = 2;
    config.tunerFitted = false;
    config.audioProcessorFitted = false;
    config.input4 = LocalSource("DECK 4", VideoStandard::PalBG);
    config.input5 = LocalSource("DECK 5", VideoStandard::NtscM);
    Board board(config);
    testing::DriverBus bus(board);
    auto setBit5 = [&](bool on) {
        for (std::uint8_t r : {42, 43}) {
            board.WriteRegister(1, 0x3C00, 1, r);
            std::uint32_t v = board.ReadRegister(1, 0x3C0A, 1);
            board.WriteRegister(1, 0x3C0A, 1, on ? (v | 0x20) : (v & ~0x20u));
        }
    };
    setBit5(false);
    ASSERT_TRUE(bus.DecoderWrite(2, 0x06)); // input 4
    EXPECT_EQ(board.SelectedInputForTesting(), VideoSource::Input4);
    EXPECT_EQ(bus.DecoderRead(0), 0x8F);
    setBit5(true);
    ASSERT_TRUE(bus.DecoderWrite(2, 0x02)); // input 5
    EXPECT_EQ(board.SelectedInputForTesting(), VideoSource::Input5);
    EXPECT_EQ(bus.DecoderRead(0), 0x97);
    ASSERT_TRUE(bus.DecoderWrite(2, 0x00)); // composite on this board
    EXPECT_EQ(board.SelectedInputForTesting(), VideoSource::Composite);
}

class CodecEngineTest : public ::testing::Test {
protected:
    static constexpr std::size_t kRing = 0x10000; // ring offset in the frame buffer
    static constexpr std::size_t kCommand = kRing + 0x20000;
    static constexpr std::size_t kResult = kCommand + 512;

    void SetUp() override {
        frame_.assign(1 << 20, 0);
        board_.SetFrameBuffer(frame_.data(), frame_.size());
        MaskedWrite(board_, 0x44, 0x00FFFFFF, kRing); // 128 KiB ring
    }
    void Slot(std::size_t slot, std::initializer_list<std::uint16_t> words) {
        std::size_t i = 0;
        for (std::uint16_t w : words) {
            frame_[kCommand + slot * 8 + i] = static_cast<std::uint8_t>(w);
            frame_[kCommand + slot * 8 + i + 1] = static_cast<std::uint8_t>(w >> 8);
            i += 2;
        }
    }
    void Trigger() {
        std::uint32_t control = board_.ReadRegister(0, 0x3E40, 2);
        board_.WriteRegister(0, 0x3E40, 2, control & ~4u);
        board_.WriteRegister(0, 0x3E40, 2, control | 4u);
        board_.WriteRegister(0, 0x3E40, 2, control & ~4u);
    }

    std::vector<std::uint8_t> frame_;
    Board board_{DefaultBoardConfig()};
};

TEST_F(CodecEngineTest, SingleAccessesReachTheCodecRegisters) {
    auto write = [&](std::uint16_t address, std::uint8_t value) {
        for (auto [port, data] : {std::pair<int, int>{1, address >> 8}, {2, address & 0xFF}, {3, value}}) {
            Slot(0, {0x0201});
            Slot(1, {static_cast<std::uint16_t>(port << 8 | data)});
            board_.WriteRegister(0, 0x3E34, 1, 2);
            EXPECT_EQ(board_.ReadRegister(0, 0x3E30, 2) & 2u, 0u); // cycle done cleared
            Trigger();
            EXPECT_EQ(board_.ReadRegister(0, 0x3E30, 2), 0x1002u); // idle, cycle done
        }
    };
    auto read = [&](std::uint16_t address) {
        for (auto [port, data] : {std::pair<int, int>{1, address >> 8}, {2, address & 0xFF}}) {
            Slot(0, {0x0201});
            Slot(1, {static_cast<std::uint16_t>(port << 8 | data)});
            Trigger();
        }
        Slot(0, {static_cast<std::uint16_t>(0x8000 | 3 << 10 | 0x0201)});
        Trigger();
        return frame_[kResult];
    };
    write(0x009, 0x12);
    write(0x30A, 0x77);
    EXPECT_EQ(board_.CodecRegisterForTesting(0x009), 0x12);
    EXPECT_EQ(board_.CodecRegisterForTesting(0x30A), 0x77);
    EXPECT_EQ(read(0x30A), 0x77);
    EXPECT_EQ(read(0x003), 0xA4); // the mode at power-on
    // The load command: busy for a few reads, then clear.
    write(0x000, 0x80);
    int busy = 0;
    while (busy < 255 && (read(0x001) & 0x80))
        ++busy;
    EXPECT_GT(busy, 0);
    EXPECT_LE(busy, 5);
}

TEST_F(CodecEngineTest, ListsWithGroupsAndReadsOnInvertedPorts) {
    BoardConfig config = DefaultBoardConfig();
    config.codecPortsInverted = true;
    Board board(config);
    board.SetFrameBuffer(frame_.data(), frame_.size());
    MaskedWrite(board, 0x44, 0x00FFFFFF, kRing);
    // A group of five cycles: address 0x011 := 0x0A, 0x012 := 0x55 (ports 1, 2, 3 sent as 6, 5, 4).
    Slot(0, {5});
    Slot(1, {0x0600, 0x0511, 0x040A, 0x0512});
    Slot(2, {0x0455});
    Slot(3, {0x8000 | 4 << 10 | 0x01}); // read port 3 (as 4): 0x012
    Slot(4, {1});
    Slot(5, {0x0511});
    Slot(6, {0x8000 | 4 << 10 | 0x0201}); // last read ends the list
    Slot(7, {3});
    Slot(8, {0x0512, 0x04FF, 0});
    std::uint32_t control = board.ReadRegister(0, 0x3E40, 2);
    board.WriteRegister(0, 0x3E40, 1, control | 4);
    EXPECT_EQ(board.CodecRegisterForTesting(0x011), 0x0A);
    EXPECT_EQ(board.CodecRegisterForTesting(0x012), 0x55); // slot 7 never ran
    EXPECT_EQ(frame_[kResult], 0x55);
    EXPECT_EQ(frame_[kResult + 8], 0x0A);
}

TEST_F(CodecEngineTest, ControlEnableResetsPositionsAndResetLineResetsTheCodec) {
    // Bits 0-7 and 8-15 of the control register land on their own bytes.
    board_.WriteRegister(0, 0x3E40, 1, 0x4B);
    board_.WriteRegister(0, 0x3E41, 1, 0x31);
    EXPECT_EQ(board_.CodecEngineControlForTesting(), 0x314B);
    EXPECT_EQ(board_.ReadRegister(0, 0x3E4C, 2) & 0xFu, 0u);
    EXPECT_EQ(board_.ReadRegister(0, 0x3E50, 2), 0u);

    // The control lines sit at 0x3E43, stored inverted except 0x20 and 0x40.
    board_.WriteRegister(0, 0x3E43, 1, 0x98 ^ 0x9F);
    Slot(0, {3});
    Slot(1, {0x0100, 0x0230, 0x0312}); // codec 0x030 := 0x12
    Trigger();
    EXPECT_EQ(board_.CodecRegisterForTesting(0x030), 0x12);
    board_.WriteRegister(0, 0x3E43, 1, (0x98 & ~0x04) ^ 0x9F); // reset line low
    EXPECT_EQ(board_.CodecRegisterForTesting(0x030), 0x12);
    board_.WriteRegister(0, 0x3E43, 1, 0x9C ^ 0x9F); // and high again: the codec resets
    EXPECT_EQ(board_.CodecRegisterForTesting(0x030), 0x00);
    EXPECT_EQ(board_.CodecRegisterForTesting(0x003), 0xA4);
}

TEST(PciConfig, IdentityBarsAndInterruptLine) {
    BoardConfig config = DefaultBoardConfig();
    config.chipCount = 2;
    Board board(config);
    board.SetBarAddress(0, 0x40010000);
    board.SetBarAddress(1, 0x40020000);
    std::uint8_t space[64];
    board.ReadPciConfig(0, space, 64);
    auto u16 = [&](int at) { return space[at] | space[at + 1] << 8; };
    auto u32 = [&](int at) { return static_cast<std::uint32_t>(u16(at) | u16(at + 2) << 16); };
    EXPECT_EQ(u16(0), kVeltraneVendorId);
    EXPECT_EQ(u16(2), kVeltraneCaptureDeviceId);
    EXPECT_EQ(space[0x0B], 0x04); // multimedia
    EXPECT_EQ(u32(0x10), 0x40010000u);
    EXPECT_EQ(u32(0x14), 0x40020000u);
    EXPECT_EQ(u32(0x18), 0u);
    std::uint8_t irq[2];
    board.ReadPciConfig(0x3C, irq, 2);
    EXPECT_EQ(irq[0], 11);
    EXPECT_EQ(irq[1], 1);

    // BAR sizing: all ones reads back the size mask; the address written back restores it.
    const std::uint8_t ones[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    board.WritePciConfig(0x10, ones, 4);
    board.ReadPciConfig(0x10, space, 4);
    EXPECT_EQ(u32(0), 0xFFFFC000u);
    const std::uint8_t back[4] = {0x00, 0x00, 0x01, 0x40};
    board.WritePciConfig(0x10, back, 4);
    board.ReadPciConfig(0x10, space, 4);
    EXPECT_EQ(u32(0), 0x40010000u);
    // The identity is read-only; the command register keeps its writable bits.
    const std::uint8_t junk[4] = {0x34, 0x12, 0xFF, 0xFF};
    board.WritePciConfig(0, junk, 4);
    board.WritePciConfig(4, junk + 2, 2);
    board.ReadPciConfig(0, space, 8);
    EXPECT_EQ(u16(0), kVeltraneVendorId);
    EXPECT_EQ(u16(4), 0x0147);
}

} // namespace
} // namespace telvio::sim
