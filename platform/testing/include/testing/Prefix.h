// Every test process runs in a temporary prefix of its own; PrefixTest gives each test case a fresh one.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace telvio::testing {

// Creates an empty temporary prefix, points this process at it and returns its host path.
std::string MakeTemporaryPrefix();

// Removes a prefix made by MakeTemporaryPrefix (kept when TELVIO_KEEP_PREFIX is set, for debugging).
void RemoveTemporaryPrefix(const std::string& hostPath);

class PrefixTest : public ::testing::Test {
protected:
    void SetUp() override { prefix_ = MakeTemporaryPrefix(); }
    void TearDown() override { RemoveTemporaryPrefix(prefix_); }

    // Host path of a file inside the prefix ("drive_c/x.txt").
    std::string HostPath(const std::string& relative) const { return prefix_ + "/" + relative; }

    std::string prefix_;
};

} // namespace telvio::testing
