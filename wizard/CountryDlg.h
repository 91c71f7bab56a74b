// CCountryDlg: the region page: a button that opens the menu of the regions the card API knows; Next is enabled
// only while the card API accepts the region.
#pragma once

#include "WizardDlg.h"

#include "uikit/MMenu.h"

#include <memory>

class CCountryDlg : public CWizardDlg {
public:
    static constexpr int kMenuId = 1;

    CCountryDlg(CTunewayController* pController, CWnd* pParent = nullptr);
    ~CCountryDlg() override;

    void Receive(CMessage* pMessage) override;
    CMMenu* GetMenu() const { return m_menu.get(); }
    CQuorvelCtrlEx* GetCountryButton() const { return m_country.get(); }

protected:
    BOOL OnInitDialog() override;
    void SetLooks() override;
    void UpdateButtons();
    afx_msg void OnClickCountryButton();
    DECLARE_EVENTSINK_MAP()

private:
    std::unique_ptr<CQuorvelCtrlEx> m_country;
    std::unique_ptr<CMMenu> m_menu;
};
