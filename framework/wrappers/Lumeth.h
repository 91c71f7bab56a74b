// The text control: a label in the control's font and colour.
#pragma once

#include <afx.h>

#include "mfc/COleDispatchDriver.h"
#include "mfc/CWnd.h"

class CLumeth : public CWnd {
    DECLARE_DYNCREATE(CLumeth)

public:
    static const CLSID& GetClsid();
    // Creates the control by its class identifier; the class name and the context are not used.
    BOOL Create(LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd,
                UINT nID, CCreateContext* pContext = nullptr) override;

    LONG GetForeColor();
    void SetForeColor(LONG newValue);
    CString GetCaption();
    void SetCaption(LPCTSTR newValue);
    COleDispatchDriver GetFont();
    void SetFont(LPDISPATCH newValue);
    BOOL GetTransparent();
    void SetTransparent(BOOL newValue);
    LONG GetBackColor();
    void SetBackColor(LONG newValue);
    LONG GetAlignment();
    void SetAlignment(LONG newValue);
    LONG GetMargin();
    void SetMargin(LONG newValue);
    short GetVerticalAlignment();
    void SetVerticalAlignment(short newValue);
    BOOL GetWordWrap();
    void SetWordWrap(BOOL newValue);
    BOOL GetShadow();
    void SetShadow(BOOL newValue);
    LONG GetTextHeight();
};
