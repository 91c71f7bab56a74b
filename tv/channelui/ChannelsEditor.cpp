/*
 * Shows the tuned channels of a CChannelList in a list view and lets the user rename, renumber,
 * move, lock, add and delete them. Rows carry their CChannel pointer as item data, and edits go to
 * the channel or list and to the table side by side, often without a refill. In European mode
 * there is a program column, whose cells are renumbered when rows shift so that row i shows
 * program i + 1. Dragging uses the same one-step moves as the Up and Down methods. Station names
 * come from the registry through a popup menu whose choice returns as a message.
 */
#include "channelui/ChannelsEditor.h"

#include "channels/ChannelListNoMoreFavoriteMsg.h"
#include "channels/ChannelQueryIDMsg.h"
#include "channels/LibraryFormat.h"
#include "channelui/ChangePasswordDlg.h"
#include "channelui/VerifyPasswordDlg.h"

#include "core/Exceptions.h"
#include "core/LogError.h"
#include "messaging/ChannelMessages.h"
#include "resources/ResourceManager.h"
#include "uikit/MMenuSelectionMsg.h"
#include "uikit/MessageOkDlg.h"
#include "uikit/MessageSkin.h"
#include "uikit/MessageYesAllNoCancelDlg.h"

#include "mfc/CClientDC.h"
#include "mfc/CDC.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

constexpr char kSettingsKey[] = "Software\\Vorkel\\Telvio\\";
constexpr char kCountryKey[] = "Software\\Vorkel\\Veltrane\\0\\TVTFreq";
constexpr char kBoardKey[] = "Software\\Vorkel\\Veltrane\\0";
constexpr UINT kBoxTitle = 17, kNoRights = 24, kDefaultName = 41, kLockLimit = 129;
constexpr UINT kDeleteTitle = 194, kDeleteProgram = 1536, kDeleteChannel = 1537;
constexpr UINT kHeadings[] = {60, 53, 54, 56, 57}; // by role
constexpr int kIconFavorite = 134, kIconNotFavorite = 135, kIconUnlocked = 138, kIconLocked = 139;
constexpr int kMinColumnWidth = 10;

CString Number(int n) {
    CString text;
    text.Format("%d", n);
    return text;
}

} // namespace

BEGIN_MESSAGE_MAP(CChannelsEditor, CListCtrl)
ON_NOTIFY_REFLECT(NM_CLICK, OnClick)
ON_NOTIFY_REFLECT(NM_RCLICK, OnRightClick)
ON_NOTIFY_REFLECT(NM_DBLCLK, OnDblclk)
ON_NOTIFY_REFLECT(LVN_BEGINDRAG, OnBegindrag)
ON_NOTIFY_REFLECT(LVN_BEGINLABELEDIT, OnBeginlabeledit)
ON_NOTIFY_REFLECT(LVN_ENDLABELEDIT, OnEndlabeledit)
ON_WM_MOUSEMOVE()
ON_WM_LBUTTONUP()
ON_WM_TIMER()
ON_WM_KEYDOWN()
ON_WM_KEYUP()
ON_WM_MEASUREITEM_REFLECT()
END_MESSAGE_MAP()

CChannelsEditor::CChannelsEditor(CChannelList* pList, bool bEuropeanMode, CPassword* pPassword)
    : m_pList(pList), m_pPassword(pPassword), m_bEuropeanMode(bEuropeanMode ? 1 : 0),
      m_crText(::GetSysColor(COLOR_WINDOWTEXT)), m_crBackground(::GetSysColor(COLOR_WINDOW)) {
    try {
        m_pMenu = std::make_unique<CMMenu>(this, kMenuID, 12, false, true, 15);
        AddToDispatcher(m_pMenu.get());
        LoadStationNames();
    } catch (...) {
        // Without the menu there are no station names: right clicks do nothing.
        TRACE_ERROR("CChannelsEditor::CChannelsEditor -> No station-name menu\n");
        m_pMenu.reset();
    }
}

CChannelsEditor::~CChannelsEditor() {
    RemoveFromAllDispatchers();
    if (m_hWnd) {
        KillScrollTimer();
        if (m_bDragging)
            ReleaseCapture();
        m_dropTarget.Revoke();
    }
    m_pMenu.reset();
}

// ---- the table ----

void CChannelsEditor::SetCurrentList(CChannelList* pList) {
    m_pList = pList;
    FillListBox();
}

// Tests the right by opening the machine-wide settings key for writing; nothing is written. A
// missing key counts as no right too. The click, menu, label-edit and drag handlers ask here
// before they change a channel.
bool CChannelsEditor::CanWriteSettings() {
    HKEY key = nullptr;
    const LONG rc = ::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_SET_VALUE | KEY_CREATE_SUB_KEY, &key);
    if (rc != ERROR_SUCCESS)
        return false;
    ::RegCloseKey(key);
    return true;
}

void CChannelsEditor::InitListBox() {
    if (!m_dropTarget.Register(this))
        ::MessageBoxA(m_hWnd, "Ole Register Drop Target Failed", "", MB_OK);
    if (!m_pList)
        return;
    CClientDC dc(this);
    CFont* oldFont = dc.SelectObject(GetFont());
    int column = 0;
    for (int role = m_bEuropeanMode ? kProgram : kName; role <= kLocked; ++role) {
        const CString heading = uikit::LoadLibraryString(kHeadings[role]);
        const int textWidth = dc.GetTextExtent(heading).cx;
        const int format = role == kName ? LVCFMT_LEFT : LVCFMT_CENTER;
        const int width = role >= kFavorite ? textWidth + 15 : 2 * textWidth;
        InsertColumn(column++, heading, format, width);
    }
    if (oldFont)
        dc.SelectObject(oldFont);
    GetClientRect(&m_rcClient);
    m_bColumnsMade = true;
    // The list view measures its rows again with the font: tall enough for the icons now.
    SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(GetFont() ? GetFont()->GetSafeHandle() : nullptr), TRUE);
}

void CChannelsEditor::MeasureItem(LPMEASUREITEMSTRUCT lpMeasureItemStruct) {
    // Two pixels more than the icon leave one free above and below it; a row already taller for
    // its font stays as it is.
    lpMeasureItemStruct->itemHeight = std::max<UINT>(lpMeasureItemStruct->itemHeight, kIconSize + 2);
}

// The answer comes back inside the message object, so it has to be filled in before Dispatch
// returns. FillListBox leaves out a channel whose answer is empty.
CString CChannelsEditor::QueryID(int nChannelNumber) {
    CChannelQueryIDMsg query(nChannelNumber);
    Dispatch(&query);
    return query.GetID();
}

// In European mode a name whose first word is the library's default word W is rewritten: with id
// C5, both "W" and "W 7" become "W C5". The new name is also stored in the channel and then read
// back, so the cell shows what the channel holds.
CString CChannelsEditor::DefaultedName(CChannel* pChannel, const CString& id) {
    CString name = pChannel->GetName();
    if (!m_bEuropeanMode)
        return name;
    const CString word = uikit::LoadLibraryString(kDefaultName);
    const int blank = name.Find(' ');
    const CString first = blank < 0 ? name : name.Left(blank);
    if (first == word) {
        name = word + " " + id;
        pChannel->SetName(name);
        name = pChannel->GetName();
    }
    return name;
}

// InsertItem returns the row's real index, or -1 on failure, and the other cells go by that value.
// The item data set last ties the row to its channel; DrawItem takes its channel from there.
void CChannelsEditor::InsertRow(int nIndex, CChannel* pChannel, int nProgram) {
    const CString id = pChannel->GetChannelID();
    if (m_bEuropeanMode) {
        nIndex = InsertItem(nIndex, Number(nProgram));
        SetItemText(nIndex, ColumnOf(kName), DefaultedName(pChannel, id));
        SetItemText(nIndex, ColumnOf(kChannel), id);
    } else {
        nIndex = InsertItem(nIndex, pChannel->GetName());
        SetItemText(nIndex, ColumnOf(kChannel), Number(pChannel->GetChannelNumber()));
    }
    if (nIndex >= 0)
        SetItemData(nIndex, reinterpret_cast<DWORD_PTR>(pChannel));
}

void CChannelsEditor::SetProgramCell(int nIndex, int nProgram) {
    SetItemText(nIndex, ColumnOf(kProgram), Number(nProgram));
}

// Rebuilds the table from the list. A channel gets a row when it is in memory and its id query
// gives a text; index counts rows, not channels, so skipped ones leave no gap.
void CChannelsEditor::FillListBox() {
    if (!m_pList || !m_hWnd)
        return;
    if (!m_bColumnsMade)
        InitListBox();
    DeleteAllItems();
    int index = 0;
    // GetNextChannel takes no position, so the list itself holds the place of this walk: nothing
    // inside the loop may start another one.
    for (CChannel* channel = m_pList->GetFirstChannel(); channel; channel = m_pList->GetNextChannel()) {
        const CString id = QueryID(channel->GetChannelNumber());
        if (!channel->IsInMemory() || id.IsEmpty())
            continue;
        channel->SetChannelID(id);
        InsertRow(index, channel, channel->GetProgram());
        if (index == m_nCurrentItem)
            SetItemState(index, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        ++index;
    }
    SizeColumns();
    EnsureVisible(m_nCurrentItem, FALSE);
}

// Lets the list view size each column to its contents, then to its heading, and keeps the wider:
// 60 and 45 give 60, while 4 and 7 give the minimum of 10. For the last column the heading pass
// also fills the remaining width of the control.
void CChannelsEditor::SizeColumns() {
    CHeaderCtrl* header = GetHeaderCtrl();
    const int count = header ? header->GetItemCount() : 0;
    for (int c = 0; c < count; ++c) {
        SetColumnWidth(c, LVSCW_AUTOSIZE);
        const int content = GetColumnWidth(c);
        SetColumnWidth(c, LVSCW_AUTOSIZE_USEHEADER);
        const int heading = GetColumnWidth(c);
        SetColumnWidth(c, std::max({content, heading, kMinColumnWidth}));
    }
}

// Follows three registry steps: the country's name, the list name filed under that country, and
// the values of that list, which become menu items. A missing or non-string value at one of the
// first two steps ends it quietly, and right clicks then open no menu.
void CChannelsEditor::LoadStationNames() {
    char country[256] = {};
    // One byte less than the buffer, because the registry may return a string without its
    // terminating zero; the zeroed last byte then ends it.
    DWORD size = sizeof country - 1;
    DWORD type = 0;
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kCountryKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    const LONG read = ::RegQueryValueExA(key, "Country", nullptr, &type, reinterpret_cast<BYTE*>(country), &size);
    ::RegCloseKey(key);
    if (read != ERROR_SUCCESS || type != REG_SZ)
        return;
    const CString root = CString(kBoardKey) + "\\ChannelNames\\";
    char listName[256] = {};
    size = sizeof listName - 1;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, root + "CountryList", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    const LONG named = ::RegQueryValueExA(key, country, nullptr, &type, reinterpret_cast<BYTE*>(listName), &size);
    ::RegCloseKey(key);
    if (named != ERROR_SUCCESS || type != REG_SZ || !listName[0])
        return;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, root + listName, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    m_bNamesLoaded = true;
    for (DWORD i = 0;; ++i) {
        char valueName[256] = {};
        DWORD nameSize = sizeof valueName;
        char data[257] = {};
        DWORD dataSize = sizeof data - 1;
        const LONG rc =
            ::RegEnumValueA(key, i, valueName, &nameSize, nullptr, &type, reinterpret_cast<BYTE*>(data), &dataSize);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        if (rc != ERROR_SUCCESS || type != REG_SZ)
            continue;
        m_pMenu->AddItem(data, -1);
    }
    ::RegCloseKey(key);
}

// ---- drawing ----

CString CChannelsEditor::FitText(CDC* pDC, const CString& text, int cellWidth) const {
    // The four pixels are the two left free on each side when DrawItem deflates the cell. The text
    // loses one character at a time until it fits together with the dots; in a very narrow cell
    // the dots alone remain. DrawItem tells from a changed text that it was cut.
    const int room = cellWidth - 4;
    if (pDC->GetTextExtent(text).cx <= room)
        return text;
    CString cut = text;
    while (!cut.IsEmpty() && pDC->GetTextExtent(cut + "...").cx > room)
        cut = cut.Left(cut.GetLength() - 1);
    return cut + "...";
}

// Paints the whole row by hand: the background, then cell by cell along the header's columns, with
// icons for the two flags and text for the rest, and the focus frame last. The state is asked from
// the control and includes the drop highlight.
void CChannelsEditor::DrawItem(LPDRAWITEMSTRUCT lpDrawItemStruct) {
    CDC* pDC = CDC::FromHandle(lpDrawItemStruct->hDC);
    const int item = static_cast<int>(lpDrawItemStruct->itemID);
    auto* channel = reinterpret_cast<CChannel*>(lpDrawItemStruct->itemData);
    const int saved = pDC->SaveDC();
    const UINT state = GetItemState(item, LVIS_SELECTED | LVIS_FOCUSED | LVIS_DROPHILITED);
    const bool hasFocus = ::GetFocus() == m_hWnd;
    const bool selected = (state & LVIS_SELECTED) && (hasFocus || (GetStyle() & LVS_SHOWSELALWAYS));
    COLORREF back = m_crBackground;
    COLORREF fore = m_crText;
    if (selected) {
        back = ::GetSysColor(COLOR_HIGHLIGHT);
        fore = ::GetSysColor(COLOR_HIGHLIGHTTEXT);
    } else if (state & LVIS_DROPHILITED) {
        back = ::GetSysColor(COLOR_INFOBK);
    }
    const CRect row(lpDrawItemStruct->rcItem);
    pDC->FillSolidRect(&row, back);
    pDC->SetTextColor(fore);
    pDC->SetBkMode(TRANSPARENT);

    CHeaderCtrl* header = GetHeaderCtrl();
    const int count = header ? header->GetItemCount() : 0;
    int left = row.left;
    for (int c = 0; c < count; ++c) {
        const int width = GetColumnWidth(c);
        const CRect cell(left, row.top, left + width, row.bottom);
        left += width;
        const int role = RoleOfSubItem(c);
        if (role == kFavorite || role == kLocked) {
            if (channel && width >= kIconSize) {
                const int icon = role == kFavorite ? (channel->IsFavorite() ? kIconFavorite : kIconNotFavorite)
                                                   : (channel->IsLocked() ? kIconLocked : kIconUnlocked);
                DrawCellIcon(pDC, cell, icon);
            }
            continue;
        }
        LVCOLUMN column{};
        column.mask = LVCF_FMT;
        GetColumn(c, &column);
        UINT align = DT_LEFT;
        // Column 0 stays left-aligned, as in the list view itself. A cut text is aligned left
        // further down, whatever its column's format.
        if (c > 0 && (column.fmt & LVCFMT_JUSTIFYMASK) == LVCFMT_RIGHT)
            align = DT_RIGHT;
        else if (c > 0 && (column.fmt & LVCFMT_JUSTIFYMASK) == LVCFMT_CENTER)
            align = DT_CENTER;
        const CString text = GetItemText(item, c);
        const CString shown = FitText(pDC, text, width);
        if (shown != text)
            align = DT_LEFT;
        CRect textRect(cell);
        textRect.DeflateRect(2, 0);
        pDC->DrawText(shown, &textRect, align | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    }
    if ((state & LVIS_FOCUSED) && hasFocus)
        pDC->DrawFocusRect(&row);
    pDC->RestoreDC(saved);
}

HICON CChannelsEditor::LibraryIcon(int nIcon) {
    const int slot = nIcon == kIconFavorite ? 0 : nIcon == kIconNotFavorite ? 1 : nIcon == kIconUnlocked ? 2 : 3;
    if (!m_hIcons[slot]) {
        try {
            CResourceManager strings(1);
            m_hIcons[slot] = ::LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCEA(nIcon));
        } catch (const CResourceManagerException&) {
            // no string library: the cell stays empty
        }
    }
    return m_hIcons[slot];
}

void CChannelsEditor::DrawCellIcon(CDC* pDC, const CRect& cell, int nIcon) {
    HICON icon = LibraryIcon(nIcon);
    if (!icon)
        return;
    const int x = cell.left + (cell.Width() - kIconSize) / 2;
    const int y = cell.top + (cell.Height() - kIconSize) / 2;
    const int saved = pDC->SaveDC();
    pDC->IntersectClipRect(&cell);
    ::DrawIconEx(pDC->GetSafeHdc(), x, y, icon, kIconSize, kIconSize, 0, nullptr, DI_NORMAL);
    pDC->RestoreDC(saved);
}

// ---- mouse ----

CWnd* CChannelsEditor::BoxParent() {
    return GetParent();
}

// Tests near the left edge, so that a click in another column still finds its row; a list view
// without full-row selection reports hits on the first column alone.
int CChannelsEditor::RowAtHeight(int y) const {
    return HitTest(CPoint(5, y));
}

// Toggles the favourite or lock flag of the clicked row. A click in another column still records
// the current row, which the next FillListBox selects again; a click below the rows records -1.
void CChannelsEditor::OnClick(NMHDR* pNMHDR, LRESULT* pResult) {
    *pResult = 0;
    try {
        auto* nm = reinterpret_cast<NMLISTVIEW*>(pNMHDR);
        const int row = RowAtHeight(nm->ptAction.y);
        m_nCurrentItem = row;
        if (row < 0 || nm->iSubItem < 0)
            return;
        const int role = RoleOfSubItem(nm->iSubItem);
        if (role != kFavorite && role != kLocked)
            return;
        CChannel* channel = ChannelAt(row);
        if (!channel)
            return;
        if (!CanWriteSettings()) {
            CMessageOkDlg box(BoxParent(), kBoxTitle, kNoRights);
            return;
        }
        if (role == kFavorite)
            ClickFavorite(channel);
        else if (!ClickLocked(channel))
            return; // the password was not set: no redraw
        // The toggles can run modal dialogs and dispatch messages, during which the window may
        // have gone.
        if (::IsWindow(m_hWnd))
            RedrawItems(row, row);
        *pResult = 1;
    } catch (...) {
        TRACE_ERROR("Unidentified error while handling mouse click in channel list\n");
    }
}

void CChannelsEditor::ClickFavorite(CChannel* pChannel) {
    pChannel->SetFavorite(pChannel->IsFavorite() ? 0 : 1);
    if (m_pList && m_pList->GetNumberOfFavoriteChannels() == 0) {
        CChannelListNoMoreFavoriteMsg message;
        Dispatch(&message);
    }
}

// Returns false when there is no list or password store, or when the first lock ends without a
// password being set. A refused unlock and a reached lock limit return true with the flag
// unchanged.
bool CChannelsEditor::ClickLocked(CChannel* pChannel) {
    if (!m_pList || !m_pPassword)
        return false;
    const bool lock = !pChannel->IsLocked();
    if (!m_pPassword->PasswordExists() && lock) {
        CChangePasswordDlg dlg(nullptr, CChangePasswordDlg::kTitleSet, m_pPassword, false);
        if (dlg.DoModal() != IDOK || !m_pPassword->PasswordExists())
            return false;
    } else if (m_pPassword->PasswordExists() && !lock) {
        CVerifyPasswordDlg dlg(nullptr, CVerifyPasswordDlg::kTitle, m_pPassword);
    }
    // Unlocking needs the store's verified mark, read here after the prompt. The mark is cleared
    // right after, so one correct entry covers one unlock.
    if (!m_pPassword->IsVerified() && !lock)
        return true;
    m_pPassword->ClearVerified();
    if (lock) {
        if (m_pList->IsLockLimitReached()) {
            CMessageOkDlg box(BoxParent(), kBoxTitle, kLockLimit);
            return true;
        }
        // The list's count is kept by hand next to the flag; both must change together, or the
        // test for the last lock below goes wrong.
        pChannel->SetLocked(1);
        m_pList->IncrementLockedCount();
        return true;
    }
    pChannel->SetLocked(0);
    m_pList->DecrementLockedCount();
    if (m_pList->GetNumberOfLockedChannels() == 0)
        m_pPassword->ChangePassword("");
    return true;
}

void CChannelsEditor::OnRightClick(NMHDR* pNMHDR, LRESULT* pResult) {
    *pResult = 0;
    try {
        if (!CanWriteSettings() || !m_bNamesLoaded || !m_pMenu)
            return;
        auto* nm = reinterpret_cast<NMLISTVIEW*>(pNMHDR);
        const int row = RowAtHeight(nm->ptAction.y);
        m_nCurrentItem = row;
        if (row < 0 || nm->iSubItem != ColumnOf(kName))
            return;
        // Kept for Receive, because the user's choice arrives later as a message.
        m_nRightClickedItem = row;
        m_pMenu->Activate();
    } catch (...) {
        TRACE_ERROR("Unidentified error while handling right mouse click in channel list\n");
    }
}

void CChannelsEditor::Receive(CMessage* pMessage) {
    if (typeid(*pMessage) != typeid(CMMenuSelectionMsg))
        return;
    auto* selection = static_cast<CMMenuSelectionMsg*>(pMessage);
    if (selection->GetMenuID() != kMenuID || selection->GetItemID() < 0)
        return;
    if (m_nRightClickedItem < 0 || m_nRightClickedItem >= GetItemCount())
        return;
    CChannel* channel = ChannelAt(m_nRightClickedItem);
    if (!channel)
        return;
    channel->SetName(selection->GetItemText());
    SetItemText(m_nRightClickedItem, ColumnOf(kName), channel->GetName());
}

void CChannelsEditor::OnDblclk(NMHDR* pNMHDR, LRESULT* pResult) {
    *pResult = 0;
    try {
        auto* nm = reinterpret_cast<NMLISTVIEW*>(pNMHDR);
        const int row = RowAtHeight(nm->ptAction.y);
        if (row < 0 || nm->iSubItem < 0 || RoleOfSubItem(nm->iSubItem) >= kFavorite)
            return;
        if (CChannel* channel = ChannelAt(row)) {
            CCommandChannelControlMsg go(CCommandChannelControlMsg::kGoTo, channel->GetChannelNumber(), false);
            Dispatch(&go);
        }
    } catch (...) {
        TRACE_ERROR("Unidentified error while handling mouse double click in channel list\n");
    }
}

// ---- label editing ----

void CChannelsEditor::OnBeginlabeledit(NMHDR* pNMHDR, LRESULT* pResult) {
    *pResult = TRUE;
    // The result stays TRUE, which cancels the edit, until the checks below have passed.
    auto* info = reinterpret_cast<NMLVDISPINFO*>(pNMHDR);
    const int row = info->item.iItem;
    if (!CanWriteSettings() || row < 0)
        return;
    CPoint cursor;
    ::GetCursorPos(&cursor);
    ScreenToClient(&cursor);
    CRect label;
    // The notification is used for the row alone; the column is found from the cursor. With the
    // label ending at 80 and widths 100 and 60 after it, a cursor at 200 lies in column 2, whose
    // left edge is 180.
    GetItemRect(row, &label, LVIR_LABEL);
    int column = -1;
    int left = label.left;
    if (label.PtInRect(cursor)) {
        column = 0;
    } else {
        CHeaderCtrl* header = GetHeaderCtrl();
        const int count = header ? header->GetItemCount() : 0;
        int x = label.right;
        for (int c = 1; c < count; ++c) {
            const int width = GetColumnWidth(c);
            if (cursor.x >= x && cursor.x < x + width) {
                column = c;
                left = x;
                break;
            }
            x += width;
        }
    }
    if (column < 0)
        return;
    const int role = RoleOfSubItem(column);
    if (role != kName && !(m_bEuropeanMode && role == kProgram))
        return;
    CEdit* edit = GetEditControl();
    if (!edit || !m_LVEdit.SubclassWindow(edit->m_hWnd))
        return;
    m_LVEdit.SetPosition(left, label.top - 1);
    m_LVEdit.SetWindowText(GetItemText(row, column));
    m_nLabelEditColumn = column;
    *pResult = FALSE;
}

void CChannelsEditor::OnEndlabeledit(NMHDR* pNMHDR, LRESULT* pResult) {
    *pResult = FALSE;
    // The result FALSE keeps the list view from writing the text into the first column by itself;
    // the cells are set here.
    auto* info = reinterpret_cast<NMLVDISPINFO*>(pNMHDR);
    const int row = info->item.iItem;
    // The column mark and the subclassing are both undone before the early return, so a cancelled
    // edit leaves neither behind.
    const int column = m_nLabelEditColumn;
    m_nLabelEditColumn = -1;
    if (m_LVEdit.m_hWnd)
        m_LVEdit.UnsubclassWindow();
    CChannel* channel = row >= 0 && row < GetItemCount() ? ChannelAt(row) : nullptr;
    // A cancelled edit has no text; an emptied one changes nothing either.
    if (!channel || column < 0 || !info->item.pszText || !info->item.pszText[0])
        return;
    const CString text = info->item.pszText;
    const int role = RoleOfSubItem(column);
    if (role == kName) {
        channel->SetName(text);
        SetItemText(row, column, channel->GetName());
    } else if (role == kProgram && m_pList) {
        const unsigned long typed = std::strtoul(text, nullptr, 10);
        if ((typed & 0xFFFF) == 0) {
            // Not a program number: the cell keeps the channel's.
            SetProgramCell(row, channel->GetProgram());
        } else {
            const int tuned = m_pList->GetNumberOfTunedChannels();
            // A number past the last program is cut to it: with 12 tuned channels, 40 becomes 12.
            const int p = typed > static_cast<unsigned long>(tuned) ? tuned : static_cast<int>(typed);
            const int old = channel->GetProgram();
            SetProgramCell(row, p);
            // Moving from 2 to 4 removes row 1, numbers rows 1 and 2 as 2 and 3, and puts the
            // channel back at row 3 as 4.
            if (p > old) {
                DeleteItem(row);
                for (int i = row; i <= p - 2 && i < GetItemCount(); ++i)
                    SetProgramCell(i, i + 1);
                InsertRow(p - 1, channel, p);
                m_pList->MoveChannel(channel, CChannelList::kDown, p - old);
            } else if (p < old) {
                // Moving from 4 to 2 removes row 3, numbers rows 1 and 2 as 3 and 4, and puts the
                // channel back at row 1 as 2.
                DeleteItem(row);
                for (int i = p - 1; i <= old - 2 && i < GetItemCount(); ++i)
                    SetProgramCell(i, i + 2);
                InsertRow(p - 1, channel, p);
                m_pList->MoveChannel(channel, CChannelList::kUp, old - p);
            }
        }
    }
    for (int i = 0; i < GetItemCount(); ++i)
        if (ChannelAt(i) == channel)
            SelectRow(i, false);
}

// ---- moving rows ----

void CChannelsEditor::SelectRow(int nIndex, bool bSelected) {
    SetItemState(nIndex, bSelected ? LVIS_SELECTED | LVIS_FOCUSED : 0, LVIS_SELECTED | LVIS_FOCUSED);
}

// Exchanges the name, the channel cell and the item data. The program cell is left alone because
// it belongs to the position: after the swap the numbers still run upwards.
void CChannelsEditor::SwapRows(int a, int b) {
    for (int role : {kName, kChannel}) {
        const int c = ColumnOf(role);
        const CString first = GetItemText(a, c);
        SetItemText(a, c, GetItemText(b, c));
        SetItemText(b, c, first);
    }
    const DWORD_PTR data = GetItemData(a);
    SetItemData(a, GetItemData(b));
    SetItemData(b, data);
    RedrawItems(std::min(a, b), std::max(a, b));
}

void CChannelsEditor::MoveChannelUp() {
    std::vector<int> rows;
    // Collected first, since the loop below changes the selection it is read from.
    for (int i = GetNextItem(-1, LVNI_SELECTED); i >= 0; i = GetNextItem(i, LVNI_SELECTED))
        rows.push_back(i);
    // A selection that includes the top row does not move at all; MoveChannelDown treats the
    // bottom row alike.
    if (rows.empty() || rows.front() == 0)
        return;
    // Top row first: with rows 3 and 4 selected, 3 goes to 2 and then 4 to 3, so the block keeps
    // its order. Starting from the bottom, 4 would swap with 3 and break the block up.
    for (int i : rows) {
        SwapRows(i, i - 1);
        SelectRow(i, false);
        SelectRow(i - 1, true);
        // SwapRows has already exchanged the item data, so the moved channel is found at row i -
        // 1.
        if (m_pList)
            m_pList->MoveChannel(ChannelAt(i - 1), CChannelList::kUp, 1);
    }
}

void CChannelsEditor::MoveChannelDown() {
    std::vector<int> rows;
    for (int i = GetNextItem(-1, LVNI_SELECTED); i >= 0; i = GetNextItem(i, LVNI_SELECTED))
        rows.push_back(i);
    if (rows.empty() || rows.back() == GetItemCount() - 1)
        return;
    // Bottom row first, the mirror of MoveChannelUp: of rows 3 and 4, row 4 goes to 5 and then 3
    // to 4.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        const int i = *it;
        SwapRows(i, i + 1);
        SelectRow(i, false);
        SelectRow(i + 1, true);
        if (m_pList)
            m_pList->MoveChannel(ChannelAt(i + 1), CChannelList::kDown, 1);
    }
}

// ---- dragging ----

void CChannelsEditor::OnBegindrag(NMHDR* pNMHDR, LRESULT* pResult) {
    *pResult = 0;
    if (!m_bEuropeanMode || !CanWriteSettings())
        return;
    auto* nm = reinterpret_cast<NMLISTVIEW*>(pNMHDR);
    if (nm->iItem < 0)
        return;
    m_bDragging = true;
    m_nDragItem = nm->iItem;
    m_nTargetItem = nm->iItem;
    // The moves act on the selection, so it is reduced to the dragged row; a wider one would carry
    // other rows along.
    for (int i = GetNextItem(-1, LVNI_SELECTED); i >= 0; i = GetNextItem(i, LVNI_SELECTED))
        SelectRow(i, false);
    SelectRow(m_nDragItem, true);
    // The capture brings mouse moves and the button release here even when the cursor leaves the
    // window.
    SetCapture();
}

void CChannelsEditor::KillScrollTimer() {
    if (m_bScrollTimerRunning && m_hWnd)
        KillTimer(kScrollTimer);
    m_bScrollTimerRunning = false;
    m_nScrollDirection = 0;
}

// While dragging, the row follows the cursor in single steps, each of which also changes the list:
// going from 5 to 2 makes three calls of MoveChannelUp. Off the rows a timer takes over and
// scrolls, upwards if the cursor is above the first visible row and downwards otherwise.
void CChannelsEditor::OnMouseMove(UINT nFlags, CPoint point) {
    if (!m_bDragging) {
        CListCtrl::OnMouseMove(nFlags, point);
        return;
    }
    const int row = HitTest(point);
    if (row < 0) {
        if (!m_bScrollTimerRunning) {
            CRect top;
            const bool above = GetItemCount() > 0 && GetItemRect(GetTopIndex(), &top, LVIR_BOUNDS) && point.y < top.top;
            m_nScrollDirection = above ? 1 : 2;
            SetTimer(kScrollTimer, kScrollInterval, nullptr);
            m_bScrollTimerRunning = true;
        }
        return;
    }
    KillScrollTimer();
    m_nTargetItem = row;
    while (m_nDragItem > m_nTargetItem) {
        MoveChannelUp();
        --m_nDragItem;
    }
    while (m_nDragItem < m_nTargetItem) {
        MoveChannelDown();
        ++m_nDragItem;
    }
}

// Each tick during a drag scrolls by one row height and moves the dragged row one place the same
// way, unless it is at the end already. The drag index has to change in step with the moves,
// because OnMouseMove later compares it with the row under the cursor.
void CChannelsEditor::OnTimer(UINT_PTR nIDEvent) {
    if (nIDEvent != kScrollTimer) {
        CListCtrl::OnTimer(nIDEvent);
        return;
    }
    if (!m_bDragging)
        return;
    CRect row;
    const int height = GetItemCount() > 0 && GetItemRect(0, &row, LVIR_BOUNDS) ? row.Height() : 1;
    if (m_nScrollDirection == 1) {
        Scroll(CSize(0, -height));
        if (m_nTargetItem > 0)
            --m_nTargetItem;
        if (m_nDragItem > 0) {
            MoveChannelUp();
            --m_nDragItem;
        }
    } else if (m_nScrollDirection == 2) {
        Scroll(CSize(0, height));
        if (m_nTargetItem < GetItemCount() - 1)
            ++m_nTargetItem;
        if (m_nDragItem < GetItemCount() - 1) {
            MoveChannelDown();
            ++m_nDragItem;
        }
    }
    Invalidate();
}

void CChannelsEditor::OnLButtonUp(UINT nFlags, CPoint point) {
    if (m_bDragging) {
        // Nothing is left to commit on release: the list and the table were changed during the
        // moves.
        KillScrollTimer();
        m_bDragging = false;
        Invalidate();
        ReleaseCapture();
    }
    CListCtrl::OnLButtonUp(nFlags, point);
}

// ---- keys: the TV panel acts on them ----

void CChannelsEditor::OnKeyDown(UINT nChar, UINT, UINT) {
    // The base class is not called, so the list view does not act on the key itself. The message
    // is posted with 0 in place of the repeat count and key flags.
    if (CWnd* parent = GetParent())
        parent->PostMessage(WM_KEYDOWN, nChar, 0);
}

void CChannelsEditor::OnKeyUp(UINT nChar, UINT, UINT) {
    if (CWnd* parent = GetParent())
        parent->PostMessage(WM_KEYUP, nChar, 0);
}

// ---- adding and deleting ----

void CChannelsEditor::AddChannel(int nChannelNumber, int nProgramNumber) {
    if (!m_pList)
        return;
    bool isNew = false;
    if (nChannelNumber > static_cast<int>(m_pList->GetMaxChannel())) {
        m_pList->InsertNewChannel(nChannelNumber);
        m_pList->IncrementMaxChannel();
        isNew = true;
    }
    CChannel* channel = m_pList->FindChannel(nChannelNumber);
    if (!channel)
        return;
    if (!m_bEuropeanMode) {
        // Outside European mode a channel already in memory is left where it is; otherwise it is
        // added and the whole table is refilled.
        if (channel->IsInMemory() && !isNew)
            return;
        m_pList->AddChannel(nChannelNumber, nProgramNumber);
        FillListBox();
        return;
    }
    const int tuned = m_pList->GetNumberOfTunedChannels();
    int p = std::max(1, nProgramNumber);
    if (isNew || !channel->IsInMemory()) {
        // A channel made beyond the band counts as tuned already; the table has a row less.
        if (p > tuned)
            p = tuned + 1;
        p = std::min(p, GetItemCount() + 1);
        // With five rows and p = 3, rows 2 to 4 are renumbered 4 to 6 before the new row goes in
        // at index 2.
        for (int i = p - 1; i < GetItemCount(); ++i)
            SetProgramCell(i, i + 2);
        // InsertRow reads the id from the channel, so it is set first.
        channel->SetChannelID(QueryID(nChannelNumber));
        InsertRow(p - 1, channel, p);
        m_pList->AddChannel(nChannelNumber, p);
        return;
    }
    if (p > tuned)
        p = tuned;
    const int old = channel->GetProgram();
    if (old == p)
        return;
    // This relies on row = program - 1. Moving from 2 to 4 then renumbers rows 1 and 2 as 2 and 3;
    // moving from 5 to 2 renumbers rows 1 to 4 as 3 to 6, as far as they exist.
    DeleteItem(old - 1);
    if (old < p) {
        for (int i = old - 1; i <= p - 2 && i < GetItemCount(); ++i)
            SetProgramCell(i, i + 1);
    } else {
        for (int i = p - 1; i <= old - 1 && i < GetItemCount(); ++i)
            SetProgramCell(i, i + 2);
    }
    InsertRow(p - 1, channel, p);
    m_pList->AddChannel(nChannelNumber, p);
}

void CChannelsEditor::DeleteChannels() {
    if (!m_pList || !m_pPassword)
        return;
    std::vector<int> rows;
    for (int i = GetNextItem(-1, LVNI_SELECTED); i >= 0; i = GetNextItem(i, LVNI_SELECTED))
        rows.push_back(i);
    if (rows.empty())
        return;
    int deleted = 0;
    bool yesToAll = false;
    for (size_t k = 0; k < rows.size(); ++k) {
        // The rows were noted before anything was deleted: of rows 2, 5 and 6, the second has slid
        // to 4 once the first is gone.
        const int row = rows[k] - deleted;
        CChannel* channel = ChannelAt(row);
        if (!channel)
            continue;
        if (!yesToAll) {
            CString text;
            if (m_bEuropeanMode)
                text = channels::FormatLibraryText(uikit::LoadLibraryString(kDeleteProgram),
                                                   {static_cast<long long>(channel->GetProgram() + deleted)});
            else
                text = channels::FormatLibraryText(uikit::LoadLibraryString(kDeleteChannel),
                                                   {static_cast<long long>(channel->GetChannelNumber())});
            CMessageYesAllNoCancelDlg box(BoxParent(), kDeleteTitle, text, rows.size() - k >= 2);
            const INT_PTR answer = box.DoModal();
            // Cancel ends the loop, but earlier deletions stay and the steps after the loop still
            // run.
            if (answer == IDCANCEL)
                break;
            if (answer == IDNO)
                continue;
            if (answer == CMessageYesAllNoCancelDlg::kYesToAll)
                yesToAll = true;
        }
        // The verified mark is not cleared inside the loop, so one correct entry also covers the
        // locked rows that follow. Without the mark a locked row is kept and the loop goes on.
        if (channel->IsLocked() && !m_pPassword->IsVerified())
            CVerifyPasswordDlg prompt(nullptr, CVerifyPasswordDlg::kTitle, m_pPassword);
        if (channel->IsLocked() && !m_pPassword->IsVerified())
            continue;
        m_pList->DeleteChannel(channel);
        DeleteItem(row);
        ++deleted;
    }
    // Rows above the first selected one did not shift. The others are numbered once here, not
    // after each deletion.
    if (m_bEuropeanMode)
        for (int i = rows.front(); i < GetItemCount(); ++i)
            SetProgramCell(i, i + 1);
    if (m_pList->GetNumberOfLockedChannels() == 0)
        m_pPassword->ChangePassword("");
    m_pPassword->ClearVerified();
}

// Prefers the row that is both selected and focused, then the first selected one. Both numbers are
// 0 when nothing is selected.
void CChannelsEditor::GetSelectedChannel(int& nChannelNumber, int& nProgramNumber) {
    nChannelNumber = 0;
    nProgramNumber = 0;
    int row = GetNextItem(-1, LVNI_SELECTED | LVNI_FOCUSED);
    if (row < 0)
        row = GetNextItem(-1, LVNI_SELECTED);
    if (row < 0)
        return;
    if (CChannel* channel = ChannelAt(row)) {
        nChannelNumber = channel->GetChannelNumber();
        nProgramNumber = channel->GetProgram();
    }
}
