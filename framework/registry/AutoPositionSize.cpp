/*
 * Places a window at a stored or supplied rectangle after shifting it into the work area of a
 * chosen display. Both CheckPositionSize overloads lead to DoCheckPositionSize, which settles the
 * size, shifts its own copy of the rectangle through MoveWindowInDesktop, moves a popup off the
 * task bar and applies the result with SetWindowPos. Placement never alters the stored rectangle;
 * the caller hands in a new one through UpdatePositionSize. An object built without a key has no
 * m_position and can only place supplied rectangles.
 */
#include "registry/AutoPositionSize.h"

#include "core/LogError.h"
#include "registry/AutoPositionPlacement.h"

#include "mfc/CWnd.h"

namespace {

const char kPositionValue[] = "Position";

// SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOCOPYBITS | SWP_NOOWNERZORDER | SWP_NOSENDCHANGING, and SWP_NOSIZE when
// the window keeps its size.
constexpr UINT kMoveAndSize = 0x714;
constexpr UINT kMoveOnly = 0x715;
// The size of the record in a 32-bit program.
constexpr DWORD kAppBarDataSize = 36;
constexpr DWORD kMonitorInfoSize = 40;

void TraceNoPersistence() {
    TRACE_ERROR("CAutoPositionSize object created with no persistence parameters\n");
}

} // namespace

// m_position stays null, so the calls that need a stored rectangle trace an error and return an
// empty one or do nothing.
CAutoPositionSize::CAutoPositionSize(bool popup) : m_keepSize(FALSE), m_popup(popup), m_useStoredDisplay(false) {
    TRACE_CALL("CAutoPositionSize::CAutoPositionSize\n");
}

CAutoPositionSize::CAutoPositionSize(const CString& key, const CRect& defaultRect)
    : m_position(std::make_unique<CRegistryPersistence<CRect>>(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, key,
                                                               kPositionValue, defaultRect)),
      m_keepSize(FALSE), m_popup(false), m_useStoredDisplay(false) {
    TRACE_CALL("CAutoPositionSize::CAutoPositionSize\n");
}

// The default has zero width and height; m_keepSize makes placement take the size from the live
// window instead.
CAutoPositionSize::CAutoPositionSize(const CString& key, const CPoint& defaultTopLeft)
    : m_position(std::make_unique<CRegistryPersistence<CRect>>(
          HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, key, kPositionValue,
          CRect(defaultTopLeft.x, defaultTopLeft.y, defaultTopLeft.x, defaultTopLeft.y))),
      m_keepSize(TRUE), m_popup(false), m_useStoredDisplay(false) {
    TRACE_CALL("CAutoPositionSize::CAutoPositionSize\n");
}

CAutoPositionSize::~CAutoPositionSize() {
    TRACE_CALL("CAutoPositionSize::~CAutoPositionSize\n");
}

CRect CAutoPositionSize::CheckPositionSize(CWnd* wnd, bool useStoredDisplay) {
    TRACE_CALL("CAutoPositionSize::CheckPositionSize\n");
    if (!m_position) {
        TraceNoPersistence();
        return CRect();
    }
    // Holds for one placement: GetDisplayArea clears it on use, so a later call with a supplied
    // rectangle goes by the window's nearest display.
    m_useStoredDisplay = useStoredDisplay;
    return DoCheckPositionSize(wnd, static_cast<const CRect&>(*m_position));
}

CRect CAutoPositionSize::CheckPositionSize(CWnd* wnd, const CRect& rect) {
    TRACE_CALL("CAutoPositionSize::CheckPositionSize\n");
    return DoCheckPositionSize(wnd, rect);
}

void CAutoPositionSize::UpdatePositionSize(const CRect& rect) {
    TRACE_CALL("CAutoPositionSize::UpdatePositionSize\n");
    if (!m_position) {
        TraceNoPersistence();
        return;
    }
    // The cast changes the held value without the immediate registry write that the wrapper's own
    // assignment makes; the write waits for destruction.
    static_cast<CRect&>(*m_position) = rect;
}

CRect CAutoPositionSize::GetPositionSize() {
    TRACE_CALL("CAutoPositionSize::GetPositionSize\n");
    if (!m_position) {
        TraceNoPersistence();
        return CRect();
    }
    return *m_position;
}

CRect CAutoPositionSize::DoCheckPositionSize(CWnd* wnd, CRect rect) {
    TRACE_CALL("CAutoPositionSize::DoCheckPositionSize\n");
    CRect current;
    wnd->GetWindowRect(&current);
    // A stored left of 100 and a window 300 wide give a right of 400. This comes before the shifts
    // because they compare all four edges.
    if (m_keepSize) {
        rect.right = rect.left + current.Width();
        rect.bottom = rect.top + current.Height();
    }
    MoveWindowInDesktop(wnd, rect);

    APPBARDATA taskBar{};
    taskBar.cbSize = kAppBarDataSize;
    taskBar.hWnd = GetDesktopWindow();
    const bool hasTaskBar = SHAppBarMessage(ABM_GETTASKBARPOS, &taskBar) != 0;
    // An auto-hiding bar takes no lasting space, so a popup may lie over it.
    const bool autoHide = (SHAppBarMessage(ABM_GETSTATE, &taskBar) & ABS_AUTOHIDE) != 0;
    if (m_popup && hasTaskBar && !autoHide)
        autoposition::MoveRectOffTaskBar(rect, CRect(taskBar.rc));

    if (m_keepSize)
        wnd->SetWindowPos(nullptr, rect.left, rect.top, 0, 0, kMoveOnly);
    else
        wnd->SetWindowPos(nullptr, rect.left, rect.top, rect.Width(), rect.Height(), kMoveAndSize);
    return CRect(rect.left, rect.top, rect.left + current.Width(), rect.top + current.Height());
}

// With a work area from 0 to 1920, a rectangle from 1800 to 2100 moves by -180 and ends at 1620 to
// 1920. When no display can be told, rect stays as given.
void CAutoPositionSize::MoveWindowInDesktop(CWnd* wnd, CRect& rect) {
    TRACE_CALL("CAutoPositionSize::MoveWindowInDesktop\n");
    CRect area;
    if (!GetDisplayArea(wnd, area))
        return;
    autoposition::MoveRectInsideArea(rect, area);
}

bool CAutoPositionSize::GetDisplayArea(CWnd* wnd, CRect& area) {
    TRACE_CALL("CAutoPositionSize::GetDisplayArea\n");
    HMONITOR monitor = nullptr;
    if (m_popup) {
        POINT cursor{};
        if (!GetCursorPos(&cursor))
            return false;
        monitor = MonitorFromPoint(cursor, MONITOR_DEFAULTTONEAREST);
    } else if (m_useStoredDisplay && m_position) {
        m_useStoredDisplay = false;
        const CRect stored = *m_position;
        // Asking for the nearest display still gives a monitor when the rectangle was saved on one
        // that is no longer attached.
        monitor = MonitorFromRect(&stored, MONITOR_DEFAULTTONEAREST);
    } else {
        monitor = MonitorFromWindow(wnd->GetSafeHwnd(), MONITOR_DEFAULTTONEAREST);
    }
    MONITORINFO info{};
    info.cbSize = kMonitorInfoSize;
    if (!monitor || !GetMonitorInfoA(monitor, &info))
        return false;
    area = info.rcWork;
    return true;
}
