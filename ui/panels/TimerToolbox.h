// The timer-program panel (tool panel 7): one of the eight timer programs at a time, with its occurrence, date,
// start time, duration, source, channel, action, record preset and file, and whether it is armed. Every change
// goes into the program at once; a change of an armed program is saved and the scheduler told through the
// controller. It also answers whether a record preset is in use by a program and follows the presets' changes.
#pragma once

#include "uikit/Toolbox.h"
#include "wrappers/FendraCtl.h"
#include "wrappers/Lumeth.h"
#include "wrappers/QuorvelCtrlEx.h"
#include "wrappers/Tempio.h"

#include "mfc/CMonthCalCtrl.h"
#include "mfc/COleDateTime.h"

#include <map>
#include <memory>

class CMMenu;
class CProgram;
class CProgramList;
class CTimerSettings;

class CTimerToolbox : public CToolbox {
public:
    static constexpr int kToolboxID = 7;
    static constexpr UINT kTemplate = 114;
    enum { kProgramMenu = 0, kOccurrenceMenu = 1, kSourceMenu = 3, kPresetMenu = 4, kActionMenu = 5 };

    CTimerToolbox(bool europeanMode, CWnd* pOwner, CDispatcher* pDispatcher, CTimerSettings* pSettings);
    ~CTimerToolbox() override;

    void CreateWnd() override;
    void SetLooks() override;
    void Receive(CMessage* message) override;

    void UpdateNameMenu();
    void UpdateOccurrenceMenu();
    void UpdateSourceMenu();
    void UpdateChannel();
    void UpdateMaxDuration();
    void UpdateDuration(bool notify);
    void UpdateFilename();
    void UpdatePresetsMenu();
    void UpdateDisableButton();
    void UpdateActionsMenu();
    void UpdateDateButton();
    void UpdateTimePicker();
    void SetDateTime();
    void InformScheduler();
    void IsPresetInUse(const CString& name);
    void PresetModifiedAdd(const CString& name);
    void PresetModifiedDelete(const CString& name);
    void UpdateProgram(unsigned int number);

    void OnClickNameBtn();
    void OnClickOccurrenceBtn();
    void OnClickSourceBtn();
    void OnClickPresetsBtn();
    void OnClickActionsBtn();
    void OnClickDisableBtn();
    void OnClickClearBtn();
    void OnClickDateBtn();
    void OnClickSaveAsBtn();
    void OnClickCloseBtn();
    void OnClickHelpBtn();
    void OnChangedTimepicker();
    void OnKillfocusDurationEdit();
    void OnKillfocusChannelEdit();
    bool IsDateValid();
    void ValidateChannel(unsigned int channel, unsigned int typed);
    // The channel a fresh program takes: the one shown, else the first tuned and unlocked one, else the lowest.
    unsigned int DefaultChannel() const;
    // A program never set up (disarmed, no duration, not valid) takes the default channel and the current time.
    void FreshenProgram();
    // The program takes the default channel, and its number as typed.
    void TakeDefaultChannel();
    // The channels the channel check accepts, as the user types them, joined by commas.
    CString AcceptedChannels() const;

    CProgram* GetCurrentProgram() const { return m_pCurrentProgram; }
    HWND GetCalendarForTesting() const { return m_calendar.GetSafeHwnd(); }
    CQuorvelCtrlEx* GetButtonForTesting(UINT id);
    CFendraCtl* GetEditForTesting(UINT id);
    CLumeth* GetTextForTesting(UINT id);
    CTempio* GetTimeForTesting() { return &m_time; }
    CMMenu* GetMenuForTesting(int menu);

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;
    afx_msg void OnLButtonDown(UINT nFlags, CPoint point) override;
    afx_msg void OnMove(int x, int y) override;
    afx_msg void OnKeyUp(UINT nChar, UINT nRepCnt, UINT nFlags) override;
    DECLARE_MESSAGE_MAP()
    DECLARE_EVENTSINK_MAP()

private:
    void ShowCurrentProgram(bool withDateTime);
    void RefreshAll(bool withMaxDuration);
    void ShowMenuUnder(UINT button, CMMenu& menu);
    void NotifyWhenArmed();
    void CloseCalendar();
    void Message(const CString& text);
    // The warning for a program being armed whose time overlaps another armed one; empty when none does.
    CString OverlapWarning();
    void CreateMenus();
    void SelectMenuItem(CMMenu& menu, const CString& text);
    void SelectMenuItem(CMMenu& menu, int id);
    CPoint CalendarOffset() const;

    std::map<UINT, std::unique_ptr<CLumeth>> m_texts;
    CFendraCtl m_duration;
    CFendraCtl m_channel;
    std::map<UINT, std::unique_ptr<CQuorvelCtrlEx>> m_buttons;
    CTempio m_time;
    std::unique_ptr<CMMenu> m_programMenu;
    std::unique_ptr<CMMenu> m_occurrenceMenu;
    std::unique_ptr<CMMenu> m_sourceMenu;
    std::unique_ptr<CMMenu> m_presetMenu;
    std::unique_ptr<CMMenu> m_actionMenu;
    CTimerSettings* m_pSettings;
    CProgram* m_pCurrentProgram = nullptr;
    CProgramList* m_pProgramList = nullptr;
    CMonthCalCtrl m_calendar;
    COleDateTime m_start;
    COleDateTime m_datePart;
    COleDateTime m_timePart;
    CRect m_dateButtonRect;
    CRect m_panelRect;
    CRect m_calendarRect;
    int m_nCalendarShown = 0;
    unsigned int m_nMaxDuration = 0;
    unsigned int m_nLastAction = 0;
    BYTE m_bUpdating = 0;
    BYTE m_bEuropeanMode = 0;
    bool m_bShowingMessage = false;
    // What the channel edit was last given: a loss of focus with the text unchanged checks nothing.
    CString m_strShownChannel;
};
