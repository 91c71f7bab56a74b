/*
 * Turns button events, mouse drags and released keys into message objects that are dispatched on
 * the remote itself, and updates the buttons from the messages that come back through Receive.
 * Requests are stack objects passed to Dispatch, and several handlers read IsAccepted straight
 * after the call to decide what happens next. Volume and channel buttons send one request on the
 * press and repeat it from a window timer until the release. The recording flag is shared by both
 * halves: while it is set, channel, jump, source, play, rewind and fast-forward clicks send
 * nothing. A Shift-drag captures the mouse, reports screen positions as it moves, and ends in
 * either a drop or a cancel.
 */
#include "Remote.h"

#include "core/LogError.h"
#include "messaging/ChannelMessages.h"
#include "messaging/ControllerRequestMessages.h"
#include "messaging/PanelMessages.h"
#include "messaging/PlaybackMessages.h"
#include "messaging/VideoWndMessages.h"
#include "messaging/WindowMessages.h"
#include "uikit/MMenu.h"
#include "uikit/MMenuSelectionMsg.h"
#include "wrappers/QuorvelCtrlEx.h"

#include "mfc/EventSinkMap.h"

#include <typeinfo>

// Volume, channel, rewind and fast-forward buttons are wired to separate mouse-down and mouse-up
// events because they act for as long as they are held. The other buttons need just the click.
BEGIN_MESSAGE_MAP(CRemote, CWnd)
ON_WM_CREATE()
ON_WM_LBUTTONDOWN()
ON_WM_MOUSEMOVE()
ON_WM_LBUTTONUP()
ON_WM_LBUTTONDBLCLK()
ON_WM_TIMER()
ON_WM_KEYUP()
ON_WM_CLOSE()
END_MESSAGE_MAP()

#define REMOTE_MOUSE VTS_I2 VTS_I2 VTS_XPOS_PIXELS VTS_YPOS_PIXELS
BEGIN_EVENTSINK_MAP(CRemote, CWnd)
ON_EVENT(CRemote, CRemote::kVolumeUpId, DISPID_MOUSEDOWN, OnMouseDownVolumeUp, REMOTE_MOUSE)
ON_EVENT(CRemote, CRemote::kVolumeUpId, DISPID_MOUSEUP, OnMouseUpVolumeUp, REMOTE_MOUSE)
ON_EVENT(CRemote, CRemote::kVolumeDownId, DISPID_MOUSEDOWN, OnMouseDownVolumeDown, REMOTE_MOUSE)
ON_EVENT(CRemote, CRemote::kVolumeDownId, DISPID_MOUSEUP, OnMouseUpVolumeDown, REMOTE_MOUSE)
ON_EVENT(CRemote, CRemote::kMuteId, DISPID_CLICK, OnClickMute, VTS_NONE)
ON_EVENT(CRemote, CRemote::kChannelUpId, DISPID_MOUSEDOWN, OnMouseDownChannelUp, REMOTE_MOUSE)
ON_EVENT(CRemote, CRemote::kChannelUpId, DISPID_MOUSEUP, OnMouseUpChannelUp, REMOTE_MOUSE)
ON_EVENT(CRemote, CRemote::kChannelDownId, DISPID_MOUSEDOWN, OnMouseDownChannelDown, REMOTE_MOUSE)
ON_EVENT(CRemote, CRemote::kChannelDownId, DISPID_MOUSEUP, OnMouseUpChannelDown, REMOTE_MOUSE)
ON_EVENT(CRemote, CRemote::kJumpId, DISPID_CLICK, OnClickJump, VTS_NONE)
ON_EVENT(CRemote, CRemote::kTVPreviewId, DISPID_CLICK, OnClickTVPreview, VTS_NONE)
ON_EVENT(CRemote, CRemote::kSourceId, DISPID_CLICK, OnClickSource, VTS_NONE)
ON_EVENT(CRemote, CRemote::kPlayId, DISPID_CLICK, OnClickPlay, VTS_NONE)
ON_EVENT(CRemote, CRemote::kStopId, DISPID_CLICK, OnClickStop, VTS_NONE)
ON_EVENT(CRemote, CRemote::kPauseId, DISPID_CLICK, OnClickPause, VTS_NONE)
ON_EVENT(CRemote, CRemote::kRecordId, DISPID_CLICK, OnClickRecord, VTS_NONE)
ON_EVENT(CRemote, CRemote::kRewindId, DISPID_MOUSEDOWN, OnMouseDownRewind, REMOTE_MOUSE)
ON_EVENT(CRemote, CRemote::kRewindId, DISPID_MOUSEUP, OnMouseUpRewind, REMOTE_MOUSE)
ON_EVENT(CRemote, CRemote::kFastForwardId, DISPID_MOUSEDOWN, OnMouseDownFastForward, REMOTE_MOUSE)
ON_EVENT(CRemote, CRemote::kFastForwardId, DISPID_MOUSEUP, OnMouseUpFastForward, REMOTE_MOUSE)
ON_EVENT(CRemote, CRemote::kCloseId, DISPID_CLICK, OnClickClose, VTS_NONE)
ON_EVENT(CRemote, CRemote::kSnapshotId, DISPID_CLICK, OnClickSnapshot, VTS_NONE)
END_EVENTSINK_MAP()

CRemote::CRemote(CDispatcher* pDispatcher) {
    // A null dispatcher is accepted; the remote is then linked to none here.
    if (pDispatcher)
        AddToDispatcher(pDispatcher);
}

CRemote::~CRemote() {
    // Buttons in the reverse order of their fields, then the menu, then the links, then the window.
    for (auto* button :
         {&m_pTVPreview, &m_pJump, &m_pChannelDown, &m_pChannelUp, &m_pMute, &m_pVolumeDown, &m_pVolumeUp, &m_pSnapshot,
          &m_pSource, &m_pClose, &m_pRecord, &m_pFastForward, &m_pRewind, &m_pPause, &m_pStop, &m_pPlay})
        button->reset();
    m_pSourceMenu.reset();
    // Unlinked before the window goes, so messages dispatched while it is being destroyed no
    // longer come to Receive through those links.
    RemoveFromAllDispatchers();
    // The subclass part is already destroyed at this point, so window messages raised by
    // DestroyWindow run CRemote's own handlers and not a subclass's overrides.
    if (m_hWnd)
        DestroyWindow();
}

// Gives out a borrowed pointer: the field keeps ownership, so it must not be deleted or kept
// beyond the button's life. Null comes from an unknown id and equally from a known id whose field
// was left empty.
CQuorvelCtrlEx* CRemote::Button(UINT id) const {
    switch (id) {
    case kVolumeUpId:
        return m_pVolumeUp.get();
    case kVolumeDownId:
        return m_pVolumeDown.get();
    case kMuteId:
        return m_pMute.get();
    case kChannelUpId:
        return m_pChannelUp.get();
    case kChannelDownId:
        return m_pChannelDown.get();
    case kJumpId:
        return m_pJump.get();
    case kTVPreviewId:
        return m_pTVPreview.get();
    case kSourceId:
        return m_pSource.get();
    case kPlayId:
        return m_pPlay.get();
    case kStopId:
        return m_pStop.get();
    case kPauseId:
        return m_pPause.get();
    case kRecordId:
        return m_pRecord.get();
    case kRewindId:
        return m_pRewind.get();
    case kFastForwardId:
        return m_pFastForward.get();
    case kCloseId:
        return m_pClose.get();
    case kSnapshotId:
        return m_pSnapshot.get();
    default:
        return nullptr;
    }
}

// Like the three helpers below it, this accepts null, so the code that walks over the shared
// buttons works for a remote that has only some of them.
void CRemote::SetPressed(CQuorvelCtrlEx* button, bool pressed) {
    if (button)
        button->SetCheck(pressed ? TRUE : FALSE);
}

// A missing button counts as not pressed, so a remote without a play button is never held back by
// the play checks in OnClickSource and OnClickRecord.
bool CRemote::IsPressed(CQuorvelCtrlEx* button) {
    return button && button->GetCheck();
}

void CRemote::EnableButton(CQuorvelCtrlEx* button, bool enable) {
    if (button)
        button->Enable(enable ? TRUE : FALSE);
}

void CRemote::SetTip(CQuorvelCtrlEx* button, bool show) {
    if (button)
        button->SetShowToolTip(show ? TRUE : FALSE);
}

// ---- docking drag

void CRemote::StartTrackingDock() {
    m_bTracking = 1;
    // With the capture held, moves and the button release still arrive when the pointer has left
    // this small window, which a drag towards another window depends on.
    m_pPreviousCapture = SetCapture();
    HighlightDragOn();
}

void CRemote::StopTrackingDock(int x, int y, bool cancel) {
    // Cleared before the drop is dispatched, so that a mouse message handled during the dispatch
    // is not taken for more of the same drag.
    m_bTracking = 0;
    ReleaseCapture();
    HighlightDragOff();
    CPoint point(x, y);
    // The mouse handlers pass client coordinates, while the docking messages carry screen
    // coordinates, as the dragging message in OnMouseMove does too.
    ClientToScreen(&point);
    CVideoWndDockingMsg drop(cancel ? CVideoWndDockingMsg::kCancelled : CVideoWndDockingMsg::kDropped, point);
    Dispatch(&drop);
    // The remote hides itself only when a receiver accepted the drop. A cancelled or refused drag
    // leaves it visible where it was.
    if (!cancel && drop.IsAccepted() && m_hWnd)
        ShowWindow(SW_HIDE);
}

int CRemote::OnCreate(LPCREATESTRUCT lpCreateStruct) {
    return CWnd::OnCreate(lpCreateStruct);
}

void CRemote::OnLButtonDown(UINT nFlags, CPoint point) {
    // Only a press with Shift held starts a drag; a plain press goes straight to the base handler.
    if (nFlags & MK_SHIFT) {
        m_ptGrab = point;
        StartTrackingDock();
    }
    CWnd::OnLButtonDown(nFlags, point);
}

void CRemote::OnMouseMove(UINT nFlags, CPoint point) {
    if (m_bTracking) {
        // Shift has to stay down for the whole drag. The first move without it cancels, even
        // though the mouse button may still be held.
        if (nFlags & MK_SHIFT) {
            CPoint screen = point;
            ClientToScreen(&screen);
            CVideoWndDockingMsg dragging(CVideoWndDockingMsg::kDragging, screen);
            Dispatch(&dragging);
        } else {
            StopTrackingDock(point.x, point.y, true);
        }
    }
    CWnd::OnMouseMove(nFlags, point);
    // Windows sends key messages to the window with the focus, so taking it on a mouse move is
    // what lets OnKeyUp see the keys while the pointer is over the remote.
    if (m_hWnd && GetFocus() != this)
        SetFocus();
}

void CRemote::OnLButtonUp(UINT nFlags, CPoint point) {
    // Shift decides the outcome on release: with MK_SHIFT in nFlags the comparison is false and
    // the drag is a drop, without it the comparison is true and the drag is cancelled.
    if (m_bTracking)
        StopTrackingDock(point.x, point.y, (nFlags & MK_SHIFT) == 0);
    CWnd::OnLButtonUp(nFlags, point);
}

void CRemote::OnLButtonDblClk(UINT nFlags, CPoint point) {
    // Shift belongs to dragging, so a double click with it held sends no toggle.
    if (!(nFlags & MK_SHIFT)) {
        CVideoWndDockingMsg toggle(CVideoWndDockingMsg::kToggle);
        Dispatch(&toggle);
    }
    CWnd::OnLButtonDblClk(nFlags, point);
}

void CRemote::OnTimer(UINT_PTR nIDEvent) {
    // Each tick repeats the request that the press already sent once. The timers run until the
    // matching mouse-up handler kills them; ids other than these four just fall through to the
    // base class.
    switch (nIDEvent) {
    case kVolumeUpTimer: {
        CCommandVolumeControlMsg louder(CCommandVolumeControlMsg::kLouder, false);
        Dispatch(&louder);
        break;
    }
    case kVolumeDownTimer: {
        CCommandVolumeControlMsg softer(CCommandVolumeControlMsg::kSofter, false);
        Dispatch(&softer);
        break;
    }
    case kChannelUpTimer: {
        CCommandChannelControlMsg up(CCommandChannelControlMsg::kNext, 0, false);
        Dispatch(&up);
        break;
    }
    case kChannelDownTimer: {
        CCommandChannelControlMsg down(CCommandChannelControlMsg::kPrevious, 0, false);
        Dispatch(&down);
        break;
    }
    default:
        break;
    }
    CWnd::OnTimer(nIDEvent);
}

// The key goes out as a message and the base handler is not called, so the window does no default
// processing of its own for it.
void CRemote::OnKeyUp(UINT nChar, UINT /*nRepCnt*/, UINT /*nFlags*/) {
    CCommandKeypadMsg key(nChar);
    Dispatch(&key);
}

void CRemote::OnClose() {
    // The controller decides; the window itself stays.
    CCommandCloseMsg close(false);
    Dispatch(&close);
}

// ---- buttons

void CRemote::OnMouseDownVolumeUp(short, short, LONG, LONG) {
    CCommandVolumeControlMsg louder(CCommandVolumeControlMsg::kLouder, false);
    Dispatch(&louder);
    // The first step has already gone out, so a short click changes the volume once; the timer
    // adds a step every kVolumeRepeat milliseconds while the button stays down.
    if (m_hWnd)
        SetTimer(kVolumeUpTimer, kVolumeRepeat, nullptr);
}

void CRemote::OnMouseUpVolumeUp(short, short, LONG, LONG) {
    if (m_hWnd)
        KillTimer(kVolumeUpTimer);
}

void CRemote::OnMouseDownVolumeDown(short, short, LONG, LONG) {
    CCommandVolumeControlMsg softer(CCommandVolumeControlMsg::kSofter, false);
    Dispatch(&softer);
    if (m_hWnd)
        SetTimer(kVolumeDownTimer, kVolumeRepeat, nullptr);
}

void CRemote::OnMouseUpVolumeDown(short, short, LONG, LONG) {
    if (m_hWnd)
        KillTimer(kVolumeDownTimer);
}

void CRemote::OnClickMute() {
    CCommandVolumeControlMsg toggle(CCommandVolumeControlMsg::kToggleMute, false);
    Dispatch(&toggle);
}

// Shared by channel up and down: it sends one request and starts the repeat only if that request
// was accepted. During a recording nothing is sent, so the channel being recorded is not changed
// from here.
void CRemote::ChannelPressed(int command, UINT timer) {
    if (m_bRecording)
        return;
    CCommandChannelControlMsg request(command, 0, false);
    // Has to be set before Dispatch, since ChannelReleased can run inside that call. A release
    // then turns 1 into 2, and the test below finds 2 and starts no timer; without a release it
    // stays 1 and the repeat may start.
    m_bChannelPending = 1;
    Dispatch(&request);
    // The release may have come while the request waited (a password prompt runs its own loop): the flag is
    // cleared either way, and the repeat starts only while the button is still held.
    const bool released = m_bChannelPending == 2;
    m_bChannelPending = 0;
    if (request.IsAccepted() && !released && m_hWnd)
        SetTimer(timer, kChannelRepeat, nullptr);
}

void CRemote::ChannelReleased(UINT timer) {
    if (m_bRecording)
        return;
    if (m_bChannelPending) {
        // Remembered, so that the answer starts no repeat that nothing would stop.
        m_bChannelPending = 2;
        return;
    }
    if (m_hWnd)
        KillTimer(timer);
}

void CRemote::OnMouseDownChannelUp(short, short, LONG, LONG) {
    ChannelPressed(CCommandChannelControlMsg::kNext, kChannelUpTimer);
}

void CRemote::OnMouseUpChannelUp(short, short, LONG, LONG) {
    ChannelReleased(kChannelUpTimer);
}

void CRemote::OnMouseDownChannelDown(short, short, LONG, LONG) {
    ChannelPressed(CCommandChannelControlMsg::kPrevious, kChannelDownTimer);
}

void CRemote::OnMouseUpChannelDown(short, short, LONG, LONG) {
    ChannelReleased(kChannelDownTimer);
}

void CRemote::OnClickJump() {
    if (m_bRecording)
        return;
    CCommandChannelControlMsg jump(CCommandChannelControlMsg::kLast, 0, false);
    Dispatch(&jump);
}

void CRemote::OnClickTVPreview() {
    // The check state of the preview button selects the request, so the button works as an open
    // and close switch.
    CCommandTVPreviewMsg preview(IsPressed(m_pTVPreview.get()) ? CCommandTVPreviewMsg::kOpen
                                                               : CCommandTVPreviewMsg::kCloseAndReturn);
    Dispatch(&preview);
}

void CRemote::OnClickSource() {
    // The source cannot be changed during recording or playback, so the menu is not even built.
    if (m_bRecording || IsPressed(m_pPlay.get()))
        return;
    CCommandQueryCaptureSourcesMsg query;
    // The receivers fill in the query during this call; the source list is read from it only once
    // it has been accepted.
    Dispatch(&query);
    if (!query.IsAccepted())
        return;
    // The menu is rebuilt on each click so that it shows the sources just reported. The old one is
    // destroyed before its successor with the same id is created.
    m_pSourceMenu.reset();
    m_pSourceMenu = std::make_unique<CMMenu>(this, kSourceMenuId, 10, false, true, 10);
    // Links this remote to the menu as a receiver, which is how the choice comes back to Receive
    // as a CMMenuSelectionMsg.
    AddToDispatcher(m_pSourceMenu.get());
    for (const auto& [id, name] : query.GetSources())
        m_pSourceMenu->AddItem(name, id);
    // A current source that is not among those listed leaves the menu without a selection.
    if (query.HasSource(query.GetCurrentSource()))
        m_pSourceMenu->SetSelection(query.GetCurrentSource());
    // The menu opens at the lower left corner of the source button in screen coordinates, or at
    // 0,0 when the remote has no such button.
    CRect button(0, 0, 0, 0);
    if (m_pSource)
        m_pSource->GetWindowRect(&button);
    m_pSourceMenu->Activate(button.left, button.bottom);
}

void CRemote::DispatchMedia(int command, int pressed) {
    CCommandMediaControlMsg request(command, pressed, 0);
    Dispatch(&request);
}

void CRemote::OnClickPlay() {
    // The control has already turned its own state; the click inverts it once more before the request.
    SetPressed(m_pPlay.get(), !IsPressed(m_pPlay.get()));
    // The inversion above has put the button back to its state before the click, so leaving here
    // shows no change during a recording. Otherwise, an accepted request is shown as pressed by
    // the kPlay case in Receive.
    if (m_bRecording)
        return;
    CCommandMediaControlMsg play(CCommandMediaControlMsg::kPlay, 1, 0);
    Dispatch(&play);
    if (!play.IsAccepted())
        SetPressed(m_pPlay.get(), false);
}

void CRemote::OnClickStop() {
    // Stop is not held back by m_bRecording, since it is the way to end a recording; clearing the
    // flag lets the blocked buttons send again.
    DispatchMedia(CCommandMediaControlMsg::kStop, 1);
    m_bRecording = 0;
}

void CRemote::OnClickPause() {
    DispatchMedia(CCommandMediaControlMsg::kPause, 1);
}

void CRemote::OnClickRecord() {
    // Recording is refused here while play is pressed, and the check that the click put on the
    // button is taken off.
    if (IsPressed(m_pPlay.get())) {
        SetPressed(m_pRecord.get(), false);
    } else {
        CCommandMediaControlMsg record(CCommandMediaControlMsg::kRecord, 1, 0);
        Dispatch(&record);
        if (!record.IsAccepted())
            SetPressed(m_pRecord.get(), false);
        else
            m_bRecording = 1;
    }
    // A click during a recording may have turned the button off. The flag is still 1 then, even if
    // the second request was refused, so the button ends up pressed again.
    if (m_bRecording)
        SetPressed(m_pRecord.get(), true);
}

// Sends 1 on the press and 0 on the release, so the receiver learns both ends of the hold and no
// repeat timer is needed. Fast forward works the same way.
void CRemote::OnMouseDownRewind(short, short, LONG, LONG) {
    if (!m_bRecording)
        DispatchMedia(CCommandMediaControlMsg::kRewind, 1);
}

void CRemote::OnMouseUpRewind(short, short, LONG, LONG) {
    if (!m_bRecording)
        DispatchMedia(CCommandMediaControlMsg::kRewind, 0);
}

void CRemote::OnMouseDownFastForward(short, short, LONG, LONG) {
    if (!m_bRecording)
        DispatchMedia(CCommandMediaControlMsg::kFastForward, 1);
}

void CRemote::OnMouseUpFastForward(short, short, LONG, LONG) {
    if (!m_bRecording)
        DispatchMedia(CCommandMediaControlMsg::kFastForward, 0);
}

void CRemote::OnClickClose() {
    CCommandCloseMsg close(false);
    Dispatch(&close);
}

void CRemote::OnClickSnapshot() {
    CCommandSnapshotMsg snapshot;
    Dispatch(&snapshot);
}

// ---- state of the buttons

void CRemote::ResetMediaControlButtons() {
    // Stop is left out because it is not shown as pressed anywhere here. Runs after an accepted
    // stop and after a source change.
    for (CQuorvelCtrlEx* button :
         {m_pPlay.get(), m_pPause.get(), m_pRewind.get(), m_pFastForward.get(), m_pRecord.get()})
        SetPressed(button, false);
    m_bRecording = 0;
}

void CRemote::ShowTooltips(bool show) {
    // The same fourteen buttons are listed here and in UnlockInput and LockInput; the source and
    // TV preview buttons are in none of the three lists.
    for (CQuorvelCtrlEx* button :
         {m_pPlay.get(), m_pStop.get(), m_pPause.get(), m_pRewind.get(), m_pFastForward.get(), m_pRecord.get(),
          m_pClose.get(), m_pSnapshot.get(), m_pVolumeUp.get(), m_pVolumeDown.get(), m_pMute.get(), m_pChannelUp.get(),
          m_pChannelDown.get(), m_pJump.get()})
        SetTip(button, show);
}

void CRemote::UnlockInput() {
    for (CQuorvelCtrlEx* button :
         {m_pPlay.get(), m_pStop.get(), m_pPause.get(), m_pRewind.get(), m_pFastForward.get(), m_pRecord.get(),
          m_pClose.get(), m_pSnapshot.get(), m_pVolumeUp.get(), m_pVolumeDown.get(), m_pMute.get(), m_pChannelUp.get(),
          m_pChannelDown.get(), m_pJump.get()})
        EnableButton(button, true);
}

void CRemote::LockInput() {
    for (CQuorvelCtrlEx* button :
         {m_pPlay.get(), m_pStop.get(), m_pPause.get(), m_pRewind.get(), m_pFastForward.get(), m_pRecord.get(),
          m_pClose.get(), m_pSnapshot.get(), m_pVolumeUp.get(), m_pVolumeDown.get(), m_pMute.get(), m_pChannelUp.get(),
          m_pChannelDown.get(), m_pJump.get()})
        EnableButton(button, false);
}

void CRemote::Receive(CMessage* message) {
    // A missing id is only logged, and the message is still handled.
    if (m_nRemoteID == 0)
        TRACE_ERROR("Remote instance of class %s was not given an ID\n", typeid(*this).name());
    // typeid compares the exact class, so a message derived from one of these types matches no
    // branch. The pointer must not be null, as typeid would throw std::bad_typeid.
    const std::type_info& type = typeid(*message);
    if (type == typeid(CVideoWndDockingMsg)) {
        auto* docking = static_cast<CVideoWndDockingMsg*>(message);
        // Only these two operations concern the remote as a receiver. Others, such as the dragging
        // and toggle messages it sends itself, are ignored.
        if (docking->GetOperation() == CVideoWndDockingMsg::kDock)
            Dock(docking);
        else if (docking->GetOperation() == CVideoWndDockingMsg::kUndocked)
            Undock(docking);
    } else if (type == typeid(CRemoteShowMsg)) {
        auto* show = static_cast<CRemoteShowMsg*>(message);
        // Remote id 0 in the message addresses every remote, any other value just the one with
        // that id.
        if ((show->GetRemote() == m_nRemoteID || show->GetRemote() == 0) && m_hWnd)
            ShowWindow(show->GetShowCommand() ? SW_SHOW : SW_HIDE);
    } else if (type == typeid(CCommandMediaControlMsg)) {
        auto* media = static_cast<CCommandMediaControlMsg*>(message);
        const bool accepted = media->IsAccepted() != 0;
        switch (media->GetCommand()) {
        case CCommandMediaControlMsg::kPlay:
            // Play accepted while pause is pressed means resuming: only pause is released and play
            // keeps its state. With pause not pressed, play itself becomes pressed.
            if (!accepted)
                SetPressed(m_pPlay.get(), false);
            else if (IsPressed(m_pPause.get()))
                SetPressed(m_pPause.get(), false);
            else
                SetPressed(m_pPlay.get(), true);
            break;
        case CCommandMediaControlMsg::kStop:
            if (accepted)
                ResetMediaControlButtons();
            break;
        case CCommandMediaControlMsg::kPause:
            SetPressed(m_pPause.get(), accepted);
            break;
        case CCommandMediaControlMsg::kRecord:
            SetPressed(m_pRecord.get(), accepted);
            break;
        default:
            break;
        }
    } else if (type == typeid(CMMenuSelectionMsg)) {
        auto* selection = static_cast<CMMenuSelectionMsg*>(message);
        // The menu id keeps choices from other menus out, for example the mini remote's picker
        // with id 200 against 100 here. A negative item id sends no request.
        if (selection->GetMenuID() == kSourceMenuId && selection->GetItemID() >= 0) {
            CCommandSetSourceMsg source(selection->GetItemID(), 1);
            Dispatch(&source);
        }
    } else if (type == typeid(CCommandSetSourceMsg)) {
        // Only source 2 sets the flag; source 1, for example, gives 0. Media states belong to the
        // former source, so they are reset as well.
        m_bSourceIsTuner = static_cast<CCommandSetSourceMsg*>(message)->GetSource() == 2 ? 1 : 0;
        ResetMediaControlButtons();
    } else if (type == typeid(CCommandVolumeControlMsg)) {
        auto* volume = static_cast<CCommandVolumeControlMsg*>(message);
        switch (volume->GetCommand()) {
        case CCommandVolumeControlMsg::kToggleMute:
        case CCommandVolumeControlMsg::kMute:
        case CCommandVolumeControlMsg::kSoundOn:
            SetPressed(m_pMute.get(), volume->GetMuteState());
            break;
        // Raising the volume releases the mute button, while lowering it falls to the default case
        // and leaves the button as it is.
        case CCommandVolumeControlMsg::kLouder:
            SetPressed(m_pMute.get(), false);
            break;
        default:
            break;
        }
    } else if (type == typeid(CCommandTVPreviewMsg)) {
        const int mode = static_cast<CCommandTVPreviewMsg*>(message)->GetValue();
        // Mode 0 disables these eleven buttons and shows preview as pressed; any other mode
        // enables them and releases it. Play, close, source and snapshot are not touched.
        for (CQuorvelCtrlEx* button :
             {m_pMute.get(), m_pJump.get(), m_pStop.get(), m_pRewind.get(), m_pFastForward.get(), m_pPause.get(),
              m_pRecord.get(), m_pVolumeUp.get(), m_pVolumeDown.get(), m_pChannelUp.get(), m_pChannelDown.get()})
            EnableButton(button, mode != 0);
        SetPressed(m_pTVPreview.get(), mode == 0);
    } else if (type == typeid(CShowTooltipsMsg)) {
        ShowTooltips(static_cast<CShowTooltipsMsg*>(message)->GetShow() != 0);
    } else if (type == typeid(CCommandLockInputMsg)) {
        if (static_cast<CCommandLockInputMsg*>(message)->GetLock())
            LockInput();
        else
            UnlockInput();
    } else if (type == typeid(CAlwaysOnTopMessage)) {
        // The flags keep position, size and activation, so the zeros are ignored and only the
        // stacking order changes.
        if (m_hWnd)
            ::SetWindowPos(m_hWnd, static_cast<CAlwaysOnTopMessage*>(message)->GetOn() ? HWND_TOPMOST : HWND_NOTOPMOST,
                           0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
}
