// The caption renderer: writes the parser's caption text into a character grid and, from a 15 ms timer, hands
// a copy of the grid to the playback device as a caption overlay item, scrolling it up a tenth of a row a
// tick. Every caption mode shows the same way: characters appear at the cursor, a line break scrolls the box
// up, and the captions scroll away after about a second without news.
//
// Threads: the message handlers run on the caption thread, the timer on the thread that created the renderer
// (the user-interface thread, which owns the hidden window). Both take the renderer's lock; the timer is
// started through a message to the window, so only its own thread touches it. The grid is copied under the
// lock and the item handed on after the lock is released.
#pragma once

#include "CCOverlayBuffer.h"
#include "OverlayItemSink.h"

#include "messaging/Dispatcher.h"
#include "messaging/Receiver.h"
#include "threads/Win32CriticalSection.h"

#include "mfc/CWnd.h"

#include <windows.h>

class CCCTextMsg;
class CCCCommandMsg;
class CCCFontMsg;

class CCCOverlayEngine : public CWnd, public CReceiver, public CDispatcher {
public:
    // The items go to the owner (the playback device); without an owner they are dropped.
    explicit CCCOverlayEngine(COverlayItemSink* pOwner);
    ~CCCOverlayEngine() override;

    void Receive(CMessage* message) override;
    // The overlay colour key: the renderer does not need it.
    void SetColorKey(COLORREF key);

    // What the renderer holds now, for tests.
    CCCOverlayBuffer GetGridForTesting();
    int GetCursorRowForTesting();
    int GetCursorColumnForTesting();
    int GetScrollStepForTesting();
    bool IsTimerRunningForTesting();
    int GetItemsPostedForTesting();

protected:
    afx_msg void OnTimer(UINT_PTR nIDEvent) override;
    afx_msg LRESULT OnStartTimer(WPARAM, LPARAM);
    DECLARE_MESSAGE_MAP()

private:
    static constexpr UINT_PTR kTimer = 1;
    static constexpr UINT kTimerPeriod = 15;
    static constexpr UINT kStartTimerMessage = WM_APP + 21;

    void RollUpModeText(const CCCTextMsg& message);
    void RollUpModeCommand(const CCCCommandMsg& message);
    void FontChange(const CCCFontMsg& message);
    void LineBreak();
    void StartTimer();
    BYTE Attributes() const { return static_cast<BYTE>((m_bUnderline ? 1 : 0) + (m_bItalic ? 2 : 0)); }

    bool m_bUnderline = false;
    bool m_bItalic = false;
    bool m_bRedrawNeeded = false;
    bool m_bScrolling = false;
    bool m_bLeadingSpaceNeeded = true;
    bool m_bTrailingSpaceNeeded = false;
    bool m_bJustBrokeLine = false;
    bool m_bRollUp = false;
    int m_nCursorRow = 4;
    int m_nCursorColumn = 1;
    int m_nScrollStep = 0;
    int m_nIdleTicks = 0;
    int m_nIdleScrollOuts = 0;
    bool m_bTimer = false;
    int m_nForeground = 0;
    int m_nBackground = 7;
    CWin32CriticalSection m_lock;
    COverlayItemSink* m_pOwner;
    CCCOverlayBuffer* m_pGrid;
    DWORD m_windowThread = 0;
    int m_nItemsPosted = 0;
};
