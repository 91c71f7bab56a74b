// One skinned button: the buttons control created over a dialog item or at a point, and skinned from the look
// library's pictures and the string library's texts.
#pragma once

#include "wrappers/QuorvelCtrl.h"

#include "mfc/CPoint.h"

class CFontHolder;

class CQuorvelCtrlEx : public CQuorvelCtrl {
    DECLARE_DYNCREATE(CQuorvelCtrlEx)

public:
    // Unattached; for the run-time class only.
    CQuorvelCtrlEx() = default;
    // Throws CQuorvelCtrlExException when the control cannot be created.
    CQuorvelCtrlEx(CWnd* pParent, UINT nID, short buttonType, CPoint position, bool bShow, bool bSecond, bool bTabStop);

    // Picture ids of the look library (0: none), the transparent colour (-1: none), a caption and a tool-tip
    // string id of the string library (0: none), the font (may be null), and two text colours (-1: none).
    void SetLooks(UINT picture1, UINT picture2, UINT picture3, UINT picture4, UINT picture5, UINT picture6,
                  COLORREF transparent, UINT captionId, CFontHolder* pFont, COLORREF textColor1, COLORREF textColor2,
                  UINT toolTipId);
};
