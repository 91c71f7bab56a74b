// What the caption tests share: a temporary prefix in virtual time, files of drive C read and written from the
// host side, the traces since the test began, and messages as the parser sends them.
#pragma once

#include "CCCommandMsg.h"
#include "CCFontMsg.h"
#include "CCTextMsg.h"

#include "messaging/Receiver.h"
#include "testing/Prefix.h"
#include "win32/clock.h"
#include "win32/debug.h"

#include "mfc/CString.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace cctest {

class CaptionTest : public telvio::testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        if (!telvio::win32::clock::IsVirtualTime())
            telvio::win32::clock::EnableVirtualTimeForTesting();
        telvio::win32::ClearDebugOutputForTesting();
    }
    std::string Host(const std::string& nameOnC) const { return HostPath("drive_c/" + nameOnC); }
    std::string ReadFile(const std::string& nameOnC) const {
        std::ifstream in(Host(nameOnC), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void WriteFile(const std::string& nameOnC, const std::string& content) const {
        std::ofstream(Host(nameOnC), std::ios::binary) << content;
    }
    static bool Traced(const std::string& text) {
        return telvio::win32::DebugOutputForTesting().find(text) != std::string::npos;
    }
    static void Advance(int milliseconds) {
        telvio::win32::clock::AdvanceVirtualTimeForTesting(static_cast<std::int64_t>(milliseconds) * 1000000);
    }
};

inline void SendText(CReceiver& r, const std::string& text) {
    CCCTextMsg m(CString(text.data(), static_cast<int>(text.size())));
    r.Receive(&m);
}
inline void SendCommand(CReceiver& r, int command, int row = 15) {
    CCCCommandMsg m(command, row);
    r.Receive(&m);
}
inline void SendFont(CReceiver& r, bool underline, bool italic, bool flash, int foreground, int background = 7) {
    CCCFontMsg m(underline, italic, flash, foreground, background);
    r.Receive(&m);
}

// The text an independent reader gets from an RTF file: unrtf's text output without its header lines; empty,
// with the reason in *skip, when the reader is not installed.
inline std::string RtfAsText(const std::string& hostPath, std::string* skip) {
    if (std::system("command -v unrtf >/dev/null 2>&1") != 0) {
        *skip = "unrtf is not installed";
        return {};
    }
    const std::string command = "unrtf --text '" + hostPath + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        *skip = "unrtf did not start";
        return {};
    }
    std::string out;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    pclose(pipe);
    std::string text;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("###", 0) != 0 && line.rfind("-----", 0) != 0)
            text += line + "\n";
    return text;
}

} // namespace cctest
