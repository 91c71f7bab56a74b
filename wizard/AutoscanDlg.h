// CAutoscanDlg: the channel scan page. The card API's search thread searches the band one channel at a time and
// reports every tuning step to the page's callback, which only posts it to the page; the page, on the
// user-interface thread, moves the progress bar, lists each channel found and starts the next search 6 MHz
// above it. The user can stop and continue the scan, reset the list to the card API's defaults, or leave.
#pragma once

#include "TextProgressCtrl.h"
#include "WizardDlg.h"

#include "mfc/CListCtrl.h"

#include <atomic>
#include <memory>

class CAutoscanDlg : public CWizardDlg {
public:
    static constexpr UINT kFrequencyChanged = WM_USER + 1;
    static constexpr UINT kReachedMaxFreq = WM_USER + 2;

    // One search step as the callback saw it; the page frees it after handling.
    struct SearchStep {
        DWORD frequency;
        char name[64];
        DWORD channel;
        DWORD found;
    };

    CAutoscanDlg(CTunewayController* pController, CWnd* pParent = nullptr);
    ~CAutoscanDlg() override;

    // Called on the card API's search thread with the page's token as context; 1 while the scan is to go on.
    static int SearchCallback(DWORD context, DWORD frequency, const char* channelName, DWORD channel, LONG found);
    static bool KeepSearching() { return s_bKeepSearching.load(); }
    void StopChannelSearch() { s_bKeepSearching.store(false); }

    bool IsSearching() const { return m_bSearching; }
    CListCtrl& GetList() { return m_list; }
    CTextProgressCtrl& GetProgress() { return m_progress; }
    CQuorvelCtrlEx* GetResetButton() const { return m_reset.get(); }
    CQuorvelCtrlEx* GetStartStopButton() const { return m_startStop.get(); }

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    void SetLooks() override;
    void StartChannelSearch();
    afx_msg void OnClickStartStopButton();
    afx_msg void OnClickResetButton();
    void OnClickCancelButton() override;
    afx_msg LRESULT OnFrequencyChanged(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnReachedMaxFreq(WPARAM wParam, LPARAM lParam);
    afx_msg void OnDestroy() override;
    DECLARE_MESSAGE_MAP()
    DECLARE_EVENTSINK_MAP()

private:
    void SetStartStop(UINT captionId, bool enabled);
    void EnableOthers(bool enabled);
    // Frees the steps already posted to the page, which it will not handle any more.
    void DropPostedSteps();

    bool m_bSearching = false;
    DWORD m_dwToken = 0;
    CListCtrl m_list;
    CTextProgressCtrl m_progress;
    std::unique_ptr<CQuorvelCtrlEx> m_reset;
    std::unique_ptr<CQuorvelCtrlEx> m_startStop;

    static std::atomic<bool> s_bKeepSearching;
};
