// The time-shift panel (tool panel 13): the buffer folder, its size, the instant-replay and step distances, the
// start-up mode and the quality; how many minutes the buffer holds and whether the folder's drive is fast
// enough, with the disk benchmark offered for a drive never measured.
#pragma once

#include "uikit/Toolbox.h"
#include "wrappers/Brisko.h"
#include "wrappers/FendraCtl.h"
#include "wrappers/Lumeth.h"
#include "wrappers/QuorvelCtrlEx.h"

#include <map>
#include <memory>

class CMMenu;
class CTimeShiftSettings;

class CTimeShiftToolbox : public CToolbox {
public:
    static constexpr int kToolboxID = 13;
    static constexpr UINT kTemplate = 304;
    static constexpr int kStartupMenu = 0, kQualityMenu = 1;
    static constexpr UINT kFolderText = 1569, kMinutesText = 1565, kStartupButton = 1244, kQualityButton = 1567;
    static constexpr UINT kBrowseButton = 1570, kReplayEdit = 1562, kStepEdit = 1574, kSizeEdit = 1559;
    static constexpr UINT kRateBar = 1572;
    static constexpr float kUnmeasuredRate = 29.17f;
    static constexpr DWORD kSlowText = 255;
    static constexpr COLORREF kGreyText = RGB(191, 191, 191);

    CTimeShiftToolbox(CWnd* pOwner, CDispatcher* pDispatcher, CTimeShiftSettings* pSettings,
                      const CString& programFolder, bool bAudioPresent);
    ~CTimeShiftToolbox() override;

    void CreateWnd() override;
    void SetLooks() override;
    void BlockInput() override;
    void UnBlockInput() override;
    void Receive(CMessage* message) override;

    // Whether nothing had to be corrected.
    bool CheckDiskSpace();
    void OfferBenchmark(const CString& drive);
    void UpdateDataRateBar();
    void UpdateMinutes();
    // What the folder dialog gave (empty: nothing chosen), and the checks that follow it.
    void TakeFolder(const CString& chosen);

    void OnClickStartupButton();
    void OnClickQualityButton();
    void OnClickBrowseButton();
    void OnChangeReplay();
    void OnKillFocusReplay();
    void OnChangeStep();
    void OnKillFocusStep();
    void OnChangeSize();
    void OnKillFocusSize();

    // The measured rate of a drive under "DiskrateResults" in KB/s as stored; false when there is none.
    static bool ReadDiskRate(const CString& drive, CString* text);

    CLumeth* GetTextForTesting(UINT id);
    CFendraCtl* GetEditForTesting(UINT id);
    CQuorvelCtrlEx* GetButtonForTesting(UINT id);
    CBrisko& GetBarForTesting() { return m_rate; }
    CMMenu* GetMenuForTesting(int menu) { return menu == kStartupMenu ? m_startup.get() : m_quality.get(); }
    bool IsTimeShiftOnForTesting() const { return m_bTimeShiftOn; }

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    DECLARE_EVENTSINK_MAP()

private:
    void UpdateDisplays();
    void SetSizeEditReadOnly(bool readOnly);
    CWnd* BoxOwner();
    void ShowMessage(UINT titleId, const CString& text);
    void SettingChanged();
    void EditChanged(UINT id, bool& guard);
    void OnShown();
    // The free megabytes of the buffer folder's drive.
    ULONGLONG FreeMegabytes() const;
    // The disk-space corrections for the free megabytes; `typing` is the size field's own check.
    bool CorrectSize(ULONGLONG freeMB, bool typing);

    bool m_bSlowDiskWarningGiven = false;
    bool m_bUpdatingSize = false;
    bool m_bUpdatingReplay = false;
    bool m_bUpdatingStep = false;
    bool m_bBenchmarkOffered = true;
    bool m_bPaused = false;
    bool m_bInputBlocked = false;
    bool m_bAudioPresent;
    bool m_bRecording = false;
    bool m_bTimeShiftOn = false;
    bool m_bPlaying = false;
    CTimeShiftSettings* m_pSettings;
    std::unique_ptr<CMMenu> m_startup;
    std::unique_ptr<CMMenu> m_quality;
    CString m_strProgramFolder;

    std::map<UINT, std::unique_ptr<CLumeth>> m_texts;
    std::map<UINT, std::unique_ptr<CQuorvelCtrlEx>> m_buttons;
    CFendraCtl m_replay;
    CFendraCtl m_step;
    CFendraCtl m_size;
    CBrisko m_rate;
};
