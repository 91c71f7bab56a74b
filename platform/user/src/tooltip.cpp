// The tool-tip control "tooltips_class32": a popup that shows a tool's text. Tools are areas of windows (or
// whole windows); the owner relays its mouse messages (TTM_RELAYEVENT) and the tip appears after the initial
// delay over the tool under the mouse, asking the tool's window for a callback text (TTN_NEEDTEXT), and goes
// after the auto-pop delay, at a click, or when the mouse leaves the tool. A tracking tool (TTF_TRACK) is shown
// and moved by its owner alone.
#include "ctlcommon.h"

#include <algorithm>
#include <string>
#include <vector>

namespace telvio::user::wm {

namespace {

constexpr UINT_PTR kShowTimer = 1;
constexpr UINT_PTR kPopTimer = 2;
// Owners relay only what reaches their windows: a mouse that leaves a tool without a capture sends it nothing
// more, so the control looks at the cursor itself while a tool is under it.
constexpr UINT_PTR kLeaveTimer = 3;
constexpr UINT kLeaveCheck = 100;
constexpr int kPadding = 3;

struct Tool {
    UINT flags = 0;
    HWND hwnd = nullptr;
    UINT_PTR id = 0;
    RECT rect{};
    std::string text;
    bool callback = false;
    HINSTANCE hinst = nullptr;
    LPARAM lParam = 0;
};

struct TipState {
    std::vector<Tool> tools;
    bool active = true;
    int hover = -1;       // tool under the mouse
    bool clicked = false; // clicked, or shown for its time: no tip again until the mouse leaves the tool
    int shown = -1;       // tool whose tip is up
    int tracking = -1;    // tracking tool, while active
    POINT trackPos{0, 0};
    POINT shownAt{0, 0}; // where the shown tip was asked to stand, before it was kept on its monitor
    std::string shownText;
    UINT shownFormat = DT_NOPREFIX | DT_SINGLELINE; // how the shown text was laid out
    UINT initial = 500, autopop = 5000, reshow = 100;
    HFONT font = nullptr;
    COLORREF bk = CLR_INVALID, text = CLR_INVALID;
    int maxWidth = -1;
};

TipState* S(HWND hwnd) {
    return ctl::StateOf<TipState>(hwnd);
}

bool SameTool(const Tool& t, HWND hwnd, UINT_PTR id) {
    return t.hwnd == hwnd && t.id == id;
}

int Find(const TipState* s, const TTTOOLINFOA* ti) {
    if (!ti)
        return -1;
    for (size_t i = 0; i < s->tools.size(); ++i)
        if (SameTool(s->tools[i], ti->hwnd, ti->uId))
            return static_cast<int>(i);
    return -1;
}

void Apply(Tool& t, const TTTOOLINFOA* ti) {
    t.flags = ti->uFlags;
    t.hwnd = ti->hwnd;
    t.id = ti->uId;
    t.rect = ti->rect;
    t.hinst = ti->hinst;
    t.lParam = ti->lParam;
    t.callback = ti->lpszText == LPSTR_TEXTCALLBACKA;
    t.text = t.callback || !ti->lpszText ? std::string() : std::string(ti->lpszText);
}

void Fill(const Tool& t, TTTOOLINFOA* ti) {
    ti->uFlags = t.flags;
    ti->hwnd = t.hwnd;
    ti->uId = t.id;
    ti->rect = t.rect;
    ti->hinst = t.hinst;
    ti->lParam = t.lParam;
    if (ti->lpszText && ti->lpszText != LPSTR_TEXTCALLBACKA) {
        // The caller's buffer holds 80 characters, as the tool-tip protocol has it.
        const size_t n = std::min<size_t>(79, t.text.size());
        t.text.copy(ti->lpszText, n);
        ti->lpszText[n] = 0;
    }
}

// The tool's text: its own, or what its window answers to TTN_NEEDTEXT.
std::string TextOf(HWND tip, const Tool& t) {
    if (!t.callback)
        return t.text;
    NMTTDISPINFOA info{};
    info.hdr.hwndFrom = tip;
    info.hdr.idFrom = t.id;
    info.hdr.code = TTN_NEEDTEXTA;
    info.uFlags = t.flags;
    info.lParam = t.lParam;
    info.lpszText = info.szText;
    if (t.hwnd)
        SendMessageA(t.hwnd, WM_NOTIFY, t.id, reinterpret_cast<LPARAM>(&info));
    if (!info.lpszText || info.lpszText == LPSTR_TEXTCALLBACKA)
        return {};
    return std::string(info.lpszText);
}

SIZE TextSize(HWND tip, const TipState* s, const std::string& text, int width, UINT format) {
    HDC dc = GetDC(tip);
    HGDIOBJ old = SelectObject(dc, ctl::FontOr(s->font));
    RECT r{0, 0, width, 0};
    DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &r, DT_CALCRECT | format);
    SelectObject(dc, old);
    ReleaseDC(tip, dc);
    return SIZE{r.right - r.left, r.bottom - r.top};
}

void Hide(HWND tip, TipState* s) {
    KillTimer(tip, kShowTimer);
    KillTimer(tip, kPopTimer);
    if (s->shown < 0)
        return;
    const Tool t = s->tools[static_cast<size_t>(s->shown)];
    s->shown = -1;
    ShowWindow(tip, SW_HIDE);
    NMHDR hdr{tip, t.id, TTN_POP};
    if (t.hwnd)
        SendMessageA(t.hwnd, WM_NOTIFY, t.id, reinterpret_cast<LPARAM>(&hdr));
}

// A tip is kept whole on the monitor of the point it was asked to stand at, a tracking one too: a tip cut by
// the screen's edge cannot be read. Text wider than the monitor is wrapped to its width.
void Place(HWND tip, TipState* s, POINT at) {
    s->shownAt = at;
    constexpr int frame = 2 * kPadding + 2;
    UINT format = DT_NOPREFIX | (s->maxWidth > 0 ? DT_WORDBREAK : DT_SINGLELINE);
    SIZE size = TextSize(tip, s, s->shownText, s->maxWidth > 0 ? s->maxWidth : 10000, format);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    const bool known = GetMonitorInfoA(MonitorFromPoint(at, MONITOR_DEFAULTTONEAREST), &info) != FALSE;
    const RECT& m = info.rcMonitor;
    if (known && size.cx + frame > m.right - m.left) {
        // A word wider than the monitor (a long path) is broken too.
        format = DT_NOPREFIX | DT_WORDBREAK | DT_EDITCONTROL;
        size = TextSize(tip, s, s->shownText, m.right - m.left - frame, format);
    }
    s->shownFormat = format;
    const SIZE outer{size.cx + frame, size.cy + 2 * kPadding};
    if (known) {
        at.x = std::max<LONG>(m.left, std::min<LONG>(at.x, m.right - outer.cx));
        at.y = std::max<LONG>(m.top, std::min<LONG>(at.y, m.bottom - outer.cy));
    }
    SetWindowPos(tip, HWND_TOPMOST, at.x, at.y, outer.cx, outer.cy, SWP_NOACTIVATE | SWP_SHOWWINDOW);
    InvalidateRect(tip, nullptr, TRUE);
}

// Shows the tool's tip with its top-left at the screen point; false when it has no text.
bool ShowAt(HWND tip, TipState* s, int index, POINT at) {
    const Tool t = s->tools[static_cast<size_t>(index)];
    std::string text = TextOf(tip, t);
    s = S(tip);
    if (!s || text.empty())
        return false;
    s->shownText = text;
    s->shown = index;
    Place(tip, s, at);
    NMHDR hdr{tip, t.id, TTN_SHOW};
    if (t.hwnd)
        SendMessageA(t.hwnd, WM_NOTIFY, t.id, reinterpret_cast<LPARAM>(&hdr));
    return true;
}

// The tool under a point of a window. A window holding the capture relays points from anywhere: a window tool
// counts only inside its client area.
int ToolAt(const TipState* s, HWND hwnd, POINT client) {
    for (size_t i = 0; i < s->tools.size(); ++i) {
        const Tool& t = s->tools[i];
        if (t.flags & TTF_TRACK)
            continue;
        if (t.flags & TTF_IDISHWND) {
            RECT area{};
            if (reinterpret_cast<HWND>(t.id) == hwnd && GetClientRect(hwnd, &area) && PtInRect(&area, client))
                return static_cast<int>(i);
        } else if (t.hwnd == hwnd && PtInRect(&t.rect, client)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Whether the cursor still lies over the tool: its window is the one under the cursor, at a point of the tool.
bool CursorOver(const TipState* s, int index) {
    if (index < 0 || static_cast<size_t>(index) >= s->tools.size())
        return false;
    POINT cursor{};
    if (!GetCursorPos(&cursor))
        return false;
    HWND under = WindowFromPoint(cursor);
    if (!under || !ScreenToClient(under, &cursor))
        return false;
    return ToolAt(s, under, cursor) == index;
}

// The mouse is over no tool of this control any more (or over another one). The tip's window may be gone
// when this returns (its tool's window answers TTN_POP): the answer is its state, or null.
TipState* Leave(HWND tip, TipState* s) {
    KillTimer(tip, kLeaveTimer);
    s->hover = -1;
    s->clicked = false;
    if (s->tracking >= 0 && s->shown == s->tracking) {
        KillTimer(tip, kShowTimer);
        return s;
    }
    Hide(tip, s);
    return S(tip);
}

void Relay(HWND tip, TipState* s, const MSG* m) {
    if (!m || !s->active)
        return;
    const POINT client{static_cast<short>(LOWORD(m->lParam)), static_cast<short>(HIWORD(m->lParam))};
    switch (m->message) {
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
    case WM_NCLBUTTONDOWN: {
        // A click ends the tip; moving on over the same tool does not bring it back.
        const int tool = m->message == WM_NCLBUTTONDOWN ? -1 : ToolAt(s, m->hwnd, client);
        if ((s = Leave(tip, s)) != nullptr && tool >= 0) {
            s->hover = tool;
            s->clicked = true;
            SetTimer(tip, kLeaveTimer, kLeaveCheck, nullptr);
        }
        return;
    }
    case WM_MOUSEMOVE: {
        const int tool = ToolAt(s, m->hwnd, client);
        if (tool == s->hover)
            return;
        const bool wasShown = s->shown >= 0 && s->shown != s->tracking;
        if ((s = Leave(tip, s)) == nullptr || tool < 0)
            return;
        s->hover = tool;
        // Moving from one shown tip to the next tool waits only the re-show delay.
        SetTimer(tip, kShowTimer, wasShown ? s->reshow : s->initial, nullptr);
        SetTimer(tip, kLeaveTimer, kLeaveCheck, nullptr);
        return;
    }
    default:
        return;
    }
}

void Paint(HWND tip, TipState* s) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(tip, &ps);
    if (!dc)
        return;
    RECT r;
    GetClientRect(tip, &r);
    HBRUSH back = CreateSolidBrush(s->bk == CLR_INVALID ? GetSysColor(COLOR_INFOBK) : s->bk);
    FillRect(dc, &r, back);
    DeleteObject(back);
    FrameRect(dc, &r, GetSysColorBrush(COLOR_WINDOWFRAME));
    HGDIOBJ old = SelectObject(dc, ctl::FontOr(s->font));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, s->text == CLR_INVALID ? GetSysColor(COLOR_INFOTEXT) : s->text);
    InflateRect(&r, -kPadding, -kPadding);
    r.left += 1;
    DrawTextA(dc, s->shownText.c_str(), static_cast<int>(s->shownText.size()), &r, s->shownFormat);
    SelectObject(dc, old);
    EndPaint(tip, &ps);
}

} // namespace

LRESULT CALLBACK ToolTipProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    TipState* s = S(hwnd);
    if (!s && msg != WM_NCCREATE)
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    switch (msg) {
    case WM_NCCREATE:
        ctl::SetStateOf(hwnd, new TipState());
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    case WM_NCDESTROY:
        return ctl::EndState(hwnd, s);
    case WM_PAINT:
        Paint(hwnd, s);
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_NCHITTEST:
        return HTTRANSPARENT;
    case WM_MOUSEACTIVATE:
        return MA_NOACTIVATE;
    case WM_SETFONT:
        s->font = reinterpret_cast<HFONT>(wParam);
        if (s->shown >= 0)
            Place(hwnd, s, s->shownAt);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(s->font);
    case WM_TIMER:
        if (wParam == kShowTimer) {
            KillTimer(hwnd, kShowTimer);
            if (!CursorOver(s, s->hover)) {
                Leave(hwnd, s);
            } else if (s->active && !s->clicked && s->tracking < 0) {
                POINT cursor;
                GetCursorPos(&cursor);
                if (ShowAt(hwnd, s, s->hover, POINT{cursor.x, cursor.y + 20}))
                    if ((s = S(hwnd)) != nullptr)
                        SetTimer(hwnd, kPopTimer, s->autopop, nullptr);
            }
        } else if (wParam == kPopTimer) {
            // Shown for its time: the tip stays away until the mouse comes to a tool again.
            Hide(hwnd, s);
            if ((s = S(hwnd)) != nullptr)
                s->clicked = true;
        } else if (wParam == kLeaveTimer) {
            if (!CursorOver(s, s->hover))
                Leave(hwnd, s);
        }
        return 0;
    case TTM_ACTIVATE:
        s->active = wParam != 0;
        if (!s->active && (s = Leave(hwnd, s)) != nullptr)
            Hide(hwnd, s);
        return 0;
    case TTM_SETDELAYTIME: {
        const int value = static_cast<short>(LOWORD(lParam));
        switch (wParam) {
        case TTDT_AUTOMATIC:
            s->initial = value < 0 ? 500 : static_cast<UINT>(value);
            s->autopop = s->initial * 10;
            s->reshow = s->initial / 5;
            break;
        case TTDT_INITIAL:
            s->initial = value < 0 ? 500 : static_cast<UINT>(value);
            break;
        case TTDT_AUTOPOP:
            s->autopop = value < 0 ? 5000 : static_cast<UINT>(value);
            break;
        case TTDT_RESHOW:
            s->reshow = value < 0 ? 100 : static_cast<UINT>(value);
            break;
        default:
            break;
        }
        return 0;
    }
    case TTM_GETDELAYTIME:
        return wParam == TTDT_INITIAL ? s->initial : wParam == TTDT_AUTOPOP ? s->autopop : s->reshow;
    case TTM_ADDTOOLA: {
        const auto* ti = reinterpret_cast<const TTTOOLINFOA*>(lParam);
        if (!ti || ti->cbSize < offsetof(TTTOOLINFOA, lParam) || Find(s, ti) >= 0)
            return FALSE;
        Tool t;
        Apply(t, ti);
        s->tools.push_back(t);
        return TRUE;
    }
    case TTM_DELTOOLA: {
        const int index = Find(s, reinterpret_cast<const TTTOOLINFOA*>(lParam));
        if (index < 0)
            return 0;
        if (s->shown == index)
            Hide(hwnd, s);
        s->tools.erase(s->tools.begin() + index);
        for (int* which : {&s->hover, &s->shown, &s->tracking}) {
            if (*which == index)
                *which = -1;
            else if (*which > index)
                --*which;
        }
        return 0;
    }
    case TTM_GETTOOLINFOA:
    case TTM_GETTEXTA: {
        auto* ti = reinterpret_cast<TTTOOLINFOA*>(lParam);
        const int index = Find(s, ti);
        if (index < 0)
            return FALSE;
        if (msg == TTM_GETTEXTA) {
            const std::string text = s->tools[static_cast<size_t>(index)].text;
            if (ti->lpszText) {
                const size_t n = std::min<size_t>(79, text.size());
                text.copy(ti->lpszText, n);
                ti->lpszText[n] = 0;
            }
            return TRUE;
        }
        Fill(s->tools[static_cast<size_t>(index)], ti);
        return TRUE;
    }
    case TTM_SETTOOLINFOA:
    case TTM_UPDATETIPTEXTA:
    case TTM_NEWTOOLRECTA: {
        const auto* ti = reinterpret_cast<const TTTOOLINFOA*>(lParam);
        const int index = Find(s, ti);
        if (index < 0)
            return 0;
        Tool& t = s->tools[static_cast<size_t>(index)];
        if (msg == TTM_SETTOOLINFOA) {
            Apply(t, ti);
        } else if (msg == TTM_NEWTOOLRECTA) {
            t.rect = ti->rect;
        } else {
            t.callback = ti->lpszText == LPSTR_TEXTCALLBACKA;
            t.text = t.callback || !ti->lpszText ? std::string() : std::string(ti->lpszText);
        }
        if (msg != TTM_NEWTOOLRECTA && s->shown == index) {
            // New text may be wider or narrower than the old: the tip takes its size again.
            const Tool shown = t;
            std::string text = TextOf(hwnd, shown);
            if ((s = S(hwnd)) != nullptr && s->shown == index) {
                s->shownText = text;
                Place(hwnd, s, s->shownAt);
            }
        }
        return 0;
    }
    case TTM_GETTOOLCOUNT:
        return static_cast<LRESULT>(s->tools.size());
    case TTM_HITTESTA: {
        auto* hit = reinterpret_cast<TTHITTESTINFOA*>(lParam);
        if (!hit)
            return FALSE;
        const int index = ToolAt(s, hit->hwnd, hit->pt);
        if (index < 0)
            return FALSE;
        Fill(s->tools[static_cast<size_t>(index)], &hit->ti);
        return TRUE;
    }
    case TTM_WINDOWFROMPOINT:
        return lParam ? reinterpret_cast<LRESULT>(WindowFromPoint(*reinterpret_cast<const POINT*>(lParam))) : 0;
    case TTM_RELAYEVENT:
        Relay(hwnd, s, reinterpret_cast<const MSG*>(lParam));
        return 0;
    case TTM_POP:
        Hide(hwnd, s);
        return 0;
    case TTM_TRACKACTIVATE: {
        const int index = Find(s, reinterpret_cast<const TTTOOLINFOA*>(lParam));
        if (index < 0 || !(s->tools[static_cast<size_t>(index)].flags & TTF_TRACK))
            return 0;
        if (wParam) {
            Hide(hwnd, s);
            s->tracking = index;
            ShowAt(hwnd, s, index, s->trackPos);
        } else if (s->tracking == index) {
            s->tracking = -1;
            Hide(hwnd, s);
        }
        return 0;
    }
    case TTM_TRACKPOSITION:
        s->trackPos = POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        if (s->tracking >= 0 && s->shown == s->tracking)
            Place(hwnd, s, s->trackPos);
        return 0;
    case TTM_SETTIPBKCOLOR:
        s->bk = static_cast<COLORREF>(wParam);
        return 0;
    case TTM_SETTIPTEXTCOLOR:
        s->text = static_cast<COLORREF>(wParam);
        return 0;
    case TTM_SETMAXTIPWIDTH: {
        const int old = s->maxWidth;
        s->maxWidth = static_cast<int>(lParam);
        return old;
    }
    default:
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

} // namespace telvio::user::wm
