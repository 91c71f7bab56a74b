// The base of the remote-control windows: the buttons every remote shares, turned into requests to the
// controller on the remote's own dispatcher, the controller's answers shown in the buttons, released keys
// forwarded, and the Shift-drag by which a remote docks into the video window.
#pragma once

#include "messaging/Dispatcher.h"
#include "messaging/Receiver.h"

#include "mfc/CPoint.h"
#include "mfc/CWnd.h"

#include <memory>

class CMMenu;
class CQuorvelCtrlEx;
class CVideoWndDockingMsg;

// Base for concrete remotes. A subclass creates the buttons it wants in the protected fields and
// gives m_nRemoteID a value other than 0; fields left null are skipped by the shared code.
class CRemote : public CWnd, public CDispatcher, public CReceiver {
public:
    // Control ids that tie a button to its handler in the event sink map, so a button must be
    // created with the id meant for its field.
    enum {
        kVolumeUpId = 20010,
        kVolumeDownId = 20011,
        kMuteId = 20012,
        kChannelUpId = 20013,
        kChannelDownId = 20014,
        kJumpId = 20015,
        kTVPreviewId = 20017,
        kSourceId = 20020,
        kPlayId = 20030,
        kStopId = 20031,
        kPauseId = 20032,
        kRecordId = 20033,
        kRewindId = 20034,
        kFastForwardId = 20035,
        kCloseId = 20110,
        kSnapshotId = 20116,
    };
    // Distinct ids let each release stop its own repeat without touching another.
    enum { kVolumeUpTimer = 1, kVolumeDownTimer = 2, kChannelUpTimer = 3, kChannelDownTimer = 4 };
    // The repeats are in milliseconds: 150 gives at most about six volume steps a second, 350
    // fewer than three channel steps, each of which must first be carried out.
    enum { kVolumeRepeat = 150, kChannelRepeat = 350, kSourceMenuId = 100 };

    explicit CRemote(CDispatcher* pDispatcher);
    // Defined in Remote.cpp, where CMMenu and CQuorvelCtrlEx are complete types, as the unique_ptr
    // fields need in order to delete them.
    ~CRemote() override;

    virtual void StopTrackingDock(int x, int y, bool cancel);
    virtual void StartTrackingDock();
    // Empty hooks for showing that a drag is in progress: the first runs once the mouse is
    // captured, the second after its release and before the drop is sent.
    virtual void HighlightDragOn() {}
    virtual void HighlightDragOff() {}
    // Called by Receive for the kDock and kUndocked operations; the base does nothing, so a remote
    // that changes when docked overrides them.
    virtual void Dock(CVideoWndDockingMsg* /*message*/) {}
    virtual void Undock(CVideoWndDockingMsg* /*message*/) {}
    virtual void ShowTooltips(bool show);
    virtual void UnlockInput();
    virtual void LockInput();

    void Receive(CMessage* message) override;
    void ResetMediaControlButtons();

    int GetRemoteID() const { return m_nRemoteID; }
    bool IsTracking() const { return m_bTracking != 0; }
    bool IsRecording() const { return m_bRecording != 0; }
    bool IsSourceTuner() const { return m_bSourceIsTuner != 0; }
    CMMenu* GetSourceMenuForTesting() const { return m_pSourceMenu.get(); }

protected:
    // The button of a control id, or null when this remote has none.
    CQuorvelCtrlEx* Button(UINT id) const;
    static void SetPressed(CQuorvelCtrlEx* button, bool pressed);
    static bool IsPressed(CQuorvelCtrlEx* button);
    static void EnableButton(CQuorvelCtrlEx* button, bool enable);
    static void SetTip(CQuorvelCtrlEx* button, bool show);

    int OnCreate(LPCREATESTRUCT lpCreateStruct) override;
    void OnLButtonDown(UINT nFlags, CPoint point) override;
    void OnMouseMove(UINT nFlags, CPoint point) override;
    void OnLButtonUp(UINT nFlags, CPoint point) override;
    void OnLButtonDblClk(UINT nFlags, CPoint point) override;
    void OnTimer(UINT_PTR nIDEvent) override;
    void OnKeyUp(UINT nChar, UINT nRepCnt, UINT nFlags) override;
    void OnClose() override;

    void OnMouseDownVolumeUp(short button, short shift, LONG x, LONG y);
    void OnMouseUpVolumeUp(short button, short shift, LONG x, LONG y);
    void OnMouseDownVolumeDown(short button, short shift, LONG x, LONG y);
    void OnMouseUpVolumeDown(short button, short shift, LONG x, LONG y);
    void OnClickMute();
    void OnMouseDownChannelUp(short button, short shift, LONG x, LONG y);
    void OnMouseUpChannelUp(short button, short shift, LONG x, LONG y);
    void OnMouseDownChannelDown(short button, short shift, LONG x, LONG y);
    void OnMouseUpChannelDown(short button, short shift, LONG x, LONG y);
    virtual void OnClickJump();
    void OnClickTVPreview();
    void OnClickSource();
    void OnClickPlay();
    void OnClickStop();
    void OnClickPause();
    void OnClickRecord();
    void OnMouseDownRewind(short button, short shift, LONG x, LONG y);
    void OnMouseUpRewind(short button, short shift, LONG x, LONG y);
    void OnMouseDownFastForward(short button, short shift, LONG x, LONG y);
    void OnMouseUpFastForward(short button, short shift, LONG x, LONG y);
    void OnClickClose();
    void OnClickSnapshot();

    // Both calls of a pair must get the same timer id, or the release would leave the repeat
    // running.
    void ChannelPressed(int command, UINT timer);
    void ChannelReleased(UINT timer);
    void DispatchMedia(int command, int pressed);

    DECLARE_MESSAGE_MAP()
    DECLARE_EVENTSINK_MAP()

    int m_nRemoteID = 0;
    int m_bTracking = 0;
    CWnd* m_pPreviousCapture = nullptr;
    // Where the Shift-press landed, in client coordinates.
    CPoint m_ptGrab{0, 0};
    // Set once a record request is accepted; cleared by a stop click and by
    // ResetMediaControlButtons.
    BYTE m_bRecording = 0;
    BYTE m_bSourceIsTuner = 0;
    // 0 means no channel request is being dispatched, 1 that one is, and 2 that the button was
    // released meanwhile.
    BYTE m_bChannelPending = 0;
    std::unique_ptr<CMMenu> m_pSourceMenu;
    // Owned here but filled by subclasses; any of them may be null.
    std::unique_ptr<CQuorvelCtrlEx> m_pPlay, m_pStop, m_pPause, m_pRewind, m_pFastForward, m_pRecord, m_pClose,
        m_pSource, m_pSnapshot, m_pVolumeUp, m_pVolumeDown, m_pMute, m_pChannelUp, m_pChannelDown, m_pJump,
        m_pTVPreview;
};
