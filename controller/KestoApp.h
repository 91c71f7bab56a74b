// CKestoApp: the main program's application object. One copy of the program runs; the first run sets the
// machine up through the setup wizard; the controller is the main window, and what escapes its construction
// ends here with a message.
#pragma once

#include "CommandLineInfoEx.h"

#include "mfc/CWinApp.h"

class CCommand;

class CKestoApp : public CWinApp {
public:
    static constexpr char kMutexName[] = "Kesto Application Mutex";
    static constexpr char kWizardFile[] = "Tuneway.exe";

    CKestoApp();
    ~CKestoApp() override;

    BOOL InitInstance() override;
    BOOL PreTranslateMessage(MSG* pMsg) override;
    int ExitInstance() override;
    // The help file's request goes to the shell, which logs it (there is no help viewer).
    void WinHelp(DWORD_PTR dwData, UINT nCmd = HELP_CONTEXT) override;

    CCommand* GetCommand() const { return m_pCommand; }
    CCommandLineInfoEx& GetCommandLine() { return m_commandLine; }

private:
    // A settings file (hive) that did not read whole: said once; false when the program cannot go on.
    bool CheckSettingsFiles();
    // A message to the user: a box, or on the headless session's output.
    void Tell(const CString& text);
    int m_nExitCode = 0;
    // The wizard's first run; false when the machine is still not set up afterwards.
    bool RunSetupWizard(const CString& programFolder);
    void DeleteCommand();

    HANDLE m_hMutex = nullptr;
    CCommand* m_pCommand = nullptr;
    CCommandLineInfoEx m_commandLine;
};
