// CRichEditCtrl: a "RICHEDIT" control of the rich-edit library, which the caller loads ("RichEd32.dll") before
// it creates one or a dialog that holds one.
#pragma once

#include "mfc/CWnd.h"

#include "user/richedit.h"

class CRichEditCtrl : public CWnd {
    DECLARE_DYNAMIC(CRichEditCtrl)
public:
    CRichEditCtrl() = default;
    ~CRichEditCtrl() override;

    using CWnd::Create;
    BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID);

    // nFormat SF_RTF or SF_TEXT; the callback is called until it gives no more bytes or fails. The number of
    // characters read.
    long StreamIn(int nFormat, EDITSTREAM& es);
    long GetTextLength() const;
    void SetSel(long nStartChar, long nEndChar);
    void GetSel(long& nStartChar, long& nEndChar) const;
    // The format of the selection's first character; the mask tells what holds over the whole selection.
    DWORD GetSelectionCharFormat(CHARFORMAT& cf) const;
    BOOL SetReadOnly(BOOL bReadOnly = TRUE);
    // The previous background colour.
    COLORREF SetBackgroundColor(BOOL bSysColor, COLORREF cr);
};
