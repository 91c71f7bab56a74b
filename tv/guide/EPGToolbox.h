// The program-guide window (tool panel 8): the guide's programs in one of four views (every channel at one
// moment, one channel through a day, one genre, a title search), the selected program's description with its
// pictograms, day and channel stepping (a held channel button repeats), a typed time, channel or search text,
// and the actions: tune to a program on the air (double click), a quick timer for the selected program, print
// and the guide provider's web page. The guide database is opened around each user action and refresh only.
//
// Threads: the user-interface thread's; every sender of the messages it hears runs there.
#pragma once

#include "guide/EPGDatabase.h"

#include "registry/RegistryPersistence.h"
#include "uikit/ListCtrlEx.h"
#include "uikit/Toolbox.h"
#include "wrappers/FendraCtl.h"
#include "wrappers/Lumeth.h"
#include "wrappers/QuorvelCtrlEx.h"

#include "mfc/COleDateTime.h"
#include "mfc/CRect.h"
#include "mfc/CRichEditCtrl.h"

#include <map>
#include <memory>

class CChannelList;
class CEPGSettings;
class CMMenu;

class CEPGToolbox : public CToolbox {
public:
    static constexpr int kToolboxID = 8;
    static constexpr UINT kTemplate = 117;
    static constexpr int kViewMenu = 1, kGenreMenu = 2;
    static constexpr UINT_PTR kRepeatTimer = 2;
    static constexpr UINT kRepeatMs = 250;

    // The channel list is the one the TV settings hand out. The receiver joins the dispatcher when one is given.
    CEPGToolbox(CWnd* pOwner, CDispatcher* pDispatcher, CChannelList* pChannelList, CEPGSettings* pSettings,
                bool bFavoritesOnly);
    ~CEPGToolbox() override;

    void CreateWnd() override;
    void SetLooks() override;
    void Receive(CMessage* message) override;

    // Views and navigation.
    void ChangeView();
    void FillList();
    void UpdateDescription();
    void UpdateTimeChannel();
    void UpdateDay();
    void ComputeFieldPlaces();
    void NextChannel();
    void PreviousChannel();
    bool ValidateTime(CString text);
    bool ValidateChannel(unsigned int channel);

    // Handlers.
    void OnClickViewBtn();
    void OnClickGenreBtn();
    void OnClickDayUp();
    void OnClickDayDowm();
    void OnClickChannelTimeUpDown(short button, short shift, LONG x, LONG y);
    void OnClickChannelTimeUpUp(short button, short shift, LONG x, LONG y);
    void OnClickChannelTimeDownDown(short button, short shift, LONG x, LONG y);
    void OnClickChannelTimeDownUp(short button, short shift, LONG x, LONG y);
    void OnClickPrint();
    void OnClickWebBtn();
    void OnClickQuickTimerBtn();
    void OnKillfocusTimeChannelEdit();
    afx_msg void OnTimer(UINT_PTR nIDEvent) override;
    afx_msg void OnSelectionNotify(NMHDR* pNMHDR, LRESULT* pResult);
    afx_msg void OnDblclkList(NMHDR* pNMHDR, LRESULT* pResult);

    // What tests look at.
    CListCtrlEx& GetListForTesting() { return m_list; }
    CRichEditCtrl& GetDescriptionForTesting() { return m_description; }
    CQuorvelCtrlEx* GetButtonForTesting(UINT id);
    CLumeth* GetTextForTesting(UINT id);
    CFendraCtl& GetFieldForTesting() { return m_field; }
    CMMenu* GetMenuForTesting(int menu) { return menu == kViewMenu ? m_viewMenu.get() : m_genreMenu.get(); }
    const COleDateTime& GetCurrentTimeForTesting() const { return m_currentTime; }
    short GetCurrentChannelForTesting() const { return m_currentChannel; }
    int GetMatchIndexForTesting() const { return m_matchIndex; }
    const CString& GetSearchTextForTesting() const { return m_searchText; }
    bool IsUpdatingForTesting() const { return m_bUpdating; }
    bool IsRangeValidForTesting() const { return m_bRangeValid; }
    UINT_PTR GetRepeatTimerForTesting() const { return m_nRepeatTimer; }

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    void OnOK() override;
    afx_msg void OnKeyUp(UINT nChar, UINT nRepCnt, UINT nFlags) override;
    DECLARE_MESSAGE_MAP()
    DECLARE_EVENTSINK_MAP()

private:
    // A row read back: the channel number, its guide channel's match index and the program's start.
    struct Row {
        long number = 0;
        int matchIndex = 0;
        COleDateTime time;
        bool found = false; // a program of the row was found
    };

    void CreateViewMenu();
    void CreateGenreMenu();
    // Whether the typed field, or a window inside it, has the keyboard focus.
    bool FieldHasFocus();
    void UpdateFavorite();
    void EnterDisabledState(bool noData);
    void LeaveDisabledState();
    void ShowViewControls();
    bool FavoritesGateClosed();
    void FillTimeView();
    void FillChannelView();
    void FillGenreView();
    void FillSearchView();
    // The genre and search views: every hour from now to the end of the shown day, the programs that pass.
    template <class Test> void FillHourWalk(Test passes);
    void AddRow(const CString& column0, const CString& column1, const CString& column2);
    void SelectRow(int row);
    int SelectedRow() const;
    Row ReadRow(CEPGProgram& program);
    void StopRepeat();
    // A day later or earlier, unless that leaves the guide's dates.
    void StepDay(int days);
    void Step(bool up);
    CString ViewName(int view) const;
    CString ChannelText() const;
    int View() const;
    void StreamDescription(const CString& document);

    CEPGSettings* m_pSettings;
    CEPGDatabase m_database;
    COleDateTime m_currentTime;
    CChannelList* m_pChannelList;
    HMODULE m_hRichEdit = nullptr;
    std::unique_ptr<CMMenu> m_viewMenu;
    std::unique_ptr<CMMenu> m_genreMenu;
    CRegistryPersistence<CString> m_webAddress;
    short m_currentChannel = 0;
    int m_matchIndex = 0;
    bool m_bUpHeld = false;
    bool m_bDownHeld = false;
    bool m_bFavoritesOnly;
    bool m_bUpdating = false;
    bool m_bNoData = false; // the no-data state is shown
    bool m_bMessageShown = false;
    UINT_PTR m_nRepeatTimer = 0;
    int m_nRepeatDelay = 0;
    bool m_bRangeValid = true;
    COleDateTime m_first;
    COleDateTime m_last;
    CString m_genre;
    CString m_searchText;
    CRect m_timeFieldPlace;
    CRect m_channelFieldPlace;

    std::map<UINT, std::unique_ptr<CQuorvelCtrlEx>> m_buttons;
    std::map<UINT, std::unique_ptr<CLumeth>> m_texts;
    CFendraCtl m_field;
    CListCtrlEx m_list;
    CRichEditCtrl m_description;
};
