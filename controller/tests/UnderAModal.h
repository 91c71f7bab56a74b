// What a modal window lets through to the windows under it. At its first sight the probe notes whether they are
// enabled and gives them the user's clicks; three timer ticks later (a timer comes only once the input queue is
// empty, so the clicks have been handled) it notes whether the panel is still shown and the video window went full
// screen, and from then on ends the modal at each tick until it is gone.
#pragma once

#include "videownd/VideoWnd.h"

#include "mfc/CWnd.h"

#include <functional>

struct UnderAModal {
    HWND video = nullptr, panel = nullptr, owner = nullptr;
    int step = 0, ticks = 0;
    bool videoEnabled = true, panelEnabled = true, fullScreenUnder = true, panelShownUnder = false;
    std::function<HWND()> find;                   // the modal, or null while it is not up
    std::function<void(UnderAModal&)> firstSight; // what else to note, and the clicks
    std::function<void(HWND)> end;
    static inline UnderAModal* s_now = nullptr;

    static CPoint CentreOf(HWND w) {
        CRect r;
        ::GetWindowRect(w, &r);
        return r.CenterPoint();
    }
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
        UnderAModal& t = *s_now;
        const HWND modal = t.find();
        if (!modal)
            return;
        if (t.step == 0) {
            t.owner = ::GetWindow(modal, GW_OWNER);
            t.videoEnabled = ::IsWindowEnabled(t.video) != FALSE;
            t.panelEnabled = ::IsWindowEnabled(t.panel) != FALSE;
            t.firstSight(t);
            t.step = 1;
        } else if (t.step == 1 && ++t.ticks >= 3) {
            t.panelShownUnder = ::IsWindowVisible(t.panel) != FALSE;
            t.fullScreenUnder = dynamic_cast<CVideoWnd*>(CWnd::FromHandlePermanent(t.video))->IsFullScreen();
            t.step = 2;
        }
        if (t.step == 2)
            t.end(modal);
    }
};
