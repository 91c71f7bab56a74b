/*
 * Keeps one shell record, m_tnd, as the state of the icon: each change is written there and then
 * passed to the shell, with uFlags naming the fields that count. Create has to succeed first,
 * since the methods that change the icon refuse while m_bEnabled is false. While the icon is
 * hidden, changes stay in the record until ShowIcon adds it again. Mouse messages reach
 * OnTrayNotification through WindowProc and end as commands to the application's main window.
 * Animation swaps icons on a timer of this object's own window.
 */
#include "SystemTray.h"

#include "core/Exceptions.h"
#include "core/LogError.h"
#include "resources/ResourceManager.h"

#include "mfc/AfxGlobals.h"
#include "mfc/CWinApp.h"

#include <user/menus.h>
#include <user/winuser.h>
#include <win32/drives.h>

#include <cstring>
#include <new>

CSystemTray::CSystemTray() {
    std::memset(&m_tnd, 0, sizeof m_tnd);
}

CSystemTray::~CSystemTray() {
    // A hidden icon has already been taken from the shell, so only a visible one is deleted.
    if (m_bEnabled && !m_bHidden) {
        m_tnd.uFlags = 0;
        Shell_NotifyIcon(NIM_DELETE, &m_tnd);
    }
    m_bEnabled = FALSE;
    m_IconList.RemoveAll();
    // The animation timer is the window's: it ends with it.
    if (m_hWnd)
        DestroyWindow();
}

BOOL CSystemTray::Create(CWnd* pNotifyWnd, UINT uCallbackMessage, LPCTSTR szToolTip, HICON icon, UINT uID) {
    const DWORD version = ::GetVersion();
    // GetVersion holds the major version in its lowest byte: a low word of 0x0105 gives 5, which
    // passes.
    m_bEnabled = LOBYTE(LOWORD(version)) >= 4;
    if (!m_bEnabled)
        return FALSE;
    // The window is made even when another one gets the icon's messages, because the animation
    // timer runs on it. A second Create reuses it.
    if (!m_hWnd && !CWnd::CreateEx(0, AfxRegisterWndClass(0), "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr)) {
        m_bEnabled = FALSE;
        return FALSE;
    }
    m_tnd.cbSize = sizeof(NOTIFYICONDATA);
    // A null or already destroyed notification window falls back to this object's own.
    m_tnd.hWnd = pNotifyWnd && ::IsWindow(pNotifyWnd->GetSafeHwnd()) ? pNotifyWnd->GetSafeHwnd() : m_hWnd;
    m_tnd.uID = uID;
    m_tnd.hIcon = icon;
    m_tnd.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    m_tnd.uCallbackMessage = uCallbackMessage;
    // The shell's record holds 63 characters of tip and the terminator: a longer tip is cut there.
    ::strncpy(m_tnd.szTip, szToolTip ? szToolTip : "", sizeof m_tnd.szTip - 1);
    m_tnd.szTip[sizeof m_tnd.szTip - 1] = 0;
    m_bHidden = FALSE;
    // The shell's answer becomes the enabled state, so a refused icon also turns off the methods
    // that test it.
    m_bEnabled = Shell_NotifyIcon(NIM_ADD, &m_tnd);
    return m_bEnabled;
}

void CSystemTray::HideIcon() {
    if (!m_bEnabled || m_bHidden)
        return;
    m_tnd.uFlags = NIF_ICON;
    Shell_NotifyIcon(NIM_DELETE, &m_tnd);
    m_bHidden = TRUE;
}

void CSystemTray::ShowIcon() {
    if (!m_bEnabled || !m_bHidden)
        return;
    // After a delete the shell knows nothing of the icon, so message, icon and tip must all be
    // given again, whatever flags the last change left.
    m_tnd.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    Shell_NotifyIcon(NIM_ADD, &m_tnd);
    m_bHidden = FALSE;
}

BOOL CSystemTray::SetIcon(HICON hIcon) {
    if (!m_bEnabled)
        return FALSE;
    // Only the icon is flagged, so the shell leaves the tip and the callback message as they are.
    m_tnd.uFlags = NIF_ICON;
    m_tnd.hIcon = hIcon;
    // A hidden icon keeps the change for when it is shown again.
    return m_bHidden ? TRUE : Shell_NotifyIcon(NIM_MODIFY, &m_tnd);
}

BOOL CSystemTray::SetIcon(LPCTSTR lpszIconName) {
    // The pointer is taken as a resource number in the manner of MAKEINTRESOURCE, not as text.
    return SetIcon(AfxGetApp()->LoadIcon(static_cast<UINT>(reinterpret_cast<UINT_PTR>(lpszIconName))));
}

BOOL CSystemTray::SetIcon(UINT nIDResource) {
    return SetIcon(AfxGetApp()->LoadIcon(nIDResource));
}

BOOL CSystemTray::SetStandardIcon(LPCTSTR lpIconName) {
    return SetIcon(::LoadIconA(nullptr, lpIconName));
}

BOOL CSystemTray::SetStandardIcon(UINT nIDResource) {
    return SetIcon(::LoadIconA(nullptr, MAKEINTRESOURCE(nIDResource)));
}

HICON CSystemTray::GetIcon() const {
    return m_bEnabled ? m_tnd.hIcon : nullptr;
}

BOOL CSystemTray::SetTooltipText(LPCTSTR pszTooltipText) {
    if (!m_bEnabled)
        return FALSE;
    m_tnd.uFlags = NIF_TIP;
    ::strncpy(m_tnd.szTip, pszTooltipText ? pszTooltipText : "", sizeof m_tnd.szTip - 1);
    m_tnd.szTip[sizeof m_tnd.szTip - 1] = 0;
    return m_bHidden ? TRUE : Shell_NotifyIcon(NIM_MODIFY, &m_tnd);
}

BOOL CSystemTray::SetTooltipText(UINT nID) {
    CString text;
    if (!text.LoadString(nID))
        return FALSE;
    return SetTooltipText(text);
}

CString CSystemTray::GetTooltipText() const {
    CString text;
    if (m_bEnabled)
        text = m_tnd.szTip;
    return text;
}

BOOL CSystemTray::SetNotificationWnd(CWnd* pNotifyWnd) {
    if (!m_bEnabled || !pNotifyWnd || !::IsWindow(pNotifyWnd->GetSafeHwnd()))
        return FALSE;
    // The icon is known to the shell by its window and identifier: it moves to the new window.
    if (!m_bHidden) {
        // The delete goes out while the record still names the old window; with the new handle the
        // shell would not find the icon.
        Shell_NotifyIcon(NIM_DELETE, &m_tnd);
        m_tnd.hWnd = pNotifyWnd->GetSafeHwnd();
        m_tnd.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
        return Shell_NotifyIcon(NIM_ADD, &m_tnd);
    }
    m_tnd.hWnd = pNotifyWnd->GetSafeHwnd();
    return TRUE;
}

CWnd* CSystemTray::GetNotificationWnd() const {
    return CWnd::FromHandle(m_tnd.hWnd);
}

// The icon's identifier is also the menu's resource number, so Create must be given an id that has
// a menu in library slot 1. The caller destroys the menu.
HMENU CSystemTray::LoadTrayMenu() const {
    try {
        CResourceManager strings(1);
        return ::LoadMenuA(AfxGetResourceHandle(), MAKEINTRESOURCE(m_tnd.uID));
    } catch (const CResourceManagerException&) {
        return nullptr;
    }
}

BOOL CSystemTray::SetMenuDefaultItem(UINT uItem, BOOL bByPos) {
    if (m_DefaultMenuItemID == uItem && m_DefaultMenuItemByPos == bByPos)
        return TRUE;
    // The choice is stored before the menu is checked and stays stored when FALSE is returned. The
    // menu loaded here serves only as a check; OnTrayNotification applies the default to the one
    // it shows.
    m_DefaultMenuItemID = uItem;
    m_DefaultMenuItemByPos = bByPos;
    HMENU menu = LoadTrayMenu();
    if (!menu)
        return FALSE;
    HMENU popup = ::GetSubMenu(menu, 0);
    if (!popup) {
        ::DestroyMenu(menu);
        return FALSE;
    }
    ::SetMenuDefaultItem(popup, m_DefaultMenuItemID, m_DefaultMenuItemByPos);
    ::DestroyMenu(menu);
    return TRUE;
}

void CSystemTray::GetMenuDefaultItem(UINT& uItem, BOOL& bByPos) const {
    uItem = m_DefaultMenuItemID;
    bByPos = m_DefaultMenuItemByPos;
}

BOOL CSystemTray::SetIconList(UINT uFirstIconID, UINT uLastIconID) {
    if (uFirstIconID > uLastIconID)
        return FALSE;
    CWinApp* app = AfxGetApp();
    try {
        m_IconList.RemoveAll();
        // Both ends are included: 10 to 12 gives three icons.
        for (UINT i = uFirstIconID; i <= uLastIconID; ++i)
            m_IconList.Add(app->LoadIcon(i));
    } catch (const std::bad_alloc&) {
        m_IconList.RemoveAll();
        return FALSE;
    }
    return TRUE;
}

BOOL CSystemTray::SetIconList(HICON* pHIconList, UINT nNumIcons) {
    // A null array is allowed with a count of 0, which just empties the list.
    if (!pHIconList && nNumIcons != 0)
        return FALSE;
    try {
        m_IconList.RemoveAll();
        for (UINT i = 0; i < nNumIcons; ++i)
            m_IconList.Add(pHIconList[i]);
    } catch (const std::bad_alloc&) {
        m_IconList.RemoveAll();
        return FALSE;
    }
    return TRUE;
}

BOOL CSystemTray::Animate(UINT nDelayMilliSeconds, int nNumSeconds) {
    // Stopping first puts the resting icon back, so the icon saved below is not a frame of a
    // running animation.
    StopAnimation();
    if (!m_hWnd)
        return FALSE;
    m_nCurrentIcon = 0;
    m_StartTime = COleDateTime::GetCurrentTime();
    m_nAnimationPeriod = nNumSeconds;
    m_hSavedIcon = GetIcon();
    m_uIDTimer = ::SetTimer(m_hWnd, kAnimationTimer, nDelayMilliSeconds, nullptr);
    return m_uIDTimer != 0;
}

BOOL CSystemTray::StepAnimation() {
    if (m_IconList.GetSize() == 0)
        return FALSE;
    // The index moves before the icon is set, so three icons show in the order 1, 2, 0.
    m_nCurrentIcon = (m_nCurrentIcon + 1) % static_cast<int>(m_IconList.GetSize());
    return SetIcon(m_IconList[m_nCurrentIcon]);
}

BOOL CSystemTray::StopAnimation() {
    if (!m_uIDTimer)
        return FALSE;
    ::KillTimer(m_hWnd, m_uIDTimer);
    m_uIDTimer = 0;
    return SetIcon(m_hSavedIcon);
}

void CSystemTray::OnAnimationTimer() {
    const COleDateTimeSpan elapsed = COleDateTime::GetCurrentTime() - m_StartTime;
    // A period of 0 or less runs until StopAnimation is called. With 5, the first tick more than
    // five seconds after the start restores the saved icon.
    if (m_nAnimationPeriod > 0 && elapsed.GetTotalSeconds() > m_nAnimationPeriod)
        StopAnimation();
    else
        StepAnimation();
}

// Returns 1 once a message for this icon has been handled, also for mouse events that do nothing
// here, and 0 for another identifier or when the main window or the menu is not there.
LRESULT CSystemTray::OnTrayNotification(WPARAM uID, LPARAM lEvent) {
    if (uID != m_tnd.uID)
        return 0;
    CWnd* main = AfxGetMainWnd();
    if (!main)
        return 0;
    if (LOWORD(lEvent) == WM_RBUTTONUP) {
        HMENU menu = LoadTrayMenu();
        if (!menu)
            return 0;
        HMENU popup = ::GetSubMenu(menu, 0);
        if (!popup) {
            ::DestroyMenu(menu);
            return 0;
        }
        ::SetMenuDefaultItem(popup, m_DefaultMenuItemID, m_DefaultMenuItemByPos);
        // The main window is brought to the foreground before the menu opens; otherwise a click
        // elsewhere would not close it.
        POINT pos{};
        ::GetCursorPos(&pos);
        ::SetForegroundWindow(main->GetSafeHwnd());
        // TrackPopupMenu runs its own message loop until the menu closes, so other messages can be
        // handled in the meantime. The flag covers that time.
        m_bTracking = true;
        ::TrackPopupMenu(popup, TPM_LEFTALIGN | TPM_LEFTBUTTON, pos.x, pos.y, 0, main->GetSafeHwnd(), nullptr);
        m_bTracking = false;
        // The menu closes properly only once its owner has seen a message after it.
        main->PostMessage(WM_NULL, 0, 0);
        ::DestroyMenu(menu);
    } else if (LOWORD(lEvent) == WM_LBUTTONDBLCLK) {
        ::SetForegroundWindow(main->GetSafeHwnd());
        // By identifier, the stored value is the command itself. By position it has to be looked
        // up in the menu: the initial position 0 gives the command of the first item.
        UINT command = m_DefaultMenuItemID;
        if (m_DefaultMenuItemByPos) {
            HMENU menu = LoadTrayMenu();
            if (!menu)
                return 0;
            HMENU popup = ::GetSubMenu(menu, 0);
            command = popup ? ::GetMenuItemID(popup, static_cast<int>(m_DefaultMenuItemID)) : static_cast<UINT>(-1);
            ::DestroyMenu(menu);
            // No popup, or no command at that position: nothing to run.
            if (command == static_cast<UINT>(-1))
                return 0;
        }
        main->SendMessage(WM_COMMAND, command, 0);
    }
    return 1;
}

LRESULT CSystemTray::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // Before Create the callback message is 0, which is also WM_NULL; the first test keeps such a
    // message from being taken for a tray event.
    if (m_tnd.uCallbackMessage != 0 && message == m_tnd.uCallbackMessage)
        return OnTrayNotification(wParam, lParam);
    if (message == WM_TIMER && wParam == kAnimationTimer) {
        OnAnimationTimer();
        return 0;
    }
    return CWnd::WindowProc(message, wParam, lParam);
}
