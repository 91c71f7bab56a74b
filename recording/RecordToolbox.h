// The record panel (tool panel 3): what is recorded, the named presets, the video type, size, quality and frame
// rate, the audio format, the file, and the data rate against the measured speed of the recording drive with
// the minutes that still fit. Every change goes into the record settings; the offered video types, preset
// loading and pausing are asked of the controller on the panel's dispatcher.
#pragma once

#include "uikit/Toolbox.h"
#include "wrappers/Brisko.h"
#include "wrappers/FendraCtl.h"
#include "wrappers/Lumeth.h"
#include "wrappers/QuorvelCtrlEx.h"

#include <map>
#include <memory>
#include <optional>
#include <vector>

class CMMenu;
class CRecordSettings;

class CRecordToolbox : public CToolbox {
public:
    static constexpr int kToolboxID = 3;
    static constexpr UINT kTemplate = 109;
    enum Menu {
        kRecordMenu = 0,
        kPresetsMenu = 1,
        kQualityMenu = 2,
        kChannelsMenu = 3,
        kBitsMenu = 4,
        kSamplingMenu = 5,
        kSizeMenu = 6,
        kTypeMenu = 7
    };
    // The bar's scale when the drive has no measured speed, in MB/s.
    static constexpr float kDefaultLimit = 29.17f;

    CRecordToolbox(CWnd* pOwner, CDispatcher* pDispatcher, CRecordSettings* pSettings, const CString& programFolder,
                   bool bAudioPresent, int windowsFamily);
    ~CRecordToolbox() override;

    void SaveSettings() override;
    void CreateWnd() override;
    void SetLooks() override;
    void BlockInput() override;
    void UnBlockInput() override;
    void Receive(CMessage* message) override;

    void UpdateRecordAudioVideo();
    void UpdatePreset();
    void UpdateVideoQuality();
    void UpdateAudioChannels();
    void UpdateBitsPerAudioSample();
    void UpdateAudioSamplingRate();
    void UpdateVideoSize();
    void UpdateFrameRate();
    void UpdateFileName();
    void UpdateVideoType();
    void UpdateBandwidth();
    // Asks to measure a drive (a root such as "C:\") that has no stored speed, once, and runs the benchmark.
    void RunBenchmarkIfNeeded(const CString& drive);
    void SetTimeShifting(bool on);
    void PresetInUse(const std::vector<CString>& programs);
    void PresetNotInUse();

    void OnClickRecordButton();
    void OnClickPresetButton();
    void OnClickVideoSize();
    void OnClickVideoQualityButton();
    void OnClickVideoTypeButton();
    void OnClickAudioSamplingRateButton();
    void OnClickAudioChannelsButton();
    void OnClickBitsPerAudioSampleButton();
    void OnClickSaveButton();
    void OnClickDeleteButton();
    void OnClickSaveAsButton();
    void OnClickVolumeButton();
    void OnChangeRecordFramerate();
    void OnKillfocusRecordFramerate();

    CQuorvelCtrlEx* GetButtonForTesting(UINT id);
    CLumeth* GetLabelForTesting(UINT id);
    CFendraCtl* GetFrameRateFieldForTesting() { return &m_frameRate; }
    CBrisko* GetBarForTesting() { return &m_bar; }
    CMMenu* GetMenuForTesting(int menu);
    HANDLE GetVolumeProcessForTesting() const { return m_hVolumeProcess; }

protected:
    BOOL OnInitDialog() override;
    DECLARE_EVENTSINK_MAP()

private:
    void CreateRecordMenu();
    void CreatePresetsMenu();
    void CreateVideoTypeMenu();
    void CreateVideoQualityMenu();
    void CreateAudioChannelsMenu();
    void CreateBitsPerAudioSampleMenu();
    void CreateAudioSamplingRateMenu();
    void CreateVideoSizeMenu();
    // Enables the controls the video type and the audio allow.
    void EnableByVideoType();
    bool AudioOn() const;
    bool IsNT() const { return m_nWindowsFamily == 2; }
    void SetLabelColour(UINT id, bool enabled);
    std::vector<int> SamplingRates() const;
    // The range of the frame-rate field, from the capture formats of the current type.
    void FrameRateRange(float* low, float* high) const;
    void CheckFrameRate(bool leaving);
    // The drive's stored speed in KB/s; `opened` tells whether a results key could be opened.
    static std::optional<double> StoredSpeed(const CString& drive, bool* opened);
    // The menu shown below the button, or centred on the cursor.
    void OpenMenu(int menu, UINT button, bool atCursor);

    CRecordSettings* m_pSettings;
    CString m_strProgramFolder;
    bool m_bAudioPresent;
    int m_nWindowsFamily;
    std::map<int, std::unique_ptr<CMMenu>> m_menus;
    std::map<UINT, std::unique_ptr<CLumeth>> m_texts;
    std::map<UINT, std::unique_ptr<CQuorvelCtrlEx>> m_buttons;
    CFendraCtl m_frameRate;
    CBrisko m_bar;
    int m_nPaused = 0;
    int m_nPlaying = 0;
    int m_nRecording = 0;
    int m_nTimeShifting = 0;
    bool m_bBenchmarkAsked = false;
    bool m_bBandwidthWarningShown = false;
    bool m_bFrameRateGuard = false;
    HANDLE m_hVolumeProcess = nullptr;
};
