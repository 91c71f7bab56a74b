// A skinned button of the look in each of its states, side by side in a skinned panel: up, pressed, checked,
// disabled, and the dialog button with its caption; as a screenshot.
#include "uikit/DialogEx.h"

#include "UikitTestSupport.h"
#include "uikit_ids.h"

#include "wrappers/QuorvelCtrlEx.h"

#include <memory>
#include <vector>

using uikittest::UikitTest;

namespace {

class CButtonsPanel : public CDialogEx {
public:
    CButtonsPanel() : CDialogEx(IDD_TEST_BUTTONS, nullptr, true, true) { m_strTitle = "Skinned buttons"; }
    std::vector<std::unique_ptr<CQuorvelCtrlEx>> buttons;
};

} // namespace

TEST_F(UikitTest, SkinnedButtonInItsStatesOnTheScreen) {
    CButtonsPanel panel;
    ASSERT_TRUE(panel.Create(IDD_TEST_BUTTONS));
    panel.GetDlgItem(IDC_TEST_LABEL)->ShowWindow(SW_HIDE);
    const int top = panel.GetTitleRect().bottom + 14;
    // The play button of the remote: up, pressed (held down), checked (a two-state button that is on), disabled.
    for (int i = 0; i < 4; ++i) {
        auto button =
            std::make_unique<CQuorvelCtrlEx>(&panel, 2000 + i, 0, CPoint(20 + i * 56, top), true, i == 2, false);
        button->SetLooks(115, 114, 129, 115, 113, 0, static_cast<COLORREF>(-1), 0, nullptr, static_cast<COLORREF>(-1),
                         static_cast<COLORREF>(-1), 0);
        panel.buttons.push_back(std::move(button));
    }
    panel.buttons[1]->SetPressed(TRUE);
    panel.buttons[2]->SetCheck(TRUE);
    panel.buttons[3]->Enable(FALSE);
    // The dialog button with its caption, up and disabled.
    for (int i = 0; i < 2; ++i) {
        auto button =
            std::make_unique<CQuorvelCtrlEx>(&panel, 2010 + i, 0, CPoint(20 + i * 112, top + 36), true, false, false);
        button->SetLooks(202, 201, 0, 238, 200, 0, static_cast<COLORREF>(-1), i ? 15 : 16, &CDialogEx::s_buttonFont,
                         CDialogEx::s_crButtonText, CDialogEx::s_crButtonTextAlt, 0);
        panel.buttons.push_back(std::move(button));
    }
    panel.buttons[5]->Enable(FALSE);
    panel.SetWindowPos(nullptr, 150, 120, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    panel.ShowWindow(SW_SHOW);
    uikittest::PumpUntil([] { return false; });
    ScreenShot(panel.m_hWnd, "skinned_button_states");
    EXPECT_TRUE(panel.buttons[2]->GetCheck());
    EXPECT_FALSE(panel.buttons[3]->IsEnabled());
    // The states differ on the screen: each button shows its own picture.
    CRect up, checked;
    panel.buttons[0]->GetWindowRect(&up);
    panel.buttons[2]->GetWindowRect(&checked);
    EXPECT_NE(telvio::testing::ScreenPixel(up.left + 4, up.top + up.Height() / 2),
              telvio::testing::ScreenPixel(checked.left + 4, checked.top + checked.Height() / 2));
}

// A radio mark with a caption: the caption starts a gap after the mark, whatever its length, so that the
// captions of marks one under another line up and none touches its mark.
TEST_F(UikitTest, CaptionsBesideAMarkStartAfterIt) {
    CButtonsPanel panel;
    ASSERT_TRUE(panel.Create(IDD_TEST_BUTTONS));
    panel.GetDlgItem(IDC_TEST_LABEL)->ShowWindow(SW_HIDE);
    const int top = panel.GetTitleRect().bottom + 6;
    auto look = [](CQuorvelCtrlEx& button, UINT caption) {
        button.SetLooks(497, 499, 498, 500, 0, 0, static_cast<COLORREF>(-1), caption, &CDialogEx::s_buttonFont,
                        CDialogEx::s_crButtonText, CDialogEx::s_crButtonTextAlt, 0);
    };
    // Captions "OK" and "Cancel" (strings 15 and 16).
    const UINT captions[] = {15, 16};
    for (int i = 0; i < 2; ++i) {
        auto button =
            std::make_unique<CQuorvelCtrlEx>(&panel, 2000 + i, 0, CPoint(20, top + i * 26), true, false, false);
        button->SetAutoSize(FALSE);
        button->SetWindowPos(nullptr, 20, top + i * 26, 140, 22, SWP_NOZORDER);
        look(*button, captions[i]);
        panel.buttons.push_back(std::move(button));
    }
    panel.SetWindowPos(nullptr, 150, 120, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    panel.ShowWindow(SW_SHOW);
    uikittest::PumpUntil([] { return false; });
    ScreenShot(panel.m_hWnd, "skinned_marks_with_captions");
    // The first column where the button differs from itself without its caption: where the caption starts.
    auto captionStart = [&](int i) {
        CQuorvelCtrlEx& button = *panel.buttons[static_cast<size_t>(i)];
        CRect r;
        button.GetWindowRect(&r);
        std::vector<COLORREF> with;
        for (int x = 0; x < r.Width(); ++x)
            for (int y = 0; y < r.Height(); ++y)
                with.push_back(telvio::testing::ScreenPixel(r.left + x, r.top + y));
        button.SetCaption(CString());
        button.Invalidate();
        uikittest::PumpUntil([] { return false; });
        size_t k = 0;
        for (int x = 0; x < r.Width(); ++x)
            for (int y = 0; y < r.Height(); ++y, ++k)
                if (with[k] != telvio::testing::ScreenPixel(r.left + x, r.top + y))
                    return x;
        return -1;
    };
    const int ok = captionStart(0), cancel = captionStart(1);
    EXPECT_GE(ok, 22 + 2) << "the caption touches or covers its 22-px mark";
    EXPECT_NEAR(ok, cancel, 1) << "captions of different lengths start at different places";
}
