/*
 * Filters what reaches an edit control against a set of characters: typing is checked one
 * character at a time before the control sees it, while a paste is let through first and then
 * trimmed by comparing the text before and after it.
 */
#include "captions/EditEx.h"

#include "mm/beep.h"

namespace {
constexpr UINT kBackspace = 8;
constexpr DWORD kBeepFrequency = 440, kBeepDuration = 100;
} // namespace

BEGIN_MESSAGE_MAP(CEditEx, CEdit)
ON_WM_CHAR()
ON_MESSAGE(WM_PASTE, OnPaste)
END_MESSAGE_MAP()

CEditEx::CEditEx() = default;

CEditEx::~CEditEx() = default;

void CEditEx::SetAllowedChars(CString allowed) {
    m_strAllowed = allowed;
}

// A zero is no character of any set (Find would stop at the text's end).
bool CEditEx::IsAllowed(UINT nChar) const {
    // The upper bound is tested before the cast: 0x141 narrowed to a char would become 0x41 and
    // pass as 'A'.
    return nChar != 0 && nChar <= 0xFF && m_strAllowed.Find(static_cast<TCHAR>(nChar)) >= 0;
}

void CEditEx::OnChar(UINT nChar, UINT nRepCnt, UINT nFlags) {
    if (nChar == kBackspace || IsAllowed(nChar)) {
        CEdit::OnChar(nChar, nRepCnt, nFlags);
        return;
    }
    Beep(kBeepFrequency, kBeepDuration);
}

LRESULT CEditEx::OnPaste(WPARAM, LPARAM) {
    CString before;
    GetWindowText(before);
    int start = 0, end = 0;
    GetSel(start, end);
    const LRESULT result = Default();
    CString after;
    GetWindowText(after);
    // With "abcd", "cd" selected and "x-1" pasted, 2 characters are kept and 3 of the new 5 are
    // inserted; they filter to "x1", giving "abx1".
    const int kept = before.GetLength() - (end - start);
    const int inserted = after.GetLength() - kept;
    if (inserted <= 0)
        return result;
    const CString pasted = after.Mid(start, inserted);
    CString filtered;
    for (int i = 0; i < pasted.GetLength(); ++i)
        if (IsAllowed(static_cast<unsigned char>(pasted[i])))
            filtered += pasted[i];
    if (filtered.GetLength() == pasted.GetLength())
        return result;
    SetWindowText(after.Left(start) + filtered + after.Mid(start + inserted));
    SetSel(start + filtered.GetLength(), start + filtered.GetLength());
    Beep(kBeepFrequency, kBeepDuration);
    return result;
}
