// The tool runner the tests share: what a tool writes and its exit code are collected however long it stays
// silent, and a child it leaves behind does not hold the caller.
#include "testing/RunTool.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

using telvio::testing::RunTool;
using telvio::testing::ToolResult;

// Eleven seconds of silence: past the ten after which the runner once stopped reading and handed back an exit
// code with no output.
TEST(RunTool, CollectsWhatASlowToolWritesAfterALongSilence) {
    const ToolResult r = RunTool("/bin/sh", {"-c", "echo early; sleep 11; echo late; echo failed >&2; exit 3"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.out, "early\nlate\n");
    EXPECT_EQ(r.err, "failed\n");
}

// The child holds both outputs open for half a minute; the runner returns once the tool itself has ended, with
// everything the tool wrote, and leaves the child running.
TEST(RunTool, ReturnsWhenTheToolEndsThoughItsChildHoldsTheOutputsOpen) {
    const ToolResult r = RunTool("/bin/sh", {"-c", "sleep 30 & echo $!; head -c 300000 /dev/zero | tr '\\0' x"});
    EXPECT_EQ(r.exitCode, 0);
    const size_t line = r.out.find('\n');
    ASSERT_NE(line, std::string::npos) << r.out;
    EXPECT_EQ(r.out.size() - line - 1, 300000u);
    const pid_t child = static_cast<pid_t>(std::stol(r.out.substr(0, line)));
    ASSERT_GT(child, 0);
    EXPECT_EQ(::kill(child, 0), 0) << "the child had ended before the runner returned";
    ::kill(child, SIGKILL);
}
