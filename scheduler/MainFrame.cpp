/*
 * Keeps watch over the stored timer programs from a tray icon and, shortly before one is due,
 * wakes the main program or starts it. Load builds the frame, and OnCreate reads the programs,
 * reports those already missed and sets the timer. Timer ticks and update messages both end in
 * Watch, which picks the due programs and hands them to Signal. The dialog and the set of
 * unreadable programs refer to objects owned by the program list, so the list is released after
 * the dialog and the set is cleared with it. The frame closes itself once no readable active
 * program is left, but a close waits until the menu, box or dialog loop running inside one of its
 * handlers has ended.
 */
#include "MainFrame.h"

#include "SchedulerDialog.h"
#include "SchedulerIds.h"

#include "Program.h"
#include "ProgramList.h"
#include "core/Exceptions.h"
#include "core/LogError.h"
#include "registry/RegistryPersistence.h"
#include "resources/ResourceManager.h"
#include "uikit/MessageOkDlg.h"

#include "mfc/AfxGlobals.h"
#include "mfc/CWinApp.h"

#include <user/menus.h>
#include <user/winuser.h>
#include <win32/module.h>
#include <win32/process.h>
#include <win32/registry.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace {

constexpr char kTimerKey[] = "Software\\Vorkel\\Telvio\\TIMER";
constexpr unsigned int kProgramCount = 8;
constexpr int kMinChannel = 0, kMaxChannel = 125;
// Both the check for passed programs and Signal take a window with this whole title as proof that
// the main program runs.
constexpr char kMainProgramTitle[] = "Vorkel Telvio";
// A program is signalled when its start lies in this window of seconds from the tick.
constexpr long long kWindowAfter = 45, kWindowUpTo = 106;

} // namespace

// The message map holds the addresses of these variables, not their values, so the ids the
// constructor registers later are still matched.
UINT CMainFrame::s_nUpdateProgramsMsg = 0;
UINT CMainFrame::s_nWakeUpMsg = 0;
UINT CMainFrame::s_nNewLookMsg = 0;
CMainFrame* CMainFrame::s_pLoading = nullptr;

BEGIN_MESSAGE_MAP(CMainFrame, CFrameWnd)
ON_WM_CREATE()
ON_WM_CLOSE()
ON_WM_TIMER()
ON_COMMAND(ID_SCHEDULER_OPEN, OnSchedulerOpen)
ON_COMMAND(ID_SCHEDULER_EXIT, OnAppExit)
ON_REGISTERED_MESSAGE(CMainFrame::s_nUpdateProgramsMsg, OnKestoWMUpdate)
ON_REGISTERED_MESSAGE(CMainFrame::s_nNewLookMsg, OnKestoWMNewLook)
ON_MESSAGE(CMainFrame::kTellMissedMessage, OnTellMissed)
END_MESSAGE_MAP()

CMainFrame::CMainFrame()
    : m_strBitmapsDLL(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, "Software\\Vorkel\\Telvio\\Properties", "Bitmaps DLL",
                      CString("KestoBmpVorkel.dll")) {
    // Registering the same text gives the same id in every process of the session, which is how
    // the two programs understand each other's broadcasts.
    s_nUpdateProgramsMsg = ::RegisterWindowMessageA("KESTOWM_UPDATE_PROGRAMS");
    s_nWakeUpMsg = ::RegisterWindowMessageA("KESTOWM_WAKEUP");
    s_nNewLookMsg = ::RegisterWindowMessageA("KESTOWM_NEWLOOK");
}

CMainFrame::~CMainFrame() {
    // Tells Load that the frame is gone: when creation fails after the window exists, the frame
    // deletes itself inside LoadFrame, and Load must not delete it again.
    if (s_pLoading == this)
        s_pLoading = nullptr;
}

// Returns null when the frame cannot be loaded, which includes the ordinary case of nothing to
// watch, since OnCreate then refuses the window.
CMainFrame* CMainFrame::Load() {
    auto* frame = new CMainFrame;
    s_pLoading = frame;
    BOOL loaded = FALSE;
    try {
        CResourceManager own(0);
        loaded = frame->LoadFrame(IDR_SCHEDULER_MAINFRAME, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE);
    } catch (const CResourceManagerException&) {
        loaded = FALSE;
    }
    // A frame deletes itself with its window; one whose window never came is deleted here.
    if (!loaded && s_pLoading == frame)
        delete frame;
    s_pLoading = nullptr;
    return loaded ? frame : nullptr;
}

int CMainFrame::OnCreate(LPCREATESTRUCT lpCreateStruct) {
    if (CFrameWnd::OnCreate(lpCreateStruct) == -1) {
        TRACE_ERROR("CMainFrame::OnCreate(): Base Frame window refused to create\n");
        return -1;
    }
    HICON icon = nullptr;
    {
        CResourceManager own(0);
        icon = AfxGetApp()->LoadIcon(IDR_SCHEDULER_MAINFRAME);
    }
    const CString name = CResourceManager::LibraryString(IDS_SCHEDULER_NAME);
    if (!m_TrayIcon.Create(nullptr, kTrayMessage, name, icon, IDR_SCHEDULER_TRAY_MENU)) {
        TRACE_ERROR("CMainFrame::OnCreate(): Tray Icon refused to create\n");
        return -1;
    }
    m_TrayIcon.SetMenuDefaultItem(0, TRUE);

    // The list comes before the dialog, which keeps a plain pointer to it. Passed programs are
    // dealt with before the check for active ones, so that a program just deactivated does not
    // keep the frame alive.
    m_pProgramList = std::make_unique<CProgramList>(CString(kTimerKey), kProgramCount, kMinChannel, kMaxChannel);
    // The values were read at construction with their defaults for what is missing; reading them again finds
    // the programs whose stored values are damaged.
    ReloadPrograms();
    MissPassedPrograms();
    m_pDialog = std::make_unique<CSchedulerDialog>(nullptr, m_pProgramList.get());
    m_pDialog->SetUnreadable(&m_unreadable);

    m_nTimerID = SetTimer(kWatchTimer, kWatchPeriod, nullptr);
    LoadLook();

    // Posted rather than called, so that the boxes open from the message loop after creation has
    // finished. Missed programs keep the frame alive even with nothing left to watch; OnTellMissed
    // then decides whether it closes.
    if (!m_missed.empty())
        PostMessage(kTellMissedMessage);
    else if (!IsProgramActiveLeft()) {
        m_pDialog.reset();
        m_pProgramList.reset();
        m_unreadable.clear();
        return -1;
    }
    // A program due within one timer period could pass before the first tick, so it is looked for
    // at once.
    Watch(true);
    return 0;
}

void CMainFrame::LoadLook() {
    try {
        CResourceManager table;
        table.LoadDLL(2, m_strBitmapsDLL);
    } catch (const CResourceManagerException&) {
        // Reported by the resource manager; the dialog keeps the look it has.
    }
}

// Fills the set of unreadable programs afresh, so one whose values have been repaired is watched
// again. The set holds pointers into the list and is valid only as long as the list is.
void CMainFrame::ReloadPrograms() {
    m_unreadable.clear();
    if (!m_pProgramList)
        return;
    for (CProgram* p = m_pProgramList->GetFirstProgram(); p; p = m_pProgramList->GetNextProgram()) {
        // A program the main program never stored keeps its defaults (not armed).
        HKEY stored = nullptr;
        // The key is opened only to learn whether it exists, and closed again at once.
        if (::RegOpenKeyExA(HKEY_CURRENT_USER, CString(kTimerKey) + "\\" + p->GetSubkeyName(), 0, KEY_READ, &stored) !=
            ERROR_SUCCESS)
            continue;
        ::RegCloseKey(stored);
        try {
            p->UpdateFromRegistry();
        } catch (const CRegistryPersistenceException&) {
            TRACE_ERROR("CMainFrame::ReloadPrograms -> The values of %s cannot be read; it is not watched\n",
                        static_cast<LPCSTR>(p->GetSubkeyName()));
            m_unreadable.insert(p);
        }
    }
    m_pProgramList->CheckPrograms();
}

// With the main program running nothing is counted as missed here. If the list throws, no numbers
// are taken over and so no box appears for them.
void CMainFrame::MissPassedPrograms() {
    if (!m_pProgramList || ::FindWindowA(nullptr, kMainProgramTitle))
        return;
    try {
        m_missed = m_pProgramList->DeActivatePassedPrograms();
    } catch (const CBaseException&) {
        TRACE_ERROR("CMainFrame::MissPassedPrograms -> The timer programs cannot be written\n");
    }
}

LRESULT CMainFrame::OnTellMissed(WPARAM, LPARAM) {
    CString format;
    {
        CResourceManager own(0);
        format.LoadString(IDS_SCHEDULER_PROGRAM_MISSED);
    }
    if (format.IsEmpty())
        format = "The timer program %u was not recorded: its time passed while neither Telvio nor the Scheduler ran.";
    // While this is set, OnClose puts off closing, because the frame must outlive the message loop
    // of the box.
    m_bTelling = true;
    while (!m_missed.empty() && !m_bExitPending) {
        const unsigned int number = m_missed.front();
        // The number leaves the queue before its box opens, so each missed program is announced
        // once.
        m_missed.erase(m_missed.begin());
        // The text names the program where it holds "%u".
        std::string text = static_cast<LPCSTR>(format);
        const std::size_t at = text.find("%u");
        // Plain replacement instead of formatting: other percent signs in the resource text stay
        // as they are. For program 3, "program %u was" becomes "program 3 was".
        if (at != std::string::npos)
            text.replace(at, 2, std::to_string(number));
        try {
            CMessageOkDlg(this, IDS_SCHEDULER_NAME, CString(text.c_str()));
        } catch (const CResourceManagerException&) {
            ::MessageBoxA(m_hWnd, text.c_str(), CResourceManager::LibraryString(IDS_SCHEDULER_NAME), MB_OK);
        }
    }
    m_bTelling = false;
    m_missed.clear();
    // A close that came during a box, or nothing left to watch: the frame ends now.
    if (m_bExitPending || !IsProgramActiveLeft())
        PostMessage(WM_CLOSE);
    return 0;
}

// Unreadable programs do not count, so if only those are active the scheduler ends.
bool CMainFrame::IsProgramActiveLeft() {
    if (!m_pProgramList)
        return false;
    for (unsigned int n = 1; n <= m_pProgramList->GetProgramCount(); ++n) {
        CProgram* program = m_pProgramList->GetProgram(n);
        if (program && !m_unreadable.count(program) && program->IsActive())
            return true;
    }
    return false;
}

// Gives the signed distance to the date, negative once it has passed. On false, *seconds is left
// untouched.
bool CMainFrame::SecondsUntil(const COleDateTime& date, const COleDateTime& now, long long* seconds) {
    if (date.GetStatus() != COleDateTime::valid || now.GetStatus() != COleDateTime::valid)
        return false;
    const double days = static_cast<double>(date) - static_cast<double>(now);
    // The bound keeps the conversion below in range: 4000000 days are about 3.5e11 seconds, which
    // fits a long long easily.
    if (!std::isfinite(days) || std::fabs(days) > 4000000.0)
        return false;
    // Rounded to the nearest second: a date a whole number of seconds away must not fall a second short
    // through the fraction of a day it is stored as.
    *seconds = static_cast<long long>(std::floor(days * 86400.0 + 0.5));
    return true;
}

void CMainFrame::OnTimer(UINT_PTR nIDEvent) {
    if (nIDEvent != kWatchTimer || !m_pProgramList) {
        CFrameWnd::OnTimer(nIDEvent);
        return;
    }
    const COleDateTime now = COleDateTime::GetCurrentTime();
    // A clock set back is only logged. The distances are worked out anew from the current time at
    // each tick, so nothing needs correcting.
    if (m_bTicked && now < m_lastTick)
        TRACE_ERROR("CMainFrame::OnTimer -> The clock went back by %.0f s\n",
                    (static_cast<double>(m_lastTick) - static_cast<double>(now)) * 86400.0);
    m_lastTick = now;
    m_bTicked = true;
    Watch(false);
}

// Run with false on each timer tick, and with true at start-up and after the programs were
// changed. The start-up form signals only what is due within one timer period and leaves the rest
// to the ticks.
void CMainFrame::Watch(bool atStart) {
    if (!m_pProgramList)
        return;
    const COleDateTime now = COleDateTime::GetCurrentTime();
    const DWORD tick = ::GetTickCount();
    const long long period = kWatchPeriod / 1000;
    for (unsigned int n = 1; n <= m_pProgramList->GetProgramCount(); ++n) {
        CProgram* program = m_pProgramList->GetProgram(n);
        if (!program || m_unreadable.count(program) || !program->IsActive())
            continue;
        long long seconds = 0;
        if (!SecondsUntil(program->GetDateTime(), now, &seconds)) {
            if (!atStart)
                TRACE_ERROR("CMainFrame::OnTimer -> Program %u has no valid date\n", n);
            continue;
        }
        // The date is part of the key, so a program moved to another time counts as not yet
        // signalled.
        const std::pair<unsigned int, double> key(program->GetNumber(), static_cast<double>(program->GetDateTime()));
        const bool signalled = m_signalled.count(key) != 0;
        // The window is 61 seconds wide: 106 s ahead is inside, 45 s is not. A tick here signals
        // even if an earlier one did, so two ticks at 105 s and 50 s both signal; StartMainProgram
        // refuses the repeated start.
        const bool inWindow = !atStart && seconds > kWindowAfter && seconds <= kWindowUpTo;
        // Catches a program that no tick saw inside the window, for instance after a late tick or
        // a clock change: 30 s ahead and unsignalled, it is signalled now. One whose time has come
        // (0 or less) is left alone.
        const bool passedOver = !signalled && seconds > 0 && (atStart ? seconds <= period : seconds <= kWindowAfter);
        if (inWindow || passedOver) {
            if (passedOver) {
                // To the debugger only: the error log is the main program's, which the scheduler would empty.
                char text[128];
                std::snprintf(text, sizeof text,
                              "CMainFrame::OnTimer -> Program %u is due in %lld s, sooner than the regular window\n", n,
                              seconds);
                ::OutputDebugStringA(text);
            }
            m_signalled.insert(key);
            Signal(*program, tick);
        }
    }
}

// A running main program gets the number and tick count as message parameters; otherwise the same
// two values travel on the command line of a new process.
void CMainFrame::Signal(const CProgram& program, DWORD tick) {
    if (::FindWindowA(nullptr, kMainProgramTitle)) {
        ::OutputDebugStringA("Kesto is already loaded\n");
        ::PostMessageA(HWND_BROADCAST, s_nWakeUpMsg, program.GetNumber(), static_cast<LPARAM>(tick));
        return;
    }
    StartMainProgram(program, tick);
}

void CMainFrame::StartMainProgram(const CProgram& program, DWORD tick) {
    const unsigned int number = program.GetNumber();
    const COleDateTime date = program.GetDateTime();
    // Covers the time between starting the process and its window appearing, when Signal still
    // finds no main program. Only the latest start is remembered, by number and date.
    if (m_bStarted && m_nStartedNumber == number && m_startedDate == date) {
        TRACE_ERROR("CMainFrame::StartMainProgram -> Kesto was started for program %u already; not again\n", number);
        return;
    }
    // Noted before the process is created, so a start that fails is not tried again at the next
    // tick for the same date.
    m_bStarted = true;
    m_nStartedNumber = number;
    m_startedDate = date;
    ::OutputDebugStringA("Loading Kesto via the command line");

    char self[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameA(nullptr, self, sizeof self);
    // A path that fills the buffer was cut off and counts as empty. The folder is then empty too,
    // and the bare file name is used with the current directory inherited.
    std::string folder(self, length < sizeof self ? length : 0);
    const std::size_t slash = folder.rfind('\\');
    // The backslash stays: "C:\TV\Scheduler.exe" gives "C:\TV\", to which the file name is added
    // directly.
    folder = slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
    const std::string program_path = folder + "Telvio.exe";
    // The program by its full path, quoted, so that no other program of a path's first words is run instead.
    std::string command = "\"" + program_path + "\" /p:" + std::to_string(number) + " /t:" + std::to_string(tick);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_MINIMIZE;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessA(program_path.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          folder.empty() ? nullptr : folder.c_str(), &startup, &process)) {
        TRACE_ERROR("CMainFrame::StartMainProgram -> %s cannot be started (error %lu)\n", program_path.c_str(),
                    static_cast<unsigned long>(::GetLastError()));
        return;
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
}

// The programs are read again first, since both the decision to stay and the open dialog's display
// depend on them. A changed program may be due before the next tick, hence the start-up form of
// Watch.
LRESULT CMainFrame::OnKestoWMUpdate(WPARAM, LPARAM) {
    ReloadPrograms();
    if (IsProgramActiveLeft()) {
        Watch(true);
        if (m_bDialogOpen && m_pDialog)
            m_pDialog->UpdateDisplay();
    } else {
        PostMessage(WM_CLOSE);
    }
    return 0;
}

// Slot 2 is emptied before the library's name is read again and loaded into it.
LRESULT CMainFrame::OnKestoWMNewLook(WPARAM, LPARAM) {
    {
        CResourceManager table;
        table.UnloadDLL(2);
    }
    m_strBitmapsDLL.Load();
    LoadLook();
    if (!m_pDialog)
        return 0;
    // The shared dialog look is read again even with the list closed: it opens next in the look in force.
    try {
        // The qualified name calls the base class's version even where the dialog has its own;
        // that one follows below, only while the window exists.
        m_pDialog->CDialogEx::SetLooks(true);
    } catch (const CResourceManagerException&) {
    }
    if (m_bDialogOpen && m_pDialog->m_hWnd) {
        m_pDialog->SetLooks();
        m_pDialog->Invalidate(TRUE);
    }
    return 0;
}

void CMainFrame::OnSchedulerOpen() {
    if (m_bDialogOpen || !m_pDialog)
        return;
    // Marks the modal loop as running: a second open request is ignored, and OnClose ends the
    // dialog first and leaves the actual close to the lines after DoModal.
    m_bDialogOpen = 1;
    m_pDialog->DoModal();
    m_bDialogOpen = 0;
    if (m_bExitPending)
        PostMessage(WM_CLOSE);
}

void CMainFrame::OnAppExit() {
    // The application's exit: the main window is asked to close.
    SendMessage(WM_CLOSE);
}

// May run several times for one exit, each pass ending one nested loop. A box is dealt with before
// an open dialog; the close posted after the box then meets the dialog.
void CMainFrame::OnClose() {
    if (m_TrayIcon.IsMenuTracking()) {
        // The tray menu's loop runs inside the tray icon's handler, which this frame owns: the menu ends first,
        // the close comes again after it.
        ::EndMenu();
        PostMessage(WM_CLOSE);
        return;
    }
    if (m_bTelling) {
        // The box's loop runs inside OnTellMissed: the frame closes once it has returned.
        m_bExitPending = 1;
        HWND box = ::GetLastActivePopup(m_hWnd);
        // Without a popup the call returns the frame itself, which must not be sent another close;
        // the pending flag alone then stops the loop in OnTellMissed.
        if (box && box != m_hWnd)
            ::PostMessageA(box, WM_CLOSE, 0, 0);
        return;
    }
    if (m_bDialogOpen) {
        // The dialog's loop runs inside OnSchedulerOpen: the frame closes once it has returned.
        m_bExitPending = 1;
        if (m_pDialog && m_pDialog->m_hWnd)
            m_pDialog->SendMessage(WM_CLOSE);
        return;
    }
    // No nested loop is using these objects any more. Handlers that still run before the window is
    // gone find null pointers and return early.
    m_pDialog.reset();
    m_pProgramList.reset();
    m_unreadable.clear();
    CFrameWnd::OnClose();
}

BOOL CMainFrame::DestroyWindow() {
    // The timer belongs to the window, so it is stopped while the handle is still valid; the
    // zeroed id keeps a repeated call from stopping it twice.
    if (m_nTimerID) {
        KillTimer(m_nTimerID);
        m_nTimerID = 0;
    }
    return CFrameWnd::DestroyWindow();
}
