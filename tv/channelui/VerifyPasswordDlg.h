// The password prompt: it runs inside its constructor; the caller then asks the store's IsVerified.
#pragma once

#include "channels/Password.h"

#include "uikit/DialogEx.h"
#include "wrappers/FendraCtl.h"
#include "wrappers/Lumeth.h"
#include "wrappers/QuorvelCtrlEx.h"

#include <memory>

class CVerifyPasswordDlg : public CDialogEx {
public:
    static constexpr UINT kTitle = 119;

    // A title that does not load throws CResourceManagerException and nothing is shown.
    CVerifyPasswordDlg(CWnd* pParent, UINT titleId, CPassword* store);
    ~CVerifyPasswordDlg() override;

    INT_PTR GetResult() const { return m_nResult; }

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    afx_msg void OnVerifyPassword();
    afx_msg void OnClickOkButton();
    afx_msg void OnClickCancelButton();
    DECLARE_EVENTSINK_MAP()

private:
    void SetLooks();

    CLumeth m_label;
    CFendraCtl m_field;
    std::unique_ptr<CQuorvelCtrlEx> m_ok;
    std::unique_ptr<CQuorvelCtrlEx> m_cancel;
    CPassword* m_store; // not owned
    CString m_strTyped;
    INT_PTR m_nResult = -1;
};
