// The big remote of a machine that can time shift: the big remote's window, keypad, transport, dial and audio
// menu, with time-shift and picture-in-picture buttons in place of the panel toggles, which live on the side
// panel it drives. Before the first time shift it makes sure the user chose the audio recording line.
#pragma once

#include "BigRemote.h"
#include "SidePanel.h"

class CBigRemoteEx : public CBigRemote, public CSidePanelOwner {
public:
    enum {
        kSidePanelId = 20150,
        kTimeShiftId = 20151,
        kProgressBarId = 20152,
        kInstantReplayId = 20153,
        kJumpToLiveId = 20154,
        kPIPId = 20155,
        kPIPSwapId = 20156
    };

    CBigRemoteEx(CWnd* pOwner, CWnd* pParent, CDispatcher* pDispatcher, bool favoritesOn, bool europeanMode,
                 int osFamily, bool audioCapture, bool audioProcessor, bool canRecord, bool captions);
    ~CBigRemoteEx() override;

    void ShowTooltips(bool show) override;
    void UnlockInput() override;
    void LockInput() override;
    void SetLooks() override;
    void Receive(CMessage* message) override;
    void OnSidePanelButton(UINT id, bool pressed) override;

    CSidePanel* GetSidePanel() const { return m_pSidePanel; }

protected:
    std::unique_ptr<CQuorvelCtrlEx>* Slot(UINT id) override;
    void StartVolumeControl();
    void ShowSidePanel(bool show);

    void OnActivate(UINT nState, CWnd* pWndOther, BOOL bMinimized) override;
    void OnMove(int x, int y) override;
    void OnShowWindow(BOOL bShow, UINT nStatus) override;
    void OnSetFocus(CWnd* pOldWnd) override;
    BOOL OnSetCursor(CWnd* pWnd, UINT nHitTest, UINT message) override;

    void OnClickSidePanel();
    void OnClickProgressBar();
    void OnClickTimeShift();
    void OnClickInstantReplay();
    void OnClickJumpToLive();
    void OnClickPIP();
    void OnClickPIPSwap();

    DECLARE_MESSAGE_MAP()
    DECLARE_EVENTSINK_MAP()

    std::unique_ptr<CQuorvelCtrlEx> m_pSidePanelButton, m_pProgressBar, m_pTimeShift, m_pInstantReplay, m_pJumpToLive,
        m_pPIP, m_pPIPSwap;
    CSidePanel* m_pSidePanel = nullptr; // the controller's
    BYTE m_bAudioCapture = 0;
};
