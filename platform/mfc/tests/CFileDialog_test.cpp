// The open and save dialog class: its "|" filter, its default extension and what it reads back of the choice.
#include <afx.h>

#include "mfc/CFileDialog.h"
#include "mfc/CWinApp.h"

#include "testing/FileDialogs.h"
#include "testing/Prefix.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace {

namespace tt = telvio::testing;

class CFileDialogTest : public tt::PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        tt::ResetFileDialogs();
        std::filesystem::create_directories(HostPath("drive_c/Clips"));
    }
    void TearDown() override {
        tt::ResetFileDialogs();
        PrefixTest::TearDown();
    }
};

TEST_F(CFileDialogTest, SaveModeTakesTheBarFilterAndAnswersThePathsParts) {
    CFileDialog dialog(FALSE, "mpg", "C:\\Clips\\Recording", OFN_HIDEREADONLY,
                       "MPG (*.mpg)|*.mpg|Text Only (*.txt)|*.txt||");
    tt::ScriptFileDialog({true, "news", 0, true});
    ASSERT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(dialog.GetPathName(), CString("C:\\Clips\\news.mpg"));
    EXPECT_EQ(dialog.GetFileName(), CString("news.mpg"));
    EXPECT_EQ(dialog.GetFileExt(), CString("mpg"));
    EXPECT_EQ(dialog.GetFileTitle(), CString("news"));
    const auto shown = tt::FileDialogsShown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].save);
    EXPECT_EQ(shown[0].owner, nullptr);
    EXPECT_EQ(shown[0].flags, static_cast<DWORD>(OFN_HIDEREADONLY));
    EXPECT_EQ(shown[0].defaultExtension, "mpg");
    ASSERT_EQ(shown[0].filters.size(), 2u);
    EXPECT_EQ(shown[0].filters[1], (std::pair<std::string, std::string>{"Text Only (*.txt)", "*.txt"}));

    // Open mode; a cancel keeps nothing.
    CFileDialog open(TRUE);
    tt::ScriptFileDialogCancel();
    EXPECT_EQ(open.DoModal(), IDCANCEL);
    EXPECT_EQ(open.GetPathName(), CString());
    EXPECT_FALSE(tt::FileDialogsShown().back().save);
}

// A window that keeps each change of its enabled state.
class CEnableLog : public CWnd {
public:
    std::vector<BOOL> changes;

protected:
    afx_msg void OnEnable(BOOL bEnable) { changes.push_back(bEnable); }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CEnableLog, CWnd)
ON_WM_ENABLE()
END_MESSAGE_MAP()

// Without a parent the dialog belongs to the window the user works in: the main window's last active popup. That
// window and the main window above it take no input while it is up, and the popup is active again after.
TEST_F(CFileDialogTest, WithoutAParentTheOwnerIsTheMainWindowsActivePopup) {
    CWinApp app;
    CEnableLog main, panel;
    ASSERT_TRUE(main.CreateEx(0, AfxRegisterWndClass(0), "Main", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr));
    ASSERT_TRUE(panel.CreateEx(0, AfxRegisterWndClass(0), "Panel", WS_POPUP | WS_VISIBLE, 100, 100, 300, 200,
                               main.m_hWnd, nullptr));
    panel.SetActiveWindow();
    app.m_pMainWnd = &main;
    CFileDialog dialog(TRUE);
    tt::ScriptFileDialogCancel();
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    ASSERT_EQ(tt::FileDialogsShown().size(), 1u);
    EXPECT_EQ(tt::FileDialogsShown()[0].owner, panel.m_hWnd);
    EXPECT_EQ(panel.changes, (std::vector<BOOL>{FALSE, TRUE}));
    EXPECT_EQ(main.changes, (std::vector<BOOL>{FALSE, TRUE})) << "the main window took input under the dialog";
    EXPECT_EQ(::GetActiveWindow(), panel.m_hWnd);
    app.m_pMainWnd = nullptr;
    panel.DestroyWindow();
    main.DestroyWindow();
}

} // namespace
