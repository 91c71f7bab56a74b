/*
 * Turns time-shift messages into a bar position and clock texts, and turns a seek on the bar back
 * into a message. Receive stores the positions and prepares the strings whether or not the window
 * exists, and moves the bar at once when it does; OnTimer later copies the strings to the labels
 * and works out the texts for the mouse position. CreateWnd loads the stored state into the bar
 * and ends in SetLooks, which sets m_bCreated, the flag that guards the controls in Receive and
 * OnTimer. The timer starts with a show message and ends with a hide message or the window's
 * destruction.
 */
#include "TimeshiftProgressbar.h"

#include "TVSettings.h"

#include "channels/Channel.h"
#include "channels/ChannelList.h"
#include "core/LogError.h"
#include "messaging/ChannelMessages.h"
#include "messaging/ControllerRequestMessages.h"
#include "messaging/PanelMessages.h"
#include "messaging/PlaybackMessages.h"
#include "resources/ResourceManager.h"
#include "uikit/MessageSkin.h"

#include "mfc/COleDateTimeSpan.h"
#include "mfc/EventSinkMap.h"

#include <algorithm>
#include <typeinfo>

namespace {

// OnInitDialog creates one text control for each id here, and SetLooks and Write use the map entry
// without a null check. An id used in kLabels or passed to Write must therefore be in this list
// too.
constexpr UINT kTextIds[] = {1576, 1579, 1574, 1580, 1030, 1581, 1577, 1575, 1573};
constexpr std::pair<UINT, UINT> kLabels[] = {{1577, 1590}, {1575, 1591}, {1573, 1592}};
constexpr UINT kTitle = 1593, kOff = 1604, kLive = 1617, kProgramLabel = 70, kChannelLabel = 41;
constexpr UINT kPlayLabel = 1573, kPlayingString = 1592, kPausedString = 1603;
constexpr DISPID kSeekEvent = 1;

CString Text(UINT id) {
    return uikit::LoadLibraryString(id);
}

COleDateTimeSpan Seconds(int seconds) {
    return COleDateTimeSpan(0, 0, 0, seconds);
}

} // namespace

BEGIN_MESSAGE_MAP(CTimeshiftProgressbar, CToolbox)
ON_WM_TIMER()
ON_WM_DESTROY()
END_MESSAGE_MAP()

BEGIN_EVENTSINK_MAP(CTimeshiftProgressbar, CToolbox)
ON_EVENT(CTimeshiftProgressbar, CTimeshiftProgressbar::kBar, kSeekEvent, OnSeek, VTS_I4)
END_EVENTSINK_MAP()

CTimeshiftProgressbar::CTimeshiftProgressbar(CWnd* pOwner, CDispatcher* pDispatcher, CTVSettings* pTVSettings,
                                             bool bEuropeanMode)
    : CToolbox(pOwner, CPoint(800, 400), "TS Progress Bar"), m_start(COleDateTime::GetCurrentTime()),
      m_bEuropeanMode(bEuropeanMode), m_pTVSettings(pTVSettings) {
    TRACE_CALL("CTimeshiftProgressbar::CTimeshiftProgressbar\n");
    m_nToolboxID = kToolboxID;
    if (pDispatcher)
        AddToDispatcher(pDispatcher);
    m_strTitle = Text(kTitle);
}

CTimeshiftProgressbar::~CTimeshiftProgressbar() {
    TRACE_CALL("CTimeshiftProgressbar::~CTimeshiftProgressbar\n");
    // Leaves the dispatchers before the window goes, so that no dispatched message reaches a
    // half-destroyed panel.
    RemoveFromAllDispatchers();
    if (m_hWnd)
        DestroyWindow();
}

void CTimeshiftProgressbar::DoDataExchange(CDataExchange* pDX) {
    CToolbox::DoDataExchange(pDX);
}

BOOL CTimeshiftProgressbar::OnInitDialog() {
    CToolbox::OnInitDialog();
    for (UINT id : kTextIds) {
        m_texts[id] = std::make_unique<CLumeth>();
        m_texts[id]->AttachControlSite(this, id);
    }
    m_bar.AttachControlSite(this, kBar);
    return FALSE;
}

CString CTimeshiftProgressbar::ClockText(const COleDateTime& time) {
    CString text;
    text.Format("%d:%02d:%02d", time.GetHour(), time.GetMinute(), time.GetSecond());
    return text;
}

// The minus sign is fixed text, not the sign of the span, so the earlier time has to be passed as
// from. OnTimer compares the result with "(-0:00:00)" to recognise live playback, so a change of
// format here must be made there too.
CString CTimeshiftProgressbar::DifferenceText(const COleDateTime& from, const COleDateTime& to) {
    const COleDateTimeSpan span = to - from;
    CString text;
    text.Format("(-%ld:%02ld:%02ld)", static_cast<long>(span.GetHours()), static_cast<long>(span.GetMinutes()),
                static_cast<long>(span.GetSeconds()));
    return text;
}

void CTimeshiftProgressbar::CreateWnd() {
    TRACE_CALL("CTimeshiftProgressbar::CreateWnd\n");
    {
        CResourceManager library(1);
        if (!Create(kTemplate, m_pOwner)) {
            TRACE_ERROR("CTimeshiftProgressbar::CreateWnd -> could not create the dialog\n");
            return;
        }
    }
    // Messages may have changed these values before there was a window, when Receive could only
    // store them, so the bar catches up here.
    m_bar.SetText(m_bTimeShiftOn ? "" : static_cast<LPCSTR>(Text(kOff)));
    m_bar.SetMaxTime(m_nMaxTime);
    m_bar.SetLivePosition(m_nBufferLength);
    m_bar.SetPlayPosition(m_nPlayPosition);
    SetLooks();
}

void CTimeshiftProgressbar::SetLooks() {
    TRACE_CALL("CTimeshiftProgressbar::SetLooks\n");
    if (!m_hWnd)
        return;
    // Order matters: all texts are blanked first, then the fixed labels are filled in, then a
    // running pause replaces the play label. SetPaused writes that label only when the state
    // changes, so a window created during a pause depends on this step.
    for (UINT id : kTextIds)
        m_texts[id]->SetCaption("");
    for (const auto& [id, string] : kLabels)
        m_texts[id]->SetCaption(Text(string));
    if (m_bPaused)
        m_texts[kPlayLabel]->SetCaption(Text(kPausedString));
    for (UINT id : kTextIds)
        uikit::SkinText(*m_texts[id]);
    m_bCreated = true;
}

// Runs several times a second, so an unchanged text is skipped to spare the repaint. After a
// change the label's rectangle is converted from screen to dialog coordinates and invalidated in
// the dialog, which erases the background behind the old text.
void CTimeshiftProgressbar::Write(UINT id, const CString& text, bool always) {
    CLumeth& label = *m_texts[id];
    if (!always && label.GetCaption() == text)
        return;
    label.SetCaption(text);
    CRect r;
    label.GetWindowRect(&r);
    ScreenToClient(&r);
    InvalidateRect(&r, TRUE);
}

// Adds the program number in European mode and the channel number otherwise. Without the tuner as
// source, or without settings, a channel list or a current channel, the plain live text is
// returned.
CString CTimeshiftProgressbar::LiveLabel() {
    CString label = Text(kLive);
    if (!m_bSourceIsTuner)
        return label;
    CChannel* channel = m_pTVSettings && m_pTVSettings->GetChannelList()
                            ? m_pTVSettings->GetChannelList()->GetCurrentChannel()
                            : nullptr;
    if (!channel)
        return label;
    CString number;
    if (m_bEuropeanMode) {
        number.Format("%d", static_cast<int>(channel->GetProgram()));
        return label + " - " + Text(kProgramLabel) + " " + number;
    }
    number.Format("%d", static_cast<int>(channel->GetChannelNumber()));
    return label + " - " + Text(kChannelLabel) + " " + number;
}

void CTimeshiftProgressbar::OnTimer(UINT_PTR nIDEvent) {
    if (nIDEvent != kScrollTimer) {
        CToolbox::OnTimer(nIDEvent);
        return;
    }
    if (!m_bCreated)
        return;
    Write(kOldestText, m_strOldestTime);
    Write(kLengthText, m_strBufferLength);
    Write(kPlayText, m_strPlayTime);
    // A paused picture is not live, however close to the live point it stopped.
    if (!m_bPaused && m_strDelay.CompareNoCase("(-0:00:00)") == 0)
        Write(kDelayText, LiveLabel(), true);
    else
        Write(kDelayText, m_strDelay);

    // Emptied on each tick, so both mouse texts disappear once the cursor leaves the bar or time
    // shift ends.
    m_strMouseTime.Empty();
    m_strMouseDelay.Empty();
    if (m_bTimeShiftOn) {
        CPoint cursor;
        GetCursorPos(&cursor);
        CRect bar;
        m_bar.GetWindowRect(&bar);
        if (cursor.x >= bar.left && cursor.x <= bar.right && cursor.y >= bar.top && cursor.y <= bar.bottom) {
            const LONG p = m_bar.GetPositionAtCursor();
            if (p != -1) {
                // The scale runs on past the live end, where nothing is buffered yet: that is the live point.
                const int buffered = std::min(static_cast<int>(p), m_nBufferLength);
                // With 600 seconds buffered, a cursor at 480 gives m_start plus 480 seconds, about
                // two minutes behind now; a cursor at 900 is cut to 600 and gives the live time.
                const COleDateTime at = m_start + Seconds(buffered);
                m_strMouseTime = ClockText(at);
                m_strMouseDelay = DifferenceText(at, COleDateTime::GetCurrentTime());
            }
        }
    }
    Write(kMouseText, m_strMouseTime);
    Write(kMouseDelayText, m_strMouseDelay);
}

// A repeated call with the same state returns early and so keeps the frozen clock time. A real
// change drops it, and the next progress update during a pause takes a new one.
void CTimeshiftProgressbar::SetPaused(bool paused) {
    if (paused == m_bPaused)
        return;
    m_bPaused = paused;
    m_bPausedAtKnown = false;
    if (m_bCreated)
        Write(kPlayLabel, Text(paused ? kPausedString : kPlayingString));
}

void CTimeshiftProgressbar::KillScrollTimer() {
    if (m_nScrollTimer && m_hWnd)
        KillTimer(kScrollTimer);
    m_nScrollTimer = 0;
}

// The timer is stopped before the base class runs, while the window handle is still there for
// KillTimer.
void CTimeshiftProgressbar::OnDestroy() {
    KillScrollTimer();
    CToolbox::OnDestroy();
}

void CTimeshiftProgressbar::OnSeek(long position) {
    TRACE_CALL("CTimeshiftProgressbar::OnSeek\n");
    if (!m_bTimeShiftOn)
        return;
    // Nothing is moved here; the stored play position follows with a later progress update.
    CTimeshiftNewPositionMsg seek(static_cast<int>(position));
    Dispatch(&seek);
}

void CTimeshiftProgressbar::Receive(CMessage* message) {
    // Compares exact types, so an object of a class derived from one of these messages matches no
    // branch. The message must not be null.
    const std::type_info& type = typeid(*message);
    if (type == typeid(CTimeshiftStartMsg)) {
        const COleDateTime now = COleDateTime::GetCurrentTime();
        if (static_cast<CTimeshiftStartMsg*>(message)->GetStarted()) {
            m_bTimeShiftOn = true;
            m_start = now;
            m_strOldestTime = ClockText(m_start);
            m_strBufferLength = DifferenceText(m_start, now);
            if (m_bCreated) {
                m_bar.SetText("");
                m_bar.SetMaxTime(m_nMaxTime);
                m_bar.SetLivePosition(m_nBufferLength);
                m_bar.SetPlayPosition(m_nPlayPosition);
            }
        } else {
            m_bTimeShiftOn = false;
            SetPaused(false);
            m_nPlayPosition = m_nBufferLength = 0;
            if (m_bCreated) {
                m_bar.SetText(Text(kOff));
                m_bar.SetPlayPosition(0);
                m_bar.SetLivePosition(0);
            }
        }
    } else if (type == typeid(CTimeshiftUpdateProgressbarMsg)) {
        auto* update = static_cast<CTimeshiftUpdateProgressbarMsg*>(message);
        const COleDateTime now = COleDateTime::GetCurrentTime();
        m_nPlayPosition = update->GetPosition();
        m_nBufferLength = update->GetLength();
        // The start is recalculated from each report, so it moves along once the buffer stops
        // growing. At 20:10:00 with length 600 and position 480, the start is 20:00:00, the
        // picture plays 20:08:00 and the delay is "(-0:02:00)".
        m_start = now - Seconds(m_nBufferLength);
        COleDateTime playing = m_start + Seconds(m_nPlayPosition);
        // A paused picture keeps its clock time: the reports' whole seconds would make it jump back and forth.
        if (m_bPaused) {
            // Only the first update after a pause fixes the time. Frozen at 20:08:00, the delay
            // still grows with the clock: at 20:10:30 it reads "(-0:02:30)".
            if (!m_bPausedAtKnown) {
                m_pausedAt = playing;
                m_bPausedAtKnown = true;
            }
            playing = m_pausedAt;
        }
        m_strOldestTime = ClockText(m_start);
        m_strPlayTime = ClockText(playing);
        m_strBufferLength = DifferenceText(m_start, now);
        m_strDelay = DifferenceText(playing, now);
        if (m_bCreated) {
            m_bar.SetLivePosition(m_nBufferLength);
            m_bar.SetPlayPosition(m_nPlayPosition);
        }
    } else if (type == typeid(CTimeshiftUpdateMaxTimeMsg)) {
        m_nMaxTime = static_cast<CTimeshiftUpdateMaxTimeMsg*>(message)->GetLength();
        if (m_bCreated)
            m_bar.SetMaxTime(m_nMaxTime);
    } else if (type == typeid(CCommandSetSourceMsg)) {
        m_bSourceIsTuner = static_cast<CCommandSetSourceMsg*>(message)->GetSource() == 2;
    } else if (type == typeid(CCommandMediaControlMsg)) {
        // The controller relays the transport keys it handled: a pause freezes the delayed picture, the same
        // key again, Play, a jump to live or a replay (which resume it) end the pause.
        auto* media = static_cast<CCommandMediaControlMsg*>(message);
        // For the pause key the accepted flag is the new state, so a pause message that is not
        // accepted ends the pause. An unaccepted play message changes nothing.
        if (media->GetCommand() == CCommandMediaControlMsg::kPause)
            SetPaused(m_bTimeShiftOn && media->IsAccepted());
        else if (media->GetCommand() == CCommandMediaControlMsg::kPlay && media->IsAccepted())
            SetPaused(false);
    }
    CToolbox::Receive(message);
    if (type == typeid(CToolboxShowMsg)) {
        auto* show = static_cast<CToolboxShowMsg*>(message);
        if (show->GetToolboxID() == kToolboxID || (show->GetToolboxID() == 0 && m_hWnd)) {
            if (show->GetShow()) {
                // Checked after the base class has handled the message, so the window handle is
                // the current one. A second show message leaves the running timer alone.
                if (m_hWnd && !m_nScrollTimer)
                    m_nScrollTimer = SetTimer(kScrollTimer, kScrollPeriod, nullptr);
            } else {
                KillScrollTimer();
            }
        }
    }
}

CLumeth* CTimeshiftProgressbar::GetTextForTesting(UINT id) {
    const auto found = m_texts.find(id);
    return found == m_texts.end() ? nullptr : found->second.get();
}
