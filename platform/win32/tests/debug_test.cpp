#include "win32/debug.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

TEST(DebugOutput, GoesToTheSinkInOrder) {
    telvio::win32::ClearDebugOutputForTesting();
    OutputDebugStringA("ERR: ");
    OutputDebugStringA("CClass::Method -> problem\n");
    OutputDebugStringA(nullptr);
    OutputDebugString("second\n");
    EXPECT_EQ(telvio::win32::DebugOutputForTesting(), "ERR: CClass::Method -> problem\nsecond\n");
    telvio::win32::ClearDebugOutputForTesting();
    EXPECT_EQ(telvio::win32::DebugOutputForTesting(), "");
}

TEST(DebugOutput, MirrorsToStderrOnlyWithTelvioDebug) {
    unsetenv("TELVIO_DEBUG");
    ::testing::internal::CaptureStderr();
    OutputDebugStringA("quiet\n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    setenv("TELVIO_DEBUG", "1", 1);
    ::testing::internal::CaptureStderr();
    OutputDebugStringA("loud\n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "loud\n");
    unsetenv("TELVIO_DEBUG");
}

TEST(DebugOutput, TheSinkKeepsTheMostRecentMegabyte) {
    telvio::win32::ClearDebugOutputForTesting();
    const std::string block(64 * 1024, 'x');
    for (int i = 0; i < 20; ++i)
        OutputDebugStringA(block.c_str());
    OutputDebugStringA("last");
    const std::string sink = telvio::win32::DebugOutputForTesting();
    EXPECT_EQ(sink.size(), 1u << 20);
    EXPECT_EQ(sink.substr(sink.size() - 4), "last");
}
