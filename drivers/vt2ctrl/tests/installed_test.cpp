// The driver as the install step leaves it: the kernel finds it through its Services key, after the display
// card's drivers, and the card's device answers through "\\.\VOVIVA2" with no test loading anything.
#include "vt2ctrl/vt2ctrl.h"

#include "win32/win32.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

TEST(InstalledVt2ctrl, OpensThroughItsServiceKeyAndAnswers) {
    const std::filesystem::path build = std::filesystem::path(TELVIO_SETUP_PATH).parent_path().parent_path();
    const std::string command =
        "\"" + std::string(TELVIO_SETUP_PATH) + "\" --build \"" + build.string() + "\" >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);

    HANDLE device = CreateFileA(VT2CTRL_USER_NAME, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE) << GetLastError();
    ULONG zero = 0, size = 0;
    DWORD returned = 0;
    ASSERT_TRUE(
        DeviceIoControl(device, IOCTL_VT2CTRL_AREA_SIZE, &zero, sizeof zero, &size, sizeof size, &returned, nullptr));
    EXPECT_EQ(returned, sizeof size);
    EXPECT_EQ(size, 212u);
    CloseHandle(device);
}

} // namespace
