// Dialogs from templates: creation of the window and its controls, the default dialog procedure, EndDialog and
// the modal loop.
#include "dialog_internal.h"
#include "modal_loop.h"
#include "user/modal.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace telvio::user::dlg {

namespace {

// Guards the map returned by Records(). Being function-local, both objects are built on first use,
// so a dialog created during static initialisation still finds them ready.
std::mutex& RecordsMutex() {
    static std::mutex m;
    return m;
}

// One record per dialog window, shared by the modal loop, EndDialog and the default procedure.
// ReadInfo, ChangeInfo and DropInfo touch it under RecordsMutex(), and callers work on copies.
std::unordered_map<HWND, DialogInfo>& Records() {
    static std::unordered_map<HWND, DialogInfo> records;
    return records;
}

// Atomic because one thread may replace the factory while another is creating controls. Null means
// unknown window classes have no fallback.
std::atomic<DialogControlFactory> g_factory{nullptr};

// Sizes of templates passed by address carry no length: their own structure bounds them.
constexpr DWORD kUnboundedTemplate = 0x10000000;

// Computes value * numerator / denominator, rounding halves away from zero, in 64 bits so the
// product cannot overflow. Scale(7, 6, 4) is 42 / 4 = 10.5 and gives 11; Scale(-7, 6, 4) gives
// -11. The denominator must be positive.
int Scale(int value, int numerator, int denominator) {
    const long long v = static_cast<long long>(value) * numerator;
    return static_cast<int>(v >= 0 ? (v + denominator / 2) / denominator : -((-v + denominator / 2) / denominator));
}

const char* PredefinedClass(WORD ordinal) {
    switch (ordinal) {
    case DLGCLASS_BUTTON:
        return "BUTTON";
    case DLGCLASS_EDIT:
        return "EDIT";
    case DLGCLASS_STATIC:
        return "STATIC";
    case DLGCLASS_LISTBOX:
        return "LISTBOX";
    case DLGCLASS_SCROLLBAR:
        return "SCROLLBAR";
    case DLGCLASS_COMBOBOX:
        return "COMBOBOX";
    default:
        return nullptr;
    }
}

// Sets *owned when the returned font was created here and someone must delete it. Stock fonts come
// back with *owned false. A null return means the template names no font, and the caller then
// measures with the system base units.
HFONT TemplateFont(const resources::DialogTemplate& t, bool* owned) {
    *owned = false;
    if (!t.hasFont)
        return nullptr;
    if (t.pointSize == 0x7FFF) // the message-box font
        return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    HDC screen = GetDC(nullptr);
    const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
    if (screen)
        ReleaseDC(nullptr, screen);
    // The negative height asks for character height rather than cell height. Eight points at 96
    // dpi is (768 + 36) / 72 = 11, passed as -11.
    HFONT font = CreateFontA(-Scale(t.pointSize, dpi, 72), 0, 0, 0, t.weight ? t.weight : FW_NORMAL, t.italic, FALSE,
                             FALSE, t.charSet, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                             DEFAULT_PITCH | FF_DONTCARE, t.faceName.c_str());
    if (!font)
        return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    *owned = true;
    return font;
}

// Converts dialog units to pixels: a horizontal unit is a quarter of the base width, a vertical
// one an eighth of the base height. Sizes are scaled on their own and then added to the corner, so
// equal widths stay equal wherever an item stands. With units.cx 6, x 3 and cx 3 give left 5 and
// right 10, while scaling the edge 6 directly would give 9.
RECT ToPixels(int x, int y, int cx, int cy, SIZE units) {
    RECT r;
    r.left = Scale(x, units.cx, 4);
    r.top = Scale(y, units.cy, 8);
    r.right = r.left + Scale(cx, units.cx, 4);
    r.bottom = r.top + Scale(cy, units.cy, 8);
    return r;
}

// A point takes precedence over the owner, and with neither the primary monitor is used. If the
// monitor cannot be queried, the whole primary screen stands in for the work area.
RECT WorkAreaNear(HWND owner, POINT* point) {
    HMONITOR monitor = nullptr;
    if (point)
        monitor = MonitorFromPoint(*point, MONITOR_DEFAULTTONEAREST);
    else if (owner)
        monitor = MonitorFromWindow(owner, MONITOR_DEFAULTTONEAREST);
    else
        monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    if (monitor && GetMonitorInfoA(monitor, &info))
        return info.rcWork;
    RECT r{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    return r;
}

// Creates the control of one template item; null when it cannot be made.
HWND CreateItem(HWND dialog, const resources::DialogItem& item, HINSTANCE instance, SIZE units, HFONT font) {
    std::string className;
    if (item.windowClass.isOrdinal) {
        const char* name = PredefinedClass(item.windowClass.ordinal);
        if (!name) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        className = name;
    } else {
        className = item.windowClass.text;
    }
    HWND control = nullptr;
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof(wc);
    // A class that is not registered goes to the factory, which makes the control itself. It
    // receives the raw item without the pixel rectangle or the font, though the font is still sent
    // to its control below.
    if (!GetClassInfoExA(instance, className.c_str(), &wc)) {
        // Loaded once into a local, so the null test and the call see the same pointer even if the
        // factory is replaced in between.
        auto factory = g_factory.load();
        control = factory ? factory(dialog, item, instance) : nullptr;
        if (!control) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
    } else {
        const RECT r = ToPixels(item.x, item.y, item.cx, item.cy, units);
        // Must outlive CreateWindowExA, which hands its address to the control. It is gone when
        // this function returns, so a control has to take what it needs while it is being created.
        std::vector<BYTE> creation;
        if (!item.creationData.empty()) {
            creation.resize(sizeof(WORD) + item.creationData.size());
            const WORD n = static_cast<WORD>(item.creationData.size());
            std::memcpy(creation.data(), &n, sizeof(n));
            std::memcpy(creation.data() + sizeof(WORD), item.creationData.data(), item.creationData.size());
        }
        LPCSTR title = item.title.isOrdinal ? MAKEINTRESOURCEA(item.title.ordinal) : item.title.text.c_str();
        // An item is forced to be a child of the dialog. WS_POPUP is removed because it cannot be
        // combined with WS_CHILD.
        const DWORD style = (item.style & ~static_cast<DWORD>(WS_POPUP)) | WS_CHILD;
        control = CreateWindowExA(item.exStyle | WS_EX_NOPARENTNOTIFY, className.c_str(), title, style, r.left, r.top,
                                  r.right - r.left, r.bottom - r.top, dialog,
                                  reinterpret_cast<HMENU>(static_cast<UINT_PTR>(item.id)), instance,
                                  creation.empty() ? nullptr : creation.data());
        if (!control)
            return nullptr;
    }
    if (font)
        SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return control;
}

// Shared by the modal and modeless entry points. It parses the template, places and creates the
// hidden window, fills its record, adds the controls and then sends WM_INITDIALOG. Null means
// failure, but also that the dialog was destroyed during its own start-up, which is why IsWindow
// is asked again after steps that run foreign window procedures.
HWND CreateFromTemplate(HINSTANCE instance, const void* data, DWORD size, HWND parent, DLGPROC proc, LPARAM param,
                        bool modal) {
    resources::DialogTemplate t;
    if (!data || !resources::ParseDialogTemplate(data, size, t)) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    if (parent && !IsWindow(parent)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    bool ownsFont = false;
    HFONT font = TemplateFont(t, &ownsFont);
    const SIZE units = font ? BaseUnitsOf(font) : SystemBaseUnits();

    DWORD style = t.style;
    DWORD exStyle = t.exStyle;
    if (style & DS_MODALFRAME)
        exStyle |= WS_EX_DLGMODALFRAME;
    // A DS_CONTROL dialog is meant to sit inside another one: it loses its caption and system
    // menu, and WS_EX_CONTROLPARENT lets tab navigation of the outer dialog enter its controls.
    if (style & DS_CONTROL) {
        style &= ~static_cast<DWORD>(WS_CAPTION | WS_SYSMENU);
        exStyle |= WS_EX_CONTROLPARENT;
    }
    const bool child = (style & WS_CHILD) != 0;
    // Ownership belongs to top-level windows, so a parent that is itself a control is replaced by
    // its root. A child dialog has no owner, and its coordinates stay relative to the parent.
    HWND owner = child ? nullptr : (parent ? GetAncestor(parent, GA_ROOT) : nullptr);

    // The template places the client area; the frame goes around it.
    RECT client = ToPixels(t.x, t.y, t.cx, t.cy, units);
    RECT frame{0, 0, client.right - client.left, client.bottom - client.top};
    AdjustWindowRectEx(&frame, style, FALSE, exStyle);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    // With a border, frame.left and frame.top are negative, so adding them moves the window out
    // and leaves the client area where the template put it. Client left 100 with a 3-pixel border
    // gives x = 97.
    int x = client.left + frame.left;
    int y = client.top + frame.top;
    if (!child) {
        if (style & (DS_CENTER | DS_CENTERMOUSE)) {
            POINT cursor{};
            const bool mouse = (style & DS_CENTERMOUSE) && GetCursorPos(&cursor);
            const RECT area = WorkAreaNear(owner, mouse ? &cursor : nullptr);
            const POINT centre = mouse ? cursor : POINT{(area.left + area.right) / 2, (area.top + area.bottom) / 2};
            x = centre.x - width / 2;
            y = centre.y - height / 2;
        } else if (owner && !(style & DS_ABSALIGN)) {
            POINT origin{0, 0};
            ClientToScreen(owner, &origin);
            x += origin.x;
            y += origin.y;
        }
        // A top-level dialog stays on its monitor's work area.
        POINT corner{x, y};
        const RECT area = WorkAreaNear(nullptr, &corner);
        // Right and bottom are corrected before left and top, so a dialog larger than the area
        // keeps its top-left corner reachable. On an area from 0 to 1920, x 1800 with width 300
        // becomes 1620; with width 2000 it becomes -80 and then 0.
        if (x + width > area.right)
            x = area.right - width;
        if (y + height > area.bottom)
            y = area.bottom - height;
        x = std::max<int>(x, area.left);
        y = std::max<int>(y, area.top);
    }

    std::string className = "#32770";
    LPCSTR classArg = nullptr;
    if (t.windowClass.isOrdinal) {
        classArg = MAKEINTATOM(t.windowClass.ordinal);
    } else if (!t.windowClass.text.empty()) {
        className = t.windowClass.text;
    }
    // Created without WS_VISIBLE so that nothing appears before the controls exist and
    // WM_INITDIALOG has run. Modeless dialogs are shown at the end of this function, modal ones by
    // RunModal.
    HWND dialog = CreateWindowExA(exStyle, classArg ? classArg : className.c_str(), t.title.c_str(),
                                  style & ~static_cast<DWORD>(WS_VISIBLE), x, y, width, height, parent, nullptr,
                                  instance, nullptr);
    if (!dialog) {
        if (ownsFont)
            DeleteObject(font);
        return nullptr;
    }
    // From here the record holds the font to delete, and WM_NCDESTROY handling releases it. The
    // failure paths below therefore destroy the window and leave the font alone.
    ChangeInfo(dialog, [&](DialogInfo& info) {
        info.font = font;
        info.ownedFont = ownsFont ? font : nullptr;
        info.unitX = units.cx;
        info.unitY = units.cy;
        info.modal = modal;
    });
    // Set after creation, so messages sent by CreateWindowExA itself find no dialog procedure and
    // get default processing. The first message sent from here that it can see is WM_SETFONT.
    SetWindowLongPtrA(dialog, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));
    if (font)
        SendMessageA(dialog, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);

    for (const auto& item : t.items) {
        if (!IsWindow(dialog))
            return nullptr;
        // With DS_NOFAILCREATE a control that cannot be made is skipped and the dialog goes on
        // without it. Otherwise one failure takes down the whole dialog.
        if (!CreateItem(dialog, item, instance, units, font) && !(t.style & DS_NOFAILCREATE)) {
            // Saved because destroying the window runs more code that may overwrite the error the
            // caller should see.
            const DWORD error = GetLastError();
            if (IsWindow(dialog))
                DestroyWindow(dialog);
            SetLastError(error);
            return nullptr;
        }
    }
    if (!IsWindow(dialog))
        return nullptr;

    HWND first = GetNextDlgTabItem(dialog, nullptr, FALSE);
    // A nonzero answer asks for the default focus; zero means the procedure has dealt with the
    // focus itself, and then nothing is moved.
    const LRESULT focusFirst = SendMessageA(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param);
    if (!IsWindow(dialog))
        return nullptr;
    if (focusFirst) {
        // Asked again because WM_INITDIALOG may have disabled, hidden or added controls since the
        // first lookup.
        first = GetNextDlgTabItem(dialog, nullptr, FALSE);
        if (first) {
            // The dialog is usually still hidden here, so the choice is recorded. RestoreFocus
            // picks it up when the dialog is activated.
            ChangeInfo(dialog, [&](DialogInfo& info) { info.savedFocus = first; });
            if (GetActiveWindow() == GetAncestor(dialog, GA_ROOT) && IsWindowVisible(dialog))
                FocusControl(dialog, first, true);
        }
    }
    if ((t.style & WS_VISIBLE) && !modal) {
        ShowWindow(dialog, SW_SHOWNORMAL);
        // Showing a child dialog does not activate it, so no WM_ACTIVATE will restore the focus.
        // It is set directly, provided the surrounding window is the active one.
        if (child && focusFirst && first && GetFocus() != first && IsChild(dialog, first) &&
            GetActiveWindow() == GetAncestor(dialog, GA_ROOT))
            FocusControl(dialog, first, true);
    }
    return dialog;
}

// Runs a created dialog until EndDialog marks its record, the window disappears or the pump stops,
// then destroys it and returns the result. The value must be read before DestroyWindow, since
// WM_NCDESTROY drops the record. A dialog destroyed without EndDialog yields 0.
INT_PTR RunModal(HWND dialog, HWND parent) {
    if (!SomeoneSeesWindows()) {
        // No one could answer it: it ends as cancelled, unless its start-up already ended it.
        DialogInfo info;
        INT_PTR result = IDCANCEL;
        if (ReadInfo(dialog, &info) && info.ended) {
            result = info.result;
        } else {
            char title[256] = "";
            GetWindowTextA(dialog, title, sizeof title);
            TellUnseenDialog(title);
        }
        if (IsWindow(dialog))
            DestroyWindow(dialog);
        return result;
    }
    HWND owner = parent ? GetAncestor(parent, GA_ROOT) : nullptr;
    // An owner that was already disabled, for instance by an outer modal dialog, is left alone
    // both now and at the end. Enabling it here would open it up while that outer dialog is still
    // running.
    const bool disable = owner && IsWindowEnabled(owner);
    if (disable)
        EnableWindow(owner, FALSE);
    // Lets EndDialog enable the owner itself, before the loop has noticed the end.
    ChangeInfo(dialog, [&](DialogInfo& info) {
        info.owner = owner;
        info.ownerDisabled = disable;
    });
    DialogInfo info;
    const bool idleMessages = !(GetWindowLongA(dialog, GWL_STYLE) & DS_NOIDLEMSG);
    // A dialog ended during WM_INITDIALOG is not shown, and the loop below does not run for it.
    if (ReadInfo(dialog, &info) && !info.ended) {
        ShowWindow(dialog, SW_SHOWNORMAL);
        SetForegroundWindow(dialog);
    }
    ModalQuit pump;
    MSG msg{};
    // The record is read afresh on each turn because EndDialog only sets a flag and may be called
    // from any handler dispatched below.
    while (IsWindow(dialog) && ReadInfo(dialog, &info) && !info.ended) {
        // The owner hears of idleness when the queue is empty, just before the wait for the next
        // message. PM_NOREMOVE leaves a waiting message for pump.Get.
        if (idleMessages && owner && !PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE))
            SendMessageA(owner, WM_ENTERIDLE, MSGF_DIALOGBOX, reinterpret_cast<LPARAM>(dialog));
        if (!pump.Get(&msg))
            break;
        if (!IsDialogMessageA(dialog, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    INT_PTR result = 0;
    // When the pump stopped on quit the result stays 0, whatever the record holds.
    if (!pump.quit && ReadInfo(dialog, &info))
        result = info.result;
    // Needed for ends that did not pass through EndDialog, and done before the window goes: a
    // disabled owner cannot take the activation, which would then move to some other window.
    if (disable && IsWindow(owner))
        EnableWindow(owner, TRUE);
    // Taken before DestroyWindow, which changes the active window. The owner is brought forward
    // only if the dialog was active, so the focus is not pulled from elsewhere.
    const bool wasActive = GetActiveWindow() == dialog;
    if (IsWindow(dialog))
        DestroyWindow(dialog);
    if (owner && IsWindow(owner) && wasActive)
        SetForegroundWindow(owner);
    pump.Repost();
    return result;
}

// A focus outside the dialog leaves the previously saved control in place.
void SaveFocus(HWND dialog) {
    HWND focus = GetFocus();
    if (focus && IsChild(dialog, focus))
        ChangeInfo(dialog, [&](DialogInfo& info) { info.savedFocus = focus; });
}

// Returns the focus to the saved control, or to the first tab stop if that control has been
// destroyed, disabled or moved out of the dialog.
void RestoreFocus(HWND dialog) {
    DialogInfo info;
    if (!ReadInfo(dialog, &info))
        return;
    HWND target = info.savedFocus;
    if (!target || !IsWindow(target) || !IsChild(dialog, target) || !IsWindowEnabled(target))
        target = GetNextDlgTabItem(dialog, nullptr, FALSE);
    if (target && GetFocus() != target)
        FocusControl(dialog, target, true);
}

// Stores the new default id and moves the default look with it. The old button has to be looked up
// before the record changes, since DefaultButton answers from that record. An id without a
// matching control is still stored, and then no button gains the look.
void SetDefaultId(HWND dialog, UINT id) {
    HWND old = DefaultButton(dialog);
    ChangeInfo(dialog, [&](DialogInfo& info) {
        info.defId = id;
        info.hasDefId = true;
    });
    HWND now = DefaultButton(dialog);
    if (old && old != now && (DlgCodeOf(old, nullptr) & DLGC_DEFPUSHBUTTON))
        SendMessageA(old, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
    // A focused push button keeps the default look.
    HWND focus = GetFocus();
    const bool focusOnButton = focus && focus != now && IsChild(dialog, focus) &&
                               (DlgCodeOf(focus, nullptr) & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON));
    if (now && !focusOnButton && (DlgCodeOf(now, nullptr) & DLGC_UNDEFPUSHBUTTON))
        SendMessageA(now, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
}

// Handles what the dialog procedure left unhandled. Messages that need no dialog behaviour go on
// to DefWindowProcA.
LRESULT DefaultProcessing(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_INITDIALOG:
        return 0;
    case WM_ERASEBKGND: {
        // Sent to the dialog itself so that its procedure can supply the background brush. If it
        // does not, the message comes back through DefDlgProcA to DefWindowProcA.
        auto brush =
            reinterpret_cast<HBRUSH>(SendMessageA(hwnd, WM_CTLCOLORDLG, wParam, reinterpret_cast<LPARAM>(hwnd)));
        if (!brush)
            return DefWindowProcA(hwnd, msg, wParam, lParam);
        RECT r;
        GetClientRect(hwnd, &r);
        FillRect(reinterpret_cast<HDC>(wParam), &r, brush);
        return 1;
    }
    case WM_SHOWWINDOW:
        if (!wParam)
            SaveFocus(hwnd);
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    case WM_ACTIVATE:
        if (LOWORD(wParam) != WA_INACTIVE)
            RestoreFocus(hwnd);
        else
            SaveFocus(hwnd);
        return 0;
    case WM_SETFOCUS:
        RestoreFocus(hwnd);
        return 0;
    // Closing is turned into a Cancel command and destroys nothing here; the dialog procedure
    // decides. A disabled Cancel button blocks it, while a dialog without one still gets the
    // command, with a null control handle.
    case WM_CLOSE: {
        HWND cancel = GetDlgItem(hwnd, IDCANCEL);
        if (!cancel || IsWindowEnabled(cancel))
            PostMessageA(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
        return 0;
    }
    case WM_NEXTDLGCTL: {
        HWND target = nullptr;
        // A nonzero low word means wParam is the control's handle. Otherwise wParam is a
        // direction: zero for the next tab stop, nonzero for the previous one.
        if (LOWORD(lParam)) {
            target = reinterpret_cast<HWND>(wParam);
        } else {
            HWND focus = GetFocus();
            target = GetNextDlgTabItem(hwnd, focus && IsChild(hwnd, focus) ? focus : nullptr, wParam != 0);
        }
        if (target && IsChild(hwnd, target))
            FocusControl(hwnd, target, true);
        return 0;
    }
    case DM_GETDEFID: {
        DialogInfo info;
        if (!ReadInfo(hwnd, &info) || info.ended)
            return 0;
        if (info.hasDefId)
            return MAKELRESULT(info.defId, DC_HASDEFID);
        // Without an id set, the template's default push button is the default.
        for (HWND c = GetWindow(hwnd, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
            if (DlgCodeOf(c, nullptr) & DLGC_DEFPUSHBUTTON) {
                const UINT id = static_cast<UINT>(GetDlgCtrlID(c));
                // The id found is stored because FocusControl later moves the default look to
                // whichever push button has the focus. A second search by look would then report
                // that button instead of the template's default.
                ChangeInfo(hwnd, [&](DialogInfo& i) {
                    i.defId = id;
                    i.hasDefId = true;
                });
                return MAKELRESULT(id, DC_HASDEFID);
            }
        }
        return 0;
    }
    case DM_SETDEFID:
        SetDefaultId(hwnd, static_cast<UINT>(wParam));
        return TRUE;
    case DM_REPOSITION: {
        if (GetWindowLongA(hwnd, GWL_STYLE) & WS_CHILD)
            return 0;
        RECT r;
        GetWindowRect(hwnd, &r);
        POINT corner{r.left, r.top};
        const RECT area = WorkAreaNear(nullptr, &corner);
        // The far edge is applied first and the near edge last, so an oversized dialog ends up
        // aligned to the left and top of the work area.
        int x = std::max<int>(std::min<int>(r.left, area.right - (r.right - r.left)), area.left);
        int y = std::max<int>(std::min<int>(r.top, area.bottom - (r.bottom - r.top)), area.top);
        SetWindowPos(hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_SETFONT: {
        auto font = reinterpret_cast<HFONT>(wParam);
        // Changes the font in use but not ownedFont, so a font created from the template is still
        // deleted when the window goes, even after another has been set.
        ChangeInfo(hwnd, [&](DialogInfo& info) { info.font = font; });
        return 0;
    }
    case WM_GETFONT: {
        DialogInfo info;
        return ReadInfo(hwnd, &info) ? reinterpret_cast<LRESULT>(info.font) : 0;
    }
    case WM_NCDESTROY: {
        DialogInfo info;
        // The owned handle is known only from the record, so it is deleted before DropInfo removes
        // the entry.
        if (ReadInfo(hwnd, &info) && info.ownedFont)
            DeleteObject(info.ownedFont);
        DropInfo(hwnd);
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
    default:
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

} // namespace

// Copies the record out under the lock. False means the handle is not a window, and *out is then
// untouched; a window without a record gives true and default values.
bool ReadInfo(HWND dialog, DialogInfo* out) {
    if (!IsWindow(dialog))
        return false;
    std::lock_guard<std::mutex> guard(RecordsMutex());
    auto it = Records().find(dialog);
    *out = it != Records().end() ? it->second : DialogInfo{};
    return true;
}

// Applies the change under the lock, creating the record if needed. The mutex is not recursive, so
// the callback must not call ReadInfo, ChangeInfo or DropInfo, nor send messages whose handlers
// do. Callers copy out what they need and act afterwards.
bool ChangeInfo(HWND dialog, const std::function<void(DialogInfo&)>& change) {
    if (!IsWindow(dialog))
        return false;
    std::lock_guard<std::mutex> guard(RecordsMutex());
    auto& records = Records();
    // The sweep runs when a new record would be added to a map of 63, 127, 191 and so on, which
    // spreads its cost over many dialogs.
    if (!records.count(dialog) && records.size() % 64 == 63) {
        // Records of windows that went without WM_NCDESTROY reaching the dialog procedure.
        for (auto it = records.begin(); it != records.end();)
            it = IsWindow(it->first) ? std::next(it) : records.erase(it);
    }
    change(records[dialog]);
    return true;
}

void DropInfo(HWND dialog) {
    std::lock_guard<std::mutex> guard(RecordsMutex());
    Records().erase(dialog);
}

// Gives the average letter width and the height of a font, the basis of dialog units. Any failure
// gives 8 by 16, so the result is always positive.
SIZE BaseUnitsOf(HFONT font) {
    SIZE units{0, 0};
    HDC dc = GetDC(nullptr);
    if (!dc)
        return SIZE{8, 16};
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICA tm{};
    SIZE letters{};
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    if (GetTextMetricsA(dc, &tm) && GetTextExtentPoint32A(dc, kLetters, 52, &letters)) {
        // Halving the width per letter pair with rounding: 350 pixels for 52 letters gives 350 /
        // 26 = 13, then (13 + 1) / 2 = 7.
        units.cx = (letters.cx / 26 + 1) / 2;
        units.cy = tm.tmHeight;
    }
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    if (units.cx <= 0 || units.cy <= 0)
        return SIZE{8, 16};
    return units;
}

// Measured once per process; later calls reuse the value, including the fallback if the first
// measurement failed.
SIZE SystemBaseUnits() {
    static const SIZE units = BaseUnitsOf(static_cast<HFONT>(GetStockObject(SYSTEM_FONT)));
    return units;
}

// With a null msg the control is asked for its general kind, not whether it wants a particular
// key.
UINT DlgCodeOf(HWND control, const MSG* msg) {
    return static_cast<UINT>(
        SendMessageA(control, WM_GETDLGCODE, msg ? msg->wParam : 0, reinterpret_cast<LPARAM>(msg)));
}

HWND DefaultButton(HWND dialog) {
    const LRESULT def = SendMessageA(dialog, DM_GETDEFID, 0, 0);
    // The marker in the high word tells a real answer from a plain 0, so an id of 0 remains
    // usable.
    if (HIWORD(def) != DC_HASDEFID)
        return nullptr;
    return GetDlgItem(dialog, LOWORD(def));
}

// Moves the focus and keeps a single button looking like the default: the focused push button, or
// the dialog's default button when the focus goes to another kind of control. The control is also
// recorded for RestoreFocus.
void FocusControl(HWND dialog, HWND control, bool selectText) {
    const UINT code = DlgCodeOf(control, nullptr);
    // Must come before the restyling below. If no id is stored yet, DM_GETDEFID finds the default
    // by its look, which the loop is about to change.
    HWND def = DefaultButton(dialog);
    const bool pushButton = (code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) != 0;
    HWND looksDefault = pushButton ? control : def;
    for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        if (c != looksDefault && (DlgCodeOf(c, nullptr) & DLGC_DEFPUSHBUTTON))
            SendMessageA(c, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
    }
    if (looksDefault && (DlgCodeOf(looksDefault, nullptr) & DLGC_UNDEFPUSHBUTTON))
        SendMessageA(looksDefault, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
    SetFocus(control);
    // Selects the whole text of controls that report DLGC_HASSETSEL, so that typing replaces it.
    if (selectText && (code & DLGC_HASSETSEL))
        SendMessageA(control, 0x00B1 /* EM_SETSEL */, 0, -1);
    ChangeInfo(dialog, [&](DialogInfo& info) { info.savedFocus = control; });
}

} // namespace telvio::user::dlg

using namespace telvio::user;

void telvio::user::SetDialogControlFactory(DialogControlFactory factory) {
    dlg::g_factory.store(factory);
}

// The caller's pointer comes without a length, so the template must be complete and well formed in
// memory.
HWND CreateDialogIndirectParamA(HINSTANCE instance, LPCDLGTEMPLATEA dialogTemplate, HWND parent, DLGPROC proc,
                                LPARAM param) {
    return dlg::CreateFromTemplate(instance, dialogTemplate, dlg::kUnboundedTemplate, parent, proc, param, false);
}

HWND CreateDialogParamA(HINSTANCE instance, LPCSTR name, HWND parent, DLGPROC proc, LPARAM param) {
    DWORD size = 0;
    LPCDLGTEMPLATEA data = telvio::resources::FindDialogTemplate(instance, name, &size);
    if (!data)
        return nullptr;
    return dlg::CreateFromTemplate(instance, data, size, parent, proc, param, false);
}

INT_PTR DialogBoxIndirectParamA(HINSTANCE instance, LPCDLGTEMPLATEA dialogTemplate, HWND parent, DLGPROC proc,
                                LPARAM param) {
    HWND dialog = dlg::CreateFromTemplate(instance, dialogTemplate, dlg::kUnboundedTemplate, parent, proc, param, true);
    // -1 also covers a dialog that destroyed itself during start-up, since CreateFromTemplate
    // returns null for that too.
    return dialog ? dlg::RunModal(dialog, parent) : -1;
}

INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR name, HWND parent, DLGPROC proc, LPARAM param) {
    DWORD size = 0;
    LPCDLGTEMPLATEA data = telvio::resources::FindDialogTemplate(instance, name, &size);
    if (!data)
        return -1;
    HWND dialog = dlg::CreateFromTemplate(instance, data, size, parent, proc, param, true);
    return dialog ? dlg::RunModal(dialog, parent) : -1;
}

// Marks the dialog as ended and hides it, but does not destroy it. RunModal does that for a modal
// dialog; a modeless one remains as a hidden window until its user destroys it. If called twice
// before the loop looks, the later result wins.
BOOL EndDialog(HWND dialog, INT_PTR result) {
    dlg::DialogInfo info;
    if (!dlg::ChangeInfo(dialog, [&](dlg::DialogInfo& i) {
            i.ended = true;
            i.result = result;
            // Copied out so that EnableWindow and ShowWindow run after the lock is released; the
            // messages they send reach handlers that take it again.
            info = i;
        })) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // The owner comes back first, so that it takes the activation when the dialog goes.
    if (info.modal && info.ownerDisabled && IsWindow(info.owner))
        EnableWindow(info.owner, TRUE);
    ShowWindow(dialog, SW_HIDE);
    PostMessageA(dialog, WM_NULL, 0, 0); // wakes the modal loop
    return TRUE;
}

// Offers each message after WM_NCCREATE to the dialog procedure first and falls back to
// DefaultProcessing when that returns zero.
LRESULT DefDlgProcA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
        // The empty change creates the record as early as possible, before any other message needs
        // it.
        dlg::ChangeInfo(hwnd, [](dlg::DialogInfo&) {});
        return dlg::DefaultProcessing(hwnd, msg, wParam, lParam);
    }
    // Windows of classes too small for the dialog fields have no dialog procedure.
    DLGPROC proc = nullptr;
    if (GetClassLongA(hwnd, GCL_CBWNDEXTRA) >= DLGWINDOWEXTRA)
        proc = reinterpret_cast<DLGPROC>(GetWindowLongPtrA(hwnd, DWLP_DLGPROC));
    if (proc) {
        // Cleared so that a handler that sets no result returns 0 and not a value left over from
        // an earlier message.
        SetWindowLongPtrA(hwnd, DWLP_MSGRESULT, 0);
        const INT_PTR handled = proc(hwnd, msg, wParam, lParam);
        // A window destroyed inside its procedure gets no default processing, even if the
        // procedure returned zero.
        if (handled || !IsWindow(hwnd)) {
            switch (msg) {
            // For these messages the procedure's return value is itself the answer, such as a
            // brush for WM_CTLCOLORDLG. For others it only says "handled", and the answer is in
            // DWLP_MSGRESULT: returning TRUE after storing 5 there gives the sender 5.
            case WM_COMPAREITEM:
            case WM_VKEYTOITEM:
            case WM_CHARTOITEM:
            case WM_QUERYDRAGICON:
            case WM_INITDIALOG:
            case WM_CTLCOLORMSGBOX:
            case WM_CTLCOLOREDIT:
            case WM_CTLCOLORLISTBOX:
            case WM_CTLCOLORBTN:
            case WM_CTLCOLORDLG:
            case WM_CTLCOLORSCROLLBAR:
            case WM_CTLCOLORSTATIC:
                return handled;
            default:
                return IsWindow(hwnd) ? GetWindowLongPtrA(hwnd, DWLP_MSGRESULT) : 0;
            }
        }
    }
    return dlg::DefaultProcessing(hwnd, msg, wParam, lParam);
}
