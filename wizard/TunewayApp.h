// CTunewayApp: the setup wizard's application: the checks that decide whether the wizard may run at all, the
// clean-up of its log-on link, the refusal of a second instance, the wait for the main program and the scheduler
// to close, the hidden main frame that runs the pages, and the release of the resource libraries at exit.
#pragma once

#include <afx.h>

#include "mfc/CWinApp.h"

class CTunewayApp : public CWinApp {
public:
    // The maker's display driver names itself by this signature; the capture card sits on these chips.
    static constexpr DWORD kDriverSignature = 0x4B56544C;
    static constexpr DWORD kChipIdentifiers[3] = {0x7E1A0D04, 0x7E1A0D05, 0x7E1A0D06};
    // The wait before the other programs' windows are looked up again.
    static constexpr DWORD kOtherProgramsWait = 2000;

    // The exit code of a run that could not set the machine up because no one sees its pages.
    static constexpr int kExitNoDisplay = 3;

    BOOL InitInstance() override;
    int ExitInstance() override;
    BOOL PreTranslateMessage(MSG* pMsg) override;
    // Deletes "Vorkel Tuneway.lnk" from the user's and all users' Startup folders; true when one went.
    bool RemoveLinkFromStartUpMenu();
    // True when one attached display adapter (mirroring drivers aside) is the maker's, recent enough and fit
    // for the capture card.
    static bool IsHardwareSufficient();

    // What the process ends with instead of the message loop's code.
    void SetExitCode(int code) { m_nExitCode = code; }

private:
    bool Start();
    int m_nExitCode = 0;
};
