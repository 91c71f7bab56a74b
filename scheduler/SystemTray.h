// CSystemTray: an icon in the task bar's notification area with a pop-up window of its own that takes the
// icon's mouse messages: a right click shows the menu of the icon's identifier, a double click runs its default
// item on the application's main window. It can also hide and show the icon, change icon and tooltip, and
// animate the icon through a list of icons on a timer of its window.
#pragma once

#include <afx.h>

#include "mfc/CArray.h"
#include "mfc/COleDateTime.h"
#include "mfc/CWnd.h"

#include <shell/shellapi.h>

class CSystemTray : public CWnd {
public:
    static constexpr UINT kAnimationTimer = 4567;

    CSystemTray();
    ~CSystemTray() override;

    // pNotifyWnd null: this window gets the icon's messages. FALSE when the system has no notification area
    // (major version below 4) or the shell refuses the icon.
    using CWnd::Create;
    BOOL Create(CWnd* pNotifyWnd, UINT uCallbackMessage, LPCTSTR szToolTip, HICON icon, UINT uID);

    BOOL Enabled() const { return m_bEnabled; }
    BOOL Visible() const { return !m_bHidden; }
    void HideIcon();
    void ShowIcon();

    BOOL SetIcon(HICON hIcon);
    BOOL SetIcon(LPCTSTR lpszIconName);
    BOOL SetIcon(UINT nIDResource);
    BOOL SetStandardIcon(LPCTSTR lpIconName);
    BOOL SetStandardIcon(UINT nIDResource);
    HICON GetIcon() const;

    BOOL SetTooltipText(LPCTSTR pszTooltipText);
    BOOL SetTooltipText(UINT nID);
    CString GetTooltipText() const;

    BOOL SetNotificationWnd(CWnd* pNotifyWnd);
    CWnd* GetNotificationWnd() const;

    BOOL SetMenuDefaultItem(UINT uItem, BOOL bByPos);
    void GetMenuDefaultItem(UINT& uItem, BOOL& bByPos) const;

    BOOL SetIconList(UINT uFirstIconID, UINT uLastIconID);
    BOOL SetIconList(HICON* pHIconList, UINT nNumIcons);
    BOOL Animate(UINT nDelayMilliSeconds, int nNumSeconds);
    BOOL StepAnimation();
    BOOL StopAnimation();
    BOOL IsAnimating() const { return m_uIDTimer != 0; }
    // While the tray menu is up, this object is inside its notification handler: its owner must not go.
    bool IsMenuTracking() const { return m_bTracking; }

    // The callback message's handler: wParam the identifier, lParam the mouse message.
    virtual LRESULT OnTrayNotification(WPARAM uID, LPARAM lEvent);

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnAnimationTimer();

private:
    // Loads the identifier's menu from the string library; null when it does not load.
    HMENU LoadTrayMenu() const;

    BOOL m_bEnabled = FALSE;
    BOOL m_bHidden = FALSE;
    NOTIFYICONDATA m_tnd{};
    CArray<HICON, HICON> m_IconList;
    UINT_PTR m_uIDTimer = 0;
    int m_nCurrentIcon = 0;
    COleDateTime m_StartTime;
    int m_nAnimationPeriod = 0;
    HICON m_hSavedIcon = nullptr;
    UINT m_DefaultMenuItemID = 0;
    BOOL m_DefaultMenuItemByPos = TRUE;
    bool m_bTracking = false;
};
