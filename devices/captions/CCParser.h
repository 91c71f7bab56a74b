// The line-21 caption parser: turns the caption bytes of one service (caption channel 1 or 2, text channel 1
// or 2) into caption text, command and attribute messages on its own dispatcher. It keeps no screen of its own.
//
// Threads: Receive and ParseData run on the caption thread, SetCCService and Reset on the user-interface
// thread. The state is guarded by the parser's own lock; the messages of a delivery are dispatched after the
// lock is released, so a receiver that calls Reset from within a dispatch (the controller tuning a channel
// while it holds the dispatcher mutex) never waits for the parser.
#pragma once

#include "messaging/Dispatcher.h"
#include "messaging/Receiver.h"
#include "threads/Win32CriticalSection.h"

#include "mfc/CString.h"

#include <windows.h>

#include <vector>

class CCCParser : public CDispatcher, public CReceiver {
public:
    CCCParser();
    ~CCCParser() override;

    // The line-21 service numbering: 0 none, 1 and 2 caption channels 1 and 2, 3 and 4 text channels 1 and 2.
    void SetCCService(int service);
    // Back to the construction state, the service kept; the pending text is dropped unsent.
    void Reset();

    // A caption-data message is parsed and its string freed; every other message is ignored.
    void Receive(CMessage* message) override;
    // One delivery of 7-bit caption bytes.
    bool ParseData(const BYTE* data, int count);

private:
    // What a delivery produced, dispatched in order once the lock is released.
    struct Output {
        enum Kind { Text, Command, Font } kind;
        CString text;
        int command = 0;
        int value = 0;
        BYTE underline = 0, italic = 0, flash = 0;
        int foreground = 0, background = 0;
    };

    void ControlPair(BYTE first, BYTE second, std::vector<Output>& out);
    void PreambleAddressCode(BYTE first, BYTE second, std::vector<Output>& out);
    void MidRowCode(BYTE second, std::vector<Output>& out);
    void MiscellaneousControlCode(BYTE second, std::vector<Output>& out);
    void SendText(std::vector<Output>& out);
    void SendCommand(int command, std::vector<Output>& out);
    void SendFont(std::vector<Output>& out);
    void Deliver(std::vector<Output>& out);

    int m_serviceMode = 0; // 0 none, 1 caption, 2 text
    int m_dataChannel = 1;
    bool m_enabled = false;
    bool m_channelActive = false;
    bool m_textPending = false;
    WORD m_lastControlPair = 0;
    bool m_underline = false;
    bool m_italic = false;
    bool m_flash = false;
    int m_foreground = 0;
    int m_background = 7;
    int m_currentRow = 1;
    CString m_pendingText;
    bool m_lineBreakSent = false;
    // The first byte of a control pair that ended a delivery, completed by the next delivery's first byte; 0
    // when none is held.
    BYTE m_heldControl = 0;
    CWin32CriticalSection m_lock;
};
