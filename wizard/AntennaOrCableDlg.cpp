/*
 * Lets the user choose between antenna (band 1) and cable (band 0) with two toggle buttons that
 * mirror the controller's band. SetLooks creates the buttons, OnInitDialog presses the one for the
 * current band, and both click handlers go through Choose, which either changes the controller's
 * band or puts the buttons back.
 */
#include "AntennaOrCableDlg.h"

#include "TunewayController.h"

#include "TunewayStrIds.h"

#include "mfc/EventSinkMap.h"

BEGIN_EVENTSINK_MAP(CAntennaOrCableDlg, CWizardDlg)
ON_EVENT(CAntennaOrCableDlg, IDC_TW_ANTENNA, DISPID_CLICK, OnClickAntennaButton, VTS_NONE)
ON_EVENT(CAntennaOrCableDlg, IDC_TW_CABLE, DISPID_CLICK, OnClickCableButton, VTS_NONE)
END_EVENTSINK_MAP()

CAntennaOrCableDlg::CAntennaOrCableDlg(CTunewayController* pController, CWnd* pParent)
    : CWizardDlg(pController, IDD_TW_SIGNAL, pParent) {
    m_nBodyControl = IDC_TW_SIGNAL_TEXT;
}

BOOL CAntennaOrCableDlg::OnInitDialog() {
    CWizardDlg::OnInitDialog();
    const bool antenna = m_pController->GetBand() == 1;
    m_antenna->SetCheck(antenna);
    m_cable->SetCheck(!antenna);
    return TRUE;
}

void CAntennaOrCableDlg::SetLooks() {
    CWizardDlg::SetLooks();
    SetTexts(IDS_TW_SIGNAL_TITLE, IDS_TW_SIGNAL_TEXT);
    if (!m_antenna) {
        m_antenna = std::make_unique<CQuorvelCtrlEx>(this, IDC_TW_ANTENNA, 0, CPoint(0, 0), true, true, true);
        m_cable = std::make_unique<CQuorvelCtrlEx>(this, IDC_TW_CABLE, 0, CPoint(0, 0), true, true, true);
    }
    for (auto [button, caption] : {std::pair{m_antenna.get(), IDS_TW_ANTENNA}, std::pair{m_cable.get(), IDS_TW_CABLE}})
        button->SetLooks(497, 499, 498, 500, 0, 0, static_cast<COLORREF>(-1), caption, &CDialogEx::s_buttonFont,
                         CDialogEx::s_crButtonText, CDialogEx::s_crButtonTextAlt, 0);
}

void CAntennaOrCableDlg::Choose(int band, CQuorvelCtrlEx& pressed, CQuorvelCtrlEx& other) {
    // The click has already toggled the button, so clicking the band in use would release it; it
    // is pressed again and nothing else changes.
    if (m_pController->GetBand() == band) {
        pressed.SetCheck(TRUE);
        return;
    }
    if (m_pController->IsDefaultConfiguration() || Ask(IDS_TW_CHANGE_AFTER_SCAN)) {
        m_pController->SetBand(band);
        pressed.SetCheck(TRUE);
        other.SetCheck(FALSE);
    } else {
        // After a No the clicked button is released; the other was never touched and still shows
        // the band in use.
        pressed.SetCheck(FALSE);
    }
}

void CAntennaOrCableDlg::OnClickAntennaButton() {
    Choose(1, *m_antenna, *m_cable);
}

void CAntennaOrCableDlg::OnClickCableButton() {
    Choose(0, *m_cable, *m_antenna);
}
