// The skinned slider control.
#pragma once

#include <afx.h>

#include "mfc/COleDispatchDriver.h"
#include "mfc/CWnd.h"

// Gives typed access to a slider control hosted in this window. Create has to succeed first,
// because the values live in the control and not in this class.
class CRaxen : public CWnd {
    DECLARE_DYNCREATE(CRaxen)

public:
    static const CLSID& GetClsid();
    // Creates the control by its class identifier; the class name and the context are not used.
    BOOL Create(LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd,
                UINT nID, CCreateContext* pContext = nullptr) override;

    BOOL GetTiling();
    void SetTiling(BOOL newValue);
    // Steps, edge distance and position are 16-bit, so a caller's larger value is cut down before
    // it reaches the control.
    short GetSteps();
    void SetSteps(short newValue);
    short GetDistance2Edges();
    void SetDistance2Edges(short newValue);
    BOOL GetFireMsgOnRelease();
    void SetFireMsgOnRelease(BOOL newValue);
    // Images come back in a wrapper that releases its reference, while the setters take a plain
    // dispatch pointer.
    COleDispatchDriver GetBackgroundImage();
    void SetBackgroundImage(LPDISPATCH newValue);
    COleDispatchDriver GetThumbUpImage();
    void SetThumbUpImage(LPDISPATCH newValue);
    COleDispatchDriver GetThumbPushedImage();
    void SetThumbPushedImage(LPDISPATCH newValue);
    COleDispatchDriver GetThumbFocusImage();
    void SetThumbFocusImage(LPDISPATCH newValue);
    short GetCurrentPosition();
    void SetCurrentPosition(short newValue);
};
