// What the modal loops of our own (dialogs, message boxes, menus, the move and size loop) share: taking their
// messages and handing a WM_QUIT on to the loop outside them.
#pragma once

#include "user/modal.h"
#include "user/winuser.h"

namespace telvio::user {

// Counts as one modal loop of the thread while it lives (user/modal.h).
struct ModalQuit {
    ModalLoopScope modal;
    bool quit = false;
    int code = 0;

    // GetMessageA for the loop; false ends it, at an error or at WM_QUIT (kept here).
    bool Get(MSG* msg) {
        const BOOL got = GetMessageA(msg, nullptr, 0, 0);
        if (got == 0) {
            quit = true;
            code = static_cast<int>(msg->wParam);
        }
        return got > 0;
    }
    // Posts the WM_QUIT the loop took again, so that the loop outside ends too.
    void Repost() const {
        if (quit)
            PostQuitMessage(code);
    }
};

} // namespace telvio::user
