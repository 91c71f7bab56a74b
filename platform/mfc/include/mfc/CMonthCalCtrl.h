// CMonthCalCtrl: a "SysMonthCal32" control, a month of days to pick one from; the day clicked reaches the owner
// as MCN_SELECT.
#pragma once

#include "mfc/CWnd.h"

#include "user/commctrl.h"

class COleDateTime;

class CMonthCalCtrl : public CWnd {
    DECLARE_DYNAMIC(CMonthCalCtrl)
public:
    CMonthCalCtrl();
    ~CMonthCalCtrl() override;

    using CWnd::Create;
    // A child control; with WS_POPUP in the style a window of its own owned by the parent.
    BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID);

    BOOL GetCurSel(SYSTEMTIME* pDateTime) const;
    BOOL SetCurSel(const SYSTEMTIME* pDateTime);
    BOOL GetCurSel(COleDateTime& refDateTime) const;
    BOOL SetCurSel(const COleDateTime& refDateTime);
    COLORREF GetColor(int nRegion) const;
    // The colour the region had.
    COLORREF SetColor(int nRegion, COLORREF ref);
    // The smallest window that shows a whole month, at the origin.
    BOOL GetMinReqRect(RECT* pRect) const;
};
