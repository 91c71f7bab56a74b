/*
 * Checks how Windows path names, folders and drives map onto host files below a temporary prefix.
 * The tests create things through the Windows calls and look at the host side with
 * std::filesystem, or the other way round, so both views must agree. The tables pair a name with
 * the exact result or error code expected. The current directory, the drive mappings and the free
 * space set by hooks carry over from one call to the next, so the order of steps within a test
 * matters. One test also starts a child process, which reports what it sees of that state through
 * a file on drive C.
 */
#include "testing/ChildProcess.h"
#include "testing/Prefix.h"
#include "win32/errors.h"
#include "win32/file.h"
#include "win32/handles.h"
#include "win32/paths.h"
#include "win32/prefix.h"
#include "win32/process.h"
#include "win32/sync.h"
#include "win32/testhooks_files.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/statvfs.h>
#include <thread>

namespace fs = std::filesystem;
using telvio::testing::PrefixTest;

namespace {

// Creates the file or empties an existing one, then writes the text. A short write counts as
// failure too, so a true result means that the whole text is in the file.
bool Touch(const char* windowsPath, const std::string& text = "x") {
    HANDLE h = CreateFileA(windowsPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    BOOL ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(h);
    return ok && written == text.size();
}

std::string FullPath(const char* name) {
    char buf[MAX_PATH];
    DWORD n = GetFullPathNameA(name, sizeof buf, buf, nullptr);
    // A failure comes back as text holding the error code, so that a failed comparison prints the
    // reason.
    return n ? std::string(buf, n) : std::string("<error ") + std::to_string(GetLastError()) + ">";
}

} // namespace

TEST_F(PrefixTest, FullPathNamesResolveAgainstTheCurrentDirectoryAndDrives) {
    ASSERT_TRUE(CreateDirectoryA("C:\\Work", nullptr));
    ASSERT_TRUE(CreateDirectoryA("C:\\Work\\Sub", nullptr));
    fs::create_directories(HostPath("d_host/dd"));
    ASSERT_TRUE(telvio::win32::MapDriveForTesting('D', HostPath("d_host")));
    // Each drive remembers a current directory of its own. Setting D: first and C: second leaves
    // C: current, while "D:x.txt" still resolves below D:\dd.
    ASSERT_TRUE(SetCurrentDirectoryA("D:\\dd"));
    ASSERT_TRUE(SetCurrentDirectoryA("c:/work/sub"));

    // The expected names keep the spelling given to SetCurrentDirectoryA, "work\sub", and not that
    // of the folders on disk, "Work\Sub". Surplus ".." stops at the root, E: has no directory set
    // and resolves from its root, trailing dots and blanks are dropped, and a wildcard passes
    // because resolving a name does not check it. A device name comes back unchanged.
    struct Case {
        const char* name;
        const char* full;
    } cases[] = {
        {"a.txt", "C:\\work\\sub\\a.txt"},
        {"..\\b", "C:\\work\\b"},
        {".\\x\\..\\y\\", "C:\\work\\sub\\y\\"},
        {"\\x\\y", "C:\\x\\y"},
        {"c:/p/q/../r", "C:\\p\\r"},
        {"C:\\a\\.\\b\\\\c", "C:\\a\\b\\c"},
        {"C:\\..\\..\\up", "C:\\up"},
        {"C:", "C:\\work\\sub"},
        {"D:x.txt", "D:\\dd\\x.txt"},
        {"E:x", "E:\\x"},
        {"name. ", "C:\\work\\sub\\name"},
        {"*.avi", "C:\\work\\sub\\*.avi"},
        {"\\\\.\\VOVIVA2", "\\\\.\\VOVIVA2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FullPath(c.name), c.full) << c.name;

    // The file part, and the size rules: too small a buffer gets the size with the terminator, untouched.
    char buf[64] = "untouched";
    char* part = nullptr;
    // The full name has 20 characters and sizeof counts the terminator as well. A buffer of 10
    // therefore yields 21, the size needed, and a buffer of exactly 21 is enough and yields 20,
    // the length without the terminator.
    EXPECT_EQ(GetFullPathNameA("clip.avi", 10, buf, &part), sizeof("C:\\work\\sub\\clip.avi"));
    EXPECT_STREQ(buf, "untouched");
    EXPECT_EQ(GetFullPathNameA("clip.avi", sizeof("C:\\work\\sub\\clip.avi"), buf, &part), 20u);
    EXPECT_STREQ(part, "clip.avi");
    // A name that ends in a backslash has no file part. The pointer still holds the value of the
    // call before, so the null must be written by this one.
    GetFullPathNameA("C:\\dir\\", sizeof buf, buf, &part);
    EXPECT_EQ(part, nullptr);
}

TEST_F(PrefixTest, NamesAreFoundCaseInsensitivelyAndCreatedAsSpelt) {
    ASSERT_TRUE(CreateDirectoryA("C:\\Program Files", nullptr));
    // The differently spelt parent must lead to the existing folder. If it made a second one, the
    // host path checked below would not hold the file.
    ASSERT_TRUE(CreateDirectoryA("c:\\PROGRAM FILES\\Vorkel", nullptr));
    ASSERT_TRUE(Touch("C:\\program files\\VORKEL\\Telvio.ini"));
    // Code page 1252 names are UTF-8 on the host; upper and lower case of accented letters match too.
    ASSERT_TRUE(Touch("C:\\M\xFCll.txt"));

    EXPECT_TRUE(fs::is_regular_file(HostPath("drive_c/Program Files/Vorkel/Telvio.ini")));
    EXPECT_TRUE(fs::is_regular_file(HostPath("drive_c/M\xC3\xBCll.txt")));
    EXPECT_NE(GetFileAttributesA("c:\\program files\\vorkel\\TELVIO.INI"), INVALID_FILE_ATTRIBUTES);
    // In code page 1252 0xFC is the small u with two dots and 0xDC the capital one, so finding the
    // file takes case folding beyond ASCII.
    EXPECT_NE(GetFileAttributesA("C:\\M\xDCLL.TXT"), INVALID_FILE_ATTRIBUTES);
    // Z: is the host itself.
    std::string z = "Z:" + prefix_ + "/drive_c/Program Files/Vorkel/Telvio.ini";
    EXPECT_NE(GetFileAttributesA(z.c_str()), INVALID_FILE_ATTRIBUTES);

    // The public mapping other layers use (font files, ...): the same host file, or the error of a bad name.
    std::string host;
    // Starts as 1 so that the 0 expected after success is known to have been written.
    unsigned error = 1;
    ASSERT_TRUE(telvio::win32::HostPathFromWindows("c:/program files/vorkel/telvio.INI", host, error));
    EXPECT_EQ(error, 0u);
    EXPECT_TRUE(fs::equivalent(host, HostPath("drive_c/Program Files/Vorkel/Telvio.ini")));
    // The string still holds the path of the successful call, so this also shows that a failure
    // empties it.
    EXPECT_FALSE(telvio::win32::HostPathFromWindows("C:\\a|b", host, error));
    EXPECT_EQ(error, static_cast<unsigned>(ERROR_INVALID_NAME));
    EXPECT_TRUE(host.empty());
}

TEST_F(PrefixTest, BadNamesFailLikeWindows) {
    // 3 characters for the drive and root plus 257 letters make 260, which is MAX_PATH without
    // room for the terminator and so one too long.
    std::string longName = "C:\\" + std::string(MAX_PATH - 3, 'a');
    struct Case {
        std::string name;
        DWORD error;
    } cases[] = {
        {"C:\\a<b", ERROR_INVALID_NAME},
        {"C:\\a>b", ERROR_INVALID_NAME},
        {"C:\\a|b", ERROR_INVALID_NAME},
        {"C:\\a\"b", ERROR_INVALID_NAME},
        {"C:\\a:b", ERROR_INVALID_NAME},
        {"C:\\a*b", ERROR_INVALID_NAME},
        {"C:\\a?b", ERROR_INVALID_NAME},
        {"C:\\dir?\\x", ERROR_INVALID_NAME},
        {"C:\\a\tb", ERROR_INVALID_NAME},
        {longName, ERROR_FILENAME_EXCED_RANGE},
        {"C:\\missing\\x.txt", ERROR_PATH_NOT_FOUND},
        {"Q:\\x.txt", ERROR_PATH_NOT_FOUND},
        {"", ERROR_PATH_NOT_FOUND},
    };
    // Creating a file and asking for attributes must give the same error for a name, so that
    // callers see one rule whichever call they make first.
    for (const auto& c : cases) {
        // Cleared so that an error left by the case before cannot pass for this one.
        SetLastError(0);
        EXPECT_EQ(CreateFileA(c.name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
                  INVALID_HANDLE_VALUE)
            << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
        EXPECT_EQ(GetFileAttributesA(c.name.c_str()), INVALID_FILE_ATTRIBUTES) << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
    }
    // One character less than MAX_PATH is still a name.
    std::string longest = "C:\\" + std::string(MAX_PATH - 4, 'a');
    // 259 characters plus the terminator just fit. The last part alone has 256 letters, more than
    // the 255 bytes that common host file systems take, and must still count as a file that is not
    // there.
    EXPECT_EQ(GetFileAttributesA(longest.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(PrefixTest, WindowsFoldersAndTheirBufferRules) {
    char buf[MAX_PATH];
    // On success these calls return the length without the terminator: 10 for the Windows folder,
    // 10 + 1 + 8 = 19 for the system folder and 16 for the temporary one, whose name ends in a
    // backslash.
    EXPECT_EQ(GetWindowsDirectoryA(buf, sizeof buf), 10u);
    EXPECT_STREQ(buf, "C:\\WINDOWS");
    EXPECT_EQ(GetSystemDirectoryA(buf, sizeof buf), 19u);
    EXPECT_STREQ(buf, "C:\\WINDOWS\\SYSTEM32");
    EXPECT_EQ(GetTempPathA(sizeof buf, buf), 16u);
    EXPECT_STREQ(buf, "C:\\WINDOWS\\TEMP\\");
    EXPECT_TRUE(fs::is_directory(HostPath("drive_c/WINDOWS/TEMP")));
    EXPECT_TRUE(fs::is_directory(HostPath("drive_c/WINDOWS/SYSTEM32")));

    // A buffer that is too small gets the length plus one for the terminator and keeps its
    // content: 17 and 20 for the two folders, and 4 for "C:\", which needs a buffer of 4 and not
    // of 3.
    char small[8] = "same";
    EXPECT_EQ(GetTempPathA(sizeof small, small), 17u);
    EXPECT_EQ(GetSystemDirectoryA(small, sizeof small), 20u);
    EXPECT_EQ(GetCurrentDirectoryA(2, small), 4u);
    EXPECT_STREQ(small, "same");
    EXPECT_EQ(GetCurrentDirectoryA(3, small), 4u);
    EXPECT_EQ(GetCurrentDirectoryA(4, small), 3u);
    EXPECT_STREQ(small, "C:\\");
}

TEST_F(PrefixTest, CurrentDirectoryStartsAtDriveCAndFollowsSetCurrentDirectory) {
    char buf[MAX_PATH];
    ASSERT_EQ(GetCurrentDirectoryA(sizeof buf, buf), 3u);
    EXPECT_STREQ(buf, "C:\\");

    // Three failures are told apart: the last part is missing, a folder on the way is missing, or
    // the name belongs to a file.
    EXPECT_FALSE(SetCurrentDirectoryA("C:\\Rec"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(SetCurrentDirectoryA("C:\\none\\Rec"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    ASSERT_TRUE(Touch("C:\\file.txt"));
    EXPECT_FALSE(SetCurrentDirectoryA("C:\\file.txt"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));

    ASSERT_TRUE(CreateDirectoryA("C:\\Rec", nullptr));
    // The drive letter becomes a capital and the closing backslash goes, but the rest stays as
    // typed, so the result is "C:\rec" although the folder was created as "Rec".
    ASSERT_TRUE(SetCurrentDirectoryA("c:\\rec\\"));
    ASSERT_EQ(GetCurrentDirectoryA(sizeof buf, buf), 6u);
    EXPECT_STREQ(buf, "C:\\rec");
    ASSERT_TRUE(Touch("clip.avi"));
    EXPECT_TRUE(fs::is_regular_file(HostPath("drive_c/Rec/clip.avi")));
    // The process holds its current directory: it cannot be removed.
    EXPECT_FALSE(RemoveDirectoryA("C:\\Rec"));
    // The folder also holds clip.avi. Being in use has to be reported ahead of not being empty.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
}

// Runs in a process of its own. The report goes to C: so that writing it takes nothing from the
// space set for D:, and if the query fails the space is reported as 0.
TELVIO_CHILD_MAIN(paths_report) {
    // Writes its current directory and the free space of D: as it sees them.
    char cwd[MAX_PATH];
    GetCurrentDirectoryA(sizeof cwd, cwd);
    ULARGE_INTEGER free{};
    GetDiskFreeSpaceExA("D:\\", &free, nullptr, nullptr);
    return Touch("C:\\report.txt", std::string(cwd) + "|" + std::to_string(free.QuadPart)) ? 0 : 1;
}

TEST_F(PrefixTest, ChildrenStartInTheirFolderAndSeeTheDrivesOfThePrefix) {
    fs::create_directories(HostPath("disk_d"));
    ASSERT_TRUE(telvio::win32::MapDriveForTesting('D', HostPath("disk_d")));
    // Set in this process only. The child has to report the same number, so the hook's value must
    // reach other processes of the prefix.
    telvio::win32::SetDiskFreeSpaceForTesting('D', 12345678);
    ASSERT_TRUE(CreateDirectoryA("C:\\Rec", nullptr));
    ASSERT_TRUE(CreateDirectoryA("C:\\Other", nullptr));
    // Starts the child, waits for its end and returns the line it wrote. Reading after the wait
    // ensures a finished report, and each child replaces the file of the one before.
    auto run = [&](const char* folder) {
        std::string line = telvio::testing::ChildCommandLine("paths_report");
        STARTUPINFOA si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        EXPECT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder, &si, &pi));
        EXPECT_EQ(WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        std::ifstream in(HostPath("drive_c/report.txt"));
        std::string report;
        std::getline(in, report);
        return report;
    };
    // The folder is given as "c:\rec", but the child sees the spelling on disk, "C:\Rec".
    EXPECT_EQ(run("c:\\rec"), "C:\\Rec|12345678");
    // Without a folder of its own a child starts in its parent's current directory.
    EXPECT_EQ(run(nullptr), "C:\\|12345678");
    ASSERT_TRUE(SetCurrentDirectoryA("C:\\Other"));
    EXPECT_EQ(run(nullptr), "C:\\Other|12345678");
}

TEST_F(PrefixTest, TempFileNamesAreNewFilesInTheFolder) {
    char temp[MAX_PATH], first[MAX_PATH], second[MAX_PATH];
    ASSERT_GT(GetTempPathA(sizeof temp, temp), 0u);
    // With the number 0 the call picks one itself and creates the file, which is why the second
    // call cannot return the same name.
    UINT u1 = GetTempFileNameA(temp, "telvio", 0, first);
    UINT u2 = GetTempFileNameA(temp, "telvio", 0, second);
    ASSERT_NE(u1, 0u);
    ASSERT_NE(u2, 0u);
    EXPECT_STRNE(first, second);
    char expected[MAX_PATH];
    // Three letters of the prefix are used, so "telvio" gives "tel", followed by the returned
    // number in capital hexadecimal digits.
    std::snprintf(expected, sizeof expected, "C:\\WINDOWS\\TEMP\\tel%X.TMP", u1);
    EXPECT_STREQ(first, expected);
    EXPECT_NE(GetFileAttributesA(first), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(GetFileAttributesA(second), INVALID_FILE_ATTRIBUTES);

    // A given number only makes the name.
    EXPECT_EQ(GetTempFileNameA("C:\\", "ab", 0x1a2b, first), 0x1a2bu);
    EXPECT_STREQ(first, "C:\\ab1A2B.TMP");
    EXPECT_EQ(GetFileAttributesA(first), INVALID_FILE_ATTRIBUTES);

    EXPECT_EQ(GetTempFileNameA("C:\\missing", "x", 0, first), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
}

TEST_F(PrefixTest, SearchPathLooksInTheGivenPathOrTheStandardFolders) {
    char sys[MAX_PATH];
    GetSystemDirectoryA(sys, sizeof sys);
    ASSERT_TRUE(Touch("C:\\WINDOWS\\SYSTEM32\\VTAPI.dll"));
    ASSERT_TRUE(CreateDirectoryA("C:\\Here", nullptr));
    ASSERT_TRUE(Touch("C:\\Here\\local.ini"));
    ASSERT_TRUE(CreateDirectoryA("C:\\A", nullptr));
    ASSERT_TRUE(CreateDirectoryA("C:\\B", nullptr));
    ASSERT_TRUE(Touch("C:\\B\\only.txt"));
    ASSERT_TRUE(SetCurrentDirectoryA("C:\\Here"));

    // A match is returned with the name as asked for, so "vtapi.dll" stays in small letters
    // although the file is VTAPI.dll. The extension is added only to a name without one:
    // "local.ini" with ".dll" is still looked up as "local.ini". A given path replaces the
    // standard folders, so local.ini is not found in C:\A although the current directory has it. A
    // full name needs no search.
    struct Case {
        const char* path;
        const char* name;
        const char* ext;
        const char* found; // null: not found
    } cases[] = {
        {nullptr, "vtapi.dll", nullptr, "C:\\WINDOWS\\SYSTEM32\\vtapi.dll"},
        {nullptr, "VTAPI", ".dll", "C:\\WINDOWS\\SYSTEM32\\VTAPI.dll"},
        {nullptr, "local.ini", ".dll", "C:\\Here\\local.ini"},
        {nullptr, "local", ".ini", "C:\\Here\\local.ini"},
        {"C:\\A;C:\\B", "only.txt", nullptr, "C:\\B\\only.txt"},
        {"C:\\A", "local.ini", nullptr, nullptr},
        {nullptr, "C:\\B\\only.txt", nullptr, "C:\\B\\only.txt"},
        {nullptr, "missing.dll", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        char buf[MAX_PATH];
        char* part = nullptr;
        DWORD n = SearchPathA(c.path, c.name, c.ext, sizeof buf, buf, &part);
        if (!c.found) {
            EXPECT_EQ(n, 0u) << c.name;
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << c.name;
            continue;
        }
        ASSERT_EQ(n, std::strlen(c.found)) << c.name;
        EXPECT_STREQ(buf, c.found);
        EXPECT_STREQ(part, std::strrchr(c.found, '\\') + 1);
    }
    char small[4];
    // "C:\Here\local.ini" has 17 characters, so the size needed is 18.
    EXPECT_EQ(SearchPathA(nullptr, "local.ini", nullptr, sizeof small, small, nullptr), 18u);
}

TEST_F(PrefixTest, DrivesAreCZAndTheMappedOnes) {
    // Bit 0 stands for A:, which makes C: bit 2, D: bit 3 and Z: bit 25.
    DWORD drives = GetLogicalDrives();
    EXPECT_TRUE(drives & (1u << ('C' - 'A')));
    EXPECT_TRUE(drives & (1u << ('Z' - 'A')));
    EXPECT_FALSE(drives & (1u << ('D' - 'A')));

    fs::create_directories(HostPath("disk_d"));
    fs::create_directories(HostPath("stick"));
    ASSERT_TRUE(telvio::win32::MapDriveForTesting('d', HostPath("disk_d")));
    ASSERT_TRUE(telvio::win32::MapDriveForTesting('E', HostPath("stick"), DRIVE_REMOVABLE));
    EXPECT_TRUE(GetLogicalDrives() & (1u << ('D' - 'A')));
    ASSERT_TRUE(Touch("D:\\fgkf6ak4.txt"));
    EXPECT_TRUE(fs::is_regular_file(HostPath("disk_d/fgkf6ak4.txt")));

    struct Case {
        const char* root;
        UINT type;
    } cases[] = {{"C:\\", DRIVE_FIXED},  {"d:\\", DRIVE_FIXED},       {"E:\\", DRIVE_REMOVABLE},
                 {"Z:\\", DRIVE_REMOTE}, {"Q:\\", DRIVE_NO_ROOT_DIR}, {"C:\\WINDOWS\\", DRIVE_NO_ROOT_DIR},
                 {nullptr, DRIVE_FIXED}};
    for (const auto& c : cases)
        EXPECT_EQ(GetDriveTypeA(c.root), c.type) << (c.root ? c.root : "current");

    // An empty host folder takes the mapping away. The file stays on the host, but its name now
    // fails like that of a drive that never was.
    ASSERT_TRUE(telvio::win32::MapDriveForTesting('D', ""));
    EXPECT_FALSE(GetLogicalDrives() & (1u << ('D' - 'A')));
    EXPECT_EQ(GetFileAttributesA("D:\\fgkf6ak4.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(PrefixTest, FreeSpaceComesFromTheHostUnlessTheHookSetsIt) {
    ULARGE_INTEGER available, total, free;
    ASSERT_TRUE(GetDiskFreeSpaceExA("C:\\", &available, &total, &free));
    struct statvfs vfs;
    ASSERT_EQ(::statvfs(HostPath("drive_c").c_str(), &vfs), 0);
    // The total size is compared exactly because it stays the same between the two queries. Free
    // space can change at any moment through other programs, so it only has to be above 0.
    EXPECT_EQ(total.QuadPart, static_cast<ULONGLONG>(vfs.f_blocks) * vfs.f_frsize);
    EXPECT_GT(available.QuadPart, 0u);
    EXPECT_FALSE(GetDiskFreeSpaceExA("C:\\missing\\", &available, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(GetDiskFreeSpaceExA("Q:\\", &available, nullptr, nullptr));

    // A small drive: 15 MiB that writes use up and deletions give back.
    fs::create_directories(HostPath("disk_d"));
    ASSERT_TRUE(telvio::win32::MapDriveForTesting('D', HostPath("disk_d")));
    const ULONGLONG mib = 1 << 20;
    telvio::win32::SetDiskFreeSpaceForTesting('D', 15 * mib);
    ASSERT_TRUE(GetDiskFreeSpaceExA("D:\\", &available, &total, &free));
    EXPECT_EQ(available.QuadPart, 15 * mib);
    EXPECT_EQ(free.QuadPart, 15 * mib);
    DWORD sectorsPerCluster, bytesPerSector, freeClusters, totalClusters;
    ASSERT_TRUE(GetDiskFreeSpaceA("D:\\", &sectorsPerCluster, &bytesPerSector, &freeClusters, &totalClusters));
    // The first factor is widened so that the product is computed in 64 bits. The cluster counts
    // must give the same 15 MiB as the byte counts above.
    EXPECT_EQ(ULONGLONG{sectorsPerCluster} * bytesPerSector * freeClusters, 15 * mib);

    HANDLE h = CreateFileA("D:\\big.bin", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::string block(mib, 'v');
    DWORD written = 0;
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(WriteFile(h, block.data(), static_cast<DWORD>(block.size()), &written, nullptr));
    ASSERT_TRUE(GetDiskFreeSpaceExA("D:\\", &available, nullptr, nullptr));
    // Ten writes of 1 MiB leave 15 - 10 = 5 MiB.
    EXPECT_EQ(available.QuadPart, 5 * mib);
    // Rewriting what is there needs no space; growing past what is left fails and writes nothing.
    ASSERT_NE(SetFilePointer(h, 0, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_TRUE(WriteFile(h, block.data(), static_cast<DWORD>(block.size()), &written, nullptr));
    ASSERT_NE(SetFilePointer(h, 0, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
    // 6 MiB do not fit into the 5 left. The call must write no part of them, set the count back to
    // 0 from the 1 MiB of the write before and leave the file at 10 MiB.
    std::string tooBig(6 * mib, 'w');
    EXPECT_FALSE(WriteFile(h, tooBig.data(), static_cast<DWORD>(tooBig.size()), &written, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(GetFileSize(h, nullptr), 10 * mib);
    CloseHandle(h);

    ASSERT_TRUE(DeleteFileA("D:\\big.bin"));
    ASSERT_TRUE(GetDiskFreeSpaceExA("D:\\", &available, nullptr, nullptr));
    EXPECT_EQ(available.QuadPart, 15 * mib);

    telvio::win32::SetDiskFreeSpaceForTesting('D', 0);
    ASSERT_TRUE(Touch("C:\\small.txt", "data"));
    EXPECT_FALSE(CopyFileA("C:\\small.txt", "D:\\small.txt", FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
    EXPECT_EQ(GetFileAttributesA("D:\\small.txt"), INVALID_FILE_ATTRIBUTES); // no half copy left

    telvio::win32::ClearDiskFreeSpaceForTesting('D');
    ASSERT_TRUE(GetDiskFreeSpaceExA("D:\\", &available, nullptr, nullptr));
    EXPECT_GT(available.QuadPart, 0u);
}

// A write on another thread while the hook is being set finds the drive hooked with its value or not hooked at
// all, never hooked without a value, which reads as a full disk.
TEST_F(PrefixTest, AWriteWhileTheFreeSpaceHookAppearsNeverFindsItEmpty) {
    fs::create_directories(HostPath("disk_d"));
    ASSERT_TRUE(telvio::win32::MapDriveForTesting('D', HostPath("disk_d")));
    HANDLE h = CreateFileA("D:\\growing.bin", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::atomic<bool> done{false};
    std::atomic<int> writes{0}, refused{0};
    std::thread writer([&] {
        // 15 characters and the terminator, so each write takes 16 bytes.
        const char line[16] = "a growing file.";
        DWORD written = 0;
        while (!done.load()) {
            if (!WriteFile(h, line, sizeof line, &written, nullptr))
                ++refused;
            ++writes;
        }
    });
    // Goes on until both threads have done at least 3000 rounds, so that a slow start of the
    // writer cannot leave the two without overlap. The last step is a set, so the drive ends up
    // hooked for the checks below.
    for (int i = 0; i < 3000 || writes.load() < 3000; ++i) {
        telvio::win32::ClearDiskFreeSpaceForTesting('D');
        telvio::win32::SetDiskFreeSpaceForTesting('D', 1ull << 30);
    }
    // The writer has to be joined before its handle is closed and its counts are compared.
    done = true;
    writer.join();
    CloseHandle(h);
    EXPECT_EQ(refused.load(), 0) << "of " << writes.load() << " writes";
    ULARGE_INTEGER available{};
    ASSERT_TRUE(GetDiskFreeSpaceExA("D:\\", &available, nullptr, nullptr));
    EXPECT_LE(available.QuadPart, 1ull << 30);
    // Only writes since the last set count against 1 GiB, and they are fewer than all the writes
    // made. Each took at most 16 bytes, which gives the lower limit.
    EXPECT_GT(available.QuadPart, (1ull << 30) - 16ull * static_cast<unsigned>(writes.load()));
    telvio::win32::ClearDiskFreeSpaceForTesting('D');
}
