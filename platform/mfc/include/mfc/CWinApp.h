// CWinApp: the application object. A program defines one global object of a class derived from it; the
// program entry (AfxWinMain, main() of telvio_mfc_main) fills its members, calls InitInstance and runs the
// message loop (CWinThread::Run) until the main window ends the application.
//
// m_pszAppName defaults to the program's file name without its extension, m_pszHelpFilePath to the program's
// path with ".HLP". A program may replace these strings with its own heap copies (malloc/strdup); the
// application frees them.
#pragma once

#include "mfc/AfxGlobals.h"
#include "mfc/CCommandLineInfo.h"
#include "mfc/CString.h"
#include "mfc/CWinThread.h"

#include <windows.h>

class CDocManager;
class CDocTemplate;
class CDocument;

class CWinApp : public CWinThread {
    DECLARE_DYNAMIC(CWinApp)
public:
    explicit CWinApp(LPCSTR lpszAppName = nullptr);
    ~CWinApp() override;

    // Run once before InitInstance; TRUE to go on.
    virtual BOOL InitApplication();
    BOOL InitInstance() override;
    int ExitInstance() override;
    int Run() override;
    BOOL OnIdle(LONG lCount) override;
    BOOL PreTranslateMessage(MSG* pMsg) override;

    // Splits m_lpCmdLine the Windows way and calls rCmdInfo.ParseParam for every word.
    void ParseCommandLine(CCommandLineInfo& rCmdInfo);

    // A help request for the application's help file (m_pszHelpFilePath) on behalf of the main window.
    virtual void WinHelp(DWORD_PTR dwData, UINT nCmd = HELP_CONTEXT);
    // Kept for programs written for the three-dimensional control look, which every control has here.
    BOOL Enable3dControls();

    HCURSOR LoadStandardCursor(LPCSTR lpszCursorName) const;
    HCURSOR LoadCursor(UINT nIDResource) const; // from the current resource module
    HICON LoadIcon(UINT nIDResource) const;
    HICON LoadStandardIcon(LPCSTR lpszIconName) const;

    // The hourglass: nCode 1 begins, -1 ends, 0 restores.
    virtual void DoWaitCursor(int nCode);

    // ---- documents (CWinAppDocuments.cpp) ----
    void AddDocTemplate(CDocTemplate* pTemplate);
    virtual CDocument* OpenDocumentFile(LPCSTR lpszFileName);
    void EnableShellOpen();
    void RegisterShellFileTypes(BOOL bCompat = FALSE);
    CDocManager* m_pDocManager = nullptr;

    HINSTANCE m_hInstance = nullptr;
    HINSTANCE m_hPrevInstance = nullptr;
    LPSTR m_lpCmdLine = nullptr;
    int m_nCmdShow = SW_SHOWNORMAL;
    LPCSTR m_pszAppName = nullptr;
    LPCSTR m_pszExeName = nullptr;
    LPCSTR m_pszHelpFilePath = nullptr;
    LPCSTR m_pszProfileName = nullptr;
    LPCSTR m_pszRegistryKey = nullptr;

protected:
    int m_nWaitCursorCount = 0;
    HCURSOR m_hcurWaitCursorRestore = nullptr;
    BOOL m_b3dControls = FALSE;

private:
    friend BOOL AfxWinInit(HINSTANCE, HINSTANCE, LPSTR, int);
    CString m_strCmdLine; // what m_lpCmdLine points into
};
