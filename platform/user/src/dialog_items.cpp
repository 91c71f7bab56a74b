// The control helpers of dialogs and dialog units.
#include "dialog_internal.h"

#include <cctype>
#include <cstdio>
#include <limits>
#include <string>

using namespace telvio::user;

// Converts dialog units to pixels and works with a dialog's controls by their ids. Unit conversion
// takes the base units from the dialog's record and measures a font when the record has none yet.
// The item calls look the control up with GetDlgItem and then go through its window text or the
// button messages, so the controls themselves hold the state. The integer pair formats and parses
// that same text.
BOOL MapDialogRect(HWND dialog, LPRECT rect) {
    dlg::DialogInfo info;
    if (!dlg::ReadInfo(dialog, &info)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (!rect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    SIZE units{info.unitX, info.unitY};
    if (units.cx <= 0 || units.cy <= 0)
        units = info.font ? dlg::BaseUnitsOf(info.font) : dlg::SystemBaseUnits();
    // Multiplies in 64 bits, so a large coordinate cannot overflow, and rounds halves away from
    // zero on both sides: 6 * 3 / 4 = 4.5 gives 5, and -6 gives -5.
    auto scale = [](LONG v, LONG num, LONG den) {
        const long long p = static_cast<long long>(v) * num;
        return static_cast<LONG>(p >= 0 ? (p + den / 2) / den : -((-p + den / 2) / den));
    };
    // Four horizontal units make one average character width and eight vertical units one
    // character height. With base units 6 by 13, x = 50 becomes 75 and y = 14 becomes 23 (22.75
    // rounded).
    rect->left = scale(rect->left, units.cx, 4);
    rect->right = scale(rect->right, units.cx, 4);
    rect->top = scale(rect->top, units.cy, 8);
    rect->bottom = scale(rect->bottom, units.cy, 8);
    return TRUE;
}

LONG GetDialogBaseUnits() {
    const SIZE units = dlg::SystemBaseUnits();
    return MAKELONG(units.cx, units.cy);
}

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
    HWND item = GetDlgItem(dialog, id);
    if (!item)
        return FALSE;
    return SetWindowTextA(item, text);
}

UINT GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int size) {
    HWND item = GetDlgItem(dialog, id);
    if (!item) {
        // A missing control leaves an empty string behind, so the caller never reads stale buffer
        // contents.
        if (buffer && size > 0)
            buffer[0] = 0;
        return 0;
    }
    return static_cast<UINT>(GetWindowTextA(item, buffer, size));
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned) {
    // The longest result, "-2147483648", takes 12 bytes with its terminator.
    char text[16];
    if (isSigned)
        std::snprintf(text, sizeof(text), "%d", static_cast<int>(value));
    else
        std::snprintf(text, sizeof(text), "%u", value);
    return SetDlgItemTextA(dialog, id, text);
}

// Accepts optional spaces, a sign, digits and trailing spaces, and nothing else. Since 0 is also a
// valid number, only translated tells a failure from a real zero.
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned) {
    if (translated)
        *translated = FALSE;
    HWND item = GetDlgItem(dialog, id);
    if (!item)
        return 0;
    const int length = GetWindowTextLengthA(item);
    std::string text(static_cast<size_t>(length) + 1, '\0');
    // Cuts the string to what was really copied, which drops the terminator and allows for a text
    // shorter than the length reported before.
    text.resize(static_cast<size_t>(GetWindowTextA(item, text.data(), length + 1)));
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    // An unsigned read does not step over the minus, so "-5" finds no digits and fails.
    if (i < text.size() && text[i] == '-' && isSigned) {
        negative = true;
        ++i;
    } else if (i < text.size() && text[i] == '+') {
        ++i;
    }
    const size_t digitsStart = i;
    unsigned long long value = 0;
    // The negative limit is one higher, so that "-2147483648" still parses.
    const unsigned long long limit =
        isSigned ? (negative ? 2147483648ull : 2147483647ull) : std::numeric_limits<UINT>::max();
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
        // Testing after every digit keeps value small enough that the next multiplication by ten
        // cannot overflow, however long the text is.
        if (value > limit)
            return 0;
        ++i;
    }
    if (i == digitsStart)
        return 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    if (i != text.size())
        return 0;
    if (translated)
        *translated = TRUE;
    // Negated in 64 bits, because 2147483648 does not fit an int before the sign is applied.
    if (negative)
        return static_cast<UINT>(-static_cast<long long>(value));
    return static_cast<UINT>(value);
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
    HWND item = GetDlgItem(dialog, id);
    if (!item)
        return FALSE;
    SendMessageA(item, BM_SETCHECK, check, 0);
    return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
    HWND item = GetDlgItem(dialog, id);
    return item ? static_cast<UINT>(SendMessageA(item, BM_GETCHECK, 0, 0)) : 0;
}

// Goes by id and not by position: direct children with ids from first to last, both included, are
// set or cleared. A check outside that range clears them all.
BOOL CheckRadioButton(HWND dialog, int first, int last, int check) {
    if (!IsWindow(dialog)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        const int id = GetDlgCtrlID(c);
        if (id >= first && id <= last)
            SendMessageA(c, BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
    }
    return TRUE;
}
