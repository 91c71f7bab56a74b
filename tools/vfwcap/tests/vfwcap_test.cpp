// vfwcap in an installed prefix on the NT family (where the capture driver loads), in virtual time shared with
// the tool: a capture with a sound format given as RATExBITSxCHANNELS (read by ffprobe), a preview in a window
// that ends after its seconds whatever the format, and bad arguments refused with one line that names them.
#include "testing/Install.h"
#include "testing/Prefix.h"
#include "testing/Probe.h"
#include "testing/RunTool.h"
#include "testing/SharedVirtualTime.h"
#include "testing/SyncMarks.h"
#include "testing/VirtualTimeDriver.h"
#include "win32/clock.h"
#include "win32/testhooks_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using telvio::testing::RunTool;
using telvio::testing::ToolResult;

class Vfwcap : public telvio::testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        std::string error;
        ASSERT_TRUE(telvio::testing::InstallPrefix(&error)) << error;
        telvio::win32::SetWindows95ForTesting(false);
    }

    // The tool run in this process's virtual time, moved on while it runs.
    ToolResult Run(const std::vector<std::string>& args) {
        telvio::win32::clock::EnableVirtualTimeForTesting();
        EXPECT_TRUE(telvio::testing::ShareVirtualTime());
        telvio::testing::VirtualTimeDriverOptions options;
        options.limit = &telvio::testing::SharedVirtualTimeLimit;
        telvio::testing::VirtualTimeDriver driver(options);
        driver.Start();
        ToolResult r = RunTool(VFWCAP_PATH, args);
        driver.Stop();
        telvio::testing::StopSharingVirtualTime();
        return r;
    }
};

TEST_F(Vfwcap, CapturesWithTheSoundFormatGivenAsRateBitsAndChannels) {
    const ToolResult r = Run({"--audio", "44100x16x2", "--seconds", "2", "--avi", "C:\\cap.avi"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string file = HostPath("drive_c/cap.avi");
    EXPECT_EQ(telvio::testing::RunCommand("ffprobe -v error -select_streams a:0 -show_entries "
                                          "stream=sample_rate,channels,bits_per_sample -of csv=p=0 '" +
                                          file + "'"),
              "44100,2,16\n");
    const int frames = std::atoi(telvio::testing::RunCommand("ffprobe -v error -select_streams v:0 -count_frames "
                                                             "-show_entries stream=nb_read_frames -of csv=p=0 '" +
                                                             file + "'")
                                     .c_str());
    EXPECT_GE(frames, 25) << "two seconds at 15 frames a second";
}

// The preview's frames come faster than a YUY2 picture is drawn, so the window's queue never empties: the
// seconds still end it.
TEST_F(Vfwcap, APreviewEndsAfterItsSecondsInEveryFormat) {
    for (const char* format : {"yuy2", "rgb24"}) {
        SCOPED_TRACE(format);
        const ToolResult r =
            Run({"--window", "--format", format, "--size", "640x480", "--rate", "30", "--seconds", "3"});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("preview in the window"), std::string::npos) << r.out;
    }
}

// At log-off (SIGTERM) the driver lets the card go under a running preview: the program ends by itself, soon,
// with 0, and says at most once that a frame did not come.
TEST_F(Vfwcap, APreviewEndedByTheSessionEndsTheProgramWithOneLineAtMost) {
    telvio::win32::clock::EnableVirtualTimeForTesting();
    ASSERT_TRUE(telvio::testing::ShareVirtualTime());
    telvio::testing::VirtualTimeDriverOptions options;
    options.limit = &telvio::testing::SharedVirtualTimeLimit;
    telvio::testing::VirtualTimeDriver driver(options);
    driver.Start();
    ::setenv("TELVIO_DEBUG", "1", 1); // the session says on stderr when it had to end the program
    telvio::testing::ToolProcess tool(VFWCAP_PATH, {"--window", "--channel", "3"});
    ::unsetenv("TELVIO_DEBUG");
    const bool previewing = tool.WaitForOutput("preview in the window");
    tool.Signal(SIGTERM);
    const ToolResult r = tool.Wait();
    driver.Stop();
    telvio::testing::StopSharingVirtualTime();
    ASSERT_TRUE(previewing) << r.out << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    std::size_t lines = 0;
    for (std::size_t at = r.out.find("gave no frame"); at != std::string::npos;
         at = r.out.find("gave no frame", at + 1))
        ++lines;
    EXPECT_LE(lines, 1u) << r.out;
    EXPECT_EQ(r.err.find("did not end by itself"), std::string::npos) << r.err;
}

// The source and picture dialogs stand over a running preview: what they change is seen behind them.
TEST_F(Vfwcap, ThePreviewRunsBehindTheSourceAndPictureDialogs) {
    for (const char* dialog : {"source", "picture"}) {
        SCOPED_TRACE(dialog);
        const ToolResult r = Run({"--window", "--dialog", dialog, "--answer", "ok", "--seconds", "1"});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        const std::size_t at = r.out.find("preview behind the dialog: ");
        ASSERT_NE(at, std::string::npos) << r.out;
        EXPECT_GE(std::atoi(r.out.c_str() + at + std::strlen("preview behind the dialog: ")), 3) << r.out;
        EXPECT_NE(r.out.find("dialog " + std::string(dialog) + ": closed"), std::string::npos) << r.out;
    }
}

// A minute of 30 frames a second with sound from a station that flashes white and clicks at the same moment
// each second, in both ways the card hands over frames (the block the driver converts, the YUY2 buffers it
// fills). Pictures come a frame time apart, so a flash shows in the first picture taken after it and the offset
// moves across one frame time as the seconds pass the pictures; beyond that it must not move (no drift, no frame
// pulled back), and it stays around the middle of that frame time, whichever field the capture started on.
class VfwcapSync : public Vfwcap, public ::testing::WithParamInterface<const char*> {};

TEST_P(VfwcapSync, AMinuteWithSoundStaysInStepByContent) {
    const std::string world = HostPath("signal/world.ini");
    std::filesystem::create_directories(std::filesystem::path(world).parent_path());
    std::ofstream(world) << "[station]\nname = MARKS\nfrequency = 55.25 MHz\nstandard = ntsc-m\nsound = stereo\n"
                            "sync = 1\n";
    const ToolResult r = Run({"--channel", "2", "--format", GetParam(), "--size", "320x240", "--rate", "30",
                              "--seconds", "60", "--audio", "44100x16x2", "--avi", "C:\\sync.avi"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("1798 frames, 0 dropped"), std::string::npos) << r.out;
    const double frame = 0.033367;
    const telvio::testing::SyncMarks m =
        telvio::testing::FindSyncMarks(HostPath("drive_c/sync.avi"), "1000000/33367", HostPath("sync"));
    const auto pairs = telvio::testing::PairSyncMarks(m, frame);
    ASSERT_GE(pairs.size(), 58u) << m.clicks.size() << " clicks, " << m.pictures.size() << " flashes";
    std::string offsets;
    double least = 1, most = -1;
    for (const auto& p : pairs) {
        const double d = p.click - p.picture;
        offsets += " " + std::to_string(static_cast<int>(std::lround(d * 1000)));
        least = std::min(least, d);
        most = std::max(most, d);
    }
    SCOPED_TRACE("sound minus picture, ms:" + offsets);
    EXPECT_LT(most - least, frame + 0.003);
    EXPECT_LT(std::max(std::abs(least), std::abs(most)), frame);
    EXPECT_LT(std::abs(least + most) / 2, frame / 4) << "centred a field off";
}

INSTANTIATE_TEST_SUITE_P(HandOvers, VfwcapSync, ::testing::Values("rgb24", "yuy2"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// A YUY2 grab's right edge is the picture's: at sizes whose prescaled width is odd the card copies one column
// past it, the second pixel of the last pair. Read from the BMP by ImageMagick: in the colour bars' rows (the top
// quarter, whose last bar runs to the edge; a marker moves below them) the last two pixels match the bar.
TEST_F(Vfwcap, AYuy2GrabShowsThePictureUpToItsRightEdge) {
    for (const char* size : {"320x240", "160x120", "640x480"}) {
        SCOPED_TRACE(size);
        const ToolResult r = Run({"--format", "yuy2", "--size", size, "--channel", "3", "--bmp", "C:\\grab.bmp"});
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        const std::string file = HostPath("drive_c/grab.bmp");
        const int width = std::atoi(size), height = std::atoi(std::strchr(size, 'x') + 1);
        const std::string rgb = telvio::testing::RunCommand("convert '" + file + "' -depth 8 rgb:-");
        ASSERT_EQ(rgb.size(), static_cast<size_t>(width) * height * 3) << file;
        const auto unlike = [](const unsigned char* a, const unsigned char* b) {
            return std::abs(a[0] - b[0]) > 16 || std::abs(a[1] - b[1]) > 16 || std::abs(a[2] - b[2]) > 16;
        };
        int wrong = 0;
        for (int y = 0; y < height / 4; ++y) {
            const auto* row = reinterpret_cast<const unsigned char*>(rgb.data()) + static_cast<size_t>(y) * width * 3;
            for (int x = width - 2; x < width; ++x)
                wrong += unlike(row + 3 * x, row + 3 * (width - 4));
        }
        EXPECT_EQ(wrong, 0) << "pixels of the last two columns unlike the picture beside them: " << file;
    }
}

TEST_F(Vfwcap, ABadArgumentIsOneLineThatNamesIt) {
    struct Case {
        std::vector<std::string> args;
        const char* named; // what the line names
    };
    const Case cases[] = {
        {{"--audio", "44100x16"}, "--audio"},
        {{"--audio", "44100x16x2x1"}, "--audio"},
        {{"--audio", "44100x12x2"}, "--audio"},
        {{"--audio", "-44100x16x2"}, "--audio"},
        {{"--audio", "99999999999999999999x16x2"}, "--audio"},
        {{"--size", "320"}, "--size"},
        {{"--size", "320x0"}, "--size"},
        {{"--driver", "one"}, "--driver"},
        {{"--driver", "10"}, "--driver"},
        {{"--rate", "0"}, "--rate"},
        {{"--seconds", "2.5"}, "--seconds"},
        {{"--seconds"}, "--seconds"},
        {{"--channel", "3x"}, "--channel"},
        {{"--format", "mpeg"}, "--format"},
        {{"--sound", "loud"}, "--sound"},
        {{"--seconds", "2", "--frames", "5"}, "--frames"},
        {{"--bogus"}, "--bogus"},
    };
    for (const Case& c : cases) {
        const ToolResult r = RunTool(VFWCAP_PATH, c.args);
        SCOPED_TRACE(::testing::PrintToString(c.args));
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
    }
}

} // namespace
