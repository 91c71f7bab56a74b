/*
 * Controls a text label hosted as an ActiveX control: its caption, colours, alignment and wrapping
 * are written through dispatch ids, and the height of the text can be asked back. Create has to
 * succeed before the other calls, since the hosted control answers them and the wrapper itself
 * stores nothing.
 */
#include "wrappers/Lumeth.h"

IMPLEMENT_DYNCREATE(CLumeth, CWnd)

const CLSID& CLumeth::GetClsid() {
    static const CLSID clsid = {0x5C5C3E6C, 0xDDC5, 0x11D1, {0x93, 0x76, 0x00, 0xA0, 0x24, 0xD2, 0x4A, 0xFC}};
    return clsid;
}

BOOL CLumeth::Create(LPCSTR, LPCSTR lpszWindowName, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID,
                     CCreateContext*) {
    return CreateControl(GetClsid(), lpszWindowName, dwStyle, rect, pParentWnd, nID);
}

LONG CLumeth::GetForeColor() {
    LONG result = 0;
    GetProperty(-513, VT_I4, &result);
    return result;
}

void CLumeth::SetForeColor(LONG newValue) {
    SetProperty(-513, VT_I4, newValue);
}

CString CLumeth::GetCaption() {
    CString result;
    // -518 is the stock caption id, which CaptionOf in UikitBoxes.h uses by name as
    // DISPID_CAPTION; the edit control keeps its text under the stock text id -517 instead.
    GetProperty(-518, VT_BSTR, &result);
    return result;
}

void CLumeth::SetCaption(LPCTSTR newValue) {
    SetProperty(-518, VT_BSTR, newValue);
}

COleDispatchDriver CLumeth::GetFont() {
    LPDISPATCH result = nullptr;
    GetProperty(-512, VT_DISPATCH, &result);
    return COleDispatchDriver(result);
}

void CLumeth::SetFont(LPDISPATCH newValue) {
    SetProperty(-512, VT_DISPATCH, newValue);
}

BOOL CLumeth::GetTransparent() {
    BOOL result = 0;
    GetProperty(1, VT_BOOL, &result);
    return result;
}

void CLumeth::SetTransparent(BOOL newValue) {
    SetProperty(1, VT_BOOL, newValue);
}

LONG CLumeth::GetBackColor() {
    LONG result = 0;
    // The background colour has the control's own id 2 here, not the stock -501 used by
    // CFendraCtl, so ids cannot be copied between the wrappers.
    GetProperty(2, VT_I4, &result);
    return result;
}

void CLumeth::SetBackColor(LONG newValue) {
    SetProperty(2, VT_I4, newValue);
}

LONG CLumeth::GetAlignment() {
    LONG result = 0;
    GetProperty(3, VT_I4, &result);
    return result;
}

void CLumeth::SetAlignment(LONG newValue) {
    SetProperty(3, VT_I4, newValue);
}

LONG CLumeth::GetMargin() {
    LONG result = 0;
    GetProperty(4, VT_I4, &result);
    return result;
}

void CLumeth::SetMargin(LONG newValue) {
    SetProperty(4, VT_I4, newValue);
}

short CLumeth::GetVerticalAlignment() {
    short result = 0;
    // VT_I2 writes two bytes, which fits the short; the VT_I4 tag used in GetAlignment would write
    // past it.
    GetProperty(5, VT_I2, &result);
    return result;
}

void CLumeth::SetVerticalAlignment(short newValue) {
    SetProperty(5, VT_I2, newValue);
}

BOOL CLumeth::GetWordWrap() {
    BOOL result = 0;
    GetProperty(6, VT_BOOL, &result);
    return result;
}

void CLumeth::SetWordWrap(BOOL newValue) {
    SetProperty(6, VT_BOOL, newValue);
}

BOOL CLumeth::GetShadow() {
    BOOL result = 0;
    GetProperty(7, VT_BOOL, &result);
    return result;
}

void CLumeth::SetShadow(BOOL newValue) {
    SetProperty(7, VT_BOOL, newValue);
}

LONG CLumeth::GetTextHeight() {
    LONG result = 0;
    static const BYTE params[] = "";
    // The height is a method and not a property, so it has no setter; VT_I4 gives the return type
    // and must match the LONG.
    InvokeHelper(8, DISPATCH_METHOD, VT_I4, &result, params);
    return result;
}
