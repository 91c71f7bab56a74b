// tsrun under faults, in virtual time: killed while it records (the growing file then holds the stream up to the
// kill, read by ffprobe and by the project's program-stream parser; the earlier files stay whole; the next run
// starts), and a disk that fills while it records (the run ends there, and neither the encoder status nor the
// buffer state claims more than the file holds).
#include "Shell.h"
#include "testing/RunTool.h"

#include <testing/Install.h>
#include <testing/Prefix.h>
#include <win32/testhooks_files.h>

#include "codeckit/MpegPsParser.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>

namespace {

using tooltest::Shell;

std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int ProbedPictures(const std::string& file) {
    return std::atoi(Shell("ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames "
                           "-of csv=p=0 '" +
                           file + "'")
                         .c_str());
}

// Pictures of the file's video as the project's program-stream parser hands its packets over.
long long ParsedPictures(const std::string& file) {
    const std::string data = Bytes(file);
    std::vector<std::uint8_t> video;
    telvio::codeckit::CMpegPsParser parser;
    parser.Push(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                [&](const telvio::codeckit::PesPacket& p) {
                    if (p.streamId >= 0xE0 && p.streamId <= 0xEF)
                        video.insert(video.end(), p.data, p.data + p.size);
                });
    return telvio::codeckit::CountPictures(video.data(), video.size());
}

// tsrun started with its output piped, killed once a poll reports the stream time asked.
struct KilledRun {
    std::string out;
    bool reached = false;
};
KilledRun RunUntilKilled(const std::vector<std::string>& args, double seconds) {
    KilledRun run;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv{const_cast<char*>(TSRUN_PATH)};
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const bool spawned = ::posix_spawn(&pid, TSRUN_PATH, &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    const std::regex stream("stream ([0-9]+) ms");
    // The output arrives poll by poll; a minute of silence means the run is stuck.
    pollfd fd{out[0], POLLIN, 0};
    while (spawned && !run.reached && ::poll(&fd, 1, 60000) > 0) {
        char buffer[4096];
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        run.out.append(buffer, static_cast<size_t>(n));
        for (std::sregex_iterator m(run.out.begin(), run.out.end(), stream), end; m != end; ++m)
            if (std::stod((*m)[1]) >= seconds * 1000)
                run.reached = true;
    }
    if (spawned) {
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    ::close(out[0]);
    return run;
}

class TsRunFaults : public telvio::testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        std::string error;
        ASSERT_TRUE(telvio::testing::InstallPrefix(&error)) << error;
        ASSERT_EQ(std::system(("mkdir -p '" + HostPath("drive_c/TS") + "'").c_str()), 0);
    }
    std::string Host(const std::string& name) { return HostPath("drive_c/TS/" + name); }
};

TEST_F(TsRunFaults, AKillLeavesThePlayableStreamTheEarlierFilesWholeAndTheNextRunStarts) {
    auto earlier =
        telvio::testing::RunTool(TSRUN_PATH, {"--virtual-time", "--seconds", "3", "--file", "C:\\TS\\Earlier.mpg"});
    ASSERT_EQ(earlier.exitCode, 0) << earlier.out << earlier.err;
    std::map<std::string, std::string> kept{{"Earlier.mpg", Bytes(Host("Earlier.mpg"))}};
    ASSERT_GT(kept["Earlier.mpg"].size(), 100000u);

    for (int at : {3, 7}) {
        const std::string name = "Killed" + std::to_string(at) + ".mpg";
        SCOPED_TRACE(name);
        const KilledRun run = RunUntilKilled({"--virtual-time", "--seconds", "60", "--file", "C:\\TS\\" + name}, at);
        ASSERT_TRUE(run.reached) << run.out;
        const std::string file = Host(name);
        const int probed = ProbedPictures(file);
        // Blocks reach the disk as they fill: the stream is there up to the last second before the kill.
        EXPECT_GE(probed, static_cast<int>((at - 1) * 29.97)) << Bytes(file).size() << " bytes";
        EXPECT_NEAR(static_cast<double>(ParsedPictures(file)), probed, 2.0);
        // A kill can land inside a write and leave the last picture short (the kernel stops a write between
        // pages for a fatal signal), as a crash would: every picture before it must decode cleanly. The decoder
        // holds a picture or two back, so the last three are left out.
        const std::string decoded = Shell("ffmpeg -v error -i '" + file + "' -map 0:v -frames:v " +
                                          std::to_string(probed - 3) + " -f null - 2>&1");
        EXPECT_EQ(decoded.find("Invalid"), std::string::npos) << decoded;
        for (const auto& [earlierName, bytes] : kept)
            EXPECT_EQ(Bytes(Host(earlierName)), bytes) << earlierName << " changed";
        kept[name] = Bytes(file);
    }

    // The card, its drivers and the prefix's shared objects are free again for the next run.
    auto next =
        telvio::testing::RunTool(TSRUN_PATH, {"--virtual-time", "--seconds", "3", "--file", "C:\\TS\\Next.mpg"});
    ASSERT_EQ(next.exitCode, 0) << next.out << next.err;
    EXPECT_NE(next.out.find("released"), std::string::npos) << next.out;
    EXPECT_GE(ProbedPictures(Host("Next.mpg")), 60);
    for (const auto& [earlierName, bytes] : kept)
        EXPECT_EQ(Bytes(Host(earlierName)), bytes) << earlierName << " changed";
}

// The disk holds about nine seconds of the stream: the run ends at the first poll after the refusal instead of
// recording 60 s; the last poll's figures are those of the file as it lies on the disk, which ffprobe reads to
// its end.
TEST_F(TsRunFaults, AFullDiskEndsTheRunAndNothingClaimsMoreThanTheFile) {
    telvio::win32::SetDiskFreeSpaceForTesting('C', 4 * 1048576);
    auto run =
        telvio::testing::RunTool(TSRUN_PATH, {"--virtual-time", "--seconds", "60", "--file", "C:\\TS\\Full.mpg"});
    telvio::win32::ClearDiskFreeSpaceForTesting('C');
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(run.out, m, std::regex("the disk refused the recording at stream ([0-9.]+) s")))
        << run.out;
    const double refusedAt = std::stod(m[1]);
    EXPECT_LT(refusedAt, 20.0);
    // The polls from the refusal on: every figure held to the file.
    const std::string file = Host("Full.mpg");
    const double onDisk = ProbedPictures(file) / 29.97;
    EXPECT_GT(onDisk, 5.0);
    const std::regex poll("frames ([0-9]+) inserted [0-9]+ stream ([0-9]+) ms  buffer ([0-9.]+) s total ([0-9.]+) s");
    double lastTotal = 0, lastBuffer = 0;
    for (std::sregex_iterator p(run.out.begin(), run.out.end(), poll), end; p != end; ++p) {
        lastBuffer = std::stod((*p)[3]);
        lastTotal = std::stod((*p)[4]);
    }
    EXPECT_LE(lastTotal, onDisk + 0.05) << run.out;
    EXPECT_LE(lastBuffer, lastTotal);
    EXPECT_NEAR(lastTotal, refusedAt, 0.5);
    const std::string decoded = Shell("ffmpeg -v error -i '" + file + "' -map 0:v -f null - 2>&1");
    EXPECT_EQ(decoded.find("Invalid"), std::string::npos) << decoded;
}

} // namespace
