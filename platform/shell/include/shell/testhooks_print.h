// Scripted answers of the page-setup and print dialogs, taken one per dialog shown, in order.
#pragma once

#include "win32/types.h"

namespace telvio::shell {

struct PageSetupAnswer {
    bool ok = true;
    bool metric = false;     // the user works in millimetres: margins come back in hundredths of a millimetre
    RECT margins{};          // in the units the answer is in (thousandths of an inch, or hundredths of a millimetre)
    bool keepMargins = true; // leave the margins the caller gave as they were
};

struct PrintAnswer {
    bool ok = true;
};

void ScriptPageSetupForTesting(const PageSetupAnswer& answer);
void ScriptPrintDialogForTesting(const PrintAnswer& answer);
// Drops what is left of the scripts; returns how many dialogs were shown since the last call.
int ResetDialogScriptsForTesting();
// The margins and flags the last page-setup dialog was shown with.
RECT LastPageSetupMarginsForTesting();
DWORD LastPageSetupFlagsForTesting();
// When set, no printer is installed: PD_RETURNDEFAULT fails with PDERR_NODEFAULTPRN.
void SetNoPrinterForTesting(bool none);

} // namespace telvio::shell
