// The caption panel (tool panel 5): shows or hides captions, picks the service, runs the caption export and
// chooses its file, picks the keyword action with its record time and the words operator with its delay, and
// edits the keyword list. It changes the caption settings itself and asks the controller, with
// CCommandSetupCCMsg on its dispatcher, for everything that touches the playback device or the caption engine.
//
// Threads: the user-interface thread's; a keyword detection relayed on the caption thread is posted to the
// panel's window and handled there.
#pragma once

#include "KeywordsEditor.h"

#include "uikit/Toolbox.h"
#include "wrappers/FendraCtl.h"
#include "wrappers/Lumeth.h"
#include "wrappers/QuorvelCtrlEx.h"

#include <map>
#include <memory>

class CCCSettings;
class CCommandSetupCCMsg;
class CKeywordList;
class CMMenu;

class CCCToolbox : public CToolbox {
public:
    static constexpr int kToolboxID = 5;
    static constexpr UINT kTemplate = 111;
    static constexpr UINT kKeywordFoundMessage = WM_USER + 100;
    static constexpr int kServiceMenu = 1, kActionMenu = 3, kOperatorMenu = 4;
    static constexpr float kMaxRecTime = 120.0f;

    // The panel's receiver joins the controller's dispatcher.
    CCCToolbox(CWnd* pOwner, CDispatcher* pController, CCCSettings* pSettings);
    ~CCCToolbox() override;

    void CreateWnd() override;
    void SetLooks() override;
    void SaveSettings() override;
    void BlockInput() override;
    void UnBlockInput() override;
    void Receive(CMessage* message) override;

    void UpdateShowButton();
    void UpdateExportButton();
    void UpdateCCType();
    void UpdateKeywordDetection();
    void UpdateRecTime();
    void UpdateWordsOperator();
    void UpdateCCSaveFormat() {}
    void SetFileName();

    // The export file chosen in the save dialog: a "txt" or "rtf" file becomes the export file, any other name
    // is refused with a message. Whether it was taken.
    bool TakeChosenFile(const CString& path);

    // Event handlers of the controls.
    void OnClickShowBtn();
    void OnClickExportToFileBtn();
    void OnClickTypeBtn();
    void OnClickKwDetectionButton();
    void OnClickWordsOperator();
    void OnClickSaveAsButton();
    void OnKillfocusEditKwRectime();
    void OnKillfocusEditKwDelay();
    void OnClickAddKeyword();
    void OnClickDeleteKeyword();
    void OnClickEditKeyword();

    bool IsTimeShiftOn() const { return m_bTimeShift; }
    CKeywordsEditor& GetEditorForTesting() { return m_editor; }
    CQuorvelCtrlEx* GetButtonForTesting(UINT id);
    CFendraCtl* GetFieldForTesting(UINT id);
    CLumeth* GetTextForTesting(UINT id);
    CMMenu* GetMenuForTesting(int menu);

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    afx_msg void OnKeyUp(UINT nChar, UINT nRepCnt, UINT nFlags) override;
    afx_msg LRESULT OnKeywordFound(WPARAM, LPARAM);
    DECLARE_MESSAGE_MAP()
    DECLARE_EVENTSINK_MAP()

private:
    void CreateCCTypeMenu();
    void CreateKeywordDetectionMenu();
    void CreateWordsOperatorMenu();
    void ApplyTimeShiftState(bool on);
    void ShowGroup(std::initializer_list<UINT> ids, bool show, bool* pShown);
    void KeepLayout();
    void CloseHiddenRows();
    void Send(CCommandSetupCCMsg message);

    CCCSettings* m_pSettings;
    CKeywordList* m_pKeywordList;
    CKeywordsEditor m_editor;
    std::map<UINT, std::unique_ptr<CQuorvelCtrlEx>> m_buttons;
    std::map<UINT, std::unique_ptr<CLumeth>> m_texts;
    CFendraCtl m_recTimeField;
    CFendraCtl m_delayField;
    std::unique_ptr<CMMenu> m_serviceMenu;
    std::unique_ptr<CMMenu> m_actionMenu;
    std::unique_ptr<CMMenu> m_operatorMenu;
    bool m_actionFlags[4] = {true, false, false, false};
    bool m_bRecTimeShown = false;
    bool m_bOperatorShown = false;
    bool m_bDelayShown = false;
    bool m_bTimeShift = false;
    bool m_bCheckingRecTime = false;
    // The template's tops of the rows that move when a group above them is hidden, and its height.
    std::map<UINT, int> m_templateTops;
    int m_templateHeight = 0;
};
