// CSplashWnd: the one splash window of the program, a picture of the current resource module with a line of
// text under it. A timer message closes it (its own, or one another window sends as the signal to go), as does
// the first key or mouse press the application's message hook passes it.
#pragma once

#include "mfc/CBitmap.h"
#include "mfc/CString.h"
#include "mfc/CWnd.h"

class CSplashWnd : public CWnd {
public:
    static constexpr UINT_PTR kCloseTimer = 1;
    static constexpr UINT kCloseAfter = 750;

    // Only an enabled splash is shown.
    static void EnableSplashScreen(bool bEnable);
    // Creates the splash from bitmap `bitmapId` of the current resource module; nothing when disabled, when one
    // is shown already or when the bitmap does not load.
    static void ShowSplash(UINT bitmapId, CWnd* pParent);
    // A text of the string library (module 1) in the splash.
    static void SetProgressText(UINT stringId);
    // A key or mouse press hides the splash; true when the splash took the message.
    static bool PreTranslateAppMessage(MSG* pMsg);
    // The splash shown, or null.
    static CSplashWnd* Current() { return s_pSplash; }

protected:
    CSplashWnd() = default;
    ~CSplashWnd() override;
    void PostNcDestroy() override;
    afx_msg int OnCreate(LPCREATESTRUCT lpCreateStruct) override;
    afx_msg void OnPaint() override;
    afx_msg void OnTimer(UINT_PTR nIDEvent) override;
    DECLARE_MESSAGE_MAP()

private:
    void Hide();

    CBitmap m_bitmap;
    CString m_strText;
    static bool s_bEnabled;
    static CSplashWnd* s_pSplash;
};
