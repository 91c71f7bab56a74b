/*
 * Wraps the Windows combo box control. Nearly every method sends one message to the window and
 * casts the answer, so errors reach the caller as CB_ERR (-1). In the other direction, owner-draw
 * requests come in through OnChildNotify, which unpacks them for the overridable item methods.
 */
#include "mfc/CComboBox.h"

IMPLEMENT_DYNAMIC(CComboBox, CWnd)

namespace {

// A null text is sent as an empty string, so the control is not handed a null pointer.
inline LPARAM TextParam(LPCTSTR text) {
    return reinterpret_cast<LPARAM>(text ? text : "");
}

} // namespace

// Destroying the window here, while the object is still a CComboBox, lets virtual calls made
// meanwhile reach this class.
CComboBox::~CComboBox() {
    DestroyWindow();
}

BOOL CComboBox::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
    return CWnd::Create("COMBOBOX", nullptr, dwStyle, rect, pParentWnd, nID);
}

int CComboBox::GetCount() const {
    return static_cast<int>(::SendMessageA(m_hWnd, CB_GETCOUNT, 0, 0));
}

int CComboBox::GetCurSel() const {
    return static_cast<int>(::SendMessageA(m_hWnd, CB_GETCURSEL, 0, 0));
}

// An index of -1 clears the selection, and the control answers CB_ERR for that as well.
int CComboBox::SetCurSel(int nSelect) {
    return static_cast<int>(::SendMessageA(m_hWnd, CB_SETCURSEL, static_cast<WPARAM>(nSelect), 0));
}

int CComboBox::GetTopIndex() const {
    return static_cast<int>(::SendMessageA(m_hWnd, CB_GETTOPINDEX, 0, 0));
}

int CComboBox::SetTopIndex(int nIndex) {
    return static_cast<int>(::SendMessageA(m_hWnd, CB_SETTOPINDEX, static_cast<WPARAM>(nIndex), 0));
}

// The start is in the low word and the end in the high word: a selection from 2 to 5 gives
// 0x00050002.
DWORD CComboBox::GetEditSel() const {
    return static_cast<DWORD>(::SendMessageA(m_hWnd, CB_GETEDITSEL, 0, 0));
}

// Both positions are cut to 16 bits. Start 0 with end -1 becomes 0xFFFF0000, which selects all the
// text.
BOOL CComboBox::SetEditSel(int nStartChar, int nEndChar) {
    return static_cast<BOOL>(::SendMessageA(m_hWnd, CB_SETEDITSEL, 0, MAKELPARAM(nStartChar, nEndChar)));
}

BOOL CComboBox::LimitText(int nMaxChars) {
    return static_cast<BOOL>(::SendMessageA(m_hWnd, CB_LIMITTEXT, static_cast<WPARAM>(nMaxChars), 0));
}

// An item whose stored value is -1 looks the same as a CB_ERR failure.
DWORD_PTR CComboBox::GetItemData(int nIndex) const {
    return static_cast<DWORD_PTR>(::SendMessageA(m_hWnd, CB_GETITEMDATA, static_cast<WPARAM>(nIndex), 0));
}

int CComboBox::SetItemData(int nIndex, DWORD_PTR dwItemData) {
    return static_cast<int>(
        ::SendMessageA(m_hWnd, CB_SETITEMDATA, static_cast<WPARAM>(nIndex), static_cast<LPARAM>(dwItemData)));
}

// CB_ERR becomes null, so callers do not get -1 as a pointer; a bad index and a stored null look
// alike.
void* CComboBox::GetItemDataPtr(int nIndex) const {
    LRESULT data = ::SendMessageA(m_hWnd, CB_GETITEMDATA, static_cast<WPARAM>(nIndex), 0);
    return data == CB_ERR ? nullptr : reinterpret_cast<void*>(data);
}

int CComboBox::SetItemDataPtr(int nIndex, void* pData) {
    return SetItemData(nIndex, reinterpret_cast<DWORD_PTR>(pData));
}

// Index -1 asks for the height of the selection field instead of a list item.
int CComboBox::GetItemHeight(int nIndex) const {
    return static_cast<int>(::SendMessageA(m_hWnd, CB_GETITEMHEIGHT, static_cast<WPARAM>(nIndex), 0));
}

int CComboBox::SetItemHeight(int nIndex, UINT cyItemHeight) {
    return static_cast<int>(
        ::SendMessageA(m_hWnd, CB_SETITEMHEIGHT, static_cast<WPARAM>(nIndex), MAKELPARAM(cyItemHeight, 0)));
}

// The buffer must hold GetLBTextLen characters plus the terminating null, as the message has no
// size argument.
int CComboBox::GetLBText(int nIndex, LPTSTR lpszText) const {
    return static_cast<int>(
        ::SendMessageA(m_hWnd, CB_GETLBTEXT, static_cast<WPARAM>(nIndex), reinterpret_cast<LPARAM>(lpszText)));
}

// Asks for the length first and then copies straight into the string's buffer: for "Red" it
// reserves 3 characters and sets the length to the 3 copied. A failure at either step leaves the
// string empty.
void CComboBox::GetLBText(int nIndex, CString& rString) const {
    int length = GetLBTextLen(nIndex);
    if (length == CB_ERR) {
        rString.Empty();
        return;
    }
    int copied = GetLBText(nIndex, rString.GetBuffer(length));
    rString.ReleaseBuffer(copied == CB_ERR ? 0 : copied);
}

int CComboBox::GetLBTextLen(int nIndex) const {
    return static_cast<int>(::SendMessageA(m_hWnd, CB_GETLBTEXTLEN, static_cast<WPARAM>(nIndex), 0));
}

void CComboBox::ShowDropDown(BOOL bShowIt) {
    ::SendMessageA(m_hWnd, CB_SHOWDROPDOWN, bShowIt, 0);
}

BOOL CComboBox::GetDroppedState() const {
    return static_cast<BOOL>(::SendMessageA(m_hWnd, CB_GETDROPPEDSTATE, 0, 0));
}

void CComboBox::GetDroppedControlRect(LPRECT lprect) const {
    ::SendMessageA(m_hWnd, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(lprect));
}

int CComboBox::AddString(LPCTSTR lpszString) {
    return static_cast<int>(::SendMessageA(m_hWnd, CB_ADDSTRING, 0, TextParam(lpszString)));
}

// Answers the number of items left; items behind the deleted one move down by one index.
int CComboBox::DeleteString(UINT nIndex) {
    return static_cast<int>(::SendMessageA(m_hWnd, CB_DELETESTRING, nIndex, 0));
}

// Index -1 appends. Unlike AddString, this does not sort the item in, even with CBS_SORT.
int CComboBox::InsertString(int nIndex, LPCTSTR lpszString) {
    return static_cast<int>(
        ::SendMessageA(m_hWnd, CB_INSERTSTRING, static_cast<WPARAM>(nIndex), TextParam(lpszString)));
}

void CComboBox::ResetContent() {
    ::SendMessageA(m_hWnd, CB_RESETCONTENT, 0, 0);
}

// Matches the beginning of an item without regard to case. The search starts behind nStartAfter
// and wraps around; -1 searches from the top.
int CComboBox::FindString(int nStartAfter, LPCTSTR lpszString) const {
    return static_cast<int>(
        ::SendMessageA(m_hWnd, CB_FINDSTRING, static_cast<WPARAM>(nStartAfter), TextParam(lpszString)));
}

int CComboBox::FindStringExact(int nIndexStart, LPCTSTR lpszFind) const {
    return static_cast<int>(
        ::SendMessageA(m_hWnd, CB_FINDSTRINGEXACT, static_cast<WPARAM>(nIndexStart), TextParam(lpszFind)));
}

// Searches like FindString and selects the match; without one the selection stays as it was.
int CComboBox::SelectString(int nStartAfter, LPCTSTR lpszString) {
    return static_cast<int>(
        ::SendMessageA(m_hWnd, CB_SELECTSTRING, static_cast<WPARAM>(nStartAfter), TextParam(lpszString)));
}

// The clipboard methods from here on work on the selection in the edit field, so they have no
// effect on a CBS_DROPDOWNLIST box.
void CComboBox::Clear() {
    ::SendMessageA(m_hWnd, WM_CLEAR, 0, 0);
}

void CComboBox::Copy() {
    ::SendMessageA(m_hWnd, WM_COPY, 0, 0);
}

void CComboBox::Cut() {
    ::SendMessageA(m_hWnd, WM_CUT, 0, 0);
}

void CComboBox::Paste() {
    ::SendMessageA(m_hWnd, WM_PASTE, 0, 0);
}

void CComboBox::DrawItem(LPDRAWITEMSTRUCT) {}

void CComboBox::MeasureItem(LPMEASUREITEMSTRUCT) {}

// Zero means equal. A sorted owner-draw box without strings needs an override to get an order.
int CComboBox::CompareItem(LPCOMPAREITEMSTRUCT) {
    return 0;
}

void CComboBox::DeleteItem(LPDELETEITEMSTRUCT) {}

BOOL CComboBox::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pLResult) {
    // TRUE is the answer for the draw, measure and delete messages; a comparison replaces it with
    // its own result.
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
