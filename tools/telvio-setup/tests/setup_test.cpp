#include "testing/Prefix.h"
#include "testing/RunTool.h"
#include "win32/errors.h"
#include "win32/registry.h"
#include "win32/version.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using telvio::testing::PrefixTest;
using telvio::testing::RunTool;
using telvio::testing::ToolResult;

namespace fs = std::filesystem;

namespace {

class SetupTest : public PrefixTest {
protected:
    // A build output folder with some of the deliverables: two programs, the card API, the string library and
    // one COM server.
    std::string FakeBuild() {
        std::string build = HostPath("build");
        fs::create_directories(build + "/bin");
        fs::create_directories(build + "/lib");
        Write(build + "/bin/Telvio", "program");
        Write(build + "/bin/Diskrate.exe", "program");
        Write(build + "/lib/libVTAPI.so", "library");
        Write(build + "/lib/KestoStr.dll", "strings");
        fs::create_symlink(TEST_SERVER_PATH, build + "/lib/libIntaka.so");
        return build;
    }
    static void Write(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::string Drive(const std::string& relative) { return HostPath("drive_c/" + relative); }
};

std::string String(HKEY root, const char* key, const char* name) {
    HKEY h = nullptr;
    char buf[512] = "";
    DWORD size = sizeof buf, type = 0;
    if (RegOpenKeyExA(root, key, 0, KEY_READ, &h) != ERROR_SUCCESS)
        return "<no key>";
    LONG rc = RegQueryValueExA(h, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(h);
    return rc == ERROR_SUCCESS && type == REG_SZ ? std::string(buf) : "<no value>";
}

std::string ProductVersion(const char* file, DWORD* fileType) {
    DWORD handle = 0, size = GetFileVersionInfoSizeA(file, &handle);
    std::vector<BYTE> block(size);
    if (!size || !GetFileVersionInfoA(file, 0, size, block.data()))
        return "<none>";
    LPVOID value = nullptr;
    UINT length = 0;
    VerQueryValueA(block.data(), "\\", &value, &length);
    *fileType = static_cast<VS_FIXEDFILEINFO*>(value)->dwFileType;
    if (!VerQueryValueA(block.data(), "\\StringFileInfo\\040904b0\\ProductVersion", &value, &length))
        return "<no string>";
    return static_cast<const char*>(value);
}

} // namespace

TEST_F(SetupTest, InstallsWhatWasBuiltAndASecondRunChangesNothing) {
    std::string build = FakeBuild();
    ToolResult first = RunTool(TELVIO_SETUP_PATH, {"--build", build});
    ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
    // One line on the terminal; what was done is in the prefix's log.
    const std::string log = HostPath("telvio-setup.log");
    EXPECT_EQ(std::count(first.out.begin(), first.out.end(), '\n'), 1) << first.out;
    EXPECT_EQ(first.out.rfind("telvio-setup: ", 0), 0u) << first.out;
    EXPECT_NE(first.out.find(" changed, 0 unchanged, "), std::string::npos) << first.out;
    const std::string tail = "; details in " + log + "\n";
    EXPECT_TRUE(first.out.size() > tail.size() && first.out.compare(first.out.size() - tail.size(), tail.size(), tail) == 0)
        << first.out;
    EXPECT_NE(Read(log).find("link      C:\\Program Files\\Vorkel\\Telvio\\Telvio.exe -> " +
                             fs::canonical(build + "/bin/Telvio").string()),
              std::string::npos)
        << Read(log);
    EXPECT_NE(first.err.find("telvio-setup: not built: C:\\Program Files\\Vorkel\\Telvio\\Tuneway.exe"),
              std::string::npos)
        << "errors still print";

    // Folders, and links for exactly what was built.
    for (const char* folder :
         {"Program Files/Vorkel/Telvio", "Program Files/Vorkel/Drivers", "WINDOWS/SYSTEM32", "WINDOWS/TEMP"})
        EXPECT_TRUE(fs::is_directory(Drive(folder))) << folder;
    struct Link {
        const char* installed;
        std::string target;
    } links[] = {
        {"Program Files/Vorkel/Telvio/Telvio.exe", build + "/bin/Telvio"},
        {"Program Files/Vorkel/Telvio/Diskrate.exe", build + "/bin/Diskrate.exe"},
        {"Program Files/Vorkel/Telvio/KestoStr.dll", build + "/lib/KestoStr.dll"},
        {"Program Files/Vorkel/Telvio/Intaka.ax", fs::canonical(TEST_SERVER_PATH).string()},
        {"WINDOWS/SYSTEM32/VTAPI.dll", build + "/lib/libVTAPI.so"},
    };
    for (const auto& l : links) {
        ASSERT_TRUE(fs::is_symlink(Drive(l.installed))) << l.installed;
        EXPECT_EQ(fs::canonical(Drive(l.installed)), fs::canonical(l.target)) << l.installed;
    }
    EXPECT_FALSE(fs::exists(Drive("Program Files/Vorkel/Telvio/Tuneway.exe")));
    EXPECT_FALSE(fs::exists(Drive("Program Files/Vorkel/Telvio/Lagline.dll")));

    // The installer's values, the version records and the COM server's own registration.
    EXPECT_EQ(String(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vorkel\\Vtpath", "AppPath"), "C:\\Program Files\\Vorkel\\Telvio");
    EXPECT_EQ(String(HKEY_LOCAL_MACHINE, "Software\\Vorkel\\VTPath", "DrvPath"), "C:\\Program Files\\Vorkel\\Drivers");
    DWORD type = 0;
    EXPECT_EQ(ProductVersion("C:\\Program Files\\Vorkel\\Telvio\\Telvio.exe", &type), "1.0.0.0");
    EXPECT_EQ(type, VFT_APP);
    EXPECT_EQ(ProductVersion("C:\\WINDOWS\\SYSTEM32\\vtapi.dll", &type), "1.0.0.0");
    EXPECT_EQ(type, VFT_DLL);
    EXPECT_EQ(String(HKEY_CLASSES_ROOT, "CLSID\\{5E1F0C2A-7A51-4C4B-9E55-00C0FFEE0001}\\InprocServer32", ""),
              "C:\\Program Files\\Vorkel\\Telvio\\Intaka.ax");

    std::string hive = Read(HostPath("system.reg")), records = Read(HostPath("version-records.txt"));
    ToolResult second = RunTool(TELVIO_SETUP_PATH, {"--build", build});
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_NE(second.out.find("telvio-setup: 0 changed"), std::string::npos) << second.out;
    EXPECT_EQ(Read(HostPath("system.reg")), hive);
    EXPECT_EQ(Read(HostPath("version-records.txt")), records);

    // A value someone changed is put back, and only that.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vorkel\\Vtpath", 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, "AppPath", 0, REG_SZ, reinterpret_cast<const BYTE*>("X"), 2), ERROR_SUCCESS);
    RegCloseKey(key);
    ToolResult third = RunTool(TELVIO_SETUP_PATH, {"--build", build});
    EXPECT_NE(third.out.find("telvio-setup: 1 changed"), std::string::npos) << third.out;
    EXPECT_EQ(String(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vorkel\\Vtpath", "AppPath"), "C:\\Program Files\\Vorkel\\Telvio");
}

TEST_F(SetupTest, RunsOnTheRealBuildAndRefusesBadArguments) {
    ToolResult real = RunTool(TELVIO_SETUP_PATH, {});
    EXPECT_EQ(real.exitCode, 0) << real.out << real.err;
    EXPECT_EQ(String(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vorkel\\Vtpath", "AppPath"), "C:\\Program Files\\Vorkel\\Telvio");

    ToolResult missing = RunTool(TELVIO_SETUP_PATH, {"--build", HostPath("nothing")});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.err.find("holds no bin/"), std::string::npos);
    EXPECT_EQ(RunTool(TELVIO_SETUP_PATH, {"--frobnicate"}).exitCode, 2);
}

// A prefix that is a file, or that cannot be made, is one clear error and nothing else.
TEST_F(SetupTest, APrefixThatIsAFileOrCannotBeMadeIsOneError) {
    const std::string prefix = std::getenv("TELVIO_PREFIX");
    const std::string file = HostPath("a-file");
    Write(file, "not a folder");
    struct Case {
        std::string path, error;
    } cases[] = {
        {file, "telvio-setup: the prefix " + file + " (TELVIO_PREFIX) is a file, not a folder\n"},
        {file + "/below", "telvio-setup: cannot make the prefix folder " + file + "/below (TELVIO_PREFIX): "},
    };
    const std::string build = FakeBuild();
    for (const Case& c : cases) {
        setenv("TELVIO_PREFIX", c.path.c_str(), 1);
        ToolResult r = RunTool(TELVIO_SETUP_PATH, {"--build", build});
        setenv("TELVIO_PREFIX", prefix.c_str(), 1);
        EXPECT_EQ(r.exitCode, 2) << c.path;
        EXPECT_EQ(r.out, "") << c.path;
        EXPECT_EQ(r.err.rfind(c.error, 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}
