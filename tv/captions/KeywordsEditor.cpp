/*
 * Lets the user add, rename and delete keywords in a list control and carries each change to the
 * shared keyword list. SetCurrentList has to run once the window exists, as only then are the
 * column, the menu and the items made. An edit goes from BeginEdit through the begin-edit
 * notification, which notes the old word, to the end-edit notification, where the keyword list is
 * changed; m_bAdding tells a new item from a rename on the way. Menu choices come back as messages
 * to Receive, and the list's lock is held over each run of cursor calls.
 */
#include "KeywordsEditor.h"

#include "KeywordList.h"

#include "core/Exceptions.h"
#include "resources/ResourceManager.h"
#include "threads/Win32AutoLock.h"
#include "uikit/MMenu.h"
#include "uikit/MMenuSelectionMsg.h"

#include <typeinfo>

namespace {

constexpr char kAllowed[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr UINT kAddString = 1430, kDeleteString = 1431, kEditString = 1429;

CString LoadText(UINT id) {
    CResourceManager strings(1);
    CString text;
    text.LoadString(id);
    return text;
}

} // namespace

BEGIN_MESSAGE_MAP(CKeywordsEditor, CListCtrl)
ON_NOTIFY_REFLECT(LVN_BEGINLABELEDIT, OnBeginlabeledit)
ON_NOTIFY_REFLECT(LVN_ENDLABELEDIT, OnEndlabeledit)
ON_NOTIFY_REFLECT(LVN_ITEMCHANGED, OnItemChanged)
ON_WM_KEYDOWN()
ON_WM_RBUTTONUP()
END_MESSAGE_MAP()

CKeywordsEditor::CKeywordsEditor(CKeywordList* pList) {
    m_filter.SetAllowedChars(kAllowed);
    if (pList)
        SetCurrentList(pList);
}

CKeywordsEditor::~CKeywordsEditor() {
    // The menu is a member and is destroyed after this body, so the editor leaves its dispatcher
    // while it still exists.
    RemoveFromAllDispatchers();
    DetachFilter();
}

void CKeywordsEditor::SetCurrentList(CKeywordList* pList) {
    m_pList = pList;
    // Without a window only the pointer is stored, as when the constructor passes a list; a later
    // call with the window builds the column and the menu, once.
    if (!m_bSetUp && GetSafeHwnd()) {
        CRect client;
        GetClientRect(&client);
        InsertColumn(0, "", LVCFMT_LEFT, client.Width());
        m_pMenu = std::make_unique<CMMenu>(this, kMenuID, 16, false, false, 0);
        m_pMenu->AddItem(LoadText(kAddString));
        m_pMenu->AddItem(LoadText(kDeleteString));
        m_pMenu->AddItem(LoadText(kEditString));
        AddToDispatcher(m_pMenu.get());
        m_bSetUp = true;
    }
    FillListBox();
}

void CKeywordsEditor::FillListBox() {
    if (!m_pList || !GetSafeHwnd())
        return;
    {
        // One lock spans the count and the walk, so no word can go in between and GetCurrentWord
        // has a word at each step.
        CWin32AutoLock guard(&m_pList->GetLock());
        const int count = m_pList->GetCount();
        m_pList->GotoBeginning();
        for (int i = 0; i < count; ++i) {
            InsertItem(GetItemCount(), m_pList->GetCurrentWord());
            m_pList->GotoNextWord();
        }
    }
    SizeColumn();
}

int CKeywordsEditor::SelectedItem() const {
    return GetNextItem(-1, LVNI_SELECTED);
}

void CKeywordsEditor::RemoveItem(int item) {
    const CString word = GetItemText(item, 0);
    DeleteItem(item);
    if (!m_pList)
        return;
    // GotoWord serves as the test for presence, since RemoveWord throws when no word is equal; the
    // lock keeps the two calls together.
    CWin32AutoLock guard(&m_pList->GetLock());
    // A blank item of a cancelled add has no word behind it.
    if (m_pList->GotoWord(word))
        m_pList->RemoveWord(word);
}

void CKeywordsEditor::InsertNewItem() {
    // Set before BeginEdit, because EditLabel sends the begin-edit notification before it returns
    // and OnBeginlabeledit reads the flag.
    m_bAdding = true;
    const int item = InsertItem(GetItemCount(), " ");
    BeginEdit(item, true);
    if (CEdit* edit = GetEditControl())
        edit->SetWindowText("");
}

void CKeywordsEditor::DeleteSelectedItem() {
    const int item = SelectedItem();
    if (item < 0)
        return;
    RemoveItem(item);
    const int count = GetItemCount();
    if (count > 0) {
        // The item that moved up into the gap is selected, or else the new last one: deleting item
        // 2 of three leaves 2 items, so item 1 is selected.
        const int next = item < count ? item : count - 1;
        SetItemState(next, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    }
    SizeColumn();
}

void CKeywordsEditor::EditSelectedItem() {
    const int item = SelectedItem();
    if (item >= 0)
        BeginEdit(item, true);
}

void CKeywordsEditor::BeginEdit(int item, bool filtered) {
    // The filter object can hold one window at a time, so it lets go of a former edit window
    // before a new one is opened.
    DetachFilter();
    m_bFilterWanted = filtered;
    EditLabel(item);
    if (filtered)
        AttachFilter();
}

void CKeywordsEditor::AttachFilter() {
    CEdit* edit = GetEditControl();
    if (!edit || m_bFilterAttached)
        return;
    m_bFilterAttached = m_filter.SubclassWindow(edit->GetSafeHwnd()) != FALSE;
}

void CKeywordsEditor::DetachFilter() {
    if (!m_bFilterAttached)
        return;
    m_filter.UnsubclassWindow();
    m_bFilterAttached = false;
}

void CKeywordsEditor::SizeColumn() {
    if (GetSafeHwnd())
        SetColumnWidth(0, LVSCW_AUTOSIZE_USEHEADER);
}

void CKeywordsEditor::OnBeginlabeledit(NMHDR* pNMHDR, LRESULT* pResult) {
    auto* info = reinterpret_cast<NMLVDISPINFO*>(pNMHDR);
    if (!m_bAdding && m_pList) {
        m_strEditedWord = GetItemText(info->item.iItem, 0);
        CWin32AutoLock guard(&m_pList->GetLock());
        m_pList->GotoWord(m_strEditedWord);
    }
    *pResult = FALSE;
}

void CKeywordsEditor::OnEndlabeledit(NMHDR* pNMHDR, LRESULT* pResult) {
    auto* info = reinterpret_cast<NMLVDISPINFO*>(pNMHDR);
    const int item = info->item.iItem;
    // The edit window goes after this returns: the filter lets go of it first.
    DetachFilter();
    *pResult = FALSE;
    bool removed = false;
    // A null text means the edit was cancelled; a cancelled rename keeps the item and its word.
    if (!info->item.pszText) {
        // A cancelled add leaves nothing behind, neither in the control nor in the list.
        if (m_bAdding) {
            DeleteItem(item);
            removed = true;
        }
    } else if (m_pList) {
        const CString text = info->item.pszText;
        CString old;
        bool oldFound = false;
        // Looked up again, because the cursor may have moved since the edit began; oldFound is
        // false if the word has gone meanwhile.
        if (!m_bAdding) {
            CWin32AutoLock guard(&m_pList->GetLock());
            oldFound = m_pList->GotoWord(m_strEditedWord);
            if (oldFound)
                old = m_pList->GetCurrentWord();
        }
        // The word is found anew at the time of removal, since the search for duplicates below
        // moves the cursor.
        auto removeOld = [&] {
            CWin32AutoLock guard(&m_pList->GetLock());
            if (!m_bAdding && oldFound && m_pList->GotoWord(old))
                m_pList->RemoveWord(old);
        };
        if (text.IsEmpty()) {
            DeleteItem(item);
            removeOld();
            removed = true;
        } else {
            bool exists = false;
            // An unchanged name skips the search, which would find the word itself. With "news"
            // and "sport" in the list, renaming "news" to "sport" sets exists, and one "sport"
            // remains.
            if (text != old) {
                CWin32AutoLock guard(&m_pList->GetLock());
                const int count = m_pList->GetCount();
                m_pList->GotoBeginning();
                for (int i = 0; i < count && !exists; ++i) {
                    exists = m_pList->GetCurrentWord() == text;
                    m_pList->GotoNextWord();
                }
            }
            if (exists) {
                // Renamed to a keyword that is there: the two merge; an existing keyword added adds nothing.
                DeleteItem(item);
                removeOld();
                removed = true;
            } else {
                CWin32AutoLock guard(&m_pList->GetLock());
                if (m_bAdding || !oldFound)
                    m_pList->AddWord(text);
                else if (m_pList->GotoWord(old))
                    m_pList->SetCurrentWord(text);
                *pResult = TRUE;
                // The list takes the text only after this returns: the column is sized for the new word now.
                SetItemText(item, 0, text);
            }
        }
    }
    SizeColumn();
    m_bAdding = false;
    // After a removal the index belongs to the following item or to none, so nothing is selected.
    if (!removed && item >= 0 && item < GetItemCount())
        SetItemState(item, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
}

void CKeywordsEditor::OnItemChanged(NMHDR*, LRESULT* pResult) {
    SizeColumn();
    DetachFilter();
    *pResult = 0;
}

void CKeywordsEditor::OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags) {
    if (nChar == VK_DELETE) {
        const int item = SelectedItem();
        if (item >= 0) {
            RemoveItem(item);
            SizeColumn();
        }
        return;
    }
    CListCtrl::OnKeyDown(nChar, nRepCnt, nFlags);
}

void CKeywordsEditor::OnRButtonUp(UINT nFlags, CPoint point) {
    CListCtrl::OnRButtonUp(nFlags, point);
    if (m_pMenu)
        m_pMenu->Activate();
}

void CKeywordsEditor::Receive(CMessage* message) {
    if (typeid(*message) != typeid(CMMenuSelectionMsg))
        return;
    auto* selection = static_cast<CMMenuSelectionMsg*>(message);
    if (selection->GetMenuID() != kMenuID)
        return;
    // The numbers follow the order of the AddItem calls in SetCurrentList, so the two have to
    // change together.
    switch (selection->GetItemID()) {
    case 0:
        InsertNewItem();
        break;
    case 1:
        DeleteSelectedItem();
        break;
    case 2: {
        const int item = SelectedItem();
        if (item >= 0)
            BeginEdit(item, false);
        break;
    }
    default:
        break;
    }
}
