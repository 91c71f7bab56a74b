// The layout check over every dialog template of the system, in both looks, and the check itself: it finds a
// text made too long for its control, a text coloured like what is behind it, controls that overlap and one
// placed outside its dialog.
#include "LayoutCheck.h"

#include "UikitTestSupport.h"
#include "uikit_ids.h"

#include "mfc/CDC.h"
#include "mfc/CDialog.h"
#include "user/controls.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using uikittest::UikitTest;

namespace {

class LayoutTest : public UikitTest {};

// One look a case: each look's pass over every template is a test of its own, within one test's time.
class LayoutLooks : public UikitTest, public ::testing::WithParamInterface<const char*> {};

} // namespace

TEST_P(LayoutLooks, EveryDialogTemplateIsReadable) {
    const auto templates = layoutcheck::AllTemplates();
    ASSERT_GT(templates.size(), 40u) << "the string library, the capture driver and the property pages";
    layoutcheck::SwitchLook(GetParam());
    for (const auto& ref : templates) {
        std::string error;
        std::string report;
        const bool built = layoutcheck::WithTemplateDialog(
            ref, [&](HWND dialog) { report = layoutcheck::Describe(ref.Name(), layoutcheck::CheckDialog(dialog)); },
            &error);
        EXPECT_TRUE(built) << error;
        EXPECT_EQ(report, "");
    }
}

INSTANTIATE_TEST_SUITE_P(BothLooks, LayoutLooks, ::testing::ValuesIn(layoutcheck::kLooks),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             const std::string file = info.param; // "KestoBmpVorkel.dll"
                             return file.substr(8, file.find('.') - 8);
                         });

namespace {

// A dialog of the test program's own with one label, whose text colour the case chooses.
class CLabelDialog : public CDialog {
public:
    COLORREF text = RGB(0, 0, 0);
    COLORREF back = RGB(0xD4, 0xD0, 0xC8);
    HBRUSH OnCtlColor(CDC* pDC, CWnd*, UINT) override {
        pDC->SetTextColor(text);
        pDC->SetBkColor(back);
        if (!brush)
            brush = CreateSolidBrush(back);
        return brush;
    }
    ~CLabelDialog() override {
        if (m_hWnd)
            DestroyWindow();
        if (brush)
            DeleteObject(brush);
    }
    HBRUSH brush = nullptr;
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CLabelDialog, CDialog)
ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

struct Case {
    const char* name;
    const char* text;
    DWORD extraStyle;
    bool sameColour;
    POINT move;       // the label's new top-left, or {-1, -1}
    bool overlapping; // a button laid half over the label
    const char* rule; // the rule that must fail, or null
    const char* figure;
};

} // namespace

TEST_F(LayoutTest, TheCheckFindsLongTextsInvisibleColoursOverlapsAndControlsOutside) {
    const Case cases[] = {
        {"fits", "Duration", 0, false, {-1, -1}, false, nullptr, nullptr},
        {"longer text", "Duration of the recording in minutes", 0, false, {-1, -1}, false, "text fits", "clipped line"},
        {"a word too long", "Recordingdurationinminutes", 0, false, {-1, -1}, false, "text fits", "a word"},
        {"path cut",
         "C:\\Documents and Settings\\User\\My Documents\\Telvio\\news.avi",
         SS_LEFTNOWORDWRAP,
         false,
         {-1, -1},
         false,
         "text fits",
         "without an ellipsis"},
        {"path shortened",
         "C:\\Documents and Settings\\User\\My Documents\\Telvio\\news.avi",
         SS_LEFTNOWORDWRAP | SS_PATHELLIPSIS,
         false,
         {-1, -1},
         false,
         nullptr,
         nullptr},
        {"colour like the background", "Duration", 0, true, {-1, -1}, false, "contrast", "1.00:1"},
        {"overlap", "Duration", 0, false, {-1, -1}, true, "overlap", "under"},
        {"outside", "Duration", 0, false, {330, 10}, false, "inside", "outside the dialog"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CLabelDialog dialog;
        if (c.sameColour)
            dialog.text = dialog.back;
        ASSERT_TRUE(dialog.Create(IDD_TEST_DIALOG, nullptr));
        HWND label = ::GetDlgItem(dialog.m_hWnd, IDC_TEST_LABEL);
        ::SetWindowLongA(label, GWL_STYLE, ::GetWindowLongA(label, GWL_STYLE) | static_cast<LONG>(c.extraStyle));
        ::SetWindowTextA(label, c.text);
        RECT r;
        ::GetWindowRect(label, &r);
        ::MapWindowPoints(nullptr, dialog.m_hWnd, reinterpret_cast<POINT*>(&r), 2);
        if (c.move.x >= 0)
            ::SetWindowPos(label, nullptr, c.move.x, c.move.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        if (c.overlapping)
            ::CreateWindowExA(0, "Button", "OK", WS_CHILD | WS_VISIBLE, r.left + 20, r.top - 4, 60, 20, dialog.m_hWnd,
                              reinterpret_cast<HMENU>(700), nullptr, nullptr);
        dialog.SetWindowPos(nullptr, 20, 20, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW);
        dialog.UpdateWindow();
        telvio::testing::PumpMessages();
        const auto faults = layoutcheck::CheckDialog(dialog.m_hWnd);
        const std::string report = layoutcheck::Describe("test", faults);
        if (!c.rule) {
            EXPECT_EQ(report, "");
            continue;
        }
        bool found = false;
        for (const auto& f : faults)
            found |= f.rule == c.rule && f.figure.find(c.figure) != std::string::npos &&
                     f.control.rfind(std::to_string(IDC_TEST_LABEL), 0) == 0;
        EXPECT_TRUE(found) << report;
    }
}

namespace {

// A field that paints its key as a plain text from its left edge, cut where the field ends.
WNDPROC g_fieldProc = nullptr;
LRESULT CALLBACK CutKeyProc(HWND field, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_PAINT)
        return ::CallWindowProcA(g_fieldProc, field, message, wParam, lParam);
    PAINTSTRUCT ps;
    HDC dc = ::BeginPaint(field, &ps);
    RECT r;
    ::GetClientRect(field, &r);
    ::FillRect(dc, &r, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
    HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageA(field, WM_GETFONT, 0, 0)));
    char text[128] = {};
    ::GetWindowTextA(field, text, sizeof text);
    ::TextOutA(dc, r.left + 1, r.top + 1, text, static_cast<int>(std::strlen(text)));
    ::SelectObject(dc, old);
    ::EndPaint(field, &ps);
    return 0;
}

} // namespace

// A hot-key field draws its key, not its window text: the check reads the key it holds against the field's face,
// and a key longer than the field shortened with its ellipsis, not cut at the edge.
TEST_F(LayoutTest, AHotKeyFieldsKeyIsReadWholeAndAgainstItsFace) {
    constexpr int kField = 701;
    constexpr WORD kShortKey = MAKEWORD(VK_F12, HOTKEYF_CONTROL | HOTKEYF_SHIFT);
    constexpr WORD kLongKey = MAKEWORD(VK_NEXT, HOTKEYF_CONTROL | HOTKEYF_SHIFT | HOTKEYF_ALT);
    const struct {
        const char* name;
        int width;
        WORD key;
        bool sameColour;
        bool cut;         // painted as a plain text cut at the edge
        const char* rule; // null: nothing found in the field
    } cases[] = {
        {"fits", 200, kShortKey, false, false, nullptr},
        {"too narrow, shortened", 60, kShortKey, false, false, nullptr},
        {"a long key shortened", 120, kLongKey, false, false, nullptr},
        {"a long key cut at the edge", 120, kLongKey, false, true, "text fits"},
        {"colour like its face", 200, kShortKey, true, false, "contrast"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CLabelDialog dialog;
        if (c.sameColour)
            dialog.text = dialog.back;
        ASSERT_TRUE(dialog.Create(IDD_TEST_DIALOG, nullptr));
        HWND field = ::CreateWindowExA(0, HOTKEY_CLASSA, "", WS_CHILD | WS_VISIBLE | WS_BORDER, 17, 60, c.width, 20,
                                       dialog.m_hWnd, reinterpret_cast<HMENU>(kField), nullptr, nullptr);
        if (c.cut) {
            g_fieldProc = reinterpret_cast<WNDPROC>(
                ::SetWindowLongPtrA(field, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CutKeyProc)));
        }
        ::SendMessageA(field, HKM_SETHOTKEY, c.key, 0);
        dialog.SetWindowPos(nullptr, 20, 20, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW);
        dialog.UpdateWindow();
        telvio::testing::PumpMessages();
        const auto faults = layoutcheck::CheckDialog(dialog.m_hWnd);
        std::string found;
        for (const auto& f : faults) {
            if (f.control.rfind(std::to_string(kField), 0) == 0)
                found += f.rule + ": " + f.figure + "\n";
        }
        if (c.rule)
            EXPECT_NE(found.find(c.rule), std::string::npos) << found;
        else
            EXPECT_EQ(found, "");
    }
}

TEST(LayoutContrast, RatiosAreTheUsualOnes) {
    EXPECT_NEAR(layoutcheck::ContrastRatio(RGB(0, 0, 0), RGB(255, 255, 255)), 21.0, 0.01);
    EXPECT_NEAR(layoutcheck::ContrastRatio(RGB(119, 119, 119), RGB(255, 255, 255)), 4.48, 0.01);
    EXPECT_NEAR(layoutcheck::ContrastRatio(RGB(30, 30, 30), RGB(20, 20, 20)), 1.11, 0.01);
}
