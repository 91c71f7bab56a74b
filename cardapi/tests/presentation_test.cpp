// The live picture on the screen and in the frame-buffer block: the overlay keyed into the watched window,
// the blit path once the destination is below the overlay's smallest stretch, the frame-buffer copies paced
// by their events, and the still image of the block as a BMP.
#include "LiveVideoFixture.h"

#include "ddraw/ddraw.h"
#include "testing/Probe.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

namespace {

using namespace cardapi_test;
namespace screen = telvio::testing;

using SetRect_ = LONG(WINAPI*)(VTHANDLE, const RECT*);
using OnOff = LONG(WINAPI*)(VTHANDLE, LONG);

bool Grey(COLORREF c) {
    return c == RGB(128, 128, 128);
}

std::string Shell(const std::string& command) {
    return telvio::testing::RunCommand(command);
}

// A 24-bit bottom-up BMP of a still image.
bool WriteBmp(const std::string& path, const std::vector<BYTE>& rows, int width, int height) {
    const DWORD stride = (width * 3 + 3) & ~3, image = stride * height;
    std::ofstream out(path, std::ios::binary);
    auto word = [&](DWORD v, int bytes) { out.write(reinterpret_cast<const char*>(&v), bytes); };
    out.write("BM", 2);
    word(54 + image, 4);
    word(0, 4);
    word(54, 4);
    word(40, 4);
    word(width, 4);
    word(height, 4);
    word(1, 2);
    word(24, 2);
    word(0, 4);
    word(image, 4);
    word(2835, 4);
    word(2835, 4);
    word(0, 4);
    word(0, 4);
    out.write(reinterpret_cast<const char*>(rows.data()), image);
    return out.good();
}

class Presentation : public LiveVideo {
protected:
    // The window watched and the overlay placed over its client area, keyed.
    void Watch(RECT where) {
        SelectConfiguration();
        GreyWindow(where);
        ASSERT_EQ(Fn<LONG(WINAPI*)(VTHANDLE, DWORD)>("VTSetColorKey")(h_, kKeyRgb), VTAPI_OK);
        ASSERT_EQ(Fn<LONG(WINAPI*)(VTHANDLE, HWND)>("VTWatchWindowForClipping")(h_, window_), 1);
        ASSERT_EQ(Fn<SetRect_>("VTSetOverlayDestination")(h_, &where), VTAPI_OK);
        ASSERT_EQ(Fn<LONG(WINAPI*)(VTHANDLE)>("VTBlitColorKey")(h_), VTAPI_OK);
    }
    LONG OverlayInUse() {
        LONG on = -1;
        EXPECT_EQ(Fn<LONG(WINAPI*)(VTHANDLE, LONG*)>("VTCurrentlyUsingColorKeyOverlay")(h_, &on), VTAPI_OK);
        return on;
    }
};

TEST_F(Presentation, OverlayShowsTheMovingPictureWhereTheKeyWasPainted) {
    // At 1:1 the visible field (688 x 235) fills the window; the whole field lies 16 and 4 further up-left.
    const RECT where{100, 100, 788, 335};
    Watch(where);
    EXPECT_EQ(OverlayInUse(), 1);
    Fields(6);
    const RECT field{where.left - 16, where.top - 4, where.right, where.top + 239};
    const std::string first = HostPath("overlay-1.png");
    ASSERT_TRUE(screen::SaveScreenshot(first));
    auto shot1 = screen::LoadPng(first);
    ASSERT_NE(shot1, nullptr);
    const std::string line1 = FrameLineOn(*shot1, field);
    ASSERT_FALSE(line1.empty()) << first;
    EXPECT_EQ(screen::CountPixels(*shot1, RGB(255, 0, 255), &where), 0) << "the key shows through";
    EXPECT_EQ(telvio::gdi::ColorFromPixel(shot1->Pixel(50, 50)),
              telvio::gdi::ColorFromPixel(telvio::gdi::PixelFromColor(telvio::desktop::BackgroundColor())));

    Fields(30);
    const std::string second = HostPath("overlay-2.png");
    ASSERT_TRUE(screen::SaveScreenshot(second));
    auto shot2 = screen::LoadPng(second);
    const std::string line2 = FrameLineOn(*shot2, field);
    ASSERT_FALSE(line2.empty()) << second;
    EXPECT_GT(FrameNumber(line2), FrameNumber(line1)) << line1 << " then " << line2;
    EXPECT_NE(Shell("identify -format '%wx%h' '" + second + "'").find("1024x768"), std::string::npos);

    // Paused, the last picture stays; resumed, it moves on.
    using OnOffFn = LONG(WINAPI*)(VTHANDLE, LONG);
    ASSERT_EQ(Fn<OnOffFn>("VTPauseDisplay")(h_, 1), VTAPI_OK);
    Fields(4);
    const std::string paused = FrameLineOn(*screen::CaptureScreen(), field);
    ASSERT_FALSE(paused.empty());
    Fields(10);
    EXPECT_EQ(FrameLineOn(*screen::CaptureScreen(), field), paused);
    ASSERT_EQ(Fn<OnOffFn>("VTPauseDisplay")(h_, 0), VTAPI_OK);
    Fields(10);
    EXPECT_GT(FrameNumber(FrameLineOn(*screen::CaptureScreen(), field)), FrameNumber(paused));

    // The field thread follows the window: moved, the picture goes with it and the key is painted there.
    const RECT moved{300, 400, 988, 635};
    MoveWindow(window_, moved.left, moved.top, 688, 235, TRUE);
    screen::PumpMessages();
    Fields(4);
    auto shot3 = screen::CaptureScreen();
    ASSERT_NE(shot3, nullptr);
    EXPECT_FALSE(FrameLineOn(*shot3, RECT{moved.left - 16, moved.top - 4, moved.right, moved.top + 239}).empty());
    RECT dest{};
    ASSERT_EQ(Fn<LONG(WINAPI*)(VTHANDLE, RECT*)>("VTGetOverlayDestination")(h_, &dest), VTAPI_OK);
    EXPECT_EQ(dest.left, moved.left);
    EXPECT_EQ(dest.top, moved.top);

    // A window that is gone stops the following; the fields go on being taken.
    DestroyWindow(window_);
    window_ = nullptr;
    Fields(4);
    EXPECT_EQ(OverlayInUse(), 1);
}

// Share of a screen area that shows something other than the watched window's grey, the key or the desktop:
// the picture.
double PictureShare(const telvio::gdi::Surface& shot, RECT area) {
    const COLORREF desk = telvio::gdi::ColorFromPixel(telvio::gdi::PixelFromColor(telvio::desktop::BackgroundColor()));
    long other = 0;
    for (LONG y = area.top; y < area.bottom; ++y)
        for (LONG x = area.left; x < area.right; ++x) {
            const COLORREF c = telvio::gdi::ColorFromPixel(shot.Pixel(x, y));
            other += !Grey(c) && c != RGB(255, 0, 255) && c != desk;
        }
    return static_cast<double>(other) / ((area.right - area.left) * (area.bottom - area.top));
}

struct PauseCase {
    const char* name;
    RECT where;   // the window, and the overlay destination
    LONG overlay; // 1 at 1:1, 0 below the smallest stretch (the field thread blits)
};
void PrintTo(const PauseCase& c, std::ostream* out) {
    *out << c.name;
}

class PausedWatch : public Presentation, public ::testing::WithParamInterface<PauseCase> {};

// Paused, the watched window shows no picture, and none follows it when it moves; resumed, the picture is back
// where the window is now.
TEST_P(PausedWatch, ShowsNoPictureUntilResumedWhereTheWindowIsNow) {
    using Pause = LONG(WINAPI*)(VTHANDLE, LONG);
    const PauseCase& c = GetParam();
    const LONG w = c.where.right - c.where.left, h = c.where.bottom - c.where.top;
    Watch(c.where);
    EXPECT_EQ(OverlayInUse(), c.overlay);
    Fields(6);
    auto shot = screen::CaptureScreen();
    ASSERT_NE(shot, nullptr);
    EXPECT_GT(PictureShare(*shot, c.where), 0.5) << "live";

    ASSERT_EQ(Fn<Pause>("VTPauseWatchWindow")(h_, 1), 1);
    screen::PumpMessages();
    Fields(4);
    screen::PumpMessages();
    EXPECT_LT(PictureShare(*screen::CaptureScreen(), c.where), 0.01) << "paused";

    const RECT moved{c.where.left + 150, c.where.top + 250, c.where.left + 150 + w, c.where.top + 250 + h};
    MoveWindow(window_, moved.left, moved.top, w, h, TRUE);
    screen::PumpMessages();
    Fields(4);
    screen::PumpMessages();
    const std::string pausedShot = HostPath(std::string("paused-moved-") + c.name + ".png");
    ASSERT_TRUE(screen::SaveScreenshot(pausedShot));
    shot = screen::LoadPng(pausedShot);
    ASSERT_NE(shot, nullptr);
    EXPECT_LT(PictureShare(*shot, moved), 0.01) << "paused and moved: " << pausedShot;
    EXPECT_LT(PictureShare(*shot, c.where), 0.01) << "where the window was: " << pausedShot;

    ASSERT_EQ(Fn<Pause>("VTPauseWatchWindow")(h_, 0), 1);
    screen::PumpMessages();
    Fields(6);
    shot = screen::CaptureScreen();
    EXPECT_GT(PictureShare(*shot, moved), 0.5) << "resumed";
    EXPECT_LT(PictureShare(*shot, RECT{c.where.left, c.where.top, c.where.right, moved.top}), 0.01);
    EXPECT_EQ(OverlayInUse(), c.overlay);
    if (c.overlay) {
        // The moving picture itself, at 1:1 in the window's new place.
        EXPECT_FALSE(FrameLineOn(*shot, RECT{moved.left - 16, moved.top - 4, moved.right, moved.top + 239}).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, PausedWatch,
                         ::testing::Values(PauseCase{"overlay", {100, 100, 788, 335}, 1},
                                           PauseCase{"blit", {200, 200, 544, 318}, 0}),
                         [](const ::testing::TestParamInfo<PauseCase>& i) { return std::string(i.param.name); });

RECT ScreenClient(HWND window) {
    RECT r{};
    GetClientRect(window, &r);
    MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// While a capture runs, the field thread follows every change of the watched window's place on the screen at the
// next frame: moves and resizes, a client area that changes inside a window that stays, a child watched inside a
// parent that moves or that it leaves for another, and a frame with nothing changed. A destroyed window is let go
// and the fields go on being captured.
TEST_F(Presentation, TheWatchedWindowIsFollowedAtTheNextFrameThroughEveryChangeDuringACapture) {
    using Alloc = LONG(WINAPI*)(VTHANDLE, DWORD, DWORD, LONG, DWORD*, LONG*);
    using SetupBlit = LONG(WINAPI*)(VTHANDLE, LONG, DWORD, const RECT*, LONG, LONG);
    using Queue = LONG(WINAPI*)(VTHANDLE, DWORD, ULONG_PTR, DWORD);
    using Free = LONG(WINAPI*)(VTHANDLE, DWORD);
    const RECT where{100, 100, 788, 335};
    Watch(where);
    ASSERT_EQ(OverlayInUse(), 1);

    // Two buffers of a frame's first field, each queued again once it is filled.
    struct Buffer {
        DWORD address = 0;
        LONG pitch = 0;
        HANDLE done = nullptr;
    } buffers[2];
    for (Buffer& b : buffers) {
        ASSERT_EQ(Fn<Alloc>("VTAllocYUY2Surface")(h_, 352, 240, 0, &b.address, &b.pitch), VTAPI_OK);
        b.done = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    }
    const RECT picture{0, 0, 352, 240};
    ASSERT_EQ(Fn<SetupBlit>("VTSetupYUY2Blit")(h_, 1, 33367, &picture, 2, 0), VTAPI_OK);
    for (const Buffer& b : buffers)
        ASSERT_EQ(Fn<Queue>("VTQueueYUY2Surface")(h_, b.address, reinterpret_cast<ULONG_PTR>(b.done), 0), VTAPI_OK);
    int captured = 0, frames = 0;
    // One frame on; the buffers filled meanwhile go back to the card.
    auto frame = [&] {
        Fields(2);
        ++frames;
        for (const Buffer& b : buffers)
            if (WaitForSingleObject(b.done, 0) == WAIT_OBJECT_0) {
                ++captured;
                EXPECT_EQ(Fn<Queue>("VTQueueYUY2Surface")(h_, b.address, reinterpret_cast<ULONG_PTR>(b.done), 0),
                          VTAPI_OK);
            }
    };
    auto destination = [&] {
        RECT dest{};
        EXPECT_EQ(Fn<LONG(WINAPI*)(VTHANDLE, RECT*)>("VTGetOverlayDestination")(h_, &dest), VTAPI_OK);
        return dest;
    };
    auto followed = [&](HWND watched, const char* step) {
        frame();
        const RECT expected = ScreenClient(watched), dest = destination();
        EXPECT_TRUE(EqualRect(&dest, &expected))
            << step << ": the overlay at " << dest.left << "," << dest.top << "-" << dest.right << "," << dest.bottom
            << ", the client area at " << expected.left << "," << expected.top << "-" << expected.right << ","
            << expected.bottom;
    };
    frame();
    followed(window_, "at the start");

    MoveWindow(window_, 300, 360, 688, 235, TRUE);
    followed(window_, "moved");
    SetWindowPos(window_, nullptr, 0, 0, 600, 300, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    followed(window_, "resized in place");
    // A sunken edge: the client area moves and shrinks inside a window rectangle that stays.
    RECT before{};
    GetWindowRect(window_, &before);
    SetWindowLongA(window_, GWL_EXSTYLE, WS_EX_CLIENTEDGE);
    SetWindowPos(window_, nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
    RECT after{};
    GetWindowRect(window_, &after);
    ASSERT_TRUE(EqualRect(&before, &after));
    followed(window_, "the frame changed");
    followed(window_, "nothing changed");

    // A child watched: it goes where its parent goes, and into another parent.
    HWND child = CreateWindowExA(0, "TelvioWatchedWindow", "child", WS_CHILD | WS_VISIBLE, 20, 10, 688, 235, window_,
                                 nullptr, nullptr, nullptr);
    ASSERT_NE(child, nullptr);
    HWND other = CreateWindowExA(0, "TelvioWatchedWindow", "other", WS_POPUP | WS_VISIBLE, 250, 420, 720, 260, nullptr,
                                 nullptr, nullptr, nullptr);
    ASSERT_NE(other, nullptr);
    screen::PumpMessages();
    ASSERT_EQ(Fn<LONG(WINAPI*)(VTHANDLE, HWND)>("VTWatchWindowForClipping")(h_, child), 1);
    followed(child, "a child watched");
    MoveWindow(window_, 150, 200, 760, 300, TRUE);
    followed(child, "its parent moved");
    SetParent(child, other);
    screen::PumpMessages();
    followed(child, "moved into another parent");

    // Gone: the overlay stays where the window was and the fields go on into the buffers.
    const RECT last = destination();
    DestroyWindow(child);
    screen::PumpMessages();
    const int before_gone = captured;
    for (int i = 0; i < 4; ++i)
        frame();
    const RECT now = destination();
    EXPECT_TRUE(EqualRect(&now, &last));
    EXPECT_EQ(OverlayInUse(), 1);
    EXPECT_GE(captured - before_gone, 3) << "frames captured after the window went";
    EXPECT_GE(captured, frames - 2) << "the first frame of a run only sets the counter back";

    ASSERT_EQ(Fn<SetupBlit>("VTSetupYUY2Blit")(h_, 0, 33367, &picture, 2, 0), VTAPI_OK);
    for (Buffer& b : buffers) {
        Fn<Free>("VTFreeYUY2Surface")(h_, b.address);
        CloseHandle(b.done);
    }
    DestroyWindow(other);
}

// Captions going on or off set the port up again: the picture shown stays meanwhile and moves on after, with no
// black frame between.
TEST_F(Presentation, CaptionsGoingOnOrOffLeaveThePictureOnTheScreen) {
    using State = LONG(WINAPI*)(VTHANDLE, LONG);
    const RECT where{100, 100, 788, 335};
    Watch(where);
    const RECT field{where.left - 16, where.top - 4, where.right, where.top + 239};
    Fields(6);
    std::string before = FrameLineOn(*screen::CaptureScreen(), field);
    ASSERT_FALSE(before.empty());
    for (const LONG state : {1, 0}) {
        SCOPED_TRACE(state ? "captions on" : "captions off");
        ASSERT_EQ(Fn<State>("VTSetCCapState")(h_, state), VTAPI_OK);
        EXPECT_EQ(FrameLineOn(*screen::CaptureScreen(), field), before) << "the set-up blanked the picture";
        Fields(1);
        const std::string after = FrameLineOn(*screen::CaptureScreen(), field);
        ASSERT_FALSE(after.empty()) << "the first field after the set-up shows no picture";
        Fields(4);
        before = FrameLineOn(*screen::CaptureScreen(), field);
        EXPECT_GT(FrameNumber(before), FrameNumber(after));
    }
}

TEST_F(Presentation, BelowTheSmallestStretchTheFieldThreadBlitsThePicture) {
    double low = 0, high = 0;
    ASSERT_EQ(Fn<LONG(WINAPI*)(VTHANDLE, double*, double*)>("VTGetMinMaxScalingFactor")(h_, &low, &high), VTAPI_OK);
    ASSERT_GE(low, 1.0) << "a board with the hardware codec keeps the overlay at 1:1 or more";
    // Half the visible field: 344 x 118, below the smallest stretch.
    const RECT where{200, 200, 544, 318};
    Watch(where);
    EXPECT_EQ(OverlayInUse(), 0);
    Fields(6);
    const std::string path = HostPath("blit.png");
    ASSERT_TRUE(screen::SaveScreenshot(path));
    auto shot = screen::LoadPng(path);
    ASSERT_NE(shot, nullptr);
    long grey = 0, key = 0;
    for (LONG y = where.top; y < where.bottom; ++y)
        for (LONG x = where.left; x < where.right; ++x) {
            const COLORREF c = telvio::gdi::ColorFromPixel(shot->Pixel(x, y));
            grey += Grey(c);
            key += c == RGB(255, 0, 255);
        }
    EXPECT_EQ(key, 0);
    EXPECT_LT(grey, (where.right - where.left) * (where.bottom - where.top) / 20) << path;

    // Back to 1:1 the overlay shows it again.
    RECT full{200, 200, 888, 435};
    MoveWindow(window_, full.left, full.top, 688, 235, TRUE);
    screen::PumpMessages();
    ASSERT_EQ(Fn<SetRect_>("VTSetOverlayDestination")(h_, &full), VTAPI_OK);
    EXPECT_EQ(OverlayInUse(), 1);
}

TEST_F(Presentation, TheGraphicOverlayIsComposedOverTheBlittedPicture) {
    using Gdi = LONG(WINAPI*)(VTHANDLE, LONG, HDC*, const RECT*);
    const RECT where{200, 200, 544, 318}; // below the smallest stretch: the blit path
    Watch(where);
    HDC dc = nullptr;
    ASSERT_EQ(Fn<Gdi>("VTGraphicGdiObject")(h_, 1, &dc, nullptr), VTAPI_OK);
    ASSERT_NE(dc, nullptr);
    // The key (where the video stays) over the whole drawing, white in its top-left quarter.
    const RECT all{0, 0, 704, 480}, quarter{0, 0, 352, 240};
    HBRUSH key = CreateSolidBrush(RGB(0, 0x30, 0)), white = CreateSolidBrush(RGB(255, 255, 255));
    FillRect(dc, &all, key);
    FillRect(dc, &quarter, white);
    DeleteObject(key);
    DeleteObject(white);
    ASSERT_EQ(Fn<Gdi>("VTGraphicGdiObject")(h_, 0, nullptr, &all), VTAPI_OK);
    ASSERT_EQ(Fn<OnOff>("VTSetGraphicOverlayState")(h_, 1), VTAPI_OK);
    Fields(4);
    auto shot = screen::CaptureScreen();
    ASSERT_NE(shot, nullptr);
    auto white_in = [&](RECT r) { return screen::CountPixels(*shot, RGB(255, 255, 255), &r); };
    const LONG w = where.right - where.left, h = where.bottom - where.top;
    const RECT topLeft{where.left + 2, where.top + 2, where.left + w / 2 - 2, where.top + h / 2 - 2};
    const RECT bottomRight{where.left + w / 2 + 2, where.top + h / 2 + 2, where.right - 2, where.bottom - 2};
    EXPECT_EQ(white_in(topLeft), (topLeft.right - topLeft.left) * (topLeft.bottom - topLeft.top));
    EXPECT_LT(white_in(bottomRight),
              (bottomRight.right - bottomRight.left) * (bottomRight.bottom - bottomRight.top) / 4);
    EXPECT_EQ(screen::CountPixels(*shot, RGB(0, 0x30, 0), &where), 0) << "the key lets the video through";

    // Off again: the picture alone.
    ASSERT_EQ(Fn<OnOff>("VTSetGraphicOverlayState")(h_, 0), VTAPI_OK);
    Fields(4);
    shot = screen::CaptureScreen();
    EXPECT_LT(white_in(topLeft), (topLeft.right - topLeft.left) * (topLeft.bottom - topLeft.top) / 2);
}

// Where the drawing lands: the graphic rectangle (clipped to the surface width and twice the field height) is
// what the window shows, the video under it where the drawing holds the key. The overlay path shows no drawing.
TEST_F(Presentation, TheGraphicRectangleOfTheDrawingIsWhatTheWindowShowsOverTheVideo) {
    using Gdi = LONG(WINAPI*)(VTHANDLE, LONG, HDC*, const RECT*);
    const RECT where{200, 200, 544, 318}; // below the smallest stretch: the blit path
    Watch(where);
    ASSERT_EQ(OverlayInUse(), 0);
    const LONG w = where.right - where.left, h = where.bottom - where.top;
    // Draws white over the key, hands the rectangle over and shows a few fields.
    auto draw = [&](RECT white, RECT graphic) {
        HDC dc = nullptr;
        ASSERT_EQ(Fn<Gdi>("VTGraphicGdiObject")(h_, 1, &dc, nullptr), VTAPI_OK);
        ASSERT_NE(dc, nullptr);
        const RECT all{0, 0, 768, 582};
        HBRUSH key = CreateSolidBrush(RGB(0, 0x30, 0)), paint = CreateSolidBrush(RGB(255, 255, 255));
        FillRect(dc, &all, key);
        FillRect(dc, &white, paint);
        DeleteObject(key);
        DeleteObject(paint);
        ASSERT_EQ(Fn<Gdi>("VTGraphicGdiObject")(h_, 0, nullptr, &graphic), VTAPI_OK);
        ASSERT_EQ(Fn<OnOff>("VTSetGraphicOverlayState")(h_, 1), VTAPI_OK);
        Fields(4);
    };
    const struct {
        const char* name;
        RECT graphic, white;
        double right, bottom; // the window's part that shows white, from its top-left corner
    } cases[] = {
        {"top-left part", {0, 0, 352, 240}, {0, 0, 176, 120}, 0.5, 0.5},
        {"right half", {352, 0, 704, 480}, {352, 0, 528, 480}, 0.5, 1.0},
        {"too wide and tall: from the origin", {100, 50, 900, 2000}, {0, 0, 352, 2000}, 0.5, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        draw(c.white, c.graphic);
        const std::string path = HostPath(std::string("graphic-") + std::to_string(&c - cases) + ".png");
        ASSERT_TRUE(screen::SaveScreenshot(path));
        auto shot = screen::LoadPng(path);
        ASSERT_NE(shot, nullptr);
        const LONG splitX = where.left + static_cast<LONG>(w * c.right);
        const LONG splitY = where.top + static_cast<LONG>(h * c.bottom);
        const RECT inside{where.left + 2, where.top + 2, splitX - 2, splitY - 2};
        const RECT beside{splitX + 2, where.top + 2, where.right - 2, where.bottom - 2};
        const long insideArea = (inside.right - inside.left) * (inside.bottom - inside.top);
        const long besideArea = (beside.right - beside.left) * (beside.bottom - beside.top);
        EXPECT_EQ(screen::CountPixels(*shot, RGB(255, 255, 255), &inside), insideArea) << path;
        EXPECT_LT(screen::CountPixels(*shot, RGB(255, 255, 255), &beside), besideArea / 4) << path;
        EXPECT_GT(PictureShare(*shot, beside), 0.5) << "the video beside the drawing: " << path;
        EXPECT_EQ(screen::CountPixels(*shot, RGB(0, 0x30, 0), &where), 0) << "the key lets the video through";
    }

    // At 1:1 the overlay shows the video, and no drawing comes over it.
    const RECT full{200, 200, 888, 435};
    MoveWindow(window_, full.left, full.top, 688, 235, TRUE);
    screen::PumpMessages();
    ASSERT_EQ(Fn<SetRect_>("VTSetOverlayDestination")(h_, &full), VTAPI_OK);
    ASSERT_EQ(Fn<LONG(WINAPI*)(VTHANDLE)>("VTBlitColorKey")(h_), VTAPI_OK);
    ASSERT_EQ(OverlayInUse(), 1);
    draw(RECT{0, 0, 704, 480}, RECT{0, 0, 704, 480});
    auto shot = screen::CaptureScreen();
    ASSERT_NE(shot, nullptr);
    EXPECT_LT(screen::CountPixels(*shot, RGB(255, 255, 255), &full), 688 * 235 / 4);
    EXPECT_FALSE(FrameLineOn(*shot, RECT{full.left - 16, full.top - 4, full.right, full.top + 239}).empty());
}

TEST_F(Presentation, FrameBufferBlockIsPacedByItsEventsAndGivesAStillImage) {
    using Still = LONG(WINAPI*)(VTHANDLE, BYTE*, DWORD);
    SelectConfiguration();
    constexpr int kWidth = 720, kHeight = 480;
    const DWORD stride = (kWidth * 3 + 3) & ~3;
    std::vector<BYTE> image(stride * kHeight, 0xAB);
    // Without a block nothing is written.
    EXPECT_EQ(Fn<Still>("VTGetStillImage")(h_, image.data(), 0), VTAPI_FAILED);
    EXPECT_EQ(std::count(image.begin(), image.end(), 0xAB), static_cast<long>(image.size()));
    EXPECT_EQ(Fn<LONG(WINAPI*)(VTHANDLE, LONG, DWORD, DWORD, DWORD)>("VTSetDestWndAddress")(h_, 1, 0, 0, 0),
              VTAPI_FAILED);

    DWORD address = 0;
    LONG pitch = 0;
    ASSERT_EQ(Fn<LONG(WINAPI*)(VTHANDLE, DWORD, DWORD, DWORD*, LONG*)>("VTAllocFBMemBlock")(h_, kWidth, kHeight,
                                                                                            &address, &pitch),
              VTAPI_OK);
    ASSERT_NE(address, 0u);
    ASSERT_GE(pitch, kWidth * 2);
    std::memset(reinterpret_cast<void*>(static_cast<ULONG_PTR>(address)), 0x40, static_cast<size_t>(pitch) * kHeight);
    HANDLE done = CreateEventA(nullptr, FALSE, FALSE, nullptr), go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_EQ(Fn<LONG(WINAPI*)(VTHANDLE, HANDLE, HANDLE)>("VTRegisterFBSurfaceEvents")(h_, done, go), VTAPI_OK);
    ASSERT_EQ(Fn<OnOff>("VTEnableDisplay")(h_, 1), VTAPI_OK);
    ASSERT_EQ(Fn<LONG(WINAPI*)(VTHANDLE, LONG, DWORD, DWORD, DWORD)>("VTSetDestWndAddress")(h_, 1, 0, 0, 0), VTAPI_OK);

    // Not let go: each frame only reports done, the block keeps what it held.
    Fields(4);
    EXPECT_EQ(WaitForSingleObject(done, 0), WAIT_OBJECT_0);
    ASSERT_EQ(Fn<Still>("VTGetStillImage")(h_, image.data(), 0), VTAPI_OK);
    EXPECT_EQ(std::count(image.begin(), image.end(), image[0]), static_cast<long>(image.size()))
        << "nothing was copied";

    SetEvent(go);
    Fields(4);
    EXPECT_EQ(WaitForSingleObject(done, 0), WAIT_OBJECT_0);
    ASSERT_EQ(Fn<Still>("VTGetStillImage")(h_, image.data(), 0), VTAPI_OK);
    EXPECT_LT(std::count(image.begin(), image.end(), image[0]), static_cast<long>(image.size() / 2));
    const std::string bmp = HostPath("still.bmp");
    ASSERT_TRUE(WriteBmp(bmp, image, kWidth, kHeight));
    EXPECT_EQ(Shell("identify -format '%wx%h %[type]' '" + bmp + "'").substr(0, 7), "720x480");

    EXPECT_EQ(Fn<LONG(WINAPI*)(VTHANDLE)>("VTFreeFBMemBlock")(h_), VTAPI_OK);
    EXPECT_EQ(Fn<Still>("VTGetStillImage")(h_, image.data(), 0), VTAPI_FAILED);
    CloseHandle(done);
    CloseHandle(go);
}

// The block is reported done only once the blitter has written it: a copy still drawing holds the done event
// back until the blitter is through.
TEST_F(Presentation, TheFrameBufferBlockIsDoneOnlyWhenItsBlitIs) {
    SelectConfiguration();
    DWORD address = 0;
    LONG pitch = 0;
    ASSERT_EQ(
        Fn<LONG(WINAPI*)(VTHANDLE, DWORD, DWORD, DWORD*, LONG*)>("VTAllocFBMemBlock")(h_, 720, 480, &address, &pitch),
        VTAPI_OK);
    HANDLE done = CreateEventA(nullptr, FALSE, FALSE, nullptr), go = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    ASSERT_EQ(Fn<LONG(WINAPI*)(VTHANDLE, HANDLE, HANDLE)>("VTRegisterFBSurfaceEvents")(h_, done, go), VTAPI_OK);
    ASSERT_EQ(Fn<OnOff>("VTEnableDisplay")(h_, 1), VTAPI_OK);
    ASSERT_EQ(Fn<LONG(WINAPI*)(VTHANDLE, LONG, DWORD, DWORD, DWORD)>("VTSetDestWndAddress")(h_, 1, 0, 0, 0), VTAPI_OK);
    Fields(4);
    ASSERT_EQ(WaitForSingleObject(done, 0), WAIT_OBJECT_0) << "copies go on";

    telvio::ddraw::HoldBlitterForTesting(true);
    Fields(1);
    {
        TimePump pump; // the display's wait for the blitter goes on in virtual time meanwhile
        EXPECT_EQ(WaitForSingleObject(done, 200), static_cast<DWORD>(WAIT_TIMEOUT)) << "the copy is still drawing";
    }
    telvio::ddraw::HoldBlitterForTesting(false);
    {
        TimePump pump;
        EXPECT_EQ(WaitForSingleObject(done, 200), WAIT_OBJECT_0) << "done once the blitter is";
    }
    EXPECT_EQ(Fn<LONG(WINAPI*)(VTHANDLE)>("VTFreeFBMemBlock")(h_), VTAPI_OK);
    CloseHandle(done);
    CloseHandle(go);
}

// The scaler's copy of the block: buffer free, wait at most 200 ms for the frame, take the still image. When no
// field comes in that time the copy gives what the card copied last, and the block is copied into again with
// the next field (the buffer-free event is still set).
TEST_F(Presentation, AFrameBufferCopyWithoutANewFieldGivesTheFrameCopiedLast) {
    using Still = LONG(WINAPI*)(VTHANDLE, BYTE*, DWORD);
    SelectConfiguration();
    constexpr int kWidth = 720, kHeight = 480;
    const DWORD stride = (kWidth * 3 + 3) & ~3;
    DWORD address = 0;
    LONG pitch = 0;
    ASSERT_EQ(Fn<LONG(WINAPI*)(VTHANDLE, DWORD, DWORD, DWORD*, LONG*)>("VTAllocFBMemBlock")(h_, kWidth, kHeight,
                                                                                            &address, &pitch),
              VTAPI_OK);
    std::memset(reinterpret_cast<void*>(static_cast<ULONG_PTR>(address)), 0x40, static_cast<size_t>(pitch) * kHeight);
    // As the scaler makes them: both auto-reset, the buffer free at first.
    HANDLE frameReady = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE bufferFree = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    ASSERT_EQ(Fn<LONG(WINAPI*)(VTHANDLE, HANDLE, HANDLE)>("VTRegisterFBSurfaceEvents")(h_, frameReady, bufferFree),
              VTAPI_OK);
    ASSERT_EQ(Fn<OnOff>("VTEnableDisplay")(h_, 1), VTAPI_OK);
    ASSERT_EQ(Fn<LONG(WINAPI*)(VTHANDLE, LONG, DWORD, DWORD, DWORD)>("VTSetDestWndAddress")(
                  h_, 1, address + (kHeight - 1) * static_cast<DWORD>(pitch), kWidth, static_cast<DWORD>(pitch)),
              VTAPI_OK);
    auto still = [&] {
        std::vector<BYTE> image(stride * kHeight, 0xAB);
        EXPECT_EQ(Fn<Still>("VTGetStillImage")(h_, image.data(), stride * kHeight), VTAPI_OK);
        return image;
    };

    SetEvent(bufferFree);
    ResetEvent(frameReady);
    Fields(4);
    ASSERT_EQ(WaitForSingleObject(frameReady, 0), WAIT_OBJECT_0);
    const std::vector<BYTE> first = still();
    ASSERT_LT(std::count(first.begin(), first.end(), 0x40), static_cast<long>(first.size() / 2))
        << "a picture was copied";

    // No field for half a second: the wait runs out and the block holds the frame copied last.
    telvio::sim::Machine::Get()->GetBoard()->LoseInterruptsForTesting(30);
    SetEvent(bufferFree);
    ResetEvent(frameReady);
    DWORD waited = 0;
    {
        TimePump pump;
        waited = WaitForSingleObject(frameReady, 200);
    }
    EXPECT_EQ(waited, static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_TRUE(still() == first) << "the frame copied last, whole";

    // Fields again: the first one copies a later frame, as the buffer was left free.
    bool ready = false;
    for (int i = 0; i < 60 && !ready; ++i) {
        Fields(1);
        ready = WaitForSingleObject(frameReady, 0) == WAIT_OBJECT_0;
    }
    ASSERT_TRUE(ready);
    EXPECT_FALSE(still() == first) << "a later frame";

    EXPECT_EQ(Fn<LONG(WINAPI*)(VTHANDLE)>("VTFreeFBMemBlock")(h_), VTAPI_OK);
    CloseHandle(frameReady);
    CloseHandle(bufferFree);
}

} // namespace
