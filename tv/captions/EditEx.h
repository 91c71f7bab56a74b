// An edit control that takes only the characters of a set (and backspace); any other character is dropped with
// a beep. It is attached to an existing edit window by subclassing.
#pragma once

#include <afx.h>

#include "mfc/CEdit.h"
#include "mfc/CString.h"

class CEditEx : public CEdit {
public:
    CEditEx();
    ~CEditEx() override;

    void SetAllowedChars(CString allowed);

protected:
    afx_msg void OnChar(UINT nChar, UINT nRepCnt, UINT nFlags) override;
    // A paste keeps only the allowed characters of what it brings.
    afx_msg LRESULT OnPaste(WPARAM wParam, LPARAM lParam);
    DECLARE_MESSAGE_MAP()

private:
    bool IsAllowed(UINT nChar) const;

    CString m_strAllowed;
};
