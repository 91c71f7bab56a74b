/*
 * Draws a list box with a check box in front of each row and keeps the marks in checks_, which
 * runs parallel to the items. Adding and deleting strings shift the marks along with their rows;
 * checks_ may be shorter than the list, and rows past its end count as unchecked. WindowProc turns
 * a click on a box or the space bar into SetCheck and then tells the parent. Painting and hit
 * testing both get the box from CheckBox, so they agree on where it is.
 */
#include "mfc/CCheckListBox.h"

#include <algorithm>

IMPLEMENT_DYNAMIC(CCheckListBox, CListBox)

CCheckListBox::~CCheckListBox() {
    DestroyWindow();
}

BOOL CCheckListBox::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
    // DrawItem fetches its label with GetText, which needs LBS_HASSTRINGS in an owner-drawn list.
    dwStyle = (dwStyle & ~static_cast<DWORD>(LBS_OWNERDRAWVARIABLE)) | LBS_OWNERDRAWFIXED | LBS_HASSTRINGS;
    return CListBox::Create(dwStyle, rect, pParentWnd, nID);
}

// Other styles are ignored. With BS_CHECKBOX a click only notifies the parent, which has to call
// SetCheck itself.
void CCheckListBox::SetCheckStyle(UINT nStyle) {
    if (nStyle == BS_AUTOCHECKBOX || nStyle == BS_CHECKBOX)
        style_ = nStyle;
}

void CCheckListBox::SetCheck(int nIndex, int nCheck) {
    if (nIndex < 0 || nIndex >= GetCount())
        return;
    if (checks_.size() < static_cast<std::size_t>(GetCount()))
        checks_.resize(static_cast<std::size_t>(GetCount()), 0);
    // There is no third state: any value but 0 is stored as 1.
    checks_[static_cast<std::size_t>(nIndex)] = nCheck ? 1 : 0;
    RECT r;
    // No background erase is needed, as DrawItem fills the whole row.
    if (m_hWnd && GetItemRect(nIndex, &r) != LB_ERR)
        ::InvalidateRect(m_hWnd, &r, FALSE);
}

int CCheckListBox::GetCheck(int nIndex) const {
    if (nIndex < 0 || static_cast<std::size_t>(nIndex) >= checks_.size())
        return 0;
    return checks_[static_cast<std::size_t>(nIndex)];
}

int CCheckListBox::AddString(LPCTSTR lpszItem) {
    int at = CListBox::AddString(lpszItem);
    if (at >= 0) {
        // Pads first so that the insert position exists: with 2 marks and at = 5, the vector grows
        // to 5 and the new mark becomes the sixth.
        if (checks_.size() < static_cast<std::size_t>(at))
            checks_.resize(static_cast<std::size_t>(at), 0);
        // The list box chose this index; in a sorted list it can lie in the middle, and the marks
        // after it move down with their rows.
        checks_.insert(checks_.begin() + at, 0);
    }
    return at;
}

int CCheckListBox::InsertString(int nIndex, LPCTSTR lpszItem) {
    int at = CListBox::InsertString(nIndex, lpszItem);
    if (at >= 0) {
        if (checks_.size() < static_cast<std::size_t>(at))
            checks_.resize(static_cast<std::size_t>(at), 0);
        checks_.insert(checks_.begin() + at, 0);
    }
    return at;
}

int CCheckListBox::DeleteString(UINT nIndex) {
    int left = CListBox::DeleteString(nIndex);
    // The mark goes only if the row did, and a row without a stored mark has nothing to erase.
    if (left != LB_ERR && nIndex < checks_.size())
        checks_.erase(checks_.begin() + nIndex);
    return left;
}

void CCheckListBox::ResetContent() {
    CListBox::ResetContent();
    checks_.clear();
}

// The side is the row height less 4, kept between 7 and 13, and centred vertically: a 16-pixel row
// gives a 12-pixel box that starts 2 pixels down.
RECT CCheckListBox::CheckBox(const RECT& item) const {
    const int height = item.bottom - item.top;
    const int side = std::min(13, std::max(7, height - 4));
    const int top = item.top + (height - side) / 2;
    return RECT{item.left + 2, top, item.left + 2 + side, top + side};
}

void CCheckListBox::MeasureItem(LPMEASUREITEMSTRUCT lpMeasureItemStruct) {
    if (lpMeasureItemStruct && lpMeasureItemStruct->itemHeight < 16)
        lpMeasureItemStruct->itemHeight = 16;
}

void CCheckListBox::DrawItem(LPDRAWITEMSTRUCT d) {
    // Windows sends itemID -1 for an empty list, which the cast turns into a negative number.
    if (!d || static_cast<int>(d->itemID) < 0 || static_cast<int>(d->itemID) >= GetCount())
        return;
    HDC dc = d->hDC;
    const bool selected = d->itemState & ODS_SELECTED;
    RECT row = d->rcItem;
    RECT box = CheckBox(row);
    // The box keeps the window colour; the text part shows the selection.
    HBRUSH window = ::CreateSolidBrush(::GetSysColor(COLOR_WINDOW));
    ::FillRect(dc, &row, window);
    RECT text{box.right + 4, row.top, row.right, row.bottom};
    if (selected) {
        HBRUSH hl = ::CreateSolidBrush(::GetSysColor(COLOR_HIGHLIGHT));
        ::FillRect(dc, &text, hl);
        ::DeleteObject(hl);
    }
    ::FillRect(dc, &box, window);
    ::DeleteObject(window);
    HPEN frame = ::CreatePen(PS_SOLID, 1, ::GetSysColor(COLOR_WINDOWTEXT));
    // The old pen is selected again before frame is deleted, since a pen must not be deleted while
    // a DC holds it.
    HGDIOBJ oldPen = ::SelectObject(dc, frame);
    // With the null brush, Rectangle draws just the outline.
    HGDIOBJ oldBrush = ::SelectObject(dc, ::GetStockObject(NULL_BRUSH));
    ::Rectangle(dc, box.left, box.top, box.right, box.bottom);
    ::SelectObject(dc, oldBrush);
    if (GetCheck(static_cast<int>(d->itemID))) {
        // A tick two pixels thick: down from the left third, then up to the right.
        const int w = box.right - box.left;
        // In a 12-pixel box at (0,0) the three points are (2,5), (5,8) and (9,2).
        const int x0 = box.left + 2, y0 = box.top + w / 2 - 1;
        const int x1 = box.left + w / 2 - 1, y1 = box.bottom - 4;
        const int x2 = box.right - 3, y2 = box.top + 2;
        // The second pass runs one pixel lower. LineTo leaves out its end point, so the last
        // stroke aims one pixel beyond x2, y2.
        for (int k = 0; k < 2; ++k) {
            ::MoveToEx(dc, x0, y0 + k, nullptr);
            ::LineTo(dc, x1, y1 + k);
            ::LineTo(dc, x2 + 1, y2 + k - 1);
        }
    }
    ::SelectObject(dc, oldPen);
    ::DeleteObject(frame);
    CString label;
    GetText(static_cast<int>(d->itemID), label);
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, ::GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    RECT t = text;
    t.left += 2;
    ::DrawTextA(dc, static_cast<LPCSTR>(label), label.GetLength(), &t,
                DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    if (d->itemState & ODS_FOCUS)
        ::DrawFocusRect(dc, &text);
}

LRESULT CCheckListBox::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_LBUTTONDOWN || message == WM_LBUTTONDBLCLK) {
        // The casts to short keep negative coordinates negative.
        CPoint pt(static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam)));
        BOOL outside = TRUE;
        int index = static_cast<int>(ItemFromPoint(pt, outside));
        RECT item;
        if (!outside && GetItemRect(index, &item) != LB_ERR) {
            RECT box = CheckBox(item);
            // The gap left of the box and two pixels to its right also count as a hit.
            if (pt.x >= item.left && pt.x < box.right + 2) {
                ::SetFocus(m_hWnd);
                if (style_ == BS_AUTOCHECKBOX)
                    SetCheck(index, !GetCheck(index));
                // The base procedure does not see this click, so the focus and the usual list
                // notification are handled here; the selected row does not change.
                HWND parent = ::GetParent(m_hWnd);
                const WORD id = static_cast<WORD>(::GetDlgCtrlID(m_hWnd));
                if (parent && (GetStyle() & LBS_NOTIFY))
                    ::SendMessageA(parent, WM_COMMAND,
                                   MAKEWPARAM(id, message == WM_LBUTTONDBLCLK ? LBN_DBLCLK : LBN_SELCHANGE),
                                   reinterpret_cast<LPARAM>(m_hWnd));
                // Sent after SetCheck, so the parent's handler already reads the new mark, and
                // without regard to LBS_NOTIFY.
                if (parent)
                    ::SendMessageA(parent, WM_COMMAND, MAKEWPARAM(id, CLBN_CHKCHANGE),
                                   reinterpret_cast<LPARAM>(m_hWnd));
                return 0;
            }
        }
    }
    // In the BS_CHECKBOX style the space bar goes to the base class as an ordinary key.
    if (message == WM_KEYDOWN && wParam == VK_SPACE && style_ == BS_AUTOCHECKBOX) {
        int caret = GetCaretIndex();
        if (caret >= 0 && caret < GetCount()) {
            SetCheck(caret, !GetCheck(caret));
            HWND parent = ::GetParent(m_hWnd);
            if (parent)
                ::SendMessageA(parent, WM_COMMAND,
                               MAKEWPARAM(static_cast<WORD>(::GetDlgCtrlID(m_hWnd)), CLBN_CHKCHANGE),
                               reinterpret_cast<LPARAM>(m_hWnd));
            return 0;
        }
    }
    return CListBox::WindowProc(message, wParam, lParam);
}
