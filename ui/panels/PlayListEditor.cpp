/*
 * Shows the playlist as list rows and turns mouse, keyboard and drop input into changes of it.
 * Rows hold no text of their own: OnGetdispinfo fetches it by row number, so row i must stand for
 * item i, and a change of order needs just a redraw. Both move methods work on the selection, and
 * dragging reuses them by keeping the dragged row as the sole selected one. Changes are announced
 * through the CDispatcher base, to which the owning panel subscribes. Initialize has to run once
 * the window exists and before rows are added.
 */
#include "PlayListEditor.h"

#include "PlayListDblClkMsg.h"
#include "PlayListFileAddedMsg.h"

#include "PlayList.h"

#include "core/Exceptions.h"
#include "core/LogError.h"
#include "messaging/ControllerRequestMessages.h"
#include "uikit/MessageSkin.h"

#include "mfc/CClientDC.h"
#include "user/commctrl.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr UINT kFileHeading = 178;
constexpr int kMinColumnWidth = 289;

} // namespace

BEGIN_MESSAGE_MAP(CPlayListEditor, CListCtrl)
ON_NOTIFY_REFLECT(LVN_GETDISPINFO, OnGetdispinfo)
ON_NOTIFY_REFLECT(LVN_BEGINDRAG, OnBegindrag)
ON_NOTIFY_REFLECT(NM_DBLCLK, OnDblclk)
ON_WM_MOUSEMOVE()
ON_WM_LBUTTONUP()
ON_WM_TIMER()
ON_WM_KEYDOWN()
ON_WM_KEYUP()
ON_WM_DROPFILES()
END_MESSAGE_MAP()

CPlayListEditor::CPlayListEditor(CPlayList* pPlayList) : m_pPlayList(pPlayList) {}

CPlayListEditor::~CPlayListEditor() {
    // The timer and the mouse capture belong to the window, so there is nothing to release without
    // one.
    if (m_hWnd) {
        KillScrollTimer();
        if (m_bDragging)
            ReleaseCapture();
    }
}

void CPlayListEditor::Initialize() {
    // Files come from the shell's drag and drop as WM_DROPFILES.
    DragAcceptFiles(TRUE);
    CString heading;
    // Without the string the column still gets inserted, with an empty heading.
    try {
        heading = uikit::LoadLibraryString(kFileHeading);
    } catch (const CResourceManagerException&) {
    }
    InsertColumn(0, heading, LVCFMT_LEFT, 200);
    SetColumnWidth(0, kMinColumnWidth);
    SetExtendedStyle(GetExtendedStyle() | LVS_EX_FULLROWSELECT);
}

// The file must already be in the playlist: the new row asks for its text by index, and the
// receivers of the message read the playlist's state.
void CPlayListEditor::AddPlayListFile() {
    InsertItem(m_nRowCount, LPSTR_TEXTCALLBACK);
    ++m_nRowCount;
    CPlayListFileAddedMsg added;
    Dispatch(&added);
}

// Rebuilds the rows from the playlist, which drops the selection. Unlike AddPlayListFile it sends
// no message, so the caller refreshes the buttons.
void CPlayListEditor::ResetFileList() {
    DeleteAllItems();
    m_nRowCount = 0;
    for (int i = 0; i < m_pPlayList->GetCount(); ++i)
        InsertItem(m_nRowCount++, LPSTR_TEXTCALLBACK);
}

void CPlayListEditor::OnGetdispinfo(NMHDR* pNMHDR, LRESULT* pResult) {
    *pResult = 0;
    auto* info = reinterpret_cast<NMLVDISPINFOA*>(pNMHDR);
    // Row and item counts can differ for a moment, as in RemoveFiles between DeleteItem and
    // RemoveFile; a row beyond the playlist gets no text.
    if (!(info->item.mask & LVIF_TEXT) || info->item.iItem < 0 || info->item.iItem >= m_pPlayList->GetCount())
        return;
    CString text;
    try {
        text = m_pPlayList->GetItem(static_cast<unsigned int>(info->item.iItem));
    } catch (const CPlayListException&) {
        return;
    }
    // The list scrolls no wider than itself: a longer path is shortened at its start, so that the file's name,
    // the part that tells the rows apart, stays whole.
    CRect client;
    GetClientRect(&client);
    // In a client area 300 wide, text wider than 290 is shortened to fit 286. Very narrow lists
    // are left alone, as 14 is taken off the width.
    if (client.Width() > 20 && GetStringWidth(text) + 10 > client.Width()) {
        CClientDC dc(this);
        // The path has to be measured in the list's own font; the old font goes back before the
        // device context is released.
        CFont* old = dc.SelectObject(GetFont());
        text = uikit::CompactPath(dc.m_hDC, text, client.Width() - 14);
        dc.SelectObject(old);
    }
    if (info->item.pszText && info->item.cchTextMax > 0) {
        // One place is kept for the terminator: a buffer of 260 takes at most 259 characters.
        const int n = std::min(text.GetLength(), info->item.cchTextMax - 1);
        std::memcpy(info->item.pszText, static_cast<LPCSTR>(text), static_cast<size_t>(n));
        info->item.pszText[n] = 0;
    }
    const int width = GetStringWidth(text) + 10;
    // The column grows to the widest text shown so far and does not shrink again for shorter rows.
    if (width > m_nColumnWidth) {
        m_nColumnWidth = width < 290 ? kMinColumnWidth : width;
        SetColumnWidth(0, m_nColumnWidth);
    }
}

// The focus bit enters the mask just when focus is to be set, so passing false for it leaves the
// focus where it is.
void CPlayListEditor::Select(int row, bool selected, bool focused) {
    const UINT state = (selected ? LVIS_SELECTED : 0) | (focused ? LVIS_FOCUSED : 0);
    SetItemState(row, state, focused ? LVIS_SELECTED | LVIS_FOCUSED : LVIS_SELECTED);
}

// Collects the selected rows first, because deleting shifts them. Rows 2, 4 and 5 are removed as
// 2, 3 and 3; the last removal was at 3, so row 2 is selected afterwards. The list row and the
// playlist item go in the same pass to keep the indexes paired.
void CPlayListEditor::RemoveFiles() {
    std::vector<int> rows;
    for (int row = GetNextItem(-1, LVNI_SELECTED); row >= 0; row = GetNextItem(row, LVNI_SELECTED))
        rows.push_back(row);
    // Each removal moves the rows after it up by one.
    int removed = 0;
    int last = -1;
    for (int row : rows) {
        last = row - removed++;
        DeleteItem(last);
        m_pPlayList->RemoveFile(static_cast<unsigned int>(last));
        --m_nRowCount;
    }
    if (last >= 0 && m_nRowCount > 0) {
        for (int row = GetNextItem(-1, LVNI_SELECTED); row >= 0; row = GetNextItem(row, LVNI_SELECTED))
            Select(row, false, false);
        Select(last > 0 ? last - 1 : 0, true, true);
    }
}

// Goes from top to bottom, so that each row moves into the place just left: 2 and 3 become 1 and
// 2. Nothing moves when nothing is selected or row 0 is part of the selection.
void CPlayListEditor::MoveSelectionUp() {
    const int first = GetNextItem(-1, LVNI_SELECTED);
    if (first <= 0)
        return;
    int last = -1;
    for (int row = first; row >= 0; row = GetNextItem(row, LVNI_SELECTED)) {
        const CString path = m_pPlayList->GetItem(static_cast<unsigned int>(row));
        m_pPlayList->MoveFile(path, row - 1);
        CCommandMovePlaylistFilesMsg moved;
        Dispatch(&moved);
        Select(row, false, false);
        Select(row - 1, true, true);
        // The texts come from the playlist on request, so redrawing the two rows shows their new
        // order.
        RedrawItems(row - 1, row);
        last = row - 1;
    }
    if (last >= 0)
        EnsureVisible(last, FALSE);
}

// Goes from bottom to top, the mirror of MoveSelectionUp: 2 and 3 become 3 and 4 by moving 3
// first. Nothing moves when the last row is selected.
void CPlayListEditor::MoveSelectionDown() {
    std::vector<int> rows;
    for (int row = GetNextItem(-1, LVNI_SELECTED); row >= 0; row = GetNextItem(row, LVNI_SELECTED))
        rows.push_back(row);
    if (rows.empty() || rows.back() >= GetItemCount() - 1)
        return;
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        const int row = *it;
        const CString path = m_pPlayList->GetItem(static_cast<unsigned int>(row));
        m_pPlayList->MoveFile(path, row + 1);
        CCommandMovePlaylistFilesMsg moved;
        Dispatch(&moved);
        Select(row, false, false);
        Select(row + 1, true, false);
        RedrawItems(row, row + 1);
    }
    EnsureVisible(rows.front() + 1, FALSE);
}

void CPlayListEditor::KillScrollTimer() {
    if (m_bScrollTimerRunning && m_hWnd)
        KillTimer(kScrollTimer);
    m_bScrollTimerRunning = false;
    m_nScrollDirection = 0;
}

// Reduces the selection to the grabbed row, because the move methods would carry all selected rows
// along.
void CPlayListEditor::OnBegindrag(NMHDR* pNMHDR, LRESULT* pResult) {
    *pResult = 0;
    const auto* nm = reinterpret_cast<const NMLISTVIEW*>(pNMHDR);
    if (nm->iItem < 0)
        return;
    m_bDragging = true;
    m_nDragPosition = nm->iItem;
    m_nDragTarget = nm->iItem;
    for (int row = GetNextItem(-1, LVNI_SELECTED); row >= 0; row = GetNextItem(row, LVNI_SELECTED))
        Select(row, false, false);
    Select(m_nDragPosition, true, true);
    // Capture keeps the mouse moves coming outside the list, which the test for above and below
    // depends on.
    SetCapture();
}

void CPlayListEditor::OnMouseMove(UINT nFlags, CPoint point) {
    CPlayListFileAddedMsg moved;
    Dispatch(&moved);
    if (!m_bDragging) {
        CListCtrl::OnMouseMove(nFlags, point);
        return;
    }
    UINT flags = 0;
    const int row = HitTest(point, &flags);
    if (row >= 0) {
        KillScrollTimer();
        m_nDragTarget = row;
        // One move per row passed: dragging from 5 to 2 runs MoveSelectionUp three times.
        // m_nDragPosition has to follow the selected row step by step.
        while (m_nDragPosition > m_nDragTarget) {
            MoveSelectionUp();
            --m_nDragPosition;
        }
        while (m_nDragPosition < m_nDragTarget) {
            MoveSelectionDown();
            ++m_nDragPosition;
        }
        return;
    }
    // Outside the list the timer takes over the moving. It is started once and runs until the
    // mouse is over a row again or the button is released.
    if ((flags & (LVHT_ABOVE | LVHT_BELOW)) && !m_bScrollTimerRunning) {
        m_nScrollDirection = (flags & LVHT_ABOVE) ? 1 : 2;
        SetTimer(kScrollTimer, kScrollInterval, nullptr);
        m_bScrollTimerRunning = true;
    }
}

// Each tick scrolls by one row height in pixels and carries the dragged row one place along,
// stopping at the first or last row.
void CPlayListEditor::OnTimer(UINT_PTR nIDEvent) {
    if (nIDEvent != kScrollTimer) {
        CListCtrl::OnTimer(nIDEvent);
        return;
    }
    if (!m_bDragging)
        return;
    CRect rowRect;
    const int height = GetItemCount() > 0 && GetItemRect(0, &rowRect, LVIR_BOUNDS) ? rowRect.Height() : 1;
    const int last = GetItemCount() - 1;
    if (m_nScrollDirection == 1) {
        Scroll(CSize(0, -height));
        if (m_nDragTarget > 0)
            --m_nDragTarget;
        if (m_nDragPosition > 0) {
            MoveSelectionUp();
            --m_nDragPosition;
        }
    } else if (m_nScrollDirection == 2) {
        Scroll(CSize(0, height));
        if (m_nDragTarget < last)
            ++m_nDragTarget;
        if (m_nDragPosition < last) {
            MoveSelectionDown();
            ++m_nDragPosition;
        }
    }
    if (m_nDragTarget >= 0)
        EnsureVisible(m_nDragTarget, FALSE);
    Invalidate();
}

// The rows were already moved during the drag, so releasing the button just ends the timer and the
// capture.
void CPlayListEditor::OnLButtonUp(UINT nFlags, CPoint point) {
    if (m_bDragging) {
        KillScrollTimer();
        m_bDragging = false;
        if (m_nDragTarget >= 0)
            EnsureVisible(m_nDragTarget, FALSE);
        ReleaseCapture();
    }
    CListCtrl::OnLButtonUp(nFlags, point);
}

void CPlayListEditor::OnDblclk(NMHDR* pNMHDR, LRESULT* pResult) {
    *pResult = 0;
    try {
        const auto* nm = reinterpret_cast<const NMLISTVIEW*>(pNMHDR);
        LVHITTESTINFO hit{};
        // Tests at x = 5 and the height of the click, so the place along the row does not matter
        // to this test.
        hit.pt = CPoint(5, nm->ptAction.y);
        const int row = SubItemHitTest(&hit);
        if (row < 0 || hit.iSubItem != 0 || nm->iItem < 0)
            return;
        // The current file is set before the message goes out, since the panel answers it with a
        // play command.
        m_pPlayList->SetCurrentFile(m_pPlayList->GetItem(static_cast<unsigned int>(nm->iItem)));
        CPlayListDblClkMsg clicked;
        Dispatch(&clicked);
    } catch (...) {
        TRACE_ERROR("Unidentified error while handling mouse double click in PlayListEditor\n");
    }
}

// Keys go to the parent and not to the list control, so that the panel's OnKeyDown sees Delete.
// The repeat count and flags are not passed on.
void CPlayListEditor::OnKeyDown(UINT nChar, UINT, UINT) {
    if (CWnd* parent = GetParent())
        parent->PostMessage(WM_KEYDOWN, nChar, 0);
}

void CPlayListEditor::OnKeyUp(UINT nChar, UINT, UINT) {
    if (CWnd* parent = GetParent())
        parent->PostMessage(WM_KEYUP, nChar, 0);
}

void CPlayListEditor::OnDropFiles(HDROP hDropInfo) {
    // The index 0xFFFFFFFF asks for the number of files dropped.
    const UINT count = DragQueryFileA(hDropInfo, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        // Room for 260 characters and the terminator.
        char path[261] = {};
        DragQueryFileA(hDropInfo, i, path, sizeof path);
        // Folders, other types and missing files are passed over without a word.
        if (m_pPlayList->AddFile(path))
            AddPlayListFile();
    }
    // Frees the memory the shell allocated for the drop, so the handle must not be used after
    // this.
    DragFinish(hDropInfo);
}
