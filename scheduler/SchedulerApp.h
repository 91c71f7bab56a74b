// CSchedulerApp: the scheduler's application object. Start-up: the resource libraries, a single instance, the
// link in the user's Startup folder, then the hidden main frame, which refuses when no timer program is active.
#pragma once

#include "mfc/CWinApp.h"

class CSchedulerApp : public CWinApp {
public:
    CSchedulerApp();
    ~CSchedulerApp() override;

    BOOL InitInstance() override;
    int ExitInstance() override;
    BOOL CreateLink();

    // The link written at the last start.
    const CString& GetLinkPath() const { return m_strLinkPath; }

    // Held while the scheduler runs: a second one finds it taken.
    static constexpr const char* kInstanceMutex = "Kesto Scheduler Mutex";

private:
    void ReleaseInstance();

    CString m_strLinkPath;
    HANDLE m_hInstanceMutex = nullptr;
    bool m_bComInitialised = false;
};
