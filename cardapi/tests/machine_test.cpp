// The card API over other machines: an older display driver, a plain display adapter beside the card, a card
// without the MJPEG codec, a display driver without the escape interface. Each runs in a child process of its
// own, whose simulated machine is configured before anything powers it on.
#include "CardApiFixture.h"

#include "windows.h"

namespace {

using namespace cardapi_test;
using telvio::sim::MachineConfig;

// Exit codes: 0 as expected, 2.. the first check that failed.
TELVIO_CHILD_MAIN(cardapi_machine) {
    const std::string kind = argc > 0 ? argv[0] : "";
    MachineConfig config = MachineConfig::MainRoad();
    if (kind == "old")
        config.display.oldDriver = true;
    else if (kind == "plain")
        config.display.plainAdapters = 1;
    else if (kind == "nomjpeg") {
        config.display.featureWord1 = 0x80; // a tuner, no codec route
        config.display.featureWord0 = 0x00;
    } else if (kind == "noescape")
        config.display.escapes = false;
    else if (kind == "gen5wide") {
        config = MachineConfig::Secam();
        config.display.desktopWidth = 1280;
    }
    if (!telvio::sim::SetMachineConfigForTesting(config))
        return 2;
    telvio::win32::clock::EnableVirtualTimeForTesting();
    cardapi_test::Api api;
    const bool loaded = api.Load();
    if (kind == "noescape")
        return loaded ? 3 : 0;
    if (!loaded)
        return 4;
    SharedView shared;
    if (!shared.Valid() || shared.Word(kBoardCountAt) != 1 || api.DeviceCount() != 1)
        return 5;
    VTHANDLE h = 0;
    if (kind == "old") {
        // The record was composed from the older driver's sub-functions.
        if (shared.Board(0, 52) != 6 || shared.Board(0, 20) != 0 || shared.Board(0, 36) != 1024)
            return 6;
        VTDisplayDriverInfo info{};
        if (api.Get<LONG (*)(LONG, VTDisplayDriverInfo*)>("VTGetDisplayDriverInfo")(0, &info) != VTAPI_OK ||
            (info.Words[1] & 0xFFFF) != 0x0D06 || info.Words[11] != 1024)
            return 7;
        if (api.Open(0, 0, &h) != VTAPI_OK || api.Release(h) != VTAPI_OK)
            return 8;
    } else if (kind == "plain") {
        VTDisplayDriverInfo info{};
        if (api.Get<LONG (*)(LONG, VTDisplayDriverInfo*)>("VTGetDisplayDriverInfo")(1, &info) != VTAPI_OK ||
            (info.Words[0] & 1) != 0)
            return 6; // the plain adapter has no capture hardware
    } else if (kind == "nomjpeg") {
        if (api.Open(0, 2, &h) != VTAPI_NOT_AVAILABLE)
            return 6;
        if (api.MjpgOpen(0, &h) != MJPG_NOT_AVAILABLE)
            return 7;
        if (api.Get<LONG (*)(LONG, LONG)>("VTQueryDeviceCapability")(0, 4) != 0)
            return 8;
        if (api.Open(0, 0, &h) != VTAPI_OK || api.Release(h) != VTAPI_OK)
            return 9;
    } else if (kind == "gen5wide") {
        if (shared.Board(0, 52) != 5)
            return 6;
        if (api.Open(0, 0, &h) != VTAPI_BAD_PIXEL_DEPTH)
            return 7; // 32 bits at 1280 pixels on the older chip
    }
    api.Free();
    return 0;
}

DWORD RunMachine(const std::string& kind) {
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::string cmd = telvio::testing::ChildCommandLine("cardapi_machine", kind);
    if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return 998;
    CloseHandle(pi.hThread);
    WaitForSingleObject(pi.hProcess, 60000);
    DWORD code = 999;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    return code;
}

TEST_F(CardApi, OtherMachinesLoadAsTheirDisplayDriverDescribesThem) {
    for (const char* kind : {"old", "plain", "nomjpeg", "noescape", "gen5wide"})
        EXPECT_EQ(RunMachine(kind), 0u) << kind;
}

} // namespace
