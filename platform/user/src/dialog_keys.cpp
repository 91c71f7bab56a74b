// The dialog keys: tab and group order, mnemonics and IsDialogMessageA.
#include "dialog_internal.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace telvio::user::dlg {

namespace {

// Turns keyboard messages into dialog actions. IsDialogMessageA accepts messages for the dialog or
// a window inside it, hands key presses to DialogKey and characters to Mnemonic, and dispatches
// whatever they leave. Its TRUE therefore means the message is used up, and the caller must not
// dispatch it again. Tab, arrow and mnemonic searches each build a fresh flat list of the controls
// and walk it in a circle, so changes of style or order count from the next key on.
DWORD StyleOf(HWND hwnd) {
    return static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
}

bool Usable(HWND hwnd) {
    const DWORD style = StyleOf(hwnd);
    return (style & WS_VISIBLE) && !(style & WS_DISABLED);
}

// The controls of a dialog in tab order; a visible, enabled child with WS_EX_CONTROLPARENT gives its own
// controls in its place.
void Collect(HWND parent, std::vector<HWND>& out) {
    for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        // A hidden or disabled container is listed as a single entry, which the Usable tests then
        // skip, so the controls inside it cannot be reached either.
        if ((GetWindowLongA(c, GWL_EXSTYLE) & WS_EX_CONTROLPARENT) && Usable(c))
            Collect(c, out);
        else
            out.push_back(c);
    }
}

// Collect for the tab and group walks: false when the dialog is no window (ERROR_INVALID_WINDOW_HANDLE) or has no
// controls.
bool CollectOfDialog(HWND dialog, std::vector<HWND>& out) {
    if (!IsWindow(dialog)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    Collect(dialog, out);
    return !out.empty();
}

// The position of control (or of the listed window that contains it) in the list; -1 when it is not there.
int IndexOf(const std::vector<HWND>& list, HWND control) {
    // Climbs from the window to its parents, so focus in the inner edit of a combo box counts as
    // focus on the combo box.
    for (HWND h = control; h; h = GetParent(h)) {
        auto it = std::find(list.begin(), list.end(), h);
        if (it != list.end())
            return static_cast<int>(it - list.begin());
        // For a window that is not a child, GetParent may answer with its owner, which lies
        // outside the dialog's tree.
        if (!(StyleOf(h) & WS_CHILD))
            break;
    }
    return -1;
}

// The mnemonic character of a control's text ("&x"; "&&" is a plain ampersand), 0 when none.
char MnemonicOf(HWND control) {
    char text[256];
    const int n = GetWindowTextA(control, text, sizeof(text));
    // Stops one short of the end, so a lone trailing ampersand gives no mnemonic. In "A && &B" the
    // pair is skipped as a whole and the answer is B.
    for (int i = 0; i + 1 < n; ++i) {
        if (text[i] != '&')
            continue;
        if (text[i + 1] == '&') {
            ++i;
            continue;
        }
        return text[i + 1];
    }
    return 0;
}

bool SameLetter(char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

// A push button is pressed without taking the focus; other buttons, such as check boxes and radio
// buttons, get the focus first.
void Click(HWND dialog, HWND button, UINT code) {
    if (code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) {
        SendMessageA(button, BM_CLICK, 0, 0);
        return;
    }
    FocusControl(dialog, button, false);
    SendMessageA(button, BM_CLICK, 0, 0);
}

// A mnemonic typed in the dialog: a labelled control takes the focus (after a label, the next tab stop), a
// button is pressed. True when some control had it.
bool Mnemonic(HWND dialog, HWND from, char ch) {
    std::vector<HWND> list;
    Collect(dialog, list);
    const int n = static_cast<int>(list.size());
    const int start = IndexOf(list, from);
    // Starts after the focused control and comes back to it last, so repeated presses cycle
    // through controls sharing a letter. With n = 5 and start = 3 the order is 4, 0, 1, 2, 3; a
    // start of -1 begins at 0.
    for (int k = 1; k <= n; ++k) {
        HWND c = list[static_cast<size_t>((start + k + n) % n)];
        if (!Usable(c))
            continue;
        const UINT code = DlgCodeOf(c, nullptr);
        // With SS_NOPREFIX the ampersand is ordinary text, so the label has no mnemonic.
        if ((code & DLGC_STATIC) && (StyleOf(c) & SS_NOPREFIX))
            continue;
        const char m = MnemonicOf(c);
        if (!m || !SameLetter(m, ch))
            continue;
        if (code & DLGC_STATIC) {
            HWND next = GetNextDlgTabItem(dialog, c, FALSE);
            if (next)
                FocusControl(dialog, next, true);
        } else if (code & (DLGC_BUTTON | DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON | DLGC_RADIOBUTTON)) {
            Click(dialog, c, code);
        } else {
            FocusControl(dialog, c, true);
        }
        return true;
    }
    return false;
}

void Command(HWND dialog, int id, HWND control) {
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(control));
}

// A focused push button takes precedence over the default id. If the button that would be chosen
// is disabled, the key is swallowed and no command is sent.
void Enter(HWND dialog, HWND focus, UINT code) {
    if ((code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) && focus != dialog) {
        if (IsWindowEnabled(focus))
            Command(dialog, GetDlgCtrlID(focus), focus);
        return;
    }
    const LRESULT def = SendMessageA(dialog, DM_GETDEFID, 0, 0);
    // The high word says whether a default id is set and the low word carries it. Without one the
    // command is IDOK, even when the dialog has no such control.
    if (HIWORD(def) != DC_HASDEFID) {
        Command(dialog, IDOK, GetDlgItem(dialog, IDOK));
        return;
    }
    HWND button = GetDlgItem(dialog, LOWORD(def));
    if (button && !IsWindowEnabled(button))
        return;
    Command(dialog, LOWORD(def), button);
}

// IDCANCEL is sent even if no control has that id, so a dialog without a Cancel button still hears
// of Escape; only a disabled button holds it back.
void Escape(HWND dialog) {
    HWND cancel = GetDlgItem(dialog, IDCANCEL);
    if (cancel && !IsWindowEnabled(cancel))
        return;
    Command(dialog, IDCANCEL, cancel);
}

// True when the key was the dialog's.
bool DialogKey(HWND dialog, const MSG& msg) {
    HWND focus = msg.hwnd;
    const UINT code = DlgCodeOf(focus, &msg);
    if (code & DLGC_WANTALLKEYS)
        return false;
    // With the focus on the dialog itself there is no starting control, so the walks begin at an
    // end of the list.
    HWND control = focus == dialog ? nullptr : focus;
    switch (msg.wParam) {
    case VK_TAB: {
        if (code & DLGC_WANTTAB)
            return false;
        HWND next = GetNextDlgTabItem(dialog, control, GetKeyState(VK_SHIFT) < 0);
        if (next)
            FocusControl(dialog, next, true);
        return true;
    }
    case VK_LEFT:
    case VK_UP:
    case VK_RIGHT:
    case VK_DOWN: {
        if (code & DLGC_WANTARROWS)
            return false;
        HWND next = GetNextDlgGroupItem(dialog, control, msg.wParam == VK_LEFT || msg.wParam == VK_UP);
        // A group with no other usable control returns the same one; the key is still consumed,
        // but nothing is clicked again.
        if (next && next != control) {
            FocusControl(dialog, next, true);
            // Arrow keys select automatic radio buttons as they move. The button type is a number
            // inside the style and not a single flag, hence the mask before comparing.
            if ((DlgCodeOf(next, nullptr) & DLGC_RADIOBUTTON) && (StyleOf(next) & BS_TYPEMASK) == BS_AUTORADIOBUTTON)
                SendMessageA(next, BM_CLICK, 0, 0);
        }
        return true;
    }
    case VK_RETURN:
        Enter(dialog, focus, code);
        return true;
    case VK_ESCAPE:
        Escape(dialog);
        return true;
    default:
        return false;
    }
}

} // namespace

} // namespace telvio::user::dlg

using namespace telvio::user;

HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
    std::vector<HWND> list;
    if (!dlg::CollectOfDialog(dialog, list))
        return nullptr;
    const int n = static_cast<int>(list.size());
    const int at = control ? dlg::IndexOf(list, control) : -1;
    for (int k = 1; k <= n; ++k) {
        int i = 0;
        // Without a start, forward begins at index 0 and backward at n - 1. Otherwise the second
        // "+ n" repairs C++'s negative remainder: at = 0 going back in a list of 5 gives -1, then
        // 4.
        if (at < 0)
            i = previous ? n - k : k - 1;
        else
            i = ((previous ? at - k : at + k) % n + n) % n;
        HWND c = list[static_cast<size_t>(i)];
        if (dlg::Usable(c) && (dlg::StyleOf(c) & WS_TABSTOP))
            return c;
    }
    // No usable tab stop anywhere: the answer is the starting control, or null if none was given.
    return control;
}

HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous) {
    std::vector<HWND> list;
    if (!dlg::CollectOfDialog(dialog, list))
        return nullptr;
    const int n = static_cast<int>(list.size());
    int at = control ? dlg::IndexOf(list, control) : 0;
    if (at < 0)
        at = 0;
    // A group runs from the nearest WS_GROUP control at or before this one up to the next
    // WS_GROUP. With the style on 0 and 3 in a list of 6, at = 4 gives start 3 and end 6.
    int start = at;
    while (start > 0 && !(dlg::StyleOf(list[static_cast<size_t>(start)]) & WS_GROUP))
        --start;
    int end = at + 1;
    while (end < n && !(dlg::StyleOf(list[static_cast<size_t>(end)]) & WS_GROUP))
        ++end;
    const int size = end - start;
    for (int k = 1; k < size; ++k) {
        // Going back by k is going forward by size - k, which avoids negative remainders. In the
        // group 3 to 5, back from 3 is offset 2, control 5.
        const int offset = ((at - start) + (previous ? size - k : k)) % size;
        HWND c = list[static_cast<size_t>(start + offset)];
        if (dlg::Usable(c))
            return c;
    }
    return control ? control : list[static_cast<size_t>(at)];
}

BOOL IsDialogMessageA(HWND dialog, LPMSG msg) {
    if (!msg || !dialog || !IsWindow(dialog))
        return FALSE;
    if (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd))
        return FALSE;
    switch (msg->message) {
    case WM_KEYDOWN:
        // A key taken here is not translated, so no WM_CHAR follows it. One that is left goes
        // through TranslateMessage, and its character comes back later as a possible mnemonic.
        if (dlg::DialogKey(dialog, *msg))
            return TRUE;
        break;
    case WM_CHAR: {
        const UINT code = dlg::DlgCodeOf(msg->hwnd, msg);
        const char ch = static_cast<char>(msg->wParam);
        // Controls that want characters keep them, so typing in an edit field does not press
        // buttons. Control codes below the space are no mnemonics.
        if ((code & (DLGC_WANTCHARS | DLGC_WANTALLKEYS)) || static_cast<unsigned char>(ch) < ' ')
            break;
        if (dlg::Mnemonic(dialog, msg->hwnd, ch))
            return TRUE;
        break;
    }
    // Characters typed with Alt skip the dialog code test, so mnemonics work even while an edit
    // field has the focus.
    case WM_SYSCHAR:
        if (dlg::Mnemonic(dialog, msg->hwnd, static_cast<char>(msg->wParam)))
            return TRUE;
        break;
    default:
        break;
    }
    TranslateMessage(msg);
    DispatchMessageA(msg);
    return TRUE;
}
