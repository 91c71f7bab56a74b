// The skinned slider as the install step registers it, hosted in a window whose sink map logs its events, driven
// by injected mouse, wheel and key input: layout, positions, events and the registry keys.
#include "RaxenIds.h"

#include "ControlStreams.rh"

#include "ControlTestSupport.h"
#include "ToolboxBitmap.h"
#include "com/dispatch.h"
#include "com/objbase.h"
#include "com/olectl.h"
#include "mfc/CDialog.h"
#include "mfc/COleControlContainer.h"
#include "mfc/CWnd.h"
#include "testing/Prefix.h"
#include "testing/Screen.h"
#include "wrappers/Raxen.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

using telvio::user::InjectMouseButton;
using telvio::user::InjectMouseMove;
using telvio::user::InjectMouseWheel;
using telvio::user::MouseButton;

namespace {

using controltest::RegString;
using controltest::Reloaded;
using controltest::Saved;

// The sink map of CSliderHost and MakeSlider must use the same number, or the slider's events
// would not reach the log.
constexpr UINT kCtlId = 100;
// The four colours differ, so a single pixel tells the background from the thumb and shows which
// look the thumb has.
constexpr COLORREF kBack = RGB(40, 40, 40), kUp = RGB(200, 0, 0), kHot = RGB(0, 200, 0), kPushed = RGB(0, 0, 200);

// A picture of one colour, w x h pixels, owning its bitmap.
IPictureDisp* Picture(int w, int h, COLORREF colour) {
    HDC screen = GetDC(nullptr);
    // The bitmap is made to match the screen's device context; a fresh memory context would give a
    // monochrome one.
    HBITMAP bitmap = CreateCompatibleBitmap(screen, w, h);
    HDC dc = CreateCompatibleDC(screen);
    HGDIOBJ old = SelectObject(dc, bitmap);
    HBRUSH brush = CreateSolidBrush(colour);
    RECT r{0, 0, w, h};
    FillRect(dc, &r, brush);
    DeleteObject(brush);
    // The bitmap must be out of the device context before the picture object takes it over.
    SelectObject(dc, old);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    PICTDESC desc{};
    desc.cbSizeofstruct = sizeof desc;
    desc.picType = PICTYPE_BITMAP;
    desc.bmp.hbitmap = bitmap;
    IPictureDisp* picture = nullptr;
    // TRUE hands the bitmap to the picture, which deletes it when it goes. The caller receives one
    // reference and has to release it.
    OleCreatePictureIndirect(&desc, IID_IPictureDisp, TRUE, reinterpret_cast<void**>(&picture));
    return picture;
}

// Events are logged as text in the order they arrive, so one comparison checks their names,
// positions and order together.
class CSliderHost : public CWnd {
public:
    std::vector<std::string> events;
    std::vector<UINT> keyUps;

protected:
    void OnSliderChange(short position) { events.push_back("change " + std::to_string(position)); }
    void OnSliderRelease(short position) { events.push_back("release " + std::to_string(position)); }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        // The control posts its copy of a key-up with an lParam of 0, while a true WM_KEYUP has
        // bits set there. The test tells by this which ones the control passed on.
        if (message == WM_KEYUP && lParam == 0)
            keyUps.push_back(static_cast<UINT>(wParam));
        return CWnd::WindowProc(message, wParam, lParam);
    }
    DECLARE_EVENTSINK_MAP()
};

BEGIN_EVENTSINK_MAP(CSliderHost, CWnd)
ON_EVENT(CSliderHost, kCtlId, kRaxenSliderChange, OnSliderChange, VTS_I2)
ON_EVENT(CSliderHost, kCtlId, kRaxenSliderRelease, OnSliderRelease, VTS_I2)
END_EVENTSINK_MAP()

class RaxenTest : public telvio::testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        // A fatal assertion inside a helper ends just the helper, so this wrapper is needed to
        // stop SetUp as well.
        ASSERT_NO_FATAL_FAILURE(controltest::InstallModules(HostPath("build"), {"Raxen.so", "Raxen.so.res"}));
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        // Control containment has to be enabled before a window can host a control.
        AfxEnableControlContainer();
        ASSERT_TRUE(host_.CreateEx(0, AfxRegisterWndClass(0), "Host", WS_POPUP | WS_VISIBLE, 100, 100, 400, 300,
                                   nullptr, nullptr));
    }
    // Windows go before the COM libraries are freed, because the slider's code lives in one of
    // them. The handles are tested since SetUp, or the test itself, may have stopped before
    // creating them.
    void TearDown() override {
        if (slider_.m_hWnd)
            slider_.DestroyWindow();
        if (host_.m_hWnd)
            host_.DestroyWindow();
        CWnd::DeleteTempMap();
        CoFreeUnusedLibraries();
        CoUninitialize();
        PrefixTest::TearDown();
    }
    // A slider at (10, 20) in the host with a 10 x 16 thumb and a background picture.
    void MakeSlider(int w, int h, short distance, short steps) {
        InjectMouseMove({0, 0}); // the pointer away from the slider: no hover look
        ASSERT_TRUE(slider_.CreateControl(CLSID_Raxen, "", WS_CHILD | WS_VISIBLE | WS_TABSTOP,
                                          CRect(10, 20, 10 + w, 20 + h), &host_, kCtlId));
        // No thumb picture is set yet, so these two have nothing to place. The layout falls into
        // place when the up picture arrives.
        Put(kRaxenDistance2Edges, distance);
        Put(kRaxenSteps, steps);
        PutPicture(kRaxenBackgroundImage, Picture(30, 30, kBack));
        PutPicture(kRaxenThumbUpImage, Picture(10, 16, kUp));
        PutPicture(kRaxenThumbFocusImage, Picture(10, 16, kHot));
        PutPicture(kRaxenThumbPushedImage, Picture(10, 16, kPushed));
        // The messages are pumped so that the slider has painted itself before a test looks at it.
        telvio::testing::PumpMessages();
    }
    void Put(DISPID id, short value) { slider_.SetProperty(id, VT_I2, value); }
    // Uses up the reference it is given: the caller's reference is released once the property is
    // set, so a fresh Picture can be passed straight in.
    void PutPicture(DISPID id, IPictureDisp* picture) {
        slider_.SetProperty(id, VT_DISPATCH, static_cast<IDispatch*>(picture));
        picture->Release();
    }
    short Position() {
        short value = 0;
        slider_.GetProperty(kRaxenCurrentPosition, VT_I2, &value);
        return value;
    }
    // Screen coordinates of a point of the slider's client area.
    POINT At(int x, int y) {
        POINT p{x, y};
        ::ClientToScreen(slider_.m_hWnd, &p);
        return p;
    }
    // Pending paint messages are handled first, so the colour read from the screen is that of the
    // latest state.
    COLORREF Pixel(int x, int y) {
        telvio::testing::PumpMessages();
        const POINT p = At(x, y);
        return telvio::testing::ScreenPixel(p.x, p.y);
    }
    CSliderHost host_;
    CWnd slider_;
};

TEST_F(RaxenTest, TheInstallStepRegistersTheControlAndItsPage) {
    const std::string key = "CLSID\\{6C1E00E8-09B2-11D2-93FA-00600828649D}";
    EXPECT_EQ(RegString(key), "Raxen Control");
    EXPECT_EQ(RegString(key + "\\ProgID"), kRaxenProgID);
    EXPECT_EQ(RegString(key + "\\InprocServer32", "ThreadingModel"), "Apartment");
    // This is kRaxenMiscStatus, 0xA0191, written in decimal.
    EXPECT_EQ(RegString(key + "\\MiscStatus\\1"), "655761");
    controltest::ExpectToolboxBitmap(key, TOOLBOX_BITMAP_SOURCE, prefix_);
    EXPECT_EQ(RegString(key + "\\TypeLib"), "{6C1E00E5-09B2-11D2-93FA-00600828649D}");
    EXPECT_EQ(RegString("CLSID\\{6C1E00E9-09B2-11D2-93FA-00600828649D}\\ProgID"), kRaxenPageProgID);
    EXPECT_NE(RegString("TypeLib\\{6C1E00E5-09B2-11D2-93FA-00600828649D}\\1.0\\0\\win32"), "<missing>");

    // The module is loaded from its installed place, and its own export does the unregistering.
    // This comes last because it removes the keys checked above.
    HMODULE module = LoadLibraryA("C:\\Program Files\\Vorkel\\Telvio\\Raxen.ocx");
    ASSERT_NE(module, nullptr);
    auto unregister =
        reinterpret_cast<HRESULT (*)()>(reinterpret_cast<void*>(GetProcAddress(module, "DllUnregisterServer")));
    ASSERT_NE(unregister, nullptr);
    EXPECT_EQ(unregister(), S_OK);
    EXPECT_EQ(RegString(key), "<missing>");
    EXPECT_EQ(RegString("TypeLib\\{6C1E00E5-09B2-11D2-93FA-00600828649D}"), "<missing>");
    FreeLibrary(module);
}

TEST_F(RaxenTest, AHorizontalSliderPlacesTheThumbByPositionAndTakesPresses) {
    // The travel is 200 - 2 x 15 - 10 = 160 pixels for positions 0 to 49.
    MakeSlider(200, 20, 15, 50);
    // Position 0: the thumb at the left end of the track (x 15 to 25, y 2 to 18).
    EXPECT_EQ(Pixel(20, 10), kUp);
    EXPECT_EQ(Pixel(30, 10), kBack);
    // The last position moves the thumb by the whole 160 pixels, to x 175 to 185, so 174 shows the
    // background. Its top is at y 2, so y 1 does too.
    Put(kRaxenCurrentPosition, 49);
    EXPECT_EQ(Pixel(180, 10), kUp);
    EXPECT_EQ(Pixel(174, 10), kBack);
    EXPECT_EQ(Pixel(180, 1), kBack);
    EXPECT_TRUE(host_.events.empty()); // a written position fires nothing
    Put(kRaxenCurrentPosition, 100);
    EXPECT_EQ(Position(), 49);
    // Writing limits the position at the upper end alone, so a negative value is read back as it
    // was written.
    Put(kRaxenCurrentPosition, -3);
    EXPECT_EQ(Position(), -3);
    Put(kRaxenCurrentPosition, 0);

    // A press at x 95: 49 x 80 / 160 = 24; the release reports it.
    InjectMouseMove(At(95, 10));
    InjectMouseButton(MouseButton::Left, true, At(95, 10));
    telvio::testing::PumpMessages();
    // At position 24 the thumb starts at 15 + 78 = 93 and ends at 103, so x 100 lies inside it
    // while the button is still down.
    EXPECT_EQ(Pixel(100, 10), kPushed);
    InjectMouseButton(MouseButton::Left, false, At(95, 10));
    telvio::testing::PumpMessages();
    // The press itself fires the change, and letting go fires the release.
    EXPECT_EQ(host_.events, (std::vector<std::string>{"change 24", "release 24"}));
    EXPECT_EQ(Position(), 24);

    // The wheel over the track: 240 moves two steps; 100 none; away from the track nothing.
    host_.events.clear();
    InjectMouseWheel(240, At(95, 10));
    telvio::testing::PumpMessages();
    // From 24, two notches of 120 lead to 26. A wheel turn is complete in itself, so the release
    // comes with the change.
    EXPECT_EQ(host_.events, (std::vector<std::string>{"change 26", "release 26"}));
    host_.events.clear();
    InjectMouseWheel(100, At(95, 10)); // under a notch
    InjectMouseWheel(240, At(5, 10));  // outside the track (x < 15)
    telvio::testing::PumpMessages();
    EXPECT_TRUE(host_.events.empty());
}

TEST_F(RaxenTest, KeysStepWithinTheRangeAndKeyUpsGoToTheParent) {
    MakeSlider(200, 20, 15, 50);
    // The pointer was moved away from the slider, so the hot look that follows can come from the
    // focus alone.
    slider_.SetFocus();
    telvio::testing::PumpMessages();
    EXPECT_EQ(Pixel(20, 10), kHot); // focused: the hot look
    // Sends a key down and up and lets the messages run, so the log is complete when the lambda
    // returns.
    auto key = [](UINT vk) {
        telvio::user::InjectKey(vk, true);
        telvio::user::InjectKey(vk, false);
        telvio::testing::PumpMessages();
    };
    key(VK_LEFT); // already at 0
    EXPECT_TRUE(host_.events.empty());
    key(VK_RIGHT);
    EXPECT_EQ(host_.events, (std::vector<std::string>{"change 1", "release 1"}));
    // The write fires nothing; clearing the log removes the events of the key before it.
    Put(kRaxenCurrentPosition, 49);
    host_.events.clear();
    key(VK_UP); // already at the top
    EXPECT_TRUE(host_.events.empty());
    key(VK_DOWN);
    EXPECT_EQ(host_.events, (std::vector<std::string>{"change 48", "release 48"}));
    // All four key-ups reach the parent, including those of the two keys that moved nothing.
    EXPECT_EQ(host_.keyUps, (std::vector<UINT>{VK_LEFT, VK_RIGHT, VK_UP, VK_DOWN}));
}

// A thumb dragged in one jump to a point off the track (past an end, beside it) goes as far along as the
// point is; one pressed beside the track is not dragged. (Each press elsewhere: not a double click.)
TEST_F(RaxenTest, AThumbDraggedOffTheTrackFollowsAlongIt) {
    // Both points are in the slider's client coordinates, and position is the one expected after
    // the button is let go.
    struct Case {
        const char* name;
        POINT press, to;
        short position;
    } cases[] = {
        {"past the right end", {20, 10}, {320, 10}, 49},
        {"below the track", {60, 10}, {120, 60}, 32}, // 49 x 105 / 160
        {"above and past the left end", {120, 10}, {-40, -30}, 0},
        {"pressed beside the track", {100, 0}, {320, 10}, 0},
    };
    MakeSlider(200, 20, 15, 50);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting again from 0 keeps the result of one case from passing for that of the next.
        Put(kRaxenCurrentPosition, 0);
        InjectMouseMove(At(c.press.x, c.press.y));
        InjectMouseButton(MouseButton::Left, true, At(c.press.x, c.press.y));
        telvio::testing::PumpMessages();
        // This single move carries the pointer off the track with the button down. For the first
        // case x 320 is limited to 184, a distance of 169; 49 x 169 / 160 = 51 is then cut to 49.
        InjectMouseMove(At(c.to.x, c.to.y));
        InjectMouseButton(MouseButton::Left, false, At(c.to.x, c.to.y));
        telvio::testing::PumpMessages();
        EXPECT_EQ(Position(), c.position);
        host_.events.clear();
    }
}

TEST_F(RaxenTest, ASquareSliderIsVerticalWithZeroAtTheBottom) {
    // Width and height are equal, so the slider is not wider than high and counts as vertical. The
    // travel is 40 - 16 = 24 pixels for positions 0 to 2.
    MakeSlider(40, 40, 0, 3);
    // Vertical: the 16-pixel-high thumb at the bottom at 0, at the top at 2.
    EXPECT_EQ(Pixel(20, 36), kUp);
    EXPECT_EQ(Pixel(20, 4), kBack);
    Put(kRaxenCurrentPosition, 2);
    EXPECT_EQ(Pixel(20, 4), kUp);
    EXPECT_EQ(Pixel(20, 36), kBack);
    // One step or none: every input gives position 0.
    Put(kRaxenSteps, 1);
    // With one step the last position is 0, so 5 is cut to 0, and a press near the top gives 0 as
    // well.
    Put(kRaxenCurrentPosition, 5);
    EXPECT_EQ(Position(), 0);
    InjectMouseButton(MouseButton::Left, true, At(20, 5));
    InjectMouseButton(MouseButton::Left, false, At(20, 5));
    telvio::testing::PumpMessages();
    EXPECT_EQ(Position(), 0);
}

// The three slider settings of the string library's dialogs, as template items: each loads to its values and
// saves back to the same bytes.
TEST_F(RaxenTest, TemplateStreamsLoadToTheirValuesAndSaveTheSameBytes) {
    // Each stream is kept as 14 words, which are 28 bytes.
    static const WORD streams[][14] = {
        {RAXEN_STREAM_PICTURE_SETTINGS}, {RAXEN_STREAM_SNAPSHOT_QUALITY}, {RAXEN_STREAM_MOTION_SPEED}};
    const struct {
        // These are the control ids in dialog template 300 and the values their streams must load
        // to, in the same order as the streams above.
        UINT id;
        short distance, steps;
    } items[] = {{301, 15, 50}, {302, 15, 5}, {303, 0, 20}};
    CDialog dialog;
    ASSERT_TRUE(dialog.Create(300, &host_));
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(items[i].id);
        CWnd item;
        // Binds the wrapper to the control that the dialog made from its template, so the
        // properties read below are those the stream gave it.
        item.AttachControlSite(&dialog, items[i].id);
        ASSERT_NE(item.m_hWnd, nullptr);
        BOOL tiling = FALSE;
        // The starting values differ from the expected ones, so a read that delivers nothing
        // cannot pass.
        short distance = -1, steps = -1, position = -1;
        item.GetProperty(kRaxenTiling, VT_BOOL, &tiling);
        item.GetProperty(kRaxenDistance2Edges, VT_I2, &distance);
        item.GetProperty(kRaxenSteps, VT_I2, &steps);
        item.GetProperty(kRaxenCurrentPosition, VT_I2, &position);
        EXPECT_TRUE(tiling);
        EXPECT_EQ(distance, items[i].distance);
        EXPECT_EQ(steps, items[i].steps);
        EXPECT_EQ(position, 0);
        const auto* bytes = reinterpret_cast<const BYTE*>(streams[i]);
        // The stream is loaded into a control and saved again. A change in the order, types or
        // defaults that DoPropExchange uses would show up here.
        EXPECT_EQ(Reloaded(CLSID_Raxen, bytes, RAXEN_STREAM_PICTURE_SETTINGS_SIZE),
                  std::vector<BYTE>(bytes, bytes + RAXEN_STREAM_PICTURE_SETTINGS_SIZE));
    }
    dialog.DestroyWindow();
}

// Polls every 2 ms, up to 2500 times, so it gives up after about five seconds at the earliest. The
// condition is tried once more at the end, after the last sleep.
bool WaitFor(const std::function<bool()>& cond) {
    for (int i = 0; i < 2500; ++i) {
        if (cond())
            return true;
        Sleep(2);
    }
    return cond();
}

// The click goes to the centre of the window's screen rectangle as input, so the window must be
// visible and uncovered there.
void ClickOn(HWND hwnd) {
    RECT r{};
    GetWindowRect(hwnd, &r);
    telvio::testing::Click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

// A message box's text: the box is a dialog other than the frame, its text a static control in it.
std::string MessageBoxText(HWND frame) {
    for (HWND box = FindWindowExA(nullptr, nullptr, "#32770", nullptr); box;
         box = FindWindowExA(nullptr, box, "#32770", nullptr)) {
        // The property frame has the dialog class too, so it is passed over, as are hidden
        // dialogs.
        if (box == frame || !IsWindowVisible(box))
            continue;
        for (HWND text = FindWindowExA(box, nullptr, "Static", nullptr); text;
             text = FindWindowExA(box, text, "Static", nullptr)) {
            char buffer[256] = {};
            GetWindowTextA(text, buffer, sizeof buffer);
            // A static control without text is skipped, and the search goes on to the next one.
            if (buffer[0])
                return buffer;
        }
    }
    // An empty result means that no box with text is up. The test below uses it both to wait for
    // the box and to wait until it is gone.
    return {};
}

// The page refuses Steps outside 2 to 32767 with the range message and keeps the control's value.
TEST_F(RaxenTest, ThePageRefusesStepsOutsideItsRange) {
    MakeSlider(200, 20, 15, 50);
    std::string shown;
    // OleCreatePropertyFrame does not return until its frame is closed, so a second thread has to
    // work the dialog meanwhile.
    std::thread driver([&] {
        HWND frame = nullptr;
        // The frame can be visible before its page is ready, so the wait also asks for the Steps
        // field inside the page.
        ASSERT_TRUE(WaitFor([&] {
            frame = FindWindowA(nullptr, "Slider Properties");
            return frame && IsWindowVisible(frame) &&
                   GetDlgItem(FindWindowExA(frame, nullptr, "#32770", nullptr), IDC_STEPS);
        }));
        HWND page = FindWindowExA(frame, nullptr, "#32770", nullptr);
        HWND steps = GetDlgItem(page, IDC_STEPS);
        SetWindowTextA(steps, "1");
        // This tells the page that the field was edited, before OK makes it apply its values.
        SendMessageA(page, WM_COMMAND, MAKEWPARAM(IDC_STEPS, EN_CHANGE), reinterpret_cast<LPARAM>(steps));
        ClickOn(GetDlgItem(frame, IDOK));
        // The text is stored in shown by the condition itself, so the wait ends with the message
        // already captured.
        EXPECT_TRUE(WaitFor([&] {
            shown = MessageBoxText(frame);
            return !shown.empty();
        }));
        telvio::user::InjectKey(VK_RETURN, true); // answers the message box
        telvio::user::InjectKey(VK_RETURN, false);
        ASSERT_TRUE(WaitFor([&] { return MessageBoxText(frame).empty(); }));
        // The refused entry leaves the frame open. Cancel closes it, so that the blocked call on
        // the main thread returns.
        ClickOn(GetDlgItem(frame, IDCANCEL));
    });
    IUnknown* objects[] = {slider_.GetControlUnknown()};
    CLSID pages[] = {CLSID_RaxenPropPage};
    EXPECT_EQ(OleCreatePropertyFrame(host_.m_hWnd, 10, 10, u"Slider", 1, objects, 1, pages, 0, 0, nullptr), S_OK);
    // The driver writes shown, so it must have ended before the text is compared.
    driver.join();
    EXPECT_EQ(shown, "Please enter an integer between 2 and 32767.");
    short steps = 0;
    slider_.GetProperty(kRaxenSteps, VT_I2, &steps);
    // The value 1 failed the range check before any property was written, so the control still has
    // the 50 set at the start.
    EXPECT_EQ(steps, 50);
}

// Through the framework's wrapper, with pictures of a look: the thumb at positions 0, 24 and 49, shot as PNGs.
TEST_F(RaxenTest, TheWrapperPlacesTheThumbAndShotsShowIt) {
    InjectMouseMove({0, 0});
    CRaxen raxen;
    // This slider has another id than the one in the sink map, so its events are not logged; the
    // test looks at positions and pixels alone.
    ASSERT_TRUE(raxen.Create(nullptr, "", WS_CHILD | WS_VISIBLE, CRect(10, 60, 210, 80), &host_, kCtlId + 1));
    raxen.SetDistance2Edges(15);
    raxen.SetSteps(50);
    IPictureDisp* pictures[] = {Picture(30, 30, kBack), Picture(10, 16, kUp), Picture(10, 16, kPushed),
                                Picture(10, 16, kHot)};
    raxen.SetBackgroundImage(pictures[0]);
    raxen.SetThumbUpImage(pictures[1]);
    raxen.SetThumbPushedImage(pictures[2]);
    raxen.SetThumbFocusImage(pictures[3]);
    // The control holds the pictures by now, so the references obtained from Picture are given
    // back.
    for (IPictureDisp* p : pictures)
        p->Release();
    EXPECT_EQ(raxen.GetSteps(), 50);
    // With a travel of 160 the thumb's left edge comes to 15, 93 and 175 for these three
    // positions: the start, a place where the division leaves a rest, and the end.
    for (short position : {0, 24, 49}) {
        SCOPED_TRACE(position);
        raxen.SetCurrentPosition(position);
        EXPECT_EQ(raxen.GetCurrentPosition(), position);
        telvio::testing::PumpMessages();
        const std::string png = HostPath("raxen-" + std::to_string(position) + ".png");
        ASSERT_TRUE(telvio::testing::SaveWindowScreenshot(raxen.m_hWnd, png));
        telvio::testing::ToolResult id = telvio::testing::RunTool("/usr/bin/identify", {"-format", "%w %h", png});
        // The shot must have the size of the slider, 200 by 20 pixels, which shows that the window
        // itself was captured.
        EXPECT_EQ(id.out, "200 20");
        // The thumb's left edge: 15 + trunc(160 x position / 49).
        const int left = 15 + 160 * position / 49;
        // One point lies 5 pixels inside the thumb and the other 1 pixel to the left of it, so
        // together they pin down its left edge.
        POINT inside{left + 5, 10}, before{left - 1, 10};
        ::ClientToScreen(raxen.m_hWnd, &inside);
        ::ClientToScreen(raxen.m_hWnd, &before);
        EXPECT_EQ(telvio::testing::ScreenPixel(inside.x, inside.y), kUp);
        EXPECT_EQ(telvio::testing::ScreenPixel(before.x, before.y), kBack);
    }
    raxen.DestroyWindow();
}

} // namespace
