/*
 * Wraps the hosted edit control so that its text, look and input limits can be set with typed
 * calls. Two ranges of ids are in play: the negative ones are stock numbers that OLE defines for
 * things such as font and text, while the positive ones belong to this control. Calls go to the
 * live control, so Create comes first and nothing is cached in the wrapper. Properties pass
 * through GetProperty and SetProperty, the actions Refresh and SelectAll through InvokeHelper.
 */
#include "wrappers/FendraCtl.h"

// The second name must be the direct base from the class declaration, since run-time type checks
// climb this link. Dynamic creation also needs a default constructor, which the class has
// implicitly as long as no other constructor is declared.
IMPLEMENT_DYNCREATE(CFendraCtl, CWnd)

const CLSID& CFendraCtl::GetClsid() {
    static const CLSID clsid = {0xD26E46B0, 0xC3BE, 0x11D1, {0x93, 0x76, 0x00, 0xA0, 0x24, 0xD2, 0x4A, 0xFC}};
    return clsid;
}

BOOL CFendraCtl::Create(LPCSTR, LPCSTR lpszWindowName, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID,
                        CCreateContext*) {
    // No saved state or licence key is passed on, so the control starts from its own defaults
    // until the setters run.
    return CreateControl(GetClsid(), lpszWindowName, dwStyle, rect, pParentWnd, nID);
}

LONG CFendraCtl::GetBackColor() {
    LONG result = 0;
    GetProperty(-501, VT_I4, &result);
    return result;
}

void CFendraCtl::SetBackColor(LONG newValue) {
    SetProperty(-501, VT_I4, newValue);
}

COleDispatchDriver CFendraCtl::GetFont() {
    LPDISPATCH result = nullptr;
    GetProperty(-512, VT_DISPATCH, &result);
    return COleDispatchDriver(result);
}

void CFendraCtl::SetFont(LPDISPATCH newValue) {
    SetProperty(-512, VT_DISPATCH, newValue);
}

LONG CFendraCtl::GetForeColor() {
    LONG result = 0;
    GetProperty(-513, VT_I4, &result);
    return result;
}

void CFendraCtl::SetForeColor(LONG newValue) {
    SetProperty(-513, VT_I4, newValue);
}

BOOL CFendraCtl::GetTabStop() {
    BOOL result = 0;
    // VT_BOOL pairs with a four-byte BOOL here; the helper converts from the two-byte
    // VARIANT_BOOL, where true is -1.
    GetProperty(-516, VT_BOOL, &result);
    return result;
}

void CFendraCtl::SetTabStop(BOOL newValue) {
    SetProperty(-516, VT_BOOL, newValue);
}

COleDispatchDriver CFendraCtl::GetPicture() {
    // Starts as null, so a control that returns no picture gives the caller a driver around a null
    // pointer.
    LPDISPATCH result = nullptr;
    GetProperty(-523, VT_DISPATCH, &result);
    return COleDispatchDriver(result);
}

void CFendraCtl::SetPicture(LPDISPATCH newValue) {
    SetProperty(-523, VT_DISPATCH, newValue);
}

CString CFendraCtl::GetText() {
    CString result;
    // For VT_BSTR the helper fills a CString, not a raw BSTR, so there is no string to free here.
    GetProperty(-517, VT_BSTR, &result);
    return result;
}

void CFendraCtl::SetText(LPCTSTR newValue) {
    SetProperty(-517, VT_BSTR, newValue);
}

void CFendraCtl::Refresh() {
    static const BYTE params[] = "";
    InvokeHelper(-550, DISPATCH_METHOD, VT_EMPTY, nullptr, params);
}

LONG CFendraCtl::GetBorderColor() {
    LONG result = 0;
    GetProperty(1, VT_I4, &result);
    return result;
}

void CFendraCtl::SetBorderColor(LONG newValue) {
    SetProperty(1, VT_I4, newValue);
}

LONG CFendraCtl::GetAlignment() {
    LONG result = 0;
    GetProperty(2, VT_I4, &result);
    return result;
}

void CFendraCtl::SetAlignment(LONG newValue) {
    SetProperty(2, VT_I4, newValue);
}

LONG CFendraCtl::GetPasswordChar() {
    LONG result = 0;
    GetProperty(3, VT_I4, &result);
    return result;
}

void CFendraCtl::SetPasswordChar(LONG newValue) {
    SetProperty(3, VT_I4, newValue);
}

LONG CFendraCtl::GetMarginLeft() {
    LONG result = 0;
    GetProperty(4, VT_I4, &result);
    return result;
}

void CFendraCtl::SetMarginLeft(LONG newValue) {
    SetProperty(4, VT_I4, newValue);
}

LONG CFendraCtl::GetMarginTop() {
    LONG result = 0;
    GetProperty(5, VT_I4, &result);
    return result;
}

void CFendraCtl::SetMarginTop(LONG newValue) {
    SetProperty(5, VT_I4, newValue);
}

LONG CFendraCtl::GetReadOnly() {
    LONG result = 0;
    GetProperty(6, VT_I4, &result);
    return result;
}

void CFendraCtl::SetReadOnly(LONG newValue) {
    SetProperty(6, VT_I4, newValue);
}

LONG CFendraCtl::GetNumbersOnly() {
    LONG result = 0;
    GetProperty(7, VT_I4, &result);
    return result;
}

void CFendraCtl::SetNumbersOnly(LONG newValue) {
    SetProperty(7, VT_I4, newValue);
}

LONG CFendraCtl::GetModified() {
    LONG result = 0;
    GetProperty(8, VT_I4, &result);
    return result;
}

void CFendraCtl::SetModified(LONG newValue) {
    SetProperty(8, VT_I4, newValue);
}

void CFendraCtl::SelectAll() {
    static const BYTE params[] = "";
    // Id 9 is a method sitting between properties 8 and 10, so the property numbering skips it.
    InvokeHelper(9, DISPATCH_METHOD, VT_EMPTY, nullptr, params);
}

LONG CFendraCtl::GetUpperCase() {
    LONG result = 0;
    GetProperty(10, VT_I4, &result);
    return result;
}

void CFendraCtl::SetUpperCase(LONG newValue) {
    SetProperty(10, VT_I4, newValue);
}

LONG CFendraCtl::GetMaxLength() {
    LONG result = 0;
    GetProperty(11, VT_I4, &result);
    return result;
}

void CFendraCtl::SetMaxLength(LONG newValue) {
    SetProperty(11, VT_I4, newValue);
}
