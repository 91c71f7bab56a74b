// The base of every tool panel: a skinned dialog that sends requests on its dispatcher, hears the controller's
// broadcasts on its receiver and keeps its position. Created windowless; the first show request makes its
// window; re-skinned on a new look.
#pragma once

#include "uikit/DialogEx.h"

#include "messaging/Dispatcher.h"
#include "messaging/Receiver.h"
#include "registry/AutoPositionSize.h"

class CToolbox : public CDialogEx, public CDispatcher, public CReceiver, public CAutoPositionSize {
    DECLARE_DYNAMIC(CToolbox)

public:
    // The position is kept under "Software\Vorkel\Telvio\" + settingsName (top-left only).
    CToolbox(CWnd* pOwner, const CPoint& defaultTopLeft, const CString& settingsName);
    ~CToolbox() override;

    int GetToolboxID() const { return m_nToolboxID; }
    bool IsCreated() const { return m_bCreated; }
    bool IsShown() const { return m_bShown; }

    virtual void SaveSettings();
    virtual void CreateWnd() = 0;
    virtual void SetLooks() = 0;
    virtual void BlockInput();
    virtual void UnBlockInput();

    void Receive(CMessage* message) override;

    afx_msg void OnClickClose();
    afx_msg LRESULT OnClickContextHelp();

    static bool s_bInputBlocked;

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    void DoDataExchange(CDataExchange* pDX) override;
    afx_msg void OnDestroy() override;
    DECLARE_MESSAGE_MAP()
    DECLARE_EVENTSINK_MAP()

    int m_nToolboxID = 0;
    bool m_bCreated = false;
    CWnd* m_pOwner = nullptr;
    bool m_bShown = false;
};
