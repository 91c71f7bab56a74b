// CSplashWnd: the start-up picture of a program with one line of progress text, shared by the main program and
// the setup wizard. It goes at the first key or mouse press the application passes it, or at a timer message
// (its own first tick, or one another window sends as the signal to go).
#pragma once

#include "mfc/CBitmap.h"
#include "mfc/CFont.h"
#include "mfc/CRect.h"
#include "mfc/CString.h"
#include "mfc/CWnd.h"

class CSplashWnd : public CWnd {
public:
    static constexpr UINT_PTR kHideTimer = 1;
    static constexpr UINT kHideAfter = 750;
    static constexpr int kCornerSize = 16;
    static constexpr int kStripHeight = 24;

    // Where the progress line goes: over the picture in TextRect(), in the program's font, on a window with
    // rounded corners; or on a strip of its own under the picture, on a window that stays on top.
    enum class Layout { TextOnPicture, TextBelowPicture };

    // Only an enabled splash is shown.
    static void SetEnabled(bool bEnabled);
    // The splash of bitmap `bitmapId` of the current resource module, or null when splashes are disabled, one
    // is shown already or the bitmap does not load.
    static CSplashWnd* ShowSplash(UINT bitmapId, CWnd* pParent, Layout layout = Layout::TextOnPicture);
    // A string of the string library (module 1) as the progress line; nothing without a splash.
    static void SetProgressText(UINT stringId);
    // True when the message (a key or button press) closed the splash; it is then consumed.
    static bool TakeInput(const MSG* pMsg);
    static void HideSplash();
    static CSplashWnd* Current() { return s_pInstance; }
    // The text rectangle of the text-on-picture layout, window coordinates.
    static CRect TextRect() { return CRect(22, 276, 220, 300); }
    const CString& GetProgressText() const { return m_strText; }
    Layout GetLayout() const { return m_layout; }

protected:
    explicit CSplashWnd(Layout layout) : m_layout(layout) {}
    ~CSplashWnd() override;
    void PostNcDestroy() override;
    afx_msg int OnCreate(LPCREATESTRUCT lpCreateStruct) override;
    afx_msg void OnPaint() override;
    afx_msg void OnTimer(UINT_PTR nIDEvent) override;
    DECLARE_MESSAGE_MAP()

private:
    using CWnd::Create;
    bool Create(UINT bitmapId, CWnd* pParent);
    // The progress line's rectangle in this layout, window coordinates.
    CRect LineRect() const;

    const Layout m_layout;
    CBitmap m_bitmap;
    CString m_strText;
    CFont m_font;
    static bool s_bEnabled;
    static CSplashWnd* s_pInstance;
};
