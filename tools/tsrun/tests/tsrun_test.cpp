// tsrun in a fresh prefix, in virtual time: the card's video input recorded into the growing file while it is
// decoded behind the recording. The file is read by ffprobe and ffmpeg; the decode renderer's pictures are
// found among the file's frames by comparing them with what ffmpeg decodes.
#include "Shell.h"
#include "testing/RunTool.h"

#include <testing/BuildPath.h>
#include <testing/Install.h>
#include <testing/Prefix.h>

#include "sim/signal/TestPicture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <regex>
#include <sys/stat.h>

namespace {

constexpr std::size_t kFrameBytes = 352 * 240; // one grey picture

using tooltest::Shell;

double Number(const std::string& text, const std::string& pattern) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(pattern)))
        return std::numeric_limits<double>::quiet_NaN();
    return std::stod(m[1]);
}

// The frame of [first, last] of the file (display order, as ffmpeg numbers them) that the picture shows: the one
// with the least mean difference of grey levels; -1 when nothing could be read.
int MatchFrame(const std::string& png, const std::string& file, int first, int last) {
    std::string picture = Shell("ffmpeg -v error -i '" + png + "' -f rawvideo -pix_fmt gray -");
    std::string frames = Shell("ffmpeg -v error -i '" + file + "' -vf 'select=between(n\\," + std::to_string(first) +
                               "\\," + std::to_string(last) + ")' -vsync 0 -f rawvideo -pix_fmt gray -");
    if (picture.size() != kFrameBytes || frames.size() < kFrameBytes)
        return -1;
    int best = -1;
    double bestDifference = 1e300;
    for (std::size_t k = 0; (k + 1) * kFrameBytes <= frames.size(); ++k) {
        double difference = 0;
        for (std::size_t i = 0; i < kFrameBytes; ++i)
            difference += std::abs(int(static_cast<unsigned char>(frames[k * kFrameBytes + i])) -
                                   int(static_cast<unsigned char>(picture[i])));
        if (difference < bestDifference) {
            bestDifference = difference;
            best = first + static_cast<int>(k);
        }
    }
    return best;
}

// The frame counter the test picture shows in a saved decode picture; -1 when it cannot be read. The capture
// path places the picture a few pixels off the layout the reader expects, so the reading is tried over small
// shifts.
long FrameCounter(const std::string& png) {
    const std::string pixels = Shell("ffmpeg -v error -i '" + png + "' -f rawvideo -pix_fmt bgr0 -");
    constexpr int kWidth = 352, kHeight = 240;
    if (pixels.size() != std::size_t(kWidth) * kHeight * 4)
        return -1;
    std::vector<std::uint8_t> shifted(pixels.size());
    for (double scale : {720.0 / 704.0, 1.0})
        for (int dy = -6; dy <= 6; ++dy)
            for (int dx = -12; dx <= 12; ++dx) {
                for (int y = 0; y < kHeight; ++y)
                    for (int x = 0; x < kWidth; ++x) {
                        const int sx = std::clamp(static_cast<int>(x * scale) + dx, 0, kWidth - 1);
                        const int sy = std::clamp(y + dy, 0, kHeight - 1);
                        std::memcpy(&shifted[(std::size_t(y) * kWidth + x) * 4],
                                    &pixels[(std::size_t(sy) * kWidth + sx) * 4], 4);
                    }
                telvio::sim::PictureBuffer picture{shifted.data(), kWidth, kHeight, kWidth * 4,
                                                   telvio::sim::PixelFormat::Rgb32};
                const std::string text =
                    telvio::sim::TestPicture::ReadText(picture, telvio::sim::PictureForm::Frame, 0, 2);
                if (text.rfind("FRAME ", 0) == 0 && text.size() > 6 && text.find('?') == std::string::npos)
                    return std::strtol(text.c_str() + 6, nullptr, 10);
            }
    return -1;
}

class TsRun : public telvio::testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        std::string error;
        ASSERT_TRUE(telvio::testing::InstallPrefix(&error)) << error;
        ASSERT_EQ(std::system(("mkdir -p '" + HostPath("drive_c/TS") + "'").c_str()), 0);
    }
    std::string File() { return HostPath("drive_c/TS/Motiva.mpg"); }
};

TEST_F(TsRun, RecordsTheVideoInputAndPlaysBehindLive) {
    const std::string shot = HostPath("behind.png"), seek = HostPath("seek.png");
    auto run = telvio::testing::RunTool(TSRUN_PATH, {"--virtual-time", "--seconds", "30", "--shot-at", "15", shot,
                                                     "--seek-at", "20", "10.0", seek, "--live-edge-at", "24"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("released"), std::string::npos) << run.out;
    const double startedAt = Number(run.out, "CanPlayFile turned 1 at stream time ([0-9.]+) s");
    ASSERT_GT(startedAt, 0.0) << run.out;
    const long frames = static_cast<long>(Number(run.out, "encoded frames ([0-9]+)"));
    EXPECT_GE(frames, 899) << run.out; // 30 s at 29.97

    // The file: an MPEG program stream with MPEG-2 video and MPEG audio, every picture the encoder counted, an
    // I picture every 12.
    const std::string file = File();
    std::string format = Shell("ffprobe -v error -show_entries format=format_name -of csv=p=0 '" + file + "'");
    EXPECT_EQ(format, "mpeg\n");
    std::string streams = Shell("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + file + "'");
    EXPECT_NE(streams.find("mpeg2video"), std::string::npos) << streams;
    EXPECT_TRUE(std::regex_search(streams, std::regex("mp[123]"))) << streams;
    std::string types = Shell("ffprobe -v error -select_streams v -show_entries frame=pict_type -of csv=p=0 '" + file +
                              "' | tr -d '\\n,'");
    EXPECT_EQ(static_cast<long>(types.size()), frames);
    for (std::size_t i = 0; i + 12 < types.size(); i += 12)
        ASSERT_EQ(types.find('I', i), i) << i;

    // Playback started at the start of the file when CanPlayFile turned 1, so the picture shown stays behind
    // live by that much stream time.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(run.out, m, std::regex("shot [^ ]+ at stream [0-9.]+ s, live frames ([0-9]+)")))
        << run.out;
    const long live = std::stol(m[1]);
    const int expected = static_cast<int>(live - startedAt * 29.97);
    const int shown = MatchFrame(shot, file, expected - 30, expected + 30);
    ASSERT_GE(shown, 0);
    EXPECT_NEAR((live - shown) / 29.97, startedAt, 0.5) << "live " << live << " shown " << shown;

    // The device's seek to 10.0 s at 20 s: decoding starts at the group of pictures that holds 10.0 s, 24, and
    // the first picture shown is the one of 10.0 s, 299.
    EXPECT_NE(run.out.find("picture at 10.000 s (00000000): " + seek), std::string::npos) << run.out;
    EXPECT_EQ(MatchFrame(seek, file, 270, 310), 299);

    // The buffer state reads the decoder's real position: it follows the graph's, which is its sound
    // renderer's. The splitter's pins deliver apart, so a picture held until its time holds back no sound: the
    // two stay within a quarter of a second. After the jump to the live edge the position stops at the index's
    // duration, which grows a group of pictures (0.4 s) at a time as the index reads the growing file (a group
    // can be read one turn late, when the writer's turn comes just after the reader's), and the sound there is
    // played as the encoder writes it, multiplexed behind the pictures: there the two may part by up to 1.2 s.
    int compared = 0;
    const std::size_t liveEdge = run.out.find("live edge at ");
    ASSERT_NE(liveEdge, std::string::npos) << run.out;
    std::string rest = run.out;
    std::size_t offset = 0;
    while (std::regex_search(rest, m, std::regex("position ([0-9.]+) s behind [01]  played ([0-9.]+) s"))) {
        const double position = std::stod(m[1]), played = std::stod(m[2]);
        const bool afterJump = offset + static_cast<std::size_t>(m.position(0)) > liveEdge;
        if (played > 1.0) {
            EXPECT_NEAR(position, played, afterJump ? 1.2 : 0.25) << m[0];
            ++compared;
        }
        offset += static_cast<std::size_t>(m.position(0) + m.length(0));
        rest = m.suffix();
    }
    EXPECT_GT(compared, 50);

    // The splitter keeps the rate it is given: double rate is taken by the whole decode graph.
    EXPECT_NE(run.out.find("rate 2.0 set, graph rate 2.00\n"), std::string::npos) << run.out;

    // At the live edge, with the file still growing, the stream never ended.
    EXPECT_NE(run.out.find("caught up with live"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("EC_COMPLETE while recording 0\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("decode event 1\n"), std::string::npos) << run.out; // EC_COMPLETE
}

// "TimeShiftDelay" (seconds) sets how far behind live playback starts: the encoder's stream time, which it
// reports in milliseconds, must pass it first.
TEST_F(TsRun, PlaybackStartsTheConfiguredDelayBehindLive) {
    for (int delay : {4, 8}) {
        auto run = telvio::testing::RunTool(
            TSRUN_PATH, {"--virtual-time", "--seconds", std::to_string(delay + 2), "--delay", std::to_string(delay)});
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        const double startedAt = Number(run.out, "CanPlayFile turned 1 at stream time ([0-9.]+) s");
        EXPECT_GT(startedAt, delay) << run.out;
        EXPECT_LT(startedAt, delay + 0.5) << run.out;
    }
}

// After the 10 MB buffer has wrapped, a seek to 2 s (long overwritten) lands on the oldest safe point: the picture
// shown is the one there, not the one a lap newer that the reserve ahead of the writer holds at that file position.
// The stream time of a picture comes from its frame counter, calibrated by a shot of playback before the wrap.
TEST_F(TsRun, ASeekOlderThanTheBufferLandsOnTheSafeWindow) {
    const std::string shot = HostPath("before.png"), seek = HostPath("seek.png");
    auto run = telvio::testing::RunTool(TSRUN_PATH, {"--virtual-time", "--seconds", "40", "--max-mb", "10", "--shot-at",
                                                     "12", shot, "--seek-at", "30", "2.0", seek});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(run.out, m,
                                  std::regex("shot [^ ]+ at stream [0-9.]+ s, live frames [0-9]+, "
                                             "position ([0-9.]+) s")))
        << run.out;
    const double shotTime = std::stod(m[1]);
    const long shotCounter = FrameCounter(shot);
    ASSERT_GE(shotCounter, 0) << shot;
    // The buffer state of the poll that made the seek: the safe window starts its span behind the total.
    ASSERT_TRUE(std::regex_search(run.out, m,
                                  std::regex("buffer ([0-9.]+) s total ([0-9.]+) s [^\n]*\n(decode event [^\n]*\n)*"
                                             "picture at 2.000 s \\(0+\\): ([^\n]*)\n")))
        << run.out;
    const double buffer = std::stod(m[1]), total = std::stod(m[2]);
    EXPECT_EQ(m[4].str(), seek) << "the paused renderer gave no picture\n" << run.out;
    ASSERT_GT(buffer, 0.0);
    ASSERT_LT(buffer, total - 2.0) << "the buffer has not wrapped";
    const long seekCounter = FrameCounter(seek);
    ASSERT_GE(seekCounter, 0) << seek << "\n" << run.out;
    const double shown = shotTime + (seekCounter - shotCounter) / 29.97;
    EXPECT_NEAR(shown, total - buffer, 1.0) << "counter " << seekCounter << " after " << shotCounter << " at "
                                            << shotTime << " s; window " << total - buffer << " s";
}

// Before the wrap the decode file is switched to one that is missing and to one that is no MPEG stream, then
// back: the Parts' results, the decode chain's filters reused (not rendered again), and playback goes on.
TEST_F(TsRun, ATenMegabyteBufferWrapsAndPlaysOn) {
    std::string junk(600000, '\0');
    for (std::size_t i = 0; i < junk.size(); ++i)
        junk[i] = static_cast<char>((i * 2654435761u) >> 13);
    FILE* f = std::fopen(HostPath("drive_c/TS/Junk.mpg").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(junk.data(), 1, junk.size(), f);
    std::fclose(f);
    auto run =
        telvio::testing::RunTool(TSRUN_PATH, {"--virtual-time", "--seconds", "30", "--max-mb", "10", "--switch-at", "8",
                                              "C:\\TS\\Missing.mpg", "--switch-at", "8", "C:\\TS\\Junk.mpg"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("PlayDecodeFile C:\\TS\\Missing.mpg -> 5\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("PlayDecodeFile C:\\TS\\Junk.mpg -> 2\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("PlayDecodeFile C:\\TS\\Motiva.mpg -> 2\n"), std::string::npos) << run.out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(run.out, m, std::regex("decode filters before (.*)\n"))) << run.out;
    const std::string before = m[1];
    EXPECT_NE(before.find("Audio Renderer"), std::string::npos) << before;
    EXPECT_NE(run.out.find("decode filters after " + before + "\n"), std::string::npos) << run.out;

    // The file stays at its maximum size once it has wrapped; playback goes on across the wrap.
    EXPECT_NE(run.out.find("segments 10485760\n"), std::string::npos) << run.out;
    std::string rest = run.out;
    double firstPlayed = -1, lastPlayed = 0;
    while (std::regex_search(rest, m, std::regex("played ([0-9.]+) s  segments 10485760"))) {
        lastPlayed = std::stod(m[1]);
        if (firstPlayed < 0)
            firstPlayed = lastPlayed;
        rest = m.suffix();
    }
    EXPECT_GT(lastPlayed, firstPlayed + 5.0) << run.out;
    EXPECT_NE(run.out.find("EC_COMPLETE while recording 0\n"), std::string::npos) << run.out;
    struct stat st {};
    ASSERT_EQ(::stat(File().c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 10485760);
    EXPECT_NE(::stat((File() + ".1").c_str(), &st), 0);
}

} // namespace
