// CKestoApp: the main program's application object. One copy of the program runs; the first run sets the
// machine up through the setup wizard; the controller is the main window, and what escapes its construction
// ends here with a message.
#pragma once

#include "CommandLineInfoEx.h"

#include "mfc/CWinApp.h"

#include <memory>

class CCardOpener;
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
    // A message of the start-up: in the log and on standard error, and in a box when someone can see one.
    static void Tell(const CString& text, const CString& caption, UINT type = MB_OK | MB_ICONSTOP);

    // The program's exit codes beside 0.
    static constexpr int kExitMachineSettingsDamaged = 3;
    static constexpr int kExitRunningCopyDoesNotAnswer = 4;
    static constexpr int kExitCannotStart = 5;
    static constexpr int kExitNotSetUp = 6;
    CCommandLineInfoEx& GetCommandLine() { return m_commandLine; }

private:
    // A settings file (hive) that did not read whole: said once; false when the program cannot go on.
    bool CheckSettingsFiles();
    void Tell(const CString& text, UINT type = MB_OK | MB_ICONSTOP);
    // Asks a running copy to come to the front; false when none answers within a few seconds.
    bool BringRunningCopyToFront();
    static constexpr DWORD kRunningCopyAnswerMs = 5000;
    int m_nExitCode = 0;
    // The wizard's first run; false when the machine is still not set up afterwards.
    bool RunSetupWizard(const CString& programFolder);
    void DeleteCommand();

    HANDLE m_hMutex = nullptr;
    CCommand* m_pCommand = nullptr;
    // Opens the card while the frame is made; lives only through InitInstance.
    std::unique_ptr<CCardOpener> m_pCardOpener;
    CCommandLineInfoEx m_commandLine;
};
