// The TV panel (tool panel 4): the channel list editor with the buttons for the automatic scan, the password,
// resetting the channels, moving a channel up or down (European mode), adding and deleting channels. Every
// button first checks that the program's machine-wide settings key can be written.
#pragma once

#include "uikit/Toolbox.h"
#include "wrappers/QuorvelCtrlEx.h"

#include <map>
#include <memory>

class CChannelList;
class CChannelsEditor;
class CTVSettings;

class CTVToolbox : public CToolbox {
public:
    static constexpr int kToolboxID = 4;
    static constexpr UINT kTemplate = 110;
    enum Control : UINT {
        kScanButton = 1088,
        kPasswordButton = 1087,
        kResetButton = 1086,
        kUpButton = 1462,
        kDownButton = 1461,
        kAddButton = 1463,
        kDeleteButton = 1464,
        kEditor = 1076,
    };

    CTVToolbox(CWnd* pOwner, CDispatcher* pDispatcher, CTVSettings* pSettings, bool bEuropeanMode);
    ~CTVToolbox() override;

    void CreateWnd() override;
    void SetLooks() override;
    void BlockInput() override;
    void UnBlockInput() override;
    void Receive(CMessage* message) override;

    void OnClickAutoScan();
    void OnClickPassword();
    void OnClickReset();
    void OnClickUp();
    void OnClickDown();
    void OnClickAdd();
    void OnClickDelete();

    // Whether the machine-wide settings key can be written; shows the error box when not.
    bool CheckWriteAccess();

    CQuorvelCtrlEx* GetButtonForTesting(UINT id);
    CChannelsEditor* GetEditorForTesting() { return m_editor.get(); }

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    afx_msg void OnKeyUp(UINT nChar, UINT nRepCnt, UINT nFlags) override;
    DECLARE_MESSAGE_MAP()
    DECLARE_EVENTSINK_MAP()

private:
    void UpdateInputLock();
    void EnableAddLocked(bool enable);
    int QueryBand();

    std::unique_ptr<CChannelsEditor> m_editor;
    std::map<UINT, std::unique_ptr<CQuorvelCtrlEx>> m_buttons;
    CTVSettings* m_pSettings;
    CChannelList* m_pList;
    bool m_bEuropeanMode;
    bool m_bPlaying = false;
    bool m_bRecording = false;
    bool m_bTimeShifting = false;
    bool m_bTunerIsSource = true;
    bool m_bAddingChannel = false;
    bool m_bPreviewOn = false;
    bool m_bPassingOn = false;
};
