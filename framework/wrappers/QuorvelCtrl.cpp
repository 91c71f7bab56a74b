/*
 * Drives a hosted picture button through dispatch ids: pictures for its states, caption and tool
 * tip, colours, a dial range, and its check and enable state. Properties use ids 1 to 35 plus the
 * stock font and caption ids; ids 36 to 41 and the about box are method calls. Create must come
 * first, as the calls are answered by the control it hosts. Colours are split into 16-bit red,
 * green and blue channels with an id for each channel.
 */
#include "wrappers/QuorvelCtrl.h"

IMPLEMENT_DYNCREATE(CQuorvelCtrl, CWnd)

const CLSID& CQuorvelCtrl::GetClsid() {
    static const CLSID clsid = {0x55B0CBC3, 0x7548, 0x11D1, {0x84, 0xEC, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
    return clsid;
}

BOOL CQuorvelCtrl::Create(LPCSTR, LPCSTR lpszWindowName, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID,
                          CCreateContext*) {
    return CreateControl(GetClsid(), lpszWindowName, dwStyle, rect, pParentWnd, nID);
}

BOOL CQuorvelCtrl::GetUseCheckedPicture() {
    BOOL result = 0;
    // The helper turns the control's two-byte VARIANT_BOOL, with true as -1, into a BOOL, so the
    // address of a four-byte BOOL is right here.
    GetProperty(1, VT_BOOL, &result);
    return result;
}

void CQuorvelCtrl::SetUseCheckedPicture(BOOL newValue) {
    SetProperty(1, VT_BOOL, newValue);
}

BOOL CQuorvelCtrl::GetTwoState() {
    BOOL result = 0;
    GetProperty(2, VT_BOOL, &result);
    return result;
}

void CQuorvelCtrl::SetTwoState(BOOL newValue) {
    SetProperty(2, VT_BOOL, newValue);
}

short CQuorvelCtrl::GetTransparentRed() {
    short result = 0;
    // A short receives the channel because VT_I2 writes two bytes; a full channel of 255 fits a
    // signed 16-bit value.
    GetProperty(3, VT_I2, &result);
    return result;
}

void CQuorvelCtrl::SetTransparentRed(short newValue) {
    // The short is promoted to int in the variable argument list, and the VT_I2 tag tells the
    // helper to take it as 16 bits again.
    SetProperty(3, VT_I2, newValue);
}

short CQuorvelCtrl::GetTransparentGreen() {
    short result = 0;
    GetProperty(4, VT_I2, &result);
    return result;
}

void CQuorvelCtrl::SetTransparentGreen(short newValue) {
    SetProperty(4, VT_I2, newValue);
}

short CQuorvelCtrl::GetTransparentBlue() {
    short result = 0;
    GetProperty(5, VT_I2, &result);
    return result;
}

void CQuorvelCtrl::SetTransparentBlue(short newValue) {
    SetProperty(5, VT_I2, newValue);
}

BOOL CQuorvelCtrl::GetTransparent() {
    BOOL result = 0;
    GetProperty(6, VT_BOOL, &result);
    return result;
}

void CQuorvelCtrl::SetTransparent(BOOL newValue) {
    SetProperty(6, VT_BOOL, newValue);
}

short CQuorvelCtrl::GetTextRed() {
    short result = 0;
    // Ids 7, 8 and 9 hold red, green and blue in that order. Reading the whole colour takes three
    // calls, while SetTextColor writes it in one.
    GetProperty(7, VT_I2, &result);
    return result;
}

void CQuorvelCtrl::SetTextRed(short newValue) {
    SetProperty(7, VT_I2, newValue);
}

short CQuorvelCtrl::GetTextGreen() {
    short result = 0;
    GetProperty(8, VT_I2, &result);
    return result;
}

void CQuorvelCtrl::SetTextGreen(short newValue) {
    SetProperty(8, VT_I2, newValue);
}

short CQuorvelCtrl::GetTextBlue() {
    short result = 0;
    GetProperty(9, VT_I2, &result);
    return result;
}

void CQuorvelCtrl::SetTextBlue(short newValue) {
    SetProperty(9, VT_I2, newValue);
}

BOOL CQuorvelCtrl::GetFlag10() {
    BOOL result = 0;
    // Id 10 is a BOOL although its neighbours, 7 to 9 and 11 to 16, are 16-bit numbers, so the
    // type tag cannot be copied from the methods around it.
    GetProperty(10, VT_BOOL, &result);
    return result;
}

void CQuorvelCtrl::SetFlag10(BOOL newValue) {
    SetProperty(10, VT_BOOL, newValue);
}

short CQuorvelCtrl::GetSpare11() {
    short result = 0;
    // Ids 11 to 16 are VT_I2 throughout and pass through unchanged; the wrapper gives them no
    // meaning of its own.
    GetProperty(11, VT_I2, &result);
    return result;
}

void CQuorvelCtrl::SetSpare11(short newValue) {
    SetProperty(11, VT_I2, newValue);
}

short CQuorvelCtrl::GetSpare12() {
    short result = 0;
    GetProperty(12, VT_I2, &result);
    return result;
}

void CQuorvelCtrl::SetSpare12(short newValue) {
    SetProperty(12, VT_I2, newValue);
}

short CQuorvelCtrl::GetSpare13() {
    short result = 0;
    GetProperty(13, VT_I2, &result);
    return result;
}

void CQuorvelCtrl::SetSpare13(short newValue) {
    SetProperty(13, VT_I2, newValue);
}

short CQuorvelCtrl::GetSpare14() {
    short result = 0;
    GetProperty(14, VT_I2, &result);
    return result;
}

void CQuorvelCtrl::SetSpare14(short newValue) {
    SetProperty(14, VT_I2, newValue);
}

short CQuorvelCtrl::GetSpare15() {
    short result = 0;
    GetProperty(15, VT_I2, &result);
    return result;
}

void CQuorvelCtrl::SetSpare15(short newValue) {
    SetProperty(15, VT_I2, newValue);
}

short CQuorvelCtrl::GetSpare16() {
    short result = 0;
    GetProperty(16, VT_I2, &result);
    return result;
}

void CQuorvelCtrl::SetSpare16(short newValue) {
    SetProperty(16, VT_I2, newValue);
}

BOOL CQuorvelCtrl::GetShowToolTip() {
    BOOL result = 0;
    GetProperty(17, VT_BOOL, &result);
    return result;
}

void CQuorvelCtrl::SetShowToolTip(BOOL newValue) {
    SetProperty(17, VT_BOOL, newValue);
}

CString CQuorvelCtrl::GetToolTipText() {
    CString result;
    GetProperty(18, VT_BSTR, &result);
    return result;
}

void CQuorvelCtrl::SetToolTipText(LPCTSTR newValue) {
    SetProperty(18, VT_BSTR, newValue);
}

short CQuorvelCtrl::GetButtonType() {
    short result = 0;
    GetProperty(19, VT_I2, &result);
    return result;
}

void CQuorvelCtrl::SetButtonType(short newValue) {
    SetProperty(19, VT_I2, newValue);
}

BOOL CQuorvelCtrl::GetFlag20() {
    BOOL result = 0;
    GetProperty(20, VT_BOOL, &result);
    return result;
}

void CQuorvelCtrl::SetFlag20(BOOL newValue) {
    SetProperty(20, VT_BOOL, newValue);
}

short CQuorvelCtrl::GetDialStep() {
    short result = 0;
    GetProperty(21, VT_I2, &result);
    return result;
}

void CQuorvelCtrl::SetDialStep(short newValue) {
    // Step, minimum and maximum are ids 21, 22 and 23, written separately and not compared with
    // each other here. As 16-bit values they cannot go beyond -32768 to 32767: 40000 would become
    // -25536 on conversion to short.
    SetProperty(21, VT_I2, newValue);
}

short CQuorvelCtrl::GetDialMin() {
    short result = 0;
    GetProperty(22, VT_I2, &result);
    return result;
}

void CQuorvelCtrl::SetDialMin(short newValue) {
    SetProperty(22, VT_I2, newValue);
}

short CQuorvelCtrl::GetDialMax() {
    short result = 0;
    GetProperty(23, VT_I2, &result);
    return result;
}

void CQuorvelCtrl::SetDialMax(short newValue) {
    SetProperty(23, VT_I2, newValue);
}

short CQuorvelCtrl::GetText2Green() {
    short result = 0;
    // The second text colour is numbered green 24, red 25, blue 26, unlike the red, green, blue
    // order of ids 3 to 5 and 7 to 9. Assuming the usual order would swap two channels: a red of
    // 200 written to id 24 would set the green.
    GetProperty(24, VT_I2, &result);
    return result;
}

void CQuorvelCtrl::SetText2Green(short newValue) {
    SetProperty(24, VT_I2, newValue);
}

short CQuorvelCtrl::GetText2Red() {
    short result = 0;
    GetProperty(25, VT_I2, &result);
    return result;
}

void CQuorvelCtrl::SetText2Red(short newValue) {
    SetProperty(25, VT_I2, newValue);
}

short CQuorvelCtrl::GetText2Blue() {
    short result = 0;
    GetProperty(26, VT_I2, &result);
    return result;
}

void CQuorvelCtrl::SetText2Blue(short newValue) {
    SetProperty(26, VT_I2, newValue);
}

BOOL CQuorvelCtrl::GetAutoSize() {
    BOOL result = 0;
    GetProperty(27, VT_BOOL, &result);
    return result;
}

void CQuorvelCtrl::SetAutoSize(BOOL newValue) {
    SetProperty(27, VT_BOOL, newValue);
}

COleDispatchDriver CQuorvelCtrl::GetHotPicture() {
    LPDISPATCH result = nullptr;
    GetProperty(28, VT_DISPATCH, &result);
    // The control hands out a counted reference through the pointer. The driver built from it
    // releases it on destruction, so the same pointer must not be wrapped a second time.
    return COleDispatchDriver(result);
}

void CQuorvelCtrl::SetHotPicture(LPDISPATCH newValue) {
    // The interface pointer is only lent for this call: the method neither adds nor releases a
    // reference, so the caller still owns its own.
    SetProperty(28, VT_DISPATCH, newValue);
}

COleDispatchDriver CQuorvelCtrl::GetUpPicture() {
    // Null to begin with, so if the control returns no picture the driver holds a null pointer,
    // which callers have to test for before using it.
    LPDISPATCH result = nullptr;
    GetProperty(29, VT_DISPATCH, &result);
    return COleDispatchDriver(result);
}

void CQuorvelCtrl::SetUpPicture(LPDISPATCH newValue) {
    SetProperty(29, VT_DISPATCH, newValue);
}

COleDispatchDriver CQuorvelCtrl::GetDownPicture() {
    LPDISPATCH result = nullptr;
    GetProperty(30, VT_DISPATCH, &result);
    return COleDispatchDriver(result);
}

void CQuorvelCtrl::SetDownPicture(LPDISPATCH newValue) {
    SetProperty(30, VT_DISPATCH, newValue);
}

COleDispatchDriver CQuorvelCtrl::GetDisabledPicture() {
    LPDISPATCH result = nullptr;
    GetProperty(31, VT_DISPATCH, &result);
    return COleDispatchDriver(result);
}

void CQuorvelCtrl::SetDisabledPicture(LPDISPATCH newValue) {
    SetProperty(31, VT_DISPATCH, newValue);
}

COleDispatchDriver CQuorvelCtrl::GetSparePicture1() {
    LPDISPATCH result = nullptr;
    GetProperty(32, VT_DISPATCH, &result);
    return COleDispatchDriver(result);
}

void CQuorvelCtrl::SetSparePicture1(LPDISPATCH newValue) {
    SetProperty(32, VT_DISPATCH, newValue);
}

COleDispatchDriver CQuorvelCtrl::GetSparePicture2() {
    LPDISPATCH result = nullptr;
    GetProperty(33, VT_DISPATCH, &result);
    return COleDispatchDriver(result);
}

void CQuorvelCtrl::SetSparePicture2(LPDISPATCH newValue) {
    SetProperty(33, VT_DISPATCH, newValue);
}

COleDispatchDriver CQuorvelCtrl::GetDialPicture() {
    LPDISPATCH result = nullptr;
    GetProperty(34, VT_DISPATCH, &result);
    return COleDispatchDriver(result);
}

void CQuorvelCtrl::SetDialPicture(LPDISPATCH newValue) {
    SetProperty(34, VT_DISPATCH, newValue);
}

COleDispatchDriver CQuorvelCtrl::GetCheckedPicture() {
    LPDISPATCH result = nullptr;
    GetProperty(35, VT_DISPATCH, &result);
    return COleDispatchDriver(result);
}

void CQuorvelCtrl::SetCheckedPicture(LPDISPATCH newValue) {
    // Storing this picture does not write the UseCheckedPicture flag under id 1; the wrapper sets
    // the two separately.
    SetProperty(35, VT_DISPATCH, newValue);
}

COleDispatchDriver CQuorvelCtrl::GetFont() {
    LPDISPATCH result = nullptr;
    // -512 is the stock font id. The name hides CWnd::GetFont, which returns a CFont pointer, so a
    // caller wanting that one must qualify it with CWnd.
    GetProperty(-512, VT_DISPATCH, &result);
    return COleDispatchDriver(result);
}

void CQuorvelCtrl::SetFont(LPDISPATCH newValue) {
    SetProperty(-512, VT_DISPATCH, newValue);
}

CString CQuorvelCtrl::GetCaption() {
    CString result;
    GetProperty(-518, VT_BSTR, &result);
    return result;
}

void CQuorvelCtrl::SetCaption(LPCTSTR newValue) {
    SetProperty(-518, VT_BSTR, newValue);
}

void CQuorvelCtrl::SetCheck(BOOL bCheck) {
    static const BYTE params[] = VTS_BOOL;
    // The check state is written by method 36 and read by method 37, so it has no property id for
    // GetProperty or SetProperty.
    InvokeHelper(36, DISPATCH_METHOD, VT_EMPTY, nullptr, params, bCheck);
}

BOOL CQuorvelCtrl::GetCheck() {
    BOOL result = 0;
    static const BYTE params[] = "";
    InvokeHelper(37, DISPATCH_METHOD, VT_BOOL, &result, params);
    return result;
}

BOOL CQuorvelCtrl::Enable(BOOL bEnable) {
    BOOL result = 0;
    static const BYTE params[] = VTS_BOOL;
    // This goes to the control's method 38 and not through CWnd::EnableWindow; the BOOL handed
    // back is the control's own answer.
    InvokeHelper(38, DISPATCH_METHOD, VT_BOOL, &result, params, bEnable);
    return result;
}

BOOL CQuorvelCtrl::IsEnabled() {
    BOOL result = 0;
    static const BYTE params[] = "";
    InvokeHelper(39, DISPATCH_METHOD, VT_BOOL, &result, params);
    return result;
}

void CQuorvelCtrl::SetPressed(BOOL bPressed) {
    static const BYTE params[] = VTS_BOOL;
    InvokeHelper(40, DISPATCH_METHOD, VT_EMPTY, nullptr, params, bPressed);
}

void CQuorvelCtrl::SetTextColor(short red, short green, short blue) {
    // Three adjacent literals form one list of three 16-bit arguments, and the values must follow
    // in the same order: SetTextColor(255, 128, 0) sends red 255, green 128 and blue 0 in a single
    // call.
    static const BYTE params[] = VTS_I2 VTS_I2 VTS_I2;
    InvokeHelper(41, DISPATCH_METHOD, VT_EMPTY, nullptr, params, red, green, blue);
}

void CQuorvelCtrl::AboutBox() {
    static const BYTE params[] = "";
    // -552 is the stock about-box id; VT_EMPTY and the null pointer say that no result is wanted.
    InvokeHelper(-552, DISPATCH_METHOD, VT_EMPTY, nullptr, params);
}
