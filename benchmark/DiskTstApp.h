// The benchmark program: its resource modules, the command line and the main dialog.
#pragma once

#include <afx.h>

#include "mfc/CWinApp.h"

class CDiskTstApp : public CWinApp {
public:
    BOOL InitInstance() override;
};
