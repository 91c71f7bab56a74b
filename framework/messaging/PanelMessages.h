// Messages between the video window, the panels, the progress bar and the controller: panel show and hide,
// the remote following the video window, the progress bar's area and visibility, seeking, and a new look.
#pragma once

#include "messaging/Message.h"

#include <afx.h>

// Shows (non-zero) or hides (0) the tool panel with the id; id 0 addresses every panel.
// A window that asks for a panel to work with it beside it may name its own rectangle (screen coordinates):
// a panel that can move then shows clear of it.
class CToolboxShowMsg : public CMessage {
public:
    CToolboxShowMsg(int toolboxId, int show) : m_toolboxId(toolboxId), m_show(show) {}
    CToolboxShowMsg(int toolboxId, int show, const RECT& clearOf)
        : m_toolboxId(toolboxId), m_show(show), m_clearOf(clearOf) {}
    int GetToolboxID() const { return m_toolboxId; }
    int GetShow() const { return m_show; }
    // Empty when the request names no window to keep clear of.
    const RECT& GetClearOf() const { return m_clearOf; }

private:
    int m_toolboxId = 0;
    int m_show = 0;
    RECT m_clearOf{};
};

// The video window shows (1) or hides (0) the remote `remote` (1 the big remote, 2 the mini remote, 0 all).
class CRemoteShowMsg : public CMessage {
public:
    CRemoteShowMsg(int remote, int showCommand) : m_remote(remote), m_showCommand(showCommand) {}
    int GetRemote() const { return m_remote; }
    int GetShowCommand() const { return m_showCommand; }

private:
    int m_remote = 0;
    int m_showCommand = 0;
};

// The area, in the video window's client coordinates, in which the progress bar may lie.
class CProgressBarAvailableAreaMsg : public CMessage {
public:
    explicit CProgressBarAvailableAreaMsg(const RECT& area) : m_area(area) {}
    const RECT& GetArea() const { return m_area; }

private:
    RECT m_area{};
};

// Whether the video window allows the progress bar to be visible.
class CProgressBarShowAllowedMsg : public CMessage {
public:
    explicit CProgressBarShowAllowedMsg(int allowed) : m_allowed(allowed) {}
    int GetAllowed() const { return m_allowed; }

private:
    int m_allowed = 0;
};

// A seek request: an absolute position in seconds, or a relative offset (quarter seconds in a file, seconds in
// time shift), or one step.
class CCommandSeekMsg : public CMessage {
public:
    CCommandSeekMsg(double position, int offset, bool relative, bool step)
        : m_position(position), m_offset(offset), m_relative(relative), m_step(step) {}
    double GetPosition() const { return m_position; }
    int GetOffset() const { return m_offset; }
    bool IsRelative() const { return m_relative; }
    bool IsStep() const { return m_step; }

private:
    double m_position = 0;
    int m_offset = 0;
    bool m_relative = false;
    bool m_step = false;
};

// A new look was chosen; its display name.
class CCommandNewLookMsg : public CMessage {
public:
    explicit CCommandNewLookMsg(const CString& look) : m_look(look) {}
    const CString& GetLook() const { return m_look; }

private:
    CString m_look;
};
