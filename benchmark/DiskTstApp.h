// The benchmark program: its resource modules, the command line and the main dialog.
#pragma once

#include <afx.h>

#include "mfc/CWinApp.h"

class CDiskTstApp : public CWinApp {
public:
    // The exit code of a run that measured nothing because no one sees its window.
    static constexpr int kExitNoDisplay = 3;

    BOOL InitInstance() override;
    int ExitInstance() override;

private:
    int m_nExitCode = 0;
};
