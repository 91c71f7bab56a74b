/*
 * Sends the tracking messages to the tip's window, with the position packed into 16-bit halves.
 */
#include "uikit/ToolTipEx.h"

void CToolTipEx::TrackActivate(BOOL bActivate, LPTOOLINFO lpToolInfo) {
    SendMessage(TTM_TRACKACTIVATE, static_cast<WPARAM>(bActivate), reinterpret_cast<LPARAM>(lpToolInfo));
}

void CToolTipEx::TrackPosition(int x, int y) {
    SendMessage(TTM_TRACKPOSITION, 0, MAKELPARAM(x, y));
}
