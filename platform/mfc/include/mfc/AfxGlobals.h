// The framework's global functions: the application object, the main window, the instance and the current
// resource module, message boxes from texts or string resources, window-class registration and the program
// entry. Included by CWnd.h and CWinApp.h.
#pragma once

#include <windows.h>

#include "shell/winhelp.h" // the help commands (HELP_CONTEXT, ...)

#include <string>

class CWinApp;
class CWnd;

// WM_HELP's record (lParam).
#ifndef HELPINFO_WINDOW
#define HELPINFO_WINDOW 0x0001
#define HELPINFO_MENUITEM 0x0002
typedef struct tagHELPINFO {
    UINT cbSize;
    int iContextType;
    int iCtrlId;
    HANDLE hItemHandle;
    DWORD_PTR dwContextId;
    POINT MousePos;
} HELPINFO, *LPHELPINFO;
#endif

// WM_NOTIFY's header (lParam).
#ifndef TELVIO_NMHDR_DEFINED
#define TELVIO_NMHDR_DEFINED
typedef struct tagNMHDR {
    HWND hwndFrom;
    UINT_PTR idFrom;
    UINT code;
} NMHDR, *LPNMHDR;
#endif

// ---- the application ------------------------------------------------------------------------------------------

// The one application object of the process (the CWinApp constructed last), or null.
CWinApp* AfxGetApp();
// The application's main window (m_pMainWnd of the calling thread's CWinThread, else of the application).
CWnd* AfxGetMainWnd();
HINSTANCE AfxGetInstanceHandle();
// The module string resources, dialogs and bitmaps are loaded from. Initially the program's own module.
HINSTANCE AfxGetResourceHandle();
void AfxSetResourceHandle(HINSTANCE hInstResource);

// A message box under the main window, captioned with the application's name. The text is shown as it is.
int AfxMessageBox(LPCSTR lpszText, UINT nType = MB_OK, UINT nIDHelp = 0);
// The text is string nIDPrompt of the current resource module; 0 (and nothing shown) when it does not exist.
int AfxMessageBox(UINT nIDPrompt, UINT nType = MB_OK, UINT nIDHelp = UINT(-1));

// A window class with AfxWndProc and these attributes, registered once per set of attributes under a name
// "Afx:..."; the returned name stays valid while the process runs. Null when the class cannot be registered.
LPCSTR AfxRegisterWndClass(UINT nClassStyle, HCURSOR hCursor = nullptr, HBRUSH hbrBackground = nullptr,
                           HICON hIcon = nullptr);

// The program's start as the classic WinMain: initialises the application object from the arguments, runs
// InitInstance and then Run (or ExitInstance when InitInstance fails) and returns the exit code. The library
// telvio_mfc_main provides main() calling it with the process's instance and command line.
int AfxWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nCmdShow);
// Sets up the application's members (instance, command line, names, help path) without running it.
BOOL AfxWinInit(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nCmdShow);

// Functions the framework's idle time calls after it freed its temporary windows, so that other kinds of
// temporary objects (GDI objects of FromHandle) are freed at the same moment. Called on the idle thread.
using AFX_TEMP_CLEANUP = void (*)();
void AfxAddTempObjectCleanup(AFX_TEMP_CLEANUP pfnCleanup);

// ---- help requests go to a test hook: no help viewer exists --------------------------------------------------

struct AfxHelpRequest {
    HWND hWnd;
    std::string helpFile;
    UINT nCmd;
    DWORD_PTR dwData;
};
// Receives every help request (CWinApp::WinHelp, CWnd::WinHelp) in place of the shell's help viewer, which
// takes them when none is set.
using AFX_HELP_HOOK = BOOL (*)(const AfxHelpRequest& request);
void AfxSetHelpHookForTesting(AFX_HELP_HOOK pfnHook);
// What a help request does: the hook's answer.
BOOL AfxWinHelpRequest(HWND hWnd, LPCSTR lpszHelp, UINT nCmd, DWORD_PTR dwData);
