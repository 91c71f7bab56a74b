// Requests and queries that the remotes, the panels, the video window and the program's own threads address to
// the controller, besides those of the other message headers. Fields no constructor sets start at 0, null or
// empty.
#pragma once

#include "messaging/CommandMessage.h"
#include "messaging/Message.h"
#include "messaging/VideoWndMessages.h"

#include "mfc/COleDateTime.h"
#include "mfc/CRect.h"
#include "mfc/CString.h"

#include <map>

// Forward declarations are enough here because the messages only carry pointers to these types;
// code that looks inside a channel or side panel needs the full definition.
class CChannel;
class CSidePanel;

// Carries no data: its run-time type is the whole request, and there is no accepted flag for the
// sender to read.
class CCommandUnregisterCCapCallbackRoutineMsg : public CMessage {};

// The window pointer is handed on as given and may be null, which is the default, so a receiver
// has to test it. The message does not own the window.
class CCommandSetVideoWindowMsg : public CMessage {
public:
    explicit CCommandSetVideoWindowMsg(CWnd* pWindow = nullptr) : m_pWindow(pWindow) {}
    CWnd* GetWindow() const { return m_pWindow; }

private:
    CWnd* m_pWindow = nullptr;
};

// Names neither files nor a target, and gives the sender no answer.
class CCommandMovePlaylistFilesMsg : public CMessage {};

// Neither argument is checked: a percent of 120 is returned as 120, and a null channel stays null.
// The channel is not owned.
class CTVAutoScanProgressMsg : public CMessage {
public:
    CTVAutoScanProgressMsg(CChannel* pChannel, int percent) : m_pChannel(pChannel), m_percent(percent) {}
    CChannel* GetChannel() const { return m_pChannel; }
    int GetPercent() const { return m_percent; }

private:
    CChannel* m_pChannel = nullptr;
    int m_percent = 0;
};

// These four types are empty and differ only by type. Receivers compare exact run-time types, so
// turning one into an alias of another would make the two requests indistinguishable.
class CCommandRecallInfoMsg : public CMessage {};
class CCommandMinimizeAppMsg : public CMessage {};
class CCommandResetChannelsMsg : public CMessage {};
class CCommandRemoveOverlayMsg : public CMessage {};

// 0 reset, 1 set the source rectangle, 2 zoom into a rectangle drawn on the window, 3 pan by an offset.
class CCommandCropPanZoomMsg : public CMessage {
public:
    // The mode tells the receiver which fields count: rectangles for kCrop and kZoom, values for
    // kPan. Nothing ties it to the constructor used, so a kPan built from the mode alone has step
    // (0, 0) and point (0, 0).
    enum { kReset = 0, kCrop = 1, kZoom = 2, kPan = 3 };
    explicit CCommandCropPanZoomMsg(int mode) : m_mode(mode) {}
    // A crop or a zoom: the rubber band and the video rectangle it was drawn on (client coordinates).
    CCommandCropPanZoomMsg(int mode, const CRect& selection, const CRect& videoArea)
        : m_mode(mode), m_selection(selection), m_videoArea(videoArea) {}
    // A pan: the step (previous point minus this one) and the cursor point, in values 0-3.
    CCommandCropPanZoomMsg(int mode, int stepX, int stepY, int pointX, int pointY)
        : m_mode(mode), m_values{stepX, stepY, pointX, pointY} {}
    int GetMode() const { return m_mode; }
    // Example: the previous point is (100, 80) and the cursor is now at (90, 85). The step is (10,
    // -5), and the values hold 10, -5, 90, 85, then four zeros.
    CSize GetPanStep() const { return CSize(m_values[0], m_values[1]); }
    CPoint GetPanPoint() const { return CPoint(m_values[2], m_values[3]); }
    // An index outside 0 to 7 reads as 0, the same as a slot that was never set.
    int GetValue(int index) const { return index >= 0 && index < 8 ? m_values[index] : 0; }
    void SetValue(int index, int value) {
        // A write outside 0 to 7 is dropped silently. Writing slots 0 to 3 also changes what
        // GetPanStep and GetPanPoint return.
        if (index >= 0 && index < 8)
            m_values[index] = value;
    }
    // Both rectangles are returned by modifiable reference: a change made by one receiver is seen
    // by the receivers after it and by the sender.
    CRect& Selection() { return m_selection; }
    CRect& VideoArea() { return m_videoArea; }

private:
    int m_mode = 0;
    int m_values[8] = {};
    CRect m_selection{0, 0, 0, 0};
    CRect m_videoArea{0, 0, 0, 0};
};

// 0 half, 2 double, any other the native size.
class CCommandSetOriginalVideoSizeMsg : public CMessage {
public:
    // The scale is a code, not a factor: 0 means half size, while 1 falls under the native size.
    explicit CCommandSetOriginalVideoSizeMsg(int scale) : m_scale(scale) {}
    int GetScale() const { return m_scale; }

private:
    int m_scale = 1;
};

// 0 brightness, 1 contrast, 2 hue, 3 saturation; values from 0 to 1.
class CCommandProcAmpControlMsg : public CCommandMessage {
public:
    // The range is the sender's duty: a value of 1.5 is stored and returned unclamped.
    CCommandProcAmpControlMsg(int control, float value) : m_control(control), m_value(value) {}
    int GetControl() const { return m_control; }
    float GetValue() const { return m_value; }
    // Lets a receiver write a value into the message; as delivery is synchronous, the sender can
    // read it with GetValue after the dispatch.
    void SetValue(float value) { m_value = value; }

private:
    int m_control = 0;
    float m_value = 0.0f;
};

// The snapshot panel's new JPEG quality (0 to 1); accepted once it is stored.
class CCommandSnapshotQualityMsg : public CCommandMessage {
public:
    // Stored unclamped, so the sender has to keep to the range.
    explicit CCommandSnapshotQualityMsg(float quality) : m_fQuality(quality) {}
    float GetQuality() const { return m_fQuality; }

private:
    float m_fQuality = 0.0f;
};

// The key travels as a plain number, neither translated nor checked here.
class CCommandKeypadMsg : public CMessage {
public:
    explicit CCommandKeypadMsg(UINT key) : m_key(key) {}
    UINT GetKey() const { return m_key; }

private:
    UINT m_key = 0;
};

// A bare int without an enum or range check: sender and receiver must agree on the codes.
class CMiniRemoteSetOrientationMsg : public CMessage {
public:
    explicit CMiniRemoteSetOrientationMsg(int orientation) : m_orientation(orientation) {}
    int GetOrientation() const { return m_orientation; }

private:
    int m_orientation = 0;
};

// Setting 0 loop, 2 shuffle; the others are only relayed.
class CPlaylistSettingsMsg : public CMessage {
public:
    // With no accepted flag, the sender cannot tell from the message whether a setting was acted
    // on or only relayed.
    CPlaylistSettingsMsg(int setting, int value) : m_setting(setting), m_value(value) {}
    int GetSetting() const { return m_setting; }
    int GetValue() const { return m_value; }

private:
    int m_setting = 0;
    int m_value = 0;
};

// The receiver fills the map in place through the reference. There is no accepted flag, so an
// empty map after the dispatch may mean no toolboxes or no answer. Each key holds one text: a
// second assignment to it replaces the first.
class CCommandQueryToolboxesMsg : public CMessage {
public:
    std::map<int, CString>& GetToolboxes() { return m_toolboxes; }

private:
    std::map<int, CString> m_toolboxes;
};

// The current format starts at 0, so check IsAccepted before relying on it. Nothing here ensures
// that it is one of the keys in the map.
class CCommandQueryCaptureFormatMsg : public CCommandMessage {
public:
    std::map<int, CString>& GetFormats() { return m_formats; }
    int GetCurrentFormat() const { return m_current; }
    void SetCurrentFormat(int format) { m_current = format; }

private:
    std::map<int, CString> m_formats;
    int m_current = 0;
};

// Mode 0 is also the starting value; only IsAccepted tells an answer of 0 from no answer.
class CCommandQueryAudioModeMsg : public CCommandMessage {
public:
    int GetAudioMode() const { return m_mode; }
    void SetAudioMode(int mode) { m_mode = mode; }

private:
    int m_mode = 0;
};

// The ratio stays 0.0 until a receiver sets it, so test IsAccepted before dividing by it: 640
// divided by 4/3 gives a height of 480, but divided by 0.0 gives nothing usable.
class CCommandQuerySourceAspectRatioMsg : public CCommandMessage {
public:
    double GetAspectRatio() const { return m_ratio; }
    void SetAspectRatio(double ratio) { m_ratio = ratio; }

private:
    double m_ratio = 0.0;
};

// All fields are results, public so that the receiver can write them directly; they mean something
// only once the message is accepted. The file size has 64 bits, so sizes above 4 GB fit.
class CCommandFileInformationMsg : public CCommandMessage {
public:
    CString m_strFileName;
    double m_duration = 0.0;
    CSize m_size;
    double m_frameRate = 0.0;
    ULONGLONG m_fileSize = 0;
};

// Command 0 sets the TV audio mode, 1 the audio type.
class CCommandTVAudioMsg : public CCommandMessage {
public:
    // The command decides how the value is read: (0, 2) asks for audio mode 2, (1, 2) for audio
    // type 2.
    CCommandTVAudioMsg(int command, int value) : m_command(command), m_value(value) {}
    int GetCommand() const { return m_command; }
    int GetValue() const { return m_value; }

private:
    int m_command = 0;
    int m_value = 0;
};

// Without data, but a command: the sender can learn from IsAccepted whether the scan request was
// taken up.
class CTVAutoScanMsg : public CCommandMessage {};

// Both ends stay 0 when no receiver answers, and no accepted flag tells the difference. The
// setters are independent and do not check that first is not above last.
class CRequestChannelsRangeMsg : public CMessage {
public:
    int GetFirstChannel() const { return m_first; }
    int GetLastChannel() const { return m_last; }
    void SetFirstChannel(int channel) { m_first = channel; }
    void SetLastChannel(int channel) { m_last = channel; }

private:
    int m_first = 0;
    int m_last = 0;
};

// The number goes in and the channel comes back. A null channel is the only sign that no receiver
// supplied one; the message does not own the pointer.
class CRequestChannelInfoMsg : public CMessage {
public:
    explicit CRequestChannelInfoMsg(int number) : m_number(number) {}
    int GetChannelNumber() const { return m_number; }
    CChannel* GetChannel() const { return m_pChannel; }
    void SetChannel(CChannel* pChannel) { m_pChannel = pChannel; }

private:
    int m_number = 0;
    CChannel* m_pChannel = nullptr;
};

// The int is returned as given, not reduced to 0 or 1.
class CCommandUseFavoritesMsg : public CMessage {
public:
    explicit CCommandUseFavoritesMsg(int favoritesOnly) : m_favoritesOnly(favoritesOnly) {}
    int GetFavoritesOnly() const { return m_favoritesOnly; }

private:
    int m_favoritesOnly = 0;
};

class CCommandUpdateSchedulerProgramMsg : public CMessage {};

// IsOn returns the stored int unchanged, so test it against 0 rather than comparing it with 1.
class CCKeywordDetectionMsg : public CMessage {
public:
    explicit CCKeywordDetectionMsg(int on) : m_on(on) {}
    int IsOn() const { return m_on; }

private:
    int m_on = 0;
};

// Names the line by text or by id, and the unused field shows which: built from id 3, it returns 3
// and an empty text; built from a text, it returns that text and id -1.
class CSetVolumeControlMsg : public CMessage {
public:
    explicit CSetVolumeControlMsg(const CString& line) : m_line(line) {}
    // The line by its mixer line id.
    explicit CSetVolumeControlMsg(int lineId) : m_lineId(lineId) {}
    const CString& GetValue() const { return m_line; }
    int GetLineID() const { return m_lineId; }

private:
    CString m_line;
    int m_lineId = -1;
};

// The start time is a copy, so the message does not depend on the sender's object. The channel is
// a short: a wider number is narrowed at the call.
class CCommandUpdateQckTimerProgramMsg : public CMessage {
public:
    CCommandUpdateQckTimerProgramMsg(short channel, const COleDateTime& start, int duration)
        : m_channel(channel), m_start(start), m_duration(duration) {}
    short GetChannel() const { return m_channel; }
    const COleDateTime& GetStartTime() const { return m_start; }
    int GetDuration() const { return m_duration; }

private:
    short m_channel = 0;
    COleDateTime m_start;
    int m_duration = 0;
};

class CCommandCheckTimeShiftAudioMsg : public CCommandMessage {
public:
    const CString& GetVolumeControl() const { return m_line; }
    void SetVolumeControl(const CString& line) { m_line = line; }

private:
    // The start value is the four-letter text NULL, not an empty string, so a test for emptiness
    // does not detect an unanswered query.
    CString m_line = "NULL";
};

class CCommandTimeshiftStartMsg : public CCommandMessage {
public:
    // Stores exactly 1 or 0, so GetStart returns no other value.
    explicit CCommandTimeshiftStartMsg(bool start) : m_start(start ? 1 : 0) {}
    BYTE GetStart() const { return m_start; }

private:
    BYTE m_start = 0;
};

// Both are bare signals: the jump and the replay carry no position or length.
class CCommandTimeshiftJumpToLiveMsg : public CMessage {};
class CCommandTimeshiftInstantReplayMsg : public CMessage {};

// A position chosen on the time-shift bar, in seconds behind the live point.
class CTimeshiftNewPositionMsg : public CMessage {
public:
    // Larger values lie further back: 0 is the live point, 30 is half a minute behind it. The sign
    // is not checked.
    explicit CTimeshiftNewPositionMsg(int position) : m_position(position) {}
    int GetPosition() const { return m_position; }

private:
    int m_position = 0;
};

// Operation 0 switches picture-in-picture on or off, 1 swaps the pictures.
class CCommandPIPMsg : public CCommandMessage {
public:
    // The flag matters for operation 0: (0, true) switches on, (0, false) off. A swap has to pass
    // one too.
    CCommandPIPMsg(int operation, bool on) : m_operation(operation), m_on(on ? 1 : 0) {}
    int GetOperation() const { return m_operation; }
    bool IsOn() const { return m_on != 0; }

private:
    int m_operation = 0;
    BYTE m_on = 0;
};

// Carries the int unchanged and returns no result to the sender.
class CCommandShowSidePanelMsg : public CMessage {
public:
    explicit CCommandShowSidePanelMsg(int show) : m_show(show) {}
    int GetShow() const { return m_show; }

private:
    int m_show = 0;
};

// An empty slot that a receiver fills with its panel: null after the dispatch means that none did.
// The pointer is not owned.
class CCommandSidePanelInstanceMsg : public CMessage {
public:
    CSidePanel* GetSidePanel() const { return m_pSidePanel; }
    void SetSidePanel(CSidePanel* pSidePanel) { m_pSidePanel = pSidePanel; }

private:
    CSidePanel* m_pSidePanel = nullptr;
};
