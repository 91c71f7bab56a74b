// The DDX_ functions: members to controls (m_bSaveAndValidate FALSE) and back.
#include "mfc/CDataExchange.h"

#include "mfc/CNotSupportedException.h"
#include "mfc/CWnd.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Returns an empty string when the control has no text or the length query fails.
CString WindowText(HWND hWnd) {
    CString text;
    int length = ::GetWindowTextLengthA(hWnd);
    if (length > 0) {
        // The reported length excludes the terminator, hence length + 1. It may also be larger
        // than the real text, so ReleaseBuffer gets the count actually copied.
        int copied = ::GetWindowTextA(hWnd, text.GetBuffer(length), length + 1);
        text.ReleaseBuffer(copied < 0 ? 0 : copied);
    }
    return text;
}

// Sets the text only when it changes, so that the control neither flickers nor reports a change.
void SetWindowTextIfChanged(HWND hWnd, LPCTSTR text) {
    if (WindowText(hWnd).Compare(text) != 0)
        ::SetWindowTextA(hWnd, text);
}

// Line breaks do not count as blanks, so a number followed by one is refused by both parsers.
bool IsBlank(char ch) {
    return ch == ' ' || ch == '\t';
}

// A whole number with blanks around it and nothing else.
bool ParseInteger(const CString& text, bool allowSign, long long minValue, long long maxValue, long long& value) {
    const char* p = text;
    while (IsBlank(*p))
        ++p;
    // Without a sign allowed even "-0" is refused here, although its value would pass the range
    // check.
    if (!allowSign && *p == '-')
        return false;
    // strtoll skips leading white space of its own, line breaks included; this test makes the
    // number start exactly at p. Empty text also ends here.
    if (*p != '+' && *p != '-' && (*p < '0' || *p > '9'))
        return false;
    char* end = nullptr;
    // strtoll sets errno on overflow but never clears it, so an old ERANGE would otherwise reject
    // a good number.
    errno = 0;
    long long parsed = std::strtoll(p, &end, 10);
    // A lone "+" leaves end at p. A number too long for long long comes back clamped, and only
    // ERANGE tells it apart from a real value.
    if (end == p || errno == ERANGE)
        return false;
    while (IsBlank(*end))
        ++end;
    // Anything left after the trailing blanks rejects the text: "12 3" stops at the 3.
    if (*end != '\0' || parsed < minValue || parsed > maxValue)
        return false;
    // The output is written only on success, so a refused text leaves the caller's variable as it
    // was.
    value = parsed;
    return true;
}

// A decimal number ([sign] digits [. digits] [exponent]) with blanks around it; no hexadecimal, infinity or NaN.
bool ParseReal(const CString& text, double limit, double& value) {
    const char* p = text;
    while (IsBlank(*p))
        ++p;
    // The syntax is checked by hand before strtod sees it, because strtod also takes forms such as
    // "0x10", "inf" and "nan". Here "0x10" stops at the x and is refused.
    const char* q = p;
    if (*q == '+' || *q == '-')
        ++q;
    int digits = 0;
    while (*q >= '0' && *q <= '9')
        ++q, ++digits;
    if (*q == '.') {
        ++q;
        while (*q >= '0' && *q <= '9')
            ++q, ++digits;
    }
    // Digits on either side of the point are enough: "5." and ".5" pass, "." does not.
    if (digits == 0)
        return false;
    if (*q == 'e' || *q == 'E') {
        ++q;
        if (*q == '+' || *q == '-')
            ++q;
        // An exponent needs at least one digit. strtod would read "1e" as 1 and ignore the rest.
        if (*q < '0' || *q > '9')
            return false;
        while (*q >= '0' && *q <= '9')
            ++q;
    }
    // Marks the end of the number before the blanks are skipped, so that only the checked
    // characters are converted.
    const char* end = q;
    while (IsBlank(*q))
        ++q;
    if (*q != '\0')
        return false;
    double parsed = std::strtod(CString(p, static_cast<int>(end - p)), nullptr);
    // "1e999" becomes infinity and is refused. The limit catches values that are finite as a
    // double but too large for the target, such as 1e39 for a float.
    if (!std::isfinite(parsed) || std::fabs(parsed) > limit)
        return false;
    value = parsed;
    return true;
}

// Since this never returns, the callers can use the parsed value right after the check, and a
// refused entry leaves the member unchanged.
[[noreturn]] void FailWith(CDataExchange* pDX, LPCTSTR message) {
    AfxMessageBox(message, MB_OK | MB_ICONEXCLAMATION);
    pDX->Fail();
}

CString FormatReal(double value, int digits) {
    CString text;
    text.Format("%.*g", digits, value);
    return text;
}

// The combo type is a number in the two lowest style bits: simple is 1, drop-down 2, drop-down
// list 3. A plain bit test would match all three, so the masked value is compared as a whole.
bool IsDropDownList(HWND combo) {
    return (static_cast<DWORD>(::GetWindowLongA(combo, GWL_STYLE)) & 0x3) == CBS_DROPDOWNLIST;
}

// A combo with an edit field yields whatever was typed there, in the list or not. A drop-down list
// yields the text of its selected item, or an empty string when nothing is selected.
void SaveComboText(HWND combo, CString& value) {
    if (!IsDropDownList(combo)) {
        value = WindowText(combo);
        return;
    }
    int index = static_cast<int>(::SendMessageA(combo, CB_GETCURSEL, 0, 0));
    if (index == CB_ERR) {
        value.Empty();
        return;
    }
    int length = static_cast<int>(::SendMessageA(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0));
    if (length == CB_ERR) {
        value.Empty();
        return;
    }
    int copied = static_cast<int>(::SendMessageA(combo, CB_GETLBTEXT, static_cast<WPARAM>(index),
                                                 reinterpret_cast<LPARAM>(value.GetBuffer(length))));
    // The buffer must be released on failure too; a length of 0 then leaves the value empty.
    value.ReleaseBuffer(copied == CB_ERR ? 0 : copied);
}

} // namespace

void DDX_Text(CDataExchange* pDX, int nIDC, CString& value) {
    HWND control = pDX->PrepareEditCtrl(nIDC);
    if (pDX->m_bSaveAndValidate)
        value = WindowText(control);
    else
        SetWindowTextIfChanged(control, value);
}

// Parsing in long long lets 2147483648 reach the range check and be refused instead of wrapping to
// a negative int.
void DDX_Text(CDataExchange* pDX, int nIDC, int& value) {
    HWND control = pDX->PrepareEditCtrl(nIDC);
    if (pDX->m_bSaveAndValidate) {
        long long parsed = 0;
        if (!ParseInteger(WindowText(control), true, INT32_MIN, INT32_MAX, parsed))
            FailWith(pDX, "Please enter an integer.");
        value = static_cast<int>(parsed);
    } else {
        CString text;
        text.Format("%d", value);
        SetWindowTextIfChanged(control, text);
    }
}

// Accepts 0 to 4294967295; the range fits in long long, so the upper bound is compared exactly.
void DDX_Text(CDataExchange* pDX, int nIDC, UINT& value) {
    HWND control = pDX->PrepareEditCtrl(nIDC);
    if (pDX->m_bSaveAndValidate) {
        long long parsed = 0;
        if (!ParseInteger(WindowText(control), false, 0, UINT32_MAX, parsed))
            FailWith(pDX, "Please enter a positive integer.");
        value = static_cast<UINT>(parsed);
    } else {
        CString text;
        text.Format("%u", value);
        SetWindowTextIfChanged(control, text);
    }
}

void DDX_Text(CDataExchange* pDX, int nIDC, float& value) {
    HWND control = pDX->PrepareEditCtrl(nIDC);
    if (pDX->m_bSaveAndValidate) {
        double parsed = 0;
        // The FLT_MAX limit has to hold before the cast below, which is undefined for a double
        // outside the range of float.
        if (!ParseReal(WindowText(control), FLT_MAX, parsed))
            FailWith(pDX, "Please enter a number.");
        value = static_cast<float>(parsed);
    } else {
        // The comparison is by text, not by number: a field holding "1.50" is rewritten as "1.5"
        // when the value is 1.5.
        SetWindowTextIfChanged(control, FormatReal(value, FLT_DIG));
    }
}

void DDX_Text(CDataExchange* pDX, int nIDC, double& value) {
    HWND control = pDX->PrepareEditCtrl(nIDC);
    if (pDX->m_bSaveAndValidate) {
        double parsed = 0;
        if (!ParseReal(WindowText(control), DBL_MAX, parsed))
            FailWith(pDX, "Please enter a number.");
        value = parsed;
    } else {
        SetWindowTextIfChanged(control, FormatReal(value, DBL_DIG));
    }
}

// The value is the button's check state itself: 0 unchecked, 1 checked, 2 indeterminate for a
// three-state box.
void DDX_Check(CDataExchange* pDX, int nIDC, int& value) {
    HWND control = pDX->PrepareCtrl(nIDC);
    if (pDX->m_bSaveAndValidate)
        value = static_cast<int>(::SendMessageA(control, BM_GETCHECK, 0, 0));
    else
        ::SendMessageA(control, BM_SETCHECK, static_cast<WPARAM>(value), 0);
}

// The value is the position of the checked button among the radio buttons of the group, or -1 when
// none is checked. nIDC must name the first button, as the walk only goes forward.
void DDX_Radio(CDataExchange* pDX, int nIDC, int& value) {
    HWND control = pDX->PrepareCtrl(nIDC);
    if (pDX->m_bSaveAndValidate)
        value = -1;
    int index = 0;
    // The group runs from nIDC to the next control that starts a group.
    do {
        // Other controls inside the group are passed over without taking an index: radio, label,
        // radio gives the buttons 0 and 1.
        if (::SendMessageA(control, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON) {
            if (pDX->m_bSaveAndValidate) {
                if (::SendMessageA(control, BM_GETCHECK, 0, 0) != BST_UNCHECKED)
                    value = index;
            } else {
                ::SendMessageA(control, BM_SETCHECK, index == value ? BST_CHECKED : BST_UNCHECKED, 0);
            }
            ++index;
        }
        // Stepping on before the style test matters, since the first button normally carries
        // WS_GROUP itself and would end the loop at once. The walk follows the window order, so
        // reordering the controls changes the indices.
        control = ::GetWindow(control, GW_HWNDNEXT);
    } while (control && !(::GetWindowLongA(control, GWL_STYLE) & WS_GROUP));
}

// Binds the CWnd once, whichever the direction. Later exchanges return at the first test, so a
// control is not subclassed twice.
void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl) {
    if (rControl.m_hWnd)
        return;
    HWND control = pDX->PrepareCtrl(nIDC);
    // An ActiveX control of the template already has its own object: the wrapper reaches it through its site.
    rControl.AttachControlSite(pDX->m_pDlgWnd, nIDC);
    if (rControl.m_hWnd)
        return;
    if (!rControl.SubclassWindow(control))
        AfxThrowNotSupportedException();
}

// No selection is -1 in both directions: LB_GETCURSEL returns it, and setting it clears the
// selection.
void DDX_LBIndex(CDataExchange* pDX, int nIDC, int& index) {
    HWND control = pDX->PrepareCtrl(nIDC);
    if (pDX->m_bSaveAndValidate)
        index = static_cast<int>(::SendMessageA(control, LB_GETCURSEL, 0, 0));
    else
        ::SendMessageA(control, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

void DDX_LBString(CDataExchange* pDX, int nIDC, CString& value) {
    HWND control = pDX->PrepareCtrl(nIDC);
    if (pDX->m_bSaveAndValidate) {
        int index = static_cast<int>(::SendMessageA(control, LB_GETCURSEL, 0, 0));
        // The length is asked for only with a valid index; no selection and a failed length query
        // both end as an empty value.
        int length = index == LB_ERR
                         ? LB_ERR
                         : static_cast<int>(::SendMessageA(control, LB_GETTEXTLEN, static_cast<WPARAM>(index), 0));
        if (length == LB_ERR) {
            value.Empty();
            return;
        }
        int copied = static_cast<int>(::SendMessageA(control, LB_GETTEXT, static_cast<WPARAM>(index),
                                                     reinterpret_cast<LPARAM>(value.GetBuffer(length))));
        value.ReleaseBuffer(copied == LB_ERR ? 0 : copied);
    } else {
        // A value that is no item keeps the selection the list has.
        ::SendMessageA(control, LB_SELECTSTRING, static_cast<WPARAM>(-1),
                       reinterpret_cast<LPARAM>(static_cast<LPCTSTR>(value)));
    }
}

void DDX_CBIndex(CDataExchange* pDX, int nIDC, int& index) {
    HWND control = pDX->PrepareCtrl(nIDC);
    if (pDX->m_bSaveAndValidate)
        index = static_cast<int>(::SendMessageA(control, CB_GETCURSEL, 0, 0));
    else
        ::SendMessageA(control, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

// Showing matches by prefix and ignores case, so "Re" can select "Red". If no item matches, the
// text goes into the edit field, while a drop-down list keeps its selection.
void DDX_CBString(CDataExchange* pDX, int nIDC, CString& value) {
    HWND control = pDX->PrepareCtrl(nIDC);
    if (pDX->m_bSaveAndValidate) {
        SaveComboText(control, value);
        return;
    }
    if (::SendMessageA(control, CB_SELECTSTRING, static_cast<WPARAM>(-1),
                       reinterpret_cast<LPARAM>(static_cast<LPCTSTR>(value))) == CB_ERR &&
        !IsDropDownList(control))
        SetWindowTextIfChanged(control, value);
}

// Differs from DDX_CBString only in showing: the whole item must match, apart from case, so "Re"
// does not select "Red".
void DDX_CBStringExact(CDataExchange* pDX, int nIDC, CString& value) {
    HWND control = pDX->PrepareCtrl(nIDC);
    if (pDX->m_bSaveAndValidate) {
        SaveComboText(control, value);
        return;
    }
    int index = static_cast<int>(::SendMessageA(control, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                                reinterpret_cast<LPARAM>(static_cast<LPCTSTR>(value))));
    if (index != CB_ERR)
        ::SendMessageA(control, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    else if (!IsDropDownList(control))
        SetWindowTextIfChanged(control, value);
}

// Only the position is exchanged. The dialog must set the scroll range beforehand, because Windows
// forces the position into the current range.
void DDX_Scroll(CDataExchange* pDX, int nIDC, int& value) {
    HWND control = pDX->PrepareCtrl(nIDC);
    if (pDX->m_bSaveAndValidate)
        value = ::GetScrollPos(control, SB_CTL);
    else
        ::SetScrollPos(control, SB_CTL, value, TRUE);
}
