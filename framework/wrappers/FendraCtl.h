// The edit control: an edit field over a background picture.
#pragma once

#include <afx.h>

#include "mfc/COleDispatchDriver.h"
#include "mfc/CWnd.h"

// Adds no data members: the state lives in the control, so two reads of the text can differ if the
// user types in between. GetFont and SetFont hide the CWnd functions of the same names, which deal
// in CFont objects instead of dispatch interfaces.
class CFendraCtl : public CWnd {
    DECLARE_DYNCREATE(CFendraCtl)

public:
    static const CLSID& GetClsid();
    // Creates the control by its class identifier; the class name and the context are not used.
    BOOL Create(LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd,
                UINT nID, CCreateContext* pContext = nullptr) override;

    LONG GetBackColor();
    void SetBackColor(LONG newValue);
    // The returned driver holds a reference to the font object and releases it when destroyed.
    COleDispatchDriver GetFont();
    void SetFont(LPDISPATCH newValue);
    LONG GetForeColor();
    void SetForeColor(LONG newValue);
    BOOL GetTabStop();
    void SetTabStop(BOOL newValue);
    COleDispatchDriver GetPicture();
    void SetPicture(LPDISPATCH newValue);
    CString GetText();
    void SetText(LPCTSTR newValue);
    void Refresh();
    LONG GetBorderColor();
    void SetBorderColor(LONG newValue);
    LONG GetAlignment();
    void SetAlignment(LONG newValue);
    LONG GetPasswordChar();
    void SetPasswordChar(LONG newValue);
    LONG GetMarginLeft();
    void SetMarginLeft(LONG newValue);
    LONG GetMarginTop();
    void SetMarginTop(LONG newValue);
    // Unlike TabStop, this crosses as a 32-bit VT_I4, so it is declared LONG and not BOOL.
    LONG GetReadOnly();
    void SetReadOnly(LONG newValue);
    LONG GetNumbersOnly();
    void SetNumbersOnly(LONG newValue);
    LONG GetModified();
    void SetModified(LONG newValue);
    void SelectAll();
    LONG GetUpperCase();
    void SetUpperCase(LONG newValue);
    LONG GetMaxLength();
    void SetMaxLength(LONG newValue);
};
