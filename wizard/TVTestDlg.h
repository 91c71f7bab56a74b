// CTVTestDlg: the TV test page: live TV of the channels found, Channel Up and Down, and the user's answer Yes
// or No to whether they look right. Live TV runs while the page is shown.
#pragma once

#include "WizardDlg.h"

#include <memory>

class CTVTestDlg : public CWizardDlg {
public:
    CTVTestDlg(CTunewayController* pController, CWnd* pParent = nullptr);

    CQuorvelCtrlEx* GetYesButton() const { return m_yes.get(); }
    CQuorvelCtrlEx* GetNoButton() const { return m_no.get(); }
    CString GetChannelText() { return m_channel.GetCaption(); }

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    void SetLooks() override;
    void UpdateChannelID();
    afx_msg void OnClickChannelDownButton();
    afx_msg void OnClickChannelUpButton();
    afx_msg void OnClickYesButton();
    afx_msg void OnClickNoButton();
    afx_msg void OnDestroy() override;
    DECLARE_MESSAGE_MAP()
    DECLARE_EVENTSINK_MAP()

private:
    void Answer(bool satisfied);

    CLumeth m_channel;
    std::unique_ptr<CQuorvelCtrlEx> m_down;
    std::unique_ptr<CQuorvelCtrlEx> m_up;
    std::unique_ptr<CQuorvelCtrlEx> m_yes;
    std::unique_ptr<CQuorvelCtrlEx> m_no;
    bool m_bTVStarted = false;
};
