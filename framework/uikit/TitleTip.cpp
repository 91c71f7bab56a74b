/*
 * Shows the tip over a cell, keeps the mouse captured while it is up, and passes on the input it
 * takes this way. Show measures the text in the list's font and places the window; OnMouseMove
 * hides it once the cursor leaves the cell; PreTranslateMessage hands button messages to the
 * window under the cursor and keys to the list. Create must come before Show, and the list must
 * outlive the tip, which keeps only a pointer to it.
 */
#include "uikit/TitleTip.h"

#include "mfc/AfxGlobals.h"
#include "mfc/CClientDC.h"
#include "mfc/CDC.h"
#include "mfc/CPaintDC.h"
#include "mfc/CResourceException.h"

namespace {

constexpr char kClassName[] = "ZTitleTip";

void RegisterTitleTipClass() {
    static bool registered = false;
    if (registered)
        return;
    WNDCLASSA wc{};
    HINSTANCE instance = AfxGetInstanceHandle();
    // A class of this name already registered for the module is used as it stands.
    if (::GetClassInfoA(instance, kClassName, &wc)) {
        registered = true;
        return;
    }
    wc.style = CS_SAVEBITS | CS_DBLCLKS;
    wc.lpfnWndProc = ::DefWindowProcA;
    wc.hInstance = instance;
    wc.hCursor = ::LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_INFOBK + 1));
    wc.lpszClassName = kClassName;
    if (!::RegisterClassA(&wc))
        AfxThrowResourceException();
    registered = true;
}

} // namespace

BEGIN_MESSAGE_MAP(CTitleTip, CWnd)
ON_WM_MOUSEMOVE()
ON_WM_PAINT()
END_MESSAGE_MAP()

CTitleTip::CTitleTip()
    : m_clrBackground(::GetSysColor(COLOR_HIGHLIGHT)), m_clrText(::GetSysColor(COLOR_HIGHLIGHTTEXT)) {
    RegisterTitleTipClass();
}

CTitleTip::~CTitleTip() {
    DestroyWindow();
}

BOOL CTitleTip::Create(CWnd* pParentWnd) {
    m_pParentWnd = pParentWnd;
    // The window starts hidden and without size; Show gives it its place and size. Having no
    // owner, it does not go when the list's window goes.
    return CreateEx(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, kClassName, nullptr, WS_POPUP | WS_BORDER, 0, 0, 0, 0, nullptr,
                    nullptr);
}

void CTitleTip::Show(CRect rectTitle, LPCTSTR lpszTitleText, int xoffset) {
    if (!m_hWnd || !m_pParentWnd || !::GetFocus())
        return;
    // The cell as seen from the start of its text, for OnMouseMove: a cell 100 wide with an offset
    // of 6 gives -6 to 94.
    m_rectTitle = CRect(-xoffset, 0, rectTitle.Width() - xoffset, rectTitle.Height());
    m_pParentWnd->ClientToScreen(&rectTitle);
    CClientDC dc(this);
    const int saved = dc.SaveDC();
    // The width has to be measured in the list's font, or the comparison with the cell would be
    // off.
    CFont* font = m_pParentWnd->GetFont();
    if (font)
        dc.SelectObject(font);
    m_strText = lpszTitleText ? lpszTitleText : "";
    const int textWidth = dc.GetTextExtent(m_strText).cx;
    const int cellWidth = rectTitle.Width();
    CRect tip = rectTitle;
    tip.left = rectTitle.left + xoffset - m_nTextOffset;
    // In a cell 100 wide with an offset of 6, texts up to 86 wide get no tip (100 - 12 - 2); one
    // of 87 gets a window of 93.
    tip.right = tip.left + textWidth + 2 * m_nTextOffset + 2;
    // Only a text that does not fit its cell gets a tip.
    if (cellWidth - 2 * xoffset - 2 < textWidth) {
        ::SetWindowPos(m_hWnd, HWND_TOP, tip.left, tip.top, tip.Width(), tip.Height(), SWP_SHOWWINDOW | SWP_NOACTIVATE);
        DrawTitle(&dc);
        dc.RestoreDC(saved);
        // With the capture, moves outside the tip still arrive here, which is how it learns that
        // the cursor has left the cell.
        SetCapture();
        return;
    }
    dc.RestoreDC(saved);
}

void CTitleTip::DrawTitle(CDC* pDC) {
    if (m_pParentWnd)
        if (CFont* font = m_pParentWnd->GetFont())
            pDC->SelectObject(font);
    // The two colours apply only when a brush was set; otherwise the text goes over the class
    // background.
    if (m_hbrBackground) {
        pDC->SetTextColor(m_clrText);
        pDC->SetBkColor(m_clrBackground);
        pDC->SetBkMode(OPAQUE);
        CRect client;
        GetClientRect(&client);
        HGDIOBJ old = ::SelectObject(pDC->m_hDC, m_hbrBackground);
        HBRUSH fill = ::CreateSolidBrush(m_clrBackground);
        ::FillRect(pDC->m_hDC, &client, fill);
        ::DeleteObject(fill);
        ::SelectObject(pDC->m_hDC, old);
    } else {
        pDC->SetBkMode(TRANSPARENT);
    }
    pDC->TextOut(m_nTextOffset, 0, m_strText);
}

// The tip draws itself again whenever the window system repaints it.
void CTitleTip::OnPaint() {
    CPaintDC dc(this);
    DrawTitle(&dc);
}

void CTitleTip::OnMouseMove(UINT nFlags, CPoint point) {
    if (m_rectTitle.PtInRect(point))
        return;
    ReleaseCapture();
    // Hidden first, so that WindowFromPoint finds what lies beneath instead of the tip.
    ShowWindow(SW_HIDE);
    // The move goes on to the window under the cursor.
    ClientToScreen(&point);
    CWnd* target = CWnd::WindowFromPoint(point);
    if (!target || target == this || target->m_hWnd == m_hWnd)
        target = m_pParentWnd;
    if (!target)
        return;
    // A client move takes client coordinates, a nonclient one the hit code and screen coordinates.
    const LRESULT hit = target->SendMessage(WM_NCHITTEST, 0, MAKELPARAM(point.x, point.y));
    if (hit == HTCLIENT) {
        target->ScreenToClient(&point);
        target->PostMessage(WM_MOUSEMOVE, nFlags, MAKELPARAM(point.x, point.y));
    } else {
        target->PostMessage(WM_NCMOUSEMOVE, static_cast<WPARAM>(hit), MAKELPARAM(point.x, point.y));
    }
}

BOOL CTitleTip::PreTranslateMessage(MSG* pMsg) {
    switch (pMsg->message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_MBUTTONDBLCLK: {
        // The casts keep the sign: under capture a press 5 pixels left of the window comes as
        // 65531 and must be read as -5.
        POINT pt{static_cast<short>(LOWORD(pMsg->lParam)), static_cast<short>(HIWORD(pMsg->lParam))};
        ::ClientToScreen(pMsg->hwnd, &pt);
        CWnd* target = CWnd::WindowFromPoint(pt);
        if (!target || target->m_hWnd == m_hWnd)
            target = m_pParentWnd;
        if (!target)
            return TRUE;
        const LRESULT hit = target->SendMessage(WM_NCHITTEST, 0, MAKELPARAM(pt.x, pt.y));
        UINT message = pMsg->message;
        WPARAM wParam = pMsg->wParam;
        LPARAM lParam;
        if (hit == HTCLIENT) {
            target->ScreenToClient(&pt);
            lParam = MAKELPARAM(pt.x, pt.y);
        } else {
            switch (message) {
            case WM_LBUTTONDOWN:
                message = WM_NCLBUTTONDOWN;
                break;
            case WM_RBUTTONDOWN:
                message = WM_NCRBUTTONDOWN;
                break;
            case WM_MBUTTONDOWN:
                message = WM_NCMBUTTONDOWN;
                break;
            default:
                break;
            }
            wParam = static_cast<WPARAM>(hit);
            lParam = MAKELPARAM(pt.x, pt.y);
            ShowWindow(SW_HIDE);
        }
        target->SendMessage(message, wParam, lParam);
        // The target may have taken the capture while handling the message, to drag for instance;
        // it then keeps it.
        if (!CWnd::GetCapture())
            SetCapture();
        return TRUE;
    }
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
        ReleaseCapture();
        ShowWindow(SW_HIDE);
        if (m_pParentWnd)
            m_pParentWnd->PostMessage(pMsg->message, pMsg->wParam, pMsg->lParam);
        return TRUE;
    default:
        break;
    }
    // No window of this thread has the focus any more, so the tip goes and the message is dropped.
    if (!::GetFocus()) {
        ReleaseCapture();
        ShowWindow(SW_HIDE);
        return TRUE;
    }
    return CWnd::PreTranslateMessage(pMsg);
}
