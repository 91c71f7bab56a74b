/*
 * Switches the overlay items between the base window's painting and a graphic surface whose DC is
 * borrowed from the still-image interface. While m_bFaked is set, a new item or a timer message
 * raises m_bRedrawPending, and WM_PAINT leads through OnPaint to PaintSurface, which fills the
 * surface, draws the items and turns the graphic overlay on or off. While it is clear, messages go
 * to COverlayWnd. The flags and the surface size kept from WM_SIZE are shared state under m_lock.
 */
#include "FakedOverlayWnd.h"

#include "core/Exceptions.h"
#include "core/LogError.h"
#include "threads/Win32AutoLock.h"

namespace {

// CClosedCaptioningOverlay fills its box with the same colour, so caption cells without a
// character match the bare surface; change both together.
constexpr COLORREF kSurfaceKey = RGB(0, 48, 0);

// The card's DC, borrowed for one paint: never deleted here.
class BorrowedDC {
public:
    explicit BorrowedDC(HDC hdc) { m_dc.Attach(hdc); }
    // CDC's destructor deletes a handle it still holds, so the handle is detached first.
    ~BorrowedDC() { m_dc.Detach(); }
    BorrowedDC(const BorrowedDC&) = delete;
    BorrowedDC& operator=(const BorrowedDC&) = delete;
    CDC* operator->() { return &m_dc; }
    CDC* get() { return &m_dc; }

private:
    CDC m_dc;
};

} // namespace

CFakedOverlayWnd::CFakedOverlayWnd(IStillImage* pStillImage) : m_pStillImage(pStillImage) {
    if (m_pStillImage)
        m_pStillImage->AddRef();
}

CFakedOverlayWnd::~CFakedOverlayWnd() {
    if (m_pStillImage) {
        // The overlay is switched off while the reference is still held; after Release the
        // interface may be gone.
        m_pStillImage->SetGraphicOverlayState(FALSE);
        m_pStillImage->Release();
        m_pStillImage = nullptr;
    }
}

void CFakedOverlayWnd::AddItem(COverlayItem* pItem) {
    {
        CWin32AutoLock lock(&m_lock);
        if (m_bFaked)
            m_bRedrawPending = 1;
    }
    COverlayWnd::AddItem(pItem);
}

void CFakedOverlayWnd::UseFakedOverlay(bool on) {
    bool invalidate = false;
    {
        CWin32AutoLock lock(&m_lock);
        if ((m_bFaked != 0) == on)
            return;
        if (on) {
            // The window may have changed size while the items went the other way (full screen and back), when
            // its sizes were not kept: the surface is drawn at the size the window has now.
            RECT client{};
            if (m_hVideoWnd && ::IsWindow(m_hVideoWnd) && ::GetClientRect(m_hVideoWnd, &client))
                m_rectSurface = CRect(0, 0, client.right, client.bottom);
            if (!m_items.empty())
                m_bRedrawPending = 1;
        } else if (!m_items.empty()) {
            if (m_pStillImage)
                m_pStillImage->SetGraphicOverlayState(FALSE);
            // The base paints the items from now on, so the window needs a fresh paint; it is
            // asked for once the lock is released.
            invalidate = true;
        }
        m_bFaked = on ? 1 : 0;
    }
    if (invalidate && m_hVideoWnd && ::IsWindow(m_hVideoWnd))
        ::InvalidateRect(m_hVideoWnd, nullptr, FALSE);
}

LRESULT CFakedOverlayWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    bool faked = false;
    {
        CWin32AutoLock lock(&m_lock);
        faked = m_bFaked != 0;
        if (faked && message == WM_SIZE)
            m_rectSurface = CRect(0, 0, LOWORD(lParam), HIWORD(lParam));
    }
    if (!faked)
        return COverlayWnd::WindowProc(message, wParam, lParam);
    switch (message) {
    case WM_PAINT: {
        bool pending = false;
        {
            CWin32AutoLock lock(&m_lock);
            // A pending redraw counts even with no items left: that paint clears the surface and
            // turns the overlay off after the last item has gone.
            pending = m_bRedrawPending != 0 || !m_items.empty();
        }
        if (!pending)
            return DefWindowProc(message, wParam, lParam);
        OnPaint();
        return 0;
    }
    case WM_TIMER:
        OnTimer(static_cast<UINT_PTR>(wParam));
        return 0;
    default:
        return COverlayWnd::WindowProc(message, wParam, lParam);
    }
}

void CFakedOverlayWnd::OnTimer(UINT_PTR nIDEvent) {
    {
        CWin32AutoLock lock(&m_lock);
        if (m_bFaked)
            m_bRedrawPending = 1;
    }
    COverlayWnd::OnTimer(nIDEvent);
}

void CFakedOverlayWnd::OnPaint() {
    {
        CWin32AutoLock lock(&m_lock);
        // WindowProc read the flag under an earlier lock, so it may have changed by now.
        if (!m_bFaked) {
            COverlayWnd::OnPaint();
            return;
        }
        m_crSavedFill = m_crFill;
        if (m_bRedrawPending) {
            m_crFill = kSurfaceKey;
            PaintSurface();
        }
        m_bRedrawPending = 0;
    }
    // BeginPaint is not called on this path; without this the window would stay invalid and
    // WM_PAINT would keep coming.
    ValidateRect(nullptr);
}

void CFakedOverlayWnd::PaintSurface() {
    HDC hdc = nullptr;
    try {
        // TRUE asks for the DC and the FALSE call below gives it back; a null handle counts as a
        // failure even when the call succeeds.
        if (!m_pStillImage || FAILED(m_pStillImage->GraphicGdiObject(TRUE, &hdc, &m_rectSurface)) || !hdc) {
            hdc = nullptr;
            TRACE_ERROR("CFakedOverlayWnd::OnPaint -> Unable to retrieve DC\n");
            throw COverlayWndException();
        }
        CRect client;
        GetClientRect(&client);
        m_rectSurface.left = 0;
        m_rectSurface.top = 0;
        if (m_rectSurface.Width() <= 0 || m_rectSurface.Height() <= 0) {
            m_rectSurface.right = client.Width();
            m_rectSurface.bottom = client.Height();
        }
        BITMAP selected{};
        if (HGDIOBJ bitmap = ::GetCurrentObject(hdc, OBJ_BITMAP);
            bitmap && ::GetObjectA(bitmap, sizeof selected, &selected)) {
            // The bitmap may be smaller than the window: a 1920 wide window on a 720 wide bitmap
            // is drawn 720 wide.
            if (m_rectSurface.right > selected.bmWidth)
                m_rectSurface.right = selected.bmWidth;
            if (m_rectSurface.bottom > selected.bmHeight)
                m_rectSurface.bottom = selected.bmHeight;
        }
        bool drew = false;
        {
            // The inner block makes the wrapper let go of the DC before the handle is given back.
            BorrowedDC surface(hdc);
            surface->FillSolidRect(&m_rectSurface, m_crFill);
            drew = DrawOverlays(surface.get(), &m_rectSurface);
        }
        HDC handed = hdc;
        // Cleared before the handle goes back, so a failure in the calls below does not make the
        // catch block return it a second time.
        hdc = nullptr;
        if (FAILED(m_pStillImage->GraphicGdiObject(FALSE, &handed, &m_rectSurface)) ||
            FAILED(m_pStillImage->SetGraphicOverlayState(drew ? TRUE : FALSE))) {
            TRACE_ERROR("CFakedOverlayWnd::OnPaint -> Unable to set faked overlay state\n");
            throw COverlayWndException();
        }
        m_crFill = m_crSavedFill;
    } catch (...) {
        // The surface's DC is not left out when drawing failed half-way.
        if (hdc && m_pStillImage)
            m_pStillImage->GraphicGdiObject(FALSE, &hdc, &m_rectSurface);
        TRACE_ERROR("CFakedOverlayWnd::OnPaint -> Unable to draw overlays using blits\n");
    }
}
