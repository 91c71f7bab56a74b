// A cell of the TV preview has a new picture: the rectangle of the video window to repaint. Handed straight to
// the window's receiver from whichever thread refreshed the cell.
#pragma once

#include "messaging/Message.h"

#include <afx.h>

#include "mfc/CRect.h"

class CTVPreviewRefreshMsg : public CMessage {
public:
    CTVPreviewRefreshMsg(int left, int top, int right, int bottom)
        : m_left(left), m_top(top), m_right(right), m_bottom(bottom) {}
    CRect GetRect() const { return CRect(m_left, m_top, m_right, m_bottom); }

private:
    int m_left;
    int m_top;
    int m_right;
    int m_bottom;
};
