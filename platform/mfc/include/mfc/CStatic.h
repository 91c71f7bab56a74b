// CStatic: a "STATIC" control (text, frame, icon or bitmap).
#pragma once

#include "mfc/CWnd.h"

class CStatic : public CWnd {
    DECLARE_DYNAMIC(CStatic)
public:
    CStatic() = default;
    ~CStatic() override;

    using CWnd::Create;
    BOOL Create(LPCTSTR lpszText, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID = 0xffff);

    // The bitmap of an SS_BITMAP control; the previous one is returned, not deleted.
    HBITMAP SetBitmap(HBITMAP hBitmap);
    HBITMAP GetBitmap() const;
    // The icon of an SS_ICON control; the previous one is returned.
    HICON SetIcon(HICON hIcon);
    HICON GetIcon() const;
};
