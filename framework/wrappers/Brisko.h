// The level-bar control: a value on a scale with two marks, a text and a warning state.
#pragma once

#include <afx.h>

#include "mfc/COleDispatchDriver.h"
#include "mfc/CWnd.h"

class CBrisko : public CWnd {
    DECLARE_DYNCREATE(CBrisko)

public:
    static const CLSID& GetClsid();
    // Creates the control by its class identifier; the class name and the context are not used.
    BOOL Create(LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd,
                UINT nID, CCreateContext* pContext = nullptr) override;

    float GetMax();
    void SetMax(float newValue);
    float GetMin();
    void SetMin(float newValue);
    float GetThreshold1();
    void SetThreshold1(float newValue);
    float GetThreshold2();
    void SetThreshold2(float newValue);
    float GetValue();
    void SetValue(float newValue);
    LONG GetLowColor();
    void SetLowColor(LONG newValue);
    LONG GetMidColor();
    void SetMidColor(LONG newValue);
    LONG GetHighColor();
    void SetHighColor(LONG newValue);
    LONG GetTextColor();
    void SetTextColor(LONG newValue);
    CString GetText();
    void SetText(LPCTSTR newValue);
    LONG GetWarning();
    void SetWarning(LONG newValue);
    COleDispatchDriver GetFont();
    void SetFont(LPDISPATCH newValue);
    void AboutBox();
};
