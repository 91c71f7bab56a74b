// tsrun in a fresh prefix: 30 s of stream recorded into the growing file while it is decoded behind the
// recording; the file is then read by ffprobe.
#include "RunTool.h"

#include <testing/BuildPath.h>
#include <testing/Prefix.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sys/stat.h>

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

namespace {

TEST_F(TsRun, ATenMegabyteBufferWrapsAndPlaysOn) {
    auto setup = tooltest::RunTool(TELVIO_SETUP_PATH, {"--build", telvio::testing::BuildPath(".")});
    ASSERT_EQ(setup.exitCode, 0) << setup.err;
    ASSERT_EQ(std::system(("mkdir -p '" + HostPath("drive_c/TS") + "'").c_str()), 0);
    auto run = tooltest::RunTool(TSRUN_PATH, {"--seconds", "30", "--max-mb", "10"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    // The file stays at its maximum size once it has wrapped; playback goes on across the wrap.
    EXPECT_NE(run.out.find("segments 10485760\n"), std::string::npos) << run.out;
    std::smatch m;
    std::string rest = run.out;
    double lastPlayed = 0;
    while (std::regex_search(rest, m, std::regex("played ([0-9.]+) s  segments 10485760"))) {
        lastPlayed = std::stod(m[1]);
        rest = m.suffix();
    }
    EXPECT_GT(lastPlayed, 0.0) << run.out;
    struct stat st {};
    ASSERT_EQ(::stat(HostPath("drive_c/TS/Motiva.mpg").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 10485760);
    EXPECT_NE(::stat(HostPath("drive_c/TS/Motiva.mpg.1").c_str(), &st), 0);
}

} // namespace
