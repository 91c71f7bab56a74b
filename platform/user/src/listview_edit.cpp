// Label editing in the list view: an edit child over the label, started by LVM_EDITLABEL or by a second click,
// ended by Return, Escape or the loss of the focus, with the parent asked at both ends.
#include "listview_internal.h"

#include <algorithm>
#include <string>

namespace telvio::user::wm::listview {

namespace {

LRESULT CALLBACK LabelEditProc(HWND edit, UINT msg, WPARAM wParam, LPARAM lParam) {
    HWND list = GetParent(edit);
    ListState* s = list ? S(list) : nullptr;
    WNDPROC original = s ? s->editProc : nullptr;
    if (!s || !original)
        return DefWindowProcA(edit, msg, wParam, lParam);
    switch (msg) {
    case WM_KEYDOWN:
        if (wParam == VK_RETURN || wParam == VK_ESCAPE) {
            EndEdit(list, s, wParam == VK_RETURN);
            return 0;
        }
        break;
    case WM_CHAR:
        if (wParam == '\r' || wParam == 27)
            return 0;
        break;
    case WM_GETDLGCODE:
        return DLGC_WANTALLKEYS | CallWindowProcA(original, edit, msg, wParam, lParam);
    case WM_KILLFOCUS: {
        const LRESULT r = CallWindowProcA(original, edit, msg, wParam, lParam);
        EndEdit(list, s, true);
        return r;
    }
    default:
        break;
    }
    return CallWindowProcA(original, edit, msg, wParam, lParam);
}

} // namespace

HWND BeginEdit(HWND hwnd, ListState* s, int item) {
    if (s->edit)
        EndEdit(hwnd, s, true);
    if (!ValidItem(s, item))
        return nullptr;
    EnsureVisible(hwnd, s, item);
    std::string text = CellText(hwnd, s, item, 0);
    // The edit exists, hidden, while the parent is asked, so that it can take the edit over (subclass it, set
    // its text); it is placed over the label and shown after the parent agreed.
    HWND edit = CreateWindowExA(0, "Edit", text.c_str(), WS_CHILD | WS_BORDER | ES_AUTOHSCROLL, 0, 0, 0, 0, hwnd,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(kEditId)), nullptr, nullptr);
    if (!edit)
        return nullptr;
    SendMessageA(edit, WM_SETFONT, reinterpret_cast<WPARAM>(s->font), FALSE);
    s->edit = edit;
    s->editItem = item;
    s->editProc =
        reinterpret_cast<WNDPROC>(SetWindowLongPtrA(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&LabelEditProc)));
    NMLVDISPINFOA info{};
    info.item.mask = LVIF_TEXT | LVIF_PARAM;
    info.item.iItem = item;
    info.item.pszText = text.data();
    info.item.lParam = s->items[static_cast<size_t>(item)].lParam;
    const LRESULT refused = SendNotify(hwnd, &info.hdr, LVN_BEGINLABELEDITA);
    s = S(hwnd);
    if (!s)
        return nullptr;
    if (refused || s->edit != edit || !IsWindow(edit)) {
        if (s->edit == edit) {
            s->ending = true; // a refused edit ends without a notification
            DestroyWindow(edit);
            s->edit = nullptr;
            s->editItem = -1;
            s->editProc = nullptr;
            s->ending = false;
        }
        return nullptr;
    }
    const RECT label = ItemRect(hwnd, s, item, LVIR_LABEL);
    SetWindowPos(edit, HWND_TOP, label.left, label.top, std::max<int>(label.right - label.left, 40),
                 label.bottom - label.top, SWP_SHOWWINDOW);
    SendMessageA(edit, EM_SETSEL, 0, -1);
    SetFocus(edit);
    return edit;
}

void EndEdit(HWND hwnd, ListState* s, bool accept) {
    if (!s->edit || s->ending)
        return;
    s->ending = true;
    HWND edit = s->edit;
    const int item = s->editItem;
    const int length = GetWindowTextLengthA(edit);
    std::string text(static_cast<size_t>(length) + 1, '\0');
    GetWindowTextA(edit, text.data(), length + 1);
    text.resize(static_cast<size_t>(length));
    NMLVDISPINFOA info{};
    info.item.mask = LVIF_TEXT | LVIF_PARAM;
    info.item.iItem = item;
    info.item.pszText = accept ? text.data() : nullptr;
    info.item.cchTextMax = length + 1;
    if (ValidItem(s, item))
        info.item.lParam = s->items[static_cast<size_t>(item)].lParam;
    // The parent takes the new text by answering TRUE.
    const LRESULT take = SendNotify(hwnd, &info.hdr, LVN_ENDLABELEDITA);
    s = S(hwnd);
    if (!s)
        return;
    if (accept && take && ValidItem(s, item)) {
        s->items[static_cast<size_t>(item)].cells.resize(
            std::max<size_t>(1, s->items[static_cast<size_t>(item)].cells.size()));
        s->items[static_cast<size_t>(item)].cells[0] = Cell{text, false};
        InvalidateItem(hwnd, s, item);
    }
    // The edit goes with its procedures in place, so that a parent that took it over sees it go.
    const bool hadFocus = GetFocus() == edit;
    DestroyWindow(edit);
    s->edit = nullptr;
    s->editItem = -1;
    s->editProc = nullptr;
    if (hadFocus)
        SetFocus(hwnd);
    s->ending = false;
}

} // namespace telvio::user::wm::listview
