// CCongratulationsDlg: the last page after a good TV test; its Next button is Finish.
#pragma once

#include "WizardDlg.h"

class CCongratulationsDlg : public CWizardDlg {
public:
    CCongratulationsDlg(CTunewayController* pController, CWnd* pParent = nullptr);

protected:
    BOOL OnInitDialog() override;
    void SetLooks() override;
};
