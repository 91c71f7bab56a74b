// The tool panel base: made on the first show request, shown and hidden through the relayed message, closed
// through the controller, re-skinned on a new look only once it exists, following the remote.
#include "uikit/MMenu.h"
#include "uikit/Toolbox.h"
#include "wrappers/QuorvelCtrlEx.h"

#include "UikitTestSupport.h"
#include "uikit_ids.h"

#include "messaging/PanelMessages.h"
#include "messaging/WindowMessages.h"

#include <typeinfo>

using uikittest::UikitTest;

namespace {

// Stands in for a concrete panel by counting the hook calls, so the tests can tell a skipped hook
// from a repeated one.
class CTestPanel : public CToolbox {
public:
    explicit CTestPanel(int id) : CToolbox(nullptr, CPoint(40, 40), "Test Panel") {
        m_nToolboxID = id;
        m_strTitle = "Timer programs";
    }
    void CreateWnd() override {
        // The flag follows the result of Create, so a failed dialog leaves IsCreated() false and
        // the tests stop at their ASSERT.
        if (Create(IDD_TEST_DIALOG, nullptr))
            m_bCreated = true;
    }
    void SetLooks() override { ++looks; }
    void SaveSettings() override { ++saves; }
    int looks = 0, saves = 0;
};

// The controller's part: it relays what the panel dispatches back to it.
class Relay : public CReceiver {
public:
    // The panel must outlive the relay, which keeps a reference to it and unregisters in its
    // destructor; the tests therefore declare the panel first.
    explicit Relay(CToolbox& panel) : m_panel(panel) { AddToDispatcher(&panel); }
    ~Relay() override { RemoveFromAllDispatchers(); }
    void Receive(CMessage* message) override {
        ++relayed;
        // Handed back synchronously, so the panel has already handled its own message when the
        // dispatching call returns.
        m_panel.Receive(message);
    }
    int relayed = 0;

private:
    CToolbox& m_panel;
};

// Lets a test pass a temporary message: it lives until the call ends, long enough for Receive.
void Tell(CToolbox& panel, CMessage&& message) {
    panel.Receive(&message);
}

} // namespace

TEST_F(UikitTest, PanelIsMadeOnTheFirstShowAndHiddenThroughTheController) {
    CTestPanel panel(7);
    Relay controller(panel);
    Tell(panel, CToolboxShowMsg(7, 0));
    EXPECT_FALSE(panel.IsCreated());
    // A hide request saves the settings even though no window exists yet.
    EXPECT_EQ(panel.saves, 1);
    Tell(panel, CCommandNewLookMsg("Noctis"));
    EXPECT_EQ(panel.looks, 0);
    // Id 3 is not this panel's, so the request is ignored; id 0 below addresses the panel whatever
    // its own id is.
    Tell(panel, CToolboxShowMsg(3, 1));
    EXPECT_FALSE(panel.IsCreated());
    Tell(panel, CToolboxShowMsg(0, 1));
    ASSERT_TRUE(panel.IsCreated());
    EXPECT_TRUE(panel.IsWindowVisible());
    EXPECT_TRUE(panel.IsShown());

    // Enter does nothing; Esc goes through the controller and hides the panel when it comes back.
    panel.SendMessage(WM_COMMAND, IDOK);
    EXPECT_TRUE(panel.IsWindowVisible());
    panel.SendMessage(WM_COMMAND, IDCANCEL);
    EXPECT_EQ(controller.relayed, 1);
    EXPECT_FALSE(panel.IsWindowVisible());
    EXPECT_FALSE(panel.IsShown());
    // One save from the hide before creation, one from Esc and one from the relayed hide; showing
    // adds none.
    EXPECT_EQ(panel.saves, 3);

    // The remote takes visible panels with it, and brings them back.
    Tell(panel, CToolboxShowMsg(7, 1));
    Tell(panel, CRemoteShowMsg(1, SW_HIDE));
    EXPECT_FALSE(panel.IsWindowVisible());
    // The remote hides only the window; the shown state stays set, which is how the panel knows to
    // come back.
    EXPECT_TRUE(panel.IsShown());
    Tell(panel, CRemoteShowMsg(1, SW_SHOW));
    EXPECT_TRUE(panel.IsWindowVisible());
    // Hidden by its own message, the panel loses the shown state, so the remote's next show must
    // leave it hidden.
    Tell(panel, CToolboxShowMsg(0, 0));
    Tell(panel, CRemoteShowMsg(1, SW_SHOW));
    EXPECT_FALSE(panel.IsWindowVisible());

    Tell(panel, CCommandBlockInputMsg(1));
    EXPECT_TRUE(CToolbox::s_bInputBlocked);
    // The flag is static, so unblocking also keeps it from carrying over into later tests.
    Tell(panel, CCommandBlockInputMsg(0));
    EXPECT_FALSE(CToolbox::s_bInputBlocked);
}

TEST_F(UikitTest, ThePanelsTitleBarCloseButtonHidesItThroughTheController) {
    CTestPanel panel(7);
    Relay controller(panel);
    Tell(panel, CToolboxShowMsg(7, 1));
    ASSERT_TRUE(panel.IsCreated());
    ASSERT_NE(panel.GetCloseButton(), nullptr);
    RECT close;
    ::GetWindowRect(panel.GetCloseButton()->GetSafeHwnd(), &close);
    telvio::testing::Click((close.left + close.right) / 2, (close.top + close.bottom) / 2);
    telvio::testing::PumpMessages();
    EXPECT_EQ(controller.relayed, 1);
    EXPECT_FALSE(panel.IsWindowVisible());
    EXPECT_EQ(panel.saves, 2) << "saved by the click and by the hide that comes back";
}

TEST_F(UikitTest, ANewLookReachesPanelsAndMenus) {
    CTestPanel panel(4);
    Tell(panel, CToolboxShowMsg(4, 1));
    ASSERT_TRUE(panel.IsCreated());
    CMMenu menu(nullptr, 1, 16, false, true, 5);
    // Copied before the switch, because SetLooks() overwrites the static colour.
    const COLORREF vorkelSelection = CMMenu::s_crSelectionBack;
    EXPECT_EQ(CDialogEx::s_crTitleActive, RGB(58, 126, 222));

    SwitchLook("KestoBmpNoctis.dll");
    Tell(panel, CCommandNewLookMsg("Noctis"));
    EXPECT_EQ(panel.looks, 1);
    EXPECT_EQ(CDialogEx::s_crTitleActive, RGB(222, 118, 36));
    EXPECT_EQ(CDialogEx::s_crTitleTextInactive, RGB(206, 190, 178));
    EXPECT_EQ(CDialogEx::s_crButtonTextAlt, RGB(255, 248, 236));
    CMMenu::SetLooks();
    EXPECT_NE(CMMenu::s_crSelectionBack, vorkelSelection);
    EXPECT_EQ(CMMenu::s_crSelectionBack, RGB(222, 118, 36));
}
