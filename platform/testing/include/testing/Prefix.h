// Every test process runs in a temporary prefix of its own; PrefixTest gives each test case a fresh one.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace telvio::testing {

// Creates an empty temporary prefix, points this process at it and returns its host path.
std::string MakeTemporaryPrefix();

// Removes a prefix made by MakeTemporaryPrefix (kept when TELVIO_KEEP_PREFIX is set, for debugging).
void RemoveTemporaryPrefix(const std::string& hostPath);

// A temporary prefix for the life of the object (benchmarks and other programs outside the test main).
class ScopedTemporaryPrefix {
public:
    ScopedTemporaryPrefix() : path_(MakeTemporaryPrefix()) {}
    ~ScopedTemporaryPrefix() { RemoveTemporaryPrefix(path_); }
    ScopedTemporaryPrefix(const ScopedTemporaryPrefix&) = delete;
    ScopedTemporaryPrefix& operator=(const ScopedTemporaryPrefix&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

class PrefixTest : public ::testing::Test {
protected:
    void SetUp() override { prefix_ = MakeTemporaryPrefix(); }
    void TearDown() override { RemoveTemporaryPrefix(prefix_); }

    // Host path of a file inside the prefix ("drive_c/x.txt").
    std::string HostPath(const std::string& relative) const { return prefix_ + "/" + relative; }

    std::string prefix_;
};

} // namespace telvio::testing
