// The layout check's look at pixels: what a control paints itself (marks against the face they lie on, a
// caption that does not fit), what a list shows of a typed text, and what a skinned dialog's parts do when it
// loses the focus, hides a row or holds a system control.
#include "DrawnCheck.h"
#include "LayoutCheck.h"

#include "uikit/DialogEx.h"

#include "testing/Screen.h"
#include "user/commctrl.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <strings.h>

namespace layoutcheck {

namespace {

struct Picture {
    int w = 0, h = 0;
    std::vector<COLORREF> px;
    COLORREF At(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
};

bool Take(HWND window, Picture* out) {
    auto surface = telvio::testing::CaptureWindow(window);
    if (!surface || surface->Width() <= 0 || surface->Height() <= 0)
        return false;
    out->w = surface->Width();
    out->h = surface->Height();
    out->px.resize(static_cast<size_t>(out->w) * out->h);
    for (int y = 0; y < out->h; ++y)
        for (int x = 0; x < out->w; ++x)
            out->px[static_cast<size_t>(y) * out->w + x] = telvio::gdi::ColorFromPixel(surface->Pixel(x, y)) & 0xFFFFFF;
    return true;
}

void Repaint(HWND window) {
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    telvio::testing::PumpMessages();
}

bool Outside(HWND control) {
    char name[256] = {};
    GetClassNameA(control, name, sizeof name);
    return std::string(name).rfind("Afx:", 0) == 0;
}

std::string ClassName(HWND control) {
    char name[256] = {};
    GetClassNameA(control, name, sizeof name);
    return name;
}

} // namespace

// The marks a control draws (letters, arrows) are the small patches of colour that lie wholly on one flat
// face; each must stand out from that face. Patches at the control's edge or on a textured picture are the
// picture's own and not judged.
void CheckMarks(HWND control, std::vector<Fault>& faults) {
    if (!IsWindowEnabled(control))
        return;
    Repaint(control);
    Picture p;
    if (!Take(control, &p))
        return;
    const int n = p.w * p.h;
    // Runs of one colour, four-connected.
    std::vector<int> region(static_cast<size_t>(n), -1);
    std::vector<int> area;
    std::vector<int> stack;
    for (int start = 0; start < n; ++start) {
        if (region[static_cast<size_t>(start)] >= 0)
            continue;
        const int id = static_cast<int>(area.size());
        area.push_back(0);
        const COLORREF colour = p.px[static_cast<size_t>(start)];
        stack.assign(1, start);
        region[static_cast<size_t>(start)] = id;
        while (!stack.empty()) {
            const int i = stack.back();
            stack.pop_back();
            ++area[static_cast<size_t>(id)];
            const int x = i % p.w, y = i / p.w;
            const int next[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
            for (const auto& q : next) {
                if (q[0] < 0 || q[1] < 0 || q[0] >= p.w || q[1] >= p.h)
                    continue;
                const int j = q[1] * p.w + q[0];
                if (region[static_cast<size_t>(j)] < 0 && p.px[static_cast<size_t>(j)] == colour) {
                    region[static_cast<size_t>(j)] = id;
                    stack.push_back(j);
                }
            }
        }
    }
    // A face: a run large enough to be a surface rather than a stroke.
    const int faceArea = std::max(40, n / 60);
    auto face = [&](int i) { return area[static_cast<size_t>(region[static_cast<size_t>(i)])] >= faceArea; };
    std::vector<char> seen(static_cast<size_t>(n), 0);
    double faintest = 100.0;
    int faintX = 0, faintY = 0, faint = 0;
    for (int start = 0; start < n; ++start) {
        if (seen[static_cast<size_t>(start)] || face(start))
            continue;
        // A mark: eight-connected pixels off every face.
        std::vector<int> mark;
        stack.assign(1, start);
        seen[static_cast<size_t>(start)] = 1;
        bool edge = false;
        std::map<COLORREF, int> around;
        while (!stack.empty()) {
            const int i = stack.back();
            stack.pop_back();
            mark.push_back(i);
            const int x = i % p.w, y = i / p.w;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int qx = x + dx, qy = y + dy;
                    if (qx < 0 || qy < 0 || qx >= p.w || qy >= p.h) {
                        edge = true;
                        continue;
                    }
                    const int j = qy * p.w + qx;
                    if (face(j)) {
                        if (dx == 0 || dy == 0)
                            ++around[p.px[static_cast<size_t>(j)]];
                    } else if (!seen[static_cast<size_t>(j)]) {
                        seen[static_cast<size_t>(j)] = 1;
                        stack.push_back(j);
                    }
                }
        }
        if (edge || mark.size() < 4 || around.empty())
            continue;
        // On one face: the colour that surrounds it (a mark across two faces is a picture's detail).
        auto most = std::max_element(around.begin(), around.end(),
                                     [](const auto& a, const auto& b) { return a.second < b.second; });
        int total = 0;
        for (const auto& [c, k] : around)
            total += k;
        if (most->second * 10 < total * 9)
            continue;
        double best = 1.0;
        for (int i : mark)
            best = std::max(best, ContrastRatio(p.px[static_cast<size_t>(i)], most->first));
        if (best < kMinimumMarkContrast) {
            ++faint;
            if (best < faintest) {
                faintest = best;
                faintX = mark.front() % p.w;
                faintY = mark.front() / p.w;
            }
        }
    }
    if (faint > 0) {
        faults.push_back({ControlName(control), "contrast",
                          Format("%d drawn mark(s) below %.1f:1 against the face under them, the faintest %.2f:1 at "
                                 "(%d,%d)",
                                 faint, kMinimumMarkContrast, faintest, faintX, faintY)});
    }
}

// The columns the control's caption covers: the pixels that change when the caption goes.
bool CaptionColumns(HWND control, int* left, int* right, int* width) {
    char text[1024] = {};
    GetWindowTextA(control, text, sizeof text);
    Repaint(control);
    Picture with, without;
    const bool a = Take(control, &with);
    SetWindowTextA(control, "");
    Repaint(control);
    const bool b = Take(control, &without);
    SetWindowTextA(control, text);
    Repaint(control);
    if (!a || !b || with.w != without.w || with.h != without.h)
        return false;
    *left = with.w;
    *right = -1;
    for (int y = 0; y < with.h; ++y)
        for (int x = 0; x < with.w; ++x)
            if (with.At(x, y) != without.At(x, y)) {
                *left = std::min(*left, x);
                *right = std::max(*right, x);
            }
    *width = with.w;
    return *right >= 0;
}

void CheckCutCaption(HWND control, long needed, int room, std::vector<Fault>& faults) {
    int left = 0, right = 0, width = 0;
    if (!CaptionColumns(control, &left, &right, &width))
        return;
    const bool atLeft = left <= 3, atRight = right >= width - 4;
    if (!atLeft && !atRight)
        return; // shortened inside the control, with its ellipsis
    faults.push_back({ControlName(control), "text fits",
                      Format("the text %ld px wide in %d px, drawn from x %d to %d of %d: %s", needed, room, left,
                             right, width, atLeft && atRight ? "cut at both ends" : "cut at its edge, no ellipsis")});
}

// The key's columns are those that change from the field holding a one-letter key; the field's face is the same
// under both.
void CheckCutKey(HWND field, long needed, int room, std::vector<Fault>& faults) {
    const LRESULT key = SendMessageA(field, HKM_GETHOTKEY, 0, 0);
    Repaint(field);
    Picture with, shortKey;
    const bool a = Take(field, &with);
    SendMessageA(field, HKM_SETHOTKEY, 'A', 0);
    Repaint(field);
    const bool b = Take(field, &shortKey);
    SendMessageA(field, HKM_SETHOTKEY, static_cast<WPARAM>(key), 0);
    Repaint(field);
    if (!a || !b || with.w != shortKey.w || with.h != shortKey.h)
        return;
    RECT window, client;
    GetWindowRect(field, &window);
    GetClientRect(field, &client);
    POINT origin{0, 0};
    ClientToScreen(field, &origin);
    const int clientRight = origin.x - window.left + client.right;
    int right = -1;
    for (int y = 0; y < with.h; ++y)
        for (int x = 0; x < std::min(with.w, clientRight); ++x)
            if (with.At(x, y) != shortKey.At(x, y))
                right = std::max(right, x);
    if (right < clientRight - 3)
        return; // shortened inside the field, with its ellipsis
    faults.push_back({ControlName(field), "text fits",
                      Format("the key %ld px wide in %d px, drawn to x %d of %d: cut at its edge, no ellipsis", needed,
                             room, right, clientRight)});
}

// A list's items as a user typed them: each shows whole where the list has room for it, and never as an
// ellipsis alone.
void CheckListItems(HWND list, std::vector<Fault>& faults) {
    if (ClassName(list) != WC_LISTVIEWA)
        return;
    const DWORD view = static_cast<DWORD>(GetWindowLongA(list, GWL_STYLE)) & LVS_TYPEMASK;
    if (view != LVS_REPORT && view != LVS_LIST)
        return;
    RECT client;
    GetClientRect(list, &client);
    const int count = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
    for (int item = 0; item < std::min(count, 200); ++item) {
        char text[260] = {};
        LVITEMA get{};
        get.iSubItem = 0;
        get.pszText = text;
        get.cchTextMax = sizeof text;
        SendMessageA(list, LVM_GETITEMTEXTA, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&get));
        if (!text[0] || std::string(text).find_first_not_of(' ') == std::string::npos)
            continue;
        RECT label{};
        label.left = LVIR_LABEL;
        if (!SendMessageA(list, LVM_GETITEMRECT, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&label)))
            continue;
        const int needed = static_cast<int>(SendMessageA(list, LVM_GETSTRINGWIDTHA, 0, reinterpret_cast<LPARAM>(text)));
        const int shown = label.right - label.left - 12; // the cell's inset each side
        const int ellipsis =
            static_cast<int>(SendMessageA(list, LVM_GETSTRINGWIDTHA, 0, reinterpret_cast<LPARAM>("W...")));
        if (needed <= shown)
            continue;
        const bool room = label.right < client.right - 12;
        if (room || shown < ellipsis) {
            std::string name = text;
            if (name.size() > 40)
                name = name.substr(0, 37) + "...";
            faults.push_back({ControlName(list), "text fits",
                              Format("item \"%s\" %d px wide shown in %d px of the list's %ld px: %s", name.c_str(),
                                     needed, shown, static_cast<long>(client.right),
                                     shown < ellipsis ? "an ellipsis alone" : "shortened while the list has room")});
        }
    }
}

bool DrawsItself(HWND control) {
    return Outside(control);
}

namespace {

bool Near(COLORREF a, COLORREF b) {
    return ContrastRatio(a, b) < 1.1;
}

// Makes another window of the thread the active one for as long as it lives.
class Elsewhere {
public:
    Elsewhere() {
        const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
        m_window = CreateWindowExA(WS_EX_TOOLWINDOW, "Static", "", WS_POPUP | WS_VISIBLE, w - 8, h - 8, 8, 8, nullptr,
                                   nullptr, nullptr, nullptr);
        if (m_window)
            SetActiveWindow(m_window);
        telvio::testing::PumpMessages();
    }
    ~Elsewhere() {
        if (m_window)
            DestroyWindow(m_window);
        telvio::testing::PumpMessages();
    }

private:
    HWND m_window = nullptr;
};

RECT RectInWindow(HWND control, HWND dialog) {
    RECT r, d;
    GetWindowRect(control, &r);
    GetWindowRect(dialog, &d);
    OffsetRect(&r, -d.left, -d.top);
    return r;
}

// A control drawn over its dialog's title or face: where what lies around it changes as the dialog loses the
// focus, what shows in its corners changes with it.
void CheckInactive(HWND dialog, const std::vector<HWND>& controls, std::vector<Fault>& faults) {
    const HWND before = GetActiveWindow();
    SetActiveWindow(dialog);
    Repaint(dialog);
    Picture active, inactive;
    if (!Take(dialog, &active))
        return;
    {
        Elsewhere other;
        Repaint(dialog);
        if (!Take(dialog, &inactive))
            return;
    }
    if (before && IsWindow(before))
        SetActiveWindow(before);
    telvio::testing::PumpMessages();
    if (active.w != inactive.w || active.h != inactive.h)
        return;
    for (HWND control : controls) {
        const RECT r = RectInWindow(control, dialog);
        if (r.left < 1 || r.top < 0 || r.right >= active.w || r.bottom > active.h || r.right - r.left < 4)
            continue;
        int stale = 0;
        // Each corner against the dialog's pixel just beside it, on the same row.
        const POINT corners[4][2] = {{{r.left, r.top}, {r.left - 1, r.top}},
                                     {{r.right - 1, r.top}, {r.right, r.top}},
                                     {{r.left, r.bottom - 1}, {r.left - 1, r.bottom - 1}},
                                     {{r.right - 1, r.bottom - 1}, {r.right, r.bottom - 1}}};
        for (const auto& [in, out] : corners) {
            // Beside the corner lies the dialog, not another control.
            bool covered = false;
            for (HWND other : controls) {
                const RECT o = RectInWindow(other, dialog);
                covered |= other != control && PtInRect(&o, out);
            }
            if (covered)
                continue;
            const COLORREF outA = active.At(out.x, out.y), outI = inactive.At(out.x, out.y);
            const COLORREF inA = active.At(in.x, in.y), inI = inactive.At(in.x, in.y);
            if (!Near(outA, outI) && Near(inA, outA) && !Near(inI, outI))
                ++stale;
        }
        if (stale > 0) {
            faults.push_back({ControlName(control), "background",
                              Format("%d corner(s) keep the active dialog's colour when it is inactive", stale)});
        }
    }
}

// A row hidden at run time leaves no band: a hidden control with nothing visible beside it and visible rows
// above and below it.
void CheckHiddenRows(HWND dialog, const std::vector<HWND>& visible, std::vector<Fault>& faults) {
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (IsWindowVisible(child))
            continue;
        const RECT h = RectInWindow(child, dialog);
        if (h.right - h.left < 4 || h.bottom - h.top < 4)
            continue;
        bool beside = false;
        HWND above = nullptr, below = nullptr;
        long aboveY = -100000, belowY = 100000;
        for (HWND v : visible) {
            const RECT r = RectInWindow(v, dialog);
            if (r.top < h.bottom && r.bottom > h.top)
                beside = true;
            if (r.bottom <= h.top && r.bottom > aboveY) {
                aboveY = r.bottom;
                above = v;
            }
            if (r.top >= h.bottom && r.top < belowY) {
                belowY = r.top;
                below = v;
            }
        }
        if (beside || !above || !below)
            continue;
        faults.push_back({ControlName(child), "band",
                          Format("hidden, it leaves an empty band %ld px tall between %s and %s", belowY - aboveY,
                                 ControlName(above).c_str(), ControlName(below).c_str())});
    }
}

// In a skinned dialog every field is skinned: a standard field left with the system's white face stands out.
void CheckSystemFaces(const std::vector<HWND>& controls, std::vector<Fault>& faults) {
    for (HWND control : controls) {
        const std::string cls = ClassName(control);
        // Fields a user types into; a list may keep the system's face.
        const bool field = strcasecmp(cls.c_str(), "Edit") == 0 || cls == HOTKEY_CLASSA;
        if (!field)
            continue;
        Picture p;
        if (!Take(control, &p))
            continue;
        const COLORREF system = GetSysColor(COLOR_WINDOW) & 0xFFFFFF;
        const long white = std::count(p.px.begin(), p.px.end(), system);
        if (white * 2 > static_cast<long>(p.px.size())) {
            faults.push_back({ControlName(control), "skinned",
                              Format("a system field in a skinned dialog: %ld of %zu pixels the system's window colour",
                                     white, p.px.size())});
        }
    }
}

} // namespace

void CheckSkin(HWND dialog, const std::vector<HWND>& visible, std::vector<Fault>& faults) {
    CheckHiddenRows(dialog, visible, faults);
    // A skinned dialog draws its title and face itself; a system dialog's face does not change with the focus.
    if (dynamic_cast<CDialogEx*>(CWnd::FromHandlePermanent(dialog))) {
        CheckSystemFaces(visible, faults);
        CheckInactive(dialog, visible, faults);
    }
}

} // namespace layoutcheck
