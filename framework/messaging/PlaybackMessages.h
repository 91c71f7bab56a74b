// Messages about transport commands, the playback position and progress bar, the playlist, record presets,
// timer programs and time shift. Fields no constructor sets start at 0, null or empty.
#pragma once

#include "messaging/CommandMessage.h"
#include "messaging/Message.h"

#include "mfc/CString.h"

// Only a pointer to it is carried below.
class CProgram;

class CCommandMediaControlMsg : public CCommandMessage {
public:
    enum { kPlay = 0, kStop = 1, kPause = 2, kRewind = 3, kFastForward = 4, kRecord = 5 };
    // Record requests built this way are always started by hand (kind 0).
    CCommandMediaControlMsg(int command, int argument, int secondArgument)
        : m_command(command), m_argument(argument), m_secondArgument(secondArgument) {}
    // Two arguments set the kind, three set the arguments: (kRecord, 2) means kind 2, while
    // (kRecord, 2, 0) means argument 2 and kind 0. Dropping the last argument changes the meaning
    // without a compile error.
    CCommandMediaControlMsg(int command, int kind) : m_command(command), m_kind(kind) {}
    int GetCommand() const { return m_command; }
    int GetKind() const { return m_kind; }
    int GetArgument() const { return m_argument; }
    int GetSecondArgument() const { return m_secondArgument; }

private:
    int m_command = 0;
    int m_kind = 0;
    int m_argument = 0;
    int m_secondArgument = 0;
};

// The end is a flag of its own, since the message carries no length to compare the position with.
class CPlaybackPositionMsg : public CMessage {
public:
    CPlaybackPositionMsg(double position, int ended) : m_position(position), m_ended(ended) {}
    double GetPosition() const { return m_position; }
    int IsEnded() const { return m_ended; }

private:
    double m_position = 0.0;
    int m_ended = 0;
};

// Carries the position alone; the length travels separately in CProgressBarSetLengthMsg.
class CProgressBarUpdatePositionMsg : public CMessage {
public:
    explicit CProgressBarUpdatePositionMsg(double position) : m_position(position) {}
    double GetPosition() const { return m_position; }

private:
    double m_position = 0.0;
};

// The length is not checked, so a receiver that divides by it has to handle 0.
class CProgressBarSetLengthMsg : public CMessage {
public:
    explicit CProgressBarSetLengthMsg(double length) : m_length(length) {}
    double GetLength() const { return m_length; }

private:
    double m_length = 0.0;
};

// A different type from CProgressBarShowAllowedMsg, so a receiver interested in both has to test
// for both.
class CProgressBarShowMsg : public CMessage {
public:
    explicit CProgressBarShowMsg(int show) : m_show(show) {}
    int GetShow() const { return m_show; }

private:
    int m_show = 0;
};

// Holds the path in its own string and reports nothing back.
class CCommandSetPlaybackFileMsg : public CMessage {
public:
    explicit CCommandSetPlaybackFileMsg(const CString& path) : m_path(path) {}
    const CString& GetPath() const { return m_path; }

private:
    CString m_path;
};

// Carries the file as text, without checking that it exists.
class CCommandLineOpenMsg : public CMessage {
public:
    explicit CCommandLineOpenMsg(const CString& file) : m_file(file) {}
    const CString& GetFile() const { return m_file; }

private:
    CString m_file;
};

// The byUser flag defaults to true, so program code that adds a file itself must pass false
// explicitly.
class CCommandAddPlaylistFileMsg : public CCommandMessage {
public:
    // byUser: the user adds the file (a drop); a finished recording joining the list is the program's doing.
    explicit CCommandAddPlaylistFileMsg(const CString& path, bool byUser = true) : m_path(path), m_bByUser(byUser) {}
    const CString& GetPath() const { return m_path; }
    bool IsByUser() const { return m_bByUser; }

private:
    CString m_path;
    bool m_bByUser;
};

// Identifies the entry by path, not by index, so the message cannot say which of two equal paths
// is meant.
class CCommandRemovePlaylistFileMsg : public CCommandMessage {
public:
    explicit CCommandRemovePlaylistFileMsg(const CString& path) : m_path(path) {}
    const CString& GetPath() const { return m_path; }

private:
    CString m_path;
};

// Only the name travels; the receiver has to find the preset by it.
class CCommandLoadPresetMsg : public CMessage {
public:
    explicit CCommandLoadPresetMsg(const CString& presetName) : m_presetName(presetName) {}
    const CString& GetPresetName() const { return m_presetName; }

private:
    CString m_presetName;
};

// The program must stay alive until the dispatch returns, and longer if a receiver keeps the
// pointer. It may be null.
class CCommandUpdateTimerProgramMsg : public CMessage {
public:
    explicit CCommandUpdateTimerProgramMsg(CProgram* program) : m_program(program) {}
    CProgram* GetProgram() const { return m_program; }

private:
    CProgram* m_program = nullptr; // not owned
};

// Its only answer is the accepted flag.
class CCommandSnapshotMsg : public CCommandMessage {};

// Not a command, unlike CCommandTimeshiftStartMsg: it carries a state and has no accepted flag.
class CTimeshiftStartMsg : public CMessage {
public:
    explicit CTimeshiftStartMsg(int started) : m_started(started) {}
    int GetStarted() const { return m_started; }

private:
    int m_started = 0;
};

// Carries a new length without a position.
class CTimeshiftUpdateMaxTimeMsg : public CMessage {
public:
    explicit CTimeshiftUpdateMaxTimeMsg(int length) : m_length(length) {}
    int GetLength() const { return m_length; }

private:
    int m_length = 0;
};

// Sends position and length together, so both belong to the same moment. Neither is limited by the
// other: position 70 with length 60 arrives as it is.
class CTimeshiftUpdateProgressbarMsg : public CMessage {
public:
    CTimeshiftUpdateProgressbarMsg(int position, int length) : m_position(position), m_length(length) {}
    int GetPosition() const { return m_position; }
    int GetLength() const { return m_length; }

private:
    int m_position = 0;
    int m_length = 0;
};

// Does not say which setting changed.
class CTimeshiftSettingChangedMsg : public CMessage {};

// Empty: the type alone is the request.
class CRemoteUncheckTimeshiftButtonMsg : public CMessage {};
