// The programs a test leaves running are ended at its end: its own children, the programs those started and
// left behind when they ended (the orphan of an ended starter belongs to no one in the host's process tree,
// only to the prefix), and nothing that ran before the test began.
#include "testing/ChildProcess.h"
#include "testing/LeftPrograms.h"

#include "win32/win32.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

namespace {

// Runs until it is killed, once it has set the named event it is given.
TELVIO_CHILD_MAIN(left_running) {
    HANDLE up = argc > 0 ? OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[0]) : nullptr;
    if (up)
        SetEvent(up);
    for (;;)
        Sleep(1000);
}

// Starts a program that runs on and ends at once, as a launcher does.
TELVIO_CHILD_MAIN(starts_and_ends) {
    HANDLE child = argc > 0 ? telvio::testing::StartChild("left_running", argv[0]) : nullptr;
    if (!child)
        return 1;
    CloseHandle(child);
    return 0;
}

bool Runs(DWORD pid) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!process)
        return false;
    const bool runs = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return runs;
}

// The pid of the one program in `now` that is not in `before`.
DWORD NewProgram(const telvio::testing::RunningPrograms& before) {
    DWORD found = 0;
    for (const auto& p : telvio::testing::ProgramsRunningNow())
        if (!before.count(p))
            found = found == 0 ? p.first : ~0u;
    return found;
}

TEST(LeftPrograms, WhatTheTestStartedIsEndedAndWhatRanBeforeStays) {
    HANDLE up = CreateEventA(nullptr, TRUE, FALSE, "LeftProgramsUp");
    ASSERT_NE(up, nullptr);
    const telvio::testing::RunningPrograms atFirst = telvio::testing::ProgramsRunningNow();
    HANDLE earlier = telvio::testing::StartChild("left_running", "LeftProgramsUp");
    ASSERT_NE(earlier, nullptr);
    ASSERT_EQ(WaitForSingleObject(up, INFINITE), WAIT_OBJECT_0);
    const DWORD earlierPid = NewProgram(atFirst);
    ASSERT_NE(earlierPid, 0u);
    ASSERT_NE(earlierPid, ~0u);

    const telvio::testing::RunningPrograms before = telvio::testing::ProgramsRunningNow();
    // A child of ours, and the orphan of a launcher that ended.
    ResetEvent(up);
    HANDLE own = telvio::testing::StartChild("left_running", "LeftProgramsUp");
    ASSERT_NE(own, nullptr);
    ASSERT_EQ(WaitForSingleObject(up, INFINITE), WAIT_OBJECT_0);
    ResetEvent(up);
    HANDLE launcher = telvio::testing::StartChild("starts_and_ends", "LeftProgramsUp");
    ASSERT_NE(launcher, nullptr);
    ASSERT_EQ(WaitForSingleObject(launcher, INFINITE), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(launcher, &code);
    ASSERT_EQ(code, 0u);
    CloseHandle(launcher);
    ASSERT_EQ(WaitForSingleObject(up, INFINITE), WAIT_OBJECT_0);

    const std::vector<std::string> ended = telvio::testing::EndProgramsStartedSince(before);
    EXPECT_EQ(ended.size(), 2u);
    EXPECT_EQ(WaitForSingleObject(own, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(NewProgram(before), 0u) << "the orphan runs on";
    EXPECT_TRUE(Runs(earlierPid)) << "a program that ran before was ended";
    CloseHandle(own);

    EXPECT_EQ(telvio::testing::EndProgramsStartedSince(atFirst).size(), 1u);
    EXPECT_EQ(WaitForSingleObject(earlier, INFINITE), WAIT_OBJECT_0);
    CloseHandle(earlier);
    CloseHandle(up);
}

} // namespace
