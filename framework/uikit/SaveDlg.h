// Asks for a name: the recording and snapshot panels save a preset or scheme under a new name with it.
#pragma once

#include "uikit/DialogEx.h"

#include "wrappers/FendraCtl.h"
#include "wrappers/Lumeth.h"
#include "wrappers/QuorvelCtrlEx.h"

#include <memory>

class CSaveDlg : public CDialogEx {
public:
    explicit CSaveDlg(CWnd* pParent);
    ~CSaveDlg() override;

    // IDOK for OK and Enter, IDCANCEL for Cancel and Esc.
    INT_PTR DoModal() override;
    // What was typed last, also after Cancel.
    CString GetDlgString() const { return m_strName; }

protected:
    BOOL OnInitDialog() override;
    afx_msg void OnClickOk();
    afx_msg void OnClickCancel();
    afx_msg void OnChangeScheme();
    DECLARE_EVENTSINK_MAP()

private:
    CString m_strName;
    CLumeth m_label;
    CFendraCtl m_edit;
    std::unique_ptr<CQuorvelCtrlEx> m_ok;
    std::unique_ptr<CQuorvelCtrlEx> m_cancel;
};
