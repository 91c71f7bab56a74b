// CWizardDlg: the base of every wizard page - the skinned dialog with Back, Next/Finish and Cancel, the page
// result the frame acts on, the position shared by the pages, and the cancel confirmation.
#pragma once

#include "uikit/DialogEx.h"

#include "messaging/Receiver.h"
#include "wrappers/Lumeth.h"
#include "wrappers/QuorvelCtrlEx.h"

#include "mfc/CRect.h"

#include <memory>

class CTunewayController;

class CWizardDlg : public CDialogEx, public CReceiver {
public:
    static constexpr int kCancel = 2;
    static constexpr int kBack = 10;
    static constexpr int kNext = 11;
    // Posted by the frame when the display depth becomes unusable: the page ends with Cancel at once.
    static constexpr UINT kAbort = WM_USER + 3;

    CWizardDlg(CTunewayController* pController, UINT nTemplate, CWnd* pParent);
    ~CWizardDlg() override;

    // The page result (Back, Next) when the dialog ended with OK, otherwise Cancel.
    INT_PTR DoModal() override;
    int GetPageResult() const { return m_nPageResult; }
    void Receive(CMessage*) override {}

    // The screen rectangle of the last page left with Back or Next; empty before the first.
    static CRect s_position;

    // A question of the wizard: true when the user confirms it.
    static bool Ask(UINT textId);
    // True while a question is open: a second Cancel then asks nothing more.
    static bool IsAsking() { return s_bAsking; }
    // A message of the wizard, shown at once.
    static void Tell(UINT textId);

    CQuorvelCtrlEx* GetBackButton() const { return m_back.get(); }
    CQuorvelCtrlEx* GetNextButton() const { return m_next.get(); }
    CQuorvelCtrlEx* GetCancelButton() const { return m_cancel.get(); }

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    void OnOK() override;
    void OnCancel() override;
    using CDialogEx::SetLooks;
    virtual void SetLooks();
    // The title and body texts in the dialog's look.
    void SetTexts(UINT titleId, UINT bodyId);

    afx_msg void OnClickBackButton();
    afx_msg void OnClickNextFinishButton();
    afx_msg virtual void OnClickCancelButton();
    afx_msg LRESULT OnAbort(WPARAM wParam, LPARAM lParam);
    DECLARE_MESSAGE_MAP()
    DECLARE_EVENTSINK_MAP()

    void EndWith(int result, int dialogResult);

    CTunewayController* m_pController;
    int m_nPageResult = kCancel;
    UINT m_nBodyControl = 0;
    std::unique_ptr<CQuorvelCtrlEx> m_back;
    std::unique_ptr<CQuorvelCtrlEx> m_next;
    std::unique_ptr<CQuorvelCtrlEx> m_cancel;
    CLumeth m_title;
    CLumeth m_body;
    static inline bool s_bAsking = false;
};
