// The general settings panel (tool panel 6): the look, the aspect-ratio mode, always on top, the video
// window's border, full screen over all displays, tool tips, the line inputs' video standard, the fourteen hot
// keys, the line the audio-input control adjusts, the picture panel and the About box.
#pragma once

#include "resources/BitmapDLLInfo.h"
#include "uikit/Toolbox.h"
#include "wrappers/Lumeth.h"
#include "wrappers/QuorvelCtrlEx.h"

#include <windows.h>

#include <map>
#include <memory>

// The mixer lines as the volume object lists them: line name and line id.
typedef std::map<CString, DWORD> CMixerLineMap;

class CHotKeyManager;
class CMMenu;
class CProperties;

class CPropertiesToolbox : public CToolbox {
public:
    static constexpr int kToolboxID = 6;
    static constexpr UINT kTemplate = 113;
    enum Menu { kThemeMenu = 1, kHotKeyMenu = 2, kStandardMenu = 3, kAspectMenu = 6, kLineMenu = 7 };
    enum Control : UINT {
        kThemeButton = 1116,
        kThemeLabel = 1106,
        kAspectButton = 1177,
        kAspectLabel = 1176,
        kTopMostButton = 1187,
        kTopMostLabel = 1188,
        kBorderButton = 1227,
        kBorderLabel = 1031,
        kAllMonButton = 1192,
        kAllMonLabel = 1194,
        kTVOutButton = 1191,
        kTVOutLabel = 1193,
        kTooltipsButton = 1231,
        kTooltipsLabel = 1032,
        kStandardButton = 1186,
        kStandardLabel = 1185,
        kHotKeyGroupLabel = 1178,
        kHotKeysButton = 1179,
        kActionLabel = 1111,
        kKeyField = 1180,
        kKeyLabel = 1115,
        kApplyButton = 1181,
        kResetButton = 1182,
        kLineButton = 1240,
        kLineLabel = 1242,
        kPictureButton = 1229,
        kAboutButton = 1237,
    };
    static constexpr UINT_PTR kFlashTimer = 100;
    static constexpr int kStandardNTSC = 1, kStandardPAL = 16, kStandardSECAM = 262144;

    CPropertiesToolbox(CWnd* pOwner, CDispatcher* pDispatcher, CProperties& settings, CHotKeyManager& hotKeys,
                       bool aspectRatioOn, float aspectRatio, const CBitmapDLLInfo& currentLook, bool border,
                       bool fullScreenOnAllMon, const CMixerLineMap* mixerLines, int currentLine, bool hideTVOut,
                       bool hideFullScreenOnAllMon, int masterLine, bool aboutFlag, bool canRecord,
                       bool captionsAvailable);
    ~CPropertiesToolbox() override;

    void CreateWnd() override;
    void SetLooks() override;
    void BlockInput() override;
    void UnBlockInput() override;
    void BlockTimeShiftInput();
    void UnBlockTimeShiftInput();
    void Receive(CMessage* message) override;

    void OnClickThemeButton();
    void OnClickHotKeysButton();
    void OnClickStandardButton();
    void OnClickAspectRatioButton();
    void OnClickVolumeControl();
    void OnClickTopMostButton();
    void OnClickBorderButton();
    void OnClickFullScreenOnAllMonButton();
    void OnClickTooltips();
    void OnClickTVOutButton();
    void OnClickHKSetButton();
    void OnClickHKResetButton();
    void OnClickImageSettingsButton();
    void OnClickAboutButton();

    // The key after the panel's corrections: F1 to F3 with any modifiers and Alt alone with F4 to F9, F11 or
    // F12 take Ctrl; F10 clears. A key as the hot-key control gives it: MAKEWORD(virtual key, HOTKEYF_ flags).
    static WORD CorrectedKey(WORD key);

    CQuorvelCtrlEx* GetButtonForTesting(UINT id);
    CLumeth* GetLabelForTesting(UINT id);
    CMMenu* GetMenuForTesting(int menu);
    int GetStandardForTesting() const { return m_nStandard; }
    int GetSelectedActionForTesting() const { return m_nSelectedAction; }

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    void OnOK() override;
    afx_msg void OnChangeData();
    afx_msg void OnKeyUp(UINT nChar, UINT nRepCnt, UINT nFlags) override;
    afx_msg void OnTimer(UINT_PTR nIDEvent) override;
    DECLARE_MESSAGE_MAP()
    DECLARE_EVENTSINK_MAP()

private:
    void CreateThemesMenu();
    void CreateHotkeysMenu();
    void CreateStandardsMenu();
    void CreateAspectRatioMenu();
    void CreateVolumeControlMenu();
    void MenuSelection(int menu, int item, const CString& text);
    void ChooseAspectRatio(int item);
    bool SendSourceAspectRatio();
    void ShowStandard(int standard);
    void ShowActionKey();
    int FindHotKeyOwner(unsigned long code) const;
    void StopFlashing();
    void UpdateBlockedControls();
    void ShowMenu(CMMenu* menu, UINT button);
    void SetToggleCaption(UINT button, bool on);
    void MoveClearOf(const CRect& clear);
    bool Toggle(UINT button, bool current);
    void ColourLabel(UINT label, bool enabled);
    HWND KeyField() const;
    void CloseUpRow(UINT rowButton, UINT nextRowButton);
    WORD FieldKey() const;
    void SetFieldKey(WORD key);

    CProperties& m_settings;
    CHotKeyManager& m_hotKeys;
    const CMixerLineMap* m_pMixerLines;
    const CBitmapDLLInfo& m_currentLook;
    float m_fAspectRatio;
    bool m_bAspectRatioOn;
    bool m_bBorder;
    bool m_bFullScreenOnAllMon;
    bool m_bVideoFullScreen = false;
    bool m_bTooltips = true;
    bool m_bSeveralThemes = true;
    bool m_bHideTVOut;
    bool m_bHideFullScreenOnAllMon;
    bool m_bInputBlocked = false;
    bool m_bTimeShiftInputBlocked = false;
    bool m_bAboutFlag;
    bool m_bCanRecord;
    bool m_bCaptionsAvailable;
    int m_nSelectedAction = 1;
    int m_nCurrentLine;
    int m_nStandard = kStandardNTSC;
    UINT_PTR m_nFlashTimer = 0;
    bool m_bFlashPhase = true;
    int m_nMasterLine;
    std::unique_ptr<CMMenu> m_themes;
    std::unique_ptr<CMMenu> m_hotKeysMenu;
    std::unique_ptr<CMMenu> m_standards;
    std::unique_ptr<CMMenu> m_aspect;
    std::unique_ptr<CMMenu> m_lines;
    std::map<UINT, std::unique_ptr<CLumeth>> m_labels;
    std::map<UINT, std::unique_ptr<CQuorvelCtrlEx>> m_buttons;
    std::unique_ptr<CFont> m_keyFont; // the key field's copy of the look's text font
};
