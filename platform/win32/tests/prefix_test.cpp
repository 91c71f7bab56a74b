/*
 * Checks that the last error belongs to its thread and that a prefix is set up, exported through
 * the environment and mapped to drive letters.
 */
#include "testing/Prefix.h"
#include "win32/errors.h"
#include "win32/prefix.h"

#include <cstdlib>
#include <filesystem>
#include <thread>

using telvio::testing::PrefixTest;

TEST(LastError, IsPerThread) {
    SetLastError(ERROR_ACCESS_DENIED);
    // Starts as 1, so the 0 expected must come from the new thread, which has set no error.
    DWORD other = 1;
    std::thread([&] { other = GetLastError(); }).join();
    EXPECT_EQ(other, static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST_F(PrefixTest, PrefixHasDriveCAndIsExportedToChildren) {
    EXPECT_EQ(telvio::win32::PrefixRoot(), prefix_);
    EXPECT_TRUE(std::filesystem::is_directory(prefix_ + "/drive_c"));
    EXPECT_EQ(std::string(std::getenv("TELVIO_PREFIX")), prefix_);
    EXPECT_EQ(telvio::win32::DriveRoot('C'), prefix_ + "/drive_c");
    EXPECT_EQ(telvio::win32::DriveRoot('z'), "/");
    EXPECT_EQ(telvio::win32::WindowsPathFromHost("/tmp/a b"), "Z:\\tmp\\a b");
}
