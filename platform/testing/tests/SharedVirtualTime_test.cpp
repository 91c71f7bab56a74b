// Virtual time shared with a started process: the child begins at its starter's wall clock and tick count, and
// its own driver takes it no more than a step past the starter's clock, however long the child waits.
#include "testing/SharedVirtualTime.h"

#include "testing/ChildProcess.h"
#include "testing/Prefix.h"
#include "testing/VirtualTimeDriver.h"
#include "win32/clock.h"
#include "win32/win32.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace vclock = telvio::win32::clock;

} // namespace

// Writes its tick count and wall clock at its start, then its tick count after five seconds' sleep.
TELVIO_CHILD_MAIN(shared_time_child) {
    if (argc < 1)
        return 2;
    {
        std::ofstream out(argv[0]);
        out << GetTickCount() << " " << vclock::WallNanoseconds() << "\n";
    }
    Sleep(5000);
    std::ofstream(argv[0], std::ios::app) << GetTickCount() << "\n";
    return 0;
}

namespace {

class SharedVirtualTime : public telvio::testing::PrefixTest {
protected:
    static std::vector<std::string> Lines(const std::string& path) {
        std::vector<std::string> lines;
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    template <class Condition> static bool WaitFor(Condition condition, int seconds) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
};

TEST_F(SharedVirtualTime, AStartedProcessTakesOverTheClockAndStaysWithinAStepOfIt) {
    vclock::EnableVirtualTimeForTesting(1'800'000'000LL * 1'000'000'000LL);
    ASSERT_TRUE(telvio::testing::ShareVirtualTime());
    const DWORD tick = GetTickCount();
    const std::int64_t wall = vclock::WallNanoseconds();
    const std::string file = HostPath("child.txt");
    const HANDLE child = telvio::testing::StartChild("shared_time_child", file);
    ASSERT_TRUE(child);
    ASSERT_TRUE(WaitFor([&] { return !Lines(file).empty(); }, 30));
    unsigned long childTick = 0;
    long long childWall = 0;
    ASSERT_EQ(std::sscanf(Lines(file)[0].c_str(), "%lu %lld", &childTick, &childWall), 2);
    // This process's time stands still: the child starts where it stands.
    EXPECT_EQ(childTick, tick);
    EXPECT_EQ(childWall, wall);
    // ...and cannot sleep its five seconds away meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Lines(file).size(), 1u);
    EXPECT_NE(WaitForSingleObject(child, 0), WAIT_OBJECT_0);

    // A driver here, held back by the child's clock in turn, moves both on.
    telvio::testing::VirtualTimeDriverOptions options;
    options.limit = &telvio::testing::SharedVirtualTimeLimit;
    telvio::testing::VirtualTimeDriver driver(options);
    driver.Start();
    EXPECT_TRUE(WaitFor([&] { return WaitForSingleObject(child, 0) == WAIT_OBJECT_0; }, 60));
    driver.Stop();
    DWORD code = 99;
    GetExitCodeProcess(child, &code);
    CloseHandle(child);
    EXPECT_EQ(code, 0u);
    const std::vector<std::string> lines = Lines(file);
    ASSERT_EQ(lines.size(), 2u);
    const unsigned long after = std::stoul(lines[1]);
    EXPECT_GE(after - childTick, 5000u);
    EXPECT_LT(after - childTick, 5100u) << "the child slept far beyond its five seconds";
    EXPECT_GE(GetTickCount() + 20, after) << "the child ran ahead of this process";
    telvio::testing::StopSharingVirtualTime();
}

} // namespace
