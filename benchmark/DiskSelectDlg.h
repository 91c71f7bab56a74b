// The drive-selection dialog: one ticked item per drive to test; a tick given to one of several selected items
// goes to all of them.
#pragma once

#include "uikit/DialogEx.h"
#include "wrappers/Lumeth.h"
#include "wrappers/QuorvelCtrlEx.h"

#include "mfc/CCheckListBox.h"

#include <memory>
#include <utility>
#include <vector>

class CDiskSelectDlg : public CDialogEx {
public:
    // The owner is the main dialog (the program's main window), or none.
    explicit CDiskSelectDlg(CWnd* pOwner = nullptr);
    ~CDiskSelectDlg() override;

    CCheckListBox& GetDriveList() { return m_list; }

    // (tick, selected) of every item, as the dialog last saw them, and the time before.
    static std::vector<std::pair<int, int>> s_current;
    static std::vector<std::pair<int, int>> s_previous;

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

    using CDialogEx::SetLooks;
    void SetLooks();
    afx_msg void OnSelectAll();
    afx_msg void OnDriveListChange();
    afx_msg void OnClickOK();
    afx_msg void OnClickCancel();
    DECLARE_EVENTSINK_MAP()

private:
    void ReadList(std::vector<std::pair<int, int>>& into);

    CCheckListBox m_list;
    CLumeth m_instruction;
    std::unique_ptr<CQuorvelCtrlEx> m_ok;
    std::unique_ptr<CQuorvelCtrlEx> m_cancel;
    std::unique_ptr<CQuorvelCtrlEx> m_selectAll;
};
