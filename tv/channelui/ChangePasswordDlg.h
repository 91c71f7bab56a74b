// Sets, changes or removes the channel-lock password. It decides nothing about channels: the caller reads
// whether the password changed (the store) and whether removal was asked for.
#pragma once

#include "channels/Password.h"

#include "uikit/DialogEx.h"
#include "wrappers/FendraCtl.h"
#include "wrappers/Lumeth.h"
#include "wrappers/QuorvelCtrlEx.h"

#include <memory>

class CChangePasswordDlg : public CDialogEx {
public:
    static constexpr UINT kTitleChange = 118; // a password exists: the dialog may also remove it
    static constexpr UINT kTitleSet = 126;

    // A title that does not load throws CResourceManagerException. With runNow the dialog runs modally here.
    CChangePasswordDlg(CWnd* pParent, UINT titleId, CPassword* store, bool runNow);
    ~CChangePasswordDlg() override;

    // IDOK when the password changed or removal was asked for, IDCANCEL otherwise.
    INT_PTR DoModal() override;
    bool IsRemovalRequested() const { return m_bRemovalRequested; }
    // What the run inside the constructor ended with (-1 when it did not run there).
    INT_PTR GetResult() const { return m_nResult; }

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    afx_msg void OnChangePassword();
    afx_msg void OnClickOkButton();
    afx_msg void OnClickCancelButton();
    DECLARE_EVENTSINK_MAP()

private:
    void SetLooks();
    void SetDlgWindowPos();

    CLumeth m_oldLabel;
    CLumeth m_newLabel;
    CLumeth m_confirmLabel;
    CFendraCtl m_oldField;
    CFendraCtl m_newField;
    CFendraCtl m_confirmField;
    std::unique_ptr<CQuorvelCtrlEx> m_ok;
    std::unique_ptr<CQuorvelCtrlEx> m_cancel;
    CString m_strOld;
    CString m_strNew;
    CString m_strConfirm;
    bool m_bRemovalMode;
    bool m_bRemovalRequested = false;
    CPassword* m_store; // not owned
    INT_PTR m_nResult = -1;
};
