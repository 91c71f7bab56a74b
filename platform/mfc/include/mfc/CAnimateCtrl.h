// CAnimateCtrl: a "SysAnimate32" control. Constructing one registers the class, so a dialog template that
// holds the control can be created after it.
#pragma once

#include "mfc/CWnd.h"

class CAnimateCtrl : public CWnd {
    DECLARE_DYNAMIC(CAnimateCtrl)
public:
    CAnimateCtrl();
    ~CAnimateCtrl() override;

    using CWnd::Create;
    BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID);
    // A file name, or an "AVI" resource of the current resource module.
    BOOL Open(LPCTSTR lpszFileName);
    BOOL Open(UINT nID);
    // nTo -1 (0xFFFF) for the last frame; nRep -1 to repeat without end.
    BOOL Play(UINT nFrom, UINT nTo, UINT nRep);
    BOOL Stop();
    BOOL Close();
    BOOL Seek(UINT nTo);
    BOOL IsPlaying() const;
};
