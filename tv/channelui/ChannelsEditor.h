// The channel table of the TV panel: the tuned channels of the channel list, with renaming (typed or picked from
// the station names), program numbers (European mode: typed, dragged or moved), favourites, locks under the
// channel-lock password, deleting, and tuning by double click. Every edit goes into the channel list; clicks,
// drags and label edits are refused while the machine-wide settings key cannot be written. User-interface thread
// only.
#pragma once

#include "channels/ChannelList.h"
#include "channels/Password.h"
#include "channelui/LVEdit.h"
#include "channelui/OleListDropTarget.h"

#include "messaging/Dispatcher.h"
#include "messaging/Receiver.h"
#include "uikit/MMenu.h"

#include "mfc/CListCtrl.h"

#include <memory>

class CChannelsEditor : public CListCtrl, public CDispatcher, public CReceiver {
public:
    static constexpr UINT_PTR kScrollTimer = 100;
    static constexpr UINT kScrollInterval = 100;
    static constexpr int kMenuID = 1;
    static constexpr int kIconSize = 32;
    // The columns by role; outside European mode the program column is absent and the others move one left.
    enum Role { kProgram = 0, kName = 1, kChannel = 2, kFavorite = 3, kLocked = 4 };

    CChannelsEditor(CChannelList* pList, bool bEuropeanMode, CPassword* pPassword);
    ~CChannelsEditor() override;

    void SetCurrentList(CChannelList* pList);
    void RefreshListBox() { FillListBox(); }
    void MoveChannelUp();
    void MoveChannelDown();
    void AddChannel(int nChannelNumber, int nProgramNumber);
    void DeleteChannels();
    // The focused selected row's channel, else the first selected row's; 0 and 0 when none is selected.
    void GetSelectedChannel(int& nChannelNumber, int& nProgramNumber);

    void Receive(CMessage* pMessage) override;
    void DrawItem(LPDRAWITEMSTRUCT lpDrawItemStruct) override;
    // Rows as tall as the icons.
    void MeasureItem(LPMEASUREITEMSTRUCT lpMeasureItemStruct);

    // The column index of a role (-1 for the program column outside European mode).
    int ColumnOf(int role) const { return m_bEuropeanMode ? role : role - 1; }
    bool IsEuropeanMode() const { return m_bEuropeanMode != 0; }
    bool AreStationNamesLoaded() const { return m_bNamesLoaded; }
    CMMenu* GetStationMenu() const { return m_pMenu.get(); }
    bool IsDragging() const { return m_bDragging; }
    bool IsScrollTimerRunning() const { return m_bScrollTimerRunning; }
    int GetLabelEditColumn() const { return m_nLabelEditColumn; }
    int GetCurrentItem() const { return m_nCurrentItem; }
    // "..." cutting: the text as it is drawn in a cell of that width.
    CString FitText(CDC* pDC, const CString& text, int cellWidth) const;

protected:
    afx_msg void OnClick(NMHDR* pNMHDR, LRESULT* pResult);
    afx_msg void OnRightClick(NMHDR* pNMHDR, LRESULT* pResult);
    afx_msg void OnDblclk(NMHDR* pNMHDR, LRESULT* pResult);
    afx_msg void OnBegindrag(NMHDR* pNMHDR, LRESULT* pResult);
    afx_msg void OnBeginlabeledit(NMHDR* pNMHDR, LRESULT* pResult);
    afx_msg void OnEndlabeledit(NMHDR* pNMHDR, LRESULT* pResult);
    afx_msg void OnMouseMove(UINT nFlags, CPoint point) override;
    afx_msg void OnLButtonUp(UINT nFlags, CPoint point) override;
    afx_msg void OnTimer(UINT_PTR nIDEvent) override;
    afx_msg void OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags) override;
    afx_msg void OnKeyUp(UINT nChar, UINT nRepCnt, UINT nFlags) override;
    DECLARE_MESSAGE_MAP()

private:
    static bool CanWriteSettings();
    void InitListBox();
    void FillListBox();
    void SizeColumns();
    void LoadStationNames();
    CString QueryID(int nChannelNumber);
    // European mode: a name that is still the default one follows the identifier.
    CString DefaultedName(CChannel* pChannel, const CString& id);
    void InsertRow(int nIndex, CChannel* pChannel, int nProgram);
    void SetProgramCell(int nIndex, int nProgram);
    CChannel* ChannelAt(int nIndex) const { return reinterpret_cast<CChannel*>(GetItemData(nIndex)); }
    int RowAtHeight(int y) const;
    int RoleOfSubItem(int nSubItem) const { return m_bEuropeanMode ? nSubItem : nSubItem + 1; }
    void ClickFavorite(CChannel* pChannel);
    // False when locking needed a password and none was set.
    bool ClickLocked(CChannel* pChannel);
    void SwapRows(int a, int b);
    void SelectRow(int nIndex, bool bSelected);
    void KillScrollTimer();
    CWnd* BoxParent();
    // The string library's icon, loaded on first use (shared: never destroyed); null when the library has none.
    HICON LibraryIcon(int nIcon);
    void DrawCellIcon(CDC* pDC, const CRect& cell, int nIcon);

    CChannelList* m_pList = nullptr;  // not owned
    CPassword* m_pPassword = nullptr; // not owned
    BYTE m_bEuropeanMode;
    int m_nCurrentItem = 0;
    bool m_bColumnsMade = false;
    int m_nLabelEditColumn = -1;
    bool m_bDragging = false;
    int m_nDragItem = -1;
    int m_nTargetItem = -1;
    int m_nScrollDirection = 0; // 0 none, 1 up, 2 down
    bool m_bScrollTimerRunning = false;
    int m_nRightClickedItem = -1;
    std::unique_ptr<CMMenu> m_pMenu;
    bool m_bNamesLoaded = false;
    CLVEdit m_LVEdit;
    COleListDropTarget m_dropTarget;
    COLORREF m_crText;
    COLORREF m_crBackground;
    CRect m_rcClient;
    HICON m_hIcons[4] = {}; // favourite, not favourite, unlocked, locked
};
