// CCmdUI: the state of a user-interface element of a command (ON_UPDATE_COMMAND_UI handlers set it).
//
// DoUpdate asks the target chain for an update handler of m_nID; with none, and bDisableIfNoHndler, the element
// is disabled when no command handler exists either. The element here is a window (m_pOther): a button or
// other control that shows enabled, checked and text state.
#pragma once

#include <windows.h>

class CCmdTarget;
class CWnd;

class CCmdUI {
public:
    CCmdUI() = default;
    virtual ~CCmdUI() = default;

    virtual void Enable(BOOL bOn = TRUE);
    virtual void SetCheck(int nCheck = 1); // 0 clear, 1 checked, 2 indeterminate
    virtual void SetRadio(BOOL bOn = TRUE);
    virtual void SetText(LPCSTR lpszText);

    // TRUE when a handler ran.
    BOOL DoUpdate(CCmdTarget* pTarget, BOOL bDisableIfNoHndler);

    UINT m_nID = 0;
    UINT m_nIndex = 0;
    CWnd* m_pOther = nullptr;
    BOOL m_bEnableChanged = FALSE;
    BOOL m_bContinueRouting = FALSE;
    // What the last handler set, for elements without a window.
    BOOL m_bEnabled = TRUE;
    int m_nCheck = 0;
};
