/*
 * Draws a two-coloured position bar and turns clicks on it into seek messages. The bar listens to
 * its parent's dispatcher: Receive stores the area, length, position and show flags and has the
 * window moved, shown or repainted to match. Seeks go the other way, through the bar's own
 * dispatcher side, and the bar moves only when a position message comes back. Messages may come
 * while there is no window, so the state is kept and the window is touched only if it exists.
 */
#include "uikit/ProgressBar.h"

#include "uikit/DialogEx.h"

#include "core/Exceptions.h"
#include "core/LogError.h"
#include "messaging/PanelMessages.h"
#include "messaging/PlaybackMessages.h"
#include "resources/ResourceManager.h"

#include "mfc/CPaintDC.h"

#include <typeinfo>

namespace {

constexpr UINT kElapsedColour = 372;
constexpr UINT kRemainingColour = 371;
constexpr UINT kProgramCursor = 130;

} // namespace

IMPLEMENT_DYNAMIC(CProgressBar, CWnd)

BEGIN_MESSAGE_MAP(CProgressBar, CWnd)
ON_WM_PAINT()
ON_WM_ERASEBKGND()
ON_WM_LBUTTONDOWN()
END_MESSAGE_MAP()

CProgressBar::CProgressBar(CWnd* pParent, int nHeight, double fWidthRatio)
    : m_nHeightSetting(nHeight), m_nHeight(nHeight), m_fWidthRatio(fWidthRatio) {
    // A cast across to the parent's other base class. A null parent fails it too and throws.
    m_pParentDispatcher = dynamic_cast<CDispatcher*>(pParent);
    if (!m_pParentDispatcher) {
        TRACE_ERROR("Parent of the progress bar must be derived from CDispatcher\n");
        throw CProgressBarException();
    }
    AddToDispatcher(m_pParentDispatcher);
    // No area is known yet, so the bar starts with no width; the first available-area message
    // gives it its real place.
    m_rcArea.SetRectEmpty();
    ComputePosition();
    SetLooks();
    CResourceManager program(0);
    HCURSOR cursor = LoadCursorA(AfxGetResourceHandle(), MAKEINTRESOURCEA(kProgramCursor));
    LPCTSTR windowClass =
        AfxRegisterWndClass(CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS, cursor ? cursor : LoadCursorA(nullptr, IDC_ARROW),
                            static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    // Made without WS_VISIBLE, so the bar stays hidden until a show message comes.
    if (!CreateEx(0x300, windowClass, "CProgressBar", WS_CHILD, m_ptPos.x, m_ptPos.y, m_nWidth, m_nHeight,
                  pParent->GetSafeHwnd(), nullptr)) {
        // The destructor does not run for an object whose constructor throws, so the bar must
        // leave the dispatcher here.
        RemoveFromAllDispatchers();
        throw CProgressBarException();
    }
}

CProgressBar::~CProgressBar() {
    // Leaves first, so that no message reaches a bar whose window is going.
    RemoveFromAllDispatchers();
    if (m_hWnd)
        DestroyWindow();
}

void CProgressBar::ComputePosition() {
    // The bar is centred in the area: with left 10, width 640 and ratio 0.5 it is 320 wide and
    // starts at 10 + 160 = 170.
    m_nWidth = static_cast<int>(m_rcArea.Width() * m_fWidthRatio);
    m_nHeight = m_nHeightSetting;
    m_ptPos.x = m_rcArea.left + (m_rcArea.Width() - m_nWidth) / 2;
    m_ptPos.y = m_rcArea.top + (m_rcArea.Height() - m_nHeight) / 2;
}

void CProgressBar::SetLooks() {
    CResourceManager look(2);
    try {
        m_crElapsed = CDialogEx::ReadColour(kElapsedColour);
        m_crRemaining = CDialogEx::ReadColour(kRemainingColour);
    } catch (const CResourceManagerException&) {
        // The colours read so far stay; the trace has been written.
    }
}

int CProgressBar::ElapsedPixels() const {
    // A bar without a length (or without a width) is all remaining: no division by zero, no seek.
    if (!(m_fLength > 0) || m_nWidth <= 0)
        return 0;
    // Position 30 of length 120 on a bar 400 wide gives 100 pixels. The result is held between 0
    // and the width, so neither rectangle in OnPaint gets a negative width.
    const double x = m_fPosition / m_fLength * m_nWidth;
    if (!(x > 0))
        return 0;
    return x >= m_nWidth ? m_nWidth : static_cast<int>(x);
}

void CProgressBar::OnPaint() {
    CPaintDC dc(this);
    const int x = ElapsedPixels();
    dc.FillSolidRect(0, 0, x, m_nHeight, m_crElapsed);
    dc.FillSolidRect(x, 0, m_nWidth - x, m_nHeight, m_crRemaining);
}

BOOL CProgressBar::OnEraseBkgnd(CDC*) {
    // Reports the background as erased, which avoids flicker; OnPaint covers the whole bar anyway.
    return TRUE;
}

void CProgressBar::OnLButtonDown(UINT, CPoint point) {
    if (m_nWidth > 0 && m_fLength > 0) {
        // The inverse of ElapsedPixels: a click at x 100 on a bar 400 wide with length 120 asks
        // for 30. The message lives on the stack, only as long as this block.
        CCommandSeekMsg seek(static_cast<double>(point.x) / m_nWidth * m_fLength, 0, false, false);
        Dispatch(&seek);
    }
    Default();
}

void CProgressBar::ApplyShowRule() {
    // Both flags must be set. A request made while showing is not allowed is remembered and takes
    // effect once it is allowed.
    if (m_hWnd)
        ShowWindow(m_bShowRequested && m_bShowAllowed ? SW_SHOW : SW_HIDE);
}

void CProgressBar::Receive(CMessage* message) {
    // Compares the exact type, so a class derived from one of these messages would be ignored. The
    // message must not be null.
    const std::type_info& type = typeid(*message);
    if (type == typeid(CProgressBarAvailableAreaMsg)) {
        m_rcArea = static_cast<CProgressBarAvailableAreaMsg*>(message)->GetArea();
        ComputePosition();
        if (m_hWnd)
            SetWindowPos(nullptr, m_ptPos.x, m_ptPos.y, m_nWidth, m_nHeight, 0x604);
    } else if (type == typeid(CProgressBarUpdatePositionMsg)) {
        if (!(m_fPosition > m_fLength)) {
            m_fPosition = static_cast<CProgressBarUpdatePositionMsg*>(message)->GetPosition();
            if (m_hWnd)
                InvalidateRect(nullptr, FALSE);
        }
    } else if (type == typeid(CProgressBarSetLengthMsg)) {
        // A new length starts at position 0, so the old position is not drawn against it.
        m_fPosition = 0;
        m_fLength = static_cast<CProgressBarSetLengthMsg*>(message)->GetLength();
        if (m_hWnd)
            InvalidateRect(nullptr, FALSE);
    } else if (type == typeid(CProgressBarShowMsg)) {
        m_bShowRequested = static_cast<CProgressBarShowMsg*>(message)->GetShow();
        ApplyShowRule();
    } else if (type == typeid(CProgressBarShowAllowedMsg)) {
        m_bShowAllowed = static_cast<CProgressBarShowAllowedMsg*>(message)->GetAllowed();
        ApplyShowRule();
    } else if (type == typeid(CCommandNewLookMsg)) {
        SetLooks();
        if (m_hWnd)
            InvalidateRect(nullptr, TRUE);
    }
}
