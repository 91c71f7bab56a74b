// The DDV_ checks: while saving, a value outside its bounds tells the user the bounds and fails the exchange.
#include "mfc/CDataExchange.h"

#include "mfc/CWnd.h"

#include <cfloat>

namespace {

// The message box comes first because Fail does not return, so nothing placed after it would run.
[[noreturn]] void FailWith(CDataExchange* pDX, const CString& message) {
    AfxMessageBox(message, MB_OK | MB_ICONEXCLAMATION);
    pDX->Fail();
}

// The bounds go into the message as arguments, never as part of the format.
[[noreturn]] void FailRange(CDataExchange* pDX, LPCTSTR kind, const CString& minText, const CString& maxText) {
    CString message;
    // Varargs carry no type information, so the CString bounds are cast to plain pointers for %s.
    // Bounds 1 and 10 give "Please enter an integer between 1 and 10."
    message.Format("Please enter %s between %s and %s.", kind, static_cast<LPCTSTR>(minText),
                   static_cast<LPCTSTR>(maxText));
    FailWith(pDX, message);
}

// Taking long long lets one function print int, LONG, UINT and DWORD bounds: 4294967295 stays that
// number and does not turn into -1.
CString FormatInt(long long value) {
    CString text;
    text.Format("%lld", value);
    return text;
}

CString FormatReal(double value, int digits) {
    CString text;
    text.Format("%.*g", digits, value);
    return text;
}

} // namespace

// Works in both directions and relies on m_hWndLastControl, so it belongs directly after the DDX_
// call for the same control.
void DDV_MaxChars(CDataExchange* pDX, const CString& value, int nChars) {
    if (pDX->m_bSaveAndValidate) {
        if (value.GetLength() > nChars) {
            CString message;
            message.Format("Please enter no more than %s characters.", static_cast<LPCTSTR>(FormatInt(nChars)));
            FailWith(pDX, message);
        }
        return;
    }
    // Showing: the control itself keeps the user within the limit.
    HWND control = pDX->m_hWndLastControl;
    if (!control)
        return;
    // A longer class name is cut to 15 characters and then matches neither name below, so that
    // control simply gets no limit.
    char className[16] = {};
    ::GetClassNameA(control, className, sizeof className);
    if (CString(className).CompareNoCase("Edit") == 0)
        ::SendMessageA(control, EM_LIMITTEXT, static_cast<WPARAM>(nChars), 0);
    else if (CString(className).CompareNoCase("ComboBox") == 0)
        ::SendMessageA(control, CB_LIMITTEXT, static_cast<WPARAM>(nChars), 0);
}

void DDV_MinMaxInt(CDataExchange* pDX, int value, int minVal, int maxVal) {
    // Both bounds are allowed values: with 1 to 10, 10 passes and 11 fails. Nothing is checked
    // while showing.
    if (pDX->m_bSaveAndValidate && (value < minVal || value > maxVal))
        FailRange(pDX, "an integer", FormatInt(minVal), FormatInt(maxVal));
}

void DDV_MinMaxUInt(CDataExchange* pDX, UINT value, UINT minVal, UINT maxVal) {
    if (pDX->m_bSaveAndValidate && (value < minVal || value > maxVal))
        FailRange(pDX, "an integer", FormatInt(minVal), FormatInt(maxVal));
}

void DDV_MinMaxLong(CDataExchange* pDX, LONG value, LONG minVal, LONG maxVal) {
    if (pDX->m_bSaveAndValidate && (value < minVal || value > maxVal))
        FailRange(pDX, "an integer", FormatInt(minVal), FormatInt(maxVal));
}

void DDV_MinMaxDWord(CDataExchange* pDX, DWORD value, DWORD minVal, DWORD maxVal) {
    if (pDX->m_bSaveAndValidate && (value < minVal || value > maxVal))
        FailRange(pDX, "an integer", FormatInt(minVal), FormatInt(maxVal));
}

void DDV_MinMaxFloat(CDataExchange* pDX, float value, float minVal, float maxVal) {
    // The comparison stays in float. A typed 0.1 stored as 0.1f equals a bound of 0.1f, whereas
    // the double 0.1 is slightly smaller and would reject it as a maximum. FLT_DIG makes the
    // message show 0.1 and not 0.100000001.
    if (pDX->m_bSaveAndValidate && (value < minVal || value > maxVal))
        FailRange(pDX, "a number", FormatReal(minVal, FLT_DIG), FormatReal(maxVal, FLT_DIG));
}

void DDV_MinMaxDouble(CDataExchange* pDX, double value, double minVal, double maxVal) {
    if (pDX->m_bSaveAndValidate && (value < minVal || value > maxVal))
        FailRange(pDX, "a number", FormatReal(minVal, DBL_DIG), FormatReal(maxVal, DBL_DIG));
}
