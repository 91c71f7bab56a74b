// The card API over display cards of each chip family with one or two heads: the board count, the per-board
// records and the display driver's multi-head record agree with the configured machine, in the process that
// loaded the library first and in a second process that loads it beside it.
#include "CardApiFixture.h"

#include "display/escape.h"
#include "gdi/wingdi.h"
#include "windows.h"

#include <vector>

namespace {

using namespace cardapi_test;
using telvio::sim::Machine;
using telvio::sim::MachineConfig;

// "<generation> <heads>": the chip family (its device identifier 0x0D04..0x0D06) and the heads of the card.
MachineConfig HeadsConfig(int generation, int heads) {
    MachineConfig config = generation == 4   ? MachineConfig::Generation4()
                           : generation == 5 ? MachineConfig::Secam()
                                             : MachineConfig::MainRoad();
    if (generation == 4) {
        config.display.featureWord1 = 0x90; // the card's codec and tuner words, so the display check passes
        config.display.featureWord0 = 0x08;
    }
    config.display.heads = heads;
    config.display.secondHeadWidth = 800;
    config.display.secondHeadHeight = 600;
    return config;
}

std::string Arguments(int generation, int heads) {
    return std::to_string(generation) + " " + std::to_string(heads);
}

// The display driver's control escape on the capture board's display device.
bool Control(DWORD sub, void* out, int outSize) {
    HDC dc = CreateDCA(nullptr, "\\\\.\\DISPLAY1", nullptr, nullptr);
    if (dc == nullptr)
        return false;
    const DWORD in[3] = {sub, 12, static_cast<DWORD>(outSize)};
    const int done = ExtEscape(dc, ESCAPE_CONTROL, 12, reinterpret_cast<LPCSTR>(in), outSize, static_cast<LPSTR>(out));
    DeleteDC(dc);
    return done > 0;
}

// 0 when everything the library and the driver report agrees with this process's machine; else the number of
// the first check that failed.
int CheckMachine(const Api& api, int generation, int heads, bool registered = true) {
    Machine& machine = Machine::PowerOn();
    const auto record = machine.Display().DeviceRecord();
    auto recordWord = [&record](std::size_t at) {
        LONG v = 0;
        std::memcpy(&v, record.data() + at, 4);
        return v;
    };
    SharedView shared;
    if (!shared.Valid())
        return 10;
    if (shared.Word(kBoardCountAt) != 1 || api.DeviceCount() != 1)
        return 11;
    if (shared.Board(0, 52) != generation || shared.Board(0, 16) != (recordWord(36) & 0xFF) ||
        shared.Board(0, 36) != recordWord(68) || shared.Board(0, 40) != recordWord(72))
        return 12;
    // The display addresses are those of the process that registered the board.
    if (registered && (shared.Board(0, 8) != recordWord(24) || shared.Board(0, 12) != recordWord(28)))
        return 19;
    if (shared.Board(0, 344) == 0 || static_cast<LONG>(api.DeviceHandle(0)) != shared.Board(0, 344))
        return 13;
    VTDisplayDriverInfo info{};
    if (api.Get<LONG (*)(LONG, VTDisplayDriverInfo*)>("VTGetDisplayDriverInfo")(0, &info) != VTAPI_OK ||
        (info.Words[1] & 0xFFFF) != 0x0D00 + generation || info.Words[3] != recordWord(24))
        return 14;
    VTBoardInfo board{};
    if (api.BoardInfo(0, &board) != VTAPI_OK || api.BoardInfo(1, &board) != VTAPI_OUT_OF_RANGE)
        return 15;

    // The multi-head record, at the desktop mode of the start and after a depth change at run time.
    for (int width : {1024, 1280}) {
        if (width != 1024)
            machine.Display().SetModeForTesting(width, 1024, 16);
        DWORD multi[9] = {};
        DWORD second = 9;
        DWORD presence[2] = {};
        if (!Control(CONTROL_SECOND_BLOCK_RECORD, multi, 36) || !Control(CONTROL_SECOND_OUTPUT, &second, 4) ||
            !Control(CONTROL_SECOND_PRESENCE, presence, 8))
            return 16;
        const bool two = heads == 2;
        if (multi[0] != (two ? 1u : 0u) || second != (two ? 1u : 0u) || presence[0] != second || presence[1] != second)
            return 17;
        const std::vector<DWORD> rect(multi + 5, multi + 9);
        const std::vector<DWORD> expected =
            two ? std::vector<DWORD>{static_cast<DWORD>(width), 0, static_cast<DWORD>(width) + 800, 600}
                : std::vector<DWORD>{0, 0, 0, 0};
        if (rect != expected)
            return 18;
    }
    const auto& d = machine.Config().display;
    machine.Display().SetModeForTesting(d.desktopWidth, d.desktopHeight, d.bitsPerPixel);
    return 0;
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

int ParseArguments(int argc, char** argv, int* generation, int* heads) {
    if (argc < 2)
        return 1;
    *generation = std::atoi(argv[0]);
    *heads = std::atoi(argv[1]);
    if (!telvio::sim::SetMachineConfigForTesting(HeadsConfig(*generation, *heads)))
        return 2;
    telvio::win32::clock::EnableVirtualTimeForTesting();
    return 0;
}

// The first process of the library on a machine of its own.
TELVIO_CHILD_MAIN(cardapi_heads_first) {
    int generation = 0, heads = 0;
    if (int failed = ParseArguments(argc, argv, &generation, &heads))
        return failed;
    Api api;
    if (!api.Load())
        return 3;
    if (api.ReferenceCount() != 1)
        return 4;
    const int result = CheckMachine(api, generation, heads);
    api.Free();
    return result;
}

// A second process beside one that has the library loaded: it registers nothing, and what it reads of the
// shared records is what its own machine (configured alike) reports.
TELVIO_CHILD_MAIN(cardapi_heads_second) {
    int generation = 0, heads = 0;
    if (int failed = ParseArguments(argc, argv, &generation, &heads))
        return failed;
    SharedView before;
    const LONG handle = before.Valid() ? before.Board(0, 344) : 0;
    Api api;
    if (!api.Load())
        return 3;
    if (api.ReferenceCount() != 2)
        return 4;
    if (handle == 0 || api.DeviceHandle(0) != static_cast<DWORD>(handle))
        return 5; // the first process's registration stands
    const int result = CheckMachine(api, generation, heads, false);
    api.Free();
    return result;
}

TEST_F(CardApi, EachChipFamilyWithOneOrTwoHeadsLoadsAsConfigured) {
    for (int generation : {4, 5, 6})
        for (int heads : {1, 2})
            EXPECT_EQ(RunChild("cardapi_heads_first", Arguments(generation, heads)), 0u)
                << "chip 0x0D0" << generation << ", " << heads << " head(s)";
}

class CardApiTwoHeads : public CardApi {
protected:
    void Configure() override { ASSERT_TRUE(telvio::sim::SetMachineConfigForTesting(HeadsConfig(5, 2))); }
};

TEST_F(CardApiTwoHeads, ASecondProcessReadsTheRecordsItsOwnMachineReports) {
    Load();
    ASSERT_EQ(CheckMachine(api_, 5, 2), 0);
    EXPECT_EQ(RunChild("cardapi_heads_second", Arguments(5, 2)), 0u);
    EXPECT_EQ(api_.ReferenceCount(), 1) << "the second process has gone";
    EXPECT_EQ(CheckMachine(api_, 5, 2), 0);
}

} // namespace
