/*
 * Offers the countries in a popup menu and shows the chosen one on a button. OnInitDialog builds
 * the menu and registers the page for its messages; a click opens it under the button, and the
 * choice comes back through Receive, which hands it to the controller and refreshes the page. Next
 * is enabled only if the controller accepts the country.
 */
#include "CountryDlg.h"

#include "TunewayController.h"

#include "TunewayStrIds.h"

#include "uikit/MMenuSelectionMsg.h"

#include "mfc/EventSinkMap.h"

#include <typeinfo>

BEGIN_EVENTSINK_MAP(CCountryDlg, CWizardDlg)
ON_EVENT(CCountryDlg, IDC_TW_REGION_BUTTON, DISPID_CLICK, OnClickCountryButton, VTS_NONE)
END_EVENTSINK_MAP()

CCountryDlg::CCountryDlg(CTunewayController* pController, CWnd* pParent)
    : CWizardDlg(pController, IDD_TW_REGION, pParent) {
    m_nBodyControl = IDC_TW_REGION_TEXT;
}

CCountryDlg::~CCountryDlg() {
    // The page stops listening before the menu it listens to is destroyed.
    RemoveFromAllDispatchers();
    m_menu.reset();
}

BOOL CCountryDlg::OnInitDialog() {
    CWizardDlg::OnInitDialog();
    m_menu = std::make_unique<CMMenu>(this, kMenuId, 12, false, true, 17);
    AddToDispatcher(m_menu.get());
    m_pController->CreateCountryMenu(m_menu.get());
    UpdateButtons();
    return TRUE;
}

void CCountryDlg::SetLooks() {
    CWizardDlg::SetLooks();
    SetTexts(IDS_TW_REGION_TITLE, IDS_TW_REGION_TEXT);
    if (!m_country)
        m_country = std::make_unique<CQuorvelCtrlEx>(this, IDC_TW_REGION_BUTTON, 0, CPoint(0, 0), true, false, true);
    // No caption id here: UpdateButtons writes the country's name instead.
    m_country->SetLooks(240, 242, 0, 244, 246, 0, static_cast<COLORREF>(-1), 0, &CDialogEx::s_buttonFont,
                        CDialogEx::s_crButtonText, CDialogEx::s_crButtonTextAlt, 0);
}

void CCountryDlg::UpdateButtons() {
    m_country->SetCaption(m_pController->GetCountry());
    m_next->Enable(m_pController->IsCountryAccepted());
}

void CCountryDlg::OnClickCountryButton() {
    CRect button;
    m_country->GetWindowRect(&button);
    m_menu->Activate(button.left, button.bottom);
}

void CCountryDlg::Receive(CMessage* pMessage) {
    if (typeid(*pMessage) == typeid(CMMenuSelectionMsg)) {
        auto* selection = static_cast<CMMenuSelectionMsg*>(pMessage);
        // Messages from other menus, negative item ids and the country already set are passed
        // over, so picking the same country again asks nothing.
        if (selection->GetMenuID() == kMenuId && selection->GetItemID() >= 0 &&
            selection->GetItemText() != m_pController->GetCountry()) {
            if (m_pController->IsDefaultConfiguration() || Ask(IDS_TW_CHANGE_AFTER_SCAN)) {
                if (m_pController->SetCountry(selection->GetItemText()))
                    UpdateButtons();
                else
                    Tell(IDS_TW_REGION_NOT_SUPPORTED);
            }
        }
    }
    CWizardDlg::Receive(pMessage);
}
