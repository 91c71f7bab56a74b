/*
 * Shows one topmost popup with a bitmap and a text line, and takes it down again. ShowSplash
 * builds the window and publishes it in s_pSplash, through which SetProgressText and
 * PreTranslateAppMessage reach it; a timer or a press ends in Hide. The object lives on the heap
 * and deletes itself with its window. EnableSplashScreen has to come first, as the flag starts
 * false.
 */
#include "SplashWnd.h"

#include "resources/ResourceManager.h"

#include "mfc/CPaintDC.h"

#include <user/winuser.h>

bool CSplashWnd::s_bEnabled = false;
CSplashWnd* CSplashWnd::s_pSplash = nullptr;

namespace {
constexpr int kTextHeight = 24;
}

BEGIN_MESSAGE_MAP(CSplashWnd, CWnd)
ON_WM_CREATE()
ON_WM_PAINT()
ON_WM_TIMER()
END_MESSAGE_MAP()

CSplashWnd::~CSplashWnd() {
    if (s_pSplash == this)
        s_pSplash = nullptr;
}

void CSplashWnd::PostNcDestroy() {
    delete this;
}

void CSplashWnd::EnableSplashScreen(bool bEnable) {
    s_bEnabled = bEnable;
}

void CSplashWnd::ShowSplash(UINT bitmapId, CWnd* pParent) {
    if (!s_bEnabled || s_pSplash)
        return;
    auto* splash = new CSplashWnd;
    if (!splash->m_bitmap.LoadBitmap(bitmapId)) {
        delete splash;
        return;
    }
    BITMAP info{};
    splash->m_bitmap.GetBitmap(&info);
    // The window is the picture plus the text strip, centred on the primary screen: a 400 x 300
    // picture gives 400 x 324, placed at (312, 222) on a 1024 x 768 screen.
    const int width = info.bmWidth, height = info.bmHeight + kTextHeight;
    const int x = (::GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    const int y = (::GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    const LPCSTR windowClass = AfxRegisterWndClass(0, ::LoadCursorA(nullptr, IDC_ARROW));
    if (!splash->CreateEx(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, windowClass, nullptr, WS_POPUP | WS_VISIBLE, x, y, width,
                          height, pParent ? pParent->GetSafeHwnd() : nullptr, nullptr)) {
        delete splash;
        return;
    }
    s_pSplash = splash;
    splash->UpdateWindow();
}

void CSplashWnd::SetProgressText(UINT stringId) {
    if (!s_pSplash)
        return;
    CResourceManager strings(1);
    s_pSplash->m_strText.LoadString(stringId);
    s_pSplash->Invalidate();
    // Paints at once, without waiting for the caller to return to its message loop.
    s_pSplash->UpdateWindow();
}

bool CSplashWnd::PreTranslateAppMessage(MSG* pMsg) {
    if (!s_pSplash || !s_pSplash->m_hWnd)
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
        s_pSplash->Hide();
        return true;
    default:
        return false;
    }
}

int CSplashWnd::OnCreate(LPCREATESTRUCT lpCreateStruct) {
    if (CWnd::OnCreate(lpCreateStruct) == -1)
        return -1;
    // WM_TIMER arrives only when messages are being dispatched, so blocking work can keep the
    // splash up longer than 750 ms.
    SetTimer(kCloseTimer, kCloseAfter, nullptr);
    return 0;
}

void CSplashWnd::OnPaint() {
    CPaintDC dc(this);
    CDC memory;
    CRect client;
    GetClientRect(&client);
    if (memory.CreateCompatibleDC(&dc)) {
        CBitmap* old = memory.SelectObject(&m_bitmap);
        dc.BitBlt(0, 0, client.Width(), client.Height() - kTextHeight, &memory, 0, 0, SRCCOPY);
        memory.SelectObject(old);
    }
    CRect line(0, client.bottom - kTextHeight, client.right, client.bottom);
    dc.FillSolidRect(&line, RGB(16, 22, 40));
    dc.SetBkMode(TRANSPARENT);
    dc.SetTextColor(RGB(220, 230, 250));
    dc.DrawText(m_strText, &line, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

void CSplashWnd::OnTimer(UINT_PTR) {
    Hide();
}

void CSplashWnd::Hide() {
    // Cleared first: DestroyWindow leads to PostNcDestroy, which deletes this object, so no member
    // may be touched after it.
    if (s_pSplash == this)
        s_pSplash = nullptr;
    DestroyWindow();
}
