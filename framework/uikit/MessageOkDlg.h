// A notice or question with one or two buttons (OK and Cancel, or Yes and No with the alternate captions).
#pragma once

#include "uikit/DialogEx.h"

#include "wrappers/Lumeth.h"
#include "wrappers/QuorvelCtrlEx.h"

#include <memory>

class CMessageOkDlg : public CDialogEx {
public:
    // A text that does not load, or an empty one, throws CResourceManagerException. With the single-button
    // option and normal captions the dialog runs at once, inside the constructor.
    CMessageOkDlg(CWnd* pParent, UINT titleId, UINT textId, bool bSingleButton = true, bool bAltCaptions = false);
    CMessageOkDlg(CWnd* pParent, UINT titleId, const CString& text, bool bSingleButton = true,
                  bool bAltCaptions = false);
    ~CMessageOkDlg() override;

    // IDOK for the first button, IDCANCEL for the second (and Esc).
    INT_PTR DoModal() override;
    // What the dialog run by the constructor ended with (-1 when it did not run there).
    INT_PTR GetResult() const { return m_nResult; }

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    afx_msg void OnClickFirst();
    afx_msg void OnClickSecond();
    DECLARE_EVENTSINK_MAP()

private:
    void Init(UINT titleId, const CString& text);

    CString m_strText;
    bool m_bSingleButton;
    bool m_bAltCaptions;
    INT_PTR m_nResult = -1;
    CLumeth m_text;
    std::unique_ptr<CQuorvelCtrlEx> m_first;
    std::unique_ptr<CQuorvelCtrlEx> m_second;
};
