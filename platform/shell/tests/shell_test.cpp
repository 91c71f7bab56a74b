// The special folders in a fresh prefix: their paths, made on request, and a link in them removed as a file.
#include "shell/shlobj.h"
#include "shell/testhooks.h"

#include "testing/Prefix.h"
#include "win32/errors.h"
#include "win32/file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

// Checks the two startup folders through SHGetSpecialFolderPathA: the path it answers, the host
// directory it makes only when asked, and the empty path it leaves on failure. Each Windows path
// is compared with its place under the prefix's drive_c, so both views of a folder are tested
// together. The refusal hook is state outside the fixture, so TearDown clears it for both folders
// before the base class cleans up, even after a failed assertion.
class ShellFolders : public telvio::testing::PrefixTest {
protected:
    void TearDown() override {
        for (int csidl : {CSIDL_STARTUP, CSIDL_COMMON_STARTUP})
            telvio::shell::SetSpecialFolderRefusedForTesting(csidl, false);
        PrefixTest::TearDown();
    }
};

TEST_F(ShellFolders, TheStartupFoldersOfTheUserAndOfAllUsersAreMadeOnRequest) {
    struct Case {
        int csidl;
        const char* path;
        const char* host;
    } cases[] = {
        {CSIDL_STARTUP, "C:\\Documents and Settings\\User\\Start Menu\\Programs\\Startup",
         "drive_c/Documents and Settings/User/Start Menu/Programs/Startup"},
        {CSIDL_COMMON_STARTUP, "C:\\Documents and Settings\\All Users\\Start Menu\\Programs\\Startup",
         "drive_c/Documents and Settings/All Users/Start Menu/Programs/Startup"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.csidl);
        // Starts with other text, so the comparison proves that the call wrote the path.
        char path[MAX_PATH] = "x";
        // Without fCreate the path is answered and nothing is made.
        ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, path, c.csidl, FALSE));
        EXPECT_STREQ(path, c.path);
        // Has to come before the call with TRUE, which makes the folder.
        EXPECT_FALSE(std::filesystem::exists(HostPath(c.host)));
        ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, path, c.csidl, TRUE));
        EXPECT_STREQ(path, c.path);
        EXPECT_TRUE(std::filesystem::is_directory(HostPath(c.host)));
        // Asked again, the folder that exists is no failure.
        EXPECT_TRUE(SHGetSpecialFolderPathA(nullptr, path, c.csidl, TRUE));
    }
}

TEST_F(ShellFolders, UnknownAndRefusedFoldersFailWithAnEmptyPath) {
    char path[MAX_PATH] = "x";
    EXPECT_FALSE(SHGetSpecialFolderPathA(nullptr, path, 0x7777, TRUE));
    EXPECT_STREQ(path, "");
    EXPECT_FALSE(SHGetSpecialFolderPathA(nullptr, nullptr, CSIDL_STARTUP, TRUE));
    telvio::shell::SetSpecialFolderRefusedForTesting(CSIDL_COMMON_STARTUP, true);
    // The buffer is already empty from the first failure, so without this the next check would
    // pass even if nothing were written.
    std::strcpy(path, "x");
    EXPECT_FALSE(SHGetSpecialFolderPathA(nullptr, path, CSIDL_COMMON_STARTUP, TRUE));
    EXPECT_STREQ(path, "");
    EXPECT_TRUE(SHGetSpecialFolderPathA(nullptr, path, CSIDL_STARTUP, TRUE)) << "only the refused one fails";
    telvio::shell::SetSpecialFolderRefusedForTesting(CSIDL_COMMON_STARTUP, false);
    EXPECT_TRUE(SHGetSpecialFolderPathA(nullptr, path, CSIDL_COMMON_STARTUP, TRUE));
}

TEST_F(ShellFolders, ALinkInTheStartupFolderIsRemovedByItsWindowsPathInAnyLetterCase) {
    char path[MAX_PATH];
    ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, path, CSIDL_STARTUP, TRUE));
    const std::string host =
        HostPath("drive_c/Documents and Settings/User/Start Menu/Programs/Startup/Vorkel Tuneway.lnk");
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is deleted.
    std::ofstream(host) << "link";
    // The file was made in mixed case, so on a case-sensitive host only a lookup that ignores case
    // finds it.
    const std::string link = std::string(path) + "\\VORKEL TUNEWAY.LNK";
    EXPECT_TRUE(DeleteFileA(link.c_str()));
    EXPECT_FALSE(std::filesystem::exists(host));
    EXPECT_FALSE(DeleteFileA(link.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

} // namespace
