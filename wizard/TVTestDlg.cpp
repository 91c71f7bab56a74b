/*
 * Plays live TV inside a wizard page and records whether the user is satisfied with it.
 * OnInitDialog starts the TV through the controller in the rectangle of a placeholder control, and
 * OnDestroy stops it. The channel buttons step the controller and then reread the channel name
 * from it; Yes and No store the answer there, so it outlives the page.
 */
#include "TVTestDlg.h"

#include "TunewayController.h"

#include "TunewayStrIds.h"

#include "uikit/MessageSkin.h"

#include "mfc/EventSinkMap.h"

BEGIN_MESSAGE_MAP(CTVTestDlg, CWizardDlg)
ON_WM_DESTROY()
END_MESSAGE_MAP()

BEGIN_EVENTSINK_MAP(CTVTestDlg, CWizardDlg)
ON_EVENT(CTVTestDlg, IDC_TW_CHANNEL_DOWN, DISPID_CLICK, OnClickChannelDownButton, VTS_NONE)
ON_EVENT(CTVTestDlg, IDC_TW_CHANNEL_UP, DISPID_CLICK, OnClickChannelUpButton, VTS_NONE)
ON_EVENT(CTVTestDlg, IDC_TW_YES, DISPID_CLICK, OnClickYesButton, VTS_NONE)
ON_EVENT(CTVTestDlg, IDC_TW_NO, DISPID_CLICK, OnClickNoButton, VTS_NONE)
END_EVENTSINK_MAP()

CTVTestDlg::CTVTestDlg(CTunewayController* pController, CWnd* pParent)
    : CWizardDlg(pController, IDD_TW_TVTEST, pParent) {
    m_nBodyControl = IDC_TW_TVTEST_TEXT;
}

void CTVTestDlg::DoDataExchange(CDataExchange* pDX) {
    CWizardDlg::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_TW_CHANNEL_NAME, m_channel);
}

void CTVTestDlg::SetLooks() {
    CWizardDlg::SetLooks();
    SetTexts(IDS_TW_TVTEST_TITLE, IDS_TW_TVTEST_TEXT);
    uikit::SkinText(m_channel);
    // The buttons are made on the first call only; a later call just sets their looks again.
    if (!m_down) {
        m_down = std::make_unique<CQuorvelCtrlEx>(this, IDC_TW_CHANNEL_DOWN, 0, CPoint(0, 0), true, false, true);
        m_up = std::make_unique<CQuorvelCtrlEx>(this, IDC_TW_CHANNEL_UP, 0, CPoint(0, 0), true, false, true);
        m_yes = std::make_unique<CQuorvelCtrlEx>(this, IDC_TW_YES, 0, CPoint(0, 0), true, true, true);
        m_no = std::make_unique<CQuorvelCtrlEx>(this, IDC_TW_NO, 0, CPoint(0, 0), true, true, true);
    }
    const COLORREF none = static_cast<COLORREF>(-1);
    m_down->SetLooks(284, 283, 0, 284, 362, 0, none, 0, &CDialogEx::s_buttonFont, CDialogEx::s_crButtonText,
                     CDialogEx::s_crButtonTextAlt, IDS_TW_CHANNEL_DOWN_TIP);
    m_up->SetLooks(287, 286, 0, 287, 285, 0, none, 0, &CDialogEx::s_buttonFont, CDialogEx::s_crButtonText,
                   CDialogEx::s_crButtonTextAlt, IDS_TW_CHANNEL_UP_TIP);
    m_yes->SetLooks(497, 499, 498, 500, 0, 0, none, IDS_TW_YES, &CDialogEx::s_buttonFont, CDialogEx::s_crButtonText,
                    CDialogEx::s_crButtonTextAlt, 0);
    m_no->SetLooks(497, 499, 498, 500, 0, 0, none, IDS_TW_NO, &CDialogEx::s_buttonFont, CDialogEx::s_crButtonText,
                   CDialogEx::s_crButtonTextAlt, 0);
}

BOOL CTVTestDlg::OnInitDialog() {
    CWizardDlg::OnInitDialog();
    const bool satisfied = m_pController->GetSatisfied();
    // m_yes and m_no are made in SetLooks, which must have run by the end of the base call. The
    // stored answer is shown, so a user who comes back finds the earlier choice.
    m_yes->SetCheck(satisfied);
    m_no->SetCheck(!satisfied);
    CRect video;
    GetDlgItem(IDC_TW_VIDEO_AREA)->GetWindowRect(&video);
    // GetWindowRect gives screen coordinates; StartTV gets the rectangle relative to the client
    // area of the window passed with it.
    ScreenToClient(&video);
    m_bTVStarted = true;
    m_pController->StartTV(m_hWnd, video);
    UpdateChannelID();
    return TRUE;
}

void CTVTestDlg::OnDestroy() {
    // The TV is stopped before the base class has its turn, while the window it was given still
    // exists; the flag keeps StopTV from being called without a start.
    if (m_bTVStarted) {
        m_bTVStarted = false;
        m_pController->StopTV();
    }
    CWizardDlg::OnDestroy();
}

void CTVTestDlg::UpdateChannelID() {
    m_channel.SetCaption(m_pController->GetCurrentChannel());
    CRect text;
    m_channel.GetWindowRect(&text);
    ScreenToClient(&text);
    InvalidateRect(&text);
}

void CTVTestDlg::OnClickChannelDownButton() {
    m_pController->ChannelDown();
    UpdateChannelID();
}

void CTVTestDlg::OnClickChannelUpButton() {
    m_pController->ChannelUp();
    UpdateChannelID();
}

// Keeps the two buttons exclusive. The page stays open; the frame reads the answer when the user
// goes Next.
void CTVTestDlg::Answer(bool satisfied) {
    m_yes->SetCheck(satisfied);
    m_no->SetCheck(!satisfied);
    m_pController->SetSatisfied(satisfied);
}

void CTVTestDlg::OnClickYesButton() {
    Answer(true);
}

void CTVTestDlg::OnClickNoButton() {
    Answer(false);
}
