// The results dialog: per tested drive its free space and the write speed the main program may use.
#pragma once

#include "uikit/DialogEx.h"
#include "wrappers/Lumeth.h"
#include "wrappers/QuorvelCtrlEx.h"

#include "mfc/CTreeCtrl.h"

#include <memory>

class CDiskResultsDlg : public CDialogEx {
public:
    // The owner is the main dialog (the program's main window), or none.
    explicit CDiskResultsDlg(CWnd* pOwner = nullptr);
    ~CDiskResultsDlg() override;

    CTreeCtrl& GetTree() { return m_tree; }

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    void DoDataExchange(CDataExchange* pDX) override;

    using CDialogEx::SetLooks;
    void SetLooks();
    afx_msg void OnClickOK();
    DECLARE_EVENTSINK_MAP()

private:
    CTreeCtrl m_tree;
    CLumeth m_heading;
    CLumeth m_hint;
    std::unique_ptr<CQuorvelCtrlEx> m_ok;
};
