/*
 * Shows at most one splash window, which holds a picture and a line of progress text, and takes it
 * away on a timer, a key or mouse press, or a call to HideSplash. The static functions reach it
 * through s_pInstance. The window owns its object: destroying the window deletes the object, and
 * the destructor clears the pointer. Text and picture are painted at once with UpdateWindow, so
 * they appear even while no message loop runs.
 */
#include "SplashWnd.h"

#include "resources/ResourceManager.h"

#include "mfc/CDC.h"
#include "mfc/CPaintDC.h"
#include "mfc/CRgn.h"
#include "mfc/CWinApp.h"

#include <gdi/wingdi.h>
#include <user/winuser.h>

#include <cstdio>

bool CSplashWnd::s_bEnabled = false;
// Does not own the object; it is null whenever no splash exists.
CSplashWnd* CSplashWnd::s_pInstance = nullptr;

BEGIN_MESSAGE_MAP(CSplashWnd, CWnd)
ON_WM_CREATE()
ON_WM_PAINT()
ON_WM_TIMER()
END_MESSAGE_MAP()

CSplashWnd::~CSplashWnd() {
    if (s_pInstance == this)
        s_pInstance = nullptr;
}

void CSplashWnd::PostNcDestroy() {
    // The last call a window object gets, so it must be on the heap, and no one else may delete it
    // once its window has been made.
    delete this;
}

void CSplashWnd::SetEnabled(bool bEnabled) {
    s_bEnabled = bEnabled;
}

CSplashWnd* CSplashWnd::ShowSplash(UINT bitmapId, CWnd* pParent, Layout layout) {
    if (!s_bEnabled || s_pInstance)
        return nullptr;
    auto* splash = new CSplashWnd(layout);
    // Set before Create, because the test after a failure relies on it: if the window was made and
    // destroyed again, the destructor has set this back to null.
    s_pInstance = splash;
    if (!splash->Create(bitmapId, pParent)) {
        // A window that came and went has deleted its object already.
        if (s_pInstance == splash) {
            // The pointer still stands, so no window ever took the object over, as when the bitmap
            // did not load, and it must be deleted here.
            s_pInstance = nullptr;
            delete splash;
        }
        return nullptr;
    }
    splash->UpdateWindow();
    return splash;
}

bool CSplashWnd::Create(UINT bitmapId, CWnd* pParent) {
    if (!m_bitmap.LoadBitmap(bitmapId))
        return false;
    BITMAP info{};
    m_bitmap.GetBitmap(&info);
    const LPCSTR windowClass = AfxRegisterWndClass(0, ::LoadCursorA(nullptr, IDC_ARROW));
    const HWND parent = pParent ? pParent->GetSafeHwnd() : nullptr;
    if (m_layout == Layout::TextBelowPicture) {
        const int width = info.bmWidth, height = info.bmHeight + kStripHeight;
        // Centred on the screen: a picture 400 wide on a screen of 1024 starts at 312.
        const int x = (::GetSystemMetrics(SM_CXSCREEN) - width) / 2;
        const int y = (::GetSystemMetrics(SM_CYSCREEN) - height) / 2;
        return CreateEx(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, windowClass, nullptr, WS_POPUP | WS_VISIBLE, x, y, width,
                        height, parent, nullptr) != FALSE;
    }
    if (!CreateEx(0, windowClass, nullptr, WS_POPUP | WS_VISIBLE, 0, 0, info.bmWidth, info.bmHeight, parent, nullptr))
        return false;
    CenterWindow();
    // The region leaves out its right and bottom edges, hence the added 1. Once set, it belongs to
    // the system and must not be deleted here.
    HRGN region = ::CreateRoundRectRgn(0, 0, info.bmWidth + 1, info.bmHeight + 1, kCornerSize, kCornerSize);
    ::SetWindowRgn(m_hWnd, region, TRUE);
    HDC screen = ::GetDC(nullptr);
    const int dpi = screen ? ::GetDeviceCaps(screen, LOGPIXELSY) : 96;
    if (screen)
        ::ReleaseDC(nullptr, screen);
    CString face;
    {
        CResourceManager strings(1);
        face.LoadString(5);
    }
    LOGFONTA lf{};
    // 960 / dpi points, as pixels at this resolution.
    const int points = 960 / (dpi > 0 ? dpi : 96);
    // At 96 dpi this is 10 points and (960 + 36) / 72, cut to 13 pixels; at 120 dpi it is 8 points
    // and again 13. The text so keeps about the same pixel size and goes on fitting the picture.
    // The minus sign asks for character height rather than cell height.
    lf.lfHeight = -(points * (dpi > 0 ? dpi : 96) + 36) / 72;
    lf.lfWeight = FW_NORMAL;
    lf.lfCharSet = DEFAULT_CHARSET;
    // Cuts a face name that is too long for the field and always ends it with a null.
    std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", face.IsEmpty() ? "Arial" : static_cast<LPCSTR>(face));
    m_font.CreateFontIndirect(&lf);
    return true;
}

CRect CSplashWnd::LineRect() const {
    if (m_layout == Layout::TextOnPicture)
        return TextRect();
    CRect client;
    GetClientRect(&client);
    return CRect(0, client.bottom - kStripHeight, client.right, client.bottom);
}

void CSplashWnd::SetProgressText(UINT stringId) {
    if (!s_pInstance || !s_pInstance->m_hWnd)
        return;
    CResourceManager strings(1);
    CRect line = s_pInstance->LineRect();
    // Only the text line is repainted; OnPaint draws the picture or the strip over the old text
    // before the new one.
    s_pInstance->InvalidateRect(&line, TRUE);
    s_pInstance->m_strText.LoadString(stringId);
    s_pInstance->UpdateWindow();
}

bool CSplashWnd::TakeInput(const MSG* pMsg) {
    if (!s_pInstance || !s_pInstance->m_hWnd || !pMsg)
        return false;
    switch (pMsg->message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_NCLBUTTONDOWN:
    case WM_NCRBUTTONDOWN:
    case WM_NCMBUTTONDOWN:
        // Any key or mouse button press closes the splash, and true tells the caller that the
        // press was used up for that.
        HideSplash();
        return true;
    default:
        return false;
    }
}

void CSplashWnd::HideSplash() {
    // A local copy, since s_pInstance becomes null while the window is destroyed. The object is
    // deleted in DestroyWindow, so splash must not be used after that call.
    CSplashWnd* splash = s_pInstance;
    if (!splash || !splash->m_hWnd)
        return;
    if (splash->m_layout == Layout::TextOnPicture)
        ::SetWindowRgn(splash->m_hWnd, nullptr, FALSE);
    splash->DestroyWindow();
    // Paints at once what the splash had covered, without waiting for the message loop.
    if (CWinApp* app = AfxGetApp(); app && app->m_pMainWnd && app->m_pMainWnd->m_hWnd)
        app->m_pMainWnd->UpdateWindow();
}

int CSplashWnd::OnCreate(LPCREATESTRUCT lpCreateStruct) {
    if (CWnd::OnCreate(lpCreateStruct) == -1)
        return -1;
    // The timer starts with the window and ends with it, so it needs no KillTimer.
    SetTimer(kHideTimer, kHideAfter, nullptr);
    return 0;
}

void CSplashWnd::OnPaint() {
    CPaintDC dc(this);
    BITMAP info{};
    m_bitmap.GetBitmap(&info);
    CDC memory;
    if (memory.CreateCompatibleDC(&dc)) {
        CBitmap* old = memory.SelectObject(&m_bitmap);
        dc.BitBlt(0, 0, info.bmWidth, info.bmHeight, &memory, 0, 0, SRCCOPY);
        // The bitmap must be out of the memory DC before that is deleted, and it can be in only
        // one DC at a time.
        memory.SelectObject(old);
    }
    CRect line = LineRect();
    dc.SetBkMode(TRANSPARENT);
    if (m_layout == Layout::TextBelowPicture) {
        dc.FillSolidRect(&line, RGB(16, 22, 40));
        dc.SetTextColor(RGB(220, 230, 250));
        dc.DrawText(m_strText, &line, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        return;
    }
    // Create makes the font for this layout only; if that failed, the DC's own font is used.
    CFont* oldFont = m_font.GetSafeHandle() ? dc.SelectObject(&m_font) : nullptr;
    dc.SetTextColor(RGB(255, 255, 255));
    dc.DrawText(m_strText, &line, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    if (oldFont)
        dc.SelectObject(oldFont);
}

void CSplashWnd::OnTimer(UINT_PTR) {
    // The object is gone when this returns, so no member may be used after it.
    HideSplash();
}
