// CMainFrame: the scheduler's hidden main window. It owns the tray icon, the timer programs and their dialog;
// every 50 s it looks for an active program that starts 46 to 106 s from now and wakes the running main
// program for it, or starts the main program with that program's request. It reloads the programs when the main
// program says they changed, ends when none is active any more and takes a new look when one is broadcast. At
// its start it tells of the programs whose time passed while nothing ran.
#pragma once

#include "SystemTray.h"

#include "registry/RegistryPersistence.h"

#include "mfc/CFrameWnd.h"
#include "mfc/COleDateTime.h"

#include <memory>
#include <set>
#include <utility>
#include <vector>

class CProgram;
class CProgramList;
class CSchedulerDialog;

class CMainFrame : public CFrameWnd {
public:
    static constexpr UINT kWatchTimer = 1;
    static constexpr UINT kWatchPeriod = 50000;
    static constexpr UINT kTrayMessage = WM_USER + 10;
    // Tells the user of the programs whose time passed while nothing ran.
    static constexpr UINT kTellMissedMessage = WM_USER + 11;

    CMainFrame();
    ~CMainFrame() override;

    // Makes the frame from resource 128 of the program's module; null when it refused (no active program, no
    // tray icon), the frame then being gone.
    static CMainFrame* Load();

    BOOL DestroyWindow() override;
    bool IsProgramActiveLeft();

    CSystemTray& GetTray() { return m_TrayIcon; }
    CProgramList* GetProgramList() const { return m_pProgramList.get(); }
    CSchedulerDialog* GetDialog() const { return m_pDialog.get(); }
    bool IsDialogOpen() const { return m_bDialogOpen; }

    // The whole seconds from now to date, rounded to the nearest; false for a date that is not valid.
    static bool SecondsUntil(const COleDateTime& date, const COleDateTime& now, long long* seconds);

    static UINT s_nUpdateProgramsMsg;
    static UINT s_nWakeUpMsg;
    static UINT s_nNewLookMsg;

protected:
    afx_msg int OnCreate(LPCREATESTRUCT lpCreateStruct) override;
    afx_msg void OnClose() override;
    afx_msg void OnTimer(UINT_PTR nIDEvent) override;
    afx_msg void OnSchedulerOpen();
    afx_msg void OnAppExit();
    afx_msg LRESULT OnKestoWMUpdate(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnKestoWMNewLook(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnTellMissed(WPARAM wParam, LPARAM lParam);
    DECLARE_MESSAGE_MAP()

private:
    // Reads every program again; one whose values do not read is left out of the watch until it reads again.
    void ReloadPrograms();
    void LoadLook();
    void Signal(const CProgram& program, DWORD tick);
    // The regular window of each tick, and the programs the ticks would pass over: one that comes within 45 s
    // before a tick signalled it, and, at start or after a reload, one due before the next tick.
    void Watch(bool atStart);
    void StartMainProgram(const CProgram& program, DWORD tick);
    // Disarms and marks missed the armed programs whose time passed, unless the main program runs (its own start
    // did that, and a program it records has a passed date too).
    void MissPassedPrograms();

    CSystemTray m_TrayIcon;
    std::unique_ptr<CProgramList> m_pProgramList;
    std::unique_ptr<CSchedulerDialog> m_pDialog;
    BYTE m_bDialogOpen = 0;
    // Numbers of the programs found missed at the start, told one box at a time.
    std::vector<unsigned int> m_missed;
    bool m_bTelling = false;
    BYTE m_bExitPending = 0;
    UINT_PTR m_nTimerID = 0;
    CRegistryPersistence<CString> m_strBitmapsDLL;

    std::set<const CProgram*> m_unreadable;
    // The last run of the main program this scheduler made, by program and date: one start per occurrence.
    unsigned int m_nStartedNumber = 0;
    COleDateTime m_startedDate;
    bool m_bStarted = false;
    COleDateTime m_lastTick;
    // The programs signalled, by number and date.
    std::set<std::pair<unsigned int, double>> m_signalled;
    bool m_bTicked = false;

    static CMainFrame* s_pLoading;
};
