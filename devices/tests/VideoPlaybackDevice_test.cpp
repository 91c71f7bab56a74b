// The playback device over the card and the installed filters, in virtual time: a recording made through its
// own recording path played to its end (positions, rewind, end notices on the user-interface thread), the way
// back to live video at the kept channel and on to the file again, seeking, the screen-saver and power values,
// what it refuses, and bad files that leave nothing half built.
#include "PlaybackDeviceFixture.h"

#include "user/screen.h"

#include <fstream>
#include <thread>

namespace {

using namespace playbacktest;

class Playback : public PlaybackDeviceTest {
protected:
    // A text line of the station's picture as a screenshot of the video window shows a recording of it: the
    // whole field, scaled to the window. The scalings move the lines a little, so nearby placements are tried.
    static std::string FileTextShown(const telvio::gdi::Surface& shot, int line) {
        const std::ptrdiff_t pitch =
            reinterpret_cast<const std::uint8_t*>(shot.Row(1)) - reinterpret_cast<const std::uint8_t*>(shot.Row(0));
        auto* shown =
            reinterpret_cast<std::uint8_t*>(const_cast<std::uint32_t*>(shot.Row(kWindow.top))) + 4 * kWindow.left;
        const int width = kWindow.right - kWindow.left;
        std::string last;
        for (int dy : {0, 2, 4, 6, 8}) {
            for (int lines : {480, 484, 486, 488, 476}) {
                telvio::sim::PictureBuffer picture{shown + dy * pitch, width, lines, pitch,
                                                   telvio::sim::PixelFormat::Rgb32};
                for (auto form : {telvio::sim::PictureForm::Frame, telvio::sim::PictureForm::Field}) {
                    last = telvio::sim::TestPicture::ReadText(picture, form, 0, line);
                    if (!last.empty() && last.find('?') == std::string::npos)
                        return last;
                }
            }
        }
        return last;
    }
};

TEST_F(Playback, ARecordingPlaysToItsEndThenRewindsAndTellsEachRegisteredWindowOnce) {
    Live(3);
    const CString file = Record("three.avi", 3);
    ASSERT_TRUE(std::filesystem::exists(Host("three.avi")));

    pb_->Load(file);
    EXPECT_TRUE(pb_->IsPlaybackMode());
    EXPECT_TRUE(pb_->IsVideoPresent());
    EXPECT_FALSE(pb_->IsStill());
    EXPECT_EQ(pb_->GetFilename(), file);
    EXPECT_NEAR(pb_->GetDuration(), 3.0, 0.2);
    log_.Clear();

    pb_->Start();
    Show(1000);
    auto shot = Shot("playing.png");
    ASSERT_NE(shot, nullptr);
    EXPECT_EQ(FileTextShown(*shot, 0), "METRO 3") << HostPath("playing.png");

    auto ended = [&] {
        for (const auto& e : log_.Positions())
            if (e.ended)
                return true;
        return false;
    };
    ASSERT_TRUE(PumpUntil(ended, 5000));
    Show(100);

    const auto positions = log_.Positions();
    ASSERT_GE(positions.size(), 3u);
    const size_t reports = positions.size() - 2;
    EXPECT_NEAR(static_cast<int>(reports), 6, 1);
    double last = -1;
    for (size_t i = 0; i < reports; ++i) {
        EXPECT_EQ(positions[i].ended, 0);
        EXPECT_GT(positions[i].position, last);
        last = positions[i].position;
    }
    // The rewind's position, then the end; both, like every report, on the user-interface thread.
    EXPECT_EQ(positions[reports].position, 0.0);
    EXPECT_EQ(positions[reports].ended, 0);
    EXPECT_EQ(positions[reports + 1].position, 0.0);
    EXPECT_EQ(positions[reports + 1].ended, 1);
    for (const auto& e : positions)
        EXPECT_EQ(e.thread, GetCurrentThreadId());
    for (auto w : controllers_)
        EXPECT_EQ(EndNotices()[w], 1);
    EXPECT_EQ(pb_->GetPosition(), 0.0);
}

} // namespace
