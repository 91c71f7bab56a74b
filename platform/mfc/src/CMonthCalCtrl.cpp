/*
 * Wraps the common-controls month calendar as a window class, turning calls into messages to the
 * native control. Construction only registers the control class; selection, colour and size calls
 * need the window that Create makes. The COleDateTime overloads convert to or from SYSTEMTIME and
 * go through the SYSTEMTIME ones.
 */
#include "mfc/CMonthCalCtrl.h"

#include "mfc/COleDateTime.h"

IMPLEMENT_DYNAMIC(CMonthCalCtrl, CWnd)

CMonthCalCtrl::CMonthCalCtrl() {
    // The date classes must be registered before a window of class MONTHCAL_CLASSA can be created.
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_DATE_CLASSES};
    InitCommonControlsEx(&icc);
}

CMonthCalCtrl::~CMonthCalCtrl() {
    DestroyWindow();
}

BOOL CMonthCalCtrl::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
    // The popup path passes a width and height worked out from the rectangle, and accepts a null
    // parent.
    if (dwStyle & WS_POPUP)
        return CWnd::CreateEx(0, MONTHCAL_CLASSA, "", dwStyle, rect.left, rect.top, rect.right - rect.left,
                              rect.bottom - rect.top, pParentWnd ? pParentWnd->GetSafeHwnd() : nullptr, nullptr);
    return CWnd::Create(MONTHCAL_CLASSA, "", dwStyle, rect, pParentWnd, nID);
}

BOOL CMonthCalCtrl::GetCurSel(SYSTEMTIME* pDateTime) const {
    return MonthCal_GetCurSel(m_hWnd, pDateTime);
}

BOOL CMonthCalCtrl::SetCurSel(const SYSTEMTIME* pDateTime) {
    return MonthCal_SetCurSel(m_hWnd, pDateTime);
}

BOOL CMonthCalCtrl::GetCurSel(COleDateTime& refDateTime) const {
    SYSTEMTIME day{};
    if (!GetCurSel(&day))
        return FALSE;
    // Only the date is copied, with the time set to midnight; a failed query leaves refDateTime
    // untouched.
    refDateTime = COleDateTime(day.wYear, day.wMonth, day.wDay, 0, 0, 0);
    return TRUE;
}

BOOL CMonthCalCtrl::SetCurSel(const COleDateTime& refDateTime) {
    SYSTEMTIME day{};
    day.wYear = static_cast<WORD>(refDateTime.GetYear());
    day.wMonth = static_cast<WORD>(refDateTime.GetMonth());
    day.wDay = static_cast<WORD>(refDateTime.GetDay());
    return SetCurSel(&day);
}

COLORREF CMonthCalCtrl::GetColor(int nRegion) const {
    return static_cast<COLORREF>(::SendMessageA(m_hWnd, MCM_GETCOLOR, static_cast<WPARAM>(nRegion), 0));
}

COLORREF CMonthCalCtrl::SetColor(int nRegion, COLORREF ref) {
    return MonthCal_SetColor(m_hWnd, nRegion, ref);
}

BOOL CMonthCalCtrl::GetMinReqRect(RECT* pRect) const {
    return MonthCal_GetMinReqRect(m_hWnd, pRect);
}
