/*
 * Hosts the slider as an ActiveX control and reaches its state through numbered dispatch
 * properties. Create makes the control from the class identifier, after which each getter and
 * setter pair uses one property number from 1 to 9. The class keeps no copy of a value, so each
 * read asks the control again.
 */
#include "wrappers/Raxen.h"

IMPLEMENT_DYNCREATE(CRaxen, CWnd)

const CLSID& CRaxen::GetClsid() {
    // A function-local static lives to the end of the program, so the returned reference stays
    // valid.
    static const CLSID clsid = {0x6C1E00E8, 0x09B2, 0x11D2, {0x93, 0xFA, 0x00, 0x60, 0x08, 0x28, 0x64, 0x9D}};
    return clsid;
}

BOOL CRaxen::Create(LPCSTR, LPCSTR lpszWindowName, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID,
                    CCreateContext*) {
    return CreateControl(GetClsid(), lpszWindowName, dwStyle, rect, pParentWnd, nID);
}

BOOL CRaxen::GetTiling() {
    BOOL result = 0;
    // The pointer is untyped, so VT_BOOL must match the BOOL variable; MFC converts from the
    // automation boolean.
    GetProperty(1, VT_BOOL, &result);
    return result;
}

void CRaxen::SetTiling(BOOL newValue) {
    SetProperty(1, VT_BOOL, newValue);
}

short CRaxen::GetSteps() {
    short result = 0;
    GetProperty(2, VT_I2, &result);
    return result;
}

void CRaxen::SetSteps(short newValue) {
    // A short widens to int in the variable argument list, and VT_I2 tells MFC to narrow it again.
    SetProperty(2, VT_I2, newValue);
}

short CRaxen::GetDistance2Edges() {
    short result = 0;
    GetProperty(3, VT_I2, &result);
    return result;
}

void CRaxen::SetDistance2Edges(short newValue) {
    SetProperty(3, VT_I2, newValue);
}

BOOL CRaxen::GetFireMsgOnRelease() {
    BOOL result = 0;
    GetProperty(4, VT_BOOL, &result);
    return result;
}

void CRaxen::SetFireMsgOnRelease(BOOL newValue) {
    SetProperty(4, VT_BOOL, newValue);
}

COleDispatchDriver CRaxen::GetBackgroundImage() {
    LPDISPATCH result = nullptr;
    GetProperty(5, VT_DISPATCH, &result);
    // The driver takes over the reference that the property call returned and releases it when
    // destroyed, so no Release belongs here.
    return COleDispatchDriver(result);
}

void CRaxen::SetBackgroundImage(LPDISPATCH newValue) {
    SetProperty(5, VT_DISPATCH, newValue);
}

COleDispatchDriver CRaxen::GetThumbUpImage() {
    LPDISPATCH result = nullptr;
    GetProperty(6, VT_DISPATCH, &result);
    return COleDispatchDriver(result);
}

void CRaxen::SetThumbUpImage(LPDISPATCH newValue) {
    SetProperty(6, VT_DISPATCH, newValue);
}

COleDispatchDriver CRaxen::GetThumbPushedImage() {
    LPDISPATCH result = nullptr;
    GetProperty(7, VT_DISPATCH, &result);
    return COleDispatchDriver(result);
}

void CRaxen::SetThumbPushedImage(LPDISPATCH newValue) {
    SetProperty(7, VT_DISPATCH, newValue);
}

COleDispatchDriver CRaxen::GetThumbFocusImage() {
    LPDISPATCH result = nullptr;
    GetProperty(8, VT_DISPATCH, &result);
    return COleDispatchDriver(result);
}

void CRaxen::SetThumbFocusImage(LPDISPATCH newValue) {
    SetProperty(8, VT_DISPATCH, newValue);
}

short CRaxen::GetCurrentPosition() {
    short result = 0;
    GetProperty(9, VT_I2, &result);
    return result;
}

void CRaxen::SetCurrentPosition(short newValue) {
    SetProperty(9, VT_I2, newValue);
}
