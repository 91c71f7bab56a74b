/*
 * Fills a wizard page with fixed troubleshooting text and blocks the way forward.
 */
#include "TroubleshootingDlg.h"

#include "TunewayStrIds.h"

CTroubleshootingDlg::CTroubleshootingDlg(CTunewayController* pController, CWnd* pParent)
    : CWizardDlg(pController, IDD_TW_TROUBLESHOOTING, pParent) {
    m_nBodyControl = IDC_TW_TROUBLESHOOTING_TEXT;
}

BOOL CTroubleshootingDlg::OnInitDialog() {
    CWizardDlg::OnInitDialog();
    // Comes after the base call, which has to have m_next ready.
    m_next->Enable(FALSE);
    return TRUE;
}

void CTroubleshootingDlg::SetLooks() {
    CWizardDlg::SetLooks();
    SetTexts(IDS_TW_TROUBLESHOOTING_TITLE, IDS_TW_TROUBLESHOOTING_TEXT);
}
