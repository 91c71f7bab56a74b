// A question with Yes, No and Cancel.
#pragma once

#include "uikit/DialogEx.h"

#include "wrappers/Lumeth.h"
#include "wrappers/QuorvelCtrlEx.h"

#include <memory>

class CMessageYesNoCancelDlg : public CDialogEx {
public:
    // A text that does not load, or an empty one, throws CResourceManagerException.
    CMessageYesNoCancelDlg(CWnd* pParent, UINT titleId, UINT textId);
    CMessageYesNoCancelDlg(CWnd* pParent, UINT titleId, const CString& text);
    ~CMessageYesNoCancelDlg() override;

    // IDYES (6), IDNO (7) or IDCANCEL (2; also Esc).
    INT_PTR DoModal() override;

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    afx_msg void OnClickYes();
    afx_msg void OnClickNo();
    afx_msg void OnClickCancel();
    DECLARE_EVENTSINK_MAP()

private:
    void Init(UINT titleId, const CString& text);

    CString m_strText;
    bool m_bNo = false;
    CLumeth m_text;
    std::unique_ptr<CQuorvelCtrlEx> m_yes, m_no, m_cancel;
};
