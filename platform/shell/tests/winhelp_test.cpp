// Help requests without a viewer: each is a line of the prefix's help log, read back as a host file.
#include "shell/winhelp.h"

#include "testing/Prefix.h"
#include "win32/errors.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// Checks that WinHelpA writes one line to the prefix's log for each request it accepts and none
// for one it refuses. Lines reads the log straight from the host side, so what is compared is the
// file itself. The tests cover the fields of a line, refusal without a file name, and four threads
// writing at once.
class WinHelpLog : public telvio::testing::PrefixTest {
protected:
    std::vector<std::string> Lines() const {
        // A log that was never made reads as no lines, which the refusal test relies on.
        std::ifstream in(HostPath("drive_c/WINDOWS/WinHelp.log"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            // getline drops only the line feed, so the carriage return of a Windows line end is
            // taken off here.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            lines.push_back(line);
        }
        return lines;
    }
};

TEST_F(WinHelpLog, EachRequestIsOneLineWithItsCommandDataAndFile) {
    {
        std::ofstream help(HostPath("drive_c/Help.hlp"));
        help << "x";
    }
    EXPECT_TRUE(WinHelpA(nullptr, "C:\\Help.hlp", HELP_FINDER, 0));
    EXPECT_TRUE(WinHelpA(nullptr, "C:\\Help.hlp", HELP_CONTEXTPOPUP, 4711));
    EXPECT_TRUE(WinHelpA(nullptr, "C:\\Missing.hlp", 0x77, 1));
    EXPECT_TRUE(WinHelpA(nullptr, nullptr, HELP_QUIT, 0)) << "quitting names no file";
    // The fields are command, data, file and whether it exists. A command without a name is
    // written in decimal, so 0x77 becomes 119.
    const std::vector<std::string> expected = {
        "HELP_FINDER\t0\tC:\\Help.hlp\tfound",
        "HELP_CONTEXTPOPUP\t4711\tC:\\Help.hlp\tfound",
        "119\t1\tC:\\Missing.hlp\tmissing",
        "HELP_QUIT\t0\t\t",
    };
    EXPECT_EQ(Lines(), expected);
}

TEST_F(WinHelpLog, ARequestWithoutAFileIsRefusedAndNotLogged) {
    SetLastError(0);
    EXPECT_FALSE(WinHelpA(nullptr, nullptr, HELP_CONTEXT, 3));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(WinHelpA(nullptr, "", HELP_FINDER, 0));
    EXPECT_TRUE(Lines().empty());
}

TEST_F(WinHelpLog, RequestsFromSeveralThreadsKeepTheirLinesWhole) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i)
                WinHelpA(nullptr, "C:\\Missing.hlp", HELP_CONTEXT, static_cast<ULONG_PTR>(t * 1000 + i));
        });
    for (auto& thread : threads)
        thread.join();
    const auto lines = Lines();
    // Four threads with 50 requests each; a lost or split line would change the count.
    ASSERT_EQ(lines.size(), 200u);
    for (const auto& line : lines)
        EXPECT_EQ(line.rfind("HELP_CONTEXT\t", 0), 0u) << line;
}

} // namespace
