/*
 * Builds the welcome page on CWizardDlg: each override runs the base version first, then disables
 * Back or sets this page's texts.
 */
#include "WelcomeDlg.h"

#include "TunewayStrIds.h"

CWelcomeDlg::CWelcomeDlg(CTunewayController* pController, CWnd* pParent)
    : CWizardDlg(pController, IDD_TW_WELCOME, pParent) {
    m_nBodyControl = IDC_TW_WELCOME_TEXT;
}

BOOL CWelcomeDlg::OnInitDialog() {
    CWizardDlg::OnInitDialog();
    m_back->Enable(FALSE);
    return TRUE;
}

void CWelcomeDlg::SetLooks() {
    CWizardDlg::SetLooks();
    SetTexts(IDS_TW_WELCOME_TITLE, IDS_TW_WELCOME_TEXT);
}
