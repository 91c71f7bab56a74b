// CAntennaOrCableDlg: the signal-type page: Antenna or Cable, two buttons of which one is pressed. Changing the
// band after a scan asks first, since the scanned list goes.
#pragma once

#include "WizardDlg.h"

#include <memory>

class CAntennaOrCableDlg : public CWizardDlg {
public:
    CAntennaOrCableDlg(CTunewayController* pController, CWnd* pParent = nullptr);

    CQuorvelCtrlEx* GetAntennaButton() const { return m_antenna.get(); }
    CQuorvelCtrlEx* GetCableButton() const { return m_cable.get(); }

protected:
    BOOL OnInitDialog() override;
    void SetLooks() override;
    afx_msg void OnClickAntennaButton();
    afx_msg void OnClickCableButton();
    DECLARE_EVENTSINK_MAP()

private:
    // The click has toggled the button already: `pressed` is the one clicked, `other` the other one.
    void Choose(int band, CQuorvelCtrlEx& pressed, CQuorvelCtrlEx& other);

    std::unique_ptr<CQuorvelCtrlEx> m_antenna;
    std::unique_ptr<CQuorvelCtrlEx> m_cable;
};
