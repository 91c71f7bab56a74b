// Messages that place, show, lock or close the windows and panels, carry the volume requests and ask which
// capture sources exist. Fields no constructor sets start at 0, null or empty.
#pragma once

#include "messaging/CommandMessage.h"
#include "messaging/Message.h"

#include "mfc/CString.h"

#include <algorithm>
#include <utility>
#include <vector>

class CWnd;

class CCommandActivateAppMsg : public CMessage {
public:
    explicit CCommandActivateAppMsg(int active) : m_active(active) {}
    int IsActive() const { return m_active; }

private:
    int m_active = 0;
};

class CCommandUpdatePositionMsg : public CMessage {};

// 0 toggle mute, 1 mute, 2 sound on, 3 louder, 4 softer.
class CCommandVolumeControlMsg : public CCommandMessage {
public:
    enum { kToggleMute = 0, kMute = 1, kSoundOn = 2, kLouder = 3, kSofter = 4 };
    CCommandVolumeControlMsg(int command, bool overlayHidden)
        : m_command(command), m_overlayHidden(overlayHidden ? 1 : 0) {}
    int GetCommand() const { return m_command; }
    bool IsOverlayHidden() const { return m_overlayHidden != 0; }
    bool GetMuteState() const { return m_muteState != 0; }
    void SetMuteState(bool mute) { m_muteState = mute ? 1 : 0; }

private:
    int m_command = 0;
    BYTE m_overlayHidden = 0;
    BYTE m_muteState = 0;
};

class CCommandToggleFullScreenMsg : public CMessage {};

class CCommandBlockInputMsg : public CMessage {
public:
    explicit CCommandBlockInputMsg(int block) : m_block(block) {}
    int GetBlock() const { return m_block; }

private:
    int m_block = 0;
};

class CCommandLockInputMsg : public CMessage {
public:
    explicit CCommandLockInputMsg(int lock) : m_lock(lock) {}
    int GetLock() const { return m_lock; }

private:
    int m_lock = 0;
};

class CShowTooltipsMsg : public CMessage {
public:
    explicit CShowTooltipsMsg(int show) : m_show(show) {}
    int GetShow() const { return m_show; }

private:
    int m_show = 0;
};

class CAlwaysOnTopMessage : public CMessage {
public:
    explicit CAlwaysOnTopMessage(int on) : m_on(on) {}
    int GetOn() const { return m_on; }

private:
    int m_on = 0;
};

class CCommandBringAppToTopMsg : public CMessage {
public:
    explicit CCommandBringAppToTopMsg(int value) : m_value(value) {}
    int GetValue() const { return m_value; }

private:
    int m_value = 0;
};

// The rectangle of the shown video in window pixels.
class CCommandSetVideoPositionMsg : public CMessage {
public:
    CCommandSetVideoPositionMsg(int left, int top, int right, int bottom, int repaint)
        : m_left(left), m_top(top), m_right(right), m_bottom(bottom), m_repaint(repaint) {}
    void GetPosition(int& left, int& top, int& right, int& bottom) const {
        left = m_left;
        top = m_top;
        right = m_right;
        bottom = m_bottom;
    }
    // Read as a byte, as the senders set it.
    bool IsRepaint() const { return static_cast<BYTE>(m_repaint) != 0; }

private:
    int m_left = 0;
    int m_top = 0;
    int m_right = 0;
    int m_bottom = 0;
    int m_repaint = 0;
};

class CCommandCloseMsg : public CMessage {
public:
    explicit CCommandCloseMsg(bool synchronous) : m_synchronous(synchronous ? 1 : 0) {}
    // A receiver sets the veto to keep the program open.
    void Veto() { m_veto = 1; }
    bool IsVetoed() const { return m_veto != 0; }
    bool IsSynchronous() const { return m_synchronous != 0; }

private:
    BYTE m_veto = 0;
    BYTE m_synchronous = 0;
};

class CCommandSetVideoWindowSizeMsg : public CMessage {
public:
    CCommandSetVideoWindowSizeMsg(int width, int height) : m_width(width), m_height(height) {}
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }

private:
    int m_width = 0;
    int m_height = 0;
};

class CVideoWndCreatePIPWndMsg : public CCommandMessage {
public:
    CWnd* GetWindow() const { return m_window; }
    void SetWindow(CWnd* window) { m_window = window; }

private:
    CWnd* m_window = nullptr; // not owned
};

class CVideoWndDestroyPIPWndMsg : public CCommandMessage {};

// Kind 0 switches the video window's aspect-ratio mode on (value non-zero) or off; kind 1 keeps the ratio and
// switches the mode on.
class CCommandAspectRatioMsg : public CMessage {
public:
    enum { kSwitch = 0, kRatio = 1 };
    explicit CCommandAspectRatioMsg(float ratio) : m_ratio(ratio) {}
    explicit CCommandAspectRatioMsg(int value) : m_first(value), m_third(kSwitch) {}
    int GetFirstValue() const { return m_first; }
    float GetRatio() const { return m_ratio; }
    int GetThirdValue() const { return m_third; }

private:
    int m_first = 0;
    float m_ratio = 0.0f;
    int m_third = 1;
};

// The sources come in the order they were offered (the tuner first), each id once with its display name.
class CCommandQueryCaptureSourcesMsg : public CCommandMessage {
public:
    using Sources = std::vector<std::pair<int, CString>>;

    Sources& GetSources() { return m_sources; }
    const Sources& GetSources() const { return m_sources; }
    // A source offered again keeps its place and takes the new name.
    void AddSource(int id, const CString& name) {
        auto found = Find(id);
        if (found != m_sources.end())
            found->second = name;
        else
            m_sources.emplace_back(id, name);
    }
    bool HasSource(int id) const {
        return std::any_of(m_sources.begin(), m_sources.end(), [id](const auto& s) { return s.first == id; });
    }
    int GetCurrentSource() const { return m_currentSource; }
    void SetCurrentSource(int source) { m_currentSource = source; }
    bool IsPlaying() const { return m_playing != 0; }
    void SetPlaying(bool playing) { m_playing = playing ? 1 : 0; }

private:
    Sources::iterator Find(int id) {
        return std::find_if(m_sources.begin(), m_sources.end(), [id](const auto& s) { return s.first == id; });
    }

    Sources m_sources;
    int m_currentSource = 0;
    BYTE m_playing = 0;
};
