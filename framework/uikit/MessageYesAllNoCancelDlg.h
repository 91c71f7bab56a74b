// A question with Yes, Yes to all, No and Cancel; Yes to all may be offered disabled.
#pragma once

#include "uikit/DialogEx.h"

#include "wrappers/Lumeth.h"
#include "wrappers/QuorvelCtrlEx.h"

#include <memory>

class CMessageYesAllNoCancelDlg : public CDialogEx {
public:
    static constexpr INT_PTR kYesToAll = 10;

    // A text that does not load, or an empty one, throws CResourceManagerException.
    CMessageYesAllNoCancelDlg(CWnd* pParent, UINT titleId, UINT textId, bool bAllowAll);
    CMessageYesAllNoCancelDlg(CWnd* pParent, UINT titleId, const CString& text, bool bAllowAll);
    ~CMessageYesAllNoCancelDlg() override;

    // IDYES (6), kYesToAll (10), IDNO (7) or IDCANCEL (2; also Esc).
    INT_PTR DoModal() override;

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    afx_msg void OnClickYes();
    afx_msg void OnClickYesToAll();
    afx_msg void OnClickNo();
    afx_msg void OnClickCancel();
    DECLARE_EVENTSINK_MAP()

private:
    void Init(UINT titleId, const CString& text);

    CString m_strText;
    bool m_bNo = false;
    bool m_bYesToAll = false;
    bool m_bAllowAll;
    CLumeth m_text;
    std::unique_ptr<CQuorvelCtrlEx> m_yes, m_yesToAll, m_no, m_cancel;
};
