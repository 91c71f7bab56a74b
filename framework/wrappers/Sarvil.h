// The time-shift bar control: buffer scale, live end, play position and a text.
#pragma once

#include <afx.h>

#include "mfc/COleDispatchDriver.h"
#include "mfc/CWnd.h"

class CSarvil : public CWnd {
    DECLARE_DYNCREATE(CSarvil)

public:
    static const CLSID& GetClsid();
    // Creates the control by its class identifier; the class name and the context are not used.
    BOOL Create(LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd,
                UINT nID, CCreateContext* pContext = nullptr) override;

    BOOL SetLivePosition(LONG position);
    BOOL SetStartPosition(LONG position);
    BOOL SetPlayPosition(LONG position);
    BOOL SetMaxTime(LONG length);
    void SetText(LPCTSTR text);
    LONG GetPositionAtCursor();
};
