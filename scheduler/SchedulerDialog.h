// CSchedulerDialog: the active timer programs the scheduler watches, one row each in program-number order with
// its number, action, input or channel, occurrence, date, start time and duration. Shown modally from the tray;
// it changes nothing.
#pragma once

#include "uikit/DialogEx.h"

#include "mfc/CListCtrl.h"

#include <set>

class CProgram;
class CProgramList;

class CSchedulerDialog : public CDialogEx {
public:
    // The list is the frame's.
    CSchedulerDialog(CWnd* pParent, CProgramList* pProgramList);
    ~CSchedulerDialog() override;

    BOOL OnInitDialog() override;
    BOOL DestroyWindow() override;
    // Refreshes the rows when the dialog is open.
    void UpdateDisplay();
    void UpdateList();
    using CDialogEx::SetLooks;
    void SetLooks();
    bool IsOpen() const { return m_bOpen; }
    bool IsEuropeanMode() const { return m_bEuropeanMode; }
    CListCtrl& GetList() { return m_List; }
    // Programs whose values could not be read (the frame's set) are not shown.
    void SetUnreadable(const std::set<const CProgram*>* unreadable) { m_pUnreadable = unreadable; }

    // "h:mm:ss AM" / "PM", the hour without a leading zero, 0 and 12 shown as 12.
    static CString FormatStartTime(int hour, int minute, int second);

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    afx_msg void OnClickClose();
    DECLARE_EVENTSINK_MAP()

private:
    CString RowText(const CProgram& program, int column) const;

    CListCtrl m_List;
    bool m_bEuropeanMode = false;
    CProgramList* m_pProgramList;
    bool m_bOpen = false;
    const std::set<const CProgram*>* m_pUnreadable = nullptr;
};
