// Hive files under faults: odd line ends, cut-short values, unreadable files, repeated corruption, leftovers of
// killed writers and a writer killed between its rename and the change counter. Nothing present before the
// fault may be lost.
#include "testing/ChildProcess.h"
#include "testing/Prefix.h"
#include "win32/errors.h"
#include "win32/prefix.h"
#include "win32/process.h"
#include "win32/registry.h"
#include "win32/sync.h"
#include "win32/testhooks_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using telvio::testing::ChildCommandLine;
using telvio::testing::PrefixTest;

namespace {

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The data of a value, or the error of the first call that failed.
struct Read {
    LONG rc = ERROR_SUCCESS;
    std::vector<BYTE> data;
};

Read Value(HKEY root, const char* key, const char* name) {
    Read out;
    HKEY h = nullptr;
    out.rc = RegOpenKeyExA(root, key, 0, KEY_READ, &h);
    if (out.rc != ERROR_SUCCESS)
        return out;
    DWORD size = 0;
    out.rc = RegQueryValueExA(h, name, nullptr, nullptr, nullptr, &size);
    out.data.resize(size);
    if (out.rc == ERROR_SUCCESS)
        out.rc = RegQueryValueExA(h, name, nullptr, nullptr, out.data.data(), &size);
    RegCloseKey(h);
    return out;
}

LONG SetDword(HKEY root, const char* key, const char* name, DWORD v) {
    HKEY h = nullptr;
    LONG rc = RegCreateKeyExA(root, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr);
    if (rc != ERROR_SUCCESS)
        return rc;
    rc = RegSetValueExA(h, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
    RegCloseKey(h);
    return rc;
}

std::vector<BYTE> Dword(DWORD v) {
    return {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16), static_cast<BYTE>(v >> 24)};
}

std::vector<BYTE> Text(const char* s) {
    std::vector<BYTE> out(s, s + std::strlen(s));
    out.push_back(0);
    return out;
}

class HiveFaultTest : public PrefixTest {
protected:
    // Drops every cached hive, as a new process would start: the next call reads the files.
    void Reopen() { telvio::win32::SetPrefixRootForTesting(prefix_); }
    std::vector<std::string> FilesStartingWith(const std::string& start) const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(prefix_)) {
            std::string name = e.path().filename().string();
            if (name.rfind(start, 0) == 0)
                out.push_back(name);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
};

struct Expected {
    const char* key;
    const char* name;
    std::vector<BYTE> data;
};

struct HiveCase {
    const char* what;
    std::string text;
    std::vector<Expected> present;
};

} // namespace

TEST_F(HiveFaultTest, WhatAHiveFileHoldsSurvivesTheNextWrite) {
    const std::vector<HiveCase> cases = {
        {"a hex value ends in a continuation before a section",
         "[A]\n\"Blob\"=hex:01,02,\\\n[B]\n\"Kept\"=dword:00000007\n[C]\n\"Also\"=\"yes\"\n",
         {{"A", "Blob", {1, 2}}, {"B", "Kept", Dword(7)}, {"C", "Also", Text("yes")}}},
        {"a continuation before an indented section",
         "[A]\n\"Blob\"=hex:0a,\\\n   [A\\\\Sub]\n\"Kept\"=dword:00000001\n",
         {{"A", "Blob", {10}}, {"A\\Sub", "Kept", Dword(1)}}},
        {"a continuation that does go on",
         "[A]\n\"Blob\"=hex:01,\\\n  02,\\\n  03\n[B]\n\"Kept\"=dword:00000002\n",
         {{"A", "Blob", {1, 2, 3}}, {"B", "Kept", Dword(2)}}},
        {"CR line ends",
         "; written on an old machine\r[A]\r\"X\"=dword:00000003\r[B]\r@=\"default\"\r",
         {{"A", "X", Dword(3)}, {"B", "", Text("default")}}},
        {"CRLF line ends",
         "[A]\r\n\"X\"=dword:00000004\r\n\"Blob\"=hex:01,\\\r\n 02\r\n[B]\r\n\"Y\"=\"y\"\r\n",
         {{"A", "X", Dword(4)}, {"A", "Blob", {1, 2}}, {"B", "Y", Text("y")}}},
        {"mixed line ends",
         "[A]\r\"X\"=dword:00000005\n[B]\r\n\"Y\"=\"y\"\r\r\n[C]\n\"Z\"=\"z\"",
         {{"A", "X", Dword(5)}, {"B", "Y", Text("y")}, {"C", "Z", Text("z")}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(HostPath("system.reg"));
        WriteFile(HostPath("system.reg"), c.text);
        Reopen();
        for (const auto& e : c.present) {
            Read r = Value(HKEY_LOCAL_MACHINE, e.key, e.name);
            EXPECT_EQ(r.rc, ERROR_SUCCESS) << e.key << " " << e.name;
            EXPECT_EQ(r.data, e.data) << e.key << " " << e.name;
        }
        ASSERT_EQ(SetDword(HKEY_LOCAL_MACHINE, "Written", "New", 42), ERROR_SUCCESS);
        Reopen();
        for (const auto& e : c.present) {
            Read r = Value(HKEY_LOCAL_MACHINE, e.key, e.name);
            EXPECT_EQ(r.rc, ERROR_SUCCESS) << "after the write: " << e.key << " " << e.name;
            EXPECT_EQ(r.data, e.data) << "after the write: " << e.key << " " << e.name;
        }
        EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, "Written", "New").data, Dword(42));
    }
}

// A hive cut in half or overwritten with garbage: what parses is used, the hive says it is damaged, no section of
// control bytes becomes a key, and the next write leaves no such key behind.
TEST_F(HiveFaultTest, ADamagedHiveIsToldAndItsGarbageIsNeverAKey) {
    const std::string whole = "[Good]\n\"Kept\"=dword:00000007\n[Second]\n\"Name\"=\"value\"\n";
    struct Case {
        const char* what;
        std::string text;
        bool damaged;
    } cases[] = {
        {"whole", whole, false},
        {"cut inside a line", whole.substr(0, whole.size() / 2 + 10), true},
        {"garbage sections",
         whole + "[\x01\x02\x7f\x1b]\n\"G\"=dword:00000001\n[A\\\x05"
                 "b]\n",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(HostPath("system.reg"));
        WriteFile(HostPath("system.reg"), c.text);
        Reopen();
        EXPECT_EQ(RegIsHiveDamaged(HKEY_LOCAL_MACHINE) != FALSE, c.damaged);
        EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, "Good", "Kept").data, Dword(7));
        ASSERT_EQ(SetDword(HKEY_LOCAL_MACHINE, "Written", "New", 42), ERROR_SUCCESS);
        // Writes reach the file lazily: the flush makes this one the file's now.
        ASSERT_EQ(RegFlushKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
        std::ifstream in(HostPath("system.reg"), std::ios::binary);
        const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (unsigned char ch : written)
            EXPECT_TRUE(ch >= 0x20 || ch == '\n' || ch == '\r' || ch == '\t') << "byte " << static_cast<int>(ch);
        EXPECT_EQ(std::filesystem::exists(HostPath("system.reg.bad")), c.damaged);
        std::filesystem::remove(HostPath("system.reg.bad"));
    }
}

TEST_F(HiveFaultTest, AHiveThatCannotBeReadFailsTheCallAndIsNotWrittenOver) {
    struct Case {
        const char* what;
        void (*make)(const std::string& path);
        bool needsUnprivileged;
    } cases[] = {
        {"an I/O error (a folder where the file should be)",
         [](const std::string& path) { std::filesystem::create_directory(path); }, false},
        {"no permission to read it",
         [](const std::string& path) {
             WriteFile(path, "[Kept]\n\"V\"=dword:00000001\n");
             ::chmod(path.c_str(), 0);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsUnprivileged && ::geteuid() == 0)
            continue; // permissions do not stop the superuser
        const std::string path = HostPath("system.reg");
        std::filesystem::remove_all(path);
        c.make(path);
        Reopen();
        Read r = Value(HKEY_LOCAL_MACHINE, "Kept", "V");
        EXPECT_NE(r.rc, ERROR_SUCCESS);
        EXPECT_NE(r.rc, ERROR_FILE_NOT_FOUND); // not an empty hive
        HKEY h = nullptr;
        EXPECT_NE(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
                  ERROR_SUCCESS);
        EXPECT_NE(SetDword(HKEY_LOCAL_MACHINE, "", "New", 1), ERROR_SUCCESS);
        // Nothing was written over it, and the other hive still works.
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(S_ISDIR(st.st_mode), std::string(c.what).find("folder") != std::string::npos);
        EXPECT_EQ(FilesStartingWith("system.reg.").size(), 0u);
        EXPECT_EQ(SetDword(HKEY_CURRENT_USER, "Other", "V", 2), ERROR_SUCCESS);
        // Once it can be read again, its content is all there.
        std::filesystem::remove_all(path);
        WriteFile(path, "[Kept]\n\"V\"=dword:00000001\n");
        EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, "Kept", "V").data, Dword(1));
    }
}

TEST_F(HiveFaultTest, EveryCorruptOriginalIsKeptAndLeftoversOfKilledWritersGo) {
    const std::string path = HostPath("system.reg");
    const std::string originals[] = {
        "[One]\n\"A\"=dword:00000001\nnot a line of a hive\n",
        "[Two]\n\"B\"=hex:zz\n\"C\"=dword:00000002\n",
        "[Three]\ngarbage\n\"D\"=dword:00000003\n",
    };
    // What a killed writer leaves: its temporary hive and a partial copy of a bad one.
    WriteFile(path + ".4242.tmp", "[Half\n");
    WriteFile(path + ".bad.4243.tmp", "[Half");
    int n = 0;
    for (const auto& original : originals) {
        SCOPED_TRACE(original);
        ++n;
        WriteFile(path, original);
        Reopen();
        ASSERT_EQ(SetDword(HKEY_LOCAL_MACHINE, "Written", "N", static_cast<DWORD>(n)), ERROR_SUCCESS);
    }
    EXPECT_EQ(ReadFile(path + ".bad"), originals[0]);
    EXPECT_EQ(ReadFile(HostPath("system.reg.2.bad")), originals[1]);
    EXPECT_EQ(ReadFile(HostPath("system.reg.3.bad")), originals[2]);
    EXPECT_EQ(FilesStartingWith("system.reg"),
              (std::vector<std::string>{"system.reg", "system.reg.2.bad", "system.reg.3.bad", "system.reg.bad"}));
    // What parsed of the last original is in the hive, with the write.
    Reopen();
    EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, "Three", "D").data, Dword(3));
    EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, "Written", "N").data, Dword(3));
}

namespace {

// Writes one value with the hook that kills it between its rename and the change counter.
TELVIO_CHILD_MAIN(killed_hive_writer) {
    telvio::win32::KillAfterHiveRenameForTesting(true);
    return static_cast<int>(SetDword(HKEY_LOCAL_MACHINE, "Shared", "FromTheKilled", 1));
}

} // namespace

TEST_F(HiveFaultTest, AWriterKilledBeforeItsCounterLosesNoUpdate) {
    ASSERT_EQ(SetDword(HKEY_LOCAL_MACHINE, "Shared", "Before", 7), ERROR_SUCCESS);
    // This process has the hive loaded when the other writes.
    ASSERT_EQ(Value(HKEY_LOCAL_MACHINE, "Shared", "Before").data, Dword(7));

    std::string line = ChildCommandLine("killed_hive_writer");
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    CloseHandle(pi.hThread);
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    EXPECT_NE(code, 0u); // killed, not returned
    ASSERT_NE(ReadFile(HostPath("system.reg")).find("FromTheKilled"), std::string::npos);
    // This process reads what the file holds, not its copy from before the other's write.
    EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, "Shared", "FromTheKilled").data, Dword(1));
    EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, "Shared", "Before").data, Dword(7));

    ASSERT_EQ(SetDword(HKEY_LOCAL_MACHINE, "Shared", "After", 8), ERROR_SUCCESS);
    Reopen();
    EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, "Shared", "Before").data, Dword(7));
    EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, "Shared", "FromTheKilled").data, Dword(1));
    EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, "Shared", "After").data, Dword(8));
}
