// The list view "SysListView32" in report view: rows of items with texts per column under a header child,
// selection and focus states, owner-drawn rows (LVS_OWNERDRAWFIXED: WM_DRAWITEM to the parent), column widths
// with auto-size, hit tests, sorting by callback, label editing in an edit child (started by LVM_EDITLABEL, or
// with LVS_EDITLABELS by a second click on the focused row once the double-click time passed without a second
// press), the start of a drag (LVN_BEGINDRAG once the pressed mouse moved past the drag distance), and the
// notifications of every change to the parent.
//
// Image lists are kept as the handles given; the rows of a list that draws itself leave 16 pixels for a small
// or state image, which the owner draws.
#include "listview_internal.h"

#include <algorithm>
#include <cstdlib>

namespace telvio::user::wm {

using namespace listview;

LRESULT CALLBACK ListViewProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    ListState* s = S(hwnd);
    if (!s && msg != WM_NCCREATE)
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    const POINT pt{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
    switch (msg) {
    case WM_NCCREATE:
        ctl::SetStateOf(hwnd, new ListState());
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    case WM_CREATE: {
        s->header = CreateWindowExA(0, WC_HEADERA, "", WS_CHILD | WS_VISIBLE | HDS_BUTTONS | HDS_HORZ, 0, 0, 0, 0, hwnd,
                                    nullptr, nullptr, nullptr);
        Layout(hwnd, s);
        UpdateScroll(hwnd, s);
        return 0;
    }
    case WM_NCDESTROY:
        return ctl::EndState(hwnd, s);
    case WM_DESTROY:
        if (s->edit) {
            s->ending = true; // no notifications from a list that goes
            DestroyWindow(s->edit);
            s->edit = nullptr;
        }
        NotifyItem(hwnd, LVN_DELETEALLITEMS, -1);
        return 0;
    case WM_SIZE:
        Layout(hwnd, s);
        UpdateScroll(hwnd, s);
        return 0;
    case WM_STYLECHANGED:
        Layout(hwnd, s);
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case WM_PAINT:
        Paint(hwnd, s);
        return 0;
    case WM_ERASEBKGND:
        return 1; // the rows and the space below them are painted whole
    case WM_SETFONT:
        s->font = reinterpret_cast<HFONT>(wParam);
        if (s->header)
            SendMessageA(s->header, WM_SETFONT, wParam, lParam);
        Layout(hwnd, s);
        UpdateScroll(hwnd, s);
        if (lParam)
            InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(s->font);
    case WM_SETFOCUS:
        s->focused = true;
        InvalidateRect(hwnd, nullptr, TRUE);
        NotifySimple(hwnd, NM_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        s->focused = false;
        InvalidateRect(hwnd, nullptr, TRUE);
        NotifySimple(hwnd, NM_KILLFOCUS);
        return 0;
    case WM_GETDLGCODE:
        return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_LBUTTONDOWN:
        Click(hwnd, s, pt, NM_CLICK);
        return 0;
    case WM_LBUTTONDBLCLK:
        Click(hwnd, s, pt, NM_DBLCLK);
        return 0;
    case WM_MOUSEMOVE:
        if (s->dragCandidate >= 0 && (wParam & MK_LBUTTON) &&
            (std::abs(pt.x - s->dragFrom.x) > std::max(1, GetSystemMetrics(SM_CXDRAG)) ||
             std::abs(pt.y - s->dragFrom.y) > std::max(1, GetSystemMetrics(SM_CYDRAG)))) {
            const int row = s->dragCandidate;
            s->dragCandidate = -1;
            CancelEditCandidate(hwnd, s);
            if (ValidItem(s, row)) {
                NMLISTVIEW nm{};
                nm.iItem = row;
                nm.ptAction = s->dragFrom;
                nm.lParam = s->items[static_cast<size_t>(row)].lParam;
                SendNotify(hwnd, &nm.hdr, LVN_BEGINDRAG);
            }
        }
        return 0;
    case WM_LBUTTONUP:
        s->dragCandidate = -1;
        return 0;
    case WM_TIMER:
        if (wParam == kEditTimer) {
            const int row = s->editCandidate;
            CancelEditCandidate(hwnd, s);
            if (ValidItem(s, row))
                BeginEdit(hwnd, s, row);
            return 0;
        }
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    case WM_RBUTTONDOWN:
        Click(hwnd, s, pt, NM_RCLICK);
        return 0;
    case WM_KEYDOWN:
        Key(hwnd, s, wParam);
        return 0;
    case WM_VSCROLL: {
        const int page = PerPage(hwnd, s);
        int top = s->top;
        switch (LOWORD(wParam)) {
        case SB_LINEUP:
            --top;
            break;
        case SB_LINEDOWN:
            ++top;
            break;
        case SB_PAGEUP:
            top -= page;
            break;
        case SB_PAGEDOWN:
            top += page;
            break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION:
            top = static_cast<short>(HIWORD(wParam));
            break;
        case SB_TOP:
            top = 0;
            break;
        case SB_BOTTOM:
            top = static_cast<int>(s->items.size());
            break;
        default:
            return 0;
        }
        s->top = top;
        UpdateScroll(hwnd, s);
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    }
    case WM_MOUSEWHEEL:
        s->top -= 3 * static_cast<short>(HIWORD(wParam)) / WHEEL_DELTA;
        UpdateScroll(hwnd, s);
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case WM_NOTIFY: {
        auto* hdr = reinterpret_cast<NMHDR*>(lParam);
        if (!hdr || hdr->hwndFrom != s->header)
            return 0;
        auto* nm = reinterpret_cast<NMHEADERA*>(lParam);
        switch (hdr->code) {
        case HDN_ITEMCHANGEDA:
        case HDN_ITEMCHANGEDW:
            if (nm->pitem && (nm->pitem->mask & HDI_WIDTH) && nm->iItem >= 0 &&
                nm->iItem < static_cast<int>(s->columns.size())) {
                s->columns[static_cast<size_t>(nm->iItem)].width = nm->pitem->cxy;
                InvalidateRect(hwnd, nullptr, TRUE);
            }
            return 0;
        case HDN_ITEMCLICKA:
        case HDN_ITEMCLICKW:
            if (!(ctl::StyleOf(hwnd) & LVS_NOSORTHEADER))
                NotifyItem(hwnd, LVN_COLUMNCLICK, -1, nm->iItem);
            return 0;
        case HDN_DIVIDERDBLCLICKA:
        case HDN_DIVIDERDBLCLICKW:
            if (nm->iItem >= 0 && nm->iItem < static_cast<int>(s->columns.size()))
                SetColumnWidth(hwnd, s, nm->iItem, AutoWidth(hwnd, s, nm->iItem, false));
            return 0;
        default:
            return 0;
        }
    }
    case WM_COMMAND:
        return 0;
    default:
        if (msg >= LVM_FIRST && msg < LVM_FIRST + 0x100)
            return ListMessage(hwnd, s, msg, wParam, lParam);
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

} // namespace telvio::user::wm
