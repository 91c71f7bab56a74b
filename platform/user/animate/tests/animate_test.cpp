// The animation control over AVI files written by the platform's AVI writer: plain RGB frames and frames of
// the installable MJPEG compressor play one after another as virtual time passes.
#include "gdi/wingdi.h"
#include "user/winuser.h"
#include "win32/win32.h"

#include "user/commctrl.h"

#include "avi/io.h"
#include "avi/writer.h"
#include "testing/Prefix.h"
#include "testing/Screen.h"
#include "vfw/vfw.h"
#include "win32/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace tt = telvio::testing;
namespace avi = telvio::avi;

namespace {

// A row of 16 pixels at 3 bytes is 48 bytes, already a multiple of four, so Header and Frame need
// no row padding. A width of 15 would give 45 bytes and call for 3 more in each row.
constexpr int kW = 16, kH = 8;
// The index is the frame number: WriteMovie writes the colours in this order and the tests compare
// frame n with kColours[n]. Keep them far apart, or Near could take one frame for another.
const COLORREF kColours[] = {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255), RGB(255, 255, 255)};

// Describes both the raw frames and the compressed stream; biSizeImage is 16 * 3 * 8 = 384 bytes,
// the length Frame returns. The positive height means bottom-up rows, which makes no difference
// while a frame has a single colour.
BITMAPINFOHEADER Header(DWORD compression) {
    BITMAPINFOHEADER h{};
    h.biSize = sizeof h;
    h.biWidth = kW;
    h.biHeight = kH;
    h.biPlanes = 1;
    h.biBitCount = 24;
    h.biCompression = compression;
    h.biSizeImage = kW * 3 * kH;
    return h;
}

// Bytes go in blue, green, red order, as a 24-bit DIB stores them. Red, RGB(255, 0, 0), becomes 0,
// 0, 255 for each of the 128 pixels.
std::vector<std::uint8_t> Frame(COLORREF c) {
    std::vector<std::uint8_t> rgb;
    for (int i = 0; i < kW * kH; ++i) {
        rgb.push_back(GetBValue(c));
        rgb.push_back(GetGValue(c));
        rgb.push_back(GetRValue(c));
    }
    return rgb;
}

// Opens and closes a compressor for each call and asks for a key frame, so no frame depends on the
// one before. Without a compressor the test is marked failed and an empty vector comes back.
std::vector<std::uint8_t> CompressMjpeg(const std::vector<std::uint8_t>& rgb) {
    HIC hic = ICOpen(ICTYPE_VIDEO, mmioFOURCC('M', 'J', 'P', 'G'), ICMODE_COMPRESS);
    EXPECT_TRUE(hic);
    if (!hic)
        return {};
    BITMAPINFOHEADER in = Header(BI_RGB), out{};
    ICCompressGetFormat(hic, &in, &out);
    // The compressor states the largest size it may need for this format; the real length is known
    // only after ICCompress.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(ICCompressGetSize(hic, &in, &out)));
    ICCompressBegin(hic, &in, &out);
    DWORD flags = 0, ckid = 0;
    EXPECT_EQ(ICCompress(hic, ICCOMPRESS_KEYFRAME, &out, buffer.data(), &in, const_cast<std::uint8_t*>(rgb.data()),
                         &ckid, &flags, 0, 0, 9000, nullptr, nullptr),
              static_cast<DWORD>(ICERR_OK));
    ICCompressEnd(hic);
    ICClose(hic);
    // ICCompress leaves the compressed length in out.biSizeImage, so this cuts off the unused end
    // of the buffer before it is written as a chunk.
    buffer.resize(out.biSizeImage);
    return buffer;
}

// Four frames at 10 a second, one colour each.
bool WriteMovie(const std::string& path, bool mjpeg) {
    avi::FileSink sink;
    if (!sink.Create(path))
        return false;
    avi::Writer writer(sink);
    avi::StreamFormat format;
    // rate / scale is 10 / 1, ten frames a second or 100 ms a frame. Frames steps the clock by the
    // same amount, so change both together.
    format.scale = 1;
    format.rate = 10;
    format.fccHandler = mjpeg ? mmioFOURCC('M', 'J', 'P', 'G') : 0;
    format.frameRight = kW;
    format.frameBottom = kH;
    const BITMAPINFOHEADER h = Header(mjpeg ? mmioFOURCC('M', 'J', 'P', 'G') : BI_RGB);
    // &h + 1 points just past the header, so the range copies all its bytes as the stream format.
    format.format.assign(reinterpret_cast<const std::uint8_t*>(&h), reinterpret_cast<const std::uint8_t*>(&h + 1));
    writer.AddStream(format);
    if (!writer.Begin())
        return false;
    for (COLORREF c : kColours) {
        std::vector<std::uint8_t> data = mjpeg ? CompressMjpeg(Frame(c)) : Frame(c);
        if (!writer.WriteChunk(0, data.data(), data.size(), true))
            return false;
    }
    // The order matters: Close runs only after Finish has succeeded, and writer.size() is read
    // after Finish.
    return writer.Finish() && sink.Close(writer.size());
}

// Codes are kept in order of arrival and compared as a whole list, so an extra or repeated notice
// fails a test as well as a lost one.
struct Notices {
    std::vector<WORD> codes;
};

// The user data is null until SetUp stores the pointer, so a WM_COMMAND that comes earlier is
// swallowed unrecorded. The control id is not looked at: codes from every child of the parent land
// in one list.
LRESULT CALLBACK ParentProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_COMMAND) {
        if (auto* n = reinterpret_cast<Notices*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA)))
            n->codes.push_back(HIWORD(wParam));
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

class Animate : public tt::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        // Virtual time is switched on before the control exists, so its timer runs on the clock
        // that Frames moves.
        telvio::win32::clock::EnableVirtualTimeForTesting();
        INITCOMMONCONTROLSEX icc{sizeof icc, ICC_ANIMATE_CLASS};
        ASSERT_TRUE(InitCommonControlsEx(&icc));
        WNDCLASSA wc{};
        wc.lpfnWndProc = ParentProc;
        wc.lpszClassName = "AnimateParent";
        wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
        RegisterClassA(&wc);
        parent_ = CreateWindowExA(0, "AnimateParent", "Parent", WS_POPUP | WS_VISIBLE, 100, 100, 120, 80, nullptr,
                                  nullptr, nullptr, nullptr);
        ASSERT_NE(parent_, nullptr);
        // Stored before the control is created, so none of its notices is missed. The window
        // borrows the fixture's member, which is why TearDown destroys the window first.
        SetWindowLongPtrA(parent_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&notices_));
        // The 40x30 control is larger than the 16x8 frame. Centred, the frame starts at (40 - 16)
        // / 2 = 12 and (30 - 8) / 2 = 11 inside the control.
        anim_ = CreateWindowExA(0, ANIMATE_CLASSA, nullptr, WS_CHILD | WS_VISIBLE | ACS_CENTER, 10, 10, 40, 30, parent_,
                                reinterpret_cast<HMENU>(1382), nullptr, nullptr);
        ASSERT_NE(anim_, nullptr);
    }
    void TearDown() override {
        if (parent_)
            DestroyWindow(parent_);
        PrefixTest::TearDown();
    }
    // The colour in the middle of the control, as the screen shows it.
    COLORREF Shown() {
        // Pending paint messages must run first, or the capture would show the previous frame. The
        // clock is not moved, so calling this twice gives the same frame.
        tt::PumpMessages();
        auto shot = tt::CaptureWindow(parent_);
        return shot ? telvio::gdi::ColorFromPixel(shot->Pixel(10 + 20, 10 + 15)) : CLR_INVALID;
    }
    // Moves one frame time per step and pumps after each, so the control handles its timer before
    // the clock moves on. One large jump would not give it a turn for every frame.
    void Frames(int n) {
        for (int i = 0; i < n; ++i) {
            telvio::win32::clock::AdvanceVirtualTimeForTesting(100'000'000);
            tt::PumpMessages();
        }
    }
    // MJPEG is lossy, so each channel may be off by up to 23: 255 against 232 passes, 255 against
    // 231 does not.
    static bool Near(COLORREF a, COLORREF b) {
        return std::abs(GetRValue(a) - GetRValue(b)) < 24 && std::abs(GetGValue(a) - GetGValue(b)) < 24 &&
               std::abs(GetBValue(a) - GetBValue(b)) < 24;
    }
    HWND parent_ = nullptr;
    HWND anim_ = nullptr;
    Notices notices_;
};

} // namespace

TEST_F(Animate, PlaysTheFramesOfPlainAndCompressedMoviesInALoopAsTimePasses) {
    for (bool mjpeg : {false, true}) {
        SCOPED_TRACE(mjpeg ? "MJPEG" : "RGB");
        ASSERT_TRUE(WriteMovie("C:\\movie.avi", mjpeg));
        ASSERT_TRUE(Animate_Open(anim_, "C:\\movie.avi"));
        EXPECT_TRUE(Near(Shown(), kColours[0]));
        // The notices are shared by both passes; without this the second would still hold the
        // start and stop of the first.
        notices_.codes.clear();
        ASSERT_TRUE(Animate_Play(anim_, 0, -1, -1));
        EXPECT_TRUE(Animate_IsPlaying(anim_));
        EXPECT_EQ(notices_.codes, std::vector<WORD>{ACN_START});
        // Frame after frame, round again after the last.
        for (int step = 0; step < 6; ++step) {
            SCOPED_TRACE(step);
            // Steps 0 to 3 show the four frames; steps 4 and 5 expect frames 0 and 1 again, which
            // proves the loop.
            EXPECT_TRUE(Near(Shown(), kColours[step % 4])) << std::hex << Shown();
            Frames(1);
        }
        EXPECT_TRUE(Animate_Stop(anim_));
        EXPECT_FALSE(Animate_IsPlaying(anim_));
        const COLORREF stopped = Shown();
        Frames(3);
        // Exact equality is right here even for MJPEG, since the same decoded picture must still
        // be on screen.
        EXPECT_EQ(Shown(), stopped);
        EXPECT_TRUE(Animate_Close(anim_));
    }
    // The control stays the size it was given and centres the frame: around it the parent's colour.
    RECT r;
    GetWindowRect(anim_, &r);
    EXPECT_EQ(r.right - r.left, 40);
    auto shot = tt::CaptureWindow(parent_);
    ASSERT_NE(shot, nullptr);
    // Pixel (11, 11) lies just inside the control's corner at (10, 10), while a centred frame
    // would cover x 22 to 37 and y 21 to 28.
    EXPECT_EQ(telvio::gdi::ColorFromPixel(shot->Pixel(11, 11)), GetSysColor(COLOR_BTNFACE));
}

TEST_F(Animate, ARepeatCountEndsThePlayWithAStopNoticeAndBadRequestsFail) {
    ASSERT_TRUE(WriteMovie("C:\\movie.avi", false));
    ASSERT_TRUE(Animate_Open(anim_, "C:\\movie.avi"));
    // Frames 1 and 2, twice: 1 2 1 2, then it stops on the last one shown.
    ASSERT_TRUE(Animate_Play(anim_, 1, 2, 2));
    const int expected[] = {1, 2, 1, 2};
    // The check comes before the step, so the fourth Frames(1) is the one that ends the play.
    for (int frame : expected) {
        EXPECT_TRUE(Near(Shown(), kColours[frame]));
        Frames(1);
    }
    EXPECT_FALSE(Animate_IsPlaying(anim_));
    EXPECT_EQ(notices_.codes, (std::vector<WORD>{ACN_START, ACN_STOP}));
    EXPECT_TRUE(Near(Shown(), kColours[2]));
    // A seek shows the frame without playing.
    EXPECT_TRUE(Animate_Seek(anim_, 3));
    EXPECT_FALSE(Animate_IsPlaying(anim_));
    EXPECT_TRUE(Near(Shown(), kColours[3]));

    EXPECT_FALSE(Animate_Play(anim_, 4, 4, 1)); // past the last frame
    EXPECT_FALSE(Animate_Play(anim_, 2, 1, 1)); // backwards
    // A failed open does not keep the earlier movie, as the next line checks.
    EXPECT_FALSE(Animate_Open(anim_, "C:\\missing.avi"));
    EXPECT_FALSE(Animate_Play(anim_, 0, -1, -1)); // nothing open any more
    // Not an AVI file.
    FILE* f = std::fopen(HostPath("drive_c/text.avi").c_str(), "wb");
    ASSERT_TRUE(f);
    // The text begins with the RIFF tag, so the refusal has to come from what follows the first
    // four bytes.
    std::fputs("RIFF but not really", f);
    std::fclose(f);
    EXPECT_FALSE(Animate_Open(anim_, "C:\\text.avi"));
}

TEST_F(Animate, AutoPlayStartsOnOpenAndAControlWithoutCentreTakesTheFrameSize) {
    ASSERT_TRUE(WriteMovie("C:\\movie.avi", false));
    // Without ACS_CENTER the control is expected to shrink from 40x30 to the frame's 16x8.
    HWND autoplay = CreateWindowExA(0, ANIMATE_CLASSA, nullptr, WS_CHILD | WS_VISIBLE | ACS_AUTOPLAY, 60, 10, 40, 30,
                                    parent_, reinterpret_cast<HMENU>(2), nullptr, nullptr);
    ASSERT_NE(autoplay, nullptr);
    ASSERT_TRUE(Animate_Open(autoplay, "C:\\movie.avi"));
    EXPECT_TRUE(Animate_IsPlaying(autoplay));
    RECT r;
    GetWindowRect(autoplay, &r);
    EXPECT_EQ(r.right - r.left, kW);
    EXPECT_EQ(r.bottom - r.top, kH);
    DestroyWindow(autoplay); // a playing control goes away with its timer
    tt::PumpMessages();
    // Time goes on after the window is gone, so a timer left behind would get its chance to fire.
    Frames(2);
}

TEST_F(Animate, OpensAMovieOfTheProgramsResources) {
    // The parent was 120x80, too small to show the control once it is 100x100.
    SetWindowPos(parent_, nullptr, 0, 0, 200, 200, SWP_NOMOVE | SWP_NOZORDER);
    SetWindowPos(anim_, nullptr, 0, 0, 100, 100, SWP_NOMOVE | SWP_NOZORDER);
    ASSERT_TRUE(Animate_Open(anim_, MAKEINTRESOURCEA(1)));
    // Frames count from 0, so 23 is the last of 24.
    EXPECT_TRUE(Animate_Seek(anim_, 23));
    EXPECT_FALSE(Animate_Seek(anim_, 24)); // 24 frames
    ASSERT_TRUE(Animate_Seek(anim_, 0));
    tt::PumpMessages();
    RECT r;
    GetWindowRect(anim_, &r);
    auto first = tt::CaptureScreen();
    ASSERT_TRUE(Animate_Play(anim_, 0, -1, -1));
    Frames(6);
    auto later = tt::CaptureScreen();
    ASSERT_TRUE(first && later);
    // r is in screen coordinates and so cuts the control out of a capture of the whole screen; the
    // parent's own capture would need other coordinates.
    auto a = tt::CopySurface(*first, &r), b = tt::CopySurface(*later, &r);
    EXPECT_GT(tt::CountDifferingPixels(*a, *b), 50);
    EXPECT_FALSE(Animate_Open(anim_, MAKEINTRESOURCEA(2)));
}
