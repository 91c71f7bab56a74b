/*
 * Drives the level-bar ActiveX control from C++ by turning typed calls into dispatch calls on
 * numbered ids. Create hosts the control under the class id from GetClsid and has to succeed
 * first, because the getters and setters talk to that hosted control. The class keeps no copy of a
 * value: a getter asks the control again and a setter writes straight to it. The id and the VT_
 * type tag in a call must both match what the control publishes.
 */
#include "wrappers/Brisko.h"

IMPLEMENT_DYNCREATE(CBrisko, CWnd)

const CLSID& CBrisko::GetClsid() {
    static const CLSID clsid = {0x1337DC65, 0x80AA, 0x11D3, {0xAD, 0x51, 0x00, 0x60, 0x08, 0xAB, 0x36, 0xB5}};
    return clsid;
}

BOOL CBrisko::Create(LPCSTR, LPCSTR lpszWindowName, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID,
                     CCreateContext*) {
    return CreateControl(GetClsid(), lpszWindowName, dwStyle, rect, pParentWnd, nID);
}

float CBrisko::GetMax() {
    float result = 0;
    // VT_R4 stands for a 4-byte float, so the address must be that of a float; a double here would
    // be only half filled.
    GetProperty(1, VT_R4, &result);
    return result;
}

void CBrisko::SetMax(float newValue) {
    // In a variable argument list the float is promoted to double, and the VT_R4 tag tells the
    // helper to narrow it again.
    SetProperty(1, VT_R4, newValue);
}

float CBrisko::GetMin() {
    float result = 0;
    GetProperty(2, VT_R4, &result);
    return result;
}

void CBrisko::SetMin(float newValue) {
    SetProperty(2, VT_R4, newValue);
}

float CBrisko::GetThreshold1() {
    float result = 0;
    GetProperty(3, VT_R4, &result);
    return result;
}

void CBrisko::SetThreshold1(float newValue) {
    SetProperty(3, VT_R4, newValue);
}

float CBrisko::GetThreshold2() {
    float result = 0;
    GetProperty(4, VT_R4, &result);
    return result;
}

void CBrisko::SetThreshold2(float newValue) {
    SetProperty(4, VT_R4, newValue);
}

float CBrisko::GetValue() {
    float result = 0;
    GetProperty(5, VT_R4, &result);
    return result;
}

void CBrisko::SetValue(float newValue) {
    SetProperty(5, VT_R4, newValue);
}

LONG CBrisko::GetLowColor() {
    LONG result = 0;
    GetProperty(6, VT_I4, &result);
    return result;
}

void CBrisko::SetLowColor(LONG newValue) {
    SetProperty(6, VT_I4, newValue);
}

LONG CBrisko::GetMidColor() {
    LONG result = 0;
    GetProperty(7, VT_I4, &result);
    return result;
}

void CBrisko::SetMidColor(LONG newValue) {
    SetProperty(7, VT_I4, newValue);
}

LONG CBrisko::GetHighColor() {
    LONG result = 0;
    GetProperty(8, VT_I4, &result);
    return result;
}

void CBrisko::SetHighColor(LONG newValue) {
    SetProperty(8, VT_I4, newValue);
}

LONG CBrisko::GetTextColor() {
    LONG result = 0;
    GetProperty(9, VT_I4, &result);
    return result;
}

void CBrisko::SetTextColor(LONG newValue) {
    SetProperty(9, VT_I4, newValue);
}

CString CBrisko::GetText() {
    CString result;
    GetProperty(10, VT_BSTR, &result);
    return result;
}

void CBrisko::SetText(LPCTSTR newValue) {
    SetProperty(10, VT_BSTR, newValue);
}

LONG CBrisko::GetWarning() {
    LONG result = 0;
    GetProperty(11, VT_I4, &result);
    return result;
}

void CBrisko::SetWarning(LONG newValue) {
    SetProperty(11, VT_I4, newValue);
}

COleDispatchDriver CBrisko::GetFont() {
    LPDISPATCH result = nullptr;
    GetProperty(-512, VT_DISPATCH, &result);
    // The driver takes over the reference the control handed out and releases it on destruction,
    // so callers must not release it themselves.
    return COleDispatchDriver(result);
}

void CBrisko::SetFont(LPDISPATCH newValue) {
    SetProperty(-512, VT_DISPATCH, newValue);
}

void CBrisko::AboutBox() {
    static const BYTE params[] = "";
    InvokeHelper(-552, DISPATCH_METHOD, VT_EMPTY, nullptr, params);
}
