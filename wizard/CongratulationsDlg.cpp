/*
 * Fills the wizard's closing page by running the base page's set-up first and then putting its own
 * texts and the Finish caption on the inherited Next button.
 */
#include "CongratulationsDlg.h"

#include "TunewayStrIds.h"

#include "uikit/MessageSkin.h"

CCongratulationsDlg::CCongratulationsDlg(CTunewayController* pController, CWnd* pParent)
    : CWizardDlg(pController, IDD_TW_CONGRATULATIONS, pParent) {
    m_nBodyControl = IDC_TW_CONGRATULATIONS_TEXT;
}

BOOL CCongratulationsDlg::OnInitDialog() {
    CWizardDlg::OnInitDialog();
    return TRUE;
}

void CCongratulationsDlg::SetLooks() {
    CWizardDlg::SetLooks();
    SetTexts(IDS_TW_CONGRATULATIONS_TITLE, IDS_TW_CONGRATULATIONS_TEXT);
    uikit::SkinButton(*m_next, IDS_TW_FINISH);
}
