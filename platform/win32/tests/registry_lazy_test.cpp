// Lazy hive writes: a change is this process's at once and the file's within a second, at RegFlushKey, at a
// clean exit and before another process reads or writes the hive; a set that changes nothing writes nothing;
// two processes writing one hive lose nothing; a killed process loses at most its last second.
#include "testing/ChildProcess.h"
#include "testing/Prefix.h"
#include "win32/errors.h"
#include "win32/prefix.h"
#include "win32/process.h"
#include "win32/registry.h"
#include "win32/sync.h"
#include "win32/testhooks_registry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

using telvio::testing::PrefixTest;
using telvio::testing::StartChild;

namespace {

LONG SetDword(HKEY root, const char* path, const char* name, DWORD value) {
    HKEY key = nullptr;
    LONG rc = RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS)
        return rc;
    rc = RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
    return rc;
}

// The value, or ~0u when it cannot be read.
DWORD GetDword(HKEY root, const char* path, const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return ~0u;
    DWORD value = 0, size = sizeof value;
    LONG rc = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? value : ~0u;
}

std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::int64_t ModifiedNs(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return -1;
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

DWORD RunToEnd(HANDLE child) {
    DWORD code = ~0u;
    if (child && WaitForSingleObject(child, 20000) == WAIT_OBJECT_0)
        GetExitCodeProcess(child, &code);
    if (child)
        CloseHandle(child);
    return code;
}

struct RegistryLazyTest : PrefixTest {
    std::string Hive(const char* name) const { return prefix_ + "/" + name; }
};

// Reads a value another process set and has not written yet; the exit code is the value.
TELVIO_CHILD_MAIN(lazy_reader) {
    return static_cast<int>(GetDword(HKEY_LOCAL_MACHINE, "Lazy", argc > 0 ? argv[0] : "V"));
}

// Sets its values and ends cleanly: the exit writes them.
TELVIO_CHILD_MAIN(lazy_writer) {
    const std::string key = argc > 0 ? argv[0] : "Lazy";
    const int count = argc > 1 ? std::atoi(argv[1]) : 1;
    for (int i = 0; i < count; ++i) {
        const std::string name = "V" + std::to_string(i);
        if (SetDword(HKEY_LOCAL_MACHINE, key.c_str(), name.c_str(), static_cast<DWORD>(i + 1)) != ERROR_SUCCESS)
            return 1;
        // Every value of the shared key is another writer's turn too.
        if (SetDword(HKEY_LOCAL_MACHINE, "Both", (key + "." + name).c_str(), static_cast<DWORD>(i)) != ERROR_SUCCESS)
            return 1;
    }
    return 0;
}

// Sets one value and then hangs until killed.
TELVIO_CHILD_MAIN(lazy_killed) {
    if (SetDword(HKEY_LOCAL_MACHINE, "Lazy", "FromTheKilled", 5) != ERROR_SUCCESS)
        return 1;
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}

} // namespace

TEST_F(RegistryLazyTest, AChangeIsReadAtOnceAndWrittenWhenFlushedOrASecondLater) {
    ASSERT_EQ(SetDword(HKEY_LOCAL_MACHINE, "Lazy", "V", 1), ERROR_SUCCESS);
    EXPECT_EQ(GetDword(HKEY_LOCAL_MACHINE, "Lazy", "V"), 1u);
    ASSERT_EQ(RegFlushKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
    EXPECT_NE(FileText(Hive("system.reg")).find("\"V\"=dword:00000001"), std::string::npos);

    // Unflushed, the file has it a second later, written by the process on its own. The second is checked on
    // the write's schedule: when a loaded machine runs the writing thread is not the registry's to say.
    const auto before = std::chrono::steady_clock::now();
    ASSERT_EQ(SetDword(HKEY_LOCAL_MACHINE, "Lazy", "W", 2), ERROR_SUCCESS);
    const auto after = std::chrono::steady_clock::now();
    const auto due = std::chrono::steady_clock::time_point(
        std::chrono::nanoseconds(telvio::win32::HiveWriteDueForTesting(HKEY_LOCAL_MACHINE)));
    EXPECT_GE(due, before + std::chrono::seconds(1));
    EXPECT_LE(due, after + std::chrono::seconds(1));
    while (FileText(Hive("system.reg")).find("\"W\"=dword:00000002") == std::string::npos &&
           std::chrono::steady_clock::now() - before < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(FileText(Hive("system.reg")).find("\"W\"=dword:00000002"), std::string::npos);
    EXPECT_GE(std::chrono::steady_clock::now(), due);
    EXPECT_EQ(telvio::win32::HiveWriteDueForTesting(HKEY_LOCAL_MACHINE), 0);
}

TEST_F(RegistryLazyTest, ASetThatChangesNothingAndAKeyMadeAgainAsItWasWriteNothing) {
    ASSERT_EQ(SetDword(HKEY_LOCAL_MACHINE, "Lazy\\Sub", "V", 1), ERROR_SUCCESS);
    ASSERT_EQ(RegFlushKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
    const std::int64_t written = ModifiedNs(Hive("system.reg"));
    ASSERT_GT(written, 0);
    const auto changes = telvio::win32::HiveChangeCount(HKEY_LOCAL_MACHINE);

    ASSERT_EQ(SetDword(HKEY_LOCAL_MACHINE, "Lazy\\Sub", "V", 1), ERROR_SUCCESS);
    EXPECT_EQ(telvio::win32::HiveChangeCount(HKEY_LOCAL_MACHINE), changes);
    // Deleted and made again with the same value: changes, but the file already holds the result.
    HKEY lazy = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Lazy", 0, KEY_ALL_ACCESS, &lazy), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValueA(lazy, nullptr), ERROR_FILE_NOT_FOUND);
    HKEY sub = nullptr;
    ASSERT_EQ(RegOpenKeyExA(lazy, "Sub", 0, KEY_ALL_ACCESS, &sub), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValueA(sub, "V"), ERROR_SUCCESS);
    RegCloseKey(sub);
    ASSERT_EQ(RegDeleteKeyA(lazy, "Sub"), ERROR_SUCCESS);
    RegCloseKey(lazy);
    ASSERT_EQ(SetDword(HKEY_LOCAL_MACHINE, "Lazy\\Sub", "V", 1), ERROR_SUCCESS);
    EXPECT_GT(telvio::win32::HiveChangeCount(HKEY_LOCAL_MACHINE), changes);
    ASSERT_EQ(RegFlushKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
    EXPECT_EQ(ModifiedNs(Hive("system.reg")), written);
}

TEST_F(RegistryLazyTest, AnotherProcessReadsWhatThisOneHasNotWrittenYet) {
    const auto set = std::chrono::steady_clock::now();
    ASSERT_EQ(SetDword(HKEY_LOCAL_MACHINE, "Lazy", "V", 42), ERROR_SUCCESS);
    const std::string text = FileText(Hive("system.reg"));
    // Not written yet, unless load held this thread past the lazy second (the write is then this process's own).
    if (std::chrono::steady_clock::now() - set < std::chrono::milliseconds(900)) {
        EXPECT_EQ(text.find("\"V\""), std::string::npos);
    }
    EXPECT_EQ(RunToEnd(StartChild("lazy_reader", "V")), 42u);
    // Changed again after the other read it: the next reader sees the change too.
    ASSERT_EQ(SetDword(HKEY_LOCAL_MACHINE, "Lazy", "V", 43), ERROR_SUCCESS);
    EXPECT_EQ(RunToEnd(StartChild("lazy_reader", "V")), 43u);
}

TEST_F(RegistryLazyTest, ACleanExitWritesAndTwoProcessesWritingLoseNothing) {
    constexpr int kValues = 60;
    // This process holds the hive with a change of its own while both children write.
    ASSERT_EQ(SetDword(HKEY_LOCAL_MACHINE, "Lazy", "Parent", 1), ERROR_SUCCESS);
    HANDLE one = StartChild("lazy_writer", "One " + std::to_string(kValues));
    HANDLE two = StartChild("lazy_writer", "Two " + std::to_string(kValues));
    ASSERT_TRUE(one && two);
    EXPECT_EQ(RunToEnd(one), 0u);
    EXPECT_EQ(RunToEnd(two), 0u);
    // The children are gone: all they set is in the file, with this process's change.
    const std::string text = FileText(Hive("system.reg"));
    for (const char* key : {"One", "Two"}) {
        for (int i = 0; i < kValues; ++i) {
            const std::string name = "V" + std::to_string(i);
            EXPECT_EQ(GetDword(HKEY_LOCAL_MACHINE, key, name.c_str()), static_cast<DWORD>(i + 1)) << key << name;
            EXPECT_EQ(GetDword(HKEY_LOCAL_MACHINE, "Both", (std::string(key) + "." + name).c_str()),
                      static_cast<DWORD>(i))
                << key << name;
        }
    }
    EXPECT_NE(text.find("\"One.V59\""), std::string::npos);
    EXPECT_NE(text.find("\"Two.V59\""), std::string::npos);
    EXPECT_EQ(GetDword(HKEY_LOCAL_MACHINE, "Lazy", "Parent"), 1u);
    telvio::win32::SetPrefixRootForTesting(prefix_); // read again from the file
    EXPECT_EQ(GetDword(HKEY_LOCAL_MACHINE, "Lazy", "Parent"), 1u);
    EXPECT_EQ(GetDword(HKEY_LOCAL_MACHINE, "Both", "Two.V0"), 0u);
}

TEST_F(RegistryLazyTest, AKilledProcessLosesAtMostItsLastSecond) {
    ASSERT_EQ(SetDword(HKEY_LOCAL_MACHINE, "Lazy", "Before", 7), ERROR_SUCCESS);
    HANDLE child = StartChild("lazy_killed");
    ASSERT_TRUE(child);
    // The child's change reaches the file on its own (on the schedule checked above); it is killed after that,
    // as early as the file shows it: between its rename and its bump of the change counter, when load has it so.
    const auto start = std::chrono::steady_clock::now();
    while (FileText(Hive("system.reg")).find("FromTheKilled") == std::string::npos &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(FileText(Hive("system.reg")).find("FromTheKilled"), std::string::npos);
    ASSERT_TRUE(TerminateProcess(child, 9));
    WaitForSingleObject(child, 10000);
    CloseHandle(child);
    EXPECT_EQ(GetDword(HKEY_LOCAL_MACHINE, "Lazy", "FromTheKilled"), 5u);
    EXPECT_EQ(GetDword(HKEY_LOCAL_MACHINE, "Lazy", "Before"), 7u);
    // A dead owner does not hold up the next write.
    ASSERT_EQ(SetDword(HKEY_LOCAL_MACHINE, "Lazy", "After", 8), ERROR_SUCCESS);
    telvio::win32::SetPrefixRootForTesting(prefix_);
    EXPECT_EQ(GetDword(HKEY_LOCAL_MACHINE, "Lazy", "After"), 8u);
    EXPECT_EQ(GetDword(HKEY_LOCAL_MACHINE, "Lazy", "Before"), 7u);
}
