// CClientDC: a DC of a window's client area (GetDC), released when the object goes.
#pragma once

#include "mfc/CDC.h"

class CWnd;

class CClientDC : public CDC {
    DECLARE_DYNAMIC(CClientDC)
public:
    // pWnd null: the screen. Throws CResourceException when there is no DC.
    explicit CClientDC(CWnd* pWnd);
    ~CClientDC() override;

protected:
    HWND m_hWnd = nullptr;
};
