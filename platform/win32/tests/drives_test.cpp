/*
 * Checks a table of emulated drives, each backed by a host folder, through the Windows calls that
 * read it: drive types and labels, current directories, file access and free space. The fixture
 * maps five drives before a test and removes them afterwards, while children started by the tests
 * must see the same table from their own process. Many checks act through a Windows name and then
 * look at the host file behind it. Test hooks add write faults, free-space limits, a Windows
 * version family and a missing performance counter, and TearDown undoes the ones that could
 * outlast a test.
 */
#include "testing/ChildProcess.h"
#include "testing/Prefix.h"
#include "win32/drives.h"
#include "win32/errors.h"
#include "win32/file.h"
#include "win32/module.h"
#include "win32/paths.h"
#include "win32/prefix.h"
#include "win32/process.h"
#include "win32/sync.h"
#include "win32/testhooks_files.h"
#include "win32/timeapi.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using telvio::testing::ChildCommandLine;
using telvio::testing::PrefixTest;
using telvio::win32::MapDriveForTesting;

namespace {

// The drives a reviewer sets up: E: fixed "Data", F: removable, G: remote, H: CD-ROM, R: read-only removable.
class DrivesTest : public PrefixTest {
protected:
    // The base set-up runs first because the host folders are made inside its prefix. Each folder
    // has to exist before its letter is mapped to it.
    void SetUp() override {
        PrefixTest::SetUp();
        for (const char* name : {"e", "f", "g", "h", "r"})
            std::filesystem::create_directories(HostPath(std::string("hosts/") + name));
        ASSERT_TRUE(MapDriveForTesting('E', HostPath("hosts/e"), DRIVE_FIXED, "Data"));
        ASSERT_TRUE(MapDriveForTesting('F', HostPath("hosts/f"), DRIVE_REMOVABLE, "Stick"));
        ASSERT_TRUE(MapDriveForTesting('G', HostPath("hosts/g"), DRIVE_REMOTE));
        ASSERT_TRUE(MapDriveForTesting('H', HostPath("hosts/h"), DRIVE_CDROM, "Disc"));
        ASSERT_TRUE(MapDriveForTesting('R', HostPath("hosts/r"), DRIVE_REMOVABLE, "Locked", true));
    }
    // Mapping a letter to an empty folder name removes it, which also does for G: when a test has
    // removed it already. The chmod gives the closed folder its write bit back so that its
    // contents can be removed, and its result is ignored because most tests make no such folder.
    // The base goes last, since the steps before it still use the prefix.
    void TearDown() override {
        for (char d : {'E', 'F', 'G', 'H', 'R'}) {
            telvio::win32::ClearWriteFaultForTesting(d);
            MapDriveForTesting(d, "");
        }
        ::chmod(HostPath("hosts/e/closed").c_str(), 0755);
        telvio::win32::SetWindows95ForTesting(false);
        telvio::win32::SetPerformanceCounterMissingForTesting(false);
        // The host process followed the current directory into the prefix, which goes now.
        if (::chdir(std::filesystem::temp_directory_path().c_str()) != 0)
            ADD_FAILURE() << "chdir";
        PrefixTest::TearDown();
    }
};

// Runs a child to its end and gives its exit code. The wider return type keeps -1 for a failed
// start apart from any DWORD code, as 0xFFFFFFFF would come back as 4294967295.
long long RunChild(const std::string& name, const std::string& args = {}) {
    // Kept in a string of its own because CreateProcessA takes a writable command line.
    std::string line = ChildCommandLine(name, args);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return -1;
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
}

std::string Label(const char* root) {
    char label[64] = "?";
    DWORD flags = 0;
    if (!GetVolumeInformationA(root, label, sizeof label, nullptr, nullptr, &flags, nullptr, 0))
        return "<none>";
    return std::string(label) + ((flags & FILE_READ_ONLY_VOLUME) ? " ro" : "");
}

// Exit code 0 when this process sees the table the parent wrote.
TELVIO_CHILD_MAIN(sees_drives) {
    struct {
        const char* root;
        UINT type;
        const char* label;
    } expected[] = {{"C:\\", DRIVE_FIXED, ""},  {"E:\\", DRIVE_FIXED, "Data"}, {"F:\\", DRIVE_REMOVABLE, "Stick"},
                    {"G:\\", DRIVE_REMOTE, ""}, {"H:\\", DRIVE_CDROM, "Disc"}, {"R:\\", DRIVE_REMOVABLE, "Locked ro"}};
    // Counts the rows that differ, so the exit code tells how many were wrong. The rows have to
    // follow the drives mapped in SetUp.
    int bad = 0;
    for (auto& e : expected)
        bad += GetDriveTypeA(e.root) != e.type || Label(e.root) != e.label;
    return bad;
}

// Opens a delete-on-close file and waits to be killed.
TELVIO_CHILD_MAIN(holds_doomed_file) {
    HANDLE h = CreateFileA("E:\\doomed.tmp", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return 2;
    HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, "doomed-ready");
    SetEvent(ready);
    // Long enough for the parent, which waits at most 20 seconds for the event, to kill this
    // process, yet bounded should the kill not come.
    Sleep(60000);
    return 0;
}

TEST_F(DrivesTest, TheTableAnswersTypesLabelsAndTheDriveMaskInEveryProcess) {
    struct Case {
        const char* root;
        UINT type;
        const char* label;
    } cases[] = {{"C:\\", DRIVE_FIXED, ""},
                 {"e:\\", DRIVE_FIXED, "Data"},
                 {"F:", DRIVE_REMOVABLE, "Stick"},
                 {"G:\\", DRIVE_REMOTE, ""},
                 {"H:\\", DRIVE_CDROM, "Disc"},
                 {"R:\\", DRIVE_REMOVABLE, "Locked ro"},
                 {"Q:\\", DRIVE_NO_ROOT_DIR, "<none>"}};
    // The spellings vary on purpose: a small letter and a root without its backslash must find the
    // same drive.
    for (const Case& c : cases) {
        EXPECT_EQ(GetDriveTypeA(c.root), c.type) << c.root;
        EXPECT_EQ(Label(c.root), c.label) << c.root;
    }
    // Bit 0 stands for A:, so E: is bit 4. C: and Z: are expected too, although SetUp maps neither
    // of them.
    DWORD mask = GetLogicalDrives();
    for (char d : std::string("CEFGHRZ"))
        EXPECT_TRUE(mask & (1u << (d - 'A'))) << d;
    EXPECT_FALSE(mask & (1u << ('Q' - 'A')));
    EXPECT_EQ(RunChild("sees_drives"), 0);

    // The list holds the five mapped drives without C: and Z:, and R: comes last. The size is
    // asserted first because index 4 is read next.
    auto listed = telvio::win32::ConfiguredDrives();
    ASSERT_EQ(listed.size(), 5u);
    EXPECT_EQ(listed[4].letter, 'R');
    EXPECT_TRUE(listed[4].readOnly);
    ASSERT_TRUE(MapDriveForTesting('G', ""));
    EXPECT_EQ(GetDriveTypeA("G:\\"), static_cast<UINT>(DRIVE_NO_ROOT_DIR));
}

TEST_F(DrivesTest, EachDriveKeepsItsOwnCurrentDirectory) {
    ASSERT_TRUE(CreateDirectoryA("E:\\work", nullptr));
    ASSERT_TRUE(CreateDirectoryA("C:\\temp", nullptr));
    ASSERT_EQ(_chdir("E:\\work"), 0);
    // Drives are numbered from 1 for A:, so E: is 5 and C: is 3; 0 stands for the current drive in
    // _getdcwd.
    EXPECT_EQ(_getdrive(), 5);
    ASSERT_EQ(_chdir("C:\\temp"), 0);
    EXPECT_EQ(_getdrive(), 3);
    char buf[MAX_PATH];
    ASSERT_NE(_getdcwd(5, buf, sizeof buf), nullptr);
    EXPECT_STREQ(buf, "E:\\work");
    ASSERT_NE(_getdcwd(0, buf, sizeof buf), nullptr);
    EXPECT_STREQ(buf, "C:\\temp");
    // "E:\work" needs 8 bytes with its null.
    EXPECT_EQ(_getdcwd(5, buf, 4), nullptr); // too short
    EXPECT_EQ(errno, ERANGE);
    // Changing the drive names no directory, so E: has to come back to the one it was left in.
    ASSERT_EQ(_chdrive(5), 0);
    GetCurrentDirectoryA(sizeof buf, buf);
    EXPECT_STREQ(buf, "E:\\work");
    // A relative name goes to the current drive's directory, a drive-relative one to that drive's.
    HANDLE h = CreateFileA("C:note.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    EXPECT_TRUE(std::filesystem::exists(HostPath("drive_c/temp/note.txt")));
    EXPECT_EQ(_chdrive(17), -1); // Q: does not exist
    EXPECT_EQ(_getdcwd(17, buf, sizeof buf), nullptr);
    EXPECT_EQ(_chdir("E:\\missing"), -1);
    // With a null buffer the function allocates the result and the caller frees it. E: is the
    // current drive by now, so this also shows that C: kept its directory.
    char* made = _getdcwd(3, nullptr, 0);
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made, "C:\\temp");
    std::free(made);
}

TEST_F(DrivesTest, UnbufferedWritesAreAlignedAndBypassTheHostCache) {
    DWORD perCluster = 0, sector = 0, freeClusters = 0, total = 0;
    ASSERT_TRUE(GetDiskFreeSpaceA("E:\\", &perCluster, &sector, &freeClusters, &total));
    ASSERT_GE(sector, 512u);
    // A power of two has a single bit set, so clearing its lowest bit leaves 0.
    ASSERT_EQ(sector & (sector - 1), 0u);
    constexpr DWORD kSize = 1 << 20;
    void* raw = nullptr;
    // The start is aligned to 4096 and one more 4096 follows the data, so the cases below can
    // shift the address or lengthen the count without leaving the block.
    ASSERT_EQ(::posix_memalign(&raw, 4096, kSize + 4096), 0);
    std::unique_ptr<char, decltype(&std::free)> memory(static_cast<char*>(raw), &std::free);
    std::memset(memory.get(), 'x', kSize + 4096);

    HANDLE h = CreateFileA("E:\\direct.bin", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_FLAG_NO_BUFFERING, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    // One case has a bad address with a good count, and two have a good address with a count just
    // below or above a sector. Either kind alone must be enough for a refusal.
    struct {
        std::size_t at;
        DWORD count;
    } unaligned[] = {{1, sector}, {0, sector - 1}, {0, sector + 7}};
    for (auto& u : unaligned) {
        EXPECT_FALSE(WriteFile(h, memory.get() + u.at, u.count, &done, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(WriteFile(h, memory.get(), kSize, &done, nullptr));
        EXPECT_EQ(done, kSize);
    }
    CloseHandle(h);

    std::string host = HostPath("hosts/e/direct.bin");
    // Exactly four writes are in the file, so the refused ones left nothing behind.
    ASSERT_EQ(std::filesystem::file_size(host), 4u * kSize);
    // fincore reports how many pages of a file are in the page cache, and these options reduce its
    // output to that one number.
    std::string command = "fincore --raw --noheadings --output PAGES '" + host + "'";
    FILE* p = ::popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char out[64] = {};
    // Asserted because a missing fincore prints nothing here, and atoi of the empty buffer would
    // give the 0 that the test hopes for.
    ASSERT_NE(std::fgets(out, sizeof out, p), nullptr);
    ::pclose(p);
    EXPECT_EQ(std::atoi(out), 0) << "pages of the file in the host's cache";
}

TEST_F(DrivesTest, ReadOnlyDrivesAndClosedFoldersRefuseNewFilesForEveryUser) {
    HANDLE h = CreateFileA("R:\\new.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WRITE_PROTECT));
    EXPECT_FALSE(std::filesystem::exists(HostPath("hosts/r/new.txt")));

    ASSERT_TRUE(CreateDirectoryA("E:\\closed", nullptr));
    // On Linux, root may write into a folder of mode 0555, so under that user the refusal has to
    // come from the file layer's own look at the mode. The error also differs from that of a
    // read-only drive.
    ASSERT_EQ(::chmod(HostPath("hosts/e/closed").c_str(), 0555), 0);
    h = CreateFileA("E:\\closed\\new.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(std::filesystem::exists(HostPath("hosts/e/closed/new.txt")));
}

TEST_F(DrivesTest, AKilledProcessLeavesNoDeleteOnCloseFile) {
    // Created before the child starts, because the child opens the event by name and does not
    // create it.
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "doomed-ready");
    std::string line = ChildCommandLine("holds_doomed_file");
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    ASSERT_EQ(WaitForSingleObject(ready, 20000), WAIT_OBJECT_0);
    EXPECT_TRUE(std::filesystem::exists(HostPath("hosts/e/doomed.tmp")));
    ASSERT_TRUE(TerminateProcess(pi.hProcess, 9));
    // The file is looked for after the process has ended, since a kill gives the child no chance
    // to close its handle itself.
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0);
    EXPECT_EQ(GetFileAttributesA("E:\\doomed.tmp"), INVALID_FILE_ATTRIBUTES);
    EXPECT_FALSE(std::filesystem::exists(HostPath("hosts/e/doomed.tmp")));
    // The name is free again.
    HANDLE h = CreateFileA("E:\\doomed.tmp", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    // Closing the last handle is what deletes the file in the ordinary case, without a killed
    // process.
    CloseHandle(h);
    EXPECT_FALSE(std::filesystem::exists(HostPath("hosts/e/doomed.tmp")));
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    CloseHandle(ready);
}

TEST_F(DrivesTest, TheWriteFaultHookFailsOrEmptiesWritesAfterItsBudget) {
    struct Case {
        DWORD error;
    } cases[] = {{ERROR_DISK_FULL}, {ERROR_WRITE_FAULT}, {0}};
    for (const Case& c : cases) {
        // The budget is 3000 bytes, so three writes of 1000 pass and the fourth meets the fault.
        // An error of 0 stands for the other kind of fault, where the write succeeds but takes no
        // bytes. Setting the hook again in each round starts a new budget.
        ASSERT_TRUE(telvio::win32::SetWriteFaultForTesting('E', 3000, c.error));
        HANDLE h = CreateFileA("E:\\fault.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        char data[1000] = {};
        DWORD done = 7;
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(WriteFile(h, data, sizeof data, &done, nullptr));
            EXPECT_EQ(done, sizeof data);
        }
        BOOL ok = WriteFile(h, data, sizeof data, &done, nullptr);
        // The third write left 1000 here, so a 0 shows that the faulty write set the count itself.
        EXPECT_EQ(done, 0u);
        if (c.error) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(GetLastError(), c.error);
        } else {
            EXPECT_TRUE(ok);
        }
        // C: is not touched by E:'s hook.
        HANDLE other = CreateFileA("C:\\free.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        EXPECT_TRUE(WriteFile(other, data, sizeof data, &done, nullptr));
        CloseHandle(other);
        CloseHandle(h);
        EXPECT_EQ(std::filesystem::file_size(HostPath("hosts/e/fault.bin")), 3000u);
    }
}

// A file written while the prefix had no hook at all is held to a hook made afterwards: a write fault from its
// next write on, a free-space figure that its growth takes from and that refuses what is more.
TEST_F(DrivesTest, HooksMadeWhileAFileIsOpenHoldForItsNextWrites) {
    // Makes sure that the file below is opened and first written with no hook in place.
    ASSERT_FALSE(std::filesystem::exists(HostPath("testhooks")));
    char data[1000] = {};
    DWORD done = 0;
    HANDLE h = CreateFileA("E:\\late.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(WriteFile(h, data, sizeof data, &done, nullptr));

    // The budget counts from now: the 1000 bytes already in the file do not use it up, so one more
    // write passes and the next one fails.
    ASSERT_TRUE(telvio::win32::SetWriteFaultForTesting('E', 1000, ERROR_WRITE_FAULT));
    ASSERT_TRUE(WriteFile(h, data, sizeof data, &done, nullptr));
    EXPECT_FALSE(WriteFile(h, data, sizeof data, &done, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WRITE_FAULT));
    telvio::win32::ClearWriteFaultForTesting('E');

    // Of 1500 free bytes the first write takes 1000. The second needs 1000 and finds 500, so it is
    // refused as a whole and the 500 stay free.
    telvio::win32::SetDiskFreeSpaceForTesting('E', 1500);
    ASSERT_TRUE(WriteFile(h, data, sizeof data, &done, nullptr));
    EXPECT_FALSE(WriteFile(h, data, sizeof data, &done, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
    ULARGE_INTEGER available{};
    ASSERT_TRUE(GetDiskFreeSpaceExA("E:\\", &available, nullptr, nullptr));
    EXPECT_EQ(available.QuadPart, 500u);
    telvio::win32::ClearDiskFreeSpaceForTesting('E');
    CloseHandle(h);
    EXPECT_EQ(std::filesystem::file_size(HostPath("hosts/e/late.bin")), 3000u);
}

using DiskFreeSpaceExFn = BOOL (*)(LPCSTR, PULARGE_INTEGER, PULARGE_INTEGER, PULARGE_INTEGER);

TEST_F(DrivesTest, VersionFamilyTheSystemLibraryAndTheCounterHook) {
    OSVERSIONINFOA info{};
    // GetVersionExA reads the size to tell which form of the structure it was given, so it has to
    // be set before the first call.
    info.dwOSVersionInfoSize = sizeof info;
    // The family is the machine's setting beside the card's; without one, the 98 family.
    const std::string ini = telvio::win32::PrefixRoot() + "/signal/machine.ini";
    std::filesystem::create_directories(telvio::win32::PrefixRoot() + "/signal");
    struct Case {
        const char* text;
        DWORD platform;
    };
    // The key and its value are matched without regard to case, spaces around "=" are optional and
    // a CRLF ending does no harm. An unknown family counts like a missing one.
    for (const Case& c :
         {Case{nullptr, VER_PLATFORM_WIN32_WINDOWS}, Case{"card = timeshift\n", VER_PLATFORM_WIN32_WINDOWS},
          Case{"card = timeshift\nFamily = NT\n", VER_PLATFORM_WIN32_NT},
          Case{"family=98\r\n", VER_PLATFORM_WIN32_WINDOWS}, Case{"family = nt\n", VER_PLATFORM_WIN32_NT},
          Case{"family = something else\n", VER_PLATFORM_WIN32_WINDOWS}}) {
        SCOPED_TRACE(c.text ? c.text : "no file");
        std::filesystem::remove(ini);
        if (c.text)
            std::ofstream(ini) << c.text;
        // The file changes from case to case within one process, so the setting must be read
        // afresh and not remembered.
        ASSERT_TRUE(GetVersionExA(&info));
        EXPECT_EQ(info.dwPlatformId, c.platform);
        // The top bit of GetVersion is set for the Windows 9x family and clear for NT.
        EXPECT_EQ((GetVersion() & 0x80000000u) != 0, c.platform == VER_PLATFORM_WIN32_WINDOWS);
    }
    // The test control writes the same setting and keeps the card's line.
    std::ofstream(ini) << "card = timeshift\nfamily = 98\n";
    // False writes the NT family in place of the 98 set above, so the text below shows one line
    // replaced and the other untouched.
    telvio::win32::SetWindows95ForTesting(false);
    ASSERT_TRUE(GetVersionExA(&info));
    EXPECT_EQ(info.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
    std::ifstream written(ini);
    const std::string text((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "card = timeshift\nfamily = nt\n");

    telvio::win32::SetWindows95ForTesting(true);
    ASSERT_TRUE(GetVersionExA(&info));
    EXPECT_EQ(info.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_WINDOWS));
    // On the 9x family the build number is in the low word alone.
    EXPECT_GT(info.dwBuildNumber & 0xFFFF, 1000u);
    EXPECT_NE(GetVersion() & 0x80000000u, 0u);
    HMODULE kernel = LoadLibraryA("KERNEL32.DLL");
    ASSERT_NE(kernel, nullptr);
    auto query = reinterpret_cast<DiskFreeSpaceExFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(kernel, "GetDiskFreeSpaceExA")));
    ASSERT_NE(query, nullptr);
    telvio::win32::SetDiskFreeSpaceForTesting('E', 15u << 20);
    ULARGE_INTEGER available{};
    ASSERT_TRUE(query("E:\\", &available, nullptr, nullptr));
    // The figure set through the hook, 15,728,640 bytes, also reaches a caller that found the
    // function by name in the library.
    EXPECT_EQ(available.QuadPart, 15u << 20);
    telvio::win32::ClearDiskFreeSpaceForTesting('E');
    EXPECT_EQ(GetProcAddress(kernel, "NoSuchFunction"), nullptr);
    EXPECT_TRUE(FreeLibrary(kernel));

    LARGE_INTEGER f{};
    EXPECT_TRUE(QueryPerformanceFrequency(&f));
    EXPECT_GT(f.QuadPart, 0);
    telvio::win32::SetPerformanceCounterMissingForTesting(true);
    EXPECT_FALSE(QueryPerformanceFrequency(&f));
    // The frequency was positive a moment ago, so the 0 shows that the failing call cleared it.
    EXPECT_EQ(f.QuadPart, 0);
}

} // namespace
