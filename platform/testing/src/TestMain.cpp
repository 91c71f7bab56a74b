// Test entry point: runs a child main when asked to, else every test in a temporary prefix of the process, each
// test leaving the process as it found it (TestCleanup.h).
#include "testing/ChildProcess.h"
#include "testing/Prefix.h"
#include "testing/TestCleanup.h"

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    int exitCode = 0;
    // Tests never open a window on a real display.
    ::setenv("TELVIO_DISPLAY", "none", 1);
    // A child inherits its parent's prefix through TELVIO_PREFIX.
    if (telvio::testing::RunChildIfRequested(argc, argv, exitCode))
        return exitCode;
    ::testing::InitGoogleTest(&argc, argv);
    std::string prefix = telvio::testing::MakeTemporaryPrefix();
    telvio::testing::InstallTestCleanup();
    int result = RUN_ALL_TESTS();
    telvio::testing::RemoveTemporaryPrefix(prefix);
    return result;
}
