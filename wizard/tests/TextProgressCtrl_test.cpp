// The text progress control on a plain window of the headless desktop: the bar and the rest in their colours,
// the centred text split in inverse colours at the bar's edge, the repaint rule and the text messages.
#include "TextProgressCtrl.h"

#include "WizardTestSupport.h"

#include "gdi/surface.h"
#include "testing/Screen.h"

#include "mfc/AfxGlobals.h"

namespace {

namespace tt = telvio::testing;

constexpr COLORREF kBar = RGB(200, 30, 30);
constexpr COLORREF kRest = RGB(20, 40, 200);

class TextProgress : public wizardtest::ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        ASSERT_TRUE(host_.CreateEx(0, AfxRegisterWndClass(0), "Progress host", WS_POPUP | WS_VISIBLE, 100, 100, 300, 60,
                                   nullptr, nullptr));
        ASSERT_TRUE(bar_.Create(WS_CHILD | WS_VISIBLE, CRect(0, 0, 200, 20), &host_, 1545));
        bar_.SetBarColour(kBar);
        bar_.SetTextForeColour(kRest);
        bar_.SetBgColour(kRest);
        bar_.SetTextBkColour(kBar);
        bar_.SetRange(0, 100);
    }
    void TearDown() override {
        bar_.DestroyWindow();
        host_.DestroyWindow();
        ScreenTest::TearDown();
    }
    // Counts the bar's pixels of a colour in the columns [from, to).
    long Count(const telvio::gdi::Surface& shot, COLORREF colour, int from, int to) {
        RECT area{from, 0, to, 20};
        return tt::CountPixels(shot, colour, &area);
    }

    CWnd host_;
    CTextProgressCtrl bar_;
};

TEST_F(TextProgress, AtHalfTheLeftIsBarColouredAndThePercentageIsSplitInInverseColours) {
    EXPECT_EQ(bar_.SetPos(50), 0);
    tt::PumpMessages();
    auto shot = tt::CaptureWindow(bar_.m_hWnd);
    ASSERT_TRUE(shot);
    Shot(bar_.m_hWnd, "progress_50");
    // The bar fills columns 0-99, the rest 100-199; the text "50%" straddles the edge, drawn in the rest's
    // colour over the bar and in the bar's colour over the rest.
    EXPECT_GT(Count(*shot, kBar, 0, 80), 70 * 18);
    EXPECT_GT(Count(*shot, kRest, 120, 200), 70 * 18);
    const long textOverBar = Count(*shot, kRest, 80, 100);
    const long textOverRest = Count(*shot, kBar, 100, 120);
    EXPECT_GT(textOverBar, 5) << "the text's left half in the rest's colour";
    EXPECT_GT(textOverRest, 5) << "the text's right half in the bar's colour";
    // Only the text's smoothed edges are neither colour.
    EXPECT_GT(Count(*shot, kBar, 0, 200) + Count(*shot, kRest, 0, 200), 200 * 20 * 9 / 10);
}

TEST_F(TextProgress, AnExplicitTextReplacesThePercentageUntilEmptied) {
    bar_.SetPos(50);
    tt::PumpMessages();
    auto percent = tt::CaptureWindow(bar_.m_hWnd);
    bar_.SetWindowText("12%  -  55.2500 MHz");
    tt::PumpMessages();
    auto text = tt::CaptureWindow(bar_.m_hWnd);
    EXPECT_GT(tt::CountDifferingPixels(*percent, *text), 20);
    char buffer[64] = {};
    EXPECT_EQ(bar_.GetWindowText(buffer, sizeof buffer), 19);
    EXPECT_STREQ(buffer, "12%  -  55.2500 MHz");
    // A short buffer gets what fits, terminated.
    char small[6] = {'x', 'x', 'x', 'x', 'x', 'x'};
    EXPECT_EQ(::SendMessageA(bar_.m_hWnd, WM_GETTEXT, sizeof small, reinterpret_cast<LPARAM>(small)), 5);
    EXPECT_STREQ(small, "12%  ");
    bar_.SetWindowText("");
    tt::PumpMessages();
    auto again = tt::CaptureWindow(bar_.m_hWnd);
    EXPECT_TRUE(tt::ImagesEqual(*percent, *again));
}

TEST_F(TextProgress, APositionThatKeepsTheBarsWidthDoesNotRepaint) {
    bar_.SetRange(0, 1000);
    bar_.SetPos(500);
    tt::PumpMessages();
    const int paints = bar_.GetPaintCount();
    EXPECT_EQ(bar_.SetPos(502), 500) << "200 pixels over 1000: 500 and 502 both give 100";
    tt::PumpMessages();
    EXPECT_EQ(bar_.GetPaintCount(), paints);
    EXPECT_EQ(bar_.GetPos(), 502);
    bar_.SetPos(510);
    tt::PumpMessages();
    EXPECT_GT(bar_.GetPaintCount(), paints);
    // Stepping and offsets go through the same position.
    bar_.SetStep(100);
    EXPECT_EQ(bar_.StepIt(), 510);
    EXPECT_EQ(bar_.OffsetPos(-10), 610);
    EXPECT_EQ(bar_.GetPos(), 600);
}

TEST_F(TextProgress, EqualLimitsDrawNothingAndAControlWithoutWindowRefusesAPosition) {
    auto before = tt::CaptureWindow(bar_.m_hWnd);
    bar_.SetRange(40, 40);
    bar_.SetPos(40);
    bar_.Invalidate();
    tt::PumpMessages();
    auto after = tt::CaptureWindow(bar_.m_hWnd);
    EXPECT_EQ(tt::CountPixels(*after, kBar), 0);
    EXPECT_EQ(tt::CountPixels(*after, kRest), 0);
    (void)before;
    CTextProgressCtrl loose;
    EXPECT_EQ(loose.SetPos(30), -1);
    EXPECT_EQ(loose.GetPos(), 0);
}

} // namespace
