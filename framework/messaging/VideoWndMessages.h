// Messages the video window sends about itself (full screen, docking, the picture-in-picture rectangle) and the
// settings the panels send it (border, full screen over every display).
#pragma once

#include "messaging/CommandMessage.h"
#include "messaging/Message.h"

#include <afx.h>

// 1 when the video window has entered full screen, 0 when it has left it.
class CVideoWndFullScreenMsg : public CMessage {
public:
    explicit CVideoWndFullScreenMsg(int fullScreen) : m_fullScreen(fullScreen) {}
    int GetFullScreen() const { return m_fullScreen; }

private:
    int m_fullScreen = 0;
};

// 1: full screen spans every display; 0: only the window's own.
class CVideoWndFullScreenOnAllMonMsg : public CMessage {
public:
    explicit CVideoWndFullScreenOnAllMonMsg(int onAll) : m_onAll(onAll) {}
    int GetFlag() const { return m_onAll; }

private:
    int m_onAll = 0;
};

// 1: the skinned frame; 0: the ordinary sizing frame.
class CVideoWndBorderMsg : public CMessage {
public:
    explicit CVideoWndBorderMsg(int border) : m_border(border) {}
    int GetBorder() const { return m_border; }

private:
    int m_border = 0;
};

// The picture-in-picture window's client rectangle.
class CCommandSetPIPVideoPositionMsg : public CMessage {
public:
    explicit CCommandSetPIPVideoPositionMsg(const CRect& position) : m_position(position) {}
    const CRect& GetPosition() const { return m_position; }

private:
    CRect m_position;
};

// The docking protocol between the remotes and the video window. Operations: 0 dragged, 1 dropped, 2 drag
// cancelled, 3 dock into the zone, 4 undocked, 5 toggle, 6 the docked zone's rectangle changed.
class CVideoWndDockingMsg : public CCommandMessage {
public:
    enum { kDragging = 0, kDropped = 1, kCancelled = 2, kDock = 3, kUndocked = 4, kToggle = 5, kZoneChanged = 6 };

    CVideoWndDockingMsg(int operation, const CRect& rect)
        : m_operation(operation), m_point(rect.TopLeft()), m_rect(rect), m_hasGeometry(true) {}
    CVideoWndDockingMsg(int operation, const CPoint& point)
        : m_operation(operation), m_point(point), m_hasGeometry(true) {}
    explicit CVideoWndDockingMsg(int operation) : m_operation(operation) {}
    explicit CVideoWndDockingMsg(const CRect& rect)
        : m_operation(kZoneChanged), m_point(rect.TopLeft()), m_rect(rect), m_hasGeometry(true) {}

    int GetOperation() const { return m_operation; }
    const CPoint& GetPoint() const { return m_point; }
    const CRect& GetRect() const { return m_rect; }
    void SetRect(const CRect& rect) { m_rect = rect; }
    bool HasGeometry() const { return m_hasGeometry; }

private:
    int m_operation = 0;
    CPoint m_point{0, 0};
    CRect m_rect{0, 0, 0, 0};
    bool m_hasGeometry = false;
};
