/*
 * Turns the messages a panel hears into window actions and keeps its place on the screen. Closing
 * does not hide the panel directly: OnClickClose dispatches a show message with 0, and Receive
 * hides the window when such a message comes in. Nothing here sets m_bCreated, so a derived class
 * has to set it for the position, top, look and remote messages to take effect.
 */
#include "uikit/Toolbox.h"

#include "messaging/PanelMessages.h"
#include "messaging/WindowMessages.h"

#include <typeinfo>

IMPLEMENT_DYNAMIC(CToolbox, CDialogEx)

bool CToolbox::s_bInputBlocked = false;

BEGIN_MESSAGE_MAP(CToolbox, CDialogEx)
ON_WM_DESTROY()
END_MESSAGE_MAP()

// The title bar's close and help buttons, for every panel whose own map does not bind them first.
BEGIN_EVENTSINK_MAP(CToolbox, CDialogEx)
ON_EVENT(CToolbox, CDialogEx::kCloseButtonId, DISPID_CLICK, OnClickClose, VTS_NONE)
ON_EVENT(CToolbox, CDialogEx::kHelpButtonId, DISPID_CLICK, OnClickContextHelp, VTS_NONE)
END_EVENTSINK_MAP()

CToolbox::CToolbox(CWnd* pOwner, const CPoint& defaultTopLeft, const CString& settingsName)
    : CDialogEx(0, nullptr, true, true),
      CAutoPositionSize(CString("Software\\Vorkel\\Telvio\\") + settingsName, defaultTopLeft), m_pOwner(pOwner) {}

CToolbox::~CToolbox() {
    // Unhooked first, so that no message reaches a half-destroyed panel. DestroyWindow then still
    // runs this class's OnDestroy, which stores the position.
    RemoveFromAllDispatchers();
    if (m_hWnd)
        DestroyWindow();
}

void CToolbox::SaveSettings() {}

void CToolbox::BlockInput() {
    // One flag for all panels and no counter: a single unblock ends however many blocks came
    // before it.
    s_bInputBlocked = true;
}

void CToolbox::UnBlockInput() {
    s_bInputBlocked = false;
}

void CToolbox::OnClickClose() {
    SaveSettings();
    CToolboxShowMsg hide(m_nToolboxID, 0);
    Dispatch(&hide);
}

LRESULT CToolbox::OnClickContextHelp() {
    return CDialogEx::OnClickContextHelp();
}

BOOL CToolbox::OnInitDialog() {
    CDialogEx::OnInitDialog();
    CheckPositionSize(this, true);
    return FALSE;
}

// Empty, so that Enter does not close the panel.
void CToolbox::OnOK() {}

void CToolbox::OnCancel() {
    OnClickClose();
}

void CToolbox::DoDataExchange(CDataExchange* pDX) {
    CDialogEx::DoDataExchange(pDX);
}

void CToolbox::OnDestroy() {
    CRect window;
    GetWindowRect(&window);
    UpdatePositionSize(window);
    CDialogEx::OnDestroy();
}

void CToolbox::Receive(CMessage* message) {
    // The exact type counts: a message class derived from one of these would not match.
    const std::type_info& type = typeid(*message);
    if (type == typeid(CCommandActivateAppMsg)) {
        SetAppActive(static_cast<CCommandActivateAppMsg*>(message)->IsActive());
    } else if (type == typeid(CCommandUpdatePositionMsg)) {
        if (m_bCreated) {
            CRect window;
            GetWindowRect(&window);
            UpdatePositionSize(window);
            CheckPositionSize(this, false);
        }
    } else if (type == typeid(CCommandBringAppToTopMsg)) {
        if (m_bCreated)
            BringWindowToTop();
    } else if (type == typeid(CToolboxShowMsg)) {
        auto* show = static_cast<CToolboxShowMsg*>(message);
        // An ID of 0 addresses every panel.
        if (show->GetToolboxID() != m_nToolboxID && show->GetToolboxID() != 0)
            return;
        if (show->GetShow()) {
            if (!m_hWnd)
                CreateWnd();
            if (m_hWnd) {
                ShowWindow(SW_SHOW);
                m_bShown = true;
                BringWindowToTop();
            }
        } else {
            if (m_hWnd) {
                ShowWindow(SW_HIDE);
                m_bShown = false;
            }
            // Runs on each hide request for this panel, even when it has no window.
            SaveSettings();
        }
    } else if (type == typeid(CCommandNewLookMsg)) {
        if (m_bCreated) {
            // The shared look is reloaded first, so that the panel's own SetLooks works with the
            // new values.
            CDialogEx::SetLooks(true);
            SetLooks();
            Invalidate(TRUE);
        }
    } else if (type == typeid(CCommandBlockInputMsg)) {
        if (static_cast<CCommandBlockInputMsg*>(message)->GetBlock())
            BlockInput();
        else
            UnBlockInput();
    } else if (type == typeid(CAlwaysOnTopMessage)) {
        SetAlwaysOnTop(static_cast<CAlwaysOnTopMessage*>(message)->GetOn() != 0);
    } else if (type == typeid(CRemoteShowMsg)) {
        auto* remote = static_cast<CRemoteShowMsg*>(message);
        // m_bShown stays as it is, and a panel that was hidden by a show message is not brought
        // back by a remote one.
        if (m_bCreated && m_bShown && remote->GetRemote() == 1)
            ShowWindow(remote->GetShowCommand());
    }
}
