// The time-entry control as the install step registers it, hosted in a window whose sink map counts its clicks,
// driven by injected mouse input: the time's wrap rules, the 12/24-hour switch, the spin area and the drag, the
// pages, and a machine without its check font.
#include "TempioIds.h"

#include "ControlStreams.rh"

#include "ControlTestSupport.h"
#include "ToolboxBitmap.h"
#include "com/dispatch.h"
#include "com/objbase.h"
#include "com/olectl.h"
#include "gdi/testhooks_gdi.h"
#include "mfc/CDialog.h"
#include "mfc/COleControlContainer.h"
#include "mfc/CWnd.h"
#include "testing/Prefix.h"
#include "testing/Screen.h"

#include <gtest/gtest.h>

#include <string>

using telvio::user::InjectMouseButton;
using telvio::user::InjectMouseMove;
using telvio::user::MouseButton;

namespace {

using controltest::RegString;
using controltest::Reloaded;
using controltest::Saved;

constexpr UINT kCtlId = 100;
constexpr int kW = 120, kH = 24;

class CTimeHost : public CWnd {
public:
    int clicks = 0;

protected:
    void OnClickTime() { ++clicks; }
    DECLARE_EVENTSINK_MAP()
};

BEGIN_EVENTSINK_MAP(CTimeHost, CWnd)
ON_EVENT(CTimeHost, kCtlId, DISPID_CLICK, OnClickTime, VTS_NONE)
END_EVENTSINK_MAP()

class TempioTest : public telvio::testing::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(controltest::InstallModules(HostPath("build"), {"Tempio.so", "Tempio.so.res"}));
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        AfxEnableControlContainer();
        ASSERT_TRUE(host_.CreateEx(0, AfxRegisterWndClass(0), "Host", WS_POPUP | WS_VISIBLE, 100, 100, 400, 300,
                                   nullptr, nullptr));
    }
    void TearDown() override {
        telvio::gdi::FailFontCreationForTesting("");
        if (time_.m_hWnd)
            time_.DestroyWindow();
        if (host_.m_hWnd)
            host_.DestroyWindow();
        CWnd::DeleteTempMap();
        CoFreeUnusedLibraries();
        CoUninitialize();
        PrefixTest::TearDown();
    }
    void Make() {
        InjectMouseMove({0, 0});
        ASSERT_TRUE(time_.CreateControl(CLSID_Tempio, "", WS_CHILD | WS_VISIBLE, CRect(10, 20, 10 + kW, 20 + kH),
                                        &host_, kCtlId));
        telvio::testing::PumpMessages();
    }
    short Get(DISPID id) {
        short v = 0;
        time_.GetProperty(id, VT_I2, &v);
        return v;
    }
    void Set(DISPID id, short v) {
        time_.SetProperty(id, VT_I2, v);
        telvio::testing::PumpMessages();
    }
    void ClickAt(int x, int y) {
        POINT p{x, y};
        ::ClientToScreen(time_.m_hWnd, &p);
        InjectMouseMove(p);
        InjectMouseButton(MouseButton::Left, true, p);
        InjectMouseButton(MouseButton::Left, false, p);
        telvio::testing::PumpMessages();
    }
    // The average character width of the control's font, as its drawing measures it.
    int CharWidth() {
        HDC dc = ::GetDC(time_.m_hWnd);
        TEXTMETRICA tm{};
        HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
        GetTextMetricsA(dc, &tm);
        SelectObject(dc, old);
        ::ReleaseDC(time_.m_hWnd, dc);
        return tm.tmAveCharWidth;
    }
    void ClickLeftEnd() { ClickAt(kH / 2, kH / 2); }
    void ClickRightEnd() { ClickAt(kW - kH / 2, kH / 2); }
    void ClickSpin(bool up) { ClickAt(kW - kH - 4, up ? 3 : kH - 3); }
    void ClickHours() { ClickAt(kW / 2, kH / 2); } // the colon selects the hours too
    void ClickMinutes() { ClickAt(kW / 2 + CharWidth(), kH / 2); }

    CTimeHost host_;
    CWnd time_;
};

TEST_F(TempioTest, TheInstallStepRegistersTheControlWithItsPages) {
    const std::string key = "CLSID\\{92B29D44-CC7A-11D0-84EB-444553540000}";
    EXPECT_EQ(RegString(key), "Tempio Control");
    EXPECT_EQ(RegString(key + "\\ProgID"), kTempioProgID);
    EXPECT_EQ(RegString(key + "\\InprocServer32", "ThreadingModel"), "Apartment");
    EXPECT_EQ(RegString(key + "\\MiscStatus\\1"), "655761");
    EXPECT_EQ(RegString(key + "\\TypeLib"), "{92B29D41-CC7A-11D0-84EB-444553540000}");
    controltest::ExpectToolboxBitmap(key, TOOLBOX_BITMAP_SOURCE, prefix_);
    EXPECT_EQ(RegString("CLSID\\{92B29D45-CC7A-11D0-84EB-444553540000}\\ProgID"), kTempioPageProgID);
    Make();
    ISpecifyPropertyPages* pages = nullptr;
    ASSERT_EQ(time_.GetControlUnknown()->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&pages)),
              S_OK);
    CAUUID ids{};
    ASSERT_EQ(pages->GetPages(&ids), S_OK);
    ASSERT_EQ(ids.cElems, 3u);
    EXPECT_TRUE(IsEqualCLSID(ids.pElems[0], CLSID_TempioPropPage));
    EXPECT_TRUE(IsEqualCLSID(ids.pElems[1], CLSID_StockFontPage));
    EXPECT_TRUE(IsEqualCLSID(ids.pElems[2], CLSID_StockColorPage));
    CoTaskMemFree(ids.pElems);
    pages->Release();
}

TEST_F(TempioTest, HoursAndMinutesWrapRound) {
    Make();
    EXPECT_EQ(Get(kTempioHours), 12);
    EXPECT_EQ(Get(kTempioMinutes), 0);
    const struct {
        DISPID id;
        short in, out;
    } cases[] = {{kTempioHours, 25, 1}, {kTempioHours, -1, 23}, {kTempioMinutes, 75, 15}, {kTempioMinutes, -5, 55}};
    for (const auto& c : cases) {
        Set(c.id, c.in);
        EXPECT_EQ(Get(c.id), c.out) << c.in;
    }
}

TEST_F(TempioTest, TheEndsSwitchTheModeAndTheHalfAndTheSpinStepsTheField) {
    Make();
    Set(kTempioHours, 18);
    Set(kTempioMinutes, 30);
    ClickLeftEnd(); // into 12-hour display: 6:30 PM, still 18 in 24-hour form
    EXPECT_EQ(Get(kTempioHours), 18);
    ClickRightEnd(); // AM
    EXPECT_EQ(Get(kTempioHours), 6);
    // 11 AM +1 is 12 PM; 12 PM -1 is 11 AM; 12 AM -1 is 11 PM.
    Set(kTempioHours, 11);
    ClickHours();
    ClickSpin(true);
    EXPECT_EQ(Get(kTempioHours), 12);
    ClickSpin(false);
    EXPECT_EQ(Get(kTempioHours), 11);
    Set(kTempioHours, 0);
    ClickHours();
    ClickSpin(false);
    EXPECT_EQ(Get(kTempioHours), 23);
    // 12:15 AM back to 24-hour form is 0:15.
    Set(kTempioHours, 0);
    Set(kTempioMinutes, 15);
    ClickLeftEnd();
    EXPECT_EQ(Get(kTempioHours), 0);
    // 24-hour display: 23 + 1 is 0, minutes wrap without the hour.
    Set(kTempioHours, 23);
    ClickHours();
    ClickSpin(true);
    EXPECT_EQ(Get(kTempioHours), 0);
    Set(kTempioMinutes, 59);
    ClickMinutes();
    ClickSpin(true);
    EXPECT_EQ(Get(kTempioMinutes), 0);
    EXPECT_EQ(Get(kTempioHours), 0);
    // The spin with no field selected: nothing in 24-hour display, AM/PM in 12-hour display.
    ClickRightEnd(); // clears the field
    ClickSpin(true);
    EXPECT_EQ(Get(kTempioHours), 0);
    ClickLeftEnd();
    ClickSpin(true);
    EXPECT_EQ(Get(kTempioHours), 12); // 12 AM became 12 PM
    // Every release fired Click.
    EXPECT_EQ(host_.clicks, 16);
}

TEST_F(TempioTest, ADragStepsOncePerMoveUnderTheDragCursor) {
    Make();
    Set(kTempioHours, 10);
    POINT p{kW / 2, kH / 2};
    ::ClientToScreen(time_.m_hWnd, &p);
    InjectMouseMove(p);
    InjectMouseButton(MouseButton::Left, true, p);
    telvio::testing::PumpMessages();
    HMODULE module = GetModuleHandleA("C:\\Program Files\\Vorkel\\Telvio\\Tempio.ocx");
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(GetCursor(), LoadCursorA(module, MAKEINTRESOURCEA(IDC_DRAG_CURSOR)));
    for (int dy : {-30, -1, -1, 0, 5}) { // up far (one step), up, up, level, down
        p.y += dy;
        InjectMouseMove(p);
        telvio::testing::PumpMessages();
    }
    EXPECT_EQ(Get(kTempioHours), 12);
    InjectMouseButton(MouseButton::Left, false, p);
    telvio::testing::PumpMessages();
    EXPECT_EQ(host_.clicks, 1);
}

TEST_F(TempioTest, PicturesOfBothDisplaysAndAHostWithoutTheCheckFont) {
    Make();
    Set(kTempioHours, 18);
    Set(kTempioMinutes, 30);
    const std::string first = HostPath("tempio-24h.png"), second = HostPath("tempio-12h.png");
    ASSERT_TRUE(telvio::testing::SaveWindowScreenshot(time_.m_hWnd, first));
    // No field selected: the spin area still shows where it is, muted half way to SideBackColor (RGB 0, 0, 240).
    {
        POINT spin{kW - kH - 4, kH / 2};
        ::ClientToScreen(time_.m_hWnd, &spin);
        EXPECT_EQ(telvio::testing::ScreenPixel(spin.x, spin.y), RGB(127, 127, 120));
    }
    ClickLeftEnd();
    ClickHours();
    ASSERT_TRUE(telvio::testing::SaveWindowScreenshot(time_.m_hWnd, second));
    for (const std::string& png : {first, second}) {
        telvio::testing::ToolResult id = telvio::testing::RunTool("/usr/bin/identify", {"-format", "%w %h", png});
        EXPECT_EQ(id.out, "120 24") << png;
    }
    // Selected: the spin area shows SideForeColor (yellow by default).
    POINT spin{kW - kH - 4, kH / 2};
    ::ClientToScreen(time_.m_hWnd, &spin);
    EXPECT_EQ(telvio::testing::ScreenPixel(spin.x, spin.y), RGB(255, 255, 0));
    time_.DestroyWindow();

    // Without "MS Sans Serif" the control is made all the same and the host goes on.
    telvio::gdi::FailFontCreationForTesting("MS Sans Serif");
    Make();
    Set(kTempioHours, 7);
    EXPECT_EQ(Get(kTempioHours), 7);
}

// The labels in the ends (the mode, and AM or PM in 12-hour mode) stand on their end's side colour whole: side
// colour between each and its rounded border on every row it covers, and between it and what lies inward (the
// time's field, the spin area). Sizes of the timer panel's field and of this test's.
TEST_F(TempioTest, TheEndsLabelsStandClearOfTheRoundedEndsAndOfTheTime) {
    const COLORREF sideBack = RGB(0, 0, 240);
    auto isInk = [](COLORREF c) { return GetRValue(c) > 128 && GetGValue(c) > 128 && GetBValue(c) < 128; };
    auto isSide = [](COLORREF c) { return GetRValue(c) < 40 && GetGValue(c) < 40 && GetBValue(c) > 200; };
    for (const CSize size : {CSize(kW, kH), CSize(110, 22), CSize(96, 22)}) {
        SCOPED_TRACE(std::to_string(size.cx) + " x " + std::to_string(size.cy));
        InjectMouseMove({0, 0});
        ASSERT_TRUE(time_.CreateControl(CLSID_Tempio, "", WS_CHILD | WS_VISIBLE,
                                        CRect(10, 20, 10 + size.cx, 20 + size.cy), &host_, kCtlId));
        time_.SetProperty(kTempioSideForeColor, VT_I4, static_cast<long>(RGB(255, 255, 0)));
        time_.SetProperty(kTempioSideBackColor, VT_I4, static_cast<long>(sideBack));
        time_.SetProperty(kTempioBorderColor, VT_I4, static_cast<long>(RGB(0, 0, 0)));
        time_.SetProperty(DISPID_BACKCOLOR, VT_I4, static_cast<long>(RGB(255, 255, 255)));
        Set(kTempioHours, 18);
        ::RedrawWindow(time_.m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
        telvio::testing::PumpMessages();
        POINT origin{0, 0};
        ::ClientToScreen(time_.m_hWnd, &origin);
        // The label's ink between columns from and to: side colour two pixels out on both sides of each row. The
        // outermost columns are left out: the corners show what the host showed there.
        auto clear = [&](int from, int to) {
            int inkRows = 0;
            for (int y = 0; y < size.cy; ++y) {
                int first = -1, last = -1;
                for (int x = from; x < to; ++x)
                    if (isInk(telvio::testing::ScreenPixel(origin.x + x, origin.y + y))) {
                        if (first < 0)
                            first = x;
                        last = x;
                    }
                if (first < 0)
                    continue;
                ++inkRows;
                EXPECT_TRUE(isSide(telvio::testing::ScreenPixel(origin.x + first - 2, origin.y + y)))
                    << "row " << y << ": the label meets what lies left of it at x = " << first;
                EXPECT_TRUE(isSide(telvio::testing::ScreenPixel(origin.x + last + 2, origin.y + y)))
                    << "row " << y << ": the label meets what lies right of it at x = " << last;
            }
            EXPECT_GT(inkRows, 4) << "the label is drawn";
        };
        {
            SCOPED_TRACE("24h");
            clear(2, size.cx / 3);
        }
        ClickAt(size.cy / 2, size.cy / 2); // the left end switches the mode
        {
            SCOPED_TRACE("12h");
            clear(2, size.cx / 3);
        }
        {
            SCOPED_TRACE("PM");
            clear(size.cx * 3 / 4, size.cx - 2);
        }
        time_.DestroyWindow();
    }
}

// The two time settings of the string library's dialogs, as template items: each loads to its values and saves
// back to the same bytes.
TEST_F(TempioTest, TemplateStreamsLoadToTheirValuesAndSaveTheSameBytes) {
    static const WORD editor[] = {TEMPIO_STREAM_TIMER_EDITOR};
    static const WORD guide[] = {TEMPIO_STREAM_GUIDE_PRINT};
    const struct {
        UINT id;
        const WORD* stream;
        size_t size;
        const char* face;
        COLORREF fore, back, sideFore, sideBack, border, focus;
    } items[] = {
        {301, editor, TEMPIO_STREAM_TIMER_EDITOR_SIZE, "Verdana", RGB(255, 128, 64), RGB(0, 64, 128), RGB(128, 0, 255),
         RGB(0, 0, 128), RGB(0, 0, 160), RGB(128, 0, 255)},
        {302, guide, TEMPIO_STREAM_GUIDE_PRINT_SIZE, "MS Sans Serif", RGB(0, 0, 0), RGB(192, 192, 192),
         RGB(255, 255, 0), RGB(0, 0, 240), RGB(0, 0, 0), RGB(240, 0, 0)},
    };
    CDialog dialog;
    ASSERT_TRUE(dialog.Create(300, &host_));
    for (const auto& it : items) {
        SCOPED_TRACE(it.id);
        CWnd item;
        item.AttachControlSite(&dialog, it.id);
        ASSERT_NE(item.m_hWnd, nullptr);
        auto color = [&](DISPID id) {
            long v = -1;
            item.GetProperty(id, VT_I4, &v);
            return static_cast<COLORREF>(v);
        };
        EXPECT_EQ(color(DISPID_FORECOLOR), it.fore);
        EXPECT_EQ(color(DISPID_BACKCOLOR), it.back);
        EXPECT_EQ(color(kTempioSideForeColor), it.sideFore);
        EXPECT_EQ(color(kTempioSideBackColor), it.sideBack);
        EXPECT_EQ(color(kTempioBorderColor), it.border);
        EXPECT_EQ(color(kTempioFocusColor), it.focus);
        short border = -1;
        item.GetProperty(kTempioBorderSize, VT_I2, &border);
        EXPECT_EQ(border, 2);
        LPDISPATCH fontDisp = nullptr;
        item.GetProperty(DISPID_FONT, VT_DISPATCH, &fontDisp);
        ASSERT_NE(fontDisp, nullptr);
        IFont* font = nullptr;
        fontDisp->QueryInterface(IID_IFont, reinterpret_cast<void**>(&font));
        fontDisp->Release();
        ASSERT_NE(font, nullptr);
        BSTR name = nullptr;
        font->get_Name(&name);
        CY size{};
        font->get_Size(&size);
        EXPECT_EQ(telvio::com::BstrToAnsi(name), it.face);
        EXPECT_EQ(size.int64, 82500);
        SysFreeString(name);
        font->Release();
        const auto* bytes = reinterpret_cast<const BYTE*>(it.stream);
        EXPECT_EQ(Reloaded(CLSID_Tempio, bytes, it.size), std::vector<BYTE>(bytes, bytes + it.size));
    }
    dialog.DestroyWindow();
}

} // namespace

TEST_F(TempioTest, QuickClicksUpDownAndTheWheelEachStepTheTime) {
    Make();
    Set(kTempioHours, 10);
    Set(kTempioMinutes, 20);
    ClickHours();
    // Two clicks on the spin a moment apart: the second arrives as a double click and steps too.
    POINT spin{kW - kH - 4, 3};
    ::ClientToScreen(time_.m_hWnd, &spin);
    telvio::testing::DoubleClick(spin.x, spin.y);
    telvio::testing::PumpMessages();
    EXPECT_EQ(Get(kTempioHours), 12) << "each of two quick clicks steps once";

    time_.SetFocus();
    telvio::testing::PressKey(VK_UP);
    telvio::testing::PumpMessages();
    EXPECT_EQ(Get(kTempioHours), 13);
    telvio::testing::PressKey(VK_RIGHT);
    telvio::testing::PressKey(VK_DOWN);
    telvio::testing::PumpMessages();
    EXPECT_EQ(Get(kTempioMinutes), 19) << "Right chooses the minutes, Down steps them back";

    POINT hours{kW / 2 - CharWidth(), kH / 2};
    ::ClientToScreen(time_.m_hWnd, &hours);
    telvio::testing::Wheel(hours.x, hours.y, 2);
    telvio::testing::PumpMessages();
    EXPECT_EQ(Get(kTempioHours), 15) << "the wheel over the hours steps the hours, a step a notch";
    EXPECT_EQ(Get(kTempioMinutes), 19);
    EXPECT_GE(host_.clicks, 3) << "the host hears of every change";
}

// Digits typed set the selected field: two fill it, one that cannot begin a two-digit value fills it alone, and
// a full hours field goes on to the minutes.
TEST_F(TempioTest, TypedDigitsSetTheSelectedField) {
    Make();
    struct Case {
        const char* keys;
        bool minutesFirst;
        int hours;
        int minutes;
    } cases[] = {
        {"1545", false, 15, 45}, {"745", false, 7, 45}, {"3", true, 10, 3}, {"59", true, 10, 59}, {"2", false, 2, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        Set(kTempioHours, 10);
        Set(kTempioMinutes, 20);
        time_.SetFocus();
        if (c.minutesFirst)
            ClickMinutes();
        else
            ClickHours();
        for (const char* k = c.keys; *k; ++k)
            telvio::testing::PressKey(static_cast<WORD>(*k));
        telvio::testing::PumpMessages();
        EXPECT_EQ(Get(kTempioHours), c.hours);
        EXPECT_EQ(Get(kTempioMinutes), c.minutes);
    }
}
