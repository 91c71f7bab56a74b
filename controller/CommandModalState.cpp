// A message box runs a message loop of its own. What would take the program down or start a timer program under
// it waits until the box has ended, so the handler that opened the box comes back to living objects; while a box
// that the frame owns is up, the program's other windows take no input either.
#include "Command.h"

#include "core/LogError.h"

#include <user/winuser.h>

#include <algorithm>
#include <utility>

namespace {

// A visible, enabled top-level window whose owner is disabled: a modal box or dialog waiting for the user.
BOOL CALLBACK FindModalBox(HWND hwnd, LPARAM lParam) {
    const HWND owner = ::GetWindow(hwnd, GW_OWNER);
    if (owner && ::IsWindowVisible(hwnd) && ::IsWindowEnabled(hwnd) && !::IsWindowEnabled(owner)) {
        *reinterpret_cast<bool*>(lParam) = true;
        return FALSE;
    }
    return TRUE;
}

struct Disabling {
    HWND frame;
    std::vector<HWND>* disabled;
};

BOOL CALLBACK DisableOther(HWND hwnd, LPARAM lParam) {
    auto* d = reinterpret_cast<Disabling*>(lParam);
    if (hwnd != d->frame && ::IsWindowVisible(hwnd) && ::IsWindowEnabled(hwnd)) {
        ::EnableWindow(hwnd, FALSE);
        d->disabled->push_back(hwnd);
    }
    return TRUE;
}

} // namespace

bool CCommand::IsModalBoxUp() {
    bool up = false;
    ::EnumThreadWindows(::GetCurrentThreadId(), &FindModalBox, reinterpret_cast<LPARAM>(&up));
    return up;
}

bool CCommand::IsHeldUnderBox(UINT message) const {
    return message == WM_CLOSE || message == WM_ENDSESSION || message == WM_QUERYENDSESSION || message == WM_HOTKEY ||
           message == WM_DISPLAYCHANGE || (s_nWakeUpMsg && message == s_nWakeUpMsg);
}

LRESULT CCommand::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (m_hWnd && IsHeldUnderBox(message) && IsModalBoxUp()) {
        if (message == WM_QUERYENDSESSION) {
            // A question cannot wait: the session goes on while the user has a box to answer.
            TRACE_ERROR("CCommand::WindowProc -> A message box is open, the end of the session is refused\n");
            return FALSE;
        }
        TRACE_ERROR("CCommand::WindowProc -> Message 0x%04x waits until the message box has ended\n", message);
        m_deferred.push_back({message, wParam, lParam});
        if (!GetTimer(kDeferredTimer))
            StartTimer(kDeferredTimer, 100);
        return message == s_nWakeUpMsg ? 1 : 0;
    }
    return CFrameWnd::WindowProc(message, wParam, lParam);
}

void CCommand::OnDeferredTimer() {
    if (IsModalBoxUp())
        return;
    StopTimer(kDeferredTimer);
    std::vector<DeferredMessage> due;
    due.swap(m_deferred);
    for (const DeferredMessage& m : due)
        PostMessage(m.message, m.wParam, m.lParam);
}

void CCommand::OnEnable(BOOL bEnable) {
    if (!bEnable) {
        if (m_modalDisabled.empty()) {
            Disabling d{m_hWnd, &m_modalDisabled};
            ::EnumThreadWindows(::GetCurrentThreadId(), &DisableOther, reinterpret_cast<LPARAM>(&d));
        }
    } else {
        std::vector<HWND> disabled;
        disabled.swap(m_modalDisabled);
        for (HWND hwnd : disabled)
            if (::IsWindow(hwnd))
                ::EnableWindow(hwnd, TRUE);
    }
    CFrameWnd::OnEnable(bEnable);
}
