#include "captions/EditEx.h"

#include "mm/beep.h"

namespace {
constexpr UINT kBackspace = 8;
constexpr DWORD kBeepFrequency = 440, kBeepDuration = 100;
} // namespace

BEGIN_MESSAGE_MAP(CEditEx, CEdit)
ON_WM_CHAR()
END_MESSAGE_MAP()

CEditEx::CEditEx() = default;

CEditEx::~CEditEx() = default;

void CEditEx::SetAllowedChars(CString allowed) {
    m_strAllowed = allowed;
}

void CEditEx::OnChar(UINT nChar, UINT nRepCnt, UINT nFlags) {
    // A zero is no character of any set (Find would stop at the text's end).
    const bool allowed =
        nChar == kBackspace || (nChar != 0 && nChar <= 0xFF && m_strAllowed.Find(static_cast<TCHAR>(nChar)) >= 0);
    if (allowed) {
        CEdit::OnChar(nChar, nRepCnt, nFlags);
        return;
    }
    Beep(kBeepFrequency, kBeepDuration);
}
