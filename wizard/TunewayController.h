// CTunewayController: everything the wizard changes - the tuner's country and band, the channel list and its
// search, live TV on the test page, the sound while the wizard runs - and the commit or rollback of the card
// API's tuner configuration, which it backs up when it starts. All calls come from the user-interface thread,
// except the search frequency, which the device moves from the same thread while it retries a search start.
#pragma once

#include "AMCaptureDevice.h"
#include "TunewaySettings.h"

#include "DirectShowManager.h"
#include "VolumeOutMaster.h"

#include "mfc/CString.h"

#include <memory>

class CListCtrl;
class CMMenu;
class CTextProgressCtrl;

class CTunewayController : public CTunewaySettings {
public:
    // Builds the video graph and mutes the sound; throws what the graph or the devices threw.
    CTunewayController();
    ~CTunewayController();
    CTunewayController(const CTunewayController&) = delete;
    CTunewayController& operator=(const CTunewayController&) = delete;

    bool HasTVTuner();
    void StartTV(HWND hWnd, const RECT& rect);
    void StopTV();
    void ChannelUp();
    void ChannelDown();
    CString GetCurrentChannel();
    DWORD GetCurrentChannelNumber() const { return m_dwCurrentChannel; }
    void NotifyResSwitch();

    CString GetCountry() const { return m_strCountry; }
    bool SetCountry(const CString& name);
    bool IsCountryAccepted() const { return m_bCountryAccepted; }
    int GetBand() const { return m_nBand; }
    void SetBand(int band);
    void ResetToDefault();
    bool IsDefaultConfiguration() const { return m_bDefaultConfiguration; }
    bool GetSatisfied() const { return m_bSatisfied; }
    void SetSatisfied(bool satisfied) { m_bSatisfied = satisfied; }
    bool CreateCountryMenu(CMMenu* pMenu);

    void ClearChannelList(CListCtrl* pList);
    void UpdateChannelList(CListCtrl* pList);
    bool StartChannelSearch(TvChannelSearchCallback callback, DWORD context);
    void AddChannelToList(DWORD frequency, const CString& name, DWORD channel, CListCtrl* pList);
    bool GetFrequencyRange(DWORD* pLow, DWORD* pHigh);
    DWORD GetStartingFrequency() const { return m_dwSearchFrequency; }
    void SetStartingFrequency(DWORD frequency) { m_dwSearchFrequency = frequency; }
    void InitializeProgressBar(CTextProgressCtrl* pProgress);
    void UpdateProgressBar(CTextProgressCtrl* pProgress);
    const std::set<DWORD>& GetChannels() const { return m_channels; }

    bool SaveCurrentConfiguration();
    bool RestorePreviousConfiguration();
    bool DeleteBackupConfiguration();
    bool GetAlreadyRun() const { return m_bAlreadyRun; }
    // Stored at once: the persistence object's assignment saves only the value it replaces.
    void SetAlreadyRun(bool alreadyRun);
    void SetEuropeanMode();
    // After a scan: the main program's channels are the ones found, and it starts on the one last shown.
    void SetProgramChannels();
    bool SetTVOutStandard();

    tuneway::CAMCaptureDevice* GetDevice() const { return m_pDevice.get(); }
    CDirectShowManager& GetGraph() { return m_graph; }
    // The frequency text: "%.4f" of the frequency in MHz, a blank and the unit.
    static CString FrequencyText(DWORD frequency);

private:
    void EnableSound();
    void DisableSound();
    CString ProgressText(DWORD frequency) const;
    // The card API's name of a channel of the current band; empty when it has none.
    CString ChannelName(DWORD channel, DWORD* pFrequency = nullptr);
    int FindItem(CListCtrl* pList, const CString& name) const;

    CDirectShowManager m_graph;
    std::unique_ptr<tuneway::CAMCaptureDevice> m_pDevice;
    std::unique_ptr<CVolumeOutMaster> m_pVolume;
    bool m_bMSPPresent = false;
    bool m_bMasterWasMuted = false;
    LONG m_lSavedVolume = 0;
};
