// CWindowDC: a DC of a whole window, frame included (GetWindowDC), released when the object goes.
#pragma once

#include "mfc/CDC.h"

class CWnd;

class CWindowDC : public CDC {
    DECLARE_DYNAMIC(CWindowDC)
public:
    // pWnd null: the screen. Throws CResourceException when there is no DC.
    explicit CWindowDC(CWnd* pWnd);
    ~CWindowDC() override;

protected:
    HWND m_hWnd = nullptr;
};
