/*
 * Runs regtool as a separate process and compares its output and exit codes with what the registry
 * API shows inside the test process. Values travel both ways: written by the tool and read through
 * the API, and the reverse, so a mistake shared by the tool's own reading and writing would still
 * show. The cases cover the stored bytes of each type that set accepts, the exact text of dump,
 * refused command lines, and several writers at once. Commands within a test build on each other's
 * registry contents, so their order matters.
 */
#include "testing/Prefix.h"
#include "testing/RunTool.h"
#include "win32/errors.h"
#include "win32/registry.h"

#include <gtest/gtest.h>

#include <memory>

using telvio::testing::PrefixTest;
using telvio::testing::RunTool;
using telvio::testing::ToolResult;

namespace {

class RegtoolTest : public PrefixTest {};

ToolResult Regtool(const std::vector<std::string>& args) {
    return RunTool(REGTOOL_PATH, args);
}

// Reads a value without regtool. A missing key, a missing value and a value without data all give
// an empty vector; in the first case type is left untouched. A caller that must tell them apart
// sets type beforehand and checks it afterwards.
std::vector<BYTE> ApiValue(HKEY root, const char* key, const char* name, DWORD* type) {
    HKEY h = nullptr;
    std::vector<BYTE> data;
    if (RegOpenKeyExA(root, key, 0, KEY_READ, &h) != ERROR_SUCCESS)
        return data;
    DWORD size = 0;
    if (RegQueryValueExA(h, name, nullptr, type, nullptr, &size) == ERROR_SUCCESS) {
        data.resize(size);
        RegQueryValueExA(h, name, nullptr, type, data.data(), &size);
    }
    RegCloseKey(h);
    return data;
}

std::string Hex(const std::vector<BYTE>& data) {
    std::string out;
    // Two digits and the terminator.
    char buf[3];
    for (BYTE b : data) {
        std::snprintf(buf, sizeof buf, "%02x", b);
        out += buf;
    }
    return out;
}

} // namespace

TEST_F(RegtoolTest, SetInOneProcessIsSeenByGetInAnother) {
    ToolResult set =
        Regtool({"set", "HKLM\\SOFTWARE\\Vorkel\\Vtpath", "AppPath", "sz", "C:\\Program Files\\Vorkel\\Telvio"});
    ASSERT_EQ(set.exitCode, 0) << set.err;
    // The root is in its long form and the letter case of key and value name differs from the set
    // above, so this also checks that names are matched without regard to case.
    ToolResult get = Regtool({"get", "HKEY_LOCAL_MACHINE\\software\\vorkel\\VTPATH", "apppath"});
    EXPECT_EQ(get.exitCode, 0) << get.err;
    EXPECT_EQ(get.out, "C:\\Program Files\\Vorkel\\Telvio\n");

    // This process, a third one, holds a cached copy: a later change by another process reaches it.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vorkel\\Vtpath", 0, KEY_READ, &key), ERROR_SUCCESS);
    char buf[64];
    DWORD size = sizeof buf;
    ASSERT_EQ(RegQueryValueExA(key, "AppPath", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size), ERROR_SUCCESS);
    EXPECT_STREQ(buf, "C:\\Program Files\\Vorkel\\Telvio");
    ASSERT_EQ(Regtool({"set", "HKLM\\SOFTWARE\\Vorkel\\Vtpath", "AppPath", "sz", "D:\\Elsewhere"}).exitCode, 0);
    // The previous query replaced size with the length of the old text, so the full capacity has
    // to be restored.
    size = sizeof buf;
    ASSERT_EQ(RegQueryValueExA(key, "AppPath", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size), ERROR_SUCCESS);
    EXPECT_STREQ(buf, "D:\\Elsewhere");
    // Twelve characters and the terminator.
    EXPECT_EQ(size, 13u);
    RegCloseKey(key);
}

TEST_F(RegtoolTest, BinaryOf68BytesRoundTripsExactly) {
    std::vector<BYTE> preset(68);
    // Runs from 255 down to 54 in steps of three, so no byte repeats and a lost, swapped or
    // sign-extended byte would show.
    for (size_t i = 0; i < preset.size(); ++i)
        preset[i] = static_cast<BYTE>(255 - i * 3);
    ASSERT_EQ(Regtool({"set", "HKCU\\Software\\Vorkel\\Telvio\\Record", "Preset 1", "binary", Hex(preset)}).exitCode,
              0);
    DWORD type = 0;
    EXPECT_EQ(ApiValue(HKEY_CURRENT_USER, "Software\\Vorkel\\Telvio\\Record", "Preset 1", &type), preset);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(Regtool({"get", "HKCU\\Software\\Vorkel\\Telvio\\Record", "Preset 1"}).out, Hex(preset) + "\n");

    // The other way: written through the API, read by regtool.
    std::reverse(preset.begin(), preset.end());
    // The reversed bytes differ from Preset 1, so reading the wrong value could not pass.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Vorkel\\Telvio\\Record", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, "Preset 2", 0, REG_BINARY, preset.data(), 68), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(Regtool({"get", "HKCU\\Software\\Vorkel\\Telvio\\Record", "Preset 2"}).out, Hex(preset) + "\n");
    ToolResult dump = Regtool({"dump", "HKCU\\Software\\Vorkel\\Telvio\\Record"});
    // The number after the type is the length in bytes, not the count of hex digits, which is 136.
    EXPECT_NE(dump.out.find("\"Preset 2\" REG_BINARY 68 " + Hex(preset) + "\n"), std::string::npos) << dump.out;
}

TEST_F(RegtoolTest, WritesEachTypeAsTheApiReadsIt) {
    // One row holds the arguments from TYPE on, the type and bytes expected from the API, and what
    // get prints. In "caf\xe9" the last letter is a single byte that must pass through unchanged.
    struct Case {
        std::vector<std::string> valueArgs; // TYPE and VALUE...
        DWORD type;
        std::vector<BYTE> data;
        std::string printed;
    } cases[] = {
        {{"sz", "caf\xe9"}, REG_SZ, {'c', 'a', 'f', 0xe9, 0}, "caf\xe9\n"},
        {{"sz", ""}, REG_SZ, {0}, "\n"},
        {{"expand_sz", "%TEMP%\\x"}, REG_EXPAND_SZ, {'%', 'T', 'E', 'M', 'P', '%', '\\', 'x', 0}, "%TEMP%\\x\n"},
        {{"multi_sz", "a\\0bc"}, REG_MULTI_SZ, {'a', 0, 'b', 'c', 0, 0}, "a\nbc\n"},
        {{"multi_sz", "a", "bc", "d"}, REG_MULTI_SZ, {'a', 0, 'b', 'c', 0, 'd', 0, 0}, "a\nbc\nd\n"},
        {{"dword", "42"}, REG_DWORD, {42, 0, 0, 0}, "42\n"},
        {{"dword", "0xFFFFFFFF"}, REG_DWORD, {255, 255, 255, 255}, "4294967295\n"},
        {{"binary", "01 02,ff:7F"}, REG_BINARY, {1, 2, 255, 127}, "0102ff7f\n"},
        {{"binary", ""}, REG_BINARY, {}, "\n"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A fresh name for each row, so that no row can pass on what an earlier one stored.
        std::string name = "V" + std::to_string(n++);
        std::vector<std::string> args = {"set", "HKCR\\Test", name};
        args.insert(args.end(), c.valueArgs.begin(), c.valueArgs.end());
        ToolResult set = Regtool(args);
        ASSERT_EQ(set.exitCode, 0) << c.valueArgs[0] << ": " << set.err;
        DWORD type = 0;
        // Written under HKCR but read under HKLM\Software\Classes: both paths must lead to the
        // same key.
        EXPECT_EQ(ApiValue(HKEY_LOCAL_MACHINE, "Software\\Classes\\Test", name.c_str(), &type), c.data) << name;
        // For the empty binary value this is the check that counts, since ApiValue would return an
        // empty vector for a missing value too; type would then still be 0.
        EXPECT_EQ(type, c.type) << name;
        EXPECT_EQ(Regtool({"get", "HKCR\\Test", name}).out, c.printed) << name;
    }
}

TEST_F(RegtoolTest, DumpDeleteAndErrors) {
    ASSERT_EQ(Regtool({"set", "HKCU\\Software\\Vorkel\\Telvio", "@", "sz", "default"}).exitCode, 0);
    ASSERT_EQ(Regtool({"set", "HKCU\\Software\\Vorkel\\Telvio", "Count", "dword", "7"}).exitCode, 0);
    // Creates TV on the way to Channels. The plain dump below must list TV but not what lies under
    // it.
    ASSERT_EQ(Regtool({"set", "HKCU\\Software\\Vorkel\\Telvio\\TV\\Channels", "N", "dword", "1"}).exitCode, 0);
    ASSERT_EQ(
        Regtool({"set", "HKCU\\Software\\Vorkel\\Telvio\\Properties", "Look", "sz", "A \"quoted\" look"}).exitCode, 0);
    ToolResult dump = Regtool({"dump", "HKCU\\Software\\Vorkel\\Telvio"});
    EXPECT_EQ(dump.exitCode, 0);
    // Properties is expected ahead of TV although TV was created first, so the listing does not
    // follow the order of creation.
    EXPECT_EQ(dump.out, "[HKEY_CURRENT_USER\\Software\\Vorkel\\Telvio]\n"
                        "@ REG_SZ 8 \"default\"\n"
                        "\"Count\" REG_DWORD 4 0x00000007 (7)\n"
                        "subkeys: 2\n"
                        "  Properties\n"
                        "  TV\n");
    ToolResult deep = Regtool({"dump", "-r", "HKCU\\Software\\Vorkel\\Telvio"});
    EXPECT_NE(deep.out.find("[HKEY_CURRENT_USER\\Software\\Vorkel\\Telvio\\TV\\Channels]\n\"N\" REG_DWORD 4"),
              std::string::npos)
        << deep.out;
    // The length 16 counts the 15 characters of the text and its terminator; the backslashes exist
    // in the display alone.
    EXPECT_NE(deep.out.find("\"Look\" REG_SZ 16 \"A \\\"quoted\\\" look\"\n"), std::string::npos) << deep.out;

    EXPECT_EQ(Regtool({"delete", "HKCU\\Software\\Vorkel\\Telvio", "Count"}).exitCode, 0);
    EXPECT_NE(Regtool({"get", "HKCU\\Software\\Vorkel\\Telvio", "Count"}).exitCode, 0);
    EXPECT_EQ(Regtool({"delete", "HKCU\\Software\\Vorkel\\Telvio"}).exitCode, 0); // the whole tree
    EXPECT_NE(Regtool({"dump", "HKCU\\Software\\Vorkel\\Telvio"}).exitCode, 0);
    // Deleting the tree must leave its parent in place, now without subkeys.
    EXPECT_EQ(Regtool({"dump", "HKCU\\Software\\Vorkel"}).out, "[HKEY_CURRENT_USER\\Software\\Vorkel]\nsubkeys: 0\n");

    // Each of these must fail with a message on stderr and nothing on stdout. 4294967296 is one
    // more than a dword can hold; "abc" has an odd digit; a lone root must not be deleted.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"frobnicate"},
        {"get", "HKXX\\Software", "A"},
        {"get", "HKLM\\Software\\Absent", "A"},
        {"get", "HKCU\\Software\\Vorkel", "Absent"},
        {"set", "HKCU\\Software\\Vorkel", "A", "dword", "4294967296"},
        {"set", "HKCU\\Software\\Vorkel", "A", "dword", "-1"},
        {"set", "HKCU\\Software\\Vorkel", "A", "dword", "12abc"},
        {"set", "HKCU\\Software\\Vorkel", "A", "binary", "abc"},
        {"set", "HKCU\\Software\\Vorkel", "A", "binary", "zz"},
        {"set", "HKCU\\Software\\Vorkel", "A", "float", "1"},
        {"set", "HKCU\\Software\\Vorkel", "A", "sz"},
        {"set", "HKCU\\Software\\Vorkel", "A", "sz", "x", "y"},
        {"delete", "HKCU\\Software\\Absent"},
        {"delete", "HKCU"},
        {"dump"},
    };
    for (const auto& args : bad) {
        ToolResult r = Regtool(args);
        std::string joined;
        for (const auto& a : args)
            joined += a + " ";
        EXPECT_NE(r.exitCode, 0) << joined;
        EXPECT_NE(r.err.find("regtool: "), std::string::npos) << joined;
        EXPECT_EQ(r.out, "") << joined;
    }
    // None of the refused set commands may have stored anything under A.
    EXPECT_EQ(ApiValue(HKEY_CURRENT_USER, "Software\\Vorkel", "A", nullptr), std::vector<BYTE>{});
}

TEST_F(RegtoolTest, WritersInParallelProcessesLoseNothing) {
    constexpr int kProcesses = 8;
    // The processes are all started before the first is waited for, so that their writes can
    // overlap. If one wrote back an outdated copy of the hive, values of the others would be
    // missing below.
    std::vector<std::unique_ptr<telvio::testing::ToolProcess>> running;
    for (int i = 0; i < kProcesses; ++i)
        running.push_back(std::make_unique<telvio::testing::ToolProcess>(
            REGTOOL_PATH, std::vector<std::string>{"set", "HKLM\\Software\\Parallel", "V" + std::to_string(i), "dword",
                                                   std::to_string(i)}));
    for (auto& p : running)
        EXPECT_EQ(p->Wait().exitCode, 0);
    for (int i = 0; i < kProcesses; ++i) {
        DWORD type = 0;
        std::string name = "V" + std::to_string(i);
        // The numbers stay below eight, so the low first byte holds the whole value.
        EXPECT_EQ(ApiValue(HKEY_LOCAL_MACHINE, "Software\\Parallel", name.c_str(), &type),
                  (std::vector<BYTE>{static_cast<BYTE>(i), 0, 0, 0}));
    }
}
