// The frame and the controller never go while one of their handlers is on the stack. A message box runs a
// message loop of its own inside the handler that opened it: what would take the program down or start
// something (a close, the end of the session, a hot key, a wake-up) and arrives meanwhile is held, and carried out
// when the outermost handler has returned, one message a turn, each checked again as it comes. While a box that
// the frame owns is up, the program's other windows take no input either.
#include "Command.h"

#include "core/LogError.h"
#include "messaging/WindowMessages.h"

#include "mfc/CDialog.h"

#include <user/modal.h>
#include <user/winuser.h>

#include <algorithm>
#include <cstring>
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

BOOL CALLBACK CancelModalBox(HWND hwnd, LPARAM) {
    if (auto* dialog = dynamic_cast<CDialog*>(CWnd::FromHandlePermanent(hwnd))) {
        if (dialog->IsRunningModal())
            dialog->EndDialog(IDCANCEL);
        return TRUE;
    }
    char name[16] = {};
    ::GetClassNameA(hwnd, name, sizeof name);
    const HWND owner = ::GetWindow(hwnd, GW_OWNER);
    // A system box or dialog: its close is its Escape.
    if (std::strcmp(name, "#32770") == 0 && (!owner || !::IsWindowEnabled(owner)))
        ::PostMessageA(hwnd, WM_CLOSE, 0, 0);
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
    // A box counts from its creation, before it shows.
    if (telvio::user::ModalLoopDepth() > 0)
        return true;
    bool up = false;
    ::EnumThreadWindows(::GetCurrentThreadId(), &FindModalBox, reinterpret_cast<LPARAM>(&up));
    return up;
}

bool CCommand::MustHoldNow() const {
    return IsModalBoxUp() || (GetHandlerDepth() > 1 && ::InSendMessage());
}

void CCommand::CancelModalBoxes() {
    ::EnumThreadWindows(::GetCurrentThreadId(), &CancelModalBox, 0);
}

bool CCommand::IsHeldUnderBox(UINT message) const {
    return message == WM_CLOSE || message == WM_ENDSESSION || message == WM_QUERYENDSESSION || message == WM_HOTKEY ||
           message == WM_DISPLAYCHANGE || message == kHeldCloseRequestMessage ||
           (s_nWakeUpMsg && message == s_nWakeUpMsg);
}

void CCommand::Hold(UINT message, WPARAM wParam, LPARAM lParam) {
    TRACE_ERROR("CCommand::WindowProc -> Message 0x%04x waits until the message box has ended\n", message);
    m_deferred.push_back({message, wParam, lParam});
    if (m_hWnd && !GetTimer(kDeferredTimer))
        StartTimer(kDeferredTimer, 100);
}

LRESULT CCommand::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (m_hWnd && IsHeldUnderBox(message) && MustHoldNow()) {
        if (message == WM_QUERYENDSESSION) {
            // A question cannot wait: the session goes on while the user has a box to answer.
            TRACE_ERROR("CCommand::WindowProc -> A message box is open, the end of the session is refused\n");
            return FALSE;
        }
        if (message == WM_ENDSESSION && !wParam)
            return 0;
        Hold(message, wParam, lParam);
        if (message == WM_ENDSESSION) {
            // No one is left to answer the boxes: each is cancelled so that the handlers under them come back.
            m_bSessionEnding = 1;
            CancelModalBoxes();
        }
        return message == s_nWakeUpMsg ? 1 : 0;
    }
    if (message == WM_QUERYCENTERWND) {
        // The frame owns the boxes, so that all the program's windows wait for them, but is never seen.
        CWnd* centre = BoxCentre();
        return centre ? reinterpret_cast<LRESULT>(centre->m_hWnd) : 0;
    }
    if (message == kReplayHeldMessage)
        return OnReplayHeld(wParam, lParam);
    if (message == kHeldCloseRequestMessage)
        return OnHeldCloseRequest(wParam, lParam);
    return CFrameWnd::WindowProc(message, wParam, lParam);
}

void CCommand::ReplayNextHeldLater() {
    if (m_deferred.empty() || m_bReplayPosted || !m_hWnd)
        return;
    if (PostMessage(kReplayHeldMessage, 0, 0))
        m_bReplayPosted = 1;
}

void CCommand::OnHandlersReturned() {
    CFrameWnd::OnHandlersReturned();
    if (!m_deferred.empty() && !IsModalBoxUp())
        ReplayNextHeldLater();
}

LRESULT CCommand::OnReplayHeld(WPARAM, LPARAM) {
    m_bReplayPosted = 0;
    // Only at the outermost turn: this replay's own handler is the one on the stack.
    if (m_deferred.empty() || IsModalBoxUp() || GetHandlerDepth() > 1)
        return 0;
    const DeferredMessage next = m_deferred.front();
    m_deferred.erase(m_deferred.begin());
    if (m_deferred.empty() && GetTimer(kDeferredTimer))
        StopTimer(kDeferredTimer);
    // Through the window procedure again: a box that came up meanwhile holds it once more.
    SendMessage(next.message, next.wParam, next.lParam);
    return 0;
}

LRESULT CCommand::OnHeldCloseRequest(WPARAM wParam, LPARAM) {
    CCommandCloseMsg close(wParam != 0);
    Receive(&close);
    return 0;
}

void CCommand::OnDeferredTimer() {
    if (m_bSessionEnding)
        CancelModalBoxes();
    if (IsModalBoxUp() || GetHandlerDepth() > 1)
        return;
    if (m_deferred.empty()) {
        StopTimer(kDeferredTimer);
        return;
    }
    ReplayNextHeldLater();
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
