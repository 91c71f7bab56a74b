// MessageBoxA: a plain modal dialog window with the text and the buttons of the box type.
//
// Enter presses the focused push button (the default one until the focus moves), Esc answers Cancel, or No when
// there is no Cancel (OK for a box with OK alone); Tab and the arrow keys move between the buttons. When no one
// sees the process's windows the box is not made: it is told on stderr and takes its default button's answer.
#include "modal_loop.h"
#include "user/modal.h"
#include "user/testhooks_user.h"
#include "win32/debug.h"
#include "wm.h"
#include "xproc_shared.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace telvio::user {

namespace {

// While set, SomeoneSeesWindows answers true without asking the display.
std::atomic<bool> g_seenForTesting{false};
// Null until SetDisplayShowsWindows installs a callback; with none installed, the display counts
// as showing nothing.
std::atomic<bool (*)()> g_displayShows{nullptr};

} // namespace

bool SomeoneSeesWindows() {
    if (g_seenForTesting.load())
        return true;
    // Loaded once, so that the null check and the call use the same pointer even if another thread
    // replaces it in between.
    bool (*shows)() = g_displayShows.load();
    if (shows && shows())
        return true;
    // A test in another process of the prefix answers this one's windows as well.
    return xproc::SomeProcessAnswersWindows();
}

void SetDisplayShowsWindows(bool (*shows)()) {
    g_displayShows.store(shows);
}

// Sets the flag here and passes the same value to xproc, which SomeoneSeesWindows asks last.
void SetSomeoneSeesWindowsForTesting(bool seen) {
    g_seenForTesting.store(seen);
    xproc::SetSelfAnswersWindows(seen);
}

// A null or empty caption becomes "Error"; a null text or answer becomes empty. Caption "Save",
// text "Disk\nfull" and answer "OK" give "Save: Disk full [no display: answered OK]".
void TellUnseenBox(const char* caption, const char* text, const char* answer) {
    // One line, so that a log reader keeps the box and its answer together.
    std::string line = std::string(caption && *caption ? caption : "Error") + ": " + (text ? text : "");
    // Done before the suffix is added, so that the newline ending the line survives.
    std::replace(line.begin(), line.end(), '\n', ' ');
    std::replace(line.begin(), line.end(), '\r', ' ');
    line += std::string(" [no display: answered ") + (answer ? answer : "") + "]\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    OutputDebugStringA(line.c_str());
}

void TellUnseenDialog(const char* title) {
    TellUnseenBox(title && *title ? title : "Dialog", "not shown", "Cancel");
}

} // namespace telvio::user

namespace telvio::user::wm {

namespace {

// Lives on the stack of MessageBoxA, with the dialog's GWLP_USERDATA pointing at it. BoxProc and
// BoxKey store the answer in result and set done; the message loop watches done and then leaves.
struct Box {
    std::vector<HWND> buttons;
    std::vector<int> ids;
    int escape = 0; // 0: Esc and the close button do nothing
    // Stays 0 when the window goes away without an answer.
    int result = 0;
    bool done = false;
    // The procedure BoxProc replaced; it still gets the messages BoxProc does not handle.
    WNDPROC classProc = nullptr;
};

struct ButtonChoice {
    int id;
    const char* label;
};

// The order is the order on screen from left to right, and the default button of the box type is
// an index into it. The list has at least one entry, which MessageBoxA relies on when it clamps
// that index.
std::vector<ButtonChoice> ButtonsOf(UINT type) {
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
        return {{IDOK, "OK"}, {IDCANCEL, "Cancel"}};
    case MB_ABORTRETRYIGNORE:
        return {{IDABORT, "&Abort"}, {IDRETRY, "&Retry"}, {IDIGNORE, "&Ignore"}};
    case MB_YESNOCANCEL:
        return {{IDYES, "&Yes"}, {IDNO, "&No"}, {IDCANCEL, "Cancel"}};
    case MB_YESNO:
        return {{IDYES, "&Yes"}, {IDNO, "&No"}};
    case MB_RETRYCANCEL:
        return {{IDRETRY, "&Retry"}, {IDCANCEL, "Cancel"}};
    case MB_CANCELTRYCONTINUE:
        return {{IDCANCEL, "Cancel"}, {IDTRYAGAIN, "&Try Again"}, {IDCONTINUE, "&Continue"}};
    default:
        return {{IDOK, "OK"}};
    }
}

// Cancel is searched through the whole list before No, so Yes/No/Cancel gives Cancel.
// Abort/Retry/Ignore has neither and gives 0.
int EscapeOf(const std::vector<ButtonChoice>& choices) {
    for (const auto& s : choices) {
        if (s.id == IDCANCEL)
            return IDCANCEL;
    }
    for (const auto& s : choices) {
        if (s.id == IDNO)
            return IDNO;
    }
    if (choices.size() == 1 && choices[0].id == IDOK)
        return IDOK;
    return 0;
}

Box* BoxOf(HWND hwnd) {
    return reinterpret_cast<Box*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
}

// Records answers but does not destroy the window: MessageBoxA does that once its loop has seen
// done.
LRESULT CALLBACK BoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Box* box = BoxOf(hwnd);
    switch (msg) {
    case WM_COMMAND:
        // Commands with an id that is not one of the box's buttons are swallowed without an
        // answer.
        if (box && HIWORD(wParam) == BN_CLICKED &&
            std::find(box->ids.begin(), box->ids.end(), static_cast<int>(LOWORD(wParam))) != box->ids.end()) {
            box->result = LOWORD(wParam);
            box->done = true;
        }
        return 0;
    case WM_CLOSE:
        if (box && box->escape) {
            box->result = box->escape;
            box->done = true;
        }
        return 0;
    default:
        break;
    }
    // The box is null once MessageBoxA has cleared GWLP_USERDATA, so the messages of the
    // destruction go to DefWindowProcA.
    return box && box->classProc ? CallWindowProcA(box->classProc, hwnd, msg, wParam, lParam)
                                 : DefWindowProcA(hwnd, msg, wParam, lParam);
}

// The dialog keys of the box; true when the key was the box's.
bool BoxKey(HWND dialog, Box& box, const MSG& msg) {
    if (msg.message != WM_KEYDOWN && msg.message != WM_CHAR)
        return false;
    // The loop takes the messages of all the thread's windows; keys meant for windows outside the
    // box must pass on to them.
    if (msg.hwnd != dialog && !IsChild(dialog, msg.hwnd))
        return false;
    const WPARAM key = msg.wParam;
    // These keys act on WM_KEYDOWN; their characters are swallowed so that no control sees them.
    if (msg.message == WM_CHAR)
        return key == '\r' || key == 27 || key == '\t';
    HWND focus = GetFocus();
    auto it = std::find(box.buttons.begin(), box.buttons.end(), focus);
    switch (key) {
    case VK_RETURN: {
        HWND target = it != box.buttons.end() ? focus : nullptr;
        // The focus is on none of the buttons, so the one carrying the default style is pressed.
        if (!target) {
            for (HWND b : box.buttons) {
                if ((GetWindowLongA(b, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
                    target = b;
            }
        }
        // The click comes back to BoxProc as WM_COMMAND with BN_CLICKED, which stores the answer.
        if (target)
            SendMessageA(target, BM_CLICK, 0, 0);
        return true;
    }
    case VK_ESCAPE:
        if (box.escape) {
            box.result = box.escape;
            box.done = true;
        }
        return true;
    case VK_TAB:
    case VK_LEFT:
    case VK_RIGHT:
    case VK_UP:
    case VK_DOWN: {
        if (box.buttons.empty())
            return true;
        const bool back = key == VK_LEFT || key == VK_UP || (key == VK_TAB && (GetKeyState(VK_SHIFT) & 0x8000));
        // A focus outside the buttons counts as the first one, so Tab then goes to the second.
        size_t i = it == box.buttons.end() ? 0 : static_cast<size_t>(it - box.buttons.begin());
        // Wraps at both ends. Adding the size first keeps the unsigned index from going below
        // zero: with three buttons, back from 0 gives (0 + 3 - 1) % 3 = 2.
        i = back ? (i + box.buttons.size() - 1) % box.buttons.size() : (i + 1) % box.buttons.size();
        // The focused push button is the default one.
        for (size_t j = 0; j < box.buttons.size(); ++j)
            SendMessageA(box.buttons[j], BM_SETSTYLE, j == i ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
        SetFocus(box.buttons[i]);
        return true;
    }
    default:
        return false;
    }
}

} // namespace

} // namespace telvio::user::wm

using namespace telvio::user;

// Returns the id of the answering button, or 0 when the owner handle is invalid or the dialog
// cannot be created. It runs its own message loop, so other windows of the thread keep getting
// messages during the call.
int MessageBoxA(HWND hwnd, LPCSTR text, LPCSTR caption, UINT type) {
    HWND owner = nullptr;
    if (hwnd) {
        if (!IsWindow(hwnd)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        // A child window may be passed; the top-level window above it is the one to disable and
        // centre over.
        owner = GetAncestor(hwnd, GA_ROOT);
    }
    if (!text)
        text = "";
    if (!caption)
        caption = "Error";
    const auto choices = wm::ButtonsOf(type);
    // The default button's number sits in bits 8 and up: MB_DEFBUTTON2 (0x100) gives index 1. A
    // number past the end is clamped to the last button, so MB_DEFBUTTON4 on a Yes/No box gives
    // min(3, 1) = 1.
    const int defIndex =
        std::min<int>(static_cast<int>((type & MB_DEFMASK) >> 8), static_cast<int>(choices.size()) - 1);
    if (!SomeoneSeesWindows()) {
        // Nobody could press a button: the one Enter would press answers.
        std::string label = choices[static_cast<size_t>(defIndex)].label;
        // Drops the mnemonic mark, so "&Yes" is told as "Yes".
        label.erase(std::remove(label.begin(), label.end(), '&'), label.end());
        TellUnseenBox(caption, text, label.c_str());
        return choices[static_cast<size_t>(defIndex)].id;
    }

    // Measure the text in the box's font.
    HDC screen = GetDC(nullptr);
    HGDIOBJ old = SelectObject(screen, wm::DefaultGuiFont());
    // Lines wrap at 400 pixels. DT_CALCRECT draws nothing and writes the size needed back into the
    // rectangle; DT_NOPREFIX matches the label's SS_NOPREFIX, so that an ampersand is measured as
    // it is shown.
    RECT textRect{0, 0, 400, 0};
    DrawTextA(screen, text, -1, &textRect, DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX);
    SelectObject(screen, old);
    ReleaseDC(nullptr, screen);
    const int margin = 12, bw = 75, bh = 23, gap = 6;
    // Three buttons take 3 * 75 + 2 * 6 = 237 pixels.
    const int buttonsWidth = static_cast<int>(choices.size()) * bw + (static_cast<int>(choices.size()) - 1) * gap;
    const int tw = textRect.right - textRect.left;
    const int th = std::max<int>(textRect.bottom - textRect.top, 8);
    // The widest of text, button row and 160 decides: a short text with one button gives 160 + 24
    // = 184.
    const int cw = std::max({tw, buttonsWidth, 160}) + 2 * margin;
    const int ch = margin + th + margin + bh + margin;

    const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPSIBLINGS;
    const DWORD exStyle = WS_EX_DLGMODALFRAME | ((type & (MB_TOPMOST | MB_SYSTEMMODAL)) ? WS_EX_TOPMOST : 0);
    RECT frame{0, 0, cw, ch};
    // Grows the client size to the window size. The rectangle's left and top may turn negative, so
    // just its differences are used.
    AdjustWindowRectEx(&frame, style, FALSE, exStyle);
    const int ww = frame.right - frame.left;
    const int wh = frame.bottom - frame.top;
    // Centred over its owner; over the work area of the owner's monitor when the owner is not on the screen (a
    // program's hidden main window); and kept inside that work area.
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    // The whole primary screen, kept if the monitor cannot be queried.
    RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    if (GetMonitorInfoA(owner ? MonitorFromWindow(owner, MONITOR_DEFAULTTOPRIMARY)
                              : MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY),
                        &monitor))
        area = monitor.rcWork;
    RECT around = area;
    RECT shown{};
    if (owner && IsWindowVisible(owner) && !IsIconic(owner) && GetWindowRect(owner, &around) &&
        !IntersectRect(&shown, &around, &area))
        around = area;
    int x = around.left + ((around.right - around.left) - ww) / 2;
    int y = around.top + ((around.bottom - around.top) - wh) / 2;
    // The lower bound is applied last: a box larger than the work area keeps its left and top
    // edges inside, and with them the start of its caption.
    x = std::max<int>(area.left, std::min<int>(x, area.right - ww));
    y = std::max<int>(area.top, std::min<int>(y, area.bottom - wh));

    // Created without WS_VISIBLE, so the box is shown only when its controls are in place.
    HWND dialog = CreateWindowExA(exStyle, "#32770", caption, style, x, y, ww, wh, owner, nullptr, nullptr, nullptr);
    if (!dialog)
        return 0;
    wm::Box box;
    box.escape = wm::EscapeOf(choices);
    // Set before the procedure is swapped, so that BoxProc finds the box from its first message
    // on.
    SetWindowLongPtrA(dialog, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&box));
    box.classProc =
        reinterpret_cast<WNDPROC>(SetWindowLongPtrA(dialog, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&wm::BoxProc)));

    // The id 0xFFFF matches none of the button ids.
    HWND label = CreateWindowExA(0, "STATIC", text, WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, margin, margin, tw,
                                 th, dialog, reinterpret_cast<HMENU>(static_cast<ULONG_PTR>(0xFFFF)), nullptr, nullptr);
    (void)label;
    int bx = (cw - buttonsWidth) / 2;
    for (size_t i = 0; i < choices.size(); ++i) {
        const DWORD bs =
            WS_CHILD | WS_VISIBLE | WS_TABSTOP | (static_cast<int>(i) == defIndex ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
        HWND b = CreateWindowExA(0, "BUTTON", choices[i].label, bs, bx, margin + th + margin, bw, bh, dialog,
                                 reinterpret_cast<HMENU>(static_cast<ULONG_PTR>(choices[i].id)), nullptr, nullptr);
        // Both lists grow together: an index means the same button in each.
        box.buttons.push_back(b);
        box.ids.push_back(choices[i].id);
        bx += bw + gap;
    }

    // An owner that was already disabled, for instance by an outer modal window, must stay so
    // afterwards.
    const bool disableOwner = owner && IsWindowEnabled(owner);
    if (disableOwner)
        EnableWindow(owner, FALSE);
    ShowWindow(dialog, SW_SHOW);
    SetForegroundWindow(dialog);
    if (!box.buttons.empty())
        SetFocus(box.buttons[static_cast<size_t>(defIndex)]);

    ModalQuit pump;
    MSG msg{};
    // The answer may come from BoxKey or, while a message is dispatched or sent, from BoxProc. The
    // window may also be destroyed from elsewhere, which leaves the result at 0.
    while (!box.done && IsWindow(dialog)) {
        // As for dialogs, the owner hears when the box waits for the user.
        if (owner && !PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
            SendMessageA(owner, WM_ENTERIDLE, MSGF_DIALOGBOX, reinterpret_cast<LPARAM>(dialog));
            // The owner's handler ran during the send and may have ended the box; waiting for
            // another message now could hang.
            if (box.done || !IsWindow(dialog))
                break;
        }
        if (!pump.Get(&msg)) {
            // WM_QUIT answers as Esc would, or with the default button where Esc does nothing.
            // After an error the result stays 0.
            if (pump.quit)
                box.result = box.escape ? box.escape : choices[static_cast<size_t>(defIndex)].id;
            break;
        }
        // Comes before TranslateMessage, so that keys the box used produce no characters.
        if (wm::BoxKey(dialog, box, msg))
            continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    // Enabled before the dialog is destroyed: a disabled owner could not take the activation, and
    // another program's window might come to the front.
    if (disableOwner && IsWindow(owner))
        EnableWindow(owner, TRUE);
    if (IsWindow(dialog)) {
        // The window must not keep a pointer to the local box.
        SetWindowLongPtrA(dialog, GWLP_USERDATA, 0);
        DestroyWindow(dialog);
    }
    if (owner && IsWindow(owner))
        SetForegroundWindow(owner);
    // Does nothing unless the loop took a WM_QUIT.
    pump.Repost();
    return box.result;
}
