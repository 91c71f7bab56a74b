/*
 * Hosts the time-entry field as an ActiveX control and passes each property straight through to
 * it. Font, main colours and caption use the negative numbers that OLE reserves for stock
 * properties, while the control's own properties count up from 1. Nothing is cached or checked
 * here, so the control alone decides what a value does.
 */
#include "wrappers/Tempio.h"

IMPLEMENT_DYNCREATE(CTempio, CWnd)

const CLSID& CTempio::GetClsid() {
    static const CLSID clsid = {0x92B29D44, 0xCC7A, 0x11D0, {0x84, 0xEB, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
    return clsid;
}

BOOL CTempio::Create(LPCSTR, LPCSTR lpszWindowName, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID,
                     CCreateContext*) {
    return CreateControl(GetClsid(), lpszWindowName, dwStyle, rect, pParentWnd, nID);
}

COleDispatchDriver CTempio::GetFont() {
    LPDISPATCH result = nullptr;
    // The number must be the stock one the control answers to; a positive number would reach one
    // of its own properties.
    GetProperty(-512, VT_DISPATCH, &result);
    // The returned wrapper owns the reference and releases it.
    return COleDispatchDriver(result);
}

void CTempio::SetFont(LPDISPATCH newValue) {
    SetProperty(-512, VT_DISPATCH, newValue);
}

LONG CTempio::GetForeColor() {
    // A colour travels whole in one 32-bit value, unlike the split colours of the buttons control.
    LONG result = 0;
    GetProperty(-513, VT_I4, &result);
    return result;
}

void CTempio::SetForeColor(LONG newValue) {
    SetProperty(-513, VT_I4, newValue);
}

LONG CTempio::GetBackColor() {
    LONG result = 0;
    GetProperty(-501, VT_I4, &result);
    return result;
}

void CTempio::SetBackColor(LONG newValue) {
    SetProperty(-501, VT_I4, newValue);
}

CString CTempio::GetCaption() {
    CString result;
    // For VT_BSTR, MFC expects the address of a CString and fills it from the returned string, so
    // no BSTR has to be freed.
    GetProperty(-518, VT_BSTR, &result);
    return result;
}

void CTempio::SetCaption(LPCTSTR newValue) {
    SetProperty(-518, VT_BSTR, newValue);
}

LONG CTempio::GetSideForeColor() {
    LONG result = 0;
    GetProperty(1, VT_I4, &result);
    return result;
}

void CTempio::SetSideForeColor(LONG newValue) {
    SetProperty(1, VT_I4, newValue);
}

LONG CTempio::GetSideBackColor() {
    LONG result = 0;
    GetProperty(2, VT_I4, &result);
    return result;
}

void CTempio::SetSideBackColor(LONG newValue) {
    SetProperty(2, VT_I4, newValue);
}

LONG CTempio::GetBorderColor() {
    LONG result = 0;
    GetProperty(3, VT_I4, &result);
    return result;
}

void CTempio::SetBorderColor(LONG newValue) {
    SetProperty(3, VT_I4, newValue);
}

LONG CTempio::GetFocusColor() {
    LONG result = 0;
    GetProperty(4, VT_I4, &result);
    return result;
}

void CTempio::SetFocusColor(LONG newValue) {
    SetProperty(4, VT_I4, newValue);
}

short CTempio::GetBorderSize() {
    short result = 0;
    GetProperty(5, VT_I2, &result);
    return result;
}

void CTempio::SetBorderSize(short newValue) {
    SetProperty(5, VT_I2, newValue);
}

short CTempio::GetHours() {
    short result = 0;
    GetProperty(6, VT_I2, &result);
    return result;
}

void CTempio::SetHours(short newValue) {
    // Hours and minutes go in separate calls: setting 20:15 takes SetHours(20) and SetMinutes(15),
    // and no range is checked on the way.
    SetProperty(6, VT_I2, newValue);
}

short CTempio::GetMinutes() {
    short result = 0;
    GetProperty(7, VT_I2, &result);
    return result;
}

void CTempio::SetMinutes(short newValue) {
    SetProperty(7, VT_I2, newValue);
}
