// What the recording tests share: a script that answers the modal dialogs a call brings up, step by step, as
// the user would (clicks on controls, typed text, keys).
#pragma once

#include "testing/Screen.h"

#include <windows.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace rectest {

inline void ClickItem(HWND dialog, int id) {
    RECT r;
    GetWindowRect(GetDlgItem(dialog, id), &r);
    telvio::testing::Click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

// Types into the focused control; capitals with the shift key.
inline void Type(const std::string& text) {
    for (char c : text) {
        if (c >= 'A' && c <= 'Z')
            telvio::testing::PressHotKey(MOD_SHIFT, static_cast<UINT>(c));
        else if (c >= 'a' && c <= 'z')
            telvio::testing::PressKey(static_cast<UINT>(c - 'a' + 'A'));
        else
            telvio::testing::PressKey(static_cast<UINT>(c));
    }
}

// Each step waits for an active dialog that has the control `id`, then acts on it; Done when all ran.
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
            // A box that no step answers would wait for ever: after five seconds it is closed.
            if (active && ++s_idle > 250) {
                s_idle = 0;
                telvio::testing::PressKey(VK_ESCAPE);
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
    UINT_PTR m_timer = 0;
};

// Runs the call; whether it brought up exactly one message box (answered with OK).
template <class F> bool OneMessageBox(F call) {
    constexpr int kMessageBoxOk = 1028;
    DialogScript script({DialogScript::Click(kMessageBoxOk)});
    call();
    return script.Done();
}

} // namespace rectest
