// Snapshots in the running program: the picture written as BMP or JPEG at the chosen size and read back by
// ImageMagick and djpeg, now or after its delay, with the shutter run before the name shows; a width whose rows
// need padding gives a straight picture; and the two-pass scaler's weights.
#include "OverlayItems.h"
#include "ProgramFixture.h"

#include "2PassScale.h"
#include "BilinearFilter.h"
#include "DataRGBTRIPLE.h"

#include "SnapShotOverlay.h"
#include "SnapShotShutterOverlay.h"
#include "SnapshotDelayOverlay.h"
#include "SnapshotSettings.h"
#include "VideoPlaybackDevice.h"
#include "messaging/PlaybackMessages.h"
#include "testing/Drives.h"

#include <cmath>
#include <cstdio>

namespace {

using namespace programtest;
using Scaler = C2PassScale<CBilinearFilter, CDataRGBTRIPLE>;

// ---- the scaler and the picture rules, without the program ----

TEST(SnapshotScaler, TheSameSizeCopiesEveryPixel) {
    std::vector<BYTE> picture(7 * 5 * 3);
    for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = static_cast<BYTE>(i * 37);
    std::unique_ptr<BYTE[]> out(CCommand::ScaleTo(picture.data(), 7, 5, 7, 5));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::memcmp(out.get(), picture.data(), picture.size()), 0);
}

TEST(SnapshotScaler, HalvingBlendsFiveAndDoublingThreeSourcePixels) {
    Scaler scaler;
    // Halving: support 2, window 5, weights 0.5 x (1 - 0.5 x |distance|) normalised.
    std::unique_ptr<Scaler::LineContribType> half(scaler.BuildContributions(8, 16, 0.5));
    EXPECT_EQ(half->WindowSize, 5u);
    const auto& row = half->ContribRow[3]; // centre 6
    EXPECT_EQ(row.Left, 4);
    EXPECT_EQ(row.Right, 8);
    const double raw[5] = {0.0, 0.25, 0.5, 0.25, 0.0};
    for (int k = 0; k < 5; ++k)
        EXPECT_NEAR(row.Weights[k], raw[k], 1e-12) << k;
    // Doubling: window 3, output u takes the source around u / 2 with 1 - |u / 2 - k|.
    std::unique_ptr<Scaler::LineContribType> twice(scaler.BuildContributions(16, 8, 2.0));
    EXPECT_EQ(twice->WindowSize, 3u);
    const auto& odd = twice->ContribRow[5]; // centre 2.5
    EXPECT_EQ(odd.Left, 2) << "four reached, one more than the window: the first moves up";
    EXPECT_EQ(odd.Right, 4);
    EXPECT_NEAR(odd.Weights[0], 0.5, 1e-12);
    EXPECT_NEAR(odd.Weights[1], 0.5, 1e-12);
    EXPECT_NEAR(odd.Weights[2], 0.0, 1e-12);
    // A row of two pixels doubled: the ends are kept, the middle blends.
    const BYTE line[6] = {0, 0, 0, 200, 100, 50};
    std::unique_ptr<BYTE[]> out(CCommand::ScaleTo(line, 2, 1, 4, 1));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[3], 100) << "half of each";
    EXPECT_EQ(out[9], 200);
    EXPECT_EQ(out[11], 50);
}

TEST(SnapshotScaler, AStoppingCallbackGivesNothing) {
    Scaler scaler([](int) { return 0; });
    std::vector<BYTE> picture(4 * 4 * 3, 9);
    EXPECT_EQ(scaler.ScaleImage(picture.data(), 4, 4, 2, 2), nullptr);
}

TEST(SnapshotRules, SizesStridesAndSixteenBitColours) {
    struct Size {
        CSize configured;
        const char* name;
        CSize written;
    } sizes[] = {
        {CSize(100, 50), "C:\\Shots\\a.jpg", CSize(112, 56)},
        {CSize(100, 50), "C:\\Shots\\a.JPG", CSize(100, 50)},
        {CSize(20, 10), "C:\\Shots\\a.jpg", CSize(32, 32)},
        {CSize(33, 20), "C:\\Shots\\a.bmp", CSize(33, 20)},
    };
    for (const Size& s : sizes) {
        const CSize written = CCommand::SnapshotTargetSize(s.configured, s.name);
        EXPECT_EQ(written.cx, s.written.cx) << s.name;
        EXPECT_EQ(written.cy, s.written.cy) << s.name;
    }
    EXPECT_EQ(CCommand::DibStride(33, 24), 100u);
    EXPECT_EQ(CCommand::DibStride(32, 24), 96u);
    EXPECT_EQ(CCommand::DibStride(33, 16), 68u);

    // 5-5-5 full intensity lands at 248 in each channel; the padding after a row is skipped.
    const DWORD masks[3] = {0x7C00, 0x03E0, 0x001F};
    const BYTE pixels[8] = {0xFF, 0x7F, 0x1F, 0x00, 0xE0, 0x03, 0x00, 0x00}; // white | pad | green | pad
    BYTE out[6] = {};
    CCommand::ConvertBitfieldsTo24(pixels, 4, 1, 2, masks, out);
    EXPECT_EQ((std::vector<int>(out, out + 6)), (std::vector<int>{248, 248, 248, 0, 248, 0}));
}

// ---- in the program ----

class Snapshot : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        if (HasFatalFailure())
            return;
        std::filesystem::create_directories(HostPath("drive_c/Shots"));
        // A station's test picture, not the noise between stations.
        SetUserInt("Software\\Vorkel\\Telvio\\TV\\Channels", "Last channel", 3);
    }
    void Configure(const char* name, CSize size, long delay, float quality = 0.75f) {
        CSnapshotSettings* settings = command_->GetSnapshotSettings();
        ASSERT_NE(settings, nullptr);
        settings->SetFileName(name);
        settings->SetCurrentSize(size);
        settings->SetDelay(delay);
        settings->SetQuality(quality);
    }
    bool Take() {
        CCommandSnapshotMsg request;
        command_->Receive(&request);
        return true;
    }
    // "format width height" as ImageMagick reads the file.
    static std::string Identify(const std::string& file) {
        std::string out = capturetest::RunCommand("identify -format '%m %w %h' '" + file + "' 2>&1");
        while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
            out.pop_back();
        return out;
    }
    // The header djpeg writes for the decoded picture: "P6 width height".
    static std::string Djpeg(const std::string& file) {
        std::string out = capturetest::RunCommand("djpeg -pnm '" + file + "' | head -c 15 | tr '\\n' ' '");
        return out.substr(0, out.rfind(' ', out.find(' ', out.find(' ') + 1) + 5));
    }
    // The picture's pixels, top row first, three bytes each.
    static std::vector<BYTE> Pixels(const std::string& file) {
        capturetest::RunCommand("convert '" + file + "' -depth 8 'rgb:" + file + ".rgb'");
        std::ifstream in(file + ".rgb", std::ios::binary);
        return std::vector<BYTE>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::vector<std::type_index> Items() { return OverlayItems(command_); }
    template <class T> bool Holds() { return OverlayHolds<T>(command_); }
};

TEST_F(Snapshot, AtOnceAsBmpAndAsJpegAtTheChosenSize) {
    ASSERT_TRUE(Start());
    struct Case {
        const char* name;
        CSize size;
        const char* file;
        const char* reader;
        const char* expected;
    } cases[] = {
        {"C:\\Shots\\Live.bmp", CSize(320, 240), "drive_c/Shots/Live.bmp", "identify", "BMP3 320 240"},
        {"C:\\Shots\\Live.bmp", CSize(320, 240), "drive_c/Shots/Live001.bmp", "identify", "BMP3 320 240"},
        {"C:\\Shots\\Live.jpg", CSize(100, 50), "drive_c/Shots/Live.jpg", "djpeg", "P6 112 56"},
        {"C:\\Shots\\Big.JPG", CSize(720, 480), "drive_c/Shots/Big.JPG", "djpeg", "P6 720 480"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Configure(c.name, c.size, 0);
        Take();
        // Taken before the request returns.
        ASSERT_TRUE(std::filesystem::exists(HostPath(c.file))) << ErrorLog();
        EXPECT_EQ(std::string(c.reader) == "identify" ? Identify(HostPath(c.file)) : Djpeg(HostPath(c.file)),
                  c.expected);
        std::string windows = std::string("C:\\") + (c.file + 8);
        std::replace(windows.begin(), windows.end(), '/', '\\');
        EXPECT_STREQ(command_->GetSnapshotFile(), windows.c_str());
        Show(200);
    }
}

TEST_F(Snapshot, AfterItsDelayTheCountdownShowsAndTheShutterRunsBeforeTheName) {
    ASSERT_TRUE(Start());
    Configure("C:\\Shots\\Later.bmp", CSize(360, 240), 3);
    Take();
    EXPECT_NE(command_->GetTimer(CCommand::kSnapshotDelayTimer), 0u);
    Show(1500);
    EXPECT_TRUE(Holds<CSnapshotDelayOverlay>()) << "the seconds left show";
    EXPECT_FALSE(std::filesystem::exists(HostPath("drive_c/Shots/Later.bmp")));
    // The countdown's three seconds, then the picture; the shutter then runs by its own timer.
    for (int i = 0; i < 40 && !std::filesystem::exists(HostPath("drive_c/Shots/Later.bmp")); ++i)
        Show(100);
    ASSERT_TRUE(std::filesystem::exists(HostPath("drive_c/Shots/Later.bmp"))) << ErrorLog();
    EXPECT_EQ(command_->GetTimer(CCommand::kSnapshotDelayTimer), 0u);
    EXPECT_EQ(Identify(HostPath("drive_c/Shots/Later.bmp")), "BMP3 360 240");
    Show(300);
    EXPECT_EQ(command_->GetTimer(CCommand::kShutterTimer), 0u);
    EXPECT_TRUE(Holds<CSnapShotOverlay>());

    // Frame by frame: the timer's ticks delivered one at a time, nothing else running between them.
    Configure("C:\\Shots\\Later.bmp", CSize(360, 240), 0);
    Take();
    ASSERT_NE(command_->GetTimer(CCommand::kShutterTimer), 0u);
    std::vector<std::type_index> last;
    for (int tick = 0; tick < 4; ++tick) {
        command_->OnTimer(CCommand::kShutterTimer);
        const auto items = Items();
        last.push_back(items.empty() ? std::type_index(typeid(void)) : items.back());
    }
    const std::type_index bars = typeid(CSnapShotShutterOverlay), shown = typeid(CSnapShotOverlay);
    EXPECT_EQ(last, (std::vector<std::type_index>{bars, bars, bars, shown})) << "the name after 50, 100, 50, 0";
    EXPECT_EQ(command_->GetTimer(CCommand::kShutterTimer), 0u);
    EXPECT_STREQ(command_->GetSnapshotFile(), "C:\\Shots\\Later001.bmp");
}

// The still's rows are padded to double words: a 33-pixel source is read by its 100-byte rows, so the colour
// bars of the test picture stay upright instead of sliding a byte a row.
TEST_F(Snapshot, AWidthOf33GivesAStraightPicture) {
    ASSERT_TRUE(Start());
    CVideoPlaybackDevice* device = command_->GetPlaybackDevice();
    device->SetVideoSource(CRect(100, 0, 133, 240));
    Show(300);
    unsigned size = 0;
    device->GetStillImage(&size, nullptr, 0, 0);
    std::vector<char> still(size);
    device->GetStillImage(&size, still.data(), 0, 0);
    BITMAPINFOHEADER header{};
    std::memcpy(&header, still.data(), sizeof header);
    ASSERT_EQ(header.biWidth, 33) << "the source is 33 pixels wide";

    Configure("C:\\Shots\\Narrow.bmp", CSize(33, header.biHeight), 0);
    Take();
    const std::string file = HostPath("drive_c/Shots/Narrow.bmp");
    ASSERT_EQ(Identify(file), "BMP3 33 " + std::to_string(header.biHeight));
    const std::vector<BYTE> pixels = Pixels(file);
    ASSERT_EQ(pixels.size(), static_cast<size_t>(33 * header.biHeight * 3));
    // Each column of the bars' band keeps its colour from row to row.
    int bent = 0;
    const int rows = header.biHeight / 3;
    for (int x = 0; x < 33; ++x)
        for (int y = 1; y < rows; ++y)
            for (int c = 0; c < 3; ++c)
                bent += std::abs(pixels[(y * 33 + x) * 3 + c] - pixels[x * 3 + c]) > 48 ? 1 : 0;
    EXPECT_LT(bent, 33 * rows / 50) << "a sliding picture changes colour down a column";
}

TEST_F(Snapshot, WhileRecordingTheRequestIsOnlyRelayedAndABadSizeWritesNothing) {
    std::filesystem::create_directories(HostPath("drive_c/Rec"));
    ASSERT_TRUE(Start());
    Configure("C:\\Shots\\Busy.bmp", CSize(320, 240), 0);
    CCommandMediaControlMsg record(CCommandMediaControlMsg::kRecord, 1, 1);
    command_->Receive(&record);
    ASSERT_TRUE(command_->IsRecording());
    ui_.Clear();
    Take();
    EXPECT_EQ(ui_.Count<CCommandSnapshotMsg>(), 1);
    EXPECT_FALSE(std::filesystem::exists(HostPath("drive_c/Shots/Busy.bmp")));
    CCommandMediaControlMsg stop(CCommandMediaControlMsg::kStop, 1, 0);
    command_->Receive(&stop);

    for (CSize bad : {CSize(0, 240), CSize(-5, 20), CSize(100000, 100000)}) {
        Configure("C:\\Shots\\Bad.bmp", bad, 0);
        ui_.Clear();
        Take();
        EXPECT_EQ(ui_.Count<CCommandSnapshotMsg>(), 0) << "carried out, not relayed";
        EXPECT_FALSE(std::filesystem::exists(HostPath("drive_c/Shots/Bad.bmp")));
        EXPECT_EQ(command_->GetTimer(CCommand::kShutterTimer), 0u) << "no shutter for a failed picture";
    }
    EXPECT_NE(ErrorLog().find("CCommand::Snapshot -> Snapshot failed"), std::string::npos);
}

} // namespace

namespace {

using namespace programtest;

// A snapshot that cannot be saved says why, over its panel, with the same line in the log, and leaves no file.
TEST_F(Snapshot, ARefusedSnapshotTellsWhyAndWritesNothing) {
    std::filesystem::create_directories(HostPath("drive_f"));
    ASSERT_TRUE(telvio::testing::MapDriveForTesting('F', HostPath("drive_f"), 3, "", true));
    ASSERT_TRUE(Start());
    struct Case {
        const char* name;
        const char* reason;
    } cases[] = {
        {"F:\\Live.bmp", "The drive \"F:\" is read-only"},
        {"Q:\\Live.bmp", "The drive \"Q:\" does not exist or cannot be reached"},
        {"C:\\Shots\\Week 1\\Live.jpg", "The folder \"C:\\Shots\\Week 1\" does not exist"},
        {"C:\\Shots\\Live*.bmp", "The file name \"C:\\Shots\\Live*.bmp\" cannot be used"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s_skinned.clear();
        Configure(c.name, CSize(320, 240), 0);
        Take();
        Show(300);
        ASSERT_EQ(s_skinned.size(), 1u) << ErrorLog();
        EXPECT_EQ(s_skinned[0].second.rfind("The snapshot was not saved.\n", 0), 0u) << s_skinned[0].second;
        EXPECT_NE(s_skinned[0].second.find(c.reason), std::string::npos) << s_skinned[0].second;
        EXPECT_NE(ErrorLog().find("CCommand::Receive -> The snapshot was not saved. " + std::string(c.reason)),
                  std::string::npos)
            << ErrorLog();
    }
    EXPECT_TRUE(std::filesystem::is_empty(HostPath("drive_f")));
    EXPECT_TRUE(std::filesystem::is_empty(HostPath("drive_c/Shots")));
}

} // namespace
