/*
 * Wraps the Windows edit control. Apart from creation and destruction, the methods turn into
 * window messages sent synchronously to m_hWnd, so text, selection, limits and undo state live in
 * the control and nothing is cached here. Text positions are zero-based character indexes, and the
 * end of a selection is the position after its last character.
 */
#include "mfc/CEdit.h"

#include <cstring>

IMPLEMENT_DYNAMIC(CEdit, CWnd)

CEdit::~CEdit() {
    DestroyWindow();
}

// "EDIT" is a window class the system registers itself, so no registration is needed first.
BOOL CEdit::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
    return CWnd::Create("EDIT", nullptr, dwStyle, rect, pParentWnd, nID);
}

// Both positions come packed in one value, start in the low word and end in the high word:
// characters 2 to 4 selected give 0x00050002. Positions above 65535 do not fit, so long texts need
// the overload with two references.
DWORD CEdit::GetSel() const {
    return static_cast<DWORD>(::SendMessageA(m_hWnd, EM_GETSEL, 0, 0));
}

void CEdit::GetSel(int& nStartChar, int& nEndChar) const {
    DWORD start = 0, end = 0;
    ::SendMessageA(m_hWnd, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    nStartChar = static_cast<int>(start);
    nEndChar = static_cast<int>(end);
}

void CEdit::SetSel(DWORD dwSelection, BOOL bNoScroll) {
    // The cast through short keeps the sign: 0xFFFF becomes -1, not 65535. So 0xFFFF0000 turns
    // into SetSel(0, -1), which selects the whole text.
    SetSel(static_cast<int>(static_cast<short>(LOWORD(dwSelection))),
           static_cast<int>(static_cast<short>(HIWORD(dwSelection))), bNoScroll);
}

void CEdit::SetSel(int nStartChar, int nEndChar, BOOL bNoScroll) {
    ::SendMessageA(m_hWnd, EM_SETSEL, static_cast<WPARAM>(nStartChar), nEndChar);
    // EM_SETSEL does not bring the caret into view by itself.
    if (!bNoScroll)
        ::SendMessageA(m_hWnd, EM_SCROLLCARET, 0, 0);
}

void CEdit::ReplaceSel(LPCTSTR lpszNewText, BOOL bCanUndo) {
    ::SendMessageA(m_hWnd, EM_REPLACESEL, bCanUndo, reinterpret_cast<LPARAM>(lpszNewText ? lpszNewText : ""));
}

// Limits what the user can type or paste; text already in the control is not shortened.
void CEdit::LimitText(int nChars) {
    ::SendMessageA(m_hWnd, EM_LIMITTEXT, static_cast<WPARAM>(nChars), 0);
}

void CEdit::SetLimitText(UINT nMax) {
    ::SendMessageA(m_hWnd, EM_SETLIMITTEXT, nMax, 0);
}

UINT CEdit::GetLimitText() const {
    return static_cast<UINT>(::SendMessageA(m_hWnd, EM_GETLIMITTEXT, 0, 0));
}

int CEdit::GetLineCount() const {
    return static_cast<int>(::SendMessageA(m_hWnd, EM_GETLINECOUNT, 0, 0));
}

// The control writes no terminator, and the buffer's first WORD must hold its size before the
// call. The overload below takes care of the size.
int CEdit::GetLine(int nIndex, LPTSTR lpszBuffer) const {
    return static_cast<int>(
        ::SendMessageA(m_hWnd, EM_GETLINE, static_cast<WPARAM>(nIndex), reinterpret_cast<LPARAM>(lpszBuffer)));
}

int CEdit::GetLine(int nIndex, LPTSTR lpszBuffer, int nMaxLength) const {
    if (!lpszBuffer || nMaxLength < 1)
        return 0;
    // EM_GETLINE reads the size from the buffer's first WORD, so a buffer of one character cannot hold it.
    if (nMaxLength < static_cast<int>(sizeof(WORD))) {
        lpszBuffer[0] = '\0';
        return 0;
    }
    // Clamped because a plain cast would wrap: 70000 would become 4464.
    WORD size = static_cast<WORD>(nMaxLength > 0xFFFF ? 0xFFFF : nMaxLength);
    std::memcpy(lpszBuffer, &size, sizeof size);
    int copied = GetLine(nIndex, lpszBuffer);
    // A line that fills the buffer stays unterminated, so callers must go by the returned count.
    // With nothing copied, this wipes the start of the size written above.
    if (copied < nMaxLength)
        lpszBuffer[copied] = '\0';
    return copied;
}

int CEdit::LineIndex(int nLine) const {
    return static_cast<int>(::SendMessageA(m_hWnd, EM_LINEINDEX, static_cast<WPARAM>(nLine), 0));
}

// EM_LINELENGTH takes the index of a character in the line, not a line number, so pass the result
// of LineIndex.
int CEdit::LineLength(int nLine) const {
    return static_cast<int>(::SendMessageA(m_hWnd, EM_LINELENGTH, static_cast<WPARAM>(nLine), 0));
}

int CEdit::LineFromChar(int nIndex) const {
    return static_cast<int>(::SendMessageA(m_hWnd, EM_LINEFROMCHAR, static_cast<WPARAM>(nIndex), 0));
}

BOOL CEdit::SetReadOnly(BOOL bReadOnly) {
    return static_cast<BOOL>(::SendMessageA(m_hWnd, EM_SETREADONLY, bReadOnly, 0));
}

// Going through BYTE keeps characters from 0x80 up from being sign-extended into a huge WPARAM.
void CEdit::SetPasswordChar(TCHAR ch) {
    ::SendMessageA(m_hWnd, EM_SETPASSWORDCHAR, static_cast<BYTE>(ch), 0);
}

TCHAR CEdit::GetPasswordChar() const {
    return static_cast<TCHAR>(::SendMessageA(m_hWnd, EM_GETPASSWORDCHAR, 0, 0));
}

BOOL CEdit::CanUndo() const {
    return static_cast<BOOL>(::SendMessageA(m_hWnd, EM_CANUNDO, 0, 0));
}

BOOL CEdit::Undo() {
    return static_cast<BOOL>(::SendMessageA(m_hWnd, EM_UNDO, 0, 0));
}

void CEdit::EmptyUndoBuffer() {
    ::SendMessageA(m_hWnd, EM_EMPTYUNDOBUFFER, 0, 0);
}

void CEdit::Cut() {
    ::SendMessageA(m_hWnd, WM_CUT, 0, 0);
}

void CEdit::Copy() {
    ::SendMessageA(m_hWnd, WM_COPY, 0, 0);
}

void CEdit::Paste() {
    ::SendMessageA(m_hWnd, WM_PASTE, 0, 0);
}

void CEdit::Clear() {
    ::SendMessageA(m_hWnd, WM_CLEAR, 0, 0);
}

BOOL CEdit::GetModify() const {
    return static_cast<BOOL>(::SendMessageA(m_hWnd, EM_GETMODIFY, 0, 0));
}

void CEdit::SetModify(BOOL bModified) {
    ::SendMessageA(m_hWnd, EM_SETMODIFY, bModified, 0);
}
