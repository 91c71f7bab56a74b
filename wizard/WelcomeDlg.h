// CWelcomeDlg: the first page, which tells what the wizard does; it has no way back.
#pragma once

#include "WizardDlg.h"

class CWelcomeDlg : public CWizardDlg {
public:
    CWelcomeDlg(CTunewayController* pController, CWnd* pParent = nullptr);

protected:
    BOOL OnInitDialog() override;
    void SetLooks() override;
};
