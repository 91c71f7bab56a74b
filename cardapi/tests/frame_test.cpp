// Loading the card API: the boards found through the display driver and registered with the control driver,
// the state every process shares, and the load that fails without the driver folder.
#include "CardApiFixture.h"

#include "windows.h"

namespace {

using namespace cardapi_test;
using telvio::sim::Machine;

// Checks the library from inside a process that loads it, by holding three views of one board
// against each other: the answers of the api_ calls, the raw words read through SharedView, and
// the simulated Machine. The two-process test starts cardapi_second through RunSecond and steps it
// with two named events: the child reports that it has loaded and checked, then waits until the
// parent lets it detach or die, so the parent can read the counts in between. The last two tests
// edit the registry before they load, because its contents decide whether the attach succeeds and
// whether it logs.
TEST_F(CardApi, FirstProcessRegistersTheBoardAsTheMachineHasIt) {
    Load();
    EXPECT_EQ(api_.ReferenceCount(), 1);
    EXPECT_EQ(api_.DeviceCount(), 1);
    Machine* m = Machine::Get();
    ASSERT_NE(m, nullptr);
    SharedView shared;
    ASSERT_TRUE(shared.Valid());
    EXPECT_EQ(shared.Word(kBoardCountAt), 1);
    EXPECT_EQ(shared.Word(kProcessCountAt), 1);
    EXPECT_NE(api_.DeviceHandle(0), 0u);
    EXPECT_EQ(static_cast<DWORD>(shared.Board(0, 344)), api_.DeviceHandle(0));
    EXPECT_EQ(static_cast<DWORD>(shared.Board(0, 8)), m->ApertureAddress(0));
    EXPECT_EQ(static_cast<DWORD>(shared.Board(0, 12)), m->Display().FrameBufferAddress());
    EXPECT_EQ(static_cast<DWORD>(shared.Board(0, 16)), m->InterruptLine());
    EXPECT_EQ(shared.Board(0, 20), 16) << "colour-key overlay";
    EXPECT_EQ(shared.Board(0, 24), 32);
    EXPECT_EQ(shared.Board(0, 36), 1024);
    EXPECT_EQ(shared.Board(0, 40), 768);
    EXPECT_EQ(shared.Board(0, 48), 0x0203) << "low half of the revision";
    EXPECT_EQ(shared.Board(0, 52), 6) << "chip type of the newest family";
    EXPECT_EQ(shared.Board(0, 56), 0x08) << "feature word 0";
    EXPECT_EQ(shared.Board(0, 76), 5);
    EXPECT_EQ(shared.Board(0, 80), 3);
    EXPECT_EQ(shared.Board(0, 336), 1);
    const DWORD config = static_cast<DWORD>(shared.Board(0, 4));
    EXPECT_NE(config & 0x800, 0u) << "MJPEG codec";
    EXPECT_NE(config & 0x600, 0u) << "video input";
    // The tuner type sits in bits 16 to 18, so a configuration word of 0x00010A00 would give 1
    // here and also pass the two checks above.
    EXPECT_EQ((config >> 16) & 7, 1u) << "tuner type of the US tuner";
    EXPECT_EQ(shared.Word(kDriverUsersAt + 4), 1) << "control driver users of board 0";
    VTBoardInfo info{};
    EXPECT_EQ(api_.BoardInfo(0, &info), VTAPI_OK);
    EXPECT_EQ(info.DesktopWidth, 1024);
    EXPECT_EQ(info.DesktopHeight, 768);
    EXPECT_EQ(info.DesktopBpp, 32);
    EXPECT_EQ(info.BoardInformation, 0x5A);
    EXPECT_EQ(api_.BoardInfo(1, &info), VTAPI_OUT_OF_RANGE);
    // The highest index is -1 when read as a signed number, which a plain "less than the count"
    // comparison would let through.
    EXPECT_EQ(api_.BoardInfo(0xFFFFFFFFu, &info), VTAPI_OUT_OF_RANGE);
    EXPECT_EQ(api_.DeviceHandle(1), 0u) << "a board index beyond the count answers no handle";
    EXPECT_NE(ErrorLog().find("VTAPI: TRACE=>First initialization in INITIALIZATION"), std::string::npos);
}

// A second process sees the same boards and counts; its detach, and the shares of a process that died
// without one, come off again.
TELVIO_CHILD_MAIN(cardapi_second) {
    // Each check has its own exit code. A child that fails one returns before it signals "loaded",
    // so the parent sees its wait time out instead of reading counts too early.
    cardapi_test::Api api;
    if (!api.Load())
        return 10;
    const DWORD expectedHandle = argc > 0 ? static_cast<DWORD>(std::strtoul(argv[0], nullptr, 10)) : 0;
    const bool crash = argc > 1 && std::strcmp(argv[1], "crash") == 0;
    // Without a third argument two processes are expected, the parent and this one.
    const LONG expectedCount = argc > 2 ? std::atoi(argv[2]) : 2;
    if (api.ReferenceCount() != expectedCount)
        return 11;
    if (api.DeviceHandle(0) != expectedHandle)
        return 12;
    VTBoardInfo info{};
    if (api.BoardInfo(0, &info) != VTAPI_OK || info.DesktopWidth != 1024)
        return 13;
    VTHANDLE h = 0;
    if (api.Open(0, 0, &h) != VTAPI_NO_HANDLE)
        return 14; // the parent holds a context on the card
    // The events are opened, not created: the parent must have made both before it starts the
    // child.
    HANDLE loaded = OpenEventA(EVENT_ALL_ACCESS, FALSE, "cardapi_test_loaded");
    HANDLE go = OpenEventA(EVENT_ALL_ACCESS, FALSE, "cardapi_test_go");
    if (!loaded || !go)
        return 15;
    SetEvent(loaded);
    // The time limit lets the child end by itself if a failed assertion stops the parent before it
    // signals.
    WaitForSingleObject(go, 20000);
    if (crash)
        TerminateProcess(GetCurrentProcess(), 3); // no detach
    api.Free();
    return 0;
}

// The result has two meanings. With waitHere it is the child's exit code, and the handle left in
// *process is already closed. Without it, 0 says only that the child started, and the caller must
// wait on *process and close it. 998 means that no process was created, and *process is then
// untouched.
DWORD RunSecond(const std::string& args, bool waitHere, HANDLE* process) {
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::string cmd = telvio::testing::ChildCommandLine("cardapi_second", args);
    if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return 998;
    CloseHandle(pi.hThread);
    *process = pi.hProcess;
    if (!waitHere)
        return 0;
    WaitForSingleObject(pi.hProcess, 60000);
    // Preset to a value the child does not return, so an exit code that could not be read does not
    // look like success.
    DWORD code = 999;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    return code;
}

TEST_F(CardApi, SecondProcessSharesTheRecordsAndCountsAndGivesThemBack) {
    Load();
    VTHANDLE h = 0;
    // This context stays open until the last child has ended, because each child checks that its
    // own Open is refused.
    ASSERT_EQ(api_.Open(0, 0, &h), VTAPI_OK);
    // Both events are manual-reset and stay signalled until reset.
    HANDLE loaded = CreateEventA(nullptr, TRUE, FALSE, "cardapi_test_loaded");
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, "cardapi_test_go");
    const std::string handle = std::to_string(api_.DeviceHandle(0));
    SharedView shared;

    // A process that detaches.
    HANDLE child = nullptr;
    ASSERT_EQ(RunSecond(handle, false, &child), 0u);
    ASSERT_EQ(WaitForSingleObject(loaded, 60000), WAIT_OBJECT_0);
    EXPECT_EQ(api_.ReferenceCount(), 2);
    EXPECT_EQ(shared.Word(kDriverUsersAt + 4), 2) << "both processes hold the control driver";
    SetEvent(go);
    ASSERT_EQ(WaitForSingleObject(child, 60000), WAIT_OBJECT_0);
    DWORD code = 99;
    GetExitCodeProcess(child, &code);
    CloseHandle(child);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(api_.ReferenceCount(), 1);
    EXPECT_EQ(shared.Word(kDriverUsersAt + 4), 1) << "the detach gave back exactly its own count";

    // A process that dies without detaching: the next attach gives its share back.
    ResetEvent(loaded);
    // A "go" left signalled would let the next child leave before the counts are read, and a
    // "loaded" left signalled would let the parent read them before the child has attached.
    ResetEvent(go);
    ASSERT_EQ(RunSecond(handle + " crash", false, &child), 0u);
    ASSERT_EQ(WaitForSingleObject(loaded, 60000), WAIT_OBJECT_0);
    SetEvent(go);
    ASSERT_EQ(WaitForSingleObject(child, 60000), WAIT_OBJECT_0);
    CloseHandle(child);
    EXPECT_EQ(api_.ReferenceCount(), 2) << "nobody has noticed yet";
    ResetEvent(loaded);
    ResetEvent(go);
    // "detach" only fills the second argument so that 2 lands in the third. The dead process's
    // share comes off and the new one's goes on: 2 - 1 + 1 = 2. Were the stale share kept, the
    // child would see 3 and return 11.
    ASSERT_EQ(RunSecond(handle + " detach 2", false, &child), 0u);
    ASSERT_EQ(WaitForSingleObject(loaded, 60000), WAIT_OBJECT_0);
    EXPECT_EQ(shared.Word(kDriverUsersAt + 4), 2);
    SetEvent(go);
    ASSERT_EQ(WaitForSingleObject(child, 60000), WAIT_OBJECT_0);
    GetExitCodeProcess(child, &code);
    CloseHandle(child);
    EXPECT_EQ(code, 0u) << "the new process counted itself and the parent only";
    EXPECT_EQ(api_.ReferenceCount(), 1);

    EXPECT_EQ(api_.Release(h), VTAPI_OK);
    CloseHandle(loaded);
    CloseHandle(go);
    // The log is searched for substrings, so neither the order nor the number of these entries is
    // checked.
    const std::string log = ErrorLog();
    EXPECT_NE(log.find("VTAPI: process attach (0)"), std::string::npos);
    EXPECT_NE(log.find("VTAPI: process attach (1)"), std::string::npos) << "later processes append";
    EXPECT_NE(log.find("VTAPI: process detach (1)"), std::string::npos);
}

TEST_F(CardApi, LoadFailsWithoutTheDriverFolderAndLogsWhy) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Vorkel\\VTPath", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValueA(key, "DrvPath"), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(LoadLibraryA("VTAPI.dll"), nullptr);
    // Windows reports this code when a library's entry point refuses the process attach, which
    // tells it apart from a file that was not found.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
    EXPECT_NE(ErrorLog().find("VTAPI: ERROR=>VT path key not found in registry in INITIALIZATION"), std::string::npos)
        << ErrorLog();
    {
        SharedView shared;
        ASSERT_TRUE(shared.Valid());
        EXPECT_EQ(shared.Word(kProcessCountAt), 0) << "the failed attach took its count back";
    }
    // Installing again must make the library loadable, and the count of 1 afterwards shows that
    // the failed attempt left nothing behind.
    ASSERT_TRUE(InstallCard());
    Load();
    EXPECT_EQ(api_.ReferenceCount(), 1);
}

TEST_F(CardApi, WithoutTheLogKeyNothingIsLoggedAndLoadingWorks) {
    ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Vorkel\\Veltrane\\APILOG"), ERROR_SUCCESS);
    // The install step's registration of the card's filters loaded the library with the key still there.
    std::filesystem::remove(HostPath("drive_c/Program Files/Vorkel/Drivers/VTAPIErr.log"));
    Load();
    EXPECT_EQ(api_.ReferenceCount(), 1);
    EXPECT_FALSE(std::filesystem::exists(HostPath("drive_c/Program Files/Vorkel/Drivers/VTAPIErr.log")));
}

} // namespace
