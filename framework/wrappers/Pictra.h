// The thumbnail player control.
#pragma once

#include <afx.h>

#include "mfc/COleDispatchDriver.h"
#include "mfc/CWnd.h"

class CPictra : public CWnd {
    DECLARE_DYNCREATE(CPictra)

public:
    static const CLSID& GetClsid();
    // Creates the control by its class identifier; the class name and the context are not used.
    BOOL Create(LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd,
                UINT nID, CCreateContext* pContext = nullptr) override;

    CString GetFilename();
    void SetFilename(LPCTSTR newValue);
    LONG GetSelectedColor();
    void SetSelectedColor(LONG newValue);
    BOOL CanRender(LPCTSTR fileName);
    BOOL ShowFrame(double position);
    BOOL Play(BOOL bLoop);
    BOOL Pause();
    BOOL Stop();
    BOOL GetCurrentImage(LONG* width, LONG* height);
    void SetSelected(BOOL bSelected);
    void AboutBox();
};
