/*
 * Pins the label editor by overwriting the coordinates of a pending position change before the
 * default handling sees them.
 */
#include "channelui/LVEdit.h"

BEGIN_MESSAGE_MAP(CLVEdit, CEdit)
ON_WM_WINDOWPOSCHANGING()
END_MESSAGE_MAP()

CLVEdit::~CLVEdit() {
    if (m_hWnd)
        UnsubclassWindow();
}

void CLVEdit::OnWindowPosChanging(WINDOWPOS* lpwndpos) {
    lpwndpos->x = m_x;
    lpwndpos->y = m_y;
    CEdit::OnWindowPosChanging(lpwndpos);
}
