/*
 * Start-up runs as a chain in which a failed step ends the program: string library, instance
 * mutex, Startup link, hidden frame. The library loaded into slot 1 serves the later steps, so it
 * has to come first. The mutex is taken before the link is written, so a second scheduler leaves
 * nothing behind. Shut-down unloads the libraries, then gives up the mutex and COM.
 */
#include "SchedulerApp.h"

#include "MainFrame.h"
#include "SchedulerIds.h"

#include "core/Exceptions.h"
#include "core/LogError.h"
#include "resources/ResourceManager.h"

#include "mfc/AfxGlobals.h"
#include "mfc/COleControlContainer.h"

#include <com/objbase.h>
#include <shell/shelllink.h>
#include <shell/shlobj.h>
#include <user/winuser.h>
#include <win32/module.h>
#include <win32/sync.h>

#include <string>

CSchedulerApp::CSchedulerApp() = default;

CSchedulerApp::~CSchedulerApp() {
    ReleaseInstance();
}

// Clearing the handle lets the refused start, the normal exit and the destructor all call this
// without closing it twice.
void CSchedulerApp::ReleaseInstance() {
    if (m_hInstanceMutex) {
        ::CloseHandle(m_hInstanceMutex);
        m_hInstanceMutex = nullptr;
    }
}

BOOL CSchedulerApp::InitInstance() {
    AfxEnableControlContainer();
    Enable3dControls();
    try {
        CResourceManager table;
        table.SetResourceHandle(0, AfxGetResourceHandle());
        table.LoadDLL(1, "KestoStr.dll");
    } catch (const CResourceManagerException&) {
        return FALSE;
    }

    // One scheduler per user: the window title alone cannot tell (the frame's title is not the application's),
    // so a named mutex taken for the program's life decides, before anything is written.
    m_hInstanceMutex = ::CreateMutexA(nullptr, TRUE, kInstanceMutex);
    // The error code is read straight after the mutex call, before another call can change it. A
    // null handle counts as taken, so the scheduler refuses to start when it cannot tell.
    const bool taken = !m_hInstanceMutex || ::GetLastError() == ERROR_ALREADY_EXISTS;
    CString title;
    {
        CResourceManager own(0);
        title.LoadString(IDS_SCHEDULER_APP_TITLE);
    }
    if (taken || (!title.IsEmpty() && ::FindWindowA(nullptr, title))) {
        TRACE_ERROR("CKestoSchedulerApp::InitInstance(): An instance of Kesto Scheduler is already running\n");
        ReleaseInstance();
        return FALSE;
    }

    if (!CreateLink()) {
        TRACE_ERROR("CKestoSchedulerApp::InitInstance(): Can't create a link\n");
        return FALSE;
    }

    CMainFrame* frame = CMainFrame::Load();
    if (!frame)
        return FALSE;
    // Set only once the frame has loaded; the tray's handler reaches its command target through
    // the application's main window.
    m_pMainWnd = frame;
    return TRUE;
}

int CSchedulerApp::ExitInstance() {
    CResourceManager table;
    table.UnloadAllDLLs();
    ReleaseInstance();
    // CoUninitialize has to pair with a CoInitialize that succeeded, hence the flag.
    if (m_bComInitialised) {
        ::CoUninitialize();
        m_bComInitialised = false;
    }
    return CWinApp::ExitInstance();
}

// Fails only when the Startup folder cannot be had. A link that cannot be made or saved still
// gives TRUE, so the scheduler runs without it.
BOOL CSchedulerApp::CreateLink() {
    char folder[MAX_PATH] = {};
    // The folder is the profile's; it is made when a fresh profile does not have it yet.
    if (!SHGetSpecialFolderPathA(nullptr, folder, CSIDL_STARTUP, TRUE)) {
        TRACE_ERROR("CKestoSchedulerApp::CreateLink(): Can't Get Startup Folder\n");
        return FALSE;
    }
    CString name;
    try {
        CResourceManager strings(1);
        name.LoadString(IDS_SCHEDULER_NAME);
    } catch (const CResourceManagerException&) {
    }
    m_strLinkPath = CString(folder) + "\\" + name + ".lnk";

    // COM stays initialised for the program's life: the dialog's controls are COM objects too.
    if (!m_bComInitialised)
        m_bComInitialised = SUCCEEDED(::CoInitialize(nullptr));
    IShellLinkA* link = nullptr;
    if (SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                     reinterpret_cast<void**>(&link)))) {
        char self[MAX_PATH] = {};
        ::GetModuleFileNameA(nullptr, self, sizeof self);
        link->SetPath(self);
        link->SetDescription(name + ".exe");
        IPersistFile* file = nullptr;
        if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
            // Save takes 16-bit text. Each byte goes through unsigned char so that 0xE9 becomes
            // 0x00E9 and is not sign-extended to 0xFFE9.
            std::u16string wide;
            for (const char* p = m_strLinkPath; *p; ++p)
                wide += static_cast<char16_t>(static_cast<unsigned char>(*p));
            if (FAILED(file->Save(reinterpret_cast<LPCOLESTR>(wide.c_str()), TRUE)))
                TRACE_ERROR("CKestoSchedulerApp::CreateLink(): The link cannot be saved\n");
            file->Release();
        }
        link->Release();
    }
    return TRUE;
}
