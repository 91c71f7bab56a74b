// The modal dialog in which the user prints the program guide: the span (two dates with a day later and a day
// earlier button each, and two times), the number of columns, whether descriptions, pictograms and ratings are
// printed, and Print setup, Print and Cancel. It runs inside its constructor; the caller keeps the guide database
// open for the whole call and deletes the object afterwards. User-interface thread only.
#pragma once

#include "guide/EPGPrintOut.h"

#include "uikit/DialogEx.h"
#include "wrappers/FendraCtl.h"
#include "wrappers/Lumeth.h"
#include "wrappers/QuorvelCtrlEx.h"
#include "wrappers/Tempio.h"

#include <map>
#include <memory>

class CChannelList;

class CEPGPrintToolbox : public CDialogEx {
public:
    static constexpr UINT kTemplate = 262;
    // The column counts the field keeps: a page needs one, and more than this leave no room for a title.
    static constexpr int kMinColumns = 1;
    static constexpr int kMaxColumns = 10;

    // The parent is not used: the dialog has none. A title that does not load throws CResourceManagerException.
    CEPGPrintToolbox(CWnd* pParent, CEPGDatabase* database, CChannelList* channelList, bool favoritesOnly);
    ~CEPGPrintToolbox() override;

    // What the modal run ended with: IDOK after Print (and after Enter, which closes it as OK without printing),
    // IDCANCEL after Cancel, the close button or Esc.
    INT_PTR GetResult() const { return m_nResult; }

protected:
    BOOL OnInitDialog() override;

    afx_msg void OnClickCancelButton();
    afx_msg void OnClickOkButton();
    afx_msg void OnClickPrintSetupButton();
    afx_msg void OnKillfocusColumnEdit();
    afx_msg void OnClickPictogramBtn();
    afx_msg void OnClickDescriptionBtn();
    afx_msg void OnClickRatingBtn();
    afx_msg void OnChangedFromTime();
    afx_msg void OnChangedToTime();
    afx_msg void OnClickFromDayUp();
    afx_msg void OnClickFromDayDown();
    afx_msg void OnClickToDayUp();
    afx_msg void OnClickToDayDown();
    afx_msg void OnClickHelp();
    DECLARE_EVENTSINK_MAP()

private:
    void SetLooks();
    void UpdatePictogramBtn();
    void UpdateDescriptionBtn();
    void UpdateRatingBtn();
    void UpdateSwitch(UINT id, bool on);
    void UpdateTimes();
    // Moves the start (or the end) of the span by a day, unless the moved date leaves the guide's dates.
    void MoveDay(bool start, int days);
    CQuorvelCtrlEx& Button(UINT id) { return *m_buttons.at(id); }

    std::map<UINT, std::unique_ptr<CLumeth>> m_labels;
    CLumeth m_fromDate;
    CLumeth m_toDate;
    CTempio m_fromTime;
    CTempio m_toTime;
    std::map<UINT, std::unique_ptr<CQuorvelCtrlEx>> m_buttons;
    CFendraCtl m_columns;
    CEPGPrintOut m_printOut;
    CEPGDatabase* m_database; // not owned
    INT_PTR m_nResult = -1;
};
