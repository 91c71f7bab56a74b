// The task bar's notification area: icons that programs add, change and remove with Shell_NotifyIconA.
//
// The area is a window of this process (class "TrayNotifyWnd") at the right end of the task bar, made on the
// thread that adds the first icon and drawn by the desktop with the other windows: each icon in a 20 x 20 cell,
// the first on the left. Mouse messages on an icon go to the icon's window as its callback message, posted, with
// the icon's identifier as wParam and the mouse message as lParam (WM_MOUSEMOVE, WM_LBUTTONDOWN ... the double
// clicks included). An icon whose window is gone is dropped from the area.
#pragma once

#include "user/winuser.h"

#include <string>
#include <vector>

#define NIM_ADD 0x00000000
#define NIM_MODIFY 0x00000001
#define NIM_DELETE 0x00000002

#define NIF_MESSAGE 0x00000001
#define NIF_ICON 0x00000002
#define NIF_TIP 0x00000004

// The record's layout is that of the shell's first version; the tooltip holds 63 characters and its terminator.
typedef struct _NOTIFYICONDATAA {
    DWORD cbSize;
    HWND hWnd;
    UINT uID;
    UINT uFlags;
    UINT uCallbackMessage;
    HICON hIcon;
    CHAR szTip[64];
} NOTIFYICONDATAA, *PNOTIFYICONDATAA;
typedef NOTIFYICONDATAA NOTIFYICONDATA;
typedef PNOTIFYICONDATAA PNOTIFYICONDATA;

// NIM_ADD: a new icon for (hWnd, uID) with the members uFlags names; FALSE when that icon exists, hWnd is no
// window or the area cannot be made. NIM_MODIFY: changes the named members of an existing icon. NIM_DELETE:
// removes it. FALSE, with ERROR_INVALID_PARAMETER, for a null record, a wrong cbSize or another message.
BOOL Shell_NotifyIconA(DWORD dwMessage, PNOTIFYICONDATAA lpData);
inline BOOL Shell_NotifyIcon(DWORD dwMessage, PNOTIFYICONDATA lpData) {
    return Shell_NotifyIconA(dwMessage, lpData);
}

namespace telvio::shell {

// The icons of this process's notification area, left to right, with their cells in screen coordinates.
struct NotifyIconForTesting {
    HWND window = nullptr;
    UINT id = 0;
    UINT callbackMessage = 0; // 0 when the icon was given none
    HICON icon = nullptr;
    std::string tip;
    RECT cell{};
};
std::vector<NotifyIconForTesting> NotifyIconsForTesting();
// The area's window (null before the first icon).
HWND NotifyAreaWindowForTesting();

} // namespace telvio::shell
