/*
 * Checks that debug strings are joined in call order in an in-process sink, are copied to stderr
 * when TELVIO_DEBUG is set, and are trimmed at the front once the sink passes one megabyte. The
 * sink is shared by the whole process, so a test that compares its contents clears it first.
 */
#include "win32/debug.h"

#include <gtest/gtest.h>

#include <algorithm>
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

    // The variable changes between two calls in one process, so its value must not be remembered
    // from the first call.
    setenv("TELVIO_DEBUG", "1", 1);
    ::testing::internal::CaptureStderr();
    OutputDebugStringA("loud\n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "loud\n");
    unsetenv("TELVIO_DEBUG");
}

TEST(DebugOutput, TheSinkKeepsTheMostRecentMegabyte) {
    telvio::win32::ClearDebugOutputForTesting();
    // Twenty blocks of 64 KiB make 1,310,720 bytes, more than the 1,048,576 kept, so old text has
    // to go before "last" is looked for.
    const std::string block(64 * 1024, 'x');
    for (int i = 0; i < 20; ++i)
        OutputDebugStringA(block.c_str());
    OutputDebugStringA("last");
    const std::string sink = telvio::win32::DebugOutputForTesting();
    EXPECT_EQ(sink.size(), 1u << 20);
    EXPECT_EQ(sink.substr(sink.size() - 4), "last");
}

// However much was written, the sink is exactly the last megabyte of it, in order (lines of their own number).
TEST(DebugOutput, TheLastMegabyteHoldsPastTwiceTheLimit) {
    telvio::win32::ClearDebugOutputForTesting();
    std::string all;
    int line = 0;
    // The checkpoints are in KiB: 900 is below the limit, 1300 is past it, 2100 is just past twice
    // and 5000 is nearly five times. Since the lines differ, text dropped or repeated in the wrong
    // place shows up, which a run of one letter would hide.
    for (size_t checkpoint : {size_t{900} << 10, size_t{1300} << 10, size_t{2100} << 10, size_t{5000} << 10}) {
        while (all.size() < checkpoint) {
            const std::string text = "line " + std::to_string(line++) + "\n";
            OutputDebugStringA(text.c_str());
            all += text;
        }
        const size_t kept = std::min(all.size(), size_t{1} << 20);
        EXPECT_EQ(telvio::win32::DebugOutputForTesting(), all.substr(all.size() - kept)) << checkpoint;
    }
    telvio::win32::ClearDebugOutputForTesting();
}
