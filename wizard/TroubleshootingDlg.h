// CTroubleshootingDlg: the last page after a bad TV test: what to check; only Back and Cancel.
#pragma once

#include "WizardDlg.h"

class CTroubleshootingDlg : public CWizardDlg {
public:
    CTroubleshootingDlg(CTunewayController* pController, CWnd* pParent = nullptr);

protected:
    BOOL OnInitDialog() override;
    void SetLooks() override;
};
