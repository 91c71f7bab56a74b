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
