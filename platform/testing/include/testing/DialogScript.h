// Working the modal dialogs a call brings up as the user does: a script of steps, each run once a window with its
// control is the active window, from a timer of this thread (so from inside the dialog's own modal loop); and the
// click on a control and the typing that the steps do.
#pragma once

#include "testing/Screen.h"

#include <windows.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace telvio::testing {

// A click in the middle of the dialog's control.
inline void ClickItem(HWND dialog, int id) {
    RECT r;
    GetWindowRect(GetDlgItem(dialog, id), &r);
    Click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

// Types into the focused control; capitals with the shift key.
inline void Type(const std::string& text) {
    for (char c : text) {
        if (c >= 'A' && c <= 'Z')
            PressHotKey(MOD_SHIFT, static_cast<UINT>(c));
        else if (c >= 'a' && c <= 'z')
            PressKey(static_cast<UINT>(c - 'a' + 'A'));
        else
            PressKey(static_cast<UINT>(c));
    }
}

// Each step waits for an active window that has the control `id`, then acts on it; the steps run in order. One
// script at a time. A script that stalls for a minute presses Esc, once a minute, so that the test fails instead
// of hanging on a box no step answers. The time is virtual in the tests that use it, so the wait costs nothing; a
// shorter one fired during a search to the band's top, and its queued Esc then closed the box the script waited
// for.
class DialogScript {
public:
    struct Step {
        int id;
        std::function<void(HWND)> act;
    };
    explicit DialogScript(std::vector<Step> steps) {
        s_steps = std::move(steps);
        s_next = 0;
        s_idle = 0;
        s_escapes = 0;
        m_timer = SetTimer(nullptr, 0, 20, &Tick);
    }
    ~DialogScript() {
        KillTimer(nullptr, m_timer);
        fallback = nullptr;
    }
    DialogScript(const DialogScript&) = delete;
    DialogScript& operator=(const DialogScript&) = delete;
    bool Done() const { return s_next == s_steps.size(); }
    size_t StepsRun() const { return s_next; }
    // How often the script gave up waiting and pressed Esc: a box no step answered.
    int GaveUp() const { return s_escapes; }

    // The window the steps look at when no window is active (a dialog whose box has just closed).
    static inline std::function<HWND()> fallback;

    // A step that clicks the control.
    static Step Click(int id) {
        return {id, [id](HWND dialog) { ClickItem(dialog, id); }};
    }

private:
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
        HWND active = GetActiveWindow();
        if (!active && fallback)
            active = fallback();
        if (s_next >= s_steps.size() || !active || !IsWindowVisible(active) ||
            !GetDlgItem(active, s_steps[s_next].id)) {
            if (active && ++s_idle > 3000) {
                s_idle = 0;
                ++s_escapes;
                PressKey(VK_ESCAPE);
            }
            return;
        }
        s_idle = 0;
        const size_t step = s_next++;
        s_steps[step].act(active);
    }
    static inline std::vector<Step> s_steps;
    static inline size_t s_next = 0;
    static inline int s_idle = 0;
    static inline int s_escapes = 0;
    UINT_PTR m_timer = 0;
};

} // namespace telvio::testing
