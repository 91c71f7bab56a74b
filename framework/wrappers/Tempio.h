// The time-entry control.
#pragma once

#include <afx.h>

#include "mfc/COleDispatchDriver.h"
#include "mfc/CWnd.h"

// Gives typed access to a time-entry control hosted in this window. The values live in the
// control, so Create has to succeed before they are read or set.
class CTempio : public CWnd {
    DECLARE_DYNCREATE(CTempio)

public:
    static const CLSID& GetClsid();
    // Creates the control by its class identifier; the class name and the context are not used.
    BOOL Create(LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd,
                UINT nID, CCreateContext* pContext = nullptr) override;

    // The wrapper returned holds the font's reference, so keep it alive as long as its raw pointer
    // is in use.
    COleDispatchDriver GetFont();
    void SetFont(LPDISPATCH newValue);
    LONG GetForeColor();
    void SetForeColor(LONG newValue);
    LONG GetBackColor();
    void SetBackColor(LONG newValue);
    CString GetCaption();
    void SetCaption(LPCTSTR newValue);
    LONG GetSideForeColor();
    void SetSideForeColor(LONG newValue);
    LONG GetSideBackColor();
    void SetSideBackColor(LONG newValue);
    LONG GetBorderColor();
    void SetBorderColor(LONG newValue);
    LONG GetFocusColor();
    void SetFocusColor(LONG newValue);
    short GetBorderSize();
    void SetBorderSize(short newValue);
    // The time has no combined accessor; read both parts to get it.
    short GetHours();
    void SetHours(short newValue);
    short GetMinutes();
    void SetMinutes(short newValue);
};
