#include "KestoApp.h"

#include "messaging/ControllerRequestMessages.h"

#include "CardOpener.h"
#include "Command.h"
#include "ExtensionRegistrationDoc.h"
#include "ExtensionRegistrationView.h"
#include "HeadlessSession.h"
#include "TelvioIds.h"
#include "uikit/SplashWnd.h"

#include "KestoStrIds.h"

#include "core/Exceptions.h"
#include "core/LogError.h"
#include "registry/RegistryPersistence.h"
#include "resources/ResourceManager.h"

#include "mfc/AfxGlobals.h"
#include "mfc/COleControlContainer.h"
#include "mfc/COleObjectFactory.h"
#include "mfc/CSingleDocTemplate.h"

#include <user/winuser.h>
#include <win32/errors.h>
#include <win32/module.h>
#include <win32/process.h>

#include "shell/winhelp.h"

#include "gdi/surface.h"
#include "user/modal.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

CString ModuleFolder() {
    char path[MAX_PATH] = {};
    ::GetModuleFileNameA(nullptr, path, sizeof path);
    CString module(path);
    const int slash = module.ReverseFind('\\');
    return slash < 0 ? CString() : module.Left(slash);
}

bool AlreadyRun() {
    CRegistryPersistence<bool> done(HKEY_LOCAL_MACHINE, "Software\\Vorkel\\Telvio\\Tuneway", "AlreadyRun", false);
    return done;
}

} // namespace

CKestoApp::CKestoApp() = default;

CKestoApp::~CKestoApp() {
    if (m_hMutex)
        ::CloseHandle(m_hMutex);
}

bool CKestoApp::BringRunningCopyToFront() {
    CString title;
    title.LoadString(IDS_TELVIO_FRAME_TITLE);
    // A copy that is still starting has no window yet: it is looked for a few seconds.
    const DWORD start = ::GetTickCount();
    do {
        bool found = false, answered = false;
        // The video window carries the frame's title too and ignores the request: each window of that title
        // is asked, so that the frame is reached whichever comes first in the directory.
        for (HWND running = ::FindWindowExA(nullptr, nullptr, nullptr, title); running;
             running = ::FindWindowExA(nullptr, running, nullptr, title)) {
            found = true;
            // One time limit for all of them together.
            const DWORD spent = ::GetTickCount() - start;
            const DWORD left = spent < kRunningCopyAnswerMs ? kRunningCopyAnswerMs - spent : 0;
            DWORD_PTR answer = 0;
            if (::SendMessageTimeoutA(running, CCommand::kBringToTopMessage, 0, 0, SMTO_ABORTIFHUNG,
                                      std::max<DWORD>(left, 200), &answer))
                answered = true;
        }
        if (found)
            return answered;
        ::Sleep(200);
    } while (::GetTickCount() - start < kRunningCopyAnswerMs);
    return false;
}

bool CKestoApp::RunSetupWizard(const CString& programFolder) {
    // Started by its full path in the program's folder, never found through a search.
    const CString wizard = programFolder + "\\" + kWizardFile;
    SHELLEXECUTEINFOA info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = "open";
    info.lpFile = wizard;
    info.lpDirectory = programFolder;
    info.nShow = SW_SHOWNORMAL;
    if (!::ShellExecuteExA(&info) || !info.hProcess) {
        TRACE_ERROR("CKestoApp::InitInstance -> Unable to start the setup wizard %s\n", static_cast<LPCSTR>(wizard));
        return true;
    }
    ::WaitForSingleObject(info.hProcess, INFINITE);
    ::CloseHandle(info.hProcess);
    return AlreadyRun();
}

BOOL CKestoApp::InitInstance() {
    // Until the controller fills the module table (its entry 0 is the framework's resource handle then), the
    // framework's resource handle is the program's own module: the application's loads below read from it.
    ::SetLastError(ERROR_SUCCESS);
    m_hMutex = ::CreateMutexA(nullptr, FALSE, kMutexName);
    if (!m_hMutex || ::GetLastError() != ERROR_SUCCESS) {
        TRACE_ERROR("Another instance is already running\n");
        if (m_hMutex)
            ::CloseHandle(m_hMutex);
        m_hMutex = nullptr;
        if (BringRunningCopyToFront()) {
            std::fprintf(stderr, "Telvio is already running: its window comes to the front.\n");
        } else {
            // A copy that holds the mutex but never answers (hung, or stopped at a box no one sees) must not
            // pass for a start that worked.
            TRACE_ERROR("CKestoApp::InitInstance -> The running copy does not answer, this start ends\n");
            std::fprintf(stderr, "Telvio is already running, but the running copy does not answer. End it, then "
                                 "start Telvio again.\n");
            m_nExitCode = kExitRunningCopyDoesNotAnswer;
        }
        return FALSE;
    }
    if (!CheckSettingsFiles())
        return FALSE;
    DoWaitCursor(1);
    const CString folder = ModuleFolder();
    if (!AlreadyRun() && !telvio::user::SomeoneSeesWindows()) {
        // The wizard is a window that waits for its user: without a display it would wait for ever.
        TRACE_ERROR("CKestoApp::InitInstance -> The setup wizard needs a display, the program ends\n");
        Tell("Telvio has not been set up on this machine yet, and its setup wizard (Tuneway) needs a display. Start "
             "Telvio once at a display.");
        m_nExitCode = kExitNotSetUp;
        DoWaitCursor(-1);
        return FALSE;
    }
    if (!AlreadyRun() && !RunSetupWizard(folder)) {
        DoWaitCursor(-1);
        return FALSE;
    }

    try {
        if (!AfxOleInit()) {
            CString text;
            text.LoadString(IDS_OLE_INIT_FAILED);
            Tell(text, MB_OK);
            m_nExitCode = kExitCannotStart;
            DoWaitCursor(-1);
            return FALSE;
        }
        AddDocTemplate(new CSingleDocTemplate(IDR_PLAYLIST_TYPE, RUNTIME_CLASS(CExtensionRegistrationDoc),
                                              RUNTIME_CLASS(CFrameWnd), RUNTIME_CLASS(CExtensionRegistrationView)));
        EnableShellOpen();
        RegisterShellFileTypes(FALSE);
        ParseCommandLine(m_commandLine);
        CSplashWnd::SetEnabled(m_commandLine.m_bShowSplash != FALSE);
        AfxEnableControlContainer();
        const CString help = folder + "\\Tarnel.hlp";
        std::free(const_cast<char*>(m_pszHelpFilePath));
        m_pszHelpFilePath = ::strdup(help);
        Enable3dControls();
        // The drivers and the card's context open beside the frame and the splash; the first graph joins them. A
        // live start shows the channel the user left: the tuner settles on it meanwhile.
        const bool live = m_commandLine.m_strFileName.IsEmpty() && !m_commandLine.GetRecordFlag();
        m_pCardOpener = std::make_unique<CCardOpener>(live ? static_cast<DWORD>(CCommand::StoredStartChannel()) : 0);
        m_pCommand = new CCommand(&m_commandLine);
        m_pMainWnd = m_pCommand;
        m_pCommand->ShowWindow(SW_SHOW);
        // Started minimised (the scheduler's start for a timer program): the program is minimised as the user
        // minimises it.
        if (m_nCmdShow == SW_MINIMIZE || m_nCmdShow == SW_SHOWMINIMIZED || m_nCmdShow == SW_SHOWMINNOACTIVE) {
            CCommandMinimizeAppMsg minimise;
            m_pCommand->Receive(&minimise);
        }
        CHeadlessSession::Start();
    } catch (const CInsufficientHdwException&) {
        DeleteCommand();
        m_nExitCode = kExitCannotStart;
        DoWaitCursor(-1);
        return FALSE;
    } catch (const CUnsuportedPixelDepthException&) {
        DeleteCommand();
        m_nExitCode = kExitCannotStart;
        DoWaitCursor(-1);
        return FALSE;
    } catch (const CCreateFiltergraphException&) {
        DeleteCommand();
        CString text;
        try {
            CResourceManager strings(1);
            text.LoadString(IDS_CREATE_FILTERGRAPH_FAILED);
        } catch (const CResourceManagerException&) {
        }
        Tell(text);
        m_nExitCode = kExitCannotStart;
        DoWaitCursor(-1);
        return FALSE;
    } catch (...) {
        DeleteCommand();
        CString text;
        try {
            CResourceManager own(0);
            text.LoadString(IDS_UNRECOVERABLE_ERROR);
        } catch (const CResourceManagerException&) {
        }
        if (text.IsEmpty())
            text = "Unhandled exception error,\n program is terminating.";
        Tell(text);
        m_nExitCode = kExitCannotStart;
        DoWaitCursor(-1);
        return FALSE;
    }
    m_pCardOpener.reset();
    DoWaitCursor(-1);
    return TRUE;
}

void CKestoApp::DeleteCommand() {
    // A controller whose construction threw was never stored.
    if (m_pCommand && m_pCommand->m_hWnd)
        m_pCommand->DestroyWindow();
    m_pCommand = nullptr;
    m_pMainWnd = nullptr;
    // After the controller's graph: an opener still opening is waited for, and a context nobody took closes here.
    m_pCardOpener.reset();
}

void CKestoApp::WinHelp(DWORD_PTR dwData, UINT nCmd) {
    const HWND main = m_pMainWnd ? m_pMainWnd->m_hWnd : nullptr;
    if (!::WinHelpA(main, m_pszHelpFilePath, nCmd, dwData))
        TRACE_ERROR("CKestoApp::WinHelp -> The help request was not taken\n");
}

BOOL CKestoApp::PreTranslateMessage(MSG* pMsg) {
    if (CSplashWnd::TakeInput(pMsg))
        return TRUE;
    return CWinApp::PreTranslateMessage(pMsg);
}

void CKestoApp::Tell(const CString& text, UINT type) {
    Tell(text, m_pszAppName, type);
}

void CKestoApp::Tell(const CString& text, const CString& caption, UINT type) {
    // Always in the log and on the output; a box only where someone can answer it, for without a display a box
    // would wait for ever.
    TRACE_ERROR("CKestoApp::Tell -> %s\n", static_cast<LPCSTR>(text));
    std::fprintf(stderr, "%s\n", static_cast<LPCSTR>(text));
    if (!telvio::user::SomeoneSeesWindows() || std::getenv("TELVIO_SESSION"))
        return;
    ::MessageBoxA(nullptr, text, caption, type);
}

bool CKestoApp::CheckSettingsFiles() {
    if (::RegIsHiveDamaged(HKEY_LOCAL_MACHINE)) {
        // The machine's part (installation, registered components, the card's driver) is the install step's.
        TRACE_ERROR("CKestoApp::InitInstance -> The machine settings system.reg are damaged, the program ends\n");
        Tell("The machine settings of Telvio (system.reg) are damaged. The damaged file is kept beside it as "
             "system.reg.bad. Run the install step (telvio-setup) again, then start Telvio.");
        m_nExitCode = kExitMachineSettingsDamaged;
        return false;
    }
    if (::RegIsHiveDamaged(HKEY_CURRENT_USER)) {
        TRACE_ERROR("CKestoApp::InitInstance -> The user settings user.reg are damaged, the rest start from "
                    "defaults\n");
        Tell("Your Telvio settings (user.reg) were damaged. What could be read is kept and the rest starts from its "
             "defaults; the damaged file is kept as user.reg.bad.");
    }
    return true;
}

int CKestoApp::ExitInstance() {
    // The loop ended on a quit that did not come from the frame's close: the controller goes as a close takes it
    // down, so that a recording is finished and the settings are written.
    // The controller clears its own instance pointer as it goes: a deleted one is never touched.
    if (m_pCommand && CCommand::s_pCommand == m_pCommand && ::IsWindow(m_pCommand->m_hWnd)) {
        TRACE_ERROR("CKestoApp::ExitInstance -> The message loop ended under a living window, it is closed\n");
        m_pCommand->SendMessage(WM_CLOSE, 0, 0);
    }
    m_pCommand = nullptr;
    try {
        CResourceManager table;
        table.UnloadAllDLLs();
    } catch (...) {
    }
    if (m_hMutex) {
        ::CloseHandle(m_hMutex);
        m_hMutex = nullptr;
    }
    const int code = CWinApp::ExitInstance();
    return m_nExitCode != 0 ? m_nExitCode : code;
}
