// The skinned dialog: its title gradient, its title layout with the title-bar buttons, the shared look read
// from the look library and read again on a new look, and how it looks on the screen.
#include "uikit/DialogEx.h"

#include "UikitTestSupport.h"
#include "uikit_ids.h"

#include "imaging/Image.h"
#include "resources/PictureHolderMgr.h"
#include "wrappers/QuorvelCtrlEx.h"

#include "mfc/CClientDC.h"
#include "mfc/EventSinkMap.h"

using uikittest::UikitTest;

namespace {

// Binds the title-bar buttons in its own event map and sets the title before Create, so that the
// text is there when the window is laid out.
class CTestDialog : public CDialogEx {
public:
    CTestDialog(bool help, bool close, const char* title = "Recording settings")
        : CDialogEx(IDD_TEST_DIALOG, nullptr, help, close) {
        m_strTitle = title;
    }
    void HelpClicked() { OnClickContextHelp(); }

protected:
    DECLARE_EVENTSINK_MAP()
};

BEGIN_EVENTSINK_MAP(CTestDialog, CDialogEx)
ON_EVENT(CTestDialog, CDialogEx::kCloseButtonId, DISPID_CLICK, OnClickClose, VTS_NONE)
ON_EVENT(CTestDialog, CDialogEx::kHelpButtonId, DISPID_CLICK, HelpClicked, VTS_NONE)
END_EVENTSINK_MAP()

CRect ChildRect(CWnd* parent, CWnd* child) {
    CRect r;
    child->GetWindowRect(&r);
    // Child positions are compared in the parent's client coordinates, the same ones GetTitleRect
    // is checked in.
    parent->ScreenToClient(&r);
    return r;
}

// The gradient as the title bar is painted with it, read back pixel by pixel.
std::vector<COLORREF> Gradient(int w, COLORREF c) {
    CDC dc;
    dc.CreateCompatibleDC(nullptr);
    CBitmap bitmap;
    // A new memory DC holds a 1 x 1 monochrome bitmap; 32 bits per pixel are needed to read the
    // colours back exactly.
    bitmap.CreateBitmap(w, 4, 1, 32, nullptr);
    CBitmap* old = dc.SelectObject(&bitmap);
    CDialogEx::PaintTitleGradient(&dc, w, 4, c);
    std::vector<COLORREF> row;
    for (int x = 0; x < w; ++x)
        row.push_back(dc.GetPixel(x, 2));
    // The bitmap has to leave the DC before its destructor deletes it.
    dc.SelectObject(old);
    return row;
}

} // namespace

TEST_F(UikitTest, TitleGradientIsPlainOnTheRightAndFadesToBlack) {
    // The expected strip width for each title width: single pixels at 120 and 127, strips of ten
    // at 640.
    struct Case {
        int width;
        int step;
    };
    const COLORREF c = RGB(200, 120, 60);
    for (const Case k : {Case{120, 1}, Case{127, 1}, Case{640, 10}}) {
        SCOPED_TRACE(k.width);
        const std::vector<COLORREF> row = Gradient(k.width, c);
        // The right sixth is plain: at width 640 it starts at pixel 533, at width 120 at pixel
        // 100.
        const int plain = 5 * k.width / 6;
        for (int x = plain; x < k.width; ++x)
            ASSERT_EQ(row[x], c) << x;
        // Strips of `step` pixels, each the colour of its left edge's distance from the right.
        int x = plain;
        // At width 640 the strips start at 523, 513 and so on down to 3, where the loop ends
        // because no whole strip is left; pixels 0 to 2 must then be black.
        while (x > k.step) {
            x -= k.step;
            const long long d = static_cast<long long>(k.width - x) * (k.width - x);
            const long long D = static_cast<long long>(k.width) * k.width;
            // Each channel loses its share of the squared distance. For the strip at 523 of 640, d
            // is 117 * 117 = 13689 and D is 409600, so red loses 6, green 4 and blue 2: RGB(194,
            // 116, 58).
            const COLORREF expected = RGB(200 - 200 * d / D, 120 - 120 * d / D, 60 - 60 * d / D);
            for (int i = 0; i < k.step; ++i)
                ASSERT_EQ(row[x + i], expected) << x + i;
        }
        for (int i = 0; i < x; ++i)
            ASSERT_EQ(row[i], RGB(0, 0, 0)) << i;
        EXPECT_LT(GetRValue(row[plain / 2]), GetRValue(row[plain - 1]));
    }
}

TEST_F(UikitTest, TitleLayoutMakesRoomAndPlacesTheButtonsFromTheRight) {
    // An unskinned dialog from the same template gives the sizes to compare with, before any room
    // is made for a title.
    CDialog plain;
    ASSERT_TRUE(plain.Create(IDD_TEST_DIALOG));
    CRect base;
    plain.GetClientRect(&base);
    const CRect baseLabel = ChildRect(&plain, plain.GetDlgItem(IDC_TEST_LABEL));
    int textHeight;
    {
        // The inner block releases the DC before the window it belongs to is destroyed.
        CClientDC dc(&plain);
        textHeight = dc.GetTextExtent(CString("Recording settings")).cy;
    }
    plain.DestroyWindow();
    // The title is one and a half text heights, a button 0.8 of the title: a text 16 high gives h
    // = 24 and b = 19.
    const int h = static_cast<int>(1.5 * textHeight);
    const int top = GetSystemMetrics(SM_CYBORDER) + 8;
    const int b = static_cast<int>(0.8 * h);

    struct Case {
        bool help, close;
    };
    // All four combinations are run, because the help button's place depends on whether there is a
    // close button.
    for (const Case k : {Case{true, true}, Case{false, true}, Case{true, false}, Case{false, false}}) {
        SCOPED_TRACE(std::string(k.help ? "help " : "") + (k.close ? "close" : ""));
        CTestDialog dialog(k.help, k.close);
        ASSERT_TRUE(dialog.Create(IDD_TEST_DIALOG));
        CRect client;
        dialog.GetClientRect(&client);
        EXPECT_EQ(client.Width(), base.Width());
        EXPECT_EQ(client.Height(), base.Height() + h);
        EXPECT_EQ(dialog.GetTitleRect(), CRect(10, top, base.Width() - 10, top + h));
        EXPECT_EQ(ChildRect(&dialog, dialog.GetDlgItem(IDC_TEST_LABEL)).top, baseLabel.top + h);
        // Each step is cut to whole pixels before the next one. With h = 24 and a title ending at
        // 300, first is 270 (270.8) and second 250 (250.8), so the order of the casts matters for
        // the expected values.
        const int first = static_cast<int>(dialog.GetTitleRect().right - 10 - 0.8 * h);
        const int second = static_cast<int>(first - 0.8 * h);
        const int y = static_cast<int>(top + 0.1 * h);
        EXPECT_EQ(dialog.GetCloseButton() != nullptr, k.close);
        EXPECT_EQ(dialog.GetHelpButton() != nullptr, k.help);
        if (k.close) {
            EXPECT_EQ(ChildRect(&dialog, dialog.GetCloseButton()), CRect(first, y, first + b, y + b));
        }
        if (k.help) {
            // Without a close button the help button moves up to the rightmost place.
            const int x = k.close ? second : first;
            EXPECT_EQ(ChildRect(&dialog, dialog.GetHelpButton()), CRect(x, y, x + b, y + b));
        }
        // Laying the title out again keeps its height: nothing moves.
        dialog.SetLooks(false);
        CRect again;
        dialog.GetClientRect(&again);
        EXPECT_EQ(again, client);
        EXPECT_EQ(ChildRect(&dialog, dialog.GetDlgItem(IDC_TEST_LABEL)).top, baseLabel.top + h);
        // The corners are cut round.
        HRGN region = CreateRectRgn(0, 0, 0, 0);
        // GetWindowRgn copies into a region that must exist already, and returns ERROR for a
        // window that has none set. The copy belongs to the test, which deletes it.
        EXPECT_NE(GetWindowRgn(dialog.m_hWnd, region), ERROR);
        // The corner pixel lies outside the region while the middle of the top edge lies inside,
        // so only the corners are cut.
        EXPECT_FALSE(PtInRegion(region, 1, 1));
        EXPECT_TRUE(PtInRegion(region, client.Width() / 2, 1));
        DeleteObject(region);
        dialog.DestroyWindow();
    }
}

TEST_F(UikitTest, ANewLookReloadsTheClassWideValues) {
    CTestDialog dialog(true, true);
    ASSERT_TRUE(dialog.Create(IDD_TEST_DIALOG));
    ASSERT_TRUE(CDialogEx::s_bLooksLoaded);
    const COLORREF vorkelTitle = CDialogEx::s_crTitleActive;
    const COLORREF vorkelText = CDialogEx::s_crText;
    // Kept only to compare addresses; the reload may free the image, so it must not be used after
    // that.
    CImage* vorkelBackground = CDialogEx::s_background.get();
    EXPECT_EQ(vorkelTitle, RGB(58, 126, 222));

    SwitchLook("KestoBmpNoctis.dll");
    // Without force the look stays as it was loaded.
    dialog.SetLooks(false);
    EXPECT_EQ(CDialogEx::s_crTitleActive, vorkelTitle);
    // Forcing is what makes the dialog read the library again: colours, background and fonts must
    // all change with it.
    dialog.SetLooks(true);
    EXPECT_EQ(CDialogEx::s_crTitleActive, RGB(222, 118, 36));
    EXPECT_NE(CDialogEx::s_crText, vorkelText);
    EXPECT_NE(CDialogEx::s_background.get(), vorkelBackground);
    LOGFONTA font{};
    ASSERT_TRUE(CDialogEx::s_titleFont.GetSafeHandle());
    GetObjectA(CDialogEx::s_titleFont.GetSafeHandle(), sizeof font, &font);
    EXPECT_STREQ(font.lfFaceName, "Verdana");
    EXPECT_NE(CDialogEx::s_buttonFont.GetFontHandle(), nullptr);
    dialog.DestroyWindow();
}

// The last dialog takes the shared title font with it; the next dialog loads the look again instead of
// painting its title without a font.
TEST_F(UikitTest, TheTitleFontIsRebuiltAfterTheLastDialogWent) {
    {
        // The block ends the first dialog's life, which brings the instance count to 0 before the
        // second one is made.
        CTestDialog first(false, true);
        ASSERT_TRUE(first.Create(IDD_TEST_DIALOG));
        ASSERT_NE(CDialogEx::s_titleFont.GetSafeHandle(), nullptr);
    }
    EXPECT_EQ(CDialogEx::s_nInstances, 0);
    CTestDialog second(false, true);
    ASSERT_TRUE(second.Create(IDD_TEST_DIALOG));
    ASSERT_NE(CDialogEx::s_titleFont.GetSafeHandle(), nullptr);
    LOGFONTA font{};
    // A handle that is not null could still name a deleted font; GetObject returns the full size
    // only for one that exists.
    EXPECT_EQ(GetObjectA(CDialogEx::s_titleFont.GetSafeHandle(), sizeof font, &font), static_cast<int>(sizeof font));
    EXPECT_STREQ(font.lfFaceName, "Arial");
}

TEST_F(UikitTest, EmptySkinnedDialogOnTheScreen) {
    CTestDialog dialog(true, true, "Recording settings");
    ASSERT_TRUE(dialog.Create(IDD_TEST_DIALOG));
    dialog.SetWindowPos(nullptr, 120, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    // The template's label is hidden so that the picture shows the skin alone.
    dialog.GetDlgItem(IDC_TEST_LABEL)->ShowWindow(SW_HIDE);
    dialog.ShowWindow(SW_SHOW);
    dialog.SetActiveWindow();
    // The condition is never true, so messages are pumped until PumpUntil gives up; the dialog has
    // that time to paint before the screen is read.
    uikittest::PumpUntil([] { return false; });
    ScreenShot(dialog.m_hWnd, "skinned_dialog");
    // The title rectangle is in client coordinates and is added to the window's corner below,
    // which takes the client area to start at that corner.
    const CRect title = dialog.GetTitleRect();
    CRect window;
    dialog.GetWindowRect(&window);
    // The title's right end shows the active title colour; its left end fades to black.
    const COLORREF right =
        telvio::testing::ScreenPixel(window.left + title.right - 2 * title.Height(), window.top + title.bottom - 2);
    EXPECT_EQ(right, CDialogEx::s_crTitleActive);
    // Outside the round corner the screen shows through.
    EXPECT_NE(telvio::testing::ScreenPixel(window.left, window.top),
              telvio::testing::ScreenPixel(window.left + 8, window.top + 40));
    // The close button ends the dialog with the base dialog's cancel handling (a modeless one hides).
    CRect close;
    // The click goes through the real mouse position, so the button's rectangle is kept in screen
    // coordinates.
    dialog.GetCloseButton()->GetWindowRect(&close);
    telvio::testing::Click(close.CenterPoint().x, close.CenterPoint().y);
    EXPECT_TRUE(uikittest::PumpUntil([&] { return !dialog.IsWindowVisible(); }));
}

TEST_F(UikitTest, ASecondContextHelpRequestWhileOneRunsDoesNothing) {
    CTestDialog dialog(true, false);
    ASSERT_TRUE(dialog.Create(IDD_TEST_DIALOG));
    // The flag is raised by hand to stand for a request still running: the call must return 0 and
    // leave the flag alone. It is static, so it is lowered again before the second call, which
    // must also end with it down.
    CDialogEx::s_bContextHelpMode = true;
    EXPECT_EQ(dialog.OnClickContextHelp(), 0);
    EXPECT_TRUE(CDialogEx::s_bContextHelpMode);
    CDialogEx::s_bContextHelpMode = false;
    dialog.OnClickContextHelp();
    EXPECT_FALSE(CDialogEx::s_bContextHelpMode);
}

TEST_F(UikitTest, ADisplayChangePullsAWindowBackOntoItsMonitor) {
    CTestDialog dialog(false, true);
    ASSERT_TRUE(dialog.Create(IDD_TEST_DIALOG));
    CRect window;
    dialog.GetWindowRect(&window);
    const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
    // Half the window hangs over the right edge: on a screen 1024 wide, a window of 300 goes to
    // 874 and ends at 1174. The message must bring its right edge back to 1024 and leave its top
    // at 50.
    dialog.SetWindowPos(nullptr, screenWidth - window.Width() / 2, 50, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    dialog.SendMessage(WM_DISPLAYCHANGE, 32, MAKELPARAM(screenWidth, GetSystemMetrics(SM_CYSCREEN)));
    CRect moved;
    dialog.GetWindowRect(&moved);
    EXPECT_EQ(moved.right, screenWidth);
    EXPECT_EQ(moved.top, 50);
    // A window wholly on the screen must not move, even though this message carries a screen size
    // of 0.
    dialog.SetWindowPos(nullptr, 100, 60, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    dialog.SendMessage(WM_DISPLAYCHANGE, 32, 0);
    dialog.GetWindowRect(&moved);
    EXPECT_EQ(moved.TopLeft(), CPoint(100, 60));
}

// The title-bar buttons show the title as it is drawn around them: the inactive colour while another window
// is active, the active one again when the dialog is, in both looks.
TEST_F(UikitTest, TheTitleButtonsCornersFollowTheTitlesActivation) {
    for (const char* look : {"KestoBmpVorkel.dll", "KestoBmpNoctis.dll"}) {
        SCOPED_TRACE(look);
        SwitchLook(look);
        CPictureHolderMgr::RemoveAll();
        CTestDialog dialog(true, true, "Recording settings");
        ASSERT_TRUE(dialog.Create(IDD_TEST_DIALOG));
        // The look is forced, so that the class-wide colours compared below come from the library
        // just switched to.
        dialog.SetLooks(true);
        dialog.SetWindowPos(nullptr, 120, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        dialog.ShowWindow(SW_SHOW);
        // The second dialog only gives the activation somewhere else to go within the test.
        CTestDialog other(false, false, "Other");
        ASSERT_TRUE(other.Create(IDD_TEST_DIALOG));
        other.SetWindowPos(nullptr, 500, 400, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        other.ShowWindow(SW_SHOW);

        // Reads two opposite corners of each button, one pixel inside its edge, from the screen
        // itself: four colours, as many as expected holds.
        auto corners = [&] {
            std::vector<COLORREF> seen;
            for (CWnd* button : {dialog.GetCloseButton(), dialog.GetHelpButton()}) {
                CRect r;
                button->GetWindowRect(&r);
                seen.push_back(telvio::testing::ScreenPixel(r.left + 1, r.top + 1));
                seen.push_back(telvio::testing::ScreenPixel(r.right - 2, r.bottom - 2));
            }
            return seen;
        };
        // Starting inactive and ending inactive covers the change in both directions.
        for (const bool active : {false, true, false}) {
            (active ? dialog : other).SetActiveWindow();
            const COLORREF want = active ? CDialogEx::s_crTitleActive : CDialogEx::s_crTitleInactive;
            const std::vector<COLORREF> expected(4, want);
            // The result is not checked here: the comparison that follows fails just the same
            // after a timeout, and prints the colours found.
            uikittest::PumpUntil([&] { return corners() == expected; });
            EXPECT_EQ(corners(), expected) << (active ? "active" : "inactive");
        }
        other.DestroyWindow();
        dialog.DestroyWindow();
    }
}
