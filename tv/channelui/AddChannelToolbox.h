// The add-channel panel: picks a channel of the tuner band by identifier, by stepping or by frequency, or lets
// the tuner search upwards, and adds the channel through the controller. Every change tunes at once. The search
// notifications arrive on the card API's search thread: Receive only stores them and posts a message to the
// panel's window, whose handlers do the work on the user-interface thread.
#pragma once

#include "channels/ChannelList.h"

#include "threads/Win32CriticalSection.h"
#include "uikit/Toolbox.h"
#include "wrappers/FendraCtl.h"
#include "wrappers/Lumeth.h"
#include "wrappers/QuorvelCtrlEx.h"

#include <atomic>
#include <map>
#include <memory>

class CAddChannelToolbox : public CToolbox {
public:
    static constexpr int kToolboxID = 12;
    static constexpr UINT kTemplate = 279;
    static constexpr UINT WM_FREQUENCY_FOUND = WM_USER + 1;
    static constexpr UINT WM_FREQUENCY_SEARCHED = WM_USER + 10;
    static constexpr UINT WM_TOP_LIMIT_REACHED = WM_USER + 100;
    enum SearchState { kIdle = 0, kSearching = 1, kFound = 2 };
    enum Band { kCable = 0, kAntenna = 1 };

    // pList: the TV settings' channel list (not owned); only its current channel is read, when the panel opens.
    CAddChannelToolbox(CWnd* pParent, CDispatcher* pDispatcher, CChannelList* pList, bool bEuropeanMode,
                       bool bAdministratorMode);
    ~CAddChannelToolbox() override;

    void CreateWnd() override;
    void SetLooks() override;
    void Receive(CMessage* pMessage) override;

    int GetSearchState() const { return m_nSearchState; }
    bool IsSearchRunning() const { return m_bSearchRunning; }
    bool IsPanelOpen() const { return m_bPanelOpen; }
    int GetBand() const { return m_nBand; }
    int GetChannel() const { return m_nChannel; }
    unsigned GetFrequency() const { return m_nFrequency; }
    unsigned GetFoundFrequency() const { return m_nFoundFrequency; }
    int GetProgramNumber() const { return m_nProgramNumber; }
    CString GetChannelID() const { return m_szChannelID; }
    // The panel's buttons by control id (null for another id).
    CQuorvelCtrlEx* GetButton(UINT id);
    // What a control shows: a text control's caption or a field's text.
    CString GetControlText(UINT id);

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    afx_msg void OnDestroy() override;
    afx_msg void OnClickBand();
    afx_msg void OnClickChannelUp();
    afx_msg void OnClickChannelDown();
    afx_msg void OnClickSearch();
    afx_msg void OnClickAddChannel();
    afx_msg void OnChangeStartChannnelEdit();
    afx_msg void OnKillFocusStartChanEdit();
    afx_msg void OnChangeFrequency();
    afx_msg void OnKillFocusFrequencyEdit();
    afx_msg void OnChangeProgramNumber();
    afx_msg void OnKillFocusProgramNumber();
    afx_msg LRESULT OnWMFrequencySearched(WPARAM, LPARAM);
    afx_msg LRESULT OnFrequencyFound(WPARAM, LPARAM);
    afx_msg LRESULT OnWMTopLimitFrequencyReach(WPARAM, LPARAM);
    DECLARE_MESSAGE_MAP()
    DECLARE_EVENTSINK_MAP()

private:
    void InitControls();
    void UpdateBandButton();
    void UpdateSearchButton();
    void LeaveFoundState();
    void ShowSearchInformation(bool bShow);
    void CloseUpHiddenRows();
    void ShowFoundInformation(bool bShow);
    void RefreshSearchInformation();
    void EnableControls(bool bEnable);
    void ShowFrequency(UINT id, unsigned frequency);
    void ShowProgramNumber();
    void Tune();
    void StartSearch(unsigned from);
    void QueryProgramNumber();
    bool QueryByChannel(int channel, CString* pID, unsigned* pFrequency);
    bool QueryByFrequency(unsigned frequency, int* pChannel, CString* pID);
    bool QueryByID(const CString& id, int* pChannel, unsigned* pFrequency, CString* pID);
    void Box(UINT textId, const CString& text);
    void RangeBox();
    unsigned ReadFrequencyField();
    int FirstChannel() const { return m_nFirstChannel[m_nBand == kAntenna]; }
    int LastChannel() const { return m_nLastChannel[m_nBand == kAntenna]; }
    unsigned LowestFrequency() const { return m_nLowestFrequency[m_nBand == kAntenna]; }
    unsigned HighestFrequency() const { return m_nHighestFrequency[m_nBand == kAntenna]; }

    CChannelList* m_pList; // not owned
    BYTE m_bEuropeanMode;
    BYTE m_bAdministratorMode;
    int m_nBand = kCable;
    int m_nBandAtOpening = kCable;
    int m_nChannel = 0;
    int m_nChannelAtOpening = 0;
    int m_nFoundChannel = 0;
    int m_nSkipChannel = -1; // the find a continued search starts above
    unsigned m_nSearchStart = 0;
    int m_nProgramNumber = 1;
    int m_nHighestProgramNumber = 1;
    int m_nFirstChannel[2] = {};
    int m_nLastChannel[2] = {};
    unsigned m_nLowestFrequency[2] = {};
    unsigned m_nHighestFrequency[2] = {};
    unsigned m_nFrequency = 0;
    unsigned m_nSearchFrequency = 0;
    std::atomic<unsigned> m_nFoundFrequency{0};
    CString m_szChannelID;
    CString m_szFoundChannelID;
    int m_nSearchState = kIdle;
    bool m_bSearchRunning = false;
    bool m_bSearchInfoShown = false;
    std::map<UINT, CRect> m_templateRects; // each control where the template puts it, in client coordinates
    int m_nTemplateHeight = 0;
    bool m_bPanelOpen = true;
    bool m_bChannelGuard = false, m_bFrequencyGuard = false, m_bProgramGuard = false, m_bGuard = false;

    // Written by the search thread, read by the handlers.
    CWin32CriticalSection m_searchLock;
    unsigned m_nPassedFrequency = 0;
    CString m_szPassedChannelID;
    std::atomic<HWND> m_hPostTarget{nullptr};

    CLumeth m_labels[8];
    CLumeth m_searchTitle, m_searchChannelTitle, m_passedFrequency, m_passedID, m_searchText;
    CLumeth m_foundFrequency, m_foundID;
    CFendraCtl m_channelField, m_frequencyField, m_programField;
    std::unique_ptr<CQuorvelCtrlEx> m_search, m_add, m_bandButton, m_up, m_down;
};
