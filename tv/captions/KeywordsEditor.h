// The keyword list control of the caption panel: one column of keywords in which the user adds, renames and
// deletes them, every change going straight into the list. Label edits begun from the panel's buttons admit
// only letters and digits; the context menu's edit item does not filter.
//
// Threads: the user-interface thread's; the list is shared with keyword detection and taken under its lock.
#pragma once

#include "captions/EditEx.h"
#include "messaging/Receiver.h"

#include "mfc/CListCtrl.h"
#include "mfc/CString.h"

#include <memory>

class CKeywordList;
class CMMenu;

class CKeywordsEditor : public CListCtrl, public CReceiver {
public:
    static constexpr int kMenuID = 2;

    explicit CKeywordsEditor(CKeywordList* pList = nullptr);
    ~CKeywordsEditor() override;

    // Keeps the list and fills the control; the first call also sets up the column and the context menu (the
    // control's window must exist by then).
    void SetCurrentList(CKeywordList* pList);
    void FillListBox();
    void InsertNewItem();
    void DeleteSelectedItem();
    void EditSelectedItem();

    void Receive(CMessage* message) override;

    CMMenu* GetMenuForTesting() { return m_pMenu.get(); }

protected:
    afx_msg void OnBeginlabeledit(NMHDR* pNMHDR, LRESULT* pResult);
    afx_msg void OnEndlabeledit(NMHDR* pNMHDR, LRESULT* pResult);
    afx_msg void OnItemChanged(NMHDR* pNMHDR, LRESULT* pResult);
    afx_msg void OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags) override;
    afx_msg void OnRButtonUp(UINT nFlags, CPoint point) override;
    DECLARE_MESSAGE_MAP()

private:
    int SelectedItem() const;
    // Removes the item and, when it has one, its word from the list.
    void RemoveItem(int item);
    void BeginEdit(int item, bool filtered);
    void AttachFilter();
    void DetachFilter();
    void SizeColumn();

    CKeywordList* m_pList = nullptr;
    bool m_bAdding = false;
    bool m_bSetUp = false;
    bool m_bFilterAttached = false;
    bool m_bFilterWanted = false;
    CEditEx m_filter;
    std::unique_ptr<CMMenu> m_pMenu;
    CString m_strEditedWord;
};
