/*
 * Shows and plays a file inside a hosted control. The file name and the selection colour are
 * properties; playback and frame requests are methods whose BOOL answer comes from the control.
 * Create must succeed before these calls, and CPictraEx builds on this class to hold a file name
 * before the window exists.
 */
#include "wrappers/Pictra.h"

IMPLEMENT_DYNCREATE(CPictra, CWnd)

const CLSID& CPictra::GetClsid() {
    static const CLSID clsid = {0x060AFB9A, 0xA78F, 0x11D1, {0x93, 0xFA, 0x00, 0x60, 0x08, 0x28, 0x64, 0x9D}};
    return clsid;
}

BOOL CPictra::Create(LPCSTR, LPCSTR lpszWindowName, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID,
                     CCreateContext*) {
    return CreateControl(GetClsid(), lpszWindowName, dwStyle, rect, pParentWnd, nID);
}

CString CPictra::GetFilename() {
    CString result;
    GetProperty(1, VT_BSTR, &result);
    return result;
}

void CPictra::SetFilename(LPCTSTR newValue) {
    SetProperty(1, VT_BSTR, newValue);
}

LONG CPictra::GetSelectedColor() {
    LONG result = 0;
    GetProperty(2, VT_I4, &result);
    return result;
}

void CPictra::SetSelectedColor(LONG newValue) {
    SetProperty(2, VT_I4, newValue);
}

BOOL CPictra::CanRender(LPCTSTR fileName) {
    BOOL result = 0;
    // The byte string lists the types of the arguments after it. The helper reads the variable
    // arguments by this list, so the two must agree in number, type and order.
    static const BYTE params[] = VTS_BSTR;
    InvokeHelper(3, DISPATCH_METHOD, VT_BOOL, &result, params, fileName);
    return result;
}

BOOL CPictra::ShowFrame(double position) {
    BOOL result = 0;
    static const BYTE params[] = VTS_R8;
    InvokeHelper(4, DISPATCH_METHOD, VT_BOOL, &result, params, position);
    return result;
}

BOOL CPictra::Play(BOOL bLoop) {
    BOOL result = 0;
    static const BYTE params[] = VTS_BOOL;
    InvokeHelper(5, DISPATCH_METHOD, VT_BOOL, &result, params, bLoop);
    return result;
}

BOOL CPictra::Pause() {
    BOOL result = 0;
    static const BYTE params[] = "";
    InvokeHelper(6, DISPATCH_METHOD, VT_BOOL, &result, params);
    return result;
}

BOOL CPictra::Stop() {
    BOOL result = 0;
    static const BYTE params[] = "";
    InvokeHelper(7, DISPATCH_METHOD, VT_BOOL, &result, params);
    return result;
}

BOOL CPictra::GetCurrentImage(LONG* width, LONG* height) {
    BOOL result = 0;
    static const BYTE params[] = VTS_PI4 VTS_PI4;
    // The two adjacent literals join into one list with two entries. VTS_PI4 passes the caller's
    // pointers themselves, so both must point to LONGs that the control can fill.
    InvokeHelper(8, DISPATCH_METHOD, VT_BOOL, &result, params, width, height);
    return result;
}

void CPictra::SetSelected(BOOL bSelected) {
    static const BYTE params[] = VTS_BOOL;
    // VT_EMPTY with a null result pointer means that no return value is expected.
    InvokeHelper(9, DISPATCH_METHOD, VT_EMPTY, nullptr, params, bSelected);
}

void CPictra::AboutBox() {
    static const BYTE params[] = "";
    InvokeHelper(-552, DISPATCH_METHOD, VT_EMPTY, nullptr, params);
}
