/*
 * Hosts the time-shift bar as an ActiveX control and drives it through dispatch methods numbered 1
 * to 6. The scale length and the positions go in as whole numbers, and the control answers with
 * whether it took them.
 */
#include "wrappers/Sarvil.h"

IMPLEMENT_DYNCREATE(CSarvil, CWnd)

const CLSID& CSarvil::GetClsid() {
    static const CLSID clsid = {0x615EFA85, 0x535F, 0x11D4, {0xAF, 0xEA, 0x00, 0xA0, 0x24, 0xEE, 0x38, 0x67}};
    return clsid;
}

BOOL CSarvil::Create(LPCSTR, LPCSTR lpszWindowName, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID,
                     CCreateContext*) {
    return CreateControl(GetClsid(), lpszWindowName, dwStyle, rect, pParentWnd, nID);
}

BOOL CSarvil::SetLivePosition(LONG position) {
    BOOL result = 0;
    // The VTS string describes the arguments that follow; it must agree with them in number and
    // type, as the compiler cannot check the variable list.
    static const BYTE params[] = VTS_I4;
    InvokeHelper(1, DISPATCH_METHOD, VT_BOOL, &result, params, position);
    return result;
}

BOOL CSarvil::SetStartPosition(LONG position) {
    BOOL result = 0;
    static const BYTE params[] = VTS_I4;
    InvokeHelper(2, DISPATCH_METHOD, VT_BOOL, &result, params, position);
    return result;
}

BOOL CSarvil::SetPlayPosition(LONG position) {
    BOOL result = 0;
    static const BYTE params[] = VTS_I4;
    // With a length of 600 the tests see 300 accepted and 601 refused, so the length should be set
    // first.
    InvokeHelper(3, DISPATCH_METHOD, VT_BOOL, &result, params, position);
    return result;
}

BOOL CSarvil::SetMaxTime(LONG length) {
    BOOL result = 0;
    static const BYTE params[] = VTS_I4;
    InvokeHelper(4, DISPATCH_METHOD, VT_BOOL, &result, params, length);
    return result;
}

void CSarvil::SetText(LPCTSTR text) {
    static const BYTE params[] = VTS_BSTR;
    // VT_EMPTY with a null pointer asks for no result; MFC turns the text into a BSTR for the
    // call.
    InvokeHelper(5, DISPATCH_METHOD, VT_EMPTY, nullptr, params, text);
}

LONG CSarvil::GetPositionAtCursor() {
    LONG result = 0;
    static const BYTE params[] = "";
    // Zero is a real position, so a cursor off the bar is told apart by -1, as the tests show.
    InvokeHelper(6, DISPATCH_METHOD, VT_I4, &result, params);
    return result;
}
