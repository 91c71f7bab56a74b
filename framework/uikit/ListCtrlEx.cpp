/*
 * Draws a report-style list whose highlight spans the whole row, shows a tip window over the cell
 * under the mouse, and sorts rows by text when a header is clicked. Colour messages are
 * intercepted so that DrawItem and the tip use the same stored colours as the control. Mouse
 * handling works with columns by display position, translated to column indexes through the
 * header, while drawing and sorting use the indexes directly. Key presses and plain clicks are
 * reported to the parent after the base class has handled them.
 */
#include "uikit/ListCtrlEx.h"

#include "mfc/CBrush.h"
#include "mfc/CDC.h"

#include <algorithm>
#include <cstring>
#include <vector>

// The header's click notification exists in an ANSI and a wide form, and both lead to the same
// handler.
BEGIN_MESSAGE_MAP(CListCtrlEx, CListCtrl)
ON_WM_PAINT()
ON_WM_SETFOCUS()
ON_WM_KILLFOCUS()
ON_WM_KEYDOWN()
ON_WM_LBUTTONDOWN()
ON_WM_MOUSEMOVE()
ON_WM_DESTROY()
ON_MESSAGE(LVM_SETTEXTCOLOR, OnSetTextColor)
ON_MESSAGE(LVM_SETTEXTBKCOLOR, OnSetTextBkColor)
ON_MESSAGE(LVM_SETBKCOLOR, OnSetBkColor)
ON_NOTIFY(HDN_ITEMCLICKA, 0, OnHeaderClicked)
ON_NOTIFY(HDN_ITEMCLICKW, 0, OnHeaderClicked)
END_MESSAGE_MAP()

CListCtrlEx::CListCtrlEx()
    : m_bFullRowSel(FALSE), m_bClientWidthSel(TRUE), m_bHeaderSort(FALSE), m_nSortColumn(-1), m_bAscending(TRUE),
      m_clrText(::GetSysColor(COLOR_WINDOWTEXT)), m_clrTextBk(::GetSysColor(COLOR_WINDOW)),
      m_clrBkgnd(::GetSysColor(COLOR_WINDOW)) {}

CListCtrlEx::~CListCtrlEx() {
    // The tip window goes first because it was given the brush that is deleted next.
    m_titletip.DestroyWindow();
    if (m_hTipBrush)
        ::DeleteObject(m_hTipBrush);
}

// Runs only for a list created in code. One attached to a dialog template's control skips it, and
// needs the owner-draw style from the template or from SetFullRowSelect.
BOOL CListCtrlEx::PreCreateWindow(CREATESTRUCT& cs) {
    cs.style &= ~LVS_TYPEMASK;
    cs.style |= LVS_REPORT | LVS_OWNERDRAWFIXED;
    m_bFullRowSel = TRUE;
    return CListCtrl::PreCreateWindow(cs);
}

// Reached both by created and by subclassed controls, which makes it the place to set up the tip.
void CListCtrlEx::PreSubclassWindow() {
    CListCtrl::PreSubclassWindow();
    m_titletip.Create(this);
    m_hTipBrush = ::CreateSolidBrush(GetBkColor());
    m_titletip.SetBackgroundBrush(m_hTipBrush);
}

// Returns whether the window style really changed, so asking for the mode already in force gives
// FALSE and causes no repaint.
BOOL CListCtrlEx::SetFullRowSelect(BOOL bFullRowSel) {
    m_bFullRowSel = bFullRowSel;
    ::LockWindowUpdate(m_hWnd);
    const BOOL changed = bFullRowSel ? ModifyStyle(0, LVS_OWNERDRAWFIXED) : ModifyStyle(LVS_OWNERDRAWFIXED, 0);
    if (changed && IsReportView())
        Invalidate();
    ::LockWindowUpdate(nullptr);
    return changed;
}

// With no column remembered, the next header click sorts ascending whichever column it hits.
void CListCtrlEx::ResetSortOrder() {
    m_nSortColumn = -1;
    m_bAscending = TRUE;
}

// ---- drawing ----

void CListCtrlEx::DrawItem(LPDRAWITEMSTRUCT lpDrawItemStruct) {
    CDC* pDC = CDC::FromHandle(lpDrawItemStruct->hDC);
    const int nItem = static_cast<int>(lpDrawItemStruct->itemID);
    const int nSavedDC = pDC->SaveDC();

    LVITEM lvi{};
    lvi.mask = LVIF_IMAGE | LVIF_STATE;
    lvi.iItem = nItem;
    // Asks for all state bits: besides selection and focus, the overlay and state image numbers
    // are packed in here.
    lvi.stateMask = 0xFFFF;
    GetItem(&lvi);

    // A selected row loses its highlight when the list loses focus, unless LVS_SHOWSELALWAYS is
    // set; a drop target is highlighted regardless. RepaintSelectedItems relies on this rule.
    const BOOL bHighlight = (lvi.state & LVIS_DROPHILITED) ||
                            ((lvi.state & LVIS_SELECTED) && (GetFocus() == this || (GetStyle() & LVS_SHOWSELALWAYS)));

    CRect rcBounds, rcLabel, rcIcon;
    GetItemRect(nItem, rcBounds, LVIR_BOUNDS);
    GetItemRect(nItem, rcLabel, LVIR_LABEL);
    GetItemRect(nItem, rcIcon, LVIR_ICON);
    CRect rcCol(rcBounds);
    // Two space widths serve as the cell margin. With a space of 3 pixels the margin is 6, and
    // column 0's label is inset by 6 / 2 - 1 = 2 on the left and 6 on the right.
    const int offset = pDC->GetTextExtent(" ", 1).cx * 2;

    CRect rcHighlight(rcBounds);
    // Starting at the label leaves the icon area outside the fill.
    rcHighlight.left = rcLabel.left;
    CRect rcClient;
    GetClientRect(&rcClient);
    if (m_bClientWidthSel && rcBounds.right < rcClient.right)
        rcHighlight.right = rcClient.right;

    if (bHighlight) {
        pDC->SetTextColor(::GetSysColor(COLOR_HIGHLIGHTTEXT));
        pDC->SetBkColor(::GetSysColor(COLOR_HIGHLIGHT));
        HBRUSH brush = ::CreateSolidBrush(::GetSysColor(COLOR_HIGHLIGHT));
        ::FillRect(pDC->m_hDC, &rcHighlight, brush);
        ::DeleteObject(brush);
    } else {
        pDC->SetTextColor(m_clrText);
        HBRUSH brush = ::CreateSolidBrush(m_clrTextBk);
        ::FillRect(pDC->m_hDC, &rcHighlight, brush);
        ::DeleteObject(brush);
    }

    // Column 0: state image, image and label.
    rcCol.right = rcCol.left + GetColumnWidth(0);
    if (lvi.state & LVIS_STATEIMAGEMASK) {
        // The state image number sits in bits 12 to 15 and counts from 1, 0 meaning none: 0x2000
        // gives 2 - 1 = image 1.
        const int nImage = static_cast<int>((lvi.state & LVIS_STATEIMAGEMASK) >> 12) - 1;
        if (CImageList* pStates = GetImageList(LVSIL_STATE))
            pStates->Draw(pDC, nImage, CPoint(rcCol.left, rcCol.top), ILD_TRANSPARENT);
    }
    if (CImageList* pImages = GetImageList(LVSIL_SMALL)) {
        // Overlay bits can be passed on unshifted, as list view states and image list styles keep
        // them in the same position.
        const UINT style = ILD_TRANSPARENT | (bHighlight ? ILD_BLEND50 : 0) | (lvi.state & LVIS_OVERLAYMASK);
        pImages->Draw(pDC, lvi.iImage, CPoint(rcIcon.left, rcIcon.top), style);
    }
    CString text = GetItemText(nItem, 0);
    rcLabel.left += offset / 2 - 1;
    rcLabel.right -= offset;
    pDC->SetBkMode(TRANSPARENT);
    pDC->DrawText(text, -1, rcLabel, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX | DT_VCENTER | DT_END_ELLIPSIS);

    // The other columns, each after the one before.
    LVCOLUMN lvc{};
    lvc.mask = LVCF_FMT | LVCF_WIDTH;
    // GetColumn fails past the last column, which ends the loop.
    for (int nColumn = 1; GetColumn(nColumn, &lvc); ++nColumn) {
        rcCol.left = rcCol.right;
        rcCol.right += lvc.cx;
        text = GetItemText(nItem, nColumn);
        // Skipped only after rcCol has advanced, so an empty cell still takes up its width and
        // later columns stay in place.
        if (text.IsEmpty())
            continue;
        UINT nJustify = DT_LEFT;
        switch (lvc.fmt & LVCFMT_JUSTIFYMASK) {
        case LVCFMT_RIGHT:
            nJustify = DT_RIGHT;
            break;
        case LVCFMT_CENTER:
            nJustify = DT_CENTER;
            break;
        default:
            break;
        }
        CRect rcText(rcCol);
        rcText.left += offset;
        rcText.right -= offset;
        pDC->DrawText(text, -1, rcText, nJustify | DT_SINGLELINE | DT_NOPREFIX | DT_VCENTER | DT_END_ELLIPSIS);
    }

    if ((lvi.state & LVIS_FOCUSED) && GetFocus() == this)
        pDC->DrawFocusRect(rcHighlight);
    pDC->RestoreDC(nSavedDC);
}

void CListCtrlEx::OnPaint() {
    // The highlight reaches the right edge: the strip right of the rows is painted with them.
    if (m_bClientWidthSel && IsReportView() && m_bFullRowSel && GetItemCount() > 0) {
        CRect rcBounds, rcClient;
        GetItemRect(0, rcBounds, LVIR_BOUNDS);
        GetClientRect(&rcClient);
        if (rcBounds.right < rcClient.right) {
            // The update area has to be widened before the base handler runs, because painting
            // validates it. It then reaches from just inside the rows' right edge, or further left
            // if already dirty there, to the client's right edge.
            CRect rcClip;
            ::GetUpdateRect(m_hWnd, &rcClip, FALSE);
            rcClip.left = std::min(rcBounds.right - 1, rcClip.left);
            rcClip.right = rcClient.right;
            InvalidateRect(rcClip, FALSE);
        }
    }
    CListCtrl::OnPaint();
}

// Invalidates the rows whose look depends on the focus: the focused one for its focus rectangle,
// and the selected ones unless LVS_SHOWSELALWAYS keeps their highlight constant.
void CListCtrlEx::RepaintSelectedItems() {
    CRect rcBounds, rcLabel;
    const int nItem = GetNextItem(-1, LVNI_FOCUSED);
    if (nItem != -1) {
        GetItemRect(nItem, rcBounds, LVIR_BOUNDS);
        GetItemRect(nItem, rcLabel, LVIR_LABEL);
        rcBounds.left = rcLabel.left;
        InvalidateRect(rcBounds, FALSE);
    }
    if (!(GetStyle() & LVS_SHOWSELALWAYS)) {
        for (int i = GetNextItem(-1, LVNI_SELECTED); i != -1; i = GetNextItem(i, LVNI_SELECTED)) {
            GetItemRect(i, rcBounds, LVIR_BOUNDS);
            GetItemRect(i, rcLabel, LVIR_LABEL);
            rcBounds.left = rcLabel.left;
            InvalidateRect(rcBounds, FALSE);
        }
    }
    UpdateWindow();
}

void CListCtrlEx::OnSetFocus(CWnd* pOldWnd) {
    CListCtrl::OnSetFocus(pOldWnd);
    if (m_bFullRowSel && pOldWnd != this)
        RepaintSelectedItems();
}

void CListCtrlEx::OnKillFocus(CWnd* pNewWnd) {
    CListCtrl::OnKillFocus(pNewWnd);
    if (m_titletip.m_hWnd)
        m_titletip.ShowWindow(SW_HIDE);
    if (m_bFullRowSel && pNewWnd != this)
        RepaintSelectedItems();
}

// ---- input ----

void CListCtrlEx::NotifyCurrentRow() {
    // The header can live on the stack because SendMessage returns only after the parent has
    // handled it. It carries no row number, so the parent has to ask the list for the current one.
    NMHDR hdr{m_hWnd, static_cast<UINT_PTR>(GetDlgCtrlID()), kCurrentRowNotify};
    if (CWnd* parent = GetParent())
        parent->SendMessage(WM_NOTIFY, hdr.idFrom, reinterpret_cast<LPARAM>(&hdr));
}

void CListCtrlEx::OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags) {
    // The base class moves the focus and selection first, so the parent sees the new row when it
    // is notified.
    CListCtrl::OnKeyDown(nChar, nRepCnt, nFlags);
    if (m_titletip.m_hWnd)
        m_titletip.ShowWindow(SW_HIDE);
    NotifyCurrentRow();
}

void CListCtrlEx::OnLButtonDown(UINT nFlags, CPoint point) {
    const bool alt =
        (::GetKeyState(VK_LMENU) & 0x8000) || (::GetKeyState(VK_RMENU) & 0x8000) || (::GetKeyState(VK_MENU) & 0x8000);
    if (!alt) {
        CListCtrl::OnLButtonDown(nFlags, point);
        ShowTitleTip(point);
        NotifyCurrentRow();
        return;
    }
    // An Alt click starts label editing and does not reach the base class, so the click itself
    // selects nothing.
    int nRow = -1, nCol = -1;
    if (HitTestCell(point, nRow, nCol)) {
        // A list view has to own the focus before it accepts a label edit. Posting the request
        // lets this mouse handler finish first.
        SetFocus();
        PostMessage(LVM_EDITLABELA, static_cast<WPARAM>(nRow), 0);
    }
}

void CListCtrlEx::OnMouseMove(UINT nFlags, CPoint point) {
    // With a button held the user is dragging or selecting, and a tip would be in the way.
    if (!(nFlags & (MK_LBUTTON | MK_RBUTTON | MK_MBUTTON)))
        ShowTitleTip(point);
    CListCtrl::OnMouseMove(nFlags, point);
}

void CListCtrlEx::OnDestroy() {
    m_titletip.DestroyWindow();
    CListCtrl::OnDestroy();
}

LRESULT CListCtrlEx::OnSetTextColor(WPARAM wParam, LPARAM lParam) {
    // Keeps a copy for DrawItem and the tip; the message must still be forwarded so that the
    // control's own colour stays the same.
    m_clrText = static_cast<COLORREF>(lParam);
    return DefWindowProc(LVM_SETTEXTCOLOR, wParam, lParam);
}

LRESULT CListCtrlEx::OnSetTextBkColor(WPARAM wParam, LPARAM lParam) {
    m_clrTextBk = static_cast<COLORREF>(lParam);
    return DefWindowProc(LVM_SETTEXTBKCOLOR, wParam, lParam);
}

LRESULT CListCtrlEx::OnSetBkColor(WPARAM wParam, LPARAM lParam) {
    m_clrBkgnd = static_cast<COLORREF>(lParam);
    return DefWindowProc(LVM_SETBKCOLOR, wParam, lParam);
}

void CListCtrlEx::OnHeaderClicked(NMHDR* pNMHDR, LRESULT* pResult) {
    auto* header = reinterpret_cast<NMHEADER*>(pNMHDR);
    if (m_bHeaderSort && header->iButton == 0) {
        // A new column starts ascending and a repeated click on the same one flips the direction:
        // clicking column 2 twice gives ascending, then descending.
        m_bAscending = header->iItem != m_nSortColumn || !m_bAscending;
        m_nSortColumn = header->iItem;
        SortTextItems(m_nSortColumn, m_bAscending, 0, -1);
    }
    *pResult = 0;
}

// ---- cells ----

BOOL CListCtrlEx::HitTestCell(CPoint pt, int& nRow, int& nCol) const {
    if (!IsReportView())
        return FALSE;
    nRow = HitTest(pt);
    nCol = -1;
    CHeaderCtrl* header = GetHeaderCtrl();
    const int count = header ? header->GetItemCount() : 0;
    int right = 0;
    for (int order = 0; order < count; ++order) {
        right += GetColumnWidthByOrder(order);
        if (pt.x < right) {
            nCol = order;
            break;
        }
    }
    return nRow != -1 && nCol != -1;
}

// Expects nCol as a display position, as HitTestCell returns it, and cuts the cell off at the
// client's right edge.
CRect CListCtrlEx::GetCellRect(int nRow, int nCol) const {
    CRect rect;
    if (!IsReportView())
        return rect;
    GetItemRect(nRow, rect, LVIR_BOUNDS);
    for (int order = 0; order < nCol; ++order)
        rect.left += GetColumnWidthByOrder(order);
    rect.right = rect.left + GetColumnWidthByOrder(nCol);
    CRect client;
    GetClientRect(&client);
    if (rect.right > client.right)
        rect.right = client.right;
    return rect;
}

int CListCtrlEx::GetColumnWidthByOrder(int nOrder) const {
    CHeaderCtrl* header = GetHeaderCtrl();
    return header ? GetColumnWidth(header->OrderToIndex(nOrder)) : 0;
}

CString CListCtrlEx::GetItemTextByOrder(int nRow, int nOrder) const {
    CHeaderCtrl* header = GetHeaderCtrl();
    return header ? GetItemText(nRow, header->OrderToIndex(nOrder)) : CString();
}

void CListCtrlEx::ShowTitleTip(CPoint point) {
    int nRow = -1, nCol = -1;
    if (!HitTestCell(point, nRow, nCol))
        return;
    CRect rect = GetCellRect(nRow, nCol);
    if (nCol == 0)
        rect.left -= 2;
    rect.top -= 1;
    // Takes the colours the row itself is drawn in, so that the tip blends in with the cell it
    // covers.
    if (GetItemState(nRow, LVIS_SELECTED)) {
        m_titletip.SetBackgroundColor(::GetSysColor(COLOR_HIGHLIGHT));
        m_titletip.SetForegroundColor(::GetSysColor(COLOR_HIGHLIGHTTEXT));
    } else {
        m_titletip.SetBackgroundColor(m_clrTextBk);
        m_titletip.SetForegroundColor(m_clrText);
    }
    m_titletip.Show(rect, GetItemTextByOrder(nRow, nCol), 5);
}

// ---- sorting and sizing ----

void CListCtrlEx::SwapRows(int a, int b) {
    CHeaderCtrl* header = GetHeaderCtrl();
    const int columns = header ? header->GetItemCount() : 1;
    for (int c = 0; c < columns; ++c) {
        // Both texts are copied before either is written, or the first write would destroy one of
        // them.
        const CString textA = GetItemText(a, c), textB = GetItemText(b, c);
        SetItemText(a, c, textB);
        SetItemText(b, c, textA);
    }
    LVITEM rowA{}, rowB{};
    rowA.mask = rowB.mask = LVIF_IMAGE | LVIF_PARAM | LVIF_STATE;
    rowA.iItem = a;
    rowB.iItem = b;
    // Restricts which state bits travel with the row; those under 0x00F0 stay as they are.
    rowA.stateMask = rowB.stateMask = 0xFF0F;
    GetItem(&rowA);
    GetItem(&rowB);
    // Exchanging only the row numbers writes each record to the other row, so image, item data and
    // state follow the text.
    rowA.iItem = b;
    rowB.iItem = a;
    SetItem(&rowA);
    SetItem(&rowB);
}

// In-place quicksort on the cell texts; equal rows may change their relative order. For "c", "a",
// "b" ascending the pivot is "a": rows 0 and 1 are swapped, leaving lo = 1 and hi = 0, and the
// call for rows 1 to 2 then swaps "c" and "b". FALSE means there was nothing to sort: no header, a
// column out of range, or fewer than two rows.
BOOL CListCtrlEx::SortTextItems(int nCol, BOOL bAscending, int nLow, int nHigh) {
    CHeaderCtrl* header = GetHeaderCtrl();
    if (!header || nCol >= header->GetItemCount())
        return FALSE;
    if (nHigh == -1)
        nHigh = GetItemCount() - 1;
    if (nHigh <= nLow)
        return FALSE;
    int lo = nLow, hi = nHigh;
    // Held as text rather than as a row number, since the pivot's row may itself be swapped away.
    const CString pivot = GetItemText((nLow + nHigh) / 2, nCol);
    // Character codes decide, case-sensitively.
    auto less = [](const CString& a, const CString& b) { return std::strcmp(a, b) < 0; };
    // Each scan stops at the range's ends and at texts equal to the pivot. After a swap both marks
    // step inwards, so every pass makes progress and the two remaining ranges are smaller than the
    // original.
    while (lo <= hi) {
        if (bAscending) {
            while (lo < nHigh && less(GetItemText(lo, nCol), pivot))
                ++lo;
            while (hi > nLow && less(pivot, GetItemText(hi, nCol)))
                --hi;
        } else {
            while (lo < nHigh && less(pivot, GetItemText(lo, nCol)))
                ++lo;
            while (hi > nLow && less(GetItemText(hi, nCol), pivot))
                --hi;
        }
        if (lo <= hi) {
            // Swapping identical texts would not help the order and would cost many messages to
            // the control.
            if (GetItemText(lo, nCol) != GetItemText(hi, nCol))
                SwapRows(lo, hi);
            ++lo;
            --hi;
        }
    }
    if (nLow < hi)
        SortTextItems(nCol, bAscending, nLow, hi);
    if (lo < nHigh)
        SortTextItems(nCol, bAscending, lo, nHigh);
    return TRUE;
}

// A negative nCol sizes every column, otherwise just that one. Redrawing is off meanwhile because
// each column is resized three times.
void CListCtrlEx::AutoSizeColumns(int nCol) {
    SendMessage(WM_SETREDRAW, FALSE);
    CHeaderCtrl* header = GetHeaderCtrl();
    const int count = header ? header->GetItemCount() : 0;
    const int first = nCol < 0 ? 0 : nCol;
    const int last = nCol < 0 ? count - 1 : nCol;
    for (int col = first; col <= last; ++col) {
        SetColumnWidth(col, LVSCW_AUTOSIZE);
        const int widthA = GetColumnWidth(col);
        SetColumnWidth(col, LVSCW_AUTOSIZE_USEHEADER);
        const int widthB = GetColumnWidth(col);
        // Wide enough for both the contents and the header, and at least 65: widths of 40 and 58
        // give 65, while 90 and 70 give 90.
        const int width = std::max(widthA, widthB);
        SetColumnWidth(col, width <= 64 ? 65 : width);
    }
    SendMessage(WM_SETREDRAW, TRUE);
}
