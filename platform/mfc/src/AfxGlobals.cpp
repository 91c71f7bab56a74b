/*
 * Holds the process-wide services around the application object: its handles, message boxes,
 * window class registration, clean-up of temporary objects, help requests and program start.
 * AfxWinMain drives a run: AfxWinInit fills the application object, whose own methods then take
 * over. Shared lists and the help hook live in one Registry behind a mutex, while the resource
 * handle is kept in atomics. Callbacks are copied out under the lock and called after it is
 * released, so they may call back into these functions.
 */
#include "mfc/AfxGlobals.h"

#include "AfxState.h"
#include "mfc/CString.h"
#include "mfc/CWinApp.h"
#include "mfc/CWnd.h"
#include "resources/winres.h"
#include "shell/winhelp.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

std::atomic<HINSTANCE> g_resourceHandle{nullptr};
// Separate from the handle so that a null handle set on purpose differs from one never set.
std::atomic<bool> g_resourceHandleSet{false};

struct Registry {
    std::mutex mutex;
    std::set<std::string> classNames; // stable storage for the names handed out
    std::vector<AFX_TEMP_CLEANUP> cleanups;
    AFX_HELP_HOOK helpHook = nullptr;
};
// The static local is created on first use, in a thread-safe way, so callers running during static
// initialization also find it ready.
Registry& Globals() {
    static auto* registry = new Registry; // outlives the objects of other modules that use it at exit
    return *registry;
}

} // namespace

// ---- the application -------------------------------------------------------------------------------------------

CWnd* AfxGetMainWnd() {
    CWinThread* thread = AfxGetThread();
    return thread ? thread->GetMainWnd() : nullptr;
}

HINSTANCE AfxGetInstanceHandle() {
    if (CWinApp* app = AfxGetApp(); app && app->m_hInstance)
        return app->m_hInstance;
    return ::GetModuleHandleA(nullptr);
}

// Falls back to the application's own module until a handle has been set, so resources can be
// looked up even before AfxWinInit.
HINSTANCE AfxGetResourceHandle() {
    if (g_resourceHandleSet.load())
        return g_resourceHandle.load();
    return AfxGetInstanceHandle();
}

void AfxSetResourceHandle(HINSTANCE hInstResource) {
    // The handle is stored before the flag, so a thread that sees the flag set also sees a handle.
    g_resourceHandle.store(hInstResource);
    g_resourceHandleSet.store(true);
}

int AfxMessageBox(LPCSTR lpszText, UINT nType, UINT nIDHelp) {
    (void)nIDHelp;
    CWinApp* app = AfxGetApp();
    LPCSTR caption = app && app->m_pszAppName ? app->m_pszAppName : "";
    CWnd* mainWnd = AfxGetMainWnd();
    HWND owner = mainWnd ? mainWnd->m_hWnd : nullptr;
    if (owner && !::IsWindowEnabled(owner))
        owner = nullptr; // a disabled main window (under a modal dialog) cannot own the box
    if (owner) {
        // The box belongs to the main window's top level, as the active modal state expects.
        for (HWND parent = ::GetParent(owner); parent; parent = ::GetParent(owner))
            owner = parent;
    }
    // Reached with no main window or a disabled one; the calling thread's active window, often the
    // open dialog, then owns the box.
    if (!owner)
        owner = ::GetActiveWindow();
    return ::MessageBoxA(owner, lpszText ? lpszText : "", caption, nType);
}

// A text that cannot be loaded shows no box and returns 0, which matches none of the button codes.
// The default nIDHelp of -1 is replaced by the prompt's own number.
int AfxMessageBox(UINT nIDPrompt, UINT nType, UINT nIDHelp) {
    CString text;
    if (!text.LoadString(nIDPrompt))
        return 0;
    return AfxMessageBox(text, nType, nIDHelp == UINT(-1) ? nIDPrompt : nIDHelp);
}

LPCSTR AfxRegisterWndClass(UINT nClassStyle, HCURSOR hCursor, HBRUSH hbrBackground, HICON hIcon) {
    HINSTANCE instance = AfxGetInstanceHandle();
    char name[128];
    // The name spells out every parameter, so equal requests share one class and different ones
    // never collide. With no handles a shorter form is enough.
    if (!hCursor && !hbrBackground && !hIcon)
        std::snprintf(name, sizeof name, "Afx:%p:%x", static_cast<void*>(instance), nClassStyle);
    else
        std::snprintf(name, sizeof name, "Afx:%p:%x:%p:%p:%p", static_cast<void*>(instance), nClassStyle,
                      static_cast<void*>(hCursor), static_cast<void*>(hbrBackground), static_cast<void*>(hIcon));

    auto& globals = Globals();
    // Held through the registration as well, so two threads asking for the same class cannot both
    // register it.
    std::lock_guard<std::mutex> guard(globals.mutex);
    auto known = globals.classNames.find(name);
    if (known != globals.classNames.end())
        return known->c_str();

    WNDCLASSA wc{};
    // The class may exist without being in the set; then its name is only recorded. The later
    // check for ERROR_CLASS_ALREADY_EXISTS accepts one that appeared in between.
    if (!::GetClassInfoA(instance, name, &wc)) {
        wc.style = nClassStyle;
        wc.lpfnWndProc = AfxWndProc;
        wc.hInstance = instance;
        wc.hIcon = hIcon;
        wc.hCursor = hCursor;
        wc.hbrBackground = hbrBackground;
        wc.lpszClassName = name;
        if (!::RegisterClassA(&wc) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
            return nullptr;
    }
    return globals.classNames.emplace(name).first->c_str();
}

void AfxAddTempObjectCleanup(AFX_TEMP_CLEANUP pfnCleanup) {
    if (!pfnCleanup)
        return;
    auto& globals = Globals();
    std::lock_guard<std::mutex> guard(globals.mutex);
    // Adding the same function twice has no effect, so callers need not track whether they have
    // registered.
    for (AFX_TEMP_CLEANUP known : globals.cleanups) {
        if (known == pfnCleanup)
            return;
    }
    globals.cleanups.push_back(pfnCleanup);
}

namespace telvio::mfc {

void DeleteTempObjects() {
    CWnd::DeleteTempMap();
    std::vector<AFX_TEMP_CLEANUP> cleanups;
    {
        auto& globals = Globals();
        std::lock_guard<std::mutex> guard(globals.mutex);
        cleanups = globals.cleanups;
    }
    for (AFX_TEMP_CLEANUP cleanup : cleanups)
        cleanup();
}

} // namespace telvio::mfc

// ---- help ------------------------------------------------------------------------------------------------------

void AfxSetHelpHookForTesting(AFX_HELP_HOOK pfnHook) {
    auto& globals = Globals();
    std::lock_guard<std::mutex> guard(globals.mutex);
    globals.helpHook = pfnHook;
}

BOOL AfxWinHelpRequest(HWND hWnd, LPCSTR lpszHelp, UINT nCmd, DWORD_PTR dwData) {
    AFX_HELP_HOOK hook = nullptr;
    {
        auto& globals = Globals();
        std::lock_guard<std::mutex> guard(globals.mutex);
        hook = globals.helpHook;
    }
    if (!hook)
        return ::WinHelpA(hWnd, lpszHelp, nCmd, dwData); // the shell's help viewer
    return hook(AfxHelpRequest{hWnd, lpszHelp ? lpszHelp : "", nCmd, dwData});
}

// ---- the program entry -----------------------------------------------------------------------------------------

BOOL AfxWinInit(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nCmdShow) {
    CWinApp* app = AfxGetApp();
    if (!app) {
        ::SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    app->m_hInstance = hInstance;
    app->m_hPrevInstance = hPrevInstance;
    app->m_strCmdLine = lpCmdLine ? lpCmdLine : "";
    // Points into m_strCmdLine's own buffer, so later changes to that string can leave this
    // pointer stale.
    app->m_lpCmdLine = app->m_strCmdLine.GetBuffer(app->m_strCmdLine.GetLength());
    app->m_nCmdShow = nCmdShow;
    app->m_nThreadID = ::GetCurrentThreadId();
    if (!g_resourceHandleSet.load())
        AfxSetResourceHandle(hInstance);

    char path[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameA(hInstance, path, MAX_PATH);
    // A length of MAX_PATH means the path was cut off. It is then treated as empty, which leaves
    // the names empty and the help path unset.
    std::string modulePath(path, length < MAX_PATH ? length : 0);
    // With no separator find_last_of returns npos, and adding 1 wraps to 0, so the whole string is
    // kept.
    std::string fileName = modulePath.substr(modulePath.find_last_of("\\/") + 1);
    const std::string::size_type dot = fileName.find_last_of('.');
    const std::string exeName = dot == std::string::npos ? fileName : fileName.substr(0, dot);

    // Names that are already set are kept; only null ones are filled, with copies made by strdup.
    if (!app->m_pszExeName)
        app->m_pszExeName = ::strdup(exeName.c_str());
    if (!app->m_pszAppName)
        app->m_pszAppName = ::strdup(exeName.c_str());
    if (!app->m_pszHelpFilePath && !modulePath.empty()) {
        const std::string::size_type pathDot = modulePath.find_last_of('.');
        const std::string::size_type slash = modulePath.find_last_of("\\/");
        // Only a dot after the last separator starts an extension: C:\v1.2\tool becomes
        // C:\v1.2\tool.HLP, not C:\v1.HLP.
        std::string help = pathDot != std::string::npos && (slash == std::string::npos || pathDot > slash)
                               ? modulePath.substr(0, pathDot)
                               : modulePath;
        help += ".HLP";
        app->m_pszHelpFilePath = ::strdup(help.c_str());
    }
    return TRUE;
}

int AfxWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nCmdShow) {
    CWinApp* app = AfxGetApp();
    if (!app || !AfxWinInit(hInstance, hPrevInstance, lpCmdLine, nCmdShow))
        return -1;
    if (!app->InitApplication())
        return app->ExitInstance();
    // FALSE skips the message loop. A main window created before that is destroyed first, and
    // ExitInstance still supplies the exit code.
    if (!app->InitInstance()) {
        if (app->m_pMainWnd)
            app->m_pMainWnd->DestroyWindow();
        return app->ExitInstance();
    }
    return app->Run();
}
