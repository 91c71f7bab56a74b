// A machine with two capture boards, each on a display card of its own, and a plain display adapter: the card
// API registers both boards, keeps a record of each, gives a context on either one, sends each context's
// attributes to its own board's decoder, and refuses board indexes past the boards it found. A later process
// (with a kernel and a machine of its own) uses the boards through the handles the first one recorded.
#include "CardApiFixture.h"

#include "windows.h"

namespace {

using namespace cardapi_test;
using telvio::sim::Machine;
using telvio::sim::MachineConfig;

constexpr std::uint8_t kSecondLine = 10;

MachineConfig TwoBoards() {
    MachineConfig config = MachineConfig::MainRoad();
    config.display.plainAdapters = 1;
    telvio::sim::SecondCardConfig second;
    second.board.interruptLine = kSecondLine;
    second.board.description = telvio::sim::BoardDescription(second.board, "VT2-0000012");
    config.secondCard = second;
    return config;
}

DWORD RunChild(const char* name, const std::string& arguments) {
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::string cmd = telvio::testing::ChildCommandLine(name, arguments);
    if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return 998;
    CloseHandle(pi.hThread);
    WaitForSingleObject(pi.hProcess, 60000);
    DWORD code = 999;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    return code;
}

// A process that loads the library beside the first one, on a machine configured alike: it opens a context on
// the board given, and the context's brightness reaches that board of its own machine. 0 when all went so.
TELVIO_CHILD_MAIN(cardapi_later_process) {
    const int board = argc > 0 ? std::atoi(argv[0]) : 0;
    if (!telvio::sim::SetMachineConfigForTesting(TwoBoards()))
        return 2;
    telvio::win32::clock::EnableVirtualTimeForTesting();
    SharedView before;
    const LONG handle = before.Valid() ? before.Board(board, 344) : 0;
    Api api;
    // Loaded twice, so that this kernel's handles for the boards are not the ones the first process recorded.
    if (!api.Load())
        return 3;
    api.Free();
    if (!api.Load())
        return 3;
    if (api.ReferenceCount() != 2 || handle == 0 || SharedView().Board(board, 344) != handle)
        return 4; // the first process's records stand
    const DWORD own = api.DeviceHandle(board);
    if (own == 0 || own == static_cast<DWORD>(handle))
        return 14; // the handle answered is this process's kernel's
    VTHANDLE h = 0;
    if (api.Open(board, 0, &h) != VTAPI_OK)
        return 5;
    const int result = api.SetAttribute(h, VTATTR_BRIGHTNESS, 0xC000) != VTAPI_OK                  ? 6
                       : Machine::Get()->BoardOf(board)->DecoderRegisterForTesting(17) != 0x40     ? 7
                       : Machine::Get()->BoardOf(1 - board)->DecoderRegisterForTesting(17) == 0x40 ? 8
                                                                                                   : 0;
    if (api.Release(h) != VTAPI_OK)
        return 10;
    if (result != 0)
        return result;
    // A component that talks to the control driver itself reaches this process's board with that handle.
    HANDLE control = CreateFileA("\\\\.\\VOVIVA2", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
    if (control == INVALID_HANDLE_VALUE)
        return 15;
    DWORD read[7] = {own, 0, 17, 0, 0, 0, 0}, returned = 0;
    const BOOL reached =
        DeviceIoControl(control, 0x930125C4u, read, sizeof read, read, sizeof read, &returned, nullptr);
    DWORD stale[7] = {static_cast<DWORD>(handle), 0, 17, 0, 0, 0, 0};
    const BOOL refused =
        !DeviceIoControl(control, 0x930125C4u, stale, sizeof stale, stale, sizeof stale, &returned, nullptr);
    CloseHandle(control);
    if (!reached || read[3] != 0x40 || !refused)
        return 16;
    // The MJPEG memory's offset is from this machine's frame buffer of the board, wherever it lies here.
    VTHANDLE mjpeg = 0;
    if (api.MjpgOpen(board, &mjpeg) != MJPG_OK)
        return 11;
    DWORD count = 1, address = 0, offset = 0;
    const LONG sized = api.Get<LONG (*)(VTHANDLE, DWORD, DWORD*, DWORD*, DWORD*)>("VTSetMjpegMemSize")(
        mjpeg, 65536, &count, &address, &offset);
    const DWORD frameBuffer = Machine::Get()->Card(board)->FrameBufferAddress();
    const int memory = sized != VTAPI_OK || address == 0 ? 12 : offset != address - frameBuffer ? 13 : 0;
    api.MjpgClose(mjpeg);
    api.Free();
    return memory;
}

class CardApiTwoBoards : public CardApi {
protected:
    void Configure() override { ASSERT_TRUE(telvio::sim::SetMachineConfigForTesting(TwoBoards())); }
};

TEST(TwoBoardMachine, ASecondCardNeedsAFirstBoardAndALineOfItsOwn) {
    MachineConfig sharedLine = TwoBoards();
    sharedLine.secondCard->board.interruptLine = sharedLine.board.interruptLine;
    EXPECT_FALSE(telvio::sim::SetMachineConfigForTesting(sharedLine));
    MachineConfig noFirstBoard = TwoBoards();
    noFirstBoard.boardFitted = false;
    EXPECT_FALSE(telvio::sim::SetMachineConfigForTesting(noFirstBoard));
    MachineConfig twoHeads = TwoBoards();
    twoHeads.secondCard->display.heads = 2;
    EXPECT_FALSE(telvio::sim::SetMachineConfigForTesting(twoHeads));
    EXPECT_TRUE(telvio::sim::SetMachineConfigForTesting(TwoBoards()));
}

TEST_F(CardApiTwoBoards, BothBoardsAreRegisteredWithARecordEach) {
    Load();
    Machine& machine = *Machine::Get();
    ASSERT_EQ(machine.CardCount(), 2);
    SharedView shared;
    ASSERT_TRUE(shared.Valid());
    EXPECT_EQ(shared.Word(kBoardCountAt), 2);
    EXPECT_EQ(api_.DeviceCount(), 2) << "the plain adapter has no capture hardware";

    const std::uint8_t lines[2] = {machine.Config().board.interruptLine, kSecondLine};
    for (int b = 0; b < 2; ++b) {
        SCOPED_TRACE("board " + std::to_string(b));
        EXPECT_EQ(shared.Board(b, 0), b);
        EXPECT_EQ(static_cast<DWORD>(shared.Board(b, 8)), machine.ApertureAddress(b, 0));
        EXPECT_EQ(static_cast<DWORD>(shared.Board(b, 12)), machine.Card(b)->FrameBufferAddress());
        EXPECT_EQ(shared.Board(b, 16), lines[b]);
        EXPECT_EQ(shared.Board(b, 52), 6) << "chip type";
        EXPECT_NE(shared.Board(b, 344), 0);
        EXPECT_EQ(api_.DeviceHandle(b), static_cast<DWORD>(shared.Board(b, 344)));
        EXPECT_NE(shared.Board(b, 4) & 0x600, 0) << "the configuration word came from the board's driver";
        VTBoardInfo info{};
        EXPECT_EQ(api_.BoardInfo(static_cast<DWORD>(b), &info), VTAPI_OK);
        EXPECT_EQ(info.DesktopWidth, 1024);
    }
    EXPECT_NE(shared.Board(0, 344), shared.Board(1, 344));

    // Indexes past the boards found.
    VTBoardInfo info{};
    VTHANDLE h = 0;
    auto capability = api_.Get<LONG (*)(LONG, LONG)>("VTQueryDeviceCapability");
    for (LONG bad : {2, 3, 4, -1}) {
        SCOPED_TRACE("index " + std::to_string(bad));
        EXPECT_EQ(api_.BoardInfo(static_cast<DWORD>(bad), &info), VTAPI_OUT_OF_RANGE);
        EXPECT_EQ(api_.DeviceHandle(bad), 0u);
        EXPECT_EQ(api_.Open(bad, 0, &h), VTAPI_OUT_OF_RANGE);
        EXPECT_EQ(capability(bad, 0), 0);
        EXPECT_EQ(api_.SetDenc(bad, 624, 1), VTAPI_OUT_OF_RANGE);
    }
    EXPECT_EQ(h, VTHANDLE{});
}

TEST_F(CardApiTwoBoards, EachContextReachesItsOwnBoardsDecoder) {
    Load();
    Machine& machine = *Machine::Get();
    telvio::sim::Board& first = *machine.BoardOf(0);
    telvio::sim::Board& second = *machine.BoardOf(1);
    auto deviceId = api_.Get<LONG (*)(VTHANDLE)>("VTGetDeviceId");

    struct Case {
        DWORD id;
        int decoderRegister;
        LONG value;
        int expected;
    };
    const Case cases[] = {
        {108, 17, 0xC000, 0x40}, // brightness
        {109, 21, 0xA000, 0x20}, // saturation
        {110, 22, 0x9000, 0x10}, // hue
    };
    // A context on each board in turn: the process holds one at a time, and the other board stays as it was.
    for (int b : {1, 0}) {
        SCOPED_TRACE("board " + std::to_string(b));
        telvio::sim::Board& own = b == 0 ? first : second;
        telvio::sim::Board& other = b == 0 ? second : first;
        VTHANDLE h = 0, refused = 0;
        ASSERT_EQ(api_.Open(b, 0, &h), VTAPI_OK);
        EXPECT_EQ(deviceId(h), b);
        EXPECT_EQ(api_.Open(1 - b, 0, &refused), VTAPI_NO_HANDLE) << "one context per process";
        for (const Case& c : cases) {
            const std::uint8_t before = other.DecoderRegisterForTesting(c.decoderRegister);
            EXPECT_EQ(api_.SetAttribute(h, c.id, c.value + b), VTAPI_OK) << c.id;
            EXPECT_EQ(own.DecoderRegisterForTesting(c.decoderRegister), c.expected) << c.id;
            EXPECT_EQ(other.DecoderRegisterForTesting(c.decoderRegister), before) << c.id;
            LONG v = -1;
            EXPECT_EQ(api_.GetAttribute(h, c.id, &v), VTAPI_OK);
            EXPECT_EQ(v, c.value + b) << "each board's table keeps its own value";
        }
        EXPECT_EQ(api_.Release(h), VTAPI_OK);
    }
    // The tables stayed apart: board 1 still holds what its context set.
    SharedView shared;
    constexpr std::size_t kBrightnessCurrent = 352 + 8 * 12 + 4;
    EXPECT_EQ(shared.Board(1, kBrightnessCurrent), 0xC001);
    EXPECT_EQ(shared.Board(0, kBrightnessCurrent), 0xC000);
}

// Once while the boards are initialised, once after the first process's last context uninitialised them.
TEST_F(CardApiTwoBoards, ALaterProcessUsesTheBoardsTheFirstOneRecorded) {
    Load();
    EXPECT_EQ(RunChild("cardapi_later_process", "1"), 0u) << "boards initialised";
    VTHANDLE h = 0;
    ASSERT_EQ(api_.Open(0, 0, &h), VTAPI_OK);
    ASSERT_EQ(api_.Release(h), VTAPI_OK);
    SharedView shared;
    ASSERT_EQ(shared.Word(kReinitPendingAt), 1);
    EXPECT_EQ(RunChild("cardapi_later_process", "0"), 0u) << "boards uninitialised";
    EXPECT_EQ(api_.ReferenceCount(), 1);
    // The first process's own kernel and machine are as they were.
    ASSERT_EQ(api_.Open(0, 0, &h), VTAPI_OK);
    EXPECT_EQ(api_.SetAttribute(h, VTATTR_BRIGHTNESS, 0x4000), VTAPI_OK);
    EXPECT_EQ(Machine::Get()->BoardOf(0)->DecoderRegisterForTesting(17), 0xC0);
    EXPECT_EQ(api_.Release(h), VTAPI_OK);
}

} // namespace
