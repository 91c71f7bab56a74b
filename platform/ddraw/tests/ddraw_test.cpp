// DirectDraw over the simulated display card: objects per monitor, surfaces, blits, overlays on the composited
// screen, surface loss on a mode change, and the video port fed by the capture board.
#include "ddraw/ddraw.h"
#include "ddraw/dvp.h"

#include "desktop/desktop.h"
#include "sim/clock/Scheduler.h"
#include "sim/display/Machine.h"
#include "sim/signal/TestPicture.h"
#include "testing/Prefix.h"
#include "testing/Screen.h"
#include "user/winuser.h"
#include "win32/clock.h"
#include "win32/virtualmem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace gdi = telvio::gdi;
namespace screen = telvio::testing;
namespace sim = telvio::sim;

namespace {

// One NTSC field lasts 1001/60000 s, or 16,683,333.3 ns. The integer division drops the third and
// the added 1 rounds up to 16,683,334, so advancing the clock by n of these steps covers n whole
// field periods. Over 30 fields the surplus is only 20 ns, far from another field.
constexpr std::int64_t kFieldNs = 1'000'000'000LL * 1001 / 60000 + 1;
constexpr DWORD kKey = 0xFF00FF; // magenta at 32 bits per pixel
// A COLORREF keeps red in its low byte, while a 32-bit pixel keeps blue there. Magenta has equal
// red and blue, so both constants hold the number 0xFF00FF. Another key colour would need its
// bytes swapped between the two.
constexpr COLORREF kKeyColor = RGB(255, 0, 255);

// Holds one COM reference and gives it back on destruction. Copying would leave two holders of a
// single reference, both releasing it, so lists of surfaces in the tests are built from the raw p
// instead. The conversion to T* lets a Ptr stand wherever an interface pointer is expected.
template <class T> struct Ptr {
    T* p = nullptr;
    ~Ptr() { reset(); }
    // Sets the pointer to null after the Release, so a second reset does nothing. The fixture
    // depends on this: TearDown resets the members by hand and their destructors run reset again
    // later.
    void reset() {
        if (p)
            p->Release();
        p = nullptr;
    }
    // Gives a creating call the bare slot to write into, without releasing what is there. The Ptr
    // must therefore be empty at that moment; a pointer already held would be overwritten and its
    // reference lost.
    T** operator&() { return &p; }
    T* operator->() const { return p; }
    operator T*() const { return p; }
};

// Window procedure of the test windows: it fills the whole client area with RGB(128, 128, 128), a
// colour that neither Reddish nor Bluish accepts and that differs from the key, so a test can tell
// bare window from overlay and from key.
LRESULT CALLBACK GreyProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_PAINT) {
        PAINTSTRUCT ps;
        // BeginPaint and EndPaint validate the update region. Without the pair the region would
        // stay dirty and WM_PAINT would keep coming.
        HDC dc = BeginPaint(hwnd, &ps);
        RECT client;
        GetClientRect(hwnd, &client);
        HBRUSH brush = CreateSolidBrush(RGB(128, 128, 128));
        FillRect(dc, &client, brush);
        DeleteObject(brush);
        EndPaint(hwnd, &ps);
        return 0;
    }
    // A nonzero answer says the background is already erased. The class has no background brush,
    // and the WM_PAINT branch covers the whole client area itself.
    if (msg == WM_ERASEBKGND)
        return 1;
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// Shows a popup at the given desktop rectangle and returns it already painted. WS_POPUP without
// border or caption makes the client area equal to r, which lets the tests work out pixel
// positions directly from the rectangle they passed.
HWND GreyWindow(RECT r) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = &GreyProc;
    wc.lpszClassName = "TelvioVideoWindow";
    // The result is ignored on purpose: a second window in the same test registers the class name
    // again, which fails, and the class already there serves for the new window too.
    RegisterClassA(&wc);
    HWND hwnd = CreateWindowExA(0, "TelvioVideoWindow", "video", WS_POPUP, r.left, r.top, r.right - r.left,
                                r.bottom - r.top, nullptr, nullptr, nullptr, nullptr);
    ShowWindow(hwnd, SW_SHOW);
    // UpdateWindow delivers WM_PAINT at once instead of leaving it queued. KeyedOverlay fills the
    // key colour right after this function returns, and a grey paint arriving later would wipe
    // that key out.
    UpdateWindow(hwnd);
    screen::PumpMessages();
    return hwnd;
}

// A zeroed descriptor with dwSize set, which DirectDraw uses to recognise the structure version.
// Calls such as Lock fill the descriptor in, so a test takes a fresh one when old fields must not
// leak into the next request.
DDSURFACEDESC Desc() {
    DDSURFACEDESC d{};
    d.dwSize = sizeof d;
    return d;
}

DDPIXELFORMAT FourCc(DWORD code) {
    DDPIXELFORMAT pf{};
    pf.dwSize = sizeof pf;
    pf.dwFlags = DDPF_FOURCC;
    pf.dwFourCC = code;
    // "RAW8" holds one byte per sample; the other codes used here are packed YUV with 16 bits per
    // pixel. dwYUVBitCount shares a union with dwRGBBitCount, so the round-trip test can read the
    // depth of a FourCC format through the RGB member.
    pf.dwYUVBitCount = code == MAKEFOURCC('R', 'A', 'W', '8') ? 8 : 16;
    return pf;
}

// The masks are in pixel-value order, not COLORREF order: red at 32 bits is 0xFF0000, and for
// RGB565 it is 0xF800, the top five bits of the 16.
DDPIXELFORMAT Rgb(int bits, DWORD r, DWORD g, DWORD b) {
    DDPIXELFORMAT pf{};
    pf.dwSize = sizeof pf;
    pf.dwFlags = DDPF_RGB;
    pf.dwRGBBitCount = static_cast<DWORD>(bits);
    pf.dwRBitMask = r;
    pf.dwGBitMask = g;
    pf.dwBBitMask = b;
    return pf;
}

// Creates a surface of w x h. A null pf leaves DDSD_PIXELFORMAT out, and the surface then takes
// the format of the display mode. A nonzero backBuffers asks for a flip chain; out receives its
// front, and the back buffer is fetched later with GetAttachedSurface.
HRESULT MakeSurface(IDirectDraw* dd, DWORD caps, int w, int h, const DDPIXELFORMAT* pf, LPDIRECTDRAWSURFACE* out,
                    DWORD backBuffers = 0) {
    DDSURFACEDESC d = Desc();
    d.dwFlags =
        DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | (pf ? DDSD_PIXELFORMAT : 0) | (backBuffers ? DDSD_BACKBUFFERCOUNT : 0);
    // A back buffer count is valid only together with the FLIP and COMPLEX caps, so the caps, the
    // count and the count's flag depend on the same argument. With 0 a single surface is
    // described.
    d.ddsCaps.dwCaps = caps | (backBuffers ? DDSCAPS_FLIP | DDSCAPS_COMPLEX : 0);
    d.dwWidth = static_cast<DWORD>(w);
    d.dwHeight = static_cast<DWORD>(h);
    d.dwBackBufferCount = backBuffers;
    if (pf)
        d.ddpfPixelFormat = *pf;
    return dd->CreateSurface(&d, out, nullptr);
}

// The primary is the screen itself, so no size or format is requested; it takes them from the
// display mode. MakeSurface can't stand in here because it sends a width and height with its
// request.
HRESULT MakePrimary(IDirectDraw* dd, LPDIRECTDRAWSURFACE* out) {
    DDSURFACEDESC d = Desc();
    d.dwFlags = DDSD_CAPS;
    d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    return dd->CreateSurface(&d, out, nullptr);
}

// Writes a YUY2 pattern: the left half red, the right half blue (BT.601 studio levels).
void PaintPattern(IDirectDrawSurface* s, int w, int h) {
    DDSURFACEDESC d = Desc();
    // ASSERT in a helper like this one returns from the helper alone. The failure is recorded, but
    // the calling test goes on with its next statement.
    ASSERT_EQ(s->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DD_OK);
    for (int y = 0; y < h; ++y) {
        // Rows lie lPitch bytes apart, which may be more than the 2 * w bytes of the picture, so
        // the row address is computed from the pitch for each y.
        auto* row = static_cast<std::uint8_t*>(d.lpSurface) + y * d.lPitch;
        for (int x = 0; x < w; x += 2) {
            const bool left = x < w / 2;
            // Byte order in YUY2 is Y0 U Y1 V, four bytes for two pixels, hence the step of 2 in
            // x. Y 81, U 90, V 240 converts to about RGB(254, 0, 0), and Y 41, U 240, V 110 to
            // about RGB(0, 0, 255).
            const std::uint8_t px[4] = {
                static_cast<std::uint8_t>(left ? 81 : 41), static_cast<std::uint8_t>(left ? 90 : 240),
                static_cast<std::uint8_t>(left ? 81 : 41), static_cast<std::uint8_t>(left ? 240 : 110)};
            std::memcpy(row + 2 * x, px, 4);
        }
    }
    ASSERT_EQ(s->Unlock(nullptr), DD_OK);
}

// The margins absorb rounding in the YUV conversion. Grey and the magenta key fail this test and
// Bluish alike, and so does an even mix of red and blue such as (127, 0, 127), which is how the
// filter test counts blended pixels.
bool Reddish(COLORREF c) {
    return GetRValue(c) > 180 && GetGValue(c) < 60 && GetBValue(c) < 60;
}
bool Bluish(COLORREF c) {
    return GetBValue(c) > 180 && GetRValue(c) < 60 && GetGValue(c) < 60;
}

// Sets one register of the chip at I2C address 0xD8: the first byte names the register, the second
// is its value. There is no read part, so the last two arguments are null and 0, and a result of 0
// means the write succeeded.
void Decoder(int reg, std::uint8_t value) {
    const std::uint8_t b[2] = {static_cast<std::uint8_t>(reg), value};
    ASSERT_EQ(sim::Machine::PowerOn().Display().I2cWrite(0xD8, b, 2, nullptr, 0), 0u);
}

// The "FRAME nnnnnnn" line of the test picture in a screen area showing one field at 1:1.
std::string FrameLine(const gdi::Surface& shot, RECT area) {
    // The picture buffer starts at the area's top left corner inside the screenshot, at 4 bytes
    // per pixel. No pixels are copied, so shot has to outlive the reading.
    auto* first = reinterpret_cast<std::uint8_t*>(const_cast<std::uint32_t*>(shot.Row(area.top))) + 4 * area.left;
    // Pitch is measured as the distance in bytes between the first two rows, which needs a
    // screenshot of two rows or more.
    const std::ptrdiff_t pitch =
        reinterpret_cast<const std::uint8_t*>(shot.Row(1)) - reinterpret_cast<const std::uint8_t*>(shot.Row(0));
    sim::PictureBuffer picture{first, area.right - area.left, area.bottom - area.top, pitch, sim::PixelFormat::Rgb32};
    // The caller doesn't know which field of the frame is on the screen, so both parities are
    // tried. A reading counts only if it begins with "FRAME "; when neither does, the result is an
    // empty string, which callers check for.
    for (int parity = 0; parity < 2; ++parity) {
        std::string text = sim::TestPicture::ReadText(picture, sim::PictureForm::Field, parity, 2);
        if (text.rfind("FRAME ", 0) == 0)
            return text;
    }
    return {};
}

// The desktop's damage check on for one test: every composite asks whether pixels changed without damage.
struct DamageCheckOn {
    DamageCheckOn() { telvio::desktop::SetDamageCheckForTesting(true); }
    // Being a destructor, this switches the check off even when a failed ASSERT leaves the test
    // early, so the setting doesn't carry over into the next test.
    ~DamageCheckOn() { telvio::desktop::SetDamageCheckForTesting(false); }
    // A copy's destructor would turn the check off while the first object still needs it.
    DamageCheckOn(const DamageCheckOn&) = delete;
    DamageCheckOn& operator=(const DamageCheckOn&) = delete;
};

// Fixture for the DirectDraw tests. The interfaces a test opens live in members, so TearDown can
// release them in a fixed order even after a failed ASSERT. Open comes first, then KeyedOverlay,
// then StartPort, which takes overlay_ as its target.
class DDrawTest : public telvio::testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        // With virtual time the video fields arrive as a test advances the simulated clock, not as
        // real time passes. That is what lets tests count fields exactly, such as two of each kind
        // out of four.
        telvio::win32::clock::EnableVirtualTimeForTesting();
        sim::Machine::PowerOn();
        telvio::desktop::Start();
    }
    // Releases dependants before what they use: the port before the overlay it writes to, the
    // overlay before the primary it lies on, and the DirectDraw object last. One test calls this
    // in mid-run to start again, so the members must be left empty.
    void TearDown() override {
        port_.reset();
        overlay_.reset();
        primary_.reset();
        clipper_.reset();
        container_.reset();
        dd_.reset();
        if (window_)
            DestroyWindow(window_);
        screen::PumpMessages();
        // Display mode, driver options and monitor layout outlive a single DirectDraw object.
        // Putting them back lets the next test start at 1024 x 768 with 32 bits, default options
        // and the standard screen layout.
        telvio::ddraw::ChangeDisplayModeForTesting(1024, 768, 32);
        telvio::ddraw::SetDriverOptionsForTesting({});
        screen::ResetScreenLayoutForTesting();
        PrefixTest::TearDown();
    }
    // A null guid opens the default device, a GUID from the enumeration opens that monitor's
    // object. The cooperative level has to be set before surfaces are made; without it creating
    // the primary answers DDERR_NOCOOPERATIVELEVELSET.
    void Open(GUID* guid = nullptr) {
        ASSERT_EQ(DirectDrawCreate(guid, &dd_, nullptr), DD_OK);
        ASSERT_EQ(dd_->SetCooperativeLevel(nullptr, DDSCL_NORMAL), DD_OK);
    }
    // A window painted grey, the key painted into part of it through a clipper, and an overlay shown over the
    // whole client area keyed to it.
    void KeyedOverlay(RECT windowRect, RECT keyed, int w, int h, DWORD flags = DDOVER_SHOW | DDOVER_KEYDEST,
                      DWORD backBuffers = 1) {
        // windowRect is in desktop coordinates, but keyed is relative to the monitor, because it
        // is used on that monitor's primary. The window has to be painted before the key fill, or
        // its grey would cover the key.
        window_ = GreyWindow(windowRect);
        ASSERT_EQ(MakePrimary(dd_, &primary_), DD_OK);
        ASSERT_EQ(dd_->CreateClipper(0, &clipper_, nullptr), DD_OK);
        ASSERT_EQ(clipper_->SetHWnd(0, window_), DD_OK);
        // With the clipper attached, blits to the primary are cut to the window's visible area, so
        // a fill can't spill onto the rest of the desktop.
        ASSERT_EQ(primary_->SetClipper(clipper_), DD_OK);
        // Low and high value of the key range are the same, so exactly one colour lets the overlay
        // show.
        DDCOLORKEY key{kKey, kKey};
        ASSERT_EQ(primary_->SetColorKey(DDCKEY_DESTOVERLAY, &key), DD_OK);
        DDBLTFX fx{};
        fx.dwSize = sizeof fx;
        fx.dwFillColor = kKey;
        ASSERT_EQ(primary_->Blt(&keyed, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx), DD_OK);
        const DDPIXELFORMAT yuy2 = FourCc(MAKEFOURCC('Y', 'U', 'Y', '2'));
        // DDSCAPS_VIDEOPORT is asked for even where no port is used, so that StartPort can take
        // this surface as its target; a surface without the cap is refused there.
        ASSERT_EQ(MakeSurface(dd_, DDSCAPS_OVERLAY | DDSCAPS_VIDEOMEMORY | DDSCAPS_VIDEOPORT, w, h, &yuy2, &overlay_,
                              backBuffers),
                  DD_OK);
        PaintPattern(overlay_, w, h);
        RECT src{0, 0, w, h};
        RECT client;
        GetClientRect(window_, &client);
        // A RECT is two POINTs in memory, and mapping to a null window means to desktop
        // coordinates, so one call moves both corners.
        MapWindowPoints(window_, nullptr, reinterpret_cast<POINT*>(&client), 2);
        MONITORINFO mi{};
        mi.cbSize = sizeof mi;
        GetMonitorInfoA(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST), &mi);
        // UpdateOverlay wants a destination relative to the monitor of its object. A window at x
        // 1124 on a monitor that begins at 1024 gives 100; on a monitor at the origin both
        // coordinates are the same.
        dest_ = RECT{client.left - mi.rcMonitor.left, client.top - mi.rcMonitor.top, client.right - mi.rcMonitor.left,
                     client.bottom - mi.rcMonitor.top};
        ASSERT_EQ(overlay_->UpdateOverlay(&src, primary_, &dest_, flags, nullptr), DD_OK);
    }
    // Creates port 0, aims it at overlay_ and starts it with autoflip, so KeyedOverlay or another
    // creation of overlay_ must come first. The prescale sizes count only when extraFlags contains
    // DDVP_PRESCALE.
    void StartPort(DWORD extraFlags = 0, DWORD prescaleW = 0, DWORD prescaleH = 0) {
        ASSERT_EQ(dd_->QueryInterface(IID_IDDVideoPortContainer, reinterpret_cast<void**>(&container_)), DD_OK);
        DDVIDEOPORTDESC desc{};
        desc.dwSize = sizeof desc;
        desc.dwFieldWidth = desc.dwVBIWidth = 704;
        desc.dwFieldHeight = 243;
        // A nominal field time in whole microseconds, 16,683 rounded to the usual 60 Hz figure of
        // 16,667. The simulated fields themselves follow the clock steps of kFieldNs.
        desc.dwMicrosecondsPerField = 16667;
        desc.dwMaxPixelsPerSecond = 1843200;
        desc.VideoPortType.dwSize = sizeof desc.VideoPortType;
        desc.VideoPortType.dwPortWidth = 8;
        desc.VideoPortType.guidTypeID = DDVPTYPE_E_HREFH_VREFH;
        desc.VideoPortType.dwFlags = DDVPCONNECT_INTERLACED;
        ASSERT_EQ(container_->CreateVideoPort(0, &desc, &port_, nullptr), DD_OK);
        ASSERT_EQ(port_->SetTargetSurface(overlay_, DDVPTARGET_VIDEO), DD_OK);
        DWORD n = 0;
        // The usual two-step query: a null array returns the number of formats, and the second
        // call fills them in. Expecting exactly 1 also guards the single input_ that the second
        // call writes to.
        ASSERT_EQ(port_->GetInputFormats(&n, nullptr, DDVPFORMAT_VIDEO), DD_OK);
        ASSERT_EQ(n, 1u);
        ASSERT_EQ(port_->GetInputFormats(&n, &input_, DDVPFORMAT_VIDEO), DD_OK);
        DDVIDEOPORTINFO info{};
        info.dwSize = sizeof info;
        info.dwVPFlags = DDVP_AUTOFLIP | extraFlags;
        info.dwPrescaleWidth = prescaleW;
        info.dwPrescaleHeight = prescaleH;
        // input_ is a member and not a local, since later calls reuse the format: UpdateVideo in
        // the threaded test and the second monitor's port both pass its address.
        info.lpddpfInputFormat = &input_;
        ASSERT_EQ(port_->StartVideo(&info), DD_OK);
    }

    Ptr<IDirectDraw> dd_;
    Ptr<IDirectDrawSurface> primary_, overlay_;
    Ptr<IDirectDrawClipper> clipper_;
    Ptr<IDDVideoPortContainer> container_;
    Ptr<IDirectDrawVideoPort> port_;
    DDPIXELFORMAT input_{};
    HWND window_ = nullptr;
    // The overlay's rectangle relative to its monitor, as passed to UpdateOverlay. Tests that
    // index screenshots with it work on the monitor at the origin, where it equals the desktop
    // rectangle.
    RECT dest_{};
};

TEST_F(DDrawTest, OneObjectPerMonitorThroughEnumeration) {
    std::vector<std::pair<bool, HMONITOR>> seen;
    // Records for each device whether it came with a GUID, and its monitor. The default device is
    // reported with a null GUID, which is why the flag matters. Returning TRUE asks for the next
    // device.
    auto collect = [](GUID* guid, LPSTR, LPSTR, LPVOID context, HMONITOR m) -> BOOL {
        static_cast<std::vector<std::pair<bool, HMONITOR>>*>(context)->push_back({guid != nullptr, m});
        return TRUE;
    };
    ASSERT_EQ(DirectDrawEnumerateExA(collect, &seen, DDENUM_ATTACHEDSECONDARYDEVICES), DD_OK);
    ASSERT_EQ(seen.size(), 1u); // one monitor: the default device only
    EXPECT_FALSE(seen[0].first);

    ASSERT_TRUE(screen::SetScreenLayoutForTesting({{RECT{0, 0, 1024, 768}}, {RECT{1024, 0, 1824, 600}}}));
    seen.clear();
    ASSERT_EQ(DirectDrawEnumerateExA(collect, &seen, DDENUM_ATTACHEDSECONDARYDEVICES), DD_OK);
    // Two monitors give three entries: the default device first, then one per monitor in layout
    // order. So seen[2] is the monitor that starts at x 1024.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_TRUE(seen[1].first && seen[2].first);
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    ASSERT_TRUE(GetMonitorInfoA(seen[2].second, &mi));
    EXPECT_EQ(mi.rcMonitor.left, 1024);

    // Each monitor's object reports that monitor's mode.
    struct Found {
        std::vector<GUID> guids;
    } found;
    DirectDrawEnumerateExA(
        [](GUID* guid, LPSTR, LPSTR, LPVOID context, HMONITOR) -> BOOL {
            // Skipping the null GUID of the default device makes guids[0] the first monitor and
            // guids[1] the second. The GUID is copied out by value instead of keeping the
            // callback's pointer.
            if (guid)
                static_cast<Found*>(context)->guids.push_back(*guid);
            return TRUE;
        },
        &found, DDENUM_ATTACHEDSECONDARYDEVICES);
    ASSERT_EQ(found.guids.size(), 2u);
    // The second monitor spans 1024 to 1824 and 0 to 600, so its object must report 800 x 600
    // while the first monitor runs at 1024 x 768.
    Open(&found.guids[1]);
    DDSURFACEDESC mode = Desc();
    ASSERT_EQ(dd_->GetDisplayMode(&mode), DD_OK);
    EXPECT_EQ(mode.dwWidth, 800u);
    EXPECT_EQ(mode.dwHeight, 600u);
    EXPECT_EQ(mode.ddpfPixelFormat.dwRGBBitCount, 32u);

    // A monitor removed between two others: the one after it keeps its GUID, the removed one's is refused.
    HMONITOR third = screen::AddMonitorForTesting({RECT{1824, 0, 2464, 480}});
    ASSERT_NE(third, nullptr);
    // The callback appends, so the old entries have to go first, or the count of 3 below would be
    // 5.
    found.guids.clear();
    DirectDrawEnumerateExA(
        [](GUID* guid, LPSTR, LPSTR, LPVOID context, HMONITOR) -> BOOL {
            if (guid)
                static_cast<Found*>(context)->guids.push_back(*guid);
            return TRUE;
        },
        &found, DDENUM_ATTACHEDSECONDARYDEVICES);
    ASSERT_EQ(found.guids.size(), 3u);
    // seen[2] was collected before the third monitor was added and still names the second one.
    // Taking away the middle monitor shows whether a GUID belongs to its monitor or merely to a
    // position in the list.
    ASSERT_TRUE(screen::RemoveMonitorForTesting(seen[2].second));
    LPDIRECTDRAW again = nullptr;
    ASSERT_EQ(DirectDrawCreate(&found.guids[2], &again, nullptr), DD_OK);
    ASSERT_EQ(again->SetCooperativeLevel(nullptr, DDSCL_NORMAL), DD_OK);
    DDSURFACEDESC thirdMode = Desc();
    ASSERT_EQ(again->GetDisplayMode(&thirdMode), DD_OK);
    // The third monitor spans 1824 to 2464, which is 640 pixels. Had the GUID moved with the list
    // position, the object would report another width or fail to open.
    EXPECT_EQ(thirdMode.dwWidth, 640u);
    again->Release();
    EXPECT_EQ(DirectDrawCreate(&found.guids[1], &again, nullptr), DDERR_INVALIDDIRECTDRAWGUID);

    GUID bogus = found.guids[2];
    // One flipped bit turns a valid GUID into one that belongs to no monitor. The call must refuse
    // it and leave the out pointer null.
    bogus.Data1 ^= 1;
    LPDIRECTDRAW other = nullptr;
    EXPECT_EQ(DirectDrawCreate(&bogus, &other, nullptr), DDERR_INVALIDDIRECTDRAWGUID);
    EXPECT_EQ(other, nullptr);
    LPVOID two = nullptr;
    ASSERT_EQ(DirectDrawCreateEx(nullptr, &two, IID_IDirectDraw2, nullptr), DD_OK);
    DDSCAPS vid{DDSCAPS_VIDEOMEMORY};
    DWORD total = 0, free = 0;
    ASSERT_EQ(static_cast<IDirectDraw2*>(two)->GetAvailableVidMem(&vid, &total, &free), DD_OK);
    // 8u << 20 is 8 MiB, a lower bound on the card's video memory and not its exact size.
    EXPECT_GT(total, 8u << 20);
    EXPECT_LE(free, total);
    static_cast<IDirectDraw2*>(two)->Release();
}

TEST_F(DDrawTest, CapsModeAndVideoMemoryFollowTheCard) {
    Open();
    DDCAPS caps{};
    caps.dwSize = sizeof caps;
    ASSERT_EQ(dd_->GetCaps(&caps, nullptr), DD_OK);
    EXPECT_TRUE(caps.dwCaps & DDCAPS_OVERLAY);
    EXPECT_TRUE(caps.dwCaps2 & DDCAPS2_VIDEOPORT);
    EXPECT_TRUE(caps.dwCKeyCaps & DDCKEYCAPS_DESTOVERLAY);
    // Stretch factors are in thousandths, so 1000 is 1:1. A minimum below 1000 means the overlay
    // can shrink, a maximum above it means it can grow.
    EXPECT_GT(caps.dwMinOverlayStretch, 0u);
    EXPECT_LT(caps.dwMinOverlayStretch, 1000u);
    EXPECT_GT(caps.dwMaxOverlayStretch, 1000u);
    EXPECT_EQ(caps.dwMaxVideoPorts, 1u);

    LPDIRECTDRAW2 dd2 = nullptr;
    ASSERT_EQ(dd_->QueryInterface(IID_IDirectDraw2, reinterpret_cast<void**>(&dd2)), DD_OK);
    DDSCAPS vid{DDSCAPS_VIDEOMEMORY};
    DWORD before = 0, after = 0;
    ASSERT_EQ(dd2->GetAvailableVidMem(&vid, nullptr, &before), DD_OK);
    {
        // The inner block ends the surface's life before the second query, so the test can check
        // that its memory comes back in full.
        Ptr<IDirectDrawSurface> s;
        ASSERT_EQ(MakeSurface(dd_, DDSCAPS_OFFSCREENPLAIN, 704, 582, nullptr, &s), DD_OK);
        ASSERT_EQ(dd2->GetAvailableVidMem(&vid, nullptr, &after), DD_OK);
        // No format was given, so the surface has the desktop's 4 bytes per pixel: 704 * 582 * 4 =
        // 1,638,912 bytes. The comparison is "at least" because a row may be padded beyond its
        // pixels.
        EXPECT_GE(before - after, 704u * 582 * 4);
    }
    ASSERT_EQ(dd2->GetAvailableVidMem(&vid, nullptr, &after), DD_OK);
    EXPECT_EQ(after, before);
    dd2->Release();

    // The object stays open across the mode change, and GetDisplayMode must follow it: 16 bits
    // with a red mask of 0xF800 means the 565 layout.
    telvio::ddraw::ChangeDisplayModeForTesting(1024, 768, 16);
    DDSURFACEDESC mode = Desc();
    ASSERT_EQ(dd_->GetDisplayMode(&mode), DD_OK);
    EXPECT_EQ(mode.ddpfPixelFormat.dwRGBBitCount, 16u);
    EXPECT_EQ(mode.ddpfPixelFormat.dwRBitMask, 0xF800u);
}

TEST_F(DDrawTest, OverlayMemoryTakenLeavesTheCapsButRefusesOverlaySurfaces) {
    telvio::ddraw::DriverOptions options;
    // The options are set before the object is opened. A program that trusts the caps alone would
    // expect an overlay here, so it has to cope with CreateSurface failing with DDERR_OUTOFCAPS.
    options.overlaySurfaces = false;
    telvio::ddraw::SetDriverOptionsForTesting(options);
    Open();
    DDCAPS caps{};
    caps.dwSize = sizeof caps;
    ASSERT_EQ(dd_->GetCaps(&caps, nullptr), DD_OK);
    EXPECT_TRUE(caps.dwCaps & DDCAPS_OVERLAY);
    const DDPIXELFORMAT yuy2 = FourCc(MAKEFOURCC('Y', 'U', 'Y', '2'));
    Ptr<IDirectDrawSurface> s;
    EXPECT_EQ(MakeSurface(dd_, DDSCAPS_OVERLAY | DDSCAPS_VIDEOMEMORY, 704, 582, &yuy2, &s), DDERR_OUTOFCAPS);
    // Same size, format and memory as the refused overlay, which shows that the option blocks the
    // overlay cap and not YUY2 or video memory.
    EXPECT_EQ(MakeSurface(dd_, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY, 704, 582, &yuy2, &s), DD_OK);
}

TEST_F(DDrawTest, CaptureBlockSurfacesCarryTheirHeader) {
    Open();
    const DDPIXELFORMAT vkl1 = FourCc(MAKEFOURCC('V', 'K', 'L', '1'));
    Ptr<IDirectDrawSurface> s;
    ASSERT_EQ(MakeSurface(dd_, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY, 512, 514, &vkl1, &s), DD_OK);
    DDSURFACEDESC d = Desc();
    ASSERT_EQ(s->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DD_OK);
    std::uint32_t words[8];
    // The header words are copied out while the surface is locked, because the pointer is good
    // only until Unlock.
    std::memcpy(words, d.lpSurface, sizeof words);
    // Distance of the surface's first byte from the start of the card's frame buffer, to compare
    // with the offset the header states for itself.
    const auto offset = static_cast<std::uint32_t>(static_cast<std::uint8_t*>(d.lpSurface) -
                                                   sim::Machine::PowerOn().Display().FrameBuffer());
    ASSERT_EQ(s->Unlock(nullptr), DD_OK);
    // 512 * 514 * 2 = 526,336 bytes, and divided by 1024 that gives 514, so this header word
    // counts in KiB, not bytes.
    EXPECT_EQ(words[5], 514u) << "512 x 514 at 2 bytes: 514 KiB";
    EXPECT_EQ(words[7], offset) << "offset in the frame buffer";
    EXPECT_EQ(words[4], 0u);
    EXPECT_EQ(words[6], 0u);
}

TEST_F(DDrawTest, OverlayShowsWhereTheKeyIsPaintedThenTheVideoPortPicture) {
    Open();
    // The key in the top part of the window only.
    KeyedOverlay(RECT{100, 100, 804, 343}, RECT{100, 100, 804, 200}, 704, 243);
    const std::string first = HostPath("overlay-pattern.png");
    ASSERT_TRUE(screen::SaveScreenshot(first));
    auto shot = screen::LoadPng(first);
    ASSERT_NE(shot, nullptr);
    auto at = [&](int x, int y) { return gdi::ColorFromPixel(shot->Pixel(x, y)); };
    // The overlay is 704 wide and shown 1:1 from x 100, so the pattern changes from red to blue at
    // 100 + 352 = 452. The points 200 and 700 lie well to either side, and row 150 is inside the
    // keyed strip that ends at 200.
    EXPECT_TRUE(Reddish(at(200, 150))) << std::hex << at(200, 150);
    EXPECT_TRUE(Bluish(at(700, 150))) << std::hex << at(700, 150);
    EXPECT_EQ(at(200, 300), RGB(128, 128, 128)); // inside the overlay's rectangle but no key: the window
    // The expected colour goes to a pixel and back, so it passes through the same conversion as
    // the colour read from the screenshot.
    EXPECT_EQ(at(50, 50), gdi::ColorFromPixel(gdi::PixelFromColor(telvio::desktop::BackgroundColor())));
    RECT above{100, 100, 804, 200};
    // In the keyed strip the overlay must replace the key completely; one magenta pixel left over
    // would be counted.
    EXPECT_EQ(screen::CountPixels(*shot, kKeyColor, &above), 0);

    // The camera's picture through the video port, at 1:1 over the whole key.
    DDBLTFX fx{};
    fx.dwSize = sizeof fx;
    fx.dwFillColor = kKey;
    RECT all{100, 100, 804, 343};
    // The first fill stopped at row 200. The key now covers the whole window, so the complete
    // field is visible and FrameLine can read its text.
    ASSERT_EQ(primary_->Blt(&all, nullptr, nullptr, DDBLT_COLORFILL, &fx), DD_OK);
    Decoder(2, 0x02);
    StartPort();
    sim::AdvanceSimulatedTimeForTesting(4 * kFieldNs);
    const std::string second = HostPath("overlay-video-1.png");
    ASSERT_TRUE(screen::SaveScreenshot(second));
    auto video1 = screen::LoadPng(second);
    const std::string frame1 = FrameLine(*video1, all);
    ASSERT_FALSE(frame1.empty());
    // Thirty fields are fifteen frames, which leaves ample room for the picture's frame number to
    // rise between the two screenshots.
    sim::AdvanceSimulatedTimeForTesting(30 * kFieldNs);
    const std::string third = HostPath("overlay-video-2.png");
    ASSERT_TRUE(screen::SaveScreenshot(third));
    auto video2 = screen::LoadPng(third);
    const std::string frame2 = FrameLine(*video2, all);
    ASSERT_FALSE(frame2.empty());
    // substr(6) skips the six characters of "FRAME " and leaves the digits. A larger number shows
    // that the overlay follows the running video and isn't a single stored picture.
    EXPECT_GT(std::stoul(frame2.substr(6)), std::stoul(frame1.substr(6)));
    EXPECT_EQ(gdi::ColorFromPixel(video2->Pixel(50, 50)),
              gdi::ColorFromPixel(gdi::PixelFromColor(telvio::desktop::BackgroundColor())));

    BOOL even = FALSE;
    EXPECT_EQ(port_->GetFieldPolarity(&even), DD_OK);
    ASSERT_EQ(port_->StopVideo(), DD_OK);
    // Polarity is known only while video runs, so the same call that succeeded before StopVideo
    // now reports that the port isn't active.
    EXPECT_EQ(port_->GetFieldPolarity(&even), DDERR_VIDEONOTACTIVE);

    // Through the clipper a destination reaching past the screen is cut, not refused.
    fx.dwFillColor = 0x00FF00;
    RECT past{-50, 330, 1100, 900};
    // The rectangle begins left of the screen and ends below it. The clipper cuts it to the
    // window, rows 100 to 342: row 335 turns green, and row 345, just under the window, keeps the
    // desktop background. Green isn't the key, so the overlay doesn't cover it.
    ASSERT_EQ(primary_->Blt(&past, nullptr, nullptr, DDBLT_COLORFILL, &fx), DD_OK);
    auto cut = screen::CaptureScreen();
    EXPECT_EQ(gdi::ColorFromPixel(cut->Pixel(200, 335)), RGB(0, 255, 0));
    EXPECT_EQ(gdi::ColorFromPixel(cut->Pixel(200, 345)),
              gdi::ColorFromPixel(gdi::PixelFromColor(telvio::desktop::BackgroundColor())));

    // Hidden, the window shows the key again.
    ASSERT_EQ(overlay_->UpdateOverlay(nullptr, primary_, nullptr, DDOVER_HIDE, nullptr), DD_OK);
    auto hidden = screen::CaptureScreen();
    // Hiding the overlay doesn't repaint the window: the key pixels were in place under the
    // overlay all along and become visible at (200, 150).
    EXPECT_EQ(gdi::ColorFromPixel(hidden->Pixel(200, 150)), kKeyColor);
}

// New pixels of a stretched overlay: only the screen rows whose source rows changed are written and sent to the
// display; the rest keep the picture, and after something else drew over the overlay all of it is written again.
TEST_F(DDrawTest, AnOverlaysUnchangedRowsAreNotDrawnAgain) {
    Open();
    KeyedOverlay(RECT{100, 100, 804, 586}, RECT{100, 100, 804, 586}, 704, 243, DDOVER_SHOW); // 2x vertically, no key
    const RECT dest = dest_;
    // Fills source rows from..to-1 with a grey of the given luma, U and V being neutral at 128.
    // Luma 235 comes out as white and 16 as black. Unlock is what reports the surface as having
    // new pixels.
    auto paintRows = [&](int from, int to, std::uint8_t luma) {
        DDSURFACEDESC d = Desc();
        ASSERT_EQ(overlay_->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DD_OK);
        for (int y = from; y < to; ++y) {
            auto* row = static_cast<std::uint8_t*>(d.lpSurface) + y * d.lPitch;
            for (int x = 0; x < 704; x += 2) {
                const std::uint8_t px[4] = {luma, 128, luma, 128};
                std::memcpy(row + 2 * x, px, 4);
            }
        }
        ASSERT_EQ(overlay_->Unlock(nullptr), DD_OK);
    };
    // Composited with the window first, then new pixels alone: all of it written once, the screen holds it.
    ASSERT_NE(screen::CaptureScreen(), nullptr);
    // An empty range still locks and unlocks, so new pixels are announced although no byte
    // changed. The composite after it repaints the overlay on its own and gives later comparisons
    // a known starting state.
    paintRows(0, 0, 0);
    ASSERT_NE(screen::CaptureScreen(), nullptr);
    // Takes the rectangles recorded so far and drops them, so the next call returns just what the
    // following composite sent to the display.
    telvio::desktop::TakePresentDamageForTesting();
    // Source rows 100-109 turn white, the rest stay.
    paintRows(100, 110, 235);
    auto shot = screen::CaptureScreen();
    ASSERT_NE(shot, nullptr);
    std::vector<RECT> sent = telvio::desktop::TakePresentDamageForTesting();
    ASSERT_FALSE(sent.empty());
    // The start values are reversed, top huge and bottom 0, so the first rectangle replaces both.
    LONG top = 1 << 20, bottom = 0;
    for (const RECT& r : sent) {
        top = std::min(top, r.top);
        bottom = std::max(bottom, r.bottom);
    }
    // At twice the height, source rows 100 to 109 land on screen rows 200 to 219 of the overlay.
    // The limits 198 and 222 leave one more source row at each end for the vertical filter.
    EXPECT_GE(top, dest.top + 198);
    EXPECT_LE(bottom, dest.top + 222);
    // Screen row 210 shows source row 105, in the middle of the white band. Rows 150 and 300 show
    // source rows 75 and 150, which must still hold the red and blue pattern.
    EXPECT_EQ(gdi::ColorFromPixel(shot->Pixel(200, dest.top + 210)), RGB(255, 255, 255));
    EXPECT_TRUE(Reddish(gdi::ColorFromPixel(shot->Pixel(200, dest.top + 150))));
    EXPECT_TRUE(Bluish(gdi::ColorFromPixel(shot->Pixel(700, dest.top + 300))));

    // Reported again with nothing new, nothing is sent.
    paintRows(100, 110, 235);
    ASSERT_NE(screen::CaptureScreen(), nullptr);
    for (const RECT& r : telvio::desktop::TakePresentDamageForTesting())
        EXPECT_TRUE(r.right <= r.left || r.bottom <= r.top)
            << r.left << "," << r.top << "-" << r.right << "," << r.bottom;

    // Rows turned black while a window over part of it makes the desktop composite it whole, then white again
    // (what the last repaint saw) once the window went: all of it is written again, white.
    paintRows(100, 110, 16);
    HWND over = GreyWindow(RECT{150, 150, 400, 250});
    // The window over the overlay forces a full composite, and that composite puts the black rows
    // on the screen. Column 500 lies to the right of the covering window, which ends at 400.
    shot = screen::CaptureScreen();
    EXPECT_EQ(gdi::ColorFromPixel(shot->Pixel(500, dest.top + 210)), RGB(0, 0, 0));
    DestroyWindow(over);
    screen::PumpMessages();
    ASSERT_NE(screen::CaptureScreen(), nullptr);
    telvio::desktop::TakePresentDamageForTesting();
    // White is what the last repaint of the overlay alone had seen. Comparing with that old copy
    // would find nothing new and leave black on the screen, so the copy must count as outdated
    // after the full composite, and the whole overlay is sent.
    paintRows(100, 110, 235);
    shot = screen::CaptureScreen();
    top = 1 << 20, bottom = 0;
    for (const RECT& r : telvio::desktop::TakePresentDamageForTesting()) {
        top = std::min(top, r.top);
        bottom = std::max(bottom, r.bottom);
    }
    // The overlay covers screen rows 100 to 586 and all of them are expected here, unlike the
    // narrow band after the first change.
    EXPECT_EQ(top, 100);
    EXPECT_EQ(bottom, 586);
    EXPECT_EQ(gdi::ColorFromPixel(shot->Pixel(500, dest.top + 210)), RGB(255, 255, 255));
    EXPECT_TRUE(Reddish(gdi::ColorFromPixel(shot->Pixel(200, dest.top + 150))));
}

// New pixels in a few columns of a stretched overlay are drawn again across those columns alone (with what the
// filter reads beside them), and the screen ends as a whole repaint would leave it: the damage check finds nothing.
TEST_F(DDrawTest, AnOverlaysChangedColumnsAloneAreDrawnAgainAsAWholeRepaintWould) {
    const DamageCheckOn checkOn;
    // The failure counter isn't reset by this test, so its value at the start is kept and compared
    // at the end.
    const std::uint32_t failures = telvio::desktop::DamageCheckFailuresForTesting();
    Open();
    // 704 source columns go into 512 screen columns, while 243 rows go into 486. Source column x
    // is therefore at x * 512 / 704 on the screen, and source row y at 2 * y.
    KeyedOverlay(RECT{100, 100, 612, 586}, RECT{100, 100, 612, 586}, 704, 243, DDOVER_SHOW); // narrowed, 2x tall
    const RECT dest = dest_;
    const LONG dw = dest.right - dest.left, dh = dest.bottom - dest.top;
    // Draws a white or grey block in source rows 100 to 109 and columns left..right-1. left has to
    // be even, since a YUY2 group covers two pixels.
    auto paint = [&](int left, int right, std::uint8_t luma) {
        DDSURFACEDESC d = Desc();
        ASSERT_EQ(overlay_->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DD_OK);
        for (int y = 100; y < 110; ++y)
            for (int x = left; x < right; x += 2) {
                const std::uint8_t px[4] = {luma, 128, luma, 128};
                std::memcpy(static_cast<std::uint8_t*>(d.lpSurface) + y * d.lPitch + 2 * x, px, 4);
            }
        ASSERT_EQ(overlay_->Unlock(nullptr), DD_OK);
    };
    ASSERT_NE(screen::CaptureScreen(), nullptr);
    paint(0, 0, 0);
    ASSERT_NE(screen::CaptureScreen(), nullptr);
    telvio::desktop::TakePresentDamageForTesting();
    // A white block over source columns 300-315 (and, in a second report, beside its old place).
    for (int left : {300, 340}) {
        SCOPED_TRACE(left);
        paint(left, left + 16, 235);
        auto shot = screen::CaptureScreen();
        ASSERT_NE(shot, nullptr);
        LONG l = 1 << 20, r = 0;
        for (const RECT& rect : telvio::desktop::TakePresentDamageForTesting()) {
            l = std::min(l, rect.left);
            r = std::max(r, rect.right);
        }
        // At most 40 source pixels each way of the block (the comparison's 64 bytes and the filter's reach).
        EXPECT_GE(l, dest.left + (left - 40) * dw / 704);
        // For the block at 300 the limits are 260 * 512 / 704 = 189 and 356 * 512 / 704 = 258 from
        // the overlay's left edge, so a repaint across the full 512 columns fails the check.
        EXPECT_LE(r, dest.left + (left + 56) * dw / 704);
        EXPECT_LT(l, r);
        EXPECT_EQ(gdi::ColorFromPixel(shot->Pixel(dest.left + (left + 8) * dw / 704, dest.top + 105 * dh / 243)),
                  RGB(255, 255, 255));
    }
    // Two blocks apart in rows and columns are sent as their bands, not as their bounds: nothing sent covers the
    // unchanged screen between them.
    {
        DDSURFACEDESC d = Desc();
        ASSERT_EQ(overlay_->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DD_OK);
        // The blocks cover rows 40-45 with columns 60-75, and rows 200-205 with columns 600-615,
        // so they share neither a row nor a column.
        for (const auto& [top, left] : {std::pair{40, 60}, std::pair{200, 600}})
            for (int y = top; y < top + 6; ++y)
                for (int x = left; x < left + 16; x += 2) {
                    const std::uint8_t px[4] = {235, 128, 235, 128};
                    std::memcpy(static_cast<std::uint8_t*>(d.lpSurface) + y * d.lPitch + 2 * x, px, 4);
                }
        ASSERT_EQ(overlay_->Unlock(nullptr), DD_OK);
        ASSERT_NE(screen::CaptureScreen(), nullptr);
        const std::vector<RECT> sent = telvio::desktop::TakePresentDamageForTesting();
        EXPECT_GE(sent.size(), 2u);
        // Source point (330, 120) lies inside the box that would enclose both blocks, at screen
        // offset (240, 240), but in neither block's rows. If the changes were merged into one
        // rectangle, it would contain this point.
        const POINT between{dest.left + 330 * dw / 704, dest.top + 120 * dh / 243};
        for (const RECT& r : sent)
            EXPECT_FALSE(PtInRect(&r, between)) << r.left << "," << r.top << "-" << r.right << "," << r.bottom;
    }
    // A staircase: each row's changed columns differ from the next row's. Drawn row by row across its own, the
    // screen is what a whole repaint of the same pixels makes of it.
    auto stairs = [&] {
        DDSURFACEDESC d = Desc();
        ASSERT_EQ(overlay_->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DD_OK);
        // Row 120 is white in columns 100 to 139, and every further row moves 24 columns to the
        // right, so row 135 covers 460 to 499. Neighbouring rows overlap by 16 columns, which
        // makes the filter mix rows with different changed spans.
        for (int y = 120; y < 136; ++y)
            for (int x = 100 + 24 * (y - 120); x < 140 + 24 * (y - 120); x += 2) {
                const std::uint8_t px[4] = {235, 128, 235, 128};
                std::memcpy(static_cast<std::uint8_t*>(d.lpSurface) + y * d.lPitch + 2 * x, px, 4);
            }
        ASSERT_EQ(overlay_->Unlock(nullptr), DD_OK);
    };
    stairs();
    const auto partial = screen::CaptureScreen();
    ASSERT_NE(partial, nullptr);
    // Keeps the colour bits of the partly repainted picture, row by row. The top byte of a pixel
    // carries no colour and is masked off, here and in the comparison below.
    const auto drawnAgain = [&] {
        std::vector<std::uint32_t> pixels;
        for (LONG y = dest.top; y < dest.bottom; ++y)
            for (LONG x = dest.left; x < dest.right; ++x)
                pixels.push_back(partial->Pixel(x, y) & 0xFFFFFF);
        return pixels;
    }();
    telvio::desktop::ScreenWritten(dest); // the screen no longer holds the picture: the next repaint is whole
    // Writing the same stairs again changes no byte but announces new pixels, so the overlay is
    // repainted, this time as a whole because ScreenWritten has declared the screen's content
    // unknown.
    stairs();
    const auto whole = screen::CaptureScreen();
    ASSERT_NE(whole, nullptr);
    std::size_t differ = 0, i = 0;
    // This loop must run in the same row and column order as the one that filled drawnAgain, since
    // i simply counts along.
    for (LONG y = dest.top; y < dest.bottom; ++y)
        for (LONG x = dest.left; x < dest.right; ++x)
            differ += (whole->Pixel(x, y) & 0xFFFFFF) != drawnAgain[i++];
    EXPECT_EQ(differ, 0u);
    // Source row 128 is the stairs' eighth step down, white from 100 + 24 * 8 = 292 to 331, and
    // column 312 is its middle. The check shows that the two equal pictures really contain the
    // stairs.
    EXPECT_EQ(gdi::ColorFromPixel(whole->Pixel(dest.left + 312 * dw / 704, dest.top + 128 * dh / 243)),
              RGB(255, 255, 255));
    EXPECT_EQ(telvio::desktop::DamageCheckFailuresForTesting(), failures);
}

// Video stretched onto the screen by a blit is filtered along the rows, as the overlay scaler does: the edge
// between two colours blends; an RGB picture stretched stays the blitter's nearest pixel.
// The port tells what each field changed, and a repaint draws only that: field by field the screen is what a
// whole repaint makes of the shown surface, through a flip chain and a single surface, and when a program writes
// into the port's surfaces between fields (by Lock or Blt), nothing it wrote is missed or left behind.
TEST_F(DDrawTest, TheFieldsChangesThePortTellsAreAllThatIsDrawnAgain) {
    struct Case {
        const char* name;
        DWORD backBuffers;
    };
    // With one back buffer the port alternates between two surfaces; with none, both fields go
    // into the same one. The repaint must work out what changed on the screen in either
    // arrangement.
    for (const Case& c : {Case{"a flip chain, autoflipping", 1}, Case{"one surface for both fields", 0}}) {
        SCOPED_TRACE(c.name);
        const DamageCheckOn checkOn;
        telvio::desktop::SetDamageCheckForTesting(true, true); // fields come only between the composites here
        const std::uint32_t failures = telvio::desktop::DamageCheckFailuresForTesting();
        Open();
        KeyedOverlay(RECT{100, 100, 612, 586}, RECT{100, 100, 612, 586}, 704, 243,
                     DDOVER_SHOW | DDOVER_KEYDEST | DDOVER_AUTOFLIP, c.backBuffers);
        const RECT dest = dest_;
        const LONG dw = dest.right - dest.left, dh = dest.bottom - dest.top;
        Ptr<IDirectDrawSurface> back;
        if (c.backBuffers) {
            DDSCAPS caps{DDSCAPS_BACKBUFFER};
            ASSERT_EQ(overlay_->GetAttachedSurface(&caps, &back), DD_OK);
        }
        Decoder(2, 0x02);
        StartPort();
        // White over part of the bars, by the CPU into a surface of the port.
        const RECT block{96, 10, 224, 40};
        // White written by the CPU under Lock; bltWhite below writes the same block with a colour
        // fill. Both reach the surface without the port, so the port's own account of what a field
        // changed can't include them.
        auto lockWhite = [&](IDirectDrawSurface* s) {
            DDSURFACEDESC d = Desc();
            ASSERT_EQ(s->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DD_OK);
            for (LONG y = block.top; y < block.bottom; ++y)
                for (LONG x = block.left; x < block.right; x += 2) {
                    const std::uint8_t px[4] = {235, 128, 235, 128};
                    std::memcpy(static_cast<std::uint8_t*>(d.lpSurface) + y * d.lPitch + 2 * x, px, 4);
                }
            ASSERT_EQ(s->Unlock(nullptr), DD_OK);
        };
        auto bltWhite = [&](IDirectDrawSurface* s) {
            DDBLTFX fx{};
            fx.dwSize = sizeof fx;
            // Stored low byte first, this is EB 80 EB 80, which in YUY2 order reads Y 235, U 128,
            // Y 235, V 128.
            fx.dwFillColor = 0x80EB80EB; // Y 235, U and V 128: white
            RECT r = block;
            ASSERT_EQ(s->Blt(&r, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx), DD_OK);
        };
        // The block's centre is source pixel (160, 25); scaled by 512/704 and 486/243 it appears
        // 116 columns and 50 rows into the overlay.
        const POINT inBlock{dest.left + 160 * dw / 704, dest.top + 25 * dh / 243};
        auto blockShown = [&](const gdi::Surface& shot) {
            return gdi::ColorFromPixel(shot.Pixel(inBlock.x, inBlock.y)) == RGB(255, 255, 255);
        };
        // The first composite draws everything. Taking it before the loop lets round 0 already be
        // counted as a partial repaint.
        ASSERT_NE(screen::CaptureScreen(), nullptr);
        std::size_t partial = 0; // fields drawn again in part only
        for (int field = 0; field < 16; ++field) {
            SCOPED_TRACE(field);
            // For a single surface there is no back buffer, so other is the overlay itself and the
            // block is written to the same memory twice.
            IDirectDrawSurface* other = back ? back.p : overlay_.p;
            // Round 5 writes through Lock and round 9 through Blt. Both surfaces get the block
            // because either may be the one shown at that moment, and the composite right after
            // must show white without a new field.
            if (field == 5 || field == 9) {
                // Into both surfaces, then shown at once without a field.
                field == 5 ? lockWhite(overlay_) : bltWhite(overlay_);
                field == 5 ? lockWhite(other) : bltWhite(other);
                auto shot = screen::CaptureScreen();
                ASSERT_NE(shot, nullptr);
                EXPECT_TRUE(blockShown(*shot));
            }
            if (field == 12)
                lockWhite(other); // and a field follows before any composite

            telvio::desktop::TakePresentDamageForTesting();
            // Now and then several fields before a composite: their changes add up.
            sim::AdvanceSimulatedTimeForTesting((field == 3 || field == 14 ? 3 : 1) * kFieldNs);
            auto shot = screen::CaptureScreen();
            ASSERT_NE(shot, nullptr);
            long area = 0;
            for (const RECT& r : telvio::desktop::TakePresentDamageForTesting())
                area += (r.right - r.left) * (r.bottom - r.top);
            // A repaint counts as partial when something was sent but less than half of the
            // overlay's 512 x 486 pixels, that is under 124,416.
            partial += area > 0 && area < dw * dh / 2;
            // Two fields after the program's white, the port has written both surfaces again.
            if (field == 7 || field == 11) {
                EXPECT_FALSE(blockShown(*shot));
            }
        }
        EXPECT_GE(partial, 8u);
        EXPECT_EQ(telvio::desktop::DamageCheckFailuresForTesting(), failures);
        // back is a local reference into the flip chain and has to go before TearDown releases the
        // overlay and the DirectDraw object.
        back.reset();
        TearDown();
        // The second case begins with a newly set up fixture; TearDown has just released the first
        // case's port, surfaces and object.
        SetUp();
    }
}

TEST_F(DDrawTest, VideoStretchedOntoTheScreenIsFilteredAlongTheRows) {
    Open();
    window_ = GreyWindow(RECT{100, 100, 356, 232});
    ASSERT_EQ(MakePrimary(dd_, &primary_), DD_OK);
    ASSERT_EQ(dd_->CreateClipper(0, &clipper_, nullptr), DD_OK);
    ASSERT_EQ(clipper_->SetHWnd(0, window_), DD_OK);
    ASSERT_EQ(primary_->SetClipper(clipper_), DD_OK);
    const DDPIXELFORMAT yuy2 = FourCc(MAKEFOURCC('Y', 'U', 'Y', '2'));
    LPDIRECTDRAWSURFACE video = nullptr, rgb = nullptr;
    ASSERT_EQ(MakeSurface(dd_, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY, 64, 16, &yuy2, &video), DD_OK);
    ASSERT_EQ(MakeSurface(dd_, DDSCAPS_OFFSCREENPLAIN, 64, 16, nullptr, &rgb), DD_OK);
    PaintPattern(video, 64, 16); // red left half, blue right half
    // 64 x 16 pixels go to 256 x 32, four times as wide and twice as high. Two separate strips of
    // the window take the video and the RGB copy, so one screenshot compares both.
    RECT from{0, 0, 64, 16}, to{100, 100, 356, 132}, plainTo{100, 200, 356, 232};
    ASSERT_EQ(primary_->Blt(&to, video, &from, DDBLT_WAIT, nullptr), DD_OK);
    // Converting to RGB at equal size involves no stretching and no filter. The enlargement in the
    // next blit then starts from an RGB surface, for which the nearest pixel is expected.
    ASSERT_EQ(rgb->Blt(nullptr, video, nullptr, DDBLT_WAIT, nullptr), DD_OK);
    ASSERT_EQ(primary_->Blt(&plainTo, rgb, &from, DDBLT_WAIT, nullptr), DD_OK);
    screen::PumpMessages();
    auto shot = screen::CaptureScreen();
    ASSERT_NE(shot, nullptr);
    int blended = 0, plainBlended = 0;
    // Walks one screen row through each strip and counts pixels that are neither red nor blue,
    // which can only come from blending at the colour edge.
    for (int x = 100; x < 356; ++x) {
        const COLORREF c = gdi::ColorFromPixel(shot->Pixel(x, 110)), p = gdi::ColorFromPixel(shot->Pixel(x, 210));
        blended += !Reddish(c) && !Bluish(c);
        plainBlended += !Reddish(p) && !Bluish(p);
    }
    EXPECT_GE(blended, 2);
    // One source pixel covers 4 screen pixels, so the upper bound of 8 allows a blend two source
    // pixels wide. The lower bound of 2 rejects a hard edge.
    EXPECT_LE(blended, 8);
    EXPECT_EQ(plainBlended, 0);
    EXPECT_TRUE(Reddish(gdi::ColorFromPixel(shot->Pixel(120, 110))));
    EXPECT_TRUE(Bluish(gdi::ColorFromPixel(shot->Pixel(340, 110))));
    video->Release();
    rgb->Release();
}

// An autoflipping overlay shows each field in turn (bob): the front after field 1, the back buffer after field 2.
TEST_F(DDrawTest, AutoflipOverlayShowsTheFieldFilledLast) {
    Open();
    KeyedOverlay(RECT{100, 100, 804, 343}, RECT{100, 100, 804, 343}, 704, 243,
                 DDOVER_SHOW | DDOVER_KEYDEST | DDOVER_AUTOFLIP | DDOVER_BOB);
    Decoder(2, 0x02);
    StartPort();
    Ptr<IDirectDrawSurface> back;
    DDSCAPS bb{DDSCAPS_BACKBUFFER};
    ASSERT_EQ(overlay_->GetAttachedSurface(&bb, &back), DD_OK);
    const RECT area{100, 100, 804, 343};
    // Counts the fields for which the expected surface, and not the other, was on the screen.
    int fronts = 0, backs = 0;
    for (int i = 0; i < 4; ++i) {
        sim::AdvanceSimulatedTimeForTesting(kFieldNs);
        auto shot = screen::CaptureScreen();
        EXPECT_FALSE(FrameLine(*shot, area).empty());
        // Which surface the screen shows: compare a row of both with the screenshot.
        auto matches = [&](IDirectDrawSurface* s) {
            const DDPIXELFORMAT rgb32 = Rgb(32, 0xFF0000, 0x00FF00, 0x0000FF);
            Ptr<IDirectDrawSurface> copy;
            EXPECT_EQ(MakeSurface(dd_, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY, 704, 243, &rgb32, &copy), DD_OK);
            RECT field{0, 0, 704, 243};
            EXPECT_EQ(copy->Blt(nullptr, s, &field, DDBLT_WAIT, nullptr), DD_OK);
            DDSURFACEDESC d = Desc();
            EXPECT_EQ(copy->Lock(nullptr, &d, DDLOCK_WAIT | DDLOCK_READONLY, nullptr), DD_OK);
            int same = 0;
            for (int y = 0; y < 243; ++y)
                same += (reinterpret_cast<const std::uint32_t*>(static_cast<std::uint8_t*>(d.lpSurface) +
                                                                y * d.lPitch)[300] &
                         0xFFFFFF) == (shot->Pixel(400, 100 + y) & 0xFFFFFF);
            copy->Unlock(nullptr);
            return same == 243;
        };
        // The card tells which field it stored last: after field 1 the front must be shown,
        // otherwise the back buffer.
        const bool first = sim::Machine::PowerOn().Display().Port().LastDriverField() == 1;
        if (first) {
            // Requiring a mismatch with the other surface keeps two identical pictures from
            // counting as proof.
            fronts += matches(overlay_) && !matches(back);
        } else {
            backs += matches(back) && !matches(overlay_);
        }
    }
    EXPECT_EQ(fronts, 2);
    EXPECT_EQ(backs, 2);
}

TEST_F(DDrawTest, FieldPolarityAlternatesAndPrescaleNarrowsThePicture) {
    Open();
    KeyedOverlay(RECT{0, 0, 704, 243}, RECT{0, 0, 704, 243}, 704, 243);
    Decoder(2, 0x02);
    // The port squeezes each field's 704 pixels to 352 before storing it, so it writes just the
    // left half of the surface's width.
    StartPort(DDVP_PRESCALE, 352, 243);
    int evens = 0;
    for (int i = 0; i < 6; ++i) {
        sim::AdvanceSimulatedTimeForTesting(kFieldNs);
        BOOL even = FALSE;
        ASSERT_EQ(port_->GetFieldPolarity(&even), DD_OK);
        evens += even ? 1 : 0;
    }
    EXPECT_EQ(evens, 3);
    // The port is stopped before the surface is read, so no further field can replace the picture
    // during the checks.
    ASSERT_EQ(port_->StopVideo(), DD_OK);
    DDSURFACEDESC d = Desc();
    ASSERT_EQ(overlay_->Lock(nullptr, &d, DDLOCK_WAIT | DDLOCK_READONLY, nullptr), DD_OK);
    const auto* base = static_cast<const std::uint8_t*>(d.lpSurface);
    // The left half holds the camera's picture; the right half keeps the pattern written before.
    sim::PictureBuffer left{const_cast<std::uint8_t*>(base), 352, 243, d.lPitch, sim::PixelFormat::Yuy2};
    // Which field lies in the surface isn't known, so parity 1 is tried first; an empty text or
    // one starting with "?" counts as unread and parity 0 is used.
    std::string name = sim::TestPicture::ReadText(left, sim::PictureForm::Field, 1, 0);
    if (name.empty() || name[0] == '?')
        name = sim::TestPicture::ReadText(left, sim::PictureForm::Field, 0, 0);
    EXPECT_EQ(name, "CAMERA 1");
    // Pixel 600 is beyond the 352 columns the port fills, and its first luma byte is at 2 * 600.
    // The value 41 is the blue half of PaintPattern.
    EXPECT_EQ(base[100 * d.lPitch + 2 * 600], 41); // blue pattern luma
    ASSERT_EQ(overlay_->Unlock(nullptr), DD_OK);
}

TEST_F(DDrawTest, OverlayStretchOutsideTheCapsLimitsFails) {
    Open();
    KeyedOverlay(RECT{0, 0, 704, 486}, RECT{0, 0, 704, 486}, 704, 243);
    DDCAPS caps{};
    caps.dwSize = sizeof caps;
    ASSERT_EQ(dd_->GetCaps(&caps, nullptr), DD_OK);
    RECT src{0, 0, 704, 243};
    // The narrowest width allowed is 704 times the minimum over 1000. With a minimum of 250 that
    // would be 176, so this case would ask for 174 and must fail, while the case with + 2 would
    // ask for 178 and pass.
    const LONG tooNarrow = static_cast<LONG>(704 * caps.dwMinOverlayStretch / 1000) - 2;
    struct Case {
        RECT dest;
        HRESULT expected;
    } cases[] = {
        {RECT{0, 0, tooNarrow, 243}, DDERR_UNSUPPORTED},                                        // below the minimum
        {RECT{0, 0, 704 * static_cast<LONG>(caps.dwMinOverlayStretch) / 1000 + 2, 243}, DD_OK}, // just above
        {RECT{0, 0, 704, 243 * static_cast<LONG>(caps.dwMaxOverlayStretch) / 1000 + 10},
         DDERR_INVALIDRECT}, // off screen
        {RECT{0, 0, 352, 120}, DD_OK},
    };
    for (const Case& c : cases) {
        // UpdateOverlay takes a pointer to a modifiable RECT and the table entry is const, so each
        // case works on a copy.
        RECT d = c.dest;
        EXPECT_EQ(overlay_->UpdateOverlay(&src, primary_, &d, DDOVER_SHOW | DDOVER_KEYDEST, nullptr), c.expected)
            << d.right << "x" << d.bottom;
    }
    RECT tiny{0, 0, 8, 8};
    RECT small{0, 0, 16, 16};
    EXPECT_EQ(overlay_->UpdateOverlay(&tiny, primary_, &small, DDOVER_SHOW, nullptr), DD_OK);
    // A 16 pixel source keeps the stretched rectangle small enough for the screen, so the stretch
    // limit refuses it and not the screen edge, as happened with the tall case in the table.
    RECT big{0, 0, 16 * static_cast<LONG>(caps.dwMaxOverlayStretch) / 1000 + 16, 16};
    EXPECT_EQ(overlay_->UpdateOverlay(&small, primary_, &big, DDOVER_SHOW, nullptr), DDERR_UNSUPPORTED);
    // The overlay stays where the last good update put it.
    LONG x = -1, y = -1;
    ASSERT_EQ(overlay_->GetOverlayPosition(&x, &y), DD_OK);
    EXPECT_EQ(x, 0);
    // Moves the overlay and keeps its size from the last successful update, 16 x 16. That is why x
    // 1020 fails below: 1020 + 16 = 1036 goes past the 1024 wide screen.
    ASSERT_EQ(overlay_->SetOverlayPosition(100, 50), DD_OK);
    ASSERT_EQ(overlay_->GetOverlayPosition(&x, &y), DD_OK);
    EXPECT_EQ(x, 100);
    EXPECT_EQ(y, 50);
    EXPECT_EQ(overlay_->SetOverlayPosition(1020, 50), DDERR_INVALIDPOSITION);
}

TEST_F(DDrawTest, ModeChangeLosesSurfacesUntilTheModeIsBack) {
    Open();
    KeyedOverlay(RECT{100, 100, 804, 343}, RECT{100, 100, 804, 343}, 704, 243);
    Ptr<IDirectDrawSurface> offscreen, system;
    ASSERT_EQ(MakeSurface(dd_, DDSCAPS_OFFSCREENPLAIN, 64, 64, nullptr, &offscreen), DD_OK);
    ASSERT_EQ(MakeSurface(dd_, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY, 64, 64, nullptr, &system), DD_OK);
    EXPECT_TRUE(Reddish(screen::ScreenPixel(200, 150)));

    telvio::ddraw::ChangeDisplayModeForTesting(1024, 768, 24);
    // The surfaces in video memory are lost with the mode, the one in system memory isn't. The raw
    // p members are listed because an initializer list of Ptr would copy the references.
    for (IDirectDrawSurface* s : {overlay_.p, primary_.p, offscreen.p})
        EXPECT_EQ(s->IsLost(), DDERR_SURFACELOST);
    EXPECT_EQ(system->IsLost(), DD_OK);
    DDSURFACEDESC d = Desc();
    EXPECT_EQ(overlay_->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DDERR_SURFACELOST);
    EXPECT_EQ(offscreen->Blt(nullptr, system, nullptr, DDBLT_WAIT, nullptr), DDERR_SURFACELOST);
    // A surface can be restored only in the mode it was created for, so Restore is refused while
    // the screen runs at 24 bits.
    EXPECT_EQ(overlay_->Restore(), DDERR_WRONGMODE);
    EXPECT_EQ(primary_->Restore(), DDERR_WRONGMODE);
    EXPECT_FALSE(Reddish(screen::ScreenPixel(200, 150))); // the overlay is gone from the screen
    const std::string path = HostPath("lost.png");
    ASSERT_TRUE(screen::SaveScreenshot(path));

    telvio::ddraw::ChangeDisplayModeForTesting(1024, 768, 32);
    // Returning to the old mode doesn't revive the surfaces by itself: they report themselves lost
    // until each one is restored.
    for (IDirectDrawSurface* s : {overlay_.p, primary_.p, offscreen.p}) {
        EXPECT_EQ(s->IsLost(), DDERR_SURFACELOST);
        EXPECT_EQ(s->Restore(), DD_OK);
        EXPECT_EQ(s->IsLost(), DD_OK);
    }
    Ptr<IDirectDrawSurface> back;
    DDSCAPS bb{DDSCAPS_BACKBUFFER};
    ASSERT_EQ(overlay_->GetAttachedSurface(&bb, &back), DD_OK);
    EXPECT_EQ(back->IsLost(), DD_OK); // restored with its front
    // Restore gives back memory, not the picture that was in it, so the pattern is painted again.
    // The overlay also has to be shown again with a new UpdateOverlay.
    PaintPattern(overlay_, 704, 243);
    RECT src{0, 0, 704, 243};
    ASSERT_EQ(overlay_->UpdateOverlay(&src, primary_, &dest_, DDOVER_SHOW | DDOVER_KEYDEST, nullptr), DD_OK);
    EXPECT_TRUE(Reddish(screen::ScreenPixel(200, 150)));

    // A change made at the card and undone before DirectDraw looks again still loses the surfaces.
    sim::DisplayCard& card = sim::Machine::PowerOn().Display();
    // After these two calls the mode equals the one before, so comparing modes would reveal
    // nothing. The loss must come from the change having happened.
    card.SetModeForTesting(800, 600, 16);
    card.SetModeForTesting(1024, 768, 32);
    EXPECT_EQ(offscreen->IsLost(), DDERR_SURFACELOST);
    EXPECT_EQ(offscreen->Restore(), DD_OK);
}

TEST_F(DDrawTest, OverlayOnTheSecondMonitorIsDrawnThere) {
    ASSERT_TRUE(screen::SetScreenLayoutForTesting({{RECT{0, 0, 1024, 768}}, {RECT{1024, 0, 1824, 600}}}));
    std::vector<GUID> guids;
    DirectDrawEnumerateExA(
        [](GUID* guid, LPSTR, LPSTR, LPVOID context, HMONITOR) -> BOOL {
            if (guid)
                static_cast<std::vector<GUID>*>(context)->push_back(*guid);
            return TRUE;
        },
        &guids, DDENUM_ATTACHEDSECONDARYDEVICES);
    ASSERT_EQ(guids.size(), 2u);
    Open(&guids[1]);
    // A 704 x 243 picture in a 352 x 122 window is shown at about half size. The window is given
    // in desktop coordinates, while the key rectangle counts from the second monitor's corner:
    // 1124 - 1024 = 100.
    KeyedOverlay(RECT{1124, 100, 1476, 222}, RECT{100, 100, 452, 222}, 704, 243); // key in monitor coordinates
    EXPECT_EQ(dest_.left, 100);                                                   // relative to the monitor
    const std::string path = HostPath("monitor2.png");
    ASSERT_TRUE(screen::SaveScreenshot(path));
    // x 1200 is 76 pixels into the overlay, or source column 152 in the red half; x 1400 is 276
    // pixels in, or column 552 in the blue half.
    EXPECT_TRUE(Reddish(screen::ScreenPixel(1200, 150)));
    EXPECT_TRUE(Bluish(screen::ScreenPixel(1400, 150)));
    EXPECT_FALSE(Reddish(screen::ScreenPixel(200, 150))); // nothing at the same place on monitor 1
    DDSURFACEDESC d = Desc();
    ASSERT_EQ(primary_->GetSurfaceDesc(&d), DD_OK);
    EXPECT_EQ(d.dwWidth, 800u);
}

// Each monitor's object has a port of its own; the display card feeds both at once.
TEST_F(DDrawTest, PortsOfTwoMonitorsBothGetThePicture) {
    ASSERT_TRUE(screen::SetScreenLayoutForTesting({{RECT{0, 0, 1024, 768}}, {RECT{1024, 0, 1824, 600}}}));
    std::vector<GUID> guids;
    DirectDrawEnumerateExA(
        [](GUID* guid, LPSTR, LPSTR, LPVOID context, HMONITOR) -> BOOL {
            if (guid)
                static_cast<std::vector<GUID>*>(context)->push_back(*guid);
            return TRUE;
        },
        &guids, DDENUM_ATTACHEDSECONDARYDEVICES);
    ASSERT_EQ(guids.size(), 2u);
    Open(&guids[0]);
    KeyedOverlay(RECT{100, 100, 804, 343}, RECT{100, 100, 804, 343}, 704, 243);
    Decoder(2, 0x02);
    StartPort();
    Ptr<IDirectDraw> dd2;
    ASSERT_EQ(DirectDrawCreate(&guids[1], &dd2, nullptr), DD_OK);
    ASSERT_EQ(dd2->SetCooperativeLevel(nullptr, DDSCL_NORMAL), DD_OK);
    const DDPIXELFORMAT yuy2 = FourCc(MAKEFOURCC('Y', 'U', 'Y', '2'));
    Ptr<IDirectDrawSurface> surface2;
    ASSERT_EQ(MakeSurface(dd2, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOPORT, 704, 243, &yuy2, &surface2), DD_OK);
    Ptr<IDDVideoPortContainer> container2;
    ASSERT_EQ(dd2->QueryInterface(IID_IDDVideoPortContainer, reinterpret_cast<void**>(&container2)), DD_OK);
    DDVIDEOPORTDESC desc{};
    desc.dwSize = sizeof desc;
    desc.dwFieldWidth = desc.dwVBIWidth = 704;
    desc.dwFieldHeight = 243;
    desc.dwMicrosecondsPerField = 16667;
    desc.VideoPortType.dwPortWidth = 8;
    desc.VideoPortType.guidTypeID = DDVPTYPE_E_HREFH_VREFH;
    Ptr<IDirectDrawVideoPort> port2;
    ASSERT_EQ(container2->CreateVideoPort(0, &desc, &port2, nullptr), DD_OK);
    // overlay_ belongs to the first monitor's object. A port takes targets from its own DirectDraw
    // object only, so this must be refused before the right surface is set.
    EXPECT_EQ(port2->SetTargetSurface(overlay_, DDVPTARGET_VIDEO), DDERR_INVALIDPARAMS); // another monitor's
    ASSERT_EQ(port2->SetTargetSurface(surface2, DDVPTARGET_VIDEO), DD_OK);
    DDVIDEOPORTINFO info{};
    info.dwSize = sizeof info;
    // This port stores one field parity only, so the single surface2 keeps a clean field instead
    // of having both written over one another.
    info.dwVPFlags = DDVP_SKIPODDFIELDS;
    // input_ was filled in by StartPort for the first port, which is why that call has to come
    // earlier.
    info.lpddpfInputFormat = &input_;
    ASSERT_EQ(port2->StartVideo(&info), DD_OK);
    sim::AdvanceSimulatedTimeForTesting(4 * kFieldNs);
    for (IDirectDrawSurface* s : {overlay_.p, surface2.p}) {
        DDSURFACEDESC d = Desc();
        ASSERT_EQ(s->Lock(nullptr, &d, DDLOCK_WAIT | DDLOCK_READONLY, nullptr), DD_OK);
        sim::PictureBuffer picture{static_cast<std::uint8_t*>(d.lpSurface), 704, 243, d.lPitch, sim::PixelFormat::Yuy2};
        EXPECT_EQ(sim::TestPicture::ReadText(picture, sim::PictureForm::Field, 1, 0), "CAMERA 1");
        ASSERT_EQ(s->Unlock(nullptr), DD_OK);
    }
    // The first port stopped, the second goes on.
    ASSERT_EQ(port_->StopVideo(), DD_OK);
    DDBLTFX fx{};
    fx.dwSize = sizeof fx;
    fx.dwFillColor = 0;
    // Clearing both surfaces removes the earlier pictures, so whatever is found after the next
    // four fields must have been written in the meantime.
    ASSERT_EQ(overlay_->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx), DD_OK);
    ASSERT_EQ(surface2->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx), DD_OK);
    sim::AdvanceSimulatedTimeForTesting(4 * kFieldNs);
    DDSURFACEDESC d = Desc();
    ASSERT_EQ(overlay_->Lock(nullptr, &d, DDLOCK_WAIT | DDLOCK_READONLY, nullptr), DD_OK);
    // Still zero after four fields: the stopped port wrote nothing more into its surface, though
    // the card kept feeding the other port.
    EXPECT_EQ(static_cast<std::uint8_t*>(d.lpSurface)[120 * d.lPitch + 200], 0);
    ASSERT_EQ(overlay_->Unlock(nullptr), DD_OK);
    ASSERT_EQ(surface2->Lock(nullptr, &d, DDLOCK_WAIT | DDLOCK_READONLY, nullptr), DD_OK);
    sim::PictureBuffer picture{static_cast<std::uint8_t*>(d.lpSurface), 704, 243, d.lPitch, sim::PixelFormat::Yuy2};
    EXPECT_EQ(sim::TestPicture::ReadText(picture, sim::PictureForm::Field, 1, 0), "CAMERA 1");
    ASSERT_EQ(surface2->Unlock(nullptr), DD_OK);
}

struct FormatCase {
    const char* name;
    DDPIXELFORMAT format;
    // 0 where each channel keeps its 8 bits, 8 for five-bit channels whose steps are 8 apart, and
    // 12 for packed YUV, where conversion rounds in both directions.
    int tolerance; // for colours through RGB
};

TEST_F(DDrawTest, BltBltFastAndLockRoundTripsInEachFormat) {
    Open();
    const FormatCase cases[] = {
        {"RGB565", Rgb(16, 0xF800, 0x07E0, 0x001F), 8},       {"RGB555", Rgb(16, 0x7C00, 0x03E0, 0x001F), 8},
        {"RGB24", Rgb(24, 0xFF0000, 0x00FF00, 0x0000FF), 0},  {"RGB32", Rgb(32, 0xFF0000, 0x00FF00, 0x0000FF), 0},
        {"YUY2", FourCc(MAKEFOURCC('Y', 'U', 'Y', '2')), 12}, {"VKL0", FourCc(MAKEFOURCC('V', 'K', 'L', '0')), 12},
        {"VKL1", FourCc(MAKEFOURCC('V', 'K', 'L', '1')), 12}, {"VKL4", FourCc(MAKEFOURCC('V', 'K', 'L', '4')), 12},
    };
    const DDPIXELFORMAT rgb32 = Rgb(32, 0xFF0000, 0x00FF00, 0x0000FF);
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        Ptr<IDirectDrawSurface> a, b, rgb, back;
        ASSERT_EQ(MakeSurface(dd_, DDSCAPS_OFFSCREENPLAIN, 64, 32, &c.format, &a), DD_OK);
        ASSERT_EQ(MakeSurface(dd_, DDSCAPS_OFFSCREENPLAIN, 64, 32, &c.format, &b), DD_OK);
        ASSERT_EQ(MakeSurface(dd_, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY, 64, 32, &rgb32, &rgb), DD_OK);
        DDPIXELFORMAT got{};
        got.dwSize = sizeof got;
        ASSERT_EQ(a->GetPixelFormat(&got), DD_OK);
        EXPECT_EQ(got.dwFlags & (DDPF_RGB | DDPF_FOURCC), c.format.dwFlags);

        // Bytes written through Lock come back unchanged through Blt and BltFast in the same format.
        DDSURFACEDESC d = Desc();
        ASSERT_EQ(a->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DD_OK);
        // Bytes in a row of 64 pixels: 128 at 16 bits, 192 at 24 and 256 at 32. FourCC formats
        // work here as well because their bit count shares the same storage.
        const int rowBytes = 64 * static_cast<int>(c.format.dwRGBBitCount == 24 ? 3 : c.format.dwRGBBitCount / 8);
        // The value x * 7 + y * 13, cut to a byte, differs between neighbouring columns and rows,
        // so a copy shifted by a byte or a row shows up as wrong.
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < rowBytes; ++x)
                static_cast<std::uint8_t*>(d.lpSurface)[y * d.lPitch + x] = static_cast<std::uint8_t>(x * 7 + y * 13);
        const LONG pitch = d.lPitch;
        // A second Lock on a locked surface is refused even with the wait flag, since waiting on a
        // lock the same thread holds would never end.
        EXPECT_EQ(a->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DDERR_SURFACEBUSY);
        ASSERT_EQ(a->Unlock(nullptr), DD_OK);
        ASSERT_EQ(b->Blt(nullptr, a, nullptr, DDBLT_WAIT, nullptr), DD_OK);
        EXPECT_EQ(b->GetBltStatus(DDGBS_ISBLTDONE), DD_OK);
        RECT part{8, 4, 40, 20};
        ASSERT_EQ(b->BltFast(16, 10, a, &part, DDBLTFAST_WAIT), DD_OK);
        DDSURFACEDESC e = Desc();
        ASSERT_EQ(b->Lock(nullptr, &e, DDLOCK_WAIT | DDLOCK_READONLY, nullptr), DD_OK);
        const int bpp = rowBytes / 64;
        int wrong = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < rowBytes; ++x) {
                int sx = x, sy = y;
                // BltFast put source columns 8-39 and rows 4-19 at (16, 10), so columns 16-47 and
                // rows 10-25 of b come from 8 columns and 6 rows earlier. Outside that area the
                // full copy from the first Blt must remain.
                if (x >= 16 * bpp && x < 48 * bpp && y >= 10 && y < 26) {
                    sx = x - 8 * bpp;
                    sy = y - 6;
                }
                wrong += static_cast<std::uint8_t*>(e.lpSurface)[y * e.lPitch + x] !=
                         static_cast<std::uint8_t>(sx * 7 + sy * 13);
            }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(e.lPitch, pitch);
        ASSERT_EQ(b->Unlock(nullptr), DD_OK);

        // Colours through RGB: a red and blue RGB picture stretched into the format and back.
        DDBLTFX fx{};
        fx.dwSize = sizeof fx;
        RECT leftHalf{0, 0, 32, 32}, rightHalf{32, 0, 64, 32};
        fx.dwFillColor = 0xC81E1E;
        ASSERT_EQ(rgb->Blt(&leftHalf, nullptr, nullptr, DDBLT_COLORFILL, &fx), DD_OK);
        fx.dwFillColor = 0x1E1EC8;
        ASSERT_EQ(rgb->Blt(&rightHalf, nullptr, nullptr, DDBLT_COLORFILL, &fx), DD_OK);
        RECT half{0, 0, 32, 16};
        ASSERT_EQ(a->Blt(nullptr, rgb, nullptr, DDBLT_WAIT, nullptr), DD_OK);
        // Halves the picture inside the format under test, and the next line enlarges it while
        // converting back to RGB. Flat colour areas survive both steps, so only the precision of
        // the format is left to tolerate.
        ASSERT_EQ(b->Blt(&half, a, nullptr, DDBLT_WAIT, nullptr), DD_OK);   // shrunk by two
        ASSERT_EQ(rgb->Blt(nullptr, b, &half, DDBLT_WAIT, nullptr), DD_OK); // and grown back
        ASSERT_EQ(rgb->Lock(nullptr, &e, DDLOCK_WAIT | DDLOCK_READONLY, nullptr), DD_OK);
        auto pixel = [&](int x, int y) {
            return reinterpret_cast<const std::uint32_t*>(static_cast<std::uint8_t*>(e.lpSurface) + y * e.lPitch)[x];
        };
        // Compares red, green and blue separately against the case's tolerance and ignores the top
        // byte, which holds no colour.
        auto near = [&](std::uint32_t p, std::uint32_t want) {
            for (int shift : {0, 8, 16})
                if (std::abs(static_cast<int>((p >> shift) & 0xFF) - static_cast<int>((want >> shift) & 0xFF)) >
                    c.tolerance)
                    return false;
            return true;
        };
        EXPECT_TRUE(near(pixel(5, 5), 0xC81E1E)) << std::hex << pixel(5, 5);
        EXPECT_TRUE(near(pixel(60, 30), 0x1E1EC8)) << std::hex << pixel(60, 30);
        ASSERT_EQ(rgb->Unlock(nullptr), DD_OK);

        // A source colour key keeps the destination where the source has the key.
        if (c.format.dwFlags & DDPF_RGB) {
            ASSERT_EQ(a->Blt(nullptr, rgb, nullptr, DDBLT_WAIT, nullptr), DD_OK);
            fx.dwFillColor = 0;
            ASSERT_EQ(b->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx), DD_OK);
            DDSURFACEDESC ad = Desc();
            ASSERT_EQ(a->Lock(nullptr, &ad, DDLOCK_WAIT | DDLOCK_READONLY, nullptr), DD_OK);
            DWORD keyValue = 0;
            // The key is read from a's own first pixel, in the red half, because 0xC81E1E may have
            // been rounded by the format. Only bpp bytes are copied into the zeroed DWORD; more
            // would bring in part of the next pixel.
            std::memcpy(&keyValue, ad.lpSurface, static_cast<std::size_t>(bpp));
            ASSERT_EQ(a->Unlock(nullptr), DD_OK);
            DDCOLORKEY key{keyValue, keyValue};
            ASSERT_EQ(a->SetColorKey(DDCKEY_SRCBLT, &key), DD_OK);
            ASSERT_EQ(b->BltFast(0, 0, a, nullptr, DDBLTFAST_SRCCOLORKEY | DDBLTFAST_WAIT), DD_OK);
            ASSERT_EQ(b->Lock(nullptr, &e, DDLOCK_WAIT | DDLOCK_READONLY, nullptr), DD_OK);
            const auto* row = static_cast<const std::uint8_t*>(e.lpSurface) + 5 * e.lPitch;
            // b was cleared to black. Column 5 is red in a and equals the key, so it isn't copied;
            // column 60 is blue, and the test wants a nonzero value in its first or last byte.
            EXPECT_EQ(row[5 * bpp], 0);                            // keyed: still black
            EXPECT_NE(row[60 * bpp + bpp - 1] | row[60 * bpp], 0); // blue side copied
            ASSERT_EQ(b->Unlock(nullptr), DD_OK);
        }
    }
}

// A blit the blitter has not finished is still drawing: its status says so, and a Lock or another blit of the
// surface waits for it (or, without its wait flag, answers that it is still drawing).
TEST_F(DDrawTest, ABlitStillDrawingHoldsItsSurfaceUntilTheBlitterIsDone) {
    Open();
    const DDPIXELFORMAT yuy2 = FourCc(MAKEFOURCC('Y', 'U', 'Y', '2'));
    Ptr<IDirectDrawSurface> a, b, c;
    ASSERT_EQ(MakeSurface(dd_, DDSCAPS_OFFSCREENPLAIN, 64, 32, &yuy2, &a), DD_OK);
    ASSERT_EQ(MakeSurface(dd_, DDSCAPS_OFFSCREENPLAIN, 64, 32, &yuy2, &b), DD_OK);
    ASSERT_EQ(MakeSurface(dd_, DDSCAPS_OFFSCREENPLAIN, 64, 32, &yuy2, &c), DD_OK);
    // From here on blits are accepted but not finished, which makes the still-drawing state last
    // as long as the test needs it.
    telvio::ddraw::HoldBlitterForTesting(true);
    ASSERT_EQ(b->Blt(nullptr, a, nullptr, DDBLT_WAIT, nullptr), DD_OK);
    EXPECT_EQ(b->GetBltStatus(DDGBS_ISBLTDONE), DDERR_WASSTILLDRAWING);
    // The two questions differ: ISBLTDONE asks whether this surface's blit has finished, CANBLT
    // whether a new blit could be accepted now.
    EXPECT_EQ(b->GetBltStatus(DDGBS_CANBLT), DD_OK);
    EXPECT_EQ(a->GetBltStatus(DDGBS_ISBLTDONE), DD_OK) << "the source is only read";
    DDSURFACEDESC d = Desc();
    EXPECT_EQ(b->Lock(nullptr, &d, 0, nullptr), DDERR_WASSTILLDRAWING);
    // b is the source here, and its content isn't complete yet, so reading it has to wait as well.
    // Without the wait flag the call answers at once instead of blocking.
    EXPECT_EQ(c->Blt(nullptr, b, nullptr, 0, nullptr), DDERR_WASSTILLDRAWING);
    EXPECT_EQ(b->BltFast(0, 0, a, nullptr, 0), DDERR_WASSTILLDRAWING);
    // A waiting lock returns once the blit is done, whenever the blitter lets it go.
    HRESULT lockedWith = E_FAIL, statusAtLock = E_FAIL;
    // The thread may reach Lock before or after the blitter is let go below, and the expected
    // results are the same either way. Its two results are read only after join, so they need no
    // lock of their own.
    std::thread waiter([&] {
        DDSURFACEDESC e = Desc();
        lockedWith = b->Lock(nullptr, &e, DDLOCK_WAIT, nullptr);
        statusAtLock = b->GetBltStatus(DDGBS_ISBLTDONE);
        if (lockedWith == DD_OK)
            b->Unlock(nullptr);
    });
    telvio::ddraw::HoldBlitterForTesting(false);
    waiter.join();
    EXPECT_EQ(lockedWith, DD_OK);
    EXPECT_EQ(statusAtLock, DD_OK) << "the lock waited for the blit";
    EXPECT_EQ(b->GetBltStatus(DDGBS_ISBLTDONE), DD_OK);
    EXPECT_EQ(c->Blt(nullptr, b, nullptr, 0, nullptr), DD_OK);
    EXPECT_EQ(c->GetBltStatus(DDGBS_ISBLTDONE), DD_OK) << "the blitter is not held";
}

// The second head's mirror: a "VKL0" surface's control header (GUID, command 1) asks the display driver for the
// parameter block's size; with the block's address written the head shows the video surface the block names,
// and a blit out of the mirror reads that picture. A block that names no picture of this card's video memory,
// or lies outside the caller's low-arena memory, turns the command to 2 and mirrors nothing.
TEST_F(DDrawTest, ASecondHeadSurfaceMirrorsTheVideoSurfaceItsBlockNames) {
    Open();
    constexpr GUID kHeader = {0x74B2AD81, 0x570B, 0x11D3, {0xB3, 0x11, 0x00, 0x60, 0x08, 0x96, 0x16, 0x6C}};
    const DDPIXELFORMAT yuy2 = FourCc(MAKEFOURCC('Y', 'U', 'Y', '2'));
    const DDPIXELFORMAT vkl0 = FourCc(MAKEFOURCC('V', 'K', 'L', '0'));
    const DDPIXELFORMAT rgb32 = Rgb(32, 0xFF0000, 0x00FF00, 0x0000FF);
    Ptr<IDirectDrawSurface> video, seen, expected;
    ASSERT_EQ(MakeSurface(dd_, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY, 64, 32, &yuy2, &video), DD_OK);
    ASSERT_EQ(MakeSurface(dd_, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY, 64, 32, &rgb32, &seen), DD_OK);
    ASSERT_EQ(MakeSurface(dd_, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY, 64, 32, &rgb32, &expected), DD_OK);
    PaintPattern(video, 64, 32);
    ASSERT_EQ(expected->Blt(nullptr, video, nullptr, DDBLT_WAIT, nullptr), DD_OK);
    DDSURFACEDESC v = Desc();
    ASSERT_EQ(video->Lock(nullptr, &v, DDLOCK_WAIT, nullptr), DD_OK);
    // Address and pitch stay valid after Unlock because the surface keeps its place in video
    // memory while it exists. The block has 32-bit fields, so the address must fit a DWORD.
    const auto videoAddress = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(v.lpSurface));
    const DWORD videoPitch = static_cast<DWORD>(v.lPitch);
    ASSERT_EQ(video->Unlock(nullptr), DD_OK);
    auto* block = static_cast<DWORD*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    // Allocated while block is in use, so it has a different address, and then released. The
    // address is kept to stand for a block whose memory is gone.
    auto* freed = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    ASSERT_NE(block, nullptr);
    ASSERT_TRUE(VirtualFree(freed, 0, MEM_RELEASE));
    const auto blockAddress = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(block));
    // Collects the 32 rows of 64 pixels at 4 bytes, leaving out the padding at row ends so two
    // surfaces can be compared whatever their pitch. A failed Lock gives an empty vector.
    const auto rows = [](IDirectDrawSurface* s) {
        DDSURFACEDESC d = Desc();
        std::vector<std::uint8_t> bytes;
        if (s->Lock(nullptr, &d, DDLOCK_WAIT | DDLOCK_READONLY, nullptr) == DD_OK) {
            for (int y = 0; y < 32; ++y)
                bytes.insert(bytes.end(), static_cast<std::uint8_t*>(d.lpSurface) + y * d.lPitch,
                             static_cast<std::uint8_t*>(d.lpSurface) + y * d.lPitch + 64 * 4);
            s->Unlock(nullptr);
        }
        return bytes;
    };

    struct Case {
        const char* name;
        bool guid;
        DWORD block, address, pitch, fourCc;
        DWORD size, command; // what the header says at the end
    };
    // Size and command are what the header must hold afterwards. Without the GUID it is left
    // untouched: size 0, command 1. With it, size becomes 12, three DWORDs, and an unusable block
    // turns the command to 2. A pitch of 64 is too short because 64 pixels need 128 bytes.
    const Case cases[] = {
        {"TheVideoSurface", true, blockAddress, videoAddress, videoPitch, MAKEFOURCC('Y', 'U', 'Y', '2'), 12, 1},
        {"NoHeaderGuid", false, blockAddress, videoAddress, videoPitch, MAKEFOURCC('Y', 'U', 'Y', '2'), 0, 1},
        {"ABlockFreed", true, static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(freed)), videoAddress, videoPitch,
         MAKEFOURCC('Y', 'U', 'Y', '2'), 12, 2},
        {"MemoryOutsideVideoMemory", true, blockAddress, blockAddress, videoPitch, MAKEFOURCC('Y', 'U', 'Y', '2'), 12,
         2},
        {"ALineShorterThanThePicture", true, blockAddress, videoAddress, 64, MAKEFOURCC('Y', 'U', 'Y', '2'), 12, 2},
        {"RowsPastTheVideoMemory", true, blockAddress, videoAddress, 0x40000000, MAKEFOURCC('Y', 'U', 'Y', '2'), 12, 2},
        {"NoPackedYuvFourCc", true, blockAddress, videoAddress, videoPitch, 0, 12, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ptr<IDirectDrawSurface> mirror;
        ASSERT_EQ(MakeSurface(dd_, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY, 64, 32, &vkl0, &mirror), DD_OK);
        DDSURFACEDESC d = Desc();
        ASSERT_EQ(mirror->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DD_OK);
        auto* header = static_cast<std::uint8_t*>(d.lpSurface);
        const DWORD one = 1;
        if (c.guid)
            std::memcpy(header, &kHeader, 16);
        // Command at offset 16, right after the 16 GUID bytes. The block's size comes back at 20
        // and the block's address is written at 24.
        std::memcpy(header + 16, &one, 4);
        // Unlock is the point where the driver looks at the header, so each exchange takes a Lock,
        // a write and an Unlock, and the answer is read under the next Lock.
        ASSERT_EQ(mirror->Unlock(nullptr), DD_OK);
        ASSERT_EQ(mirror->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DD_OK);
        header = static_cast<std::uint8_t*>(d.lpSurface);
        DWORD size = 0;
        std::memcpy(&size, header + 20, 4);
        EXPECT_EQ(size, c.size) << "the block's size";
        // The block is filled before its address goes into the header, so it is complete when the
        // Unlock below makes the driver read it: address, pitch, FourCC.
        block[0] = c.address;
        block[1] = c.pitch;
        block[2] = c.fourCc;
        std::memcpy(header + 24, &c.block, 4);
        ASSERT_EQ(mirror->Unlock(nullptr), DD_OK);
        ASSERT_EQ(mirror->Lock(nullptr, &d, DDLOCK_WAIT | DDLOCK_READONLY, nullptr), DD_OK);
        DWORD command = 0;
        std::memcpy(&command, static_cast<std::uint8_t*>(d.lpSurface) + 16, 4);
        ASSERT_EQ(mirror->Unlock(nullptr), DD_OK);
        EXPECT_EQ(command, c.command);

        // The blit runs for refused cases too: there the mirror must give its own memory and not
        // the video surface's picture.
        ASSERT_EQ(seen->Blt(nullptr, mirror, nullptr, DDBLT_WAIT, nullptr), DD_OK);
        std::vector<std::uint32_t> shown;
        int w = 0, h = 0;
        const bool mirrors = telvio::ddraw::SecondHeadPictureForTesting(0, &shown, &w, &h);
        if (c.size == 12 && c.command == 1) {
            EXPECT_EQ(rows(seen), rows(expected)) << "a blit out of the mirror reads the video surface";
            ASSERT_TRUE(mirrors);
            EXPECT_EQ(w, 64);
            EXPECT_EQ(h, 32);
            std::vector<std::uint8_t> bytes(shown.size() * 4);
            // The head's picture arrives as 32-bit pixels; turning them into bytes allows a direct
            // comparison with the rows of the expected surface.
            std::memcpy(bytes.data(), shown.data(), bytes.size());
            EXPECT_EQ(bytes, rows(expected)) << "the second head shows it";
        } else {
            EXPECT_NE(rows(seen), rows(expected)) << "the mirror's own memory";
            EXPECT_FALSE(mirrors);
        }
    }
    std::vector<std::uint32_t> shown;
    int w = 0, h = 0;
    // Each mirror was released at the end of its round, including the working one from the first
    // case, so the head has nothing left to show.
    EXPECT_FALSE(telvio::ddraw::SecondHeadPictureForTesting(0, &shown, &w, &h)) << "released mirrors show nothing";
    VirtualFree(block, 0, MEM_RELEASE);
}

// GDI paints into RGB surfaces through GetDC, at their own depth.
TEST_F(DDrawTest, GdiPaintsIntoSurfacesThroughTheirDc) {
    Open();
    for (const DDPIXELFORMAT& pf : {Rgb(16, 0xF800, 0x07E0, 0x001F), Rgb(32, 0xFF0000, 0x00FF00, 0x0000FF)}) {
        Ptr<IDirectDrawSurface> s;
        ASSERT_EQ(MakeSurface(dd_, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY, 40, 20, &pf, &s), DD_OK);
        HDC dc = nullptr;
        ASSERT_EQ(s->GetDC(&dc), DD_OK);
        HDC again = nullptr;
        // A surface gives out one DC at a time, and while it is out the surface can't be locked
        // either.
        EXPECT_EQ(s->GetDC(&again), DDERR_DCALREADYCREATED);
        DDSURFACEDESC d = Desc();
        EXPECT_EQ(s->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DDERR_SURFACEBUSY);
        RECT r{10, 5, 30, 15};
        HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
        FillRect(dc, &r, red);
        DeleteObject(red);
        // A handle that isn't the surface's DC is refused and the real one stays out, so the
        // correct ReleaseDC after it still succeeds. Releasing it a second time reports that there
        // is none.
        EXPECT_EQ(s->ReleaseDC(reinterpret_cast<HDC>(0x1234)), DDERR_INVALIDPARAMS);
        ASSERT_EQ(s->ReleaseDC(dc), DD_OK);
        EXPECT_EQ(s->ReleaseDC(dc), DDERR_NODC);
        ASSERT_EQ(s->Lock(nullptr, &d, DDLOCK_WAIT | DDLOCK_READONLY, nullptr), DD_OK);
        // Row 10 crosses the filled rectangle, whose columns are 10 to 29: column 20 must be red
        // and column 2 must still be zero.
        const auto* row = static_cast<const std::uint8_t*>(d.lpSurface) + 10 * d.lPitch;
        if (pf.dwRGBBitCount == 16) {
            std::uint16_t in, out;
            std::memcpy(&in, row + 2 * 20, 2);
            std::memcpy(&out, row + 2 * 2, 2);
            EXPECT_EQ(in, 0xF800);
            EXPECT_EQ(out, 0);
        } else {
            std::uint32_t in, out;
            std::memcpy(&in, row + 4 * 20, 4);
            std::memcpy(&out, row + 4 * 2, 4);
            // The top byte of a 32-bit pixel carries no colour and GDI may leave anything there,
            // so it is masked off.
            EXPECT_EQ(in & 0xFFFFFF, 0xFF0000u);
            EXPECT_EQ(out, 0u);
        }
        ASSERT_EQ(s->Unlock(nullptr), DD_OK);
    }
    const DDPIXELFORMAT yuy2 = FourCc(MAKEFOURCC('Y', 'U', 'Y', '2'));
    Ptr<IDirectDrawSurface> video;
    ASSERT_EQ(MakeSurface(dd_, DDSCAPS_OFFSCREENPLAIN, 40, 20, &yuy2, &video), DD_OK);
    HDC dc = nullptr;
    // GDI has no way to draw in packed YUV, so such a surface refuses a DC.
    EXPECT_EQ(video->GetDC(&dc), DDERR_CANTCREATEDC);
}

// The display driver's field-merge copies into a capture buffer: a field into the even or the odd rows.
TEST_F(DDrawTest, FieldMergeCopiesFillTheRowsOfTheirField) {
    Open();
    const DDPIXELFORMAT yuy2 = FourCc(MAKEFOURCC('Y', 'U', 'Y', '2'));
    const DDPIXELFORMAT vkl4 = FourCc(MAKEFOURCC('V', 'K', 'L', '4'));
    Ptr<IDirectDrawSurface> even, odd, buffer;
    ASSERT_EQ(MakeSurface(dd_, DDSCAPS_OFFSCREENPLAIN, 64, 8, &yuy2, &even), DD_OK);
    ASSERT_EQ(MakeSurface(dd_, DDSCAPS_OFFSCREENPLAIN, 64, 8, &yuy2, &odd), DD_OK);
    // Two fields of 8 rows fill a buffer of 16 rows, each field taking every second one.
    ASSERT_EQ(MakeSurface(dd_, DDSCAPS_OFFSCREENPLAIN, 64, 16, &vkl4, &buffer), DD_OK);
    DDBLTFX fx{};
    fx.dwSize = sizeof fx;
    fx.dwFillColor = 0x80EB80EB; // white
    ASSERT_EQ(even->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx), DD_OK);
    fx.dwFillColor = 0x80108010; // black
    ASSERT_EQ(odd->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx), DD_OK);
    // Together with DDBLT_KEYSRCOVERRIDE the colour key's low value selects the copy instead of
    // naming a colour: 0x8800C6 fills the even rows and 0x990066 the odd ones.
    fx.ddckSrcColorkey = DDCOLORKEY{0x8800C6, 0};
    ASSERT_EQ(buffer->Blt(nullptr, even, nullptr, DDBLT_KEYSRCOVERRIDE | DDBLT_WAIT, &fx), DD_OK);
    fx.ddckSrcColorkey = DDCOLORKEY{0x990066, 0};
    ASSERT_EQ(buffer->Blt(nullptr, odd, nullptr, DDBLT_KEYSRCOVERRIDE | DDBLT_WAIT, &fx), DD_OK);
    EXPECT_EQ(buffer->GetBltStatus(DDGBS_ISBLTDONE), DD_OK);
    DDSURFACEDESC d = Desc();
    ASSERT_EQ(buffer->Lock(nullptr, &d, DDLOCK_WAIT | DDLOCK_READONLY, nullptr), DD_OK);
    // Byte 10 is at an even offset and therefore a luma: 0xEB from the white field in even rows,
    // 0x10 from the black field in odd rows. Both blits are checked together, so the second
    // mustn't disturb the rows of the first.
    for (int y = 0; y < 16; ++y)
        EXPECT_EQ(static_cast<std::uint8_t*>(d.lpSurface)[y * d.lPitch + 10], y % 2 == 0 ? 0xEB : 0x10) << y;
    ASSERT_EQ(buffer->Unlock(nullptr), DD_OK);
}

// A field merged into a capture buffer is its bytes as they are, any bytes, row for row into its rows.
TEST_F(DDrawTest, AMergedFieldIsItsBytesAsTheyAre) {
    Open();
    const DDPIXELFORMAT yuy2 = FourCc(MAKEFOURCC('Y', 'U', 'Y', '2'));
    const DDPIXELFORMAT vkl4 = FourCc(MAKEFOURCC('V', 'K', 'L', '4'));
    Ptr<IDirectDrawSurface> field, buffer;
    ASSERT_EQ(MakeSurface(dd_, DDSCAPS_OFFSCREENPLAIN, 704, 243, &yuy2, &field), DD_OK);
    ASSERT_EQ(MakeSurface(dd_, DDSCAPS_OFFSCREENPLAIN, 704, 486, &vkl4, &buffer), DD_OK);
    std::vector<std::uint8_t> bytes(704 * 2 * 243);
    std::uint32_t seed = 12345;
    // A fixed seed gives the same bytes on each run, so a failure can be repeated. The top byte is
    // used because the low bits of such a generator repeat after few steps.
    for (auto& b : bytes) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(seed >> 24);
    }
    DDSURFACEDESC d = Desc();
    ASSERT_EQ(field->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DD_OK);
    for (int y = 0; y < 243; ++y)
        std::memcpy(static_cast<std::uint8_t*>(d.lpSurface) + y * d.lPitch, bytes.data() + y * 1408, 1408);
    ASSERT_EQ(field->Unlock(nullptr), DD_OK);
    for (DWORD code : {0x8800C6u, 0x990066u}) {
        DDBLTFX fx{};
        fx.dwSize = sizeof fx;
        fx.ddckSrcColorkey = DDCOLORKEY{code, 0};
        ASSERT_EQ(buffer->Blt(nullptr, field, nullptr, DDBLT_KEYSRCOVERRIDE | DDBLT_WAIT, &fx), DD_OK);
        d = Desc();
        ASSERT_EQ(buffer->Lock(nullptr, &d, DDLOCK_WAIT | DDLOCK_READONLY, nullptr), DD_OK);
        const int phase = code == 0x8800C6u ? 0 : 1;
        int differing = 0;
        // Field row y must be at buffer row 2 * y + phase, compared over the full 704 * 2 = 1408
        // bytes. Values that aren't valid studio levels must come through unchanged too.
        for (int y = 0; y < 243; ++y)
            differing += std::memcmp(static_cast<std::uint8_t*>(d.lpSurface) + (2 * y + phase) * d.lPitch,
                                     bytes.data() + y * 1408, 1408) != 0;
        EXPECT_EQ(differing, 0) << "rows of phase " << phase;
        ASSERT_EQ(buffer->Unlock(nullptr), DD_OK);
    }
}

// Between the card's packed YUV formats (one layout) a stretched copy moves the pixels as they are: a saturated
// colour outside what RGB can hold keeps its chroma, and each row is the source row under its centre.
TEST_F(DDrawTest, PackedYuvCopiesKeepThePixels) {
    Open();
    const DDPIXELFORMAT yuy2 = FourCc(MAKEFOURCC('Y', 'U', 'Y', '2'));
    const DDPIXELFORMAT vkl4 = FourCc(MAKEFOURCC('V', 'K', 'L', '4'));
    Ptr<IDirectDrawSurface> field, buffer;
    ASSERT_EQ(MakeSurface(dd_, DDSCAPS_OFFSCREENPLAIN, 64, 8, &yuy2, &field), DD_OK);
    ASSERT_EQ(MakeSurface(dd_, DDSCAPS_OFFSCREENPLAIN, 32, 9, &vkl4, &buffer), DD_OK);
    DDSURFACEDESC d = Desc();
    ASSERT_EQ(field->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DD_OK);
    // Both lumas depend on the row and run in opposite directions, and V depends on the pair, so a
    // wrong row, a wrong pair or swapped lumas each give a different value.
    for (int y = 0; y < 8; ++y)
        for (int pair = 0; pair < 32; ++pair) {
            std::uint8_t* p = static_cast<std::uint8_t*>(d.lpSurface) + y * d.lPitch + 4 * pair;
            p[0] = static_cast<std::uint8_t>(20 + y);    // Y0
            p[1] = 240;                                  // U, with V beyond what RGB holds
            p[2] = static_cast<std::uint8_t>(200 - y);   // Y1
            p[3] = static_cast<std::uint8_t>(16 + pair); // V
        }
    ASSERT_EQ(field->Unlock(nullptr), DD_OK);
    RECT from{8, 0, 40, 7}; // 32 x 7 into 32 x 9: the rows stretch, the columns stay
    ASSERT_EQ(buffer->Blt(nullptr, field, &from, DDBLT_WAIT, nullptr), DD_OK);
    DDSURFACEDESC b = Desc();
    ASSERT_EQ(buffer->Lock(nullptr, &b, DDLOCK_WAIT | DDLOCK_READONLY, nullptr), DD_OK);
    for (int y = 0; y < 9; ++y) {
        // The source row under the centre of target row y is (y + 1/2) * 7 / 9, written in
        // integers: y 0 gives 0, y 4 gives 63 / 18 = 3, and y 8 gives 119 / 18 = 6, the last of
        // the seven rows.
        const int sy = (2 * y + 1) * 7 / 18;
        for (int pair = 0; pair < 16; ++pair) {
            const std::uint8_t* p = static_cast<const std::uint8_t*>(b.lpSurface) + y * b.lPitch + 4 * pair;
            EXPECT_EQ(p[0], 20 + sy) << y << " " << pair;
            EXPECT_EQ(p[1], 240) << y << " " << pair;
            EXPECT_EQ(p[2], 200 - sy) << y << " " << pair;
            // The source rectangle starts at pixel 8, which is pair 4, so V is four higher than
            // the target pair's own number.
            EXPECT_EQ(p[3], 16 + pair + 4) << y << " " << pair;
        }
    }
    ASSERT_EQ(buffer->Unlock(nullptr), DD_OK);
    // Halved columns: each pixel takes the luma of the source pixel under its centre, each pair the chroma of the
    // source pair under its centre.
    RECT wide{0, 0, 64, 8};
    ASSERT_EQ(buffer->Blt(nullptr, field, &wide, DDBLT_WAIT, nullptr), DD_OK);
    ASSERT_EQ(buffer->Lock(nullptr, &b, DDLOCK_WAIT | DDLOCK_READONLY, nullptr), DD_OK);
    const std::uint8_t* first = static_cast<const std::uint8_t*>(b.lpSurface);
    // At half width, target pixel 6 has its centre at 6.5 * 2 = 13, an odd source pixel whose luma
    // is a Y1. Byte 4 * 3 begins the group for target pixels 6 and 7, and its chroma comes from
    // source pair 3.5 * 2 = 7.
    EXPECT_EQ(first[4 * 3], 200 - 0);     // pixel 6 from source pixel 13, a Y1
    EXPECT_EQ(first[4 * 3 + 2], 200 - 0); // pixel 7 from source pixel 15, a Y1
    EXPECT_EQ(first[4 * 3 + 1], 240);
    EXPECT_EQ(first[4 * 3 + 3], 16 + 7); // chroma of source pair 7
    ASSERT_EQ(buffer->Unlock(nullptr), DD_OK);
}

TEST_F(DDrawTest, FlipChainsTurnTheirMemoryRound) {
    Open();
    const DDPIXELFORMAT yuy2 = FourCc(MAKEFOURCC('Y', 'U', 'Y', '2'));
    Ptr<IDirectDrawSurface> front, back;
    ASSERT_EQ(MakeSurface(dd_, DDSCAPS_OVERLAY, 64, 16, &yuy2, &front, 1), DD_OK);
    DDSCAPS bb{DDSCAPS_BACKBUFFER};
    ASSERT_EQ(front->GetAttachedSurface(&bb, &back), DD_OK);
    DDSURFACEDESC f = Desc(), b = Desc();
    ASSERT_EQ(front->Lock(nullptr, &f, DDLOCK_WAIT, nullptr), DD_OK);
    void* frontMemory = f.lpSurface;
    ASSERT_EQ(front->Unlock(nullptr), DD_OK);
    ASSERT_EQ(back->Lock(nullptr, &b, DDLOCK_WAIT, nullptr), DD_OK);
    void* backMemory = b.lpSurface;
    ASSERT_EQ(back->Unlock(nullptr), DD_OK);
    // Only the front of a chain may be flipped.
    EXPECT_EQ(back->Flip(nullptr, DDFLIP_WAIT), DDERR_NOTFLIPPABLE);
    ASSERT_EQ(front->Flip(nullptr, DDFLIP_WAIT), DD_OK);
    ASSERT_EQ(front->Lock(nullptr, &f, DDLOCK_WAIT, nullptr), DD_OK);
    // A flip exchanges the memory behind the two surface objects, and the objects keep their
    // roles. A pointer kept from an earlier Lock therefore belongs to the other surface
    // afterwards.
    EXPECT_EQ(f.lpSurface, backMemory);
    ASSERT_EQ(front->Unlock(nullptr), DD_OK);
    ASSERT_EQ(back->Lock(nullptr, &b, DDLOCK_WAIT, nullptr), DD_OK);
    EXPECT_EQ(b.lpSurface, frontMemory);
    // back is still locked at this point, and exchanging its memory would pull it away from the
    // holder of the lock, so the flip is refused until the Unlock.
    EXPECT_EQ(front->Flip(nullptr, DDFLIP_WAIT), DDERR_SURFACEBUSY);
    ASSERT_EQ(back->Unlock(nullptr), DD_OK);
    // The back buffer lives as long as its front holds it.
    back.reset();
    ASSERT_EQ(front->GetAttachedSurface(&bb, &back), DD_OK);
    EXPECT_EQ(back->IsLost(), DD_OK);
}

TEST_F(DDrawTest, BadArgumentsAnswerTheirErrors) {
    LPDIRECTDRAW none = nullptr;
    EXPECT_EQ(DirectDrawCreate(nullptr, nullptr, nullptr), DDERR_INVALIDPARAMS);
    LPVOID v = nullptr;
    EXPECT_EQ(DirectDrawCreateEx(nullptr, &v, IID_IDirectDrawSurface, nullptr), DDERR_INVALIDPARAMS);
    EXPECT_EQ(DirectDrawEnumerateExA(nullptr, nullptr, 0), DDERR_INVALIDPARAMS);
    ASSERT_EQ(DirectDrawCreate(nullptr, &none, nullptr), DD_OK);
    // Hands over the reference from the creating call without another AddRef. dd_ is empty here,
    // and from now on TearDown does the Release.
    dd_.p = none;
    Ptr<IDirectDrawSurface> s;
    EXPECT_EQ(MakePrimary(dd_, &s), DDERR_NOCOOPERATIVELEVELSET);
    EXPECT_EQ(dd_->SetCooperativeLevel(nullptr, DDSCL_NORMAL | DDSCL_EXCLUSIVE), DDERR_INVALIDPARAMS);
    EXPECT_EQ(dd_->SetCooperativeLevel(nullptr, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN), DDERR_INVALIDPARAMS);
    ASSERT_EQ(dd_->SetCooperativeLevel(nullptr, DDSCL_NORMAL), DD_OK);

    DDCAPS caps{};
    caps.dwSize = 12;
    EXPECT_EQ(dd_->GetCaps(&caps, nullptr), DDERR_INVALIDPARAMS);
    DDSURFACEDESC d = Desc();
    // Width without height is an incomplete size, so the request must fail although everything it
    // does contain is valid.
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH;
    d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
    d.dwWidth = 10;
    EXPECT_EQ(dd_->CreateSurface(&d, &s, nullptr), DDERR_INVALIDPARAMS);
    const DDPIXELFORMAT odd = Rgb(12, 0xF00, 0xF0, 0xF);
    EXPECT_EQ(MakeSurface(dd_, DDSCAPS_OFFSCREENPLAIN, 16, 16, &odd, &s), DDERR_INVALIDPIXELFORMAT);
    const DDPIXELFORMAT rgb16 = Rgb(16, 0xF800, 0x07E0, 0x001F);
    EXPECT_EQ(MakeSurface(dd_, DDSCAPS_OVERLAY, 16, 16, &rgb16, &s), DDERR_INVALIDPIXELFORMAT); // not the desktop's
    EXPECT_EQ(MakeSurface(dd_, DDSCAPS_OVERLAY | DDSCAPS_SYSTEMMEMORY, 16, 16, nullptr, &s), DDERR_INVALIDCAPS);
    EXPECT_EQ(MakeSurface(dd_, DDSCAPS_OFFSCREENPLAIN, 8192, 16, nullptr, &s), DDERR_TOOBIGSIZE);
    // 4096 x 4096 at 4 bytes is 64 MiB, more than the card has left, while the 8192 wide surface
    // before it fails on its dimensions alone.
    EXPECT_EQ(MakeSurface(dd_, DDSCAPS_OFFSCREENPLAIN, 4096, 4096, nullptr, &s), DDERR_OUTOFVIDEOMEMORY);
    // None of the refused requests may leave something in the out pointer.
    EXPECT_EQ(s.p, nullptr);

    Ptr<IDirectDrawSurface> primary, second, plain;
    ASSERT_EQ(MakePrimary(dd_, &primary), DD_OK);
    EXPECT_EQ(MakePrimary(dd_, &second), DDERR_PRIMARYSURFACEALREADYEXISTS);
    ASSERT_EQ(MakeSurface(dd_, DDSCAPS_OFFSCREENPLAIN, 32, 32, nullptr, &plain), DD_OK);
    RECT outside{20, 20, 40, 40};
    EXPECT_EQ(plain->Blt(&outside, primary, nullptr, DDBLT_WAIT, nullptr), DDERR_INVALIDRECT);
    EXPECT_EQ(plain->Blt(nullptr, nullptr, nullptr, DDBLT_WAIT, nullptr), DDERR_INVALIDPARAMS);
    EXPECT_EQ(plain->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, nullptr), DDERR_INVALIDPARAMS);
    // The source is the whole 32 x 32 surface, so at (20, 20) it would reach 52 and pass the edge.
    // BltFast doesn't cut it to fit.
    EXPECT_EQ(plain->BltFast(20, 20, plain, nullptr, DDBLTFAST_WAIT), DDERR_INVALIDRECT);
    EXPECT_EQ(plain->Unlock(nullptr), DDERR_NOTLOCKED);
    EXPECT_EQ(plain->GetBltStatus(0), DDERR_INVALIDPARAMS);
    DDCOLORKEY key{};
    EXPECT_EQ(plain->GetColorKey(DDCKEY_SRCBLT, &key), DDERR_NOCOLORKEY);
    EXPECT_EQ(plain->SetColorKey(DDCKEY_DESTOVERLAY, &key), DDERR_INVALIDPARAMS); // only the primary has one
    EXPECT_EQ(plain->UpdateOverlay(nullptr, primary, nullptr, DDOVER_SHOW, nullptr), DDERR_NOTAOVERLAYSURFACE);
    EXPECT_EQ(plain->SetOverlayPosition(0, 0), DDERR_NOTAOVERLAYSURFACE);
    LPDIRECTDRAWCLIPPER clip = nullptr;
    EXPECT_EQ(plain->GetClipper(&clip), DDERR_NOCLIPPERATTACHED);
    EXPECT_EQ(plain->SetClipper(nullptr), DDERR_NOCLIPPERATTACHED);
    ASSERT_EQ(dd_->CreateClipper(0, &clip, nullptr), DD_OK);
    RECT r;
    EXPECT_EQ(clip->GetClipRect(&r), DDERR_NOHWND);
    EXPECT_EQ(clip->SetHWnd(0, reinterpret_cast<HWND>(0x7777)), DDERR_INVALIDPARAMS);
    ASSERT_EQ(primary->SetClipper(clip), DD_OK);
    // BltFast doesn't support clipping, so a clipper on the destination rules it out, whatever the
    // rectangle.
    EXPECT_EQ(primary->BltFast(0, 0, plain, nullptr, 0), DDERR_BLTFASTCANTCLIP);
    clip->Release();

    const DDPIXELFORMAT yuy2 = FourCc(MAKEFOURCC('Y', 'U', 'Y', '2'));
    Ptr<IDirectDrawSurface> overlay;
    ASSERT_EQ(MakeSurface(dd_, DDSCAPS_OVERLAY, 64, 64, &yuy2, &overlay), DD_OK);
    EXPECT_EQ(overlay->UpdateOverlay(nullptr, plain, nullptr, DDOVER_SHOW, nullptr), DDERR_INVALIDSURFACETYPE);
    EXPECT_EQ(overlay->UpdateOverlay(nullptr, primary, nullptr, DDOVER_SHOW | DDOVER_HIDE, nullptr),
              DDERR_INVALIDPARAMS);
    RECT destination{0, 0, 64, 64};
    // The primary has no destination key yet, so a keyed overlay has nothing to compare with.
    EXPECT_EQ(overlay->UpdateOverlay(nullptr, primary, &destination, DDOVER_SHOW | DDOVER_KEYDEST, nullptr),
              DDERR_NOCOLORKEY);
    // The position belongs to a shown overlay; the object exists, but no successful UpdateOverlay
    // has placed it yet.
    EXPECT_EQ(overlay->SetOverlayPosition(0, 0), DDERR_OVERLAYNOTVISIBLE);
    ASSERT_EQ(overlay->UpdateOverlay(nullptr, primary, &destination, DDOVER_SHOW, nullptr), DD_OK);
    Ptr<IDirectDrawSurface> overlay2;
    ASSERT_EQ(MakeSurface(dd_, DDSCAPS_OVERLAY, 64, 64, &yuy2, &overlay2), DD_OK);
    // The card shows one overlay at a time. A second surface can be created, but showing it fails
    // while the first is visible.
    EXPECT_EQ(overlay2->UpdateOverlay(nullptr, primary, &destination, DDOVER_SHOW, nullptr), DDERR_OUTOFCAPS);

    LPDIRECTDRAW2 dd2 = nullptr;
    ASSERT_EQ(dd_->QueryInterface(IID_IDirectDraw2, reinterpret_cast<void**>(&dd2)), DD_OK);
    DDSCAPS sys{DDSCAPS_SYSTEMMEMORY};
    DWORD total = 0;
    EXPECT_EQ(dd2->GetAvailableVidMem(&sys, &total, nullptr), DDERR_INVALIDCAPS);
    EXPECT_EQ(dd2->GetAvailableVidMem(nullptr, &total, nullptr), DDERR_INVALIDPARAMS);
    dd2->Release();

    // The video port's arguments.
    Ptr<IDDVideoPortContainer> container;
    ASSERT_EQ(dd_->QueryInterface(IID_IDDVideoPortContainer, reinterpret_cast<void**>(&container)), DD_OK);
    DWORD n = 0;
    // The card has one port, with the id 0, so id 1 is out of range.
    EXPECT_EQ(container->GetVideoPortConnectInfo(1, &n, nullptr), DDERR_INVALIDPARAMS);
    ASSERT_EQ(container->GetVideoPortConnectInfo(0, &n, nullptr), DD_OK);
    EXPECT_EQ(n, 1u);
    DDVIDEOPORTDESC desc{};
    desc.dwSize = sizeof desc;
    desc.dwFieldWidth = 704;
    desc.dwFieldHeight = 243;
    desc.dwMicrosecondsPerField = 16667;
    desc.VideoPortType.dwPortWidth = 8;
    desc.VideoPortType.guidTypeID = IID_IDirectDraw; // not a connection type
    Ptr<IDirectDrawVideoPort> port;
    EXPECT_EQ(container->CreateVideoPort(0, &desc, &port, nullptr), DDERR_INVALIDPARAMS);
    desc.VideoPortType.guidTypeID = DDVPTYPE_E_HREFH_VREFH;
    ASSERT_EQ(container->CreateVideoPort(0, &desc, &port, nullptr), DD_OK);
    Ptr<IDirectDrawVideoPort> port2;
    // The port is taken for as long as the first port object is held, so a second one can't be
    // created beside it.
    EXPECT_EQ(container->CreateVideoPort(0, &desc, &port2, nullptr), DDERR_OUTOFCAPS);
    DDPIXELFORMAT in = yuy2;
    DDVIDEOPORTINFO info{};
    info.dwSize = sizeof info;
    info.lpddpfInputFormat = &in;
    EXPECT_EQ(port->StartVideo(&info), DDERR_INVALIDPARAMS);                         // no target yet
    EXPECT_EQ(port->SetTargetSurface(plain, DDVPTARGET_VIDEO), DDERR_INVALIDPARAMS); // not a video-port surface
    EXPECT_EQ(port->UpdateVideo(&info), DDERR_VIDEONOTACTIVE);
    DDPIXELFORMAT wrongInput = Rgb(32, 0xFF0000, 0xFF00, 0xFF);
    info.lpddpfInputFormat = &wrongInput;
    EXPECT_EQ(port->StartVideo(&info), DDERR_INVALIDPIXELFORMAT);
    DDPIXELFORMAT one{};
    DWORD count = 0;
    // A count of 0 says the array has no room. The call answers DDERR_MOREDATA and reports how
    // many entries are needed.
    EXPECT_EQ(port->GetOutputFormats(&in, &count, &one, DDVPFORMAT_VIDEO), DDERR_MOREDATA);
    EXPECT_EQ(count, 2u); // YUY2 and RGB at 32 bits
}

// The port's VBI lines go into its VBI target, a flip chain of "RAW8" surfaces (a field each).
TEST_F(DDrawTest, VbiLinesGoIntoTheVbiSurfaces) {
    Open();
    KeyedOverlay(RECT{0, 0, 704, 243}, RECT{0, 0, 704, 243}, 704, 243);
    const DDPIXELFORMAT raw8 = FourCc(MAKEFOURCC('R', 'A', 'W', '8'));
    Ptr<IDirectDrawSurface> vbi, vbiBack;
    ASSERT_EQ(MakeSurface(dd_, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOPORT, 1440, 43, &raw8, &vbi, 1), DD_OK);
    ASSERT_EQ(dd_->QueryInterface(IID_IDDVideoPortContainer, reinterpret_cast<void**>(&container_)), DD_OK);
    DDVIDEOPORTDESC desc{};
    desc.dwSize = sizeof desc;
    desc.dwFieldWidth = desc.dwVBIWidth = 704;
    desc.dwFieldHeight = 243;
    desc.dwMicrosecondsPerField = 16667;
    desc.VideoPortType.dwPortWidth = 8;
    desc.VideoPortType.guidTypeID = DDVPTYPE_E_HREFH_VREFH;
    ASSERT_EQ(container_->CreateVideoPort(0, &desc, &port_, nullptr), DD_OK);
    ASSERT_EQ(port_->SetTargetSurface(overlay_, DDVPTARGET_VIDEO), DD_OK);
    // The VBI target must be "RAW8"; the overlay is YUY2 and is refused though it was just
    // accepted for video.
    EXPECT_EQ(port_->SetTargetSurface(overlay_, DDVPTARGET_VBI), DDERR_INVALIDPIXELFORMAT);
    ASSERT_EQ(port_->SetTargetSurface(vbi, DDVPTARGET_VBI), DD_OK);
    DDPIXELFORMAT in[2];
    DWORD n = 2;
    // When both kinds are requested, the video format comes first and the VBI format second, and
    // the rest of the test relies on that order.
    ASSERT_EQ(port_->GetInputFormats(&n, in, DDVPFORMAT_VIDEO | DDVPFORMAT_VBI), DD_OK);
    ASSERT_EQ(n, 2u);
    DDPIXELFORMAT vbiOut{};
    n = 1;
    ASSERT_EQ(port_->GetOutputFormats(&in[1], &n, &vbiOut, DDVPFORMAT_VBI), DD_OK);
    EXPECT_EQ(vbiOut.dwFourCC, MAKEFOURCC('R', 'A', 'W', '8'));
    DDVIDEOPORTINFO info{};
    info.dwSize = sizeof info;
    info.dwVPFlags = DDVP_AUTOFLIP | DDVP_VBICONVERT;
    info.lpddpfInputFormat = &in[0];
    info.lpddpfVBIInputFormat = &in[1];
    info.lpddpfVBIOutputFormat = &vbiOut;
    info.dwVBIHeight = 23;
    ASSERT_EQ(port_->StartVideo(&info), DD_OK);
    // The tuner on a captioned channel, with VBI slicing on.
    const std::uint32_t divider = static_cast<std::uint32_t>((61'250'000 + 45'750'000) / 62'500);
    // The divider is 107,000,000 / 62,500 = 1712, or 0x06B0, sent high byte first as 06 B0.
    const std::uint8_t tune[4] = {static_cast<std::uint8_t>(divider >> 8), static_cast<std::uint8_t>(divider), 0x8E,
                                  0xA1};
    ASSERT_EQ(sim::Machine::PowerOn().Display().I2cWrite(0xC2, tune, 4, nullptr, 0), 0u);
    Decoder(2, 0x01);
    Decoder(63, 0x02);
    sim::AdvanceSimulatedTimeForTesting(4 * kFieldNs);
    DDSCAPS bb{DDSCAPS_BACKBUFFER};
    ASSERT_EQ(vbi->GetAttachedSurface(&bb, &vbiBack), DD_OK);
    // One field goes into each surface of the chain, so after four fields both must contain lit
    // bytes.
    for (IDirectDrawSurface* s : {vbi.p, vbiBack.p}) {
        DDSURFACEDESC d = Desc();
        ASSERT_EQ(s->Lock(nullptr, &d, DDLOCK_WAIT | DDLOCK_READONLY, nullptr), DD_OK);
        const auto* bytes = static_cast<const std::uint8_t*>(d.lpSurface);
        long lit = 0;
        for (long i = 0; i < d.lPitch * 43; ++i)
            lit += bytes[i] > 100;
        EXPECT_GT(lit, 100);
        ASSERT_EQ(s->Unlock(nullptr), DD_OK);
    }
    // DDrawTest::TearDown doesn't touch the decoder, so the test clears this register itself.
    Decoder(63, 0x00);
}

// At 16 bits per pixel the key is compared at that depth: a colour GDI painted that the screen shows as the key
// shows the overlay.
TEST_F(DDrawTest, AtSixteenBitsTheKeyComparesAtThatDepth) {
    // The mode is changed before the object is opened, so the primary and the key belong to the
    // 16-bit mode from the start.
    telvio::ddraw::ChangeDisplayModeForTesting(1024, 768, 16);
    Open();
    window_ = GreyWindow(RECT{100, 100, 804, 343});
    ASSERT_EQ(MakePrimary(dd_, &primary_), DD_OK);
    // The colour cut to 5, 6 and 5 bits: 0x12 >> 3 = 2, 0x34 >> 2 = 13 and 0x56 >> 3 = 10,
    // together 2 << 11 | 13 << 5 | 10 = 0x11AA.
    const DWORD key565 = (0x12 >> 3) << 11 | (0x34 >> 2) << 5 | (0x56 >> 3);
    DDCOLORKEY key{key565, key565};
    ASSERT_EQ(primary_->SetColorKey(DDCKEY_DESTOVERLAY, &key), DD_OK);
    HDC dc = GetDC(window_);
    RECT r{0, 0, 704, 100};
    HBRUSH brush = CreateSolidBrush(RGB(0x12, 0x34, 0x56)); // the key's colour, not quantised
    FillRect(dc, &r, brush);
    DeleteObject(brush);
    ReleaseDC(window_, dc);
    const DDPIXELFORMAT yuy2 = FourCc(MAKEFOURCC('Y', 'U', 'Y', '2'));
    ASSERT_EQ(MakeSurface(dd_, DDSCAPS_OVERLAY, 704, 243, &yuy2, &overlay_), DD_OK);
    PaintPattern(overlay_, 704, 243);
    RECT dest{100, 100, 804, 343};
    ASSERT_EQ(overlay_->UpdateOverlay(nullptr, primary_, &dest, DDOVER_SHOW | DDOVER_KEYDEST, nullptr), DD_OK);
    EXPECT_TRUE(Reddish(screen::ScreenPixel(200, 150)));
    // The brush covered client rows 0 to 99, which are screen rows 100 to 199. Row 250 has no key
    // and must show the window's grey.
    EXPECT_EQ(screen::ScreenPixel(200, 250), RGB(128, 128, 128));

    // The primary locked gives the screen at 16 bits: the grey window, and the overlay where it shows.
    DDSURFACEDESC d = Desc();
    ASSERT_EQ(primary_->Lock(nullptr, &d, DDLOCK_WAIT | DDLOCK_READONLY, nullptr), DD_OK);
    EXPECT_EQ(d.ddpfPixelFormat.dwRGBBitCount, 16u);
    std::uint16_t grey = 0, red = 0;
    std::memcpy(&grey, static_cast<std::uint8_t*>(d.lpSurface) + 250 * d.lPitch + 2 * 200, 2);
    std::memcpy(&red, static_cast<std::uint8_t*>(d.lpSurface) + 150 * d.lPitch + 2 * 200, 2);
    // Grey 128 at this depth is 16 << 11 | 32 << 5 | 16 = 0x8410. Red is checked by range: at
    // least 24 of 31 in the red bits and under 8 of 63 in the green ones.
    EXPECT_EQ(grey, 0x8410);
    EXPECT_GE(red >> 11, 24);
    EXPECT_LT((red >> 5) & 0x3F, 8);
    ASSERT_EQ(primary_->Unlock(nullptr), DD_OK);
}

// At 16 bits per pixel the port writes RGB at the desktop depth into an off-screen surface (the blit path).
TEST_F(DDrawTest, PortWritesRgbAtSixteenBitsIntoAnOffscreenSurface) {
    telvio::ddraw::ChangeDisplayModeForTesting(1024, 768, 16);
    Open();
    // Without a pixel format the surface takes the desktop's, RGB565 here. It is kept in overlay_,
    // though it isn't an overlay, because StartPort aims the port at that member.
    ASSERT_EQ(MakeSurface(dd_, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOPORT, 704, 582, nullptr, &overlay_), DD_OK);
    DDPIXELFORMAT pf{};
    pf.dwSize = sizeof pf;
    ASSERT_EQ(overlay_->GetPixelFormat(&pf), DD_OK);
    ASSERT_EQ(pf.dwRGBBitCount, 16u);
    Decoder(2, 0x02);
    // DDVP_CONVERT lets the port turn its YUV input into the target's RGB. Storing only one field
    // parity keeps the lone surface from being overwritten by the opposite field.
    StartPort(DDVP_CONVERT | DDVP_SKIPODDFIELDS);
    DDPIXELFORMAT formats[2];
    DWORD n = 2;
    ASSERT_EQ(port_->GetOutputFormats(&input_, &n, formats, DDVPFORMAT_VIDEO), DD_OK);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(formats[1].dwRBitMask, 0xF800u);
    sim::AdvanceSimulatedTimeForTesting(4 * kFieldNs);
    const DDPIXELFORMAT rgb32 = Rgb(32, 0xFF0000, 0x00FF00, 0x0000FF);
    Ptr<IDirectDrawSurface> copy;
    // The text is read from a 32-bit copy made by a blit, and only from the top 243 of the 582
    // rows, since that is where a field is stored.
    ASSERT_EQ(MakeSurface(dd_, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY, 704, 243, &rgb32, &copy), DD_OK);
    RECT field{0, 0, 704, 243};
    ASSERT_EQ(copy->Blt(nullptr, overlay_, &field, DDBLT_WAIT, nullptr), DD_OK);
    DDSURFACEDESC d = Desc();
    ASSERT_EQ(copy->Lock(nullptr, &d, DDLOCK_WAIT | DDLOCK_READONLY, nullptr), DD_OK);
    sim::PictureBuffer picture{static_cast<std::uint8_t*>(d.lpSurface), 704, 243, d.lPitch, sim::PixelFormat::Rgb32};
    EXPECT_EQ(sim::TestPicture::ReadText(picture, sim::PictureForm::Field, 1, 0), "CAMERA 1");
    ASSERT_EQ(copy->Unlock(nullptr), DD_OK);
}

// The video port thread writes surfaces while another thread changes and releases the port and composites; the
// damage check finds nothing changed unreported, fields that come in the middle of a composite included.
TEST_F(DDrawTest, PortRunsWhileOtherThreadsChangeAndReleaseIt) {
    const DamageCheckOn checkOn;
    const std::uint32_t failures = telvio::desktop::DamageCheckFailuresForTesting();
    Open();
    KeyedOverlay(RECT{0, 0, 704, 243}, RECT{0, 0, 704, 243}, 704, 243);
    Decoder(2, 0x02);
    StartPort();
    std::atomic<bool> stop{false};
    // Advancing the simulated clock is what makes fields arrive, so this thread keeps the port
    // writing while the main thread changes it.
    std::thread clock([&] {
        while (!stop.load())
            sim::AdvanceSimulatedTimeForTesting(kFieldNs);
    });
    DDVIDEOPORTINFO info{};
    info.dwSize = sizeof info;
    info.lpddpfInputFormat = &input_;
    for (int i = 0; i < 20; ++i) {
        // Odd rounds add prescaling and even ones drop it, so the stored size changes back and
        // forth under the running port. The sizes are set each time but matter only with the flag.
        info.dwVPFlags = DDVP_AUTOFLIP | ((i & 1) ? DDVP_PRESCALE : 0);
        info.dwPrescaleWidth = 352;
        info.dwPrescaleHeight = 120;
        EXPECT_EQ(port_->UpdateVideo(&info), DD_OK);
        screen::CaptureScreen();
        Ptr<IDirectDrawSurface> copy;
        ASSERT_EQ(MakeSurface(dd_, DDSCAPS_OFFSCREENPLAIN, 704, 243, nullptr, &copy), DD_OK);
        EXPECT_EQ(copy->Blt(nullptr, overlay_, nullptr, DDBLT_WAIT, nullptr), DD_OK);
    }
    // The port goes first and the surface it was writing to second, both while the clock thread
    // still produces fields. The captures afterwards composite a screen whose overlay has
    // disappeared.
    port_.reset(); // released while fields keep coming
    overlay_.reset();
    for (int i = 0; i < 5; ++i)
        screen::CaptureScreen();
    stop = true;
    clock.join();
    EXPECT_EQ(telvio::desktop::DamageCheckFailuresForTesting(), failures);
}

} // namespace

// A VBI port on a captioned channel whose VBI target is a flip chain of "RAW8" surfaces.
class VbiPortTest : public DDrawTest {
protected:
    void StartVbiPort() {
        Open();
        KeyedOverlay(RECT{0, 0, 704, 243}, RECT{0, 0, 704, 243}, 704, 243);
        const DDPIXELFORMAT raw8 = FourCc(MAKEFOURCC('R', 'A', 'W', '8'));
        ASSERT_EQ(MakeSurface(dd_, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOPORT, 1440, 43, &raw8, &vbi_, 1), DD_OK);
        DDSCAPS bb{DDSCAPS_BACKBUFFER};
        ASSERT_EQ(vbi_->GetAttachedSurface(&bb, &vbiBack_), DD_OK);
        ASSERT_EQ(dd_->QueryInterface(IID_IDDVideoPortContainer, reinterpret_cast<void**>(&container_)), DD_OK);
        DDVIDEOPORTDESC desc{};
        desc.dwSize = sizeof desc;
        desc.dwFieldWidth = desc.dwVBIWidth = 704;
        desc.dwFieldHeight = 243;
        desc.dwMicrosecondsPerField = 16667;
        desc.VideoPortType.dwPortWidth = 8;
        desc.VideoPortType.guidTypeID = DDVPTYPE_E_HREFH_VREFH;
        ASSERT_EQ(container_->CreateVideoPort(0, &desc, &port_, nullptr), DD_OK);
        ASSERT_EQ(port_->SetTargetSurface(overlay_, DDVPTARGET_VIDEO), DD_OK);
        ASSERT_EQ(port_->SetTargetSurface(vbi_, DDVPTARGET_VBI), DD_OK);
        DDPIXELFORMAT in[2];
        DWORD n = 2;
        ASSERT_EQ(port_->GetInputFormats(&n, in, DDVPFORMAT_VIDEO | DDVPFORMAT_VBI), DD_OK);
        // The VBI input format serves as the output format as well, which DDVP_VBICONVERT then
        // names as the target's format.
        DDPIXELFORMAT vbiOut = in[1];
        DDVIDEOPORTINFO info{};
        info.dwSize = sizeof info;
        info.dwVPFlags = DDVP_AUTOFLIP | DDVP_VBICONVERT;
        info.lpddpfInputFormat = &in[0];
        info.lpddpfVBIInputFormat = &in[1];
        info.lpddpfVBIOutputFormat = &vbiOut;
        info.dwVBIHeight = 23;
        ASSERT_EQ(port_->StartVideo(&info), DD_OK);
        const std::uint32_t divider = static_cast<std::uint32_t>((61'250'000 + 45'750'000) / 62'500);
        const std::uint8_t tune[4] = {static_cast<std::uint8_t>(divider >> 8), static_cast<std::uint8_t>(divider), 0x8E,
                                      0xA1};
        ASSERT_EQ(sim::Machine::PowerOn().Display().I2cWrite(0xC2, tune, 4, nullptr, 0), 0u);
        Decoder(2, 0x01);
        Decoder(63, 0x02);
    }
    // Clears the decoder register that StartVbiPort set and drops the VBI chain before the base
    // class releases the port and the DirectDraw object.
    void TearDown() override {
        Decoder(63, 0x00);
        vbiBack_.reset();
        vbi_.reset();
        DDrawTest::TearDown();
    }
    // Bytes above 100 in the surface (the port's VBI lines light many).
    static long Lit(IDirectDrawSurface* s) {
        // Returns -1 when the surface can't be locked, so a check for more than 100 lit bytes
        // fails then instead of passing on leftover data.
        DDSURFACEDESC d = Desc();
        if (s->Lock(nullptr, &d, DDLOCK_WAIT | DDLOCK_READONLY, nullptr) != DD_OK)
            return -1;
        const auto* bytes = static_cast<const std::uint8_t*>(d.lpSurface);
        long lit = 0;
        for (long i = 0; i < d.lPitch * 43; ++i)
            lit += bytes[i] > 100;
        s->Unlock(nullptr);
        return lit;
    }
    static sim::VideoPort& CardPort() { return sim::Machine::PowerOn().Display().Port(); }

    Ptr<IDirectDrawSurface> vbi_, vbiBack_;
};

// While the CPU holds a VBI surface locked the port stores nothing there: its fields wait a moment for the
// Unlock, then leave the held surface out (a busy transfer) and fill the rest; after the Unlock it is filled again.
TEST_F(VbiPortTest, ALockedVbiSurfaceIsLeftOutUntilItsUnlock) {
    StartVbiPort();
    DDSURFACEDESC d = Desc();
    ASSERT_EQ(vbi_->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DD_OK);
    // Zeroing the memory under the lock makes a write by the port visible: any nonzero byte found
    // later didn't come from the test.
    std::memset(d.lpSurface, 0, static_cast<std::size_t>(d.lPitch) * 43);
    EXPECT_EQ(CardPort().CpuHoldsForTesting(), 1u);
    const std::uint64_t busy = CardPort().BusyTransfersForTesting();
    const std::uint64_t fields = CardPort().FieldsForTesting();
    sim::AdvanceSimulatedTimeForTesting(4 * kFieldNs);
    // Four steps of the clock have to produce four fields even though the target is held, so the
    // port may skip the held surface but mustn't stop.
    EXPECT_EQ(CardPort().FieldsForTesting(), fields + 4) << "the held surface stalls no field for good";
    EXPECT_GT(CardPort().BusyTransfersForTesting(), busy);
    long written = 0;
    for (long i = 0; i < d.lPitch * 43; ++i)
        written += static_cast<const std::uint8_t*>(d.lpSurface)[i] != 0;
    EXPECT_EQ(written, 0);
    ASSERT_EQ(vbi_->Unlock(nullptr), DD_OK);
    EXPECT_EQ(CardPort().CpuHoldsForTesting(), 0u);
    // The back buffer wasn't locked, so its fields kept arriving. The front is expected to be lit
    // again only after the Unlock and four more fields.
    EXPECT_GT(Lit(vbiBack_), 100);
    sim::AdvanceSimulatedTimeForTesting(4 * kFieldNs);
    EXPECT_GT(Lit(vbi_), 100);
}

// A thread writing a tag at the start of both VBI surfaces through Lock while the port runs: the two writers
// take turns (the thread sanitizer sees no race), and every Lock succeeds.
TEST_F(VbiPortTest, TagWritesThroughLockTakeTurnsWithThePort) {
    StartVbiPort();
    std::atomic<bool> stop{false};
    std::atomic<int> writes{0}, failures{0};
    std::thread writer([&] {
        const std::uint8_t tag[20] = {0x81, 0x85, 0x03, 0xF2, 0xF0, 0x02, 0xD3, 0x11, 0xB3, 0x11,
                                      0x00, 0x60, 0x08, 0x96, 0x16, 0x6C, 0x17, 0x0E, 0x17, 0x0F};
        while (!stop.load()) {
            for (IDirectDrawSurface* s : {vbi_.p, vbiBack_.p}) {
                DDSURFACEDESC d = Desc();
                if (s->Lock(nullptr, &d, DDLOCK_WAIT, nullptr) != DD_OK) {
                    ++failures;
                    // A failed Lock gave no pointer, so the round moves on to the next surface
                    // without an Unlock.
                    continue;
                }
                std::memcpy(d.lpSurface, tag, sizeof tag);
                std::uint8_t back[20];
                std::memcpy(back, d.lpSurface, sizeof back);
                // Under the lock the bytes just stored must read back unchanged; a difference
                // means the port wrote to the surface while the CPU held it.
                if (std::memcmp(back, tag, sizeof tag) != 0)
                    ++failures; // the port wrote between the CPU's store and its read
                s->Unlock(nullptr);
                ++writes;
            }
            std::this_thread::yield();
        }
    });
    // The fields go on until the writer has had its turns too: on a loaded machine its thread may not run at all
    // during the first twenty.
    for (int i = 0; i < 20 || (writes.load() < 4 && i < 20000); ++i) {
        sim::AdvanceSimulatedTimeForTesting(kFieldNs);
        if (i >= 20)
            std::this_thread::yield();
    }
    stop = true;
    writer.join();
    EXPECT_GE(writes.load(), 4);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(CardPort().CpuHoldsForTesting(), 0u);
    EXPECT_GT(Lit(vbi_), 100);
}

// The port stopped and released, then the surface released, while it is locked: its hold on the card goes with
// it and the next port fills that memory again.
TEST_F(VbiPortTest, ASurfaceReleasedWhileLockedGivesItsHoldBack) {
    StartVbiPort();
    DDSURFACEDESC d = Desc();
    ASSERT_EQ(vbi_->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DD_OK);
    ASSERT_EQ(port_->StopVideo(), DD_OK);
    port_.reset();
    // The hold belongs to the surface's lock and not to the port, so releasing the port leaves it
    // in place.
    EXPECT_EQ(CardPort().CpuHoldsForTesting(), 1u);
    vbiBack_.reset();
    vbi_.reset(); // the last reference: destroyed while locked
    // Destroying the surface must give the hold up without an Unlock. If it stayed, the card would
    // keep leaving that memory out when a later port uses it.
    EXPECT_EQ(CardPort().CpuHoldsForTesting(), 0u);
    // Two more fields with no port and no VBI surface left: the card has to pass over the released
    // targets.
    sim::AdvanceSimulatedTimeForTesting(2 * kFieldNs);
}
