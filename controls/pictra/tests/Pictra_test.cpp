// The thumbnail player as the install step registers it, hosted through its wrapper in a window whose sink map
// logs its events: files of frame-numbered AVI, bitmap and MPEG, the frame shown, the selection frame, playback
// and its refusals, the end-of-file events in virtual time, the current image, the tooltip texts, the drag of a
// paused frame and bad input.
#include "PictraIds.h"

#include "ClipFixtures.h"
#include "ToolboxBitmap.h"
#include "codeckit_fixtures.h"
#include "com/objbase.h"
#include "mfc/COleControlContainer.h"
#include "mfc/COleDataObject.h"
#include "mfc/COleDropTarget.h"
#include "mfc/CWnd.h"
#include "sim/display/Machine.h"
#include "testing/Install.h"
#include "testing/Prefix.h"
#include "testing/RunTool.h"
#include "testing/Screen.h"
#include "win32/clock.h"
#include "wrappers/Pictra.h"

#include <user/commctrl.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using telvio::user::InjectMouseButton;
using telvio::user::InjectMouseMove;
using telvio::user::MouseButton;

namespace {

constexpr UINT kFirst = 100, kSecond = 101;
constexpr int kW = 320, kH = 240;

std::pair<int, std::string> Shell(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return {-1, out};
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0)
        out.append(buf, n);
    return {::pclose(pipe), out};
}

std::string RegString(const std::string& key, const char* name = nullptr) {
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
        return "<missing>";
    char value[512] = {};
    DWORD size = sizeof value - 1, type = 0;
    const LONG r = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<LPBYTE>(value), &size);
    RegCloseKey(k);
    return r == ERROR_SUCCESS ? std::string(value) : "<missing>";
}

class CPlayerHost : public CWnd {
public:
    std::vector<std::string> events;

protected:
    void OnEOF() { events.push_back("EOF"); }
    void OnMouseDown(short button, short, long x, long y) {
        events.push_back("down " + std::to_string(button) + " " + std::to_string(x) + "," + std::to_string(y));
    }
    DECLARE_EVENTSINK_MAP()
};

BEGIN_EVENTSINK_MAP(CPlayerHost, CWnd)
ON_EVENT(CPlayerHost, kFirst, kPictraEOF, OnEOF, VTS_NONE)
ON_EVENT(CPlayerHost, kFirst, DISPID_MOUSEDOWN, OnMouseDown, VTS_I2 VTS_I2 VTS_XPOS_PIXELS VTS_YPOS_PIXELS)
END_EVENTSINK_MAP()

// A drop target that records what is dropped on it.
class CTextTarget : public COleDropTarget {
public:
    std::vector<std::string> drops;
    std::vector<DROPEFFECT> effects;
    int enters = 0;
    DROPEFFECT OnDragEnter(CWnd*, COleDataObject* data, DWORD, CPoint) override {
        ++enters;
        return data->IsDataAvailable(CF_TEXT) ? DROPEFFECT_MOVE : DROPEFFECT_NONE;
    }
    DROPEFFECT OnDragOver(CWnd*, COleDataObject* data, DWORD, CPoint) override {
        return data->IsDataAvailable(CF_TEXT) ? DROPEFFECT_MOVE : DROPEFFECT_NONE;
    }
    BOOL OnDrop(CWnd*, COleDataObject* data, DROPEFFECT effect, CPoint) override {
        HGLOBAL memory = data->GetGlobalData(CF_TEXT);
        if (!memory)
            return FALSE;
        const char* text = static_cast<const char*>(GlobalLock(memory));
        drops.emplace_back(text ? text : "");
        GlobalUnlock(memory);
        GlobalFree(memory);
        effects.push_back(effect);
        return TRUE;
    }
};

class PictraTest : public telvio::testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        // The card of this machine has no MJPEG codec: a "dmb1" clip goes through the software decompressor into
        // the player's own window. With the codec the card's hardware decoder would take it by its merit and show
        // it through the card's display path instead. Only the process's first power-on takes the configuration.
        telvio::sim::MachineConfig machine = telvio::sim::MachineConfig::MainRoad();
        machine.display.featureWord0 = 0x00;
        machine.display.featureWord1 = 0x80; // a tuner, no codec route
        telvio::sim::SetMachineConfigForTesting(machine);
        std::string error;
        ASSERT_TRUE(telvio::testing::InstallPrefix(&error)) << error;
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        AfxEnableControlContainer();
        CreateDirectoryA("C:\\Media", nullptr);
        InjectMouseMove({0, 0});
        ASSERT_TRUE(host_.CreateEx(0, AfxRegisterWndClass(0), "Host", WS_POPUP | WS_VISIBLE, 100, 100, 800, 300,
                                   nullptr, nullptr));
    }
    void TearDown() override {
        player_.reset();
        if (host_.m_hWnd)
            host_.DestroyWindow();
        CWnd::DeleteTempMap();
        CoFreeUnusedLibraries();
        CoUninitialize();
        PrefixTest::TearDown();
    }
    // A player at (10, 20) in the host, 320 x 240.
    CPictra& MakePlayer() {
        player_ = std::make_unique<CPictra>();
        EXPECT_TRUE(
            player_->Create(nullptr, "", WS_CHILD | WS_VISIBLE, CRect(10, 20, 10 + kW, 20 + kH), &host_, kFirst));
        telvio::testing::PumpMessages();
        return *player_;
    }
    // A frame-numbered clip at 25 frames/s, uncompressed (YUY2) or MJPEG.
    std::string Clip(const std::string& name, int frames, bool mjpeg = false) {
        const std::string path = "C:\\Media\\" + name;
        EXPECT_TRUE(cliptest::WriteClipAvi(path, 'P', frames, mjpeg, kW, kH, 25, 1));
        return path;
    }
    std::string Bitmap24() {
        const std::string host = HostPath("drive_c/Media/still.bmp");
        auto [status, out] = Shell("convert -size 64x48 gradient:red-blue -type TrueColor 'BMP3:" + host + "'");
        EXPECT_EQ(status, 0) << out;
        return "C:\\Media\\still.bmp";
    }
    void WriteBytes(const std::string& name, const std::vector<char>& bytes) {
        std::ofstream(HostPath("drive_c/Media/" + name), std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    POINT At(int x, int y) {
        POINT p{x, y};
        ::ClientToScreen(player_->m_hWnd, &p);
        return p;
    }
    // The frame number the player's window shows, from its screen pixels; -1 when none reads.
    int FrameShown(const std::string& png = {}) {
        telvio::testing::PumpMessages();
        RECT r{};
        ::GetWindowRect(player_->m_hWnd, &r);
        if (!png.empty())
            telvio::testing::SaveScreenshot(prefix_ + "/" + png, &r);
        auto screen = telvio::testing::CaptureScreen();
        std::vector<std::uint32_t> pixels(static_cast<size_t>(kW) * kH);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                pixels[static_cast<size_t>(y) * kW + x] = screen->Pixel(r.left + x, r.top + y);
        char letter = 0;
        int frame = -1;
        if (!cliptest::ReadCells(pixels.data(), kW, 0, 0, kW, kH, &letter, &frame) || letter != 'P')
            return -1;
        return frame;
    }
    COLORREF Pixel(int x, int y) {
        telvio::testing::PumpMessages();
        const POINT p = At(x, y);
        return telvio::testing::ScreenPixel(p.x, p.y);
    }
    // Virtual time moves on in frame steps, the container's thread pumping, until the host saw `count` EOFs.
    // Before a step it waits up to `patienceMs` of real time for the renderer (0 where nothing plays).
    bool RunUntilEofs(size_t count, int maxSeconds, int patienceMs = 500) {
        for (int step = 0; step < maxSeconds * 25; ++step) {
            // A step once the renderer waits for its next frame's time (bounded, and not past an EOF): on a slow
            // build the frames are decoded at their own pace and virtual time follows them.
            const size_t seen = Eofs();
            for (int ms = 0;
                 ms < patienceMs && telvio::win32::clock::VirtualTimeWaitersForTesting() == 0 && Eofs() == seen; ++ms) {
                telvio::testing::PumpMessages();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            telvio::win32::clock::AdvanceVirtualTimeForTesting(40'000'000LL);
            // The graph's threads get real time to deliver what became due.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            telvio::testing::PumpMessages();
            if (Eofs() >= count)
                return true;
        }
        return false;
    }
    size_t Eofs() {
        size_t n = 0;
        for (const std::string& e : host_.events)
            n += e == "EOF";
        return n;
    }
    // The tooltip text the control composes, asked for as the tooltip asks.
    std::string TipText() {
        NMTTDISPINFO info{};
        info.hdr.hwndFrom = nullptr;
        info.hdr.idFrom = reinterpret_cast<UINT_PTR>(player_->m_hWnd);
        info.hdr.code = TTN_NEEDTEXT;
        info.uFlags = TTF_IDISHWND;
        info.lpszText = info.szText;
        ::SendMessageA(player_->m_hWnd, WM_NOTIFY, info.hdr.idFrom, reinterpret_cast<LPARAM>(&info));
        return info.lpszText ? std::string(info.lpszText) : std::string();
    }

    CPlayerHost host_;
    std::unique_ptr<CPictra> player_;
};

TEST_F(PictraTest, TheInstallStepRegistersTheControlAndItsPage) {
    const std::string key = "CLSID\\{060AFB9A-A78F-11D1-93FA-00600828649D}";
    EXPECT_EQ(RegString(key), "Pictra Control");
    EXPECT_EQ(RegString(key + "\\ProgID"), kPictraProgID);
    EXPECT_EQ(RegString(key + "\\InprocServer32", "ThreadingModel"), "Apartment");
    EXPECT_EQ(RegString(key + "\\MiscStatus\\1"), "131473");
    EXPECT_NE(RegString(key + "\\ToolboxBitmap32"), "<missing>");
    EXPECT_EQ(RegString(key + "\\TypeLib"), "{060AFB97-A78F-11D1-93FA-00600828649D}");
    EXPECT_EQ(RegString("CLSID\\{060AFB9B-A78F-11D1-93FA-00600828649D}\\ProgID"), kPictraPageProgID);
    EXPECT_NE(RegString("TypeLib\\{060AFB97-A78F-11D1-93FA-00600828649D}\\1.0\\0\\win32"), "<missing>");
    controltest::ExpectToolboxBitmap(key, TOOLBOX_BITMAP_SOURCE, prefix_);
}

// While a modal dialog is the active window, runs `act` on it as the user would (from a timer of the thread that
// runs the dialog's loop); again after half a second when the dialog is still there, as a user whose key or
// click came before the dialog took the focus would.
class WhenShown {
public:
    // `owner`: the window the dialog belongs to, active until the dialog is.
    WhenShown(HWND owner, std::function<void(HWND)> act) {
        s_owner = owner;
        s_act = std::move(act);
        s_acts = 0;
        s_last = 0;
        m_timer = SetTimer(nullptr, 0, 20, &Tick);
    }
    ~WhenShown() { KillTimer(nullptr, m_timer); }
    static int Acts() { return s_acts; }

private:
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
        HWND box = GetActiveWindow();
        if (!box || box == s_owner || !IsWindowVisible(box) || (s_acts > 0 && GetTickCount() - s_last < 500))
            return;
        ++s_acts;
        s_last = GetTickCount();
        s_act(box);
    }
    static inline HWND s_owner = nullptr;
    static inline int s_acts = 0;
    static inline DWORD s_last = 0;
    static inline std::function<void(HWND)> s_act;
    UINT_PTR m_timer = 0;
};

std::string TextOf(HWND window) {
    char text[256] = "";
    GetWindowTextA(window, text, sizeof text);
    return text;
}

// AboutBox through the wrapper: a modal box with its title, its one line and OK, ended by OK or by Esc; the
// player is usable after it.
TEST_F(PictraTest, TheAboutBoxShowsItsLineAndEndsOnOkOrEsc) {
    CPictra& player = MakePlayer();
    for (const bool byOk : {true, false}) {
        SCOPED_TRACE(byOk ? "OK" : "Esc");
        std::string title, line, button;
        bool modal = false;
        WhenShown answer(host_.m_hWnd, [&](HWND box) {
            HWND ok = GetDlgItem(box, IDOK);
            if (WhenShown::Acts() == 1) {
                title = TextOf(box);
                button = TextOf(ok);
                for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
                    if (child != ok)
                        line += TextOf(child);
                modal = !IsWindowEnabled(host_.m_hWnd);
                telvio::testing::SaveScreenshot(prefix_ + (byOk ? "/about-ok.png" : "/about-esc.png"), nullptr);
            }
            if (byOk) {
                RECT r{};
                GetWindowRect(ok, &r);
                telvio::testing::Click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
            } else {
                telvio::testing::PressKey(VK_ESCAPE);
            }
        });
        player.AboutBox();
        EXPECT_GE(WhenShown::Acts(), 1);
        EXPECT_EQ(title, "About Pictra Control");
        EXPECT_EQ(line, "Pictra Control, Version 1.0");
        EXPECT_EQ(button, "OK");
        EXPECT_TRUE(modal);
        EXPECT_TRUE(IsWindowEnabled(host_.m_hWnd));
    }
    EXPECT_EQ(FindWindowA(nullptr, "About Pictra Control"), nullptr);
}

TEST_F(PictraTest, CanRenderGoesByTheExtensionAlone) {
    CPictra& player = MakePlayer();
    const struct {
        const char* name;
        BOOL expected;
    } cases[] = {{"clip.Mpg", TRUE}, {"x.bmp", TRUE},  {"C:\\a.b\\movie.AVI", TRUE}, {"clip.mpeg", FALSE},
                 {"clip", FALSE},    {"clip.", FALSE}, {"archive.avi.zip", FALSE},   {"", FALSE}};
    for (const auto& c : cases)
        EXPECT_EQ(player.CanRender(c.name), c.expected) << c.name;
}

TEST_F(PictraTest, ShowFrameOfAnMjpegClipShowsTheFrameOfThatTime) {
    CPictra& player = MakePlayer();
    player.SetFilename(Clip("mjpeg.avi", 250, true).c_str());
    for (const auto& [time, frame] :
         {std::pair{25.0, 125}, std::pair{-3.0, 0}, std::pair{7.0, 175}, std::pair{9.96, 249}}) {
        EXPECT_TRUE(player.ShowFrame(time)) << time;
        EXPECT_EQ(FrameShown("mjpeg" + std::to_string(frame) + ".png"), frame) << time;
    }
}

TEST_F(PictraTest, ShowFrameSeeksModuloTheDurationAndTheCurrentImageIsThatFrame) {
    CPictra& player = MakePlayer();
    player.SetFilename(Clip("ten.avi", 250).c_str());
    EXPECT_EQ(player.GetFilename(), "C:\\Media\\ten.avi");

    struct {
        double time;
        int frame;
    } cases[] = {{25.0, 125}, {-3.0, 0}, {0.0, 0}, {2.0, 50}};
    for (const auto& c : cases) {
        EXPECT_TRUE(player.ShowFrame(c.time)) << c.time;
        EXPECT_EQ(FrameShown("frame" + std::to_string(c.frame) + ".png"), c.frame) << c.time;
    }

    // The paused frame as a packed bitmap: the size first, then the bytes; a buffer too small gets nothing.
    ASSERT_TRUE(player.ShowFrame(25.0));
    LONG size = 0;
    ASSERT_TRUE(player.GetCurrentImage(&size, nullptr));
    ASSERT_GE(size, static_cast<LONG>(sizeof(BITMAPINFOHEADER)));
    std::vector<LONG> buffer((static_cast<size_t>(size) + 3) / 4 + 1, 0x5A5A5A5A);
    LONG small = size - 1;
    EXPECT_FALSE(player.GetCurrentImage(&small, buffer.data()));
    EXPECT_EQ(buffer[0], 0x5A5A5A5A);
    ASSERT_TRUE(player.GetCurrentImage(&size, buffer.data()));
    const auto* header = reinterpret_cast<const BITMAPINFOHEADER*>(buffer.data());
    EXPECT_EQ(header->biWidth, kW);
    EXPECT_EQ(std::abs(header->biHeight), kH);
    EXPECT_FALSE(player.GetCurrentImage(nullptr, nullptr));

    // Written as a bitmap file, an independent reader sees 320 x 240 showing frame 125.
    const std::string bmp = prefix_ + "/current.bmp";
    {
        BITMAPFILEHEADER file{};
        file.bfType = 0x4D42;
        file.bfOffBits = static_cast<DWORD>(sizeof file + header->biSize);
        file.bfSize = static_cast<DWORD>(sizeof file + size);
        std::ofstream out(bmp, std::ios::binary);
        out.write(reinterpret_cast<const char*>(&file), sizeof file);
        out.write(reinterpret_cast<const char*>(buffer.data()), size);
    }
    auto [status, geometry] = Shell("identify -format '%w %h' '" + bmp + "'");
    EXPECT_EQ(status, 0) << geometry;
    EXPECT_EQ(geometry, "320 240");
    auto [status2, gray] =
        Shell("convert '" + bmp + "' -depth 8 -colorspace Gray gray:-  | od -An -tu1 -v -w320 | sed -n 120p");
    ASSERT_EQ(status2, 0);
    std::vector<std::uint32_t> row;
    for (const char* p = gray.c_str(); *p;) {
        char* end = nullptr;
        const long v = std::strtol(p, &end, 10);
        if (end == p)
            break;
        row.push_back(static_cast<std::uint32_t>(v) * 0x010101u);
        p = end;
    }
    ASSERT_EQ(row.size(), static_cast<size_t>(kW));
    char letter = 0;
    int frame = -1;
    EXPECT_TRUE(cliptest::ReadCells(row.data(), kW, 0, 0, kW, 1, &letter, &frame));
    EXPECT_EQ(frame, 125);
}

// The codec kit's MPEG file through its splitter and decoder: its first frame (720 x 480 pictures scaled into
// the player), the paused image, a seek while paused, and a pass to the end with one EOF.
TEST_F(PictraTest, AnMpegFilePlaysThroughTheCodecKit) {
    using namespace telvio::codeckittest;
    ENCODER_STATUS status{};
    ASSERT_TRUE(EncodeCounterFile(u"C:\\Media\\clip.mpg", 45, &status));
    CPictra& player = MakePlayer();
    player.SetFilename("C:\\Media\\clip.mpg");
    auto frame = [&](const std::string& png) {
        telvio::testing::PumpMessages();
        RECT r{};
        ::GetWindowRect(player.m_hWnd, &r);
        telvio::testing::SaveScreenshot(prefix_ + "/" + png, &r);
        auto screen = telvio::testing::CaptureScreen();
        return ReadFrameNumber([&](int x, int y) {
            return static_cast<int>((screen->Pixel(r.left + x * kW / kWidth, r.top + y * kH / kHeight) >> 8) & 0xFF);
        });
    };
    ASSERT_TRUE(player.ShowFrame(0));
    EXPECT_EQ(frame("mpeg0.png"), 0);
    LONG size = 0;
    ASSERT_TRUE(player.GetCurrentImage(&size, nullptr));
    EXPECT_EQ(size, static_cast<LONG>(sizeof(BITMAPINFOHEADER)) + kWidth * kHeight * 3);
    // Paused seeks: the splitter resumes at the proportional byte position, the decoder at the next group.
    ASSERT_TRUE(player.ShowFrame(0.75));
    const long middle = frame("mpeg-middle.png");
    EXPECT_GE(middle, 12);
    EXPECT_LE(middle, 36);
    ASSERT_TRUE(player.ShowFrame(0.2));
    const long early = frame("mpeg-early.png");
    EXPECT_GE(early, 0);
    EXPECT_LE(early, 12);

    telvio::win32::clock::EnableVirtualTimeForTesting();
    ASSERT_TRUE(player.Stop());
    ASSERT_TRUE(player.Play(FALSE));
    ASSERT_TRUE(RunUntilEofs(1, 5));
    for (int i = 0; i < 25; ++i) {
        telvio::win32::clock::AdvanceVirtualTimeForTesting(40'000'000LL);
        telvio::testing::PumpMessages();
    }
    EXPECT_EQ(Eofs(), 1u);
    EXPECT_FALSE(player.Stop()); // stopped at the end
}

TEST_F(PictraTest, NeitherFilenameNorSelectedColorIsSaved) {
    CPictra& player = MakePlayer();
    auto save = [](IUnknown* control) {
        std::vector<BYTE> bytes;
        IPersistStreamInit* persist = nullptr;
        if (FAILED(control->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&persist))))
            return bytes;
        IStream* stream = nullptr;
        CreateStreamOnHGlobal(nullptr, TRUE, &stream);
        EXPECT_EQ(persist->Save(stream, TRUE), S_OK);
        STATSTG stat{};
        stream->Stat(&stat, STATFLAG_NONAME);
        bytes.resize(static_cast<size_t>(stat.cbSize.QuadPart));
        LARGE_INTEGER zero{};
        stream->Seek(zero, STREAM_SEEK_SET, nullptr);
        ULONG read = 0;
        stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
        stream->Release();
        persist->Release();
        return bytes;
    };
    const std::vector<BYTE> fresh = save(player.GetControlUnknown());
    EXPECT_EQ(player.GetSelectedColor(), 65280);
    player.SetFilename(Clip("ten.avi", 25).c_str());
    player.SetSelectedColor(RGB(1, 2, 3));
    const std::vector<BYTE> changed = save(player.GetControlUnknown());
    EXPECT_FALSE(fresh.empty());
    EXPECT_EQ(changed, fresh);

    // Loaded into a new player: empty and green.
    CPictra reloaded;
    ASSERT_TRUE(reloaded.Create(nullptr, "", WS_CHILD | WS_VISIBLE, CRect(400, 20, 500, 100), &host_, kSecond));
    IPersistStreamInit* persist = nullptr;
    ASSERT_EQ(reloaded.GetControlUnknown()->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&persist)),
              S_OK);
    IStream* stream = nullptr;
    CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    ULONG written = 0;
    stream->Write(changed.data(), static_cast<ULONG>(changed.size()), &written);
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    EXPECT_EQ(persist->Load(stream), S_OK);
    stream->Release();
    persist->Release();
    EXPECT_EQ(reloaded.GetFilename(), "");
    EXPECT_EQ(reloaded.GetSelectedColor(), 65280);
    reloaded.DestroyWindow();
}

TEST_F(PictraTest, TheSelectionFrameSitsOutsideTheVideoAndNoFileIsAllBlack) {
    CPictra& player = MakePlayer();
    player.SetSelectedColor(RGB(255, 0, 255));
    player.SetSelected(TRUE);
    // No file: black everywhere, frame included.
    for (POINT p : {POINT{0, 0}, POINT{1, 1}, POINT{2, 2}, POINT{160, 120}, POINT{319, 239}})
        EXPECT_EQ(Pixel(p.x, p.y), RGB(0, 0, 0)) << p.x << "," << p.y;

    player.SetFilename(Clip("ten.avi", 250).c_str());
    player.ShowFrame(0);
    player.SetSelected(TRUE);
    telvio::testing::PumpMessages(); // the frame is drawn by the repaint the selection asks for
    telvio::testing::SaveScreenshot(prefix_ + "/selected.png");
    for (POINT p : {POINT{0, 0}, POINT{160, 0}, POINT{319, 239}, POINT{0, 120}})
        EXPECT_EQ(Pixel(p.x, p.y), RGB(0, 0, 0)) << p.x << "," << p.y;
    for (POINT p : {POINT{1, 1}, POINT{160, 1}, POINT{318, 238}, POINT{1, 120}})
        EXPECT_EQ(Pixel(p.x, p.y), RGB(255, 0, 255)) << p.x << "," << p.y;
    // The video from 2 pixels in: the grey above the frame-number band.
    for (POINT p : {POINT{2, 2}, POINT{317, 237}, POINT{160, 2}}) {
        const COLORREF c = Pixel(p.x, p.y);
        EXPECT_TRUE(GetRValue(c) == GetGValue(c) && GetGValue(c) == GetBValue(c) && GetRValue(c) > 40)
            << p.x << "," << p.y << " " << std::hex << c;
    }
    player.SetSelected(FALSE);
    const COLORREF corner = Pixel(0, 0);
    EXPECT_NE(corner, RGB(0, 0, 0));
    EXPECT_NE(corner, RGB(255, 0, 255));
}

TEST_F(PictraTest, PlayPauseAndStopAreTakenOnlyInTheirStates) {
    CPictra& player = MakePlayer();
    // No file.
    EXPECT_FALSE(player.Play(FALSE));
    EXPECT_FALSE(player.Pause());
    EXPECT_FALSE(player.Stop());
    player.SetFilename(Clip("ten.avi", 250).c_str());
    EXPECT_FALSE(player.Stop());  // Stopped
    EXPECT_TRUE(player.Pause());  // Stopped -> Paused
    EXPECT_FALSE(player.Pause()); // Paused
    EXPECT_TRUE(player.Play(FALSE));
    EXPECT_FALSE(player.Play(FALSE)); // Playing
    EXPECT_TRUE(player.Pause());      // Playing -> Paused
    EXPECT_TRUE(player.Stop());
    EXPECT_TRUE(player.Play(TRUE));
    EXPECT_TRUE(player.Stop());
}

TEST_F(PictraTest, AClipPlayedOnceEndsStoppedAtTheStartAndALoopFiresEofEachPass) {
    telvio::win32::clock::EnableVirtualTimeForTesting();
    CPictra& player = MakePlayer();
    player.SetFilename(Clip("two.avi", 50).c_str());
    ASSERT_TRUE(player.Play(FALSE));
    ASSERT_TRUE(RunUntilEofs(1, 6));
    // No second EOF comes; the player is stopped (Stop refused, Play taken) at 0 s.
    for (int i = 0; i < 25; ++i) {
        telvio::win32::clock::AdvanceVirtualTimeForTesting(40'000'000LL);
        telvio::testing::PumpMessages();
    }
    EXPECT_EQ(Eofs(), 1u);
    EXPECT_FALSE(player.Stop());
    EXPECT_TRUE(player.Pause());
    EXPECT_EQ(FrameShown(), 0);

    host_.events.clear();
    ASSERT_TRUE(player.Play(TRUE));
    ASSERT_TRUE(RunUntilEofs(3, 12)) << Eofs();
    EXPECT_TRUE(player.Stop()); // still looping: Playing
}

TEST_F(PictraTest, APressOnTheVideoFiresMouseDown) {
    CPictra& player = MakePlayer();
    player.SetFilename(Clip("ten.avi", 250).c_str());
    player.ShowFrame(1);
    player.Stop();
    telvio::testing::PumpMessages();
    InjectMouseMove(At(50, 60));
    InjectMouseButton(MouseButton::Left, true, At(50, 60));
    InjectMouseButton(MouseButton::Left, false, At(50, 60));
    telvio::testing::PumpMessages();
    ASSERT_FALSE(host_.events.empty());
    EXPECT_EQ(host_.events[0], "down 1 50,60");
}

TEST_F(PictraTest, TheTooltipTellsTheFileAfterARestAndGoesWhenTheMouseLeaves) {
    CPictra& player = MakePlayer();
    EXPECT_EQ(TipText(), "No file previewed");

    // Sizes: over 1 MB in megabytes, 1 MB itself in kilobytes.
    const struct {
        size_t bytes;
        const char* line;
    } sizes[] = {
        {2097152, "\nFile size:  2.000 Mb"}, {1048576, "\nFile size:  1024.0 Kb"}, {1536, "\nFile size:  1.5 Kb"}};
    const std::string clip = Clip("ten.avi", 250);
    const std::string clipText = TipText();
    for (const auto& s : sizes) {
        // A file the graph cannot render still names its size.
        WriteBytes("sized.avi", std::vector<char>(s.bytes, 'x'));
        player.SetFilename("C:\\Media\\sized.avi");
        const std::string text = TipText();
        EXPECT_EQ(text, std::string("File name:  C:\\Media\\sized.avi") + s.line) << s.bytes;
    }

    player.SetFilename(clip.c_str());
    const std::string text = TipText();
    EXPECT_EQ(text.rfind("File name:  C:\\Media\\ten.avi\nFrame rate:  25.00 frames/sec\nFile size:  ", 0), 0u) << text;

    player.SetFilename(Bitmap24().c_str());
    EXPECT_EQ(TipText().rfind("File name:  C:\\Media\\still.bmp\nBit Depth:  24 bits\nFile size:  ", 0), 0u)
        << TipText();
    // A still has no duration: any time shows its one picture.
    EXPECT_TRUE(player.ShowFrame(5.0));

    // Shown after a 500 ms rest over the control, gone within 100 ms of leaving.
    telvio::win32::clock::EnableVirtualTimeForTesting();
    HWND tip = FindWindowA(TOOLTIPS_CLASS, nullptr);
    ASSERT_NE(tip, nullptr);
    InjectMouseMove(At(100, 100));
    telvio::testing::PumpMessages();
    telvio::win32::clock::AdvanceVirtualTimeForTesting(400'000'000LL);
    telvio::testing::PumpMessages();
    EXPECT_FALSE(IsWindowVisible(tip));
    telvio::win32::clock::AdvanceVirtualTimeForTesting(150'000'000LL);
    telvio::testing::PumpMessages();
    EXPECT_TRUE(IsWindowVisible(tip));
    telvio::testing::SaveScreenshot(prefix_ + "/tooltip.png");
    InjectMouseMove({700, 10});
    telvio::testing::PumpMessages();
    telvio::win32::clock::AdvanceVirtualTimeForTesting(110'000'000LL);
    telvio::testing::PumpMessages();
    EXPECT_FALSE(IsWindowVisible(tip));
}

TEST_F(PictraTest, APausedPlayerDragsItsTextAsAMoveAndOtherStatesDropNothing) {
    CPictra& player = MakePlayer();
    player.SetFilename(Clip("ten.avi", 250).c_str());
    CPictra second;
    ASSERT_TRUE(second.Create(nullptr, "", WS_CHILD | WS_VISIBLE, CRect(400, 20, 600, 170), &host_, kSecond));
    CTextTarget target;
    ASSERT_TRUE(target.Register(&second));
    telvio::testing::PumpMessages();
    POINT drop{500, 100};
    ::ClientToScreen(host_.m_hWnd, &drop);

    auto drag = [&](bool escape) {
        const POINT from = At(100, 100);
        InjectMouseMove(from);
        InjectMouseButton(MouseButton::Left, true, from);
        if (escape)
            telvio::testing::KeyDown(VK_ESCAPE);
        for (int i = 1; i <= 6; ++i)
            InjectMouseMove({from.x + (drop.x - from.x) * i / 6, from.y + (drop.y - from.y) * i / 6});
        InjectMouseButton(MouseButton::Left, false, drop);
        if (escape)
            telvio::testing::KeyUp(VK_ESCAPE);
        telvio::testing::PumpMessages();
    };

    ASSERT_TRUE(player.ShowFrame(1));
    drag(false);
    ASSERT_EQ(target.drops, std::vector<std::string>{"Quendravel"});
    EXPECT_EQ(target.effects, std::vector<DROPEFFECT>{DROPEFFECT_MOVE});

    // Playing, stopped, or Escape before the drag: nothing dropped.
    ASSERT_TRUE(player.Play(FALSE));
    drag(false);
    player.Stop();
    drag(false);
    player.ShowFrame(1);
    drag(true);
    EXPECT_EQ(target.drops.size(), 1u);
    target.Revoke();
    second.DestroyWindow();
}

TEST_F(PictraTest, BadFilesLeaveNoFileAndRefusePlay) {
    CPictra& player = MakePlayer();
    WriteBytes("empty.avi", {});
    std::vector<char> truncated;
    {
        Clip("whole.avi", 25);
        std::ifstream in(HostPath("drive_c/Media/whole.avi"), std::ios::binary);
        truncated.assign(std::istreambuf_iterator<char>(in), {});
        truncated.resize(300);
    }
    WriteBytes("truncated.avi", truncated);
    const std::string longName = "C:\\Media\\" + std::string(252, 'n') + ".avi"; // 265 characters
    for (const std::string& name :
         {std::string("C:\\Media\\empty.avi"), std::string("C:\\Media\\truncated.avi"),
          std::string("C:\\Media\\none.bmp"), longName, std::string("C:\\Media\\notes.txt")}) {
        player.SetFilename(Clip("ten.avi", 250).c_str());
        ASSERT_TRUE(player.Pause()) << name;
        player.SetFilename(name.c_str());
        EXPECT_FALSE(player.Play(FALSE)) << name;
        EXPECT_FALSE(player.Pause()) << name;
        EXPECT_FALSE(player.Stop()) << name;
        LONG size = 0;
        EXPECT_FALSE(player.GetCurrentImage(&size, nullptr)) << name;
        EXPECT_EQ(Pixel(160, 120), RGB(0, 0, 0)) << name;
    }
}

TEST_F(PictraTest, ARefusedFileStopsThePreviousOneSoNoEofComesForIt) {
    telvio::win32::clock::EnableVirtualTimeForTesting();
    CPictra& player = MakePlayer();
    player.SetFilename(Clip("two.avi", 50).c_str());
    ASSERT_TRUE(player.Play(FALSE));
    player.SetFilename("C:\\Media\\notes.txt");
    EXPECT_FALSE(RunUntilEofs(1, 4, 0));
}

// The threads of this process, as the system counts them.
int ThreadCount() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    return -1;
}

// Waits (a bounded while, pumping) until no more threads run than `most`; the count then.
int ThreadsDownTo(int most) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int now = ThreadCount();
    while (now > most && std::chrono::steady_clock::now() < until) {
        telvio::testing::PumpMessages();
        std::this_thread::yield();
        now = ThreadCount();
    }
    return now;
}

TEST_F(PictraTest, DeletingAPlayingControlEndsItsWorker) {
    const std::string clip = Clip("ten.avi", 250);
    // A first round starts what stays for the process (the modules' own threads); each later round leaves
    // nothing behind: its worker and its graph's streaming threads have ended once the control is gone.
    int baseline = -1;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        CPictra& player = MakePlayer();
        player.SetFilename(clip.c_str());
        ASSERT_TRUE(player.Play(TRUE));
        telvio::testing::PumpMessages();
        if (baseline >= 0) {
            EXPECT_GT(ThreadCount(), baseline); // the worker and the streaming threads run
        }
        player.DestroyWindow();
        player_.reset();
        telvio::testing::PumpMessages();
        if (baseline < 0) {
            baseline = ThreadCount();
        } else {
            EXPECT_LE(ThreadsDownTo(baseline), baseline);
        }
    }
}

} // namespace
