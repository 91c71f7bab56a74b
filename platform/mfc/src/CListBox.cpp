/*
 * Wraps the Windows list box: the methods send LB_ messages to m_hWnd and pass the control's
 * answer back, so errors mostly arrive as LB_ERR, which is -1. In the other direction,
 * OnChildNotify receives the owner-draw messages and hands them to virtual-style handlers such as
 * DrawItem, whose versions here do nothing. Text goes through TextParam, which replaces a null
 * pointer by an empty string.
 */
#include "mfc/CListBox.h"

IMPLEMENT_DYNAMIC(CListBox, CWnd)

namespace {

// An owner-drawn list without LBS_HASSTRINGS stores this pointer itself as the item's data instead
// of copying the text.
inline LPARAM TextParam(LPCTSTR text) {
    return reinterpret_cast<LPARAM>(text ? text : "");
}

} // namespace

CListBox::~CListBox() {
    DestroyWindow();
}

BOOL CListBox::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
    return CWnd::Create("LISTBOX", nullptr, dwStyle, rect, pParentWnd, nID);
}

int CListBox::GetCount() const {
    return static_cast<int>(::SendMessageA(m_hWnd, LB_GETCOUNT, 0, 0));
}

int CListBox::GetTopIndex() const {
    return static_cast<int>(::SendMessageA(m_hWnd, LB_GETTOPINDEX, 0, 0));
}

int CListBox::SetTopIndex(int nIndex) {
    return static_cast<int>(::SendMessageA(m_hWnd, LB_SETTOPINDEX, static_cast<WPARAM>(nIndex), 0));
}

int CListBox::GetHorizontalExtent() const {
    return static_cast<int>(::SendMessageA(m_hWnd, LB_GETHORIZONTALEXTENT, 0, 0));
}

void CListBox::SetHorizontalExtent(int cxExtent) {
    ::SendMessageA(m_hWnd, LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(cxExtent), 0);
}

// A bad index yields LB_ERR, which cannot be told apart from stored data of -1.
DWORD_PTR CListBox::GetItemData(int nIndex) const {
    return static_cast<DWORD_PTR>(::SendMessageA(m_hWnd, LB_GETITEMDATA, static_cast<WPARAM>(nIndex), 0));
}

int CListBox::SetItemData(int nIndex, DWORD_PTR dwItemData) {
    return static_cast<int>(
        ::SendMessageA(m_hWnd, LB_SETITEMDATA, static_cast<WPARAM>(nIndex), static_cast<LPARAM>(dwItemData)));
}

// Maps LB_ERR to null, so a null result means either a bad index or a null pointer stored for the
// item.
void* CListBox::GetItemDataPtr(int nIndex) const {
    LRESULT data = ::SendMessageA(m_hWnd, LB_GETITEMDATA, static_cast<WPARAM>(nIndex), 0);
    return data == LB_ERR ? nullptr : reinterpret_cast<void*>(data);
}

int CListBox::SetItemDataPtr(int nIndex, void* pData) {
    return SetItemData(nIndex, reinterpret_cast<DWORD_PTR>(pData));
}

int CListBox::GetItemRect(int nIndex, LPRECT lpRect) const {
    return static_cast<int>(
        ::SendMessageA(m_hWnd, LB_GETITEMRECT, static_cast<WPARAM>(nIndex), reinterpret_cast<LPARAM>(lpRect)));
}

// The index matters in lists with variable item heights; in others it should be 0.
int CListBox::GetItemHeight(int nIndex) const {
    return static_cast<int>(::SendMessageA(m_hWnd, LB_GETITEMHEIGHT, static_cast<WPARAM>(nIndex), 0));
}

int CListBox::SetItemHeight(int nIndex, UINT cyItemHeight) {
    return static_cast<int>(
        ::SendMessageA(m_hWnd, LB_SETITEMHEIGHT, static_cast<WPARAM>(nIndex), MAKELPARAM(cyItemHeight, 0)));
}

// The answer packs two values: 0x00010004 means item 4 is nearest and the point lies outside the
// client area. The index has 16 bits, so it cannot express items beyond 65535.
UINT CListBox::ItemFromPoint(CPoint pt, BOOL& bOutside) const {
    DWORD answer = static_cast<DWORD>(::SendMessageA(m_hWnd, LB_ITEMFROMPOINT, 0, MAKELPARAM(pt.x, pt.y)));
    bOutside = HIWORD(answer) != 0;
    return LOWORD(answer);
}

int CListBox::GetCurSel() const {
    return static_cast<int>(::SendMessageA(m_hWnd, LB_GETCURSEL, 0, 0));
}

// Passing -1 clears the selection, and the control then returns LB_ERR although nothing went
// wrong. Meant for single-selection lists; SetSel serves the multiple-selection ones.
int CListBox::SetCurSel(int nSelect) {
    return static_cast<int>(::SendMessageA(m_hWnd, LB_SETCURSEL, static_cast<WPARAM>(nSelect), 0));
}

int CListBox::GetSel(int nIndex) const {
    return static_cast<int>(::SendMessageA(m_hWnd, LB_GETSEL, static_cast<WPARAM>(nIndex), 0));
}

// This message takes the flag first and the index second, unlike its neighbours. An index of -1
// applies the flag to the whole list.
int CListBox::SetSel(int nIndex, BOOL bSelect) {
    return static_cast<int>(::SendMessageA(m_hWnd, LB_SETSEL, bSelect, nIndex));
}

int CListBox::GetSelCount() const {
    return static_cast<int>(::SendMessageA(m_hWnd, LB_GETSELCOUNT, 0, 0));
}

int CListBox::GetSelItems(int nMaxItems, LPINT rgIndex) const {
    return static_cast<int>(
        ::SendMessageA(m_hWnd, LB_GETSELITEMS, static_cast<WPARAM>(nMaxItems), reinterpret_cast<LPARAM>(rgIndex)));
}

// Expects nFirstItem to be below nLastItem. For items 2 to 5, selecting sends (2, 5) and
// deselecting sends (5, 2), so reversed arguments would do the opposite of bSelect.
int CListBox::SelItemRange(BOOL bSelect, int nFirstItem, int nLastItem) {
    if (bSelect)
        return static_cast<int>(::SendMessageA(m_hWnd, LB_SELITEMRANGEEX, static_cast<WPARAM>(nFirstItem), nLastItem));
    // LB_SELITEMRANGEEX deselects when the first index is the larger one.
    return static_cast<int>(::SendMessageA(m_hWnd, LB_SELITEMRANGEEX, static_cast<WPARAM>(nLastItem), nFirstItem));
}

int CListBox::GetCaretIndex() const {
    return static_cast<int>(::SendMessageA(m_hWnd, LB_GETCARETINDEX, 0, 0));
}

int CListBox::SetCaretIndex(int nIndex, BOOL bScroll) {
    // The message's flag means that a partly visible item is enough, hence the negation: with
    // bScroll set, the list scrolls until the item is fully visible.
    return static_cast<int>(::SendMessageA(m_hWnd, LB_SETCARETINDEX, static_cast<WPARAM>(nIndex), !bScroll));
}

int CListBox::GetAnchorIndex() const {
    return static_cast<int>(::SendMessageA(m_hWnd, LB_GETANCHORINDEX, 0, 0));
}

void CListBox::SetAnchorIndex(int nIndex) {
    ::SendMessageA(m_hWnd, LB_SETANCHORINDEX, static_cast<WPARAM>(nIndex), 0);
}

// The buffer must hold GetTextLen characters plus the terminator; the control is not told its
// size.
int CListBox::GetText(int nIndex, LPTSTR lpszBuffer) const {
    return static_cast<int>(
        ::SendMessageA(m_hWnd, LB_GETTEXT, static_cast<WPARAM>(nIndex), reinterpret_cast<LPARAM>(lpszBuffer)));
}

void CListBox::GetText(int nIndex, CString& rString) const {
    int length = GetTextLen(nIndex);
    if (length == LB_ERR) {
        rString.Empty();
        return;
    }
    // The reported length may exceed the real one, so the count actually copied decides the final
    // length.
    int copied = GetText(nIndex, rString.GetBuffer(length));
    // LB_ERR must not reach ReleaseBuffer, where -1 means to measure the string in a buffer that
    // may never have been filled.
    rString.ReleaseBuffer(copied == LB_ERR ? 0 : copied);
}

int CListBox::GetTextLen(int nIndex) const {
    return static_cast<int>(::SendMessageA(m_hWnd, LB_GETTEXTLEN, static_cast<WPARAM>(nIndex), 0));
}

// In a list with LBS_SORT the item goes to its sorted place, so use the returned index.
int CListBox::AddString(LPCTSTR lpszItem) {
    return static_cast<int>(::SendMessageA(m_hWnd, LB_ADDSTRING, 0, TextParam(lpszItem)));
}

int CListBox::DeleteString(UINT nIndex) {
    return static_cast<int>(::SendMessageA(m_hWnd, LB_DELETESTRING, nIndex, 0));
}

// An index of -1 appends, and the list is not sorted even with LBS_SORT.
int CListBox::InsertString(int nIndex, LPCTSTR lpszItem) {
    return static_cast<int>(::SendMessageA(m_hWnd, LB_INSERTSTRING, static_cast<WPARAM>(nIndex), TextParam(lpszItem)));
}

void CListBox::ResetContent() {
    ::SendMessageA(m_hWnd, LB_RESETCONTENT, 0, 0);
}

// Matches the beginning of an item without regard to case. The search starts after nStartAfter and
// wraps around; -1 starts at the top.
int CListBox::FindString(int nStartAfter, LPCTSTR lpszItem) const {
    return static_cast<int>(
        ::SendMessageA(m_hWnd, LB_FINDSTRING, static_cast<WPARAM>(nStartAfter), TextParam(lpszItem)));
}

int CListBox::FindStringExact(int nIndexStart, LPCTSTR lpszFind) const {
    return static_cast<int>(
        ::SendMessageA(m_hWnd, LB_FINDSTRINGEXACT, static_cast<WPARAM>(nIndexStart), TextParam(lpszFind)));
}

int CListBox::SelectString(int nStartAfter, LPCTSTR lpszItem) {
    return static_cast<int>(
        ::SendMessageA(m_hWnd, LB_SELECTSTRING, static_cast<WPARAM>(nStartAfter), TextParam(lpszItem)));
}

void CListBox::DrawItem(LPDRAWITEMSTRUCT) {}

void CListBox::MeasureItem(LPMEASUREITEMSTRUCT) {}

// Zero declares two items equal, so a sorted owner-drawn list without strings needs an override to
// get a real order.
int CListBox::CompareItem(LPCOMPAREITEMSTRUCT) {
    return 0;
}

void CListBox::DeleteItem(LPDELETEITEMSTRUCT) {}

// For the four messages handled, lParam points to the matching structure. The result is TRUE
// except for WM_COMPAREITEM, where the control needs the comparison value itself. Returning TRUE
// tells the caller that the message is dealt with.
BOOL CListBox::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pLResult) {
    LRESULT result = TRUE;
    switch (message) {
    case WM_DRAWITEM:
        DrawItem(reinterpret_cast<LPDRAWITEMSTRUCT>(lParam));
        break;
    case WM_MEASUREITEM:
        MeasureItem(reinterpret_cast<LPMEASUREITEMSTRUCT>(lParam));
        break;
    case WM_COMPAREITEM:
        result = CompareItem(reinterpret_cast<LPCOMPAREITEMSTRUCT>(lParam));
        break;
    case WM_DELETEITEM:
        DeleteItem(reinterpret_cast<LPDELETEITEMSTRUCT>(lParam));
        break;
    default:
        return CWnd::OnChildNotify(message, wParam, lParam, pLResult);
    }
    if (pLResult)
        *pLResult = result;
    return TRUE;
}
