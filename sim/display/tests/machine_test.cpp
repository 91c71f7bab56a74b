// The machine as the kernel sees it: PCI functions, register windows and the frame buffer through the hardware
// routing; the device record; a missing board; and the video port storing fields and VBI lines.
#include "sim/display/Machine.h"

#include "ntkernel/hal.h"
#include "ntkernel/kernel.h"
#include "ntkernel/ntddk.h"
#include "sim/board/PictureControls.h"
#include "sim/clock/Scheduler.h"
#include "sim/signal/VbiLine.h"
#include "testing/Prefix.h"
#include "win32/clock.h"
#include "win32/prefix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace telvio::sim {
namespace {

namespace hal = telvio::ntkernel::hal;

// Nanoseconds. The video port tests use kSecond * 1001 / 60000 + 1 as one NTSC field: the division
// gives 16,683,333 with a third of a nanosecond cut off, and the added 1 carries the clock just
// past the field's end instead of just short of it.
constexpr std::int64_t kSecond = 1'000'000'000;

// Builds the value byte by byte, lowest byte first, so the offset needs no alignment and the
// host's byte order plays no part: bytes 02 00 01 00 give 0x00010002.
std::uint32_t Word(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | p[3] << 24);
}

// Reads bus 0, function 0, since the slot is zeroed apart from its device number. The call's
// return value is dropped; callers tell an empty slot by VendorID. The buffer starts as zero, so
// finding PCI_INVALID_VENDORID (0xFFFF) there shows that the call really filled it.
PCI_COMMON_CONFIG ReadSlot(ULONG device) {
    PCI_COMMON_CONFIG c{};
    PCI_SLOT_NUMBER slot{};
    slot.u.bits.DeviceNumber = device;
    HalGetBusData(PCIConfiguration, 0, slot.u.AsULONG, &c, sizeof c);
    return c;
}

// The machine is shared by the whole process, so powering on again, by either entry point, must
// hand back the object already there. Callers may therefore call PowerOn whenever they need the
// machine, as the tests below do.
TEST(Machine, PowerOnPutsBothCardsOnTheBusOnce) {
    Machine& m = Machine::PowerOn();
    EXPECT_EQ(&Machine::PowerOn(), &m);
    TelvioSimPowerOn();
    EXPECT_EQ(Machine::Get(), &m);
    // Asking for the machine already on keeps it.
    EXPECT_TRUE(SetMachineConfigForTesting(m.Config()));
    EXPECT_EQ(Machine::Get(), &m);

    PCI_COMMON_CONFIG display = ReadSlot(kDisplayPciDevice);
    EXPECT_EQ(display.VendorID, kDisplayVendorId);
    EXPECT_EQ(display.DeviceID, kDisplayDeviceIdGeneration6);
    EXPECT_EQ(display.BaseClass, 0x03);
    EXPECT_EQ(display.u.type0.BaseAddresses[0], m.Display().FrameBufferAddress());
    PCI_COMMON_CONFIG board = ReadSlot(kBoardPciDevice);
    EXPECT_EQ(board.VendorID, kVeltraneVendorId);
    EXPECT_EQ(board.DeviceID, kVeltraneCaptureDeviceId);
    EXPECT_EQ(board.u.type0.BaseAddresses[0], m.ApertureAddress(0));
    EXPECT_EQ(board.u.type0.InterruptLine, 11);
    EXPECT_EQ(ReadSlot(3).VendorID, PCI_INVALID_VENDORID);

    // The frame buffer is device memory; the register window answers through the register accessors.
    hal::RangeInfo info;
    ASSERT_TRUE(hal::FindRange(m.Display().FrameBufferAddress(), m.Display().FrameBufferSize(), &info));
    EXPECT_EQ(info.kind, hal::RangeKind::Memory);
    ASSERT_TRUE(hal::FindRange(m.ApertureAddress(0), 0x4000, &info));
    EXPECT_EQ(info.kind, hal::RangeKind::Registers);
    auto* regs = reinterpret_cast<volatile UCHAR*>(static_cast<ULONG_PTR>(m.ApertureAddress(0)));
    WRITE_REGISTER_UCHAR(regs + 0x3E38, 0x41);
    EXPECT_EQ(READ_REGISTER_UCHAR(regs + 0x3E38), 0x41);
    // Looks at the board's own latch as well as the accessor's answer. A window that merely stored
    // bytes would pass the read-back above but not this check.
    EXPECT_EQ(m.GetBoard()->LatchedRegisterForTesting(0, 0x3E38, 1), 0x41u);
    WRITE_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(regs + 0x3E00), 0x00010002);
    EXPECT_EQ(m.GetBoard()->LatchedRegisterForTesting(0, 0x3E00), 0x00010002u);

    // The device record the display driver reports.
    auto r = m.Display().DeviceRecord();
    // The record has to agree with PCI configuration space: the same device ID, the same two base
    // addresses and the same interrupt line, 11. The bits tested at offsets 0 and 40 are the ones
    // that read zero when no board is fitted, as the missing board test shows.
    EXPECT_EQ(Word(&r[0]) & 1, 1u);
    EXPECT_EQ(Word(&r[4]) & 0xFFFF, kDisplayDeviceIdGeneration6);
    EXPECT_EQ(Word(&r[24]), m.ApertureAddress(0));
    EXPECT_EQ(Word(&r[28]), m.Display().FrameBufferAddress());
    EXPECT_EQ(Word(&r[36]) & 0xFF, 11u);
    EXPECT_EQ(Word(&r[40]) & 0x40, 0x40u);
    EXPECT_EQ(Word(&r[68]), 1024u);
    EXPECT_EQ(Word(&r[76]), 32u);
    EXPECT_STREQ(reinterpret_cast<const char*>(&r[84]), "Veltrane TV");
    EXPECT_EQ(m.Display().FeatureWord(1), 0x90u);
    EXPECT_EQ(m.Display().FeatureWord(0), 0x08u);
}

// Any difference from the machine on, down to its stations, is another machine: it replaces the one on.
TEST(Machine, TheMachineAskedForIsTheOneOnDownToItsStations) {
    Machine& m = Machine::PowerOn();
    MachineConfig same = m.Config();
    // Names the world in use explicitly, for two reasons: the comparison must treat that as the
    // same machine, and the helper below copies its stations from here, so the pointer has to be
    // set.
    same.world = m.GetWorld();
    ASSERT_TRUE(SetMachineConfigForTesting(same));
    ASSERT_EQ(Machine::Get(), &m) << "the same machine with its world named stays";
    // Copies the running world's stations, lets the caller alter the copy and builds a new world
    // from it, leaving the rest of the configuration equal. World::Make yields a null world and
    // fills in the error when it rejects the list, which fails the test with that text.
    auto withStations = [&](auto change) {
        std::vector<Station> stations = same.world->Stations();
        change(stations);
        std::string error;
        MachineConfig c = same;
        c.world = World::Make(std::move(stations), &error);
        EXPECT_TRUE(c.world) << error;
        return c;
    };
    const std::vector<std::pair<const char*, MachineConfig>> others = {
        {"a teletext row", withStations([](std::vector<Station>& s) {
             // Searches for a station that has teletext, because the change below indexes its
             // first entry. The ASSERT leaves just this lambda, which is why the lambda must
             // return void; the test itself goes on.
             auto t = std::find_if(s.begin(), s.end(), [](const Station& x) { return !x.teletext.empty(); });
             ASSERT_NE(t, s.end());
             t->teletext[0].rows.push_back("ANOTHER ROW");
         })},
        {"a station's tone", withStations([](std::vector<Station>& s) { s.back().sound.toneBHz += 1; })},
        {"the camera's standard",
         [&] {
             MachineConfig c = same;
             c.board.composite = LocalSource("CAMERA 1", VideoStandard::PalBG);
             return c;
         }()},
        {"the desktop's depth",
         [&] {
             MachineConfig c = same;
             c.display.bitsPerPixel = 16;
             return c;
         }()},
    };
    // Each round goes back to the base machine and powers it on, so that one difference at a time
    // is tested against a machine that is really running. Accepting another configuration just
    // takes the old machine off; Get stays null until PowerOn builds the new one. From the first
    // replacement on, m no longer refers to the machine in use.
    for (const auto& [what, other] : others) {
        ASSERT_TRUE(SetMachineConfigForTesting(same)) << what;
        Machine::PowerOn();
        ASSERT_TRUE(SetMachineConfigForTesting(other)) << what;
        EXPECT_EQ(Machine::Get(), nullptr) << what << ": the machine on was taken off";
        EXPECT_EQ(Machine::PowerOn().Config(), other) << what;
    }
}

// Another machine replaces the one on only when nothing holds it; while something does, the request is refused,
// naming the holder, and the machine on stays as it was.
TEST(Machine, AnotherMachineReplacesTheOneOnOnlyWhenNothingHoldsIt) {
    // Chooses the starting configuration outright, since the machine may have been left in another
    // state by a test that ran earlier in the same process.
    ASSERT_TRUE(SetMachineConfigForTesting(MachineConfig::MainRoad()));
    Machine& m = Machine::PowerOn();
    const std::uint32_t frameBuffer = m.Display().FrameBufferAddress();
    const std::uint32_t window = m.ApertureAddress(0);
    PHYSICAL_ADDRESS fb{}, regs{};
    fb.QuadPart = frameBuffer;
    regs.QuadPart = window;
    PVOID view = nullptr;
    std::uint64_t held = 0;
    // One way of holding the machine: the exact text expected for it, the action that takes the
    // hold and the action that gives it back.
    struct Holder {
        const char* named;
        std::function<void()> take, drop;
    };
    // The lambdas capture view and held by reference, so each drop releases what its own take
    // obtained. They must run in pairs, one holder at a time: an overlap would overwrite the
    // shared variable and could change which holder is named.
    const std::vector<Holder> holders = {
        {"\"display frame buffer\" is mapped (1 views)", [&] { view = MmMapIoSpace(fb, 4096, MmNonCached); },
         [&] { MmUnmapIoSpace(view, 4096); }},
        {"\"Veltrane capture chip 0\" is mapped (1 views)", [&] { view = MmMapIoSpace(regs, 4096, MmNonCached); },
         [&] { MmUnmapIoSpace(view, 4096); }},
        {"card 1: an interrupt routine is connected to its board", [&] { m.ConnectInterruptRoutine(true); },
         [&] { m.ConnectInterruptRoutine(false); }},
        {"card 1: a surface in its frame buffer is locked",
         [&] { held = m.Display().Port().HoldMemory(fb.QuadPart, 4096); },
         [&] { m.Display().Port().ReleaseMemory(held); }},
    };
    // While held, both a change of configuration and a plain power-off must fail and leave the
    // machine, its PCI function and its window address untouched. The hold is dropped at the end
    // of the round so that the next message names the next holder alone.
    for (const Holder& h : holders) {
        h.take();
        std::string holder;
        EXPECT_FALSE(SetMachineConfigForTesting(MachineConfig::Pal(), &holder)) << h.named;
        EXPECT_EQ(holder, h.named);
        EXPECT_FALSE(PowerOffMachineForTesting(&holder)) << h.named;
        EXPECT_EQ(Machine::Get(), &m) << h.named;
        EXPECT_EQ(ReadSlot(kBoardPciDevice).u.type0.BaseAddresses[0], window) << h.named;
        h.drop();
    }
    EXPECT_EQ(m.HoldersForTesting(), "");

    // The very request refused four times above now succeeds, which shows that the holds were what
    // stopped it and that none of them was left behind.
    ASSERT_TRUE(SetMachineConfigForTesting(MachineConfig::Pal()));
    EXPECT_EQ(Machine::Get(), nullptr);
    // Off the bus: its functions, its register window and its frame buffer.
    EXPECT_EQ(ReadSlot(kBoardPciDevice).VendorID, PCI_INVALID_VENDORID);
    EXPECT_EQ(ReadSlot(kDisplayPciDevice).VendorID, PCI_INVALID_VENDORID);
    EXPECT_FALSE(hal::FindRange(window, 4, nullptr));
    EXPECT_FALSE(hal::FindRange(frameBuffer, 4, nullptr));

    Machine& pal = Machine::PowerOn();
    EXPECT_EQ(pal.Config(), MachineConfig::Pal());
    EXPECT_EQ(ReadSlot(kBoardPciDevice).u.type0.BaseAddresses[0], pal.ApertureAddress(0));
    EXPECT_EQ(ReadSlot(kDisplayPciDevice).u.type0.BaseAddresses[0], pal.Display().FrameBufferAddress());
    // Writes through the new window and looks in the new board's latch, to prove that the address
    // is routed to this machine and not to the one just removed.
    auto* chip = reinterpret_cast<volatile ULONG*>(static_cast<ULONG_PTR>(pal.ApertureAddress(0)) + 0x3E00);
    WRITE_REGISTER_ULONG(chip, 0x00010002);
    EXPECT_EQ(pal.GetBoard()->LatchedRegisterForTesting(0, 0x3E00), 0x00010002u);

    // Off, the configuration chosen is forgotten: the next power-on builds the prefix's machine.
    ASSERT_TRUE(PowerOffMachineForTesting());
    EXPECT_EQ(Machine::PowerOn().Config(), MachineConfig::Load());
}

// Writes a different value to each chip, 0x100, 0x101 and 0x102, and reads them back in a second
// loop. Checking inside the first loop would miss windows that share one latch, since the last
// write would always look right. An index past the last chip gives address 0.
TEST(Machine, MultiChipBoardHasAWindowPerChip) {
    ASSERT_TRUE(SetMachineConfigForTesting(MachineConfig::MultiChip(3)));
    Machine& m = Machine::PowerOn();
    for (int chip = 0; chip < 3; ++chip) {
        ASSERT_NE(m.ApertureAddress(chip), 0u) << chip;
        auto* regs = reinterpret_cast<volatile ULONG*>(static_cast<ULONG_PTR>(m.ApertureAddress(chip)) + 0x3E00);
        WRITE_REGISTER_ULONG(regs, 0x100u + static_cast<ULONG>(chip));
    }
    EXPECT_EQ(m.ApertureAddress(3), 0u);
    for (int chip = 0; chip < 3; ++chip)
        EXPECT_EQ(m.GetBoard()->LatchedRegisterForTesting(chip, 0x3E00), 0x100u + static_cast<ULONG>(chip));
    auto r = m.Display().DeviceRecord();
    EXPECT_EQ((Word(&r[12]) >> 5) & 7, 5u);
}

// Out-of-range settings are refused when the configuration is set, before any machine is built
// from them. The second head lies to the right of the desktop: its left edge is the desktop's
// width and its right edge adds its own, so 1024 + 800 = 1824, and after the mode change 1280 +
// 800 = 2080.
TEST(Machine, TwoHeadsOfEachChipFamilyReportTheSecondHeadBesideTheDesktop) {
    MachineConfig bad = MachineConfig::MainRoad();
    bad.display.heads = 3;
    EXPECT_FALSE(SetMachineConfigForTesting(bad)) << "no chip has three heads";
    bad.display.heads = 2;
    bad.display.generation = 7;
    EXPECT_FALSE(SetMachineConfigForTesting(bad)) << "no such chip family";

    MachineConfig config = MachineConfig::Generation4();
    config.display.heads = 2;
    config.display.secondHeadWidth = 800;
    config.display.secondHeadHeight = 600;
    ASSERT_TRUE(SetMachineConfigForTesting(config));
    Machine& m = Machine::PowerOn();
    EXPECT_EQ(ReadSlot(kDisplayPciDevice).DeviceID, kDisplayDeviceIdGeneration4);
    EXPECT_TRUE(m.Display().HasSecondOutput());
    DisplayCard::HeadRect r = m.Display().SecondHeadRect();
    EXPECT_EQ(r.left, 1024);
    EXPECT_EQ(r.right, 1824);
    EXPECT_EQ(r.bottom, 600);
    m.Display().SetModeForTesting(1280, 1024, 16);
    r = m.Display().SecondHeadRect();
    EXPECT_EQ(r.left, 1280) << "the second head follows the desktop's width";
    EXPECT_EQ(r.right, 2080);
}

// PowerOn still gives a machine with a working display card, so callers must check GetBoard for
// null. With nothing to answer on the I2C bus, a write reports 1 for failure and a read gives
// 0xFF, the level of an undriven bus.
TEST(Machine, MissingBoardLeavesNoFunctionNoRecordAndADeadBus) {
    MachineConfig config;
    config.boardFitted = false;
    ASSERT_TRUE(SetMachineConfigForTesting(config));
    Machine& m = Machine::PowerOn();
    EXPECT_EQ(m.GetBoard(), nullptr);
    EXPECT_EQ(ReadSlot(kBoardPciDevice).VendorID, PCI_INVALID_VENDORID);
    EXPECT_EQ(ReadSlot(kDisplayPciDevice).VendorID, kDisplayVendorId);
    auto r = m.Display().DeviceRecord();
    EXPECT_EQ(Word(&r[0]), 0u);
    EXPECT_EQ(Word(&r[40]) & 0x40, 0u);
    EXPECT_EQ(Word(&r[24]), 0u);
    const std::uint8_t probe[1] = {0};
    EXPECT_EQ(m.Display().I2cWrite(0xC2, probe, 1, nullptr, 0), 1u);
    EXPECT_EQ(m.Display().I2cReadByte(0xC3), 0xFF);
    EXPECT_FALSE(m.ServiceInterrupt());
}

TEST(Machine, ThePrefixsMachineFileNamesTheCard) {
    // An empty file gives the default card. The last two cases spell the key as "card" and "Card",
    // so both forms must be accepted.
    const struct {
        const char* text;
        bool board;
        bool timeShift;
    } cases[] = {{"", true, false}, {"card = timeshift\n", true, true}, {"Card = None\n", false, false}};
    // Each case in a prefix of its own (made current as it is made); the test's own prefix comes back after.
    const std::string own = telvio::win32::PrefixRoot();
    for (const auto& c : cases) {
        telvio::testing::ScopedTemporaryPrefix prefix;
        std::filesystem::create_directories(prefix.path() + "/signal");
        // The stream is a temporary, closed at the end of this statement, so the text is on disk
        // before Load reads it. A named stream would still be open and might not have been
        // flushed.
        std::ofstream(prefix.path() + "/signal/machine.ini") << c.text;
        const MachineConfig config = MachineConfig::Load();
        EXPECT_EQ(config.boardFitted, c.board) << c.text;
        EXPECT_EQ((config.display.featureWord0 & 0x80) != 0, c.timeShift) << c.text;
    }
    telvio::win32::SetPrefixRootForTesting(own);
}

TEST(Machine, I2cOperationsReachTheBoardAndRefuseBadBuffers) {
    Machine& m = Machine::PowerOn();
    DisplayCard& d = m.Display();
    const std::uint8_t select[1] = {0x00};
    std::uint8_t status = 0;
    // Selects register 0 and reads one byte back in a single operation. Status starts at 0, so the
    // bit checked next must have come from the board.
    EXPECT_EQ(d.I2cWriteRead(0xD9, select, 1, &status, 1), 0u);
    EXPECT_EQ(status & 0x80, 0x80);
    const std::uint8_t word[4] = {0x06, 0xB0, 0x8E, 0xA0};
    // The word is passed as two buffers of two bytes, which must reach the tuner as one four-byte
    // write. Its first two bytes are the divider: 0x06B0 is 1712, and 1712 * 62,500 - 45,750,000 =
    // 61,250,000 Hz.
    EXPECT_EQ(d.I2cWrite(0xC2, word, 2, word + 2, 2), 0u);
    EXPECT_EQ(m.GetBoard()->TunedFrequencyForTesting(), 0x06B0 * 62500LL - 45750000LL);
    EXPECT_EQ(d.I2cReadByte(0xC3) & 0x40, 0x40);
    // From here on the requests must fail with 1: a null buffer with a length, for writing and
    // then for reading, a transfer one byte over the limit, and finally a well-formed tuner word
    // that the board has been told to refuse.
    EXPECT_EQ(d.I2cWrite(0xC2, nullptr, 4, nullptr, 0), 1u);
    EXPECT_EQ(d.I2cWriteRead(0xD9, select, 1, nullptr, 1), 1u);
    std::vector<std::uint8_t> huge(DisplayCard::kMaxTransfer + 1);
    EXPECT_EQ(d.I2cWrite(0xA0, huge.data(), static_cast<std::uint32_t>(huge.size()), nullptr, 0), 1u);
    m.GetBoard()->RefuseTunerForTesting(1);
    EXPECT_EQ(d.I2cWrite(0xC2, word, 4, nullptr, 0), 1u);
}

// Runs the port on virtual time, so a test decides how many fields pass by advancing the clock
// itself. The frame buffer is held in two forms: base_ is the address given to the port as a
// target, fb_ the pointer the test reads through, and the same offset from either reaches the same
// byte.
class VideoPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        win32::clock::EnableVirtualTimeForTesting();
        machine_ = &Machine::PowerOn();
        board_ = machine_->GetBoard();
        fb_ = machine_->Display().FrameBuffer();
        base_ = machine_->Display().FrameBufferAddress();
    }
    // Sets one decoder register with a two-byte write, register number first. The ASSERT ends this
    // helper, not the calling test.
    void Decoder(int reg, std::uint8_t value) {
        const std::uint8_t b[2] = {static_cast<std::uint8_t>(reg), value};
        ASSERT_EQ(machine_->Display().I2cWrite(0xD8, b, 2, nullptr, 0), 0u);
    }
    // Turns a carrier into the tuner's divider, sent high byte first: (61,250,000 + 45,750,000) /
    // 62,500 = 1712, or 0x06 0xB0. The division drops any remainder, so a carrier off the 62.5 kHz
    // grid is tuned to the step below it.
    void TuneTo(std::int64_t carrierHz) {
        std::uint32_t d = static_cast<std::uint32_t>((carrierHz + 45'750'000) / 62'500);
        const std::uint8_t w[4] = {static_cast<std::uint8_t>(d >> 8), static_cast<std::uint8_t>(d), 0x8E, 0xA1};
        ASSERT_EQ(machine_->Display().I2cWrite(0xC2, w, 4, nullptr, 0), 0u);
    }

    Machine* machine_ = nullptr;
    Board* board_ = nullptr;
    std::uint8_t* fb_ = nullptr;
    std::uint32_t base_ = 0;
};

TEST_F(VideoPortTest, CaptionLinesLandWhereTheVbiDriverReadsThemOnTheCaptionField) {
    TuneTo(61'250'000); // METRO 3, captioned
    Decoder(2, 0x01);   // tuner input
    Decoder(63, 0x02);  // VBI slicing on
    constexpr std::uint32_t kBuffer = 24480;
    VbiTargets t;
    t.field[0] = {base_ + 0x100000, kBuffer};
    t.field[1] = {base_ + 0x110000, kBuffer};
    machine_->Display().Port().SetVbiTargets(t);
    // Generation 6, 525 lines, decoder variant 1: both fields direct, first line 10, stored as broadcast.
    const std::size_t line21 = (21 - 10) * 1440;
    const Station* metro = board_->GetWorld().Find("METRO 3");
    ASSERT_NE(metro, nullptr);
    int matched = 0, runIns = 0;
    std::vector<std::uint8_t> expected(1440);
    for (int i = 0; i < 8; ++i) {
        AdvanceSimulatedTimeForTesting(kSecond * 1001 / 60000 + 1);
        // The field that just ran wrote the buffer of its parity (the odd field, driver field 2, buffer 2).
        const int parity = static_cast<int>(board_->ReadRegister(0, 0x1E20, 4) & 1);
        const std::uint8_t* line = fb_ + (parity == 0 ? 0x110000 : 0x100000) + line21;
        // It carries what the station sends on line 21 of a field of that parity on the air now.
        const std::uint64_t now = FieldTimeFromWallClock(win32::clock::WallNanoseconds(), VideoStandard::NtscM).field;
        bool found = false;
        // The field number worked out from the wall clock may be a little off the field last
        // stored, so nearby fields are tried, skipping those of the other parity. The line counts
        // as right if it equals, byte for byte, what the station renders for one of them.
        for (std::uint64_t b = now - 2; b <= now + 2 && !found; ++b) {
            if (static_cast<int>(b & 1) != parity)
                continue;
            RenderVbiLine(*metro, FieldTime{b, 0}, 21, expected.data());
            found = std::memcmp(line, expected.data(), 1440) == 0;
        }
        matched += found;
        int peak = 0;
        for (int s = 0; s < 80; ++s)
            peak = std::max<int>(peak, line[s]);
        runIns += peak >= 120; // the caption clock run-in the VBI driver looks for
    }
    EXPECT_EQ(matched, 8);
    EXPECT_EQ(runIns, 8);
    EXPECT_EQ(machine_->Display().Port().RefusedTransfersForTesting(), 0u);

    // With slicing off the lines are blank.
    Decoder(63, 0x00);
    // Two fields, so that the buffers of both parities are rewritten; after a single field the one
    // checked here might still hold its old caption line.
    AdvanceSimulatedTimeForTesting(2 * kSecond * 1001 / 60000 + 1);
    std::vector<std::uint8_t> blank(1440);
    MakeBlankVbiLine(blank.data());
    EXPECT_EQ(std::memcmp(fb_ + 0x110000 + line21, blank.data(), 1440), 0);
}

TEST_F(VideoPortTest, FieldSurfacesShowTheSourceAndRefusedTargetsGetNothing) {
    Decoder(2, 0x02); // the camera on the composite socket
    // YUY2 takes two bytes a pixel, so the pitch is 704 and the surface 84,480 bytes, which fits
    // in the 0x20000 bytes before the second one.
    SurfaceTarget s{base_ + 0x200000, 352, 120, 352 * 2, PixelFormat::Yuy2};
    SurfaceTarget s2 = s;
    s2.physical = base_ + 0x220000;
    machine_->Display().Port().SetFieldSurfaces({s, s2});
    // Three fields store each parity at least once, wherever in the sequence the clock happens to
    // stand.
    AdvanceSimulatedTimeForTesting(3 * kSecond * 1001 / 60000 + 1);
    PictureBuffer picture{fb_ + 0x200000, 352, 120, 352 * 2, PixelFormat::Yuy2};
    const int parity = 1; // surface [0] is the even field
    EXPECT_EQ(TestPicture::ReadText(picture, PictureForm::Field, parity, 0), "CAMERA 1");

    // Memory the kernel does not know as locked is refused, and recorded as a DMA fault.
    ntkernel::ClearDmaFaultsForTesting();
    // Filled with a known byte so that a stray write at either end of the buffer would show. Two
    // fields pass with both targets bad, hence at least two refusals.
    std::vector<std::uint8_t> heap(352 * 2 * 120, 0x5A);
    SurfaceTarget bad{reinterpret_cast<std::uintptr_t>(heap.data()), 352, 120, 352 * 2, PixelFormat::Yuy2};
    machine_->Display().Port().SetFieldSurfaces({bad, bad});
    AdvanceSimulatedTimeForTesting(2 * kSecond * 1001 / 60000 + 1);
    EXPECT_GE(machine_->Display().Port().RefusedTransfersForTesting(), 2u);
    EXPECT_FALSE(ntkernel::DmaFaultsForTesting().empty());
    EXPECT_EQ(heap[0], 0x5A);
    EXPECT_EQ(heap[heap.size() - 1], 0x5A);
}

// The decoder's picture controls reach every pixel of a field surface: the port's YUY2 and RGB32 fields are the
// station's picture at that field as the test picture renders it, with the controls applied to it whole.
TEST_F(VideoPortTest, FieldSurfacesCarryThePictureWithTheDecodersControls) {
    TuneTo(61'250'000); // METRO 3
    Decoder(2, 0x01);   // tuner input
    const Station* metro = board_->GetWorld().Find("METRO 3");
    ASSERT_NE(metro, nullptr);
    const PictureControls cases[] = {{0, 0, 0, 0}, {-1, -1, -1, -1}, {30, -20, 45, 12}};
    for (const PictureControls& c : cases) {
        SCOPED_TRACE("controls " + std::to_string(c.brightness) + "," + std::to_string(c.contrast) + "," +
                     std::to_string(c.saturation) + "," + std::to_string(c.hue));
        // The registers take signed values as two's complement bytes: -1 is sent as 0xFF and -20
        // as 0xEC.
        Decoder(17, static_cast<std::uint8_t>(c.brightness));
        Decoder(16, static_cast<std::uint8_t>(c.contrast));
        Decoder(21, static_cast<std::uint8_t>(c.saturation));
        Decoder(22, static_cast<std::uint8_t>(c.hue));
        constexpr int kWidth = 352, kLines = 120;
        const SurfaceTarget yuy2{base_ + 0x200000, kWidth, kLines, kWidth * 2, PixelFormat::Yuy2};
        const SurfaceTarget rgb{base_ + 0x240000, kWidth, kLines, kWidth * 4, PixelFormat::Rgb32};
        // Gives the two parities different pixel formats, so one run covers both. The targets are
        // taken away again before comparing, so later fields cannot overwrite what is being
        // checked.
        machine_->Display().Port().SetFieldSurfaces({yuy2, rgb});
        AdvanceSimulatedTimeForTesting(3 * kSecond * 1001 / 60000 + 1);
        machine_->Display().Port().SetFieldSurfaces({});
        // Each surface holds the last field of its parity: one of the last few on the air.
        const std::uint64_t now = FieldTimeFromWallClock(win32::clock::WallNanoseconds(), VideoStandard::NtscM).field;
        for (const SurfaceTarget& t : {yuy2, rgb}) {
            const int bytes = t.format == PixelFormat::Yuy2 ? 2 : 4;
            const std::uint8_t* got = fb_ + (t.physical - base_);
            bool found = false;
            for (std::uint64_t b = now - 4; b <= now + 1 && !found; ++b) {
                // A fresh buffer for each candidate field, because the controls are applied to the
                // rendered picture in place.
                std::vector<std::uint8_t> want(static_cast<std::size_t>(kWidth) * bytes * kLines);
                const PictureBuffer picture{want.data(), kWidth, kLines, kWidth * bytes, t.format};
                ASSERT_TRUE(TestPicture::Render(*metro, FieldTime{b, 0}, PictureForm::Field, picture));
                ApplyPictureControls(c, picture);
                found = std::memcmp(got, want.data(), want.size()) == 0;
            }
            EXPECT_TRUE(found) << (bytes == 2 ? "YUY2" : "RGB32");
        }
    }
}

// Memory the CPU holds gets no VBI lines until its release; memory just beside it is written as before.
TEST_F(VideoPortTest, HeldMemoryGetsNoLinesAndItsNeighboursDo) {
    TuneTo(61'250'000);
    Decoder(2, 0x01);
    Decoder(63, 0x02);
    constexpr std::uint32_t kBuffer = 24480;
    constexpr std::uint32_t kFirst = 0x140000, kNext = 0x150000;
    std::memset(fb_ + kFirst, 0, kBuffer);
    std::memset(fb_ + kNext, 0, kBuffer);
    VideoPort& port = machine_->Display().Port();
    VbiTargets t;
    t.field[0] = {base_ + kFirst, kBuffer};
    t.field[1] = {base_ + kNext, kBuffer};
    port.SetVbiTargets(t);
    // Counts the bytes above 100 in a buffer. The buffers are zeroed beforehand, so any count
    // above zero comes from lines the port has stored since.
    auto lit = [&](std::uint32_t at) {
        return std::count_if(fb_ + at, fb_ + at + kBuffer, [](std::uint8_t b) { return b > 100; });
    };
    const std::int64_t field = kSecond * 1001 / 60000 + 1;
    // Holds that end where the first buffer begins and begin where the second one ends.
    const std::uint64_t before = port.HoldMemory(base_ + kFirst - 64, 64);
    const std::uint64_t after = port.HoldMemory(base_ + kNext + kBuffer, 64);
    // The counter may already stand above zero from earlier use of the port, so it is compared
    // with this starting value.
    const std::uint64_t busy = port.BusyTransfersForTesting();
    AdvanceSimulatedTimeForTesting(2 * field);
    EXPECT_EQ(port.BusyTransfersForTesting(), busy);
    EXPECT_GT(lit(kFirst), 100);
    EXPECT_GT(lit(kNext), 100);
    port.ReleaseMemory(before);
    port.ReleaseMemory(after);
    port.ReleaseMemory(after); // a token given back twice changes nothing

    // One byte held at the end of the second buffer keeps the whole of it out; the first still gets its lines.
    std::memset(fb_ + kFirst, 0, kBuffer);
    std::memset(fb_ + kNext, 0, kBuffer);
    const std::uint64_t last = port.HoldMemory(base_ + kNext + kBuffer - 1, 1);
    // Exactly one hold also shows that the two earlier ones are gone and that the repeated release
    // did not upset the count.
    EXPECT_EQ(port.CpuHoldsForTesting(), 1u);
    AdvanceSimulatedTimeForTesting(2 * field);
    EXPECT_GT(port.BusyTransfersForTesting(), busy);
    EXPECT_GT(lit(kFirst), 100);
    // Zero means that the transfer is dropped whole, including lines far in front of the one held
    // byte. After the release below, lines return without the targets being set again.
    EXPECT_EQ(lit(kNext), 0);
    port.ReleaseMemory(last);
    EXPECT_EQ(port.CpuHoldsForTesting(), 0u);
    AdvanceSimulatedTimeForTesting(2 * field);
    EXPECT_GT(lit(kNext), 100);
    // The machine outlives the test, so the targets and slicing are switched off to keep later
    // tests from inheriting them.
    port.SetVbiTargets(std::nullopt);
    Decoder(63, 0x00);
}

// The field listener's owner may be leaving the process: taking it away waits for a call still running, and
// after that no field calls it.
TEST_F(VideoPortTest, ADroppedFieldListenerIsNeitherRunningNorCalledAgain) {
    Decoder(2, 0x02); // the camera on the composite socket
    SurfaceTarget s{base_ + 0x200000, 352, 120, 352 * 2, PixelFormat::Yuy2};
    SurfaceTarget s2 = s;
    s2.physical = base_ + 0x220000;
    VideoPort& port = machine_->Display().Port();
    port.SetFieldSurfaces({s, s2});
    // Two signals fix the order of events: entered tells the test that the listener is running,
    // and release lets it finish.
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> calls{0};
    std::atomic<bool> done{false};
    port.SetFieldListener([&, released] {
        // Just the first call signals and waits. A second set_value on the same promise would
        // throw, and a later field would have no reason to block.
        if (calls++ == 0) {
            entered.set_value();
            released.wait();
            done = true;
        }
    });
    const std::int64_t field = kSecond * 1001 / 60000 + 1;
    // Runs on a thread of its own because the listener blocks until the test releases it;
    // advancing the clock here would leave nobody to do that.
    std::thread clock([&] { AdvanceSimulatedTimeForTesting(2 * field); });
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::minutes(1)), std::future_status::ready);

    std::atomic<bool> doneAtReturn{false};
    // Also needs its own thread, since a correct drop blocks until the release below. It copies
    // done straight after the drop returns, which records whether the listener had finished by
    // then.
    std::thread drop([&] {
        port.DropFieldListener();
        doneAtReturn = done.load();
    });
    // A drop that did not wait returns meanwhile and sees the call unfinished.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Must come before the joins: both threads may be waiting for the listener, and the listener
    // waits for this.
    release.set_value();
    drop.join();
    clock.join();
    EXPECT_TRUE(doneAtReturn) << "the drop returned while the listener still ran";

    // The clock thread has been joined, so no call is in progress and the count is stable. Three
    // more fields must leave it unchanged.
    const int before = calls;
    AdvanceSimulatedTimeForTesting(3 * field);
    EXPECT_EQ(calls, before);
    port.SetFieldSurfaces({});
}

} // namespace
} // namespace telvio::sim
