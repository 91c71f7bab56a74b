/*
 * Turns caption messages into a character grid and feeds it to a sink as overlay items. Receive
 * sorts messages by type; the handlers write cells, move the cursor and raise the redraw or
 * scrolling flag, then make sure the timer runs. OnTimer consumes those flags, ages and scrolls
 * the grid, and posts a copy when the picture has changed. The lock covers the grid, the cursor,
 * the flags and the counters on both sides.
 */
#include "CCOverlayEngine.h"

#include "CCCommandMsg.h"
#include "CCFontMsg.h"
#include "CCTextMsg.h"
#include "ClosedCaptioningOverlay.h"

#include "threads/Win32AutoLock.h"

#include "mfc/AfxGlobals.h"

#include <algorithm>
#include <memory>
#include <typeinfo>

BEGIN_MESSAGE_MAP(CCCOverlayEngine, CWnd)
ON_WM_TIMER()
ON_MESSAGE(CCCOverlayEngine::kStartTimerMessage, OnStartTimer)
END_MESSAGE_MAP()

CCCOverlayEngine::CCCOverlayEngine(COverlayItemSink* pOwner) : m_pOwner(pOwner), m_pGrid(new CCCOverlayBuffer) {
    const LPCSTR windowClass = AfxRegisterWndClass(0, nullptr, nullptr, nullptr);
    CreateEx(WS_EX_TOOLWINDOW | WS_EX_NOPARENTNOTIFY, windowClass, "", 0, 0, 0, 0, 0, nullptr, nullptr);
    // StartTimer compares against this id, so it must be taken on the thread that ran CreateEx,
    // the one that gets the window's messages.
    m_windowThread = GetCurrentThreadId();
}

CCCOverlayEngine::~CCCOverlayEngine() {
    RemoveFromAllDispatchers();
    if (GetSafeHwnd()) {
        KillTimer(kTimer);
        // Windows lets only the creating thread destroy a window, so the object has to be deleted
        // on that thread.
        DestroyWindow();
    }
    delete m_pGrid;
}

void CCCOverlayEngine::SetColorKey(COLORREF) {}

void CCCOverlayEngine::Receive(CMessage* message) {
    const std::type_info& type = typeid(*message);
    CWin32AutoLock guard(&m_lock);
    if (type == typeid(CCCTextMsg))
        RollUpModeText(*static_cast<CCCTextMsg*>(message));
    else if (type == typeid(CCCCommandMsg))
        RollUpModeCommand(*static_cast<CCCCommandMsg*>(message));
    else if (type == typeid(CCCFontMsg))
        FontChange(*static_cast<CCCFontMsg*>(message));
}

void CCCOverlayEngine::RollUpModeText(const CCCTextMsg& message) {
    if (m_bLeadingSpaceNeeded) {
        m_pGrid->DrawText(0, m_nCursorRow, " ", m_nForeground, m_nBackground, 0);
        m_bLeadingSpaceNeeded = false;
    }
    const CString text = message.GetText();
    // A zero byte (the solid block) is an empty cell; the characters after it go on.
    const int length = text.GetLength();
    const LPCSTR characters = text;
    // DrawText takes a zero-terminated run, so the text goes out in pieces. With AB, a zero byte
    // and C at column 1, AB lands in columns 1 and 2, column 3 is cleared, C lands in 4, and the
    // cursor moves by the full length 4 to column 5.
    for (int i = 0; i < length;) {
        if (characters[i] == 0) {
            m_pGrid->ClearRect(m_nCursorColumn + i, m_nCursorRow, m_nCursorColumn + i + 1, m_nCursorRow + 1);
            ++i;
            continue;
        }
        m_pGrid->DrawText(m_nCursorColumn + i, m_nCursorRow, characters + i, m_nForeground, m_nBackground,
                          Attributes());
        i += static_cast<int>(std::char_traits<char>::length(characters + i));
    }
    m_bRedrawNeeded = true;
    StartTimer();
    m_nCursorColumn += length;
    m_bTrailingSpaceNeeded = true;
    m_bJustBrokeLine = false;
}

void CCCOverlayEngine::LineBreak() {
    // Only a row that got text is closed with a blank cell; attributes 0 keep it from being
    // underlined.
    if (m_bTrailingSpaceNeeded) {
        m_pGrid->DrawText(m_nCursorColumn, m_nCursorRow, " ", m_nForeground, m_nBackground, 0);
        m_bTrailingSpaceNeeded = false;
    }
    ++m_nCursorRow;
    m_nCursorColumn = 1;
    m_bLeadingSpaceNeeded = true;
    m_bScrolling = true;
    m_bRedrawNeeded = true;
    StartTimer();
    m_bJustBrokeLine = true;
}

void CCCOverlayEngine::RollUpModeCommand(const CCCCommandMsg& message) {
    switch (message.GetCommand()) {
    case CCCCommandMsg::kTextMode:
        LineBreak();
        break;
    case CCCCommandMsg::kRollUp2:
    case CCCCommandMsg::kRollUp3:
    case CCCCommandMsg::kRollUp4:
        m_bRollUp = true;
        break;
    case CCCCommandMsg::kPaintOn:
        m_bRollUp = false;
        [[fallthrough]];
    case CCCCommandMsg::kCarriageReturn:
        // In roll-up mode each carriage return breaks the line. Otherwise a break with no text or
        // backspace since the last one is skipped, so a paint-on command followed at once by a
        // carriage return moves one row, not two.
        if (!m_bJustBrokeLine || m_bRollUp)
            LineBreak();
        break;
    case CCCCommandMsg::kBackspace:
        m_bJustBrokeLine = false;
        // Not past the row's start: a column left of the grid would swallow the next characters.
        m_nCursorColumn = std::max(m_nCursorColumn - 1, 0);
        m_pGrid->ClearRect(m_nCursorColumn, m_nCursorRow, m_nCursorColumn + 1, m_nCursorRow + 1);
        m_bRedrawNeeded = true;
        StartTimer();
        break;
    // Pop-on, erase and preamble commands end here: text already shown stays until it scrolls
    // away, and m_bRollUp keeps its value.
    default:
        break;
    }
}

void CCCOverlayEngine::FontChange(const CCCFontMsg& message) {
    m_nForeground = message.GetForegroundColor();
    m_nBackground = message.GetBackgroundColor();
    m_bItalic = message.GetItalic() != 0;
    m_bUnderline = message.GetUnderline() != 0;
}

void CCCOverlayEngine::StartTimer() {
    if (m_bTimer)
        return;
    // Set before the message is posted, so further text does not post a second start. The caller
    // must hold m_lock.
    m_bTimer = true;
    if (GetCurrentThreadId() == m_windowThread)
        SetTimer(kTimer, kTimerPeriod);
    else
        PostMessage(kStartTimerMessage, 0, 0);
}

LRESULT CCCOverlayEngine::OnStartTimer(WPARAM, LPARAM) {
    CWin32AutoLock guard(&m_lock);
    // The timer may have been wanted and stopped again meanwhile.
    if (m_bTimer)
        SetTimer(kTimer, kTimerPeriod);
    return 0;
}

void CCCOverlayEngine::OnTimer(UINT_PTR nIDEvent) {
    if (nIDEvent != kTimer)
        return;
    std::unique_ptr<CCCOverlayBuffer> copy;
    int scrollStep = 0;
    {
        CWin32AutoLock guard(&m_lock);
        if (!m_bTimer)
            return; // a tick that was queued before the timer stopped
        if (m_nCursorRow > 9) {
            m_nCursorRow = 9;
            m_bScrolling = true;
        }
        // 75 ticks of 15 ms are about 1.1 seconds. Moving the cursor down gives the scrolling code
        // below rows to bring back: from the resting row 3 it goes to 7, which takes 40 ticks.
        if (++m_nIdleTicks == 75) {
            m_nCursorRow += 4;
            m_bScrolling = true;
            ++m_nIdleScrollOuts;
        }
        // The second idle scroll-out ends the timer, unless characters came in the last tick; the counts start
        // again, so the next characters age and scroll out as these did.
        if (m_nIdleScrollOuts >= 2 && !m_bRedrawNeeded) {
            KillTimer(kTimer);
            m_bTimer = false;
            m_nCursorRow = 4;
            m_nScrollStep = 0;
            m_bScrolling = false;
            m_nIdleTicks = 0;
            m_nIdleScrollOuts = 0;
        }
        bool post = false;
        if (m_bScrolling) {
            // Characters that came during a scroll age from now: the idle scroll-outs count again for them.
            if (m_bRedrawNeeded)
                m_nIdleScrollOuts = 0;
            m_bRedrawNeeded = false;
            m_nIdleTicks = 0;
            // Ten steps make one row. A line break from row 3 puts the cursor on 4, and ten ticks
            // later it is back on 3 and the scroll ends; from the starting row 4 it takes twenty.
            if (++m_nScrollStep == 10) {
                m_nScrollStep = 0;
                m_pGrid->ScrollUp(1);
                if (--m_nCursorRow < 4)
                    m_bScrolling = false;
            }
            post = true;
        }
        if (m_bRedrawNeeded) {
            m_bRedrawNeeded = false;
            m_nIdleTicks = 0;
            m_nIdleScrollOuts = 0;
            post = true;
        }
        if (post) {
            copy = std::make_unique<CCCOverlayBuffer>(*m_pGrid);
            scrollStep = m_nScrollStep;
            ++m_nItemsPosted;
        }
    }
    if (copy && m_pOwner)
        m_pOwner->AddOverlayItem(new CClosedCaptioningOverlay(copy.release(), 32, 4, scrollStep, 0.75f, 0.92f, 16000));
}

CCCOverlayBuffer CCCOverlayEngine::GetGridForTesting() {
    CWin32AutoLock guard(&m_lock);
    // The copy is made before the guard lets go, so the caller gets a consistent grid.
    return *m_pGrid;
}
int CCCOverlayEngine::GetCursorRowForTesting() {
    CWin32AutoLock guard(&m_lock);
    return m_nCursorRow;
}
int CCCOverlayEngine::GetCursorColumnForTesting() {
    CWin32AutoLock guard(&m_lock);
    return m_nCursorColumn;
}
int CCCOverlayEngine::GetScrollStepForTesting() {
    CWin32AutoLock guard(&m_lock);
    return m_nScrollStep;
}
bool CCCOverlayEngine::IsTimerRunningForTesting() {
    CWin32AutoLock guard(&m_lock);
    return m_bTimer;
}
int CCCOverlayEngine::GetItemsPostedForTesting() {
    CWin32AutoLock guard(&m_lock);
    return m_nItemsPosted;
}
