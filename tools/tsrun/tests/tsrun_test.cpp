// tsrun in a fresh prefix: 30 s of stream recorded into the growing file while it is decoded behind the
// recording; the file is then read by ffprobe.
#include "RunTool.h"

#include <testing/BuildPath.h>
#include <testing/Prefix.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

namespace {

std::string Shell(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    char buffer[4096];
    size_t n;
    while (p && (n = fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    if (p)
        pclose(p);
    return out;
}

class TsRun : public telvio::testing::PrefixTest {};

TEST_F(TsRun, RecordsThirtySecondsAndDecodesBehind) {
    auto setup = tooltest::RunTool(TELVIO_SETUP_PATH, {"--build", telvio::testing::BuildPath(".")});
    ASSERT_EQ(setup.exitCode, 0) << setup.err;
    ASSERT_EQ(std::system(("mkdir -p '" + HostPath("drive_c/TS") + "'").c_str()), 0);
    auto run = tooltest::RunTool(TSRUN_PATH, {"--seconds", "30"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("CanPlayFile 1"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("decoding from stream time"), std::string::npos) << run.out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(run.out, m, std::regex("encoded frames ([0-9]+)"))) << run.out;
    long frames = std::stol(m[1]);
    EXPECT_GE(frames, 899); // 30 s at 29.97

    std::string file = HostPath("drive_c/TS/Motiva.mpg");
    std::string format = Shell("ffprobe -v error -show_entries format=format_name:stream=codec_name -of csv=p=0 '" +
                               file + "'");
    EXPECT_NE(format.find("mpeg2video"), std::string::npos) << format;
    std::string types = Shell("ffprobe -v error -select_streams v -show_entries frame=pict_type -of csv=p=0 '" +
                              file + "' | tr -d '\\n,'");
    EXPECT_EQ(static_cast<long>(types.size()), frames);
    for (std::size_t i = 0; i + 12 < types.size(); i += 12)
        ASSERT_EQ(types.find('I', i), i) << i;
}

} // namespace
