// CEdit: an "EDIT" control. Character positions are zero-based; -1 as an end means the end of the text.
#pragma once

#include "mfc/CWnd.h"

class CEdit : public CWnd {
    DECLARE_DYNAMIC(CEdit)
public:
    CEdit() = default;
    ~CEdit() override;

    using CWnd::Create;
    BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID);

    // Start in the low word, end in the high word.
    DWORD GetSel() const;
    void GetSel(int& nStartChar, int& nEndChar) const;
    // Selects and, unless bNoScroll, scrolls the caret into view.
    void SetSel(DWORD dwSelection, BOOL bNoScroll = FALSE);
    void SetSel(int nStartChar, int nEndChar, BOOL bNoScroll = FALSE);
    void ReplaceSel(LPCTSTR lpszNewText, BOOL bCanUndo = FALSE);

    // 0 lifts the limit to the largest the control takes.
    void LimitText(int nChars = 0);
    void SetLimitText(UINT nMax);
    UINT GetLimitText() const;

    int GetLineCount() const;
    // Copies line nIndex into the buffer without a terminator; the first WORD of lpszBuffer holds its size.
    // Returns the number of characters copied.
    int GetLine(int nIndex, LPTSTR lpszBuffer) const;
    // The same with the size given; the copy is terminated when there is room.
    int GetLine(int nIndex, LPTSTR lpszBuffer, int nMaxLength) const;
    int LineIndex(int nLine = -1) const;
    int LineLength(int nLine = -1) const;
    int LineFromChar(int nIndex = -1) const;

    BOOL SetReadOnly(BOOL bReadOnly = TRUE);
    // 0 shows the characters as they are.
    void SetPasswordChar(TCHAR ch);
    TCHAR GetPasswordChar() const;

    BOOL CanUndo() const;
    BOOL Undo();
    void EmptyUndoBuffer();
    void Cut();
    void Copy();
    void Paste();
    void Clear();

    BOOL GetModify() const;
    void SetModify(BOOL bModified = TRUE);
};
